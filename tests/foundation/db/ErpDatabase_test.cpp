#include "tests/common/ErpDatabase.h"

#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBStoredProc.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One expected procedure. Inputs and Outputs are compared as whole lists, so the order of the
// names counts as well as their spelling.
struct TProcedureSignature
{
    const char *Name;
    QStringList Inputs;
    QStringList Outputs;
};

// Splits at blanks and drops empty parts, so "TIPO SERIE" gives two names and a doubled blank does
// no harm. Where a list is written as two adjacent literals, the blank at the end of the first one
// is needed: without it LINHA and QTD_SATISFEITA would join into one name.
QStringList Names(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The procedures the program calls, with the parameters it sets and the outputs it reads.
const TProcedureSignature ProgramProcedures[] = {
    {"CHECK_TABGERAL_FILIAL", Names("FILIAL"), Names("RESULTADO")},
    {"SAVE_DOCUMENTO_EM_STKMOVS", Names("TIPO_DOC SERIE ANO NUMERO"), {}},
    {"SAVE_DOC_STOCK_EM_STKMOVS", Names("TIPO_DOC SERIE ANO NUMERO FASE"), {}},
    {"SAVE_PRODUCAO_EM_STKMOVS", Names("TIPO_DOC SERIE ANO NUMERO"), {}},
    {"SAVE_DOC_INVENTARIO_EM_STKMOVS", Names("TIPO_DOC SERIE ANO NUMERO"), {}},
    {"SAVE_ASSISTENCIA_EM_STKMOVS", Names("TIPO_DOC SERIE ANO NUMERO"), {}},
    {"SAVE_VET_CONSULTAS_EM_STKMOVS", Names("TIPO_DOC SERIE ANO NUMERO"), {}},
    {"SAVE_ENCOMENDA_EM_ENCMOVS", Names("TIPO_DOC SERIE ANO NUMERO"), {}},
    {"PROCESSA_DOCUMENTOS_PONTOS", Names("TIPO_DOC SERIE ANO NUMERO DELTA"), Names("RESULTADO")},
    {"STOCK_ARMAZENS_CHECK_INSERT", Names("ARTIGO_ID CODIGO ARMAZEM_ID IS_NUMSERIE IS_REFERENCIA IS_LOTE"), {}},
    {"NUMSERIE_CHECK_INSERT", Names("ARTIGO NUMSERIE NUMSERIE_ORIGEM"), {}},
    {"LOTE_CHECK_INSERT",
     Names("ARTIGO LOTE LOTE_ORIGEM DATA_FABRICO DATA_VALIDADE CODIGO_BARRAS1 CODIGO_BARRAS2"),
     {}},
    {"UPDATE_STOCK_HISTORICO", Names("MOV_GUID MOV_DELTA"), {}},
    {"UPDATE_ENCOMENDAS_CONTROLO",
     Names("DESTINO NUMERO ANO SERIE TIPO_DOC CODIGO ARTIGO ARMAZEM_ID IS_REFERENCIA HOR VER LINHA "
           "QTD_SATISFEITA"),
     Names("RESULTADO")},
    {"UPDATE_DOCUMENTOS_CONTROLO",
     Names("NUMERO ANO SERIE TIPO_DOC CODIGO ARTIGO_ID IS_REFERENCIA IS_NUMSERIE LINHA "
           "QTD_SATISFEITA VALOR_SATISFEITO"),
     Names("RESULTADO")},
    {"UPDATE_ENCOMENDA_SITUACAO", Names("TIPO_DOC NUMERO ANO SERIE"), Names("RESULTADO")},
    {"UPDATE_DOCUMENTO_SITUACAO", Names("TIPO_DOC NUMERO ANO SERIE"), Names("RESULTADO")},
    {"UPDATE_ORCAMENTO_SITUACAO", Names("TIPO_DOC NUMERO ANO SERIE"), Names("RESULTADO")},
    {"UPDATE_DOCUMENTO_FACTURADO2", Names("TIPO_DOC NUMERO ANO SERIE DELTA"), {}},
    {"UPDATE_DOCUMENTO_FACTURADO4", Names("TIPO_DOC NUMERO ANO SERIE DELTA"), {}},
    // The user is bound by position (":USER" in the caller's text).
    {"SP_AUDIT_TIPODOC", Names("CODIGO COMPUTER UTILIZADOR DELETED"), {}},
    {"SP_AUDIT_ARTIGOS", Names("CODIGO COMPUTER UTILIZADOR DELETED"), {}},
    {"SP_AUDIT_ARTIGOS_COMPOSTOS", Names("ARTIGO CODIGO COMPUTER UTILIZADOR DELETED"), {}},
    {"GET_DESCONTOS_ARTIGOS", Names("DATA SERIE_ID ARTIGO_ID TIPO_CLIENTE"),
     Names("RESULTADO SERIE FILIAL EXCLUSIVO_POS PRECO DESCONTO_1 DESCONTO_2 DESCONTO_3")},
    {"UPDATE_GENERATORS", {}, {}},
    {"UPDATE_MAIN_GENERATORS", {}, {}},
    {"UPDATE_TAB_GENERATORS", {}, {}},
    {"UPDATE_VET_GENERATORS", {}, {}},
    {"RECALCULAR_PRECOS_VENDA", {}, Names("RESULTADO")},
    {"REMOVE_DOCUMENTO_DE_CC", Names("TIPO_DOC SERIE ANO NUMERO"), {}},
    {"ANULAR_PAGAMENTO", Names("TIPO SERIE ANO NUMERO ANULADO_POR ANULADO_OBS ANULAR"), {}},
    {"ANULAR_RECEBIMENTO", Names("TIPO SERIE ANO NUMERO ANULADO_POR ANULADO_OBS ANULAR"), {}},
};

class ErpDatabaseTest : public ::testing::Test
{
protected:
    // Declared before the connection because fDb is initialised from its path. Members are
    // destroyed in reverse order, so the connection also goes before the database it uses.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb{tltest::ConnectErpDatabase(fErp.path())};
};

TEST_F(ErpDatabaseTest, EveryObjectOfTheScriptsExists)
{
    // With the multiline option ^ matches at the start of each line, so a CREATE in the middle of
    // a line is not picked up. Group 1 is the kind and group 2 the name; a quoted name keeps its
    // quotes. "CREATE UNIQUE INDEX X" matches through the last alternative, since plain INDEX
    // cannot match at the word UNIQUE.
    static const QRegularExpression create(
        QStringLiteral(
            R"(^\s*CREATE\s+(TABLE|PROCEDURE|FUNCTION|EXCEPTION|GENERATOR|SEQUENCE|VIEW|TRIGGER|DOMAIN|INDEX|UNIQUE INDEX)\s+("[^"]+"|[A-Z0-9_$]+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    int objects = 0;
    for (const QString &file : tltest::ErpSqlFiles()) {
        const QString text = QString::fromLatin1(tltest::ReadFileBytes(file));
        // An unreadable or empty script would yield no matches and pass unnoticed. Only
        // 020_entities.sql is allowed to be empty.
        ASSERT_FALSE(text.isEmpty() && !file.endsWith(QLatin1String("020_entities.sql"))) << file.toStdString();
        for (auto it = create.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            // The pattern ignores case but the comparisons below do not, so the kind is brought to
            // upper case first.
            const QString kind = m.captured(1).toUpper();
            const QString name = m.captured(2);
            bool exists = false;
            // Picks the lookup by kind. Functions are counted directly in RDB$FUNCTIONS, with the
            // name in upper case because Firebird stores unquoted names that way. The final else
            // takes both INDEX and UNIQUE INDEX, so a new kind added to the pattern needs its own
            // branch before it.
            if (kind == QLatin1String("TABLE"))
                exists = TableExists(*fDb, name);
            else if (kind == QLatin1String("VIEW"))
                exists = ViewExists(*fDb, name);
            else if (kind == QLatin1String("PROCEDURE"))
                exists = ProcedureExists(*fDb, name);
            else if (kind == QLatin1String("FUNCTION"))
                exists = fDb->QueryValue(
                                QStringLiteral("SELECT COUNT(*) FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = ?"),
                                {name.toUpper()})
                             .toInt()
                         == 1;
            else if (kind == QLatin1String("EXCEPTION"))
                exists = ExceptionExists(*fDb, name);
            else if (kind == QLatin1String("GENERATOR") || kind == QLatin1String("SEQUENCE"))
                exists = GeneratorExists(*fDb, name);
            else if (kind == QLatin1String("TRIGGER"))
                exists = TriggerExists(*fDb, name);
            else if (kind == QLatin1String("DOMAIN"))
                exists = DomainExists(*fDb, name);
            else
                exists = IndexExists(*fDb, name);
            // An expectation rather than an assertion, so one run names every missing object and
            // its script.
            EXPECT_TRUE(exists) << kind.toStdString() << " " << name.toStdString() << " of " << file.toStdString();
            ++objects;
        }
    }
    // Guards against a pattern or file list that finds nothing, in which case the loop would pass
    // without checking anything.
    EXPECT_GT(objects, 40);
}

TEST_F(ErpDatabaseTest, ProceduresTheProgramCallsHaveItsParameters)
{
    for (const auto &p : ProgramProcedures) {
        const QString name = QString::fromLatin1(p.Name);
        // Stops here for a missing procedure, because comparing its parameters would only add
        // misleading failures.
        ASSERT_TRUE(ProcedureExists(*fDb, name)) << p.Name;
        // The last argument selects the side: false asks for the inputs, true for the outputs.
        EXPECT_EQ(GetProcedureParams(*fDb, name, false), p.Inputs) << p.Name;
        EXPECT_EQ(GetProcedureParams(*fDb, name, true), p.Outputs) << p.Name;
    }
}

TEST_F(ErpDatabaseTest, CallsAreRecordedWithTheirArguments)
{
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(fDb.get());
    TpFIBStoredProc sp;
    sp.SetDatabase(fDb.get());
    sp.SetTransaction(&tr);
    // Lets ExecProc start the transaction itself. That is why the second ExecProc below works
    // after the rollback without a StartTransaction in between.
    sp.SetOptions(qoStartTransaction);
    sp.SetStoredProcName(QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS"));
    sp.ParamByName(QStringLiteral("TIPO_DOC"))->SetAsString(QStringLiteral("FT"));
    sp.ParamByName(QStringLiteral("SERIE"))->SetAsString(QStringLiteral("A"));
    sp.ParamByName(QStringLiteral("ANO"))->SetAsInteger(2024);
    sp.ParamByName(QStringLiteral("NUMERO"))->SetAsInt64(12);
    sp.ParamByName(QStringLiteral("DELTA"))->SetAsInteger(-1);
    sp.ExecProc();
    // With no result set beforehand the procedure answers 1.
    EXPECT_EQ(sp.FieldByName(QStringLiteral("RESULTADO"))->AsInteger(), 1);
    // Recorded although the caller rolls back.
    tr.Rollback();
    EXPECT_EQ(
        tltest::RecordedCalls(*fDb),
        QStringList{QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS(TIPO_DOC=FT;SERIE=A;ANO=2024;NUMERO=12;DELTA=-1)")});

    tltest::SetProcedureResult(*fDb, QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS"), 0);
    // Only SERIE changes; the other parameters keep their values from the first call, as the
    // second log entry shows.
    sp.ParamByName(QStringLiteral("SERIE"))->Clear();
    sp.ExecProc();
    EXPECT_EQ(sp.FieldByName(QStringLiteral("RESULTADO"))->AsInteger(), 0);
    tr.Commit();
    // value(1) gives an empty string when there is no second entry, so a missing record fails the
    // comparison instead of reading past the end of the list.
    EXPECT_EQ(tltest::RecordedCalls(*fDb).value(1),
              QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS(TIPO_DOC=FT;SERIE=NULL;ANO=2024;NUMERO=12;DELTA=-1)"));
}

TEST_F(ErpDatabaseTest, AFaultIsRaisedAfterTheCallIsRecorded)
{
    tltest::SetProcedureFault(*fDb, QStringLiteral("SP_AUDIT_ARTIGOS"));
    try {
        fDb->Execute(QStringLiteral("EXECUTE PROCEDURE SP_AUDIT_ARTIGOS('A1', 'PC', '', 1)"));
        // Without this line a call that raises nothing would skip the checks in the handler and
        // leave the missing fault unreported.
        FAIL() << "no fault raised";
    } catch (const EFIBError &e) {
        EXPECT_EQ(e.Kind(), keException);
        EXPECT_TRUE(e.IBMessage().contains(QLatin1String("Falha simulada em SP_AUDIT_ARTIGOS")));
    }
    // The log tells an empty string from a null: the empty third argument appears as "USER=",
    // while a null is written as "NULL", as in the previous test.
    EXPECT_EQ(tltest::RecordedCalls(*fDb),
              QStringList{QStringLiteral("SP_AUDIT_ARTIGOS(CODIGO=A1;COMPUTER=PC;USER=;DELETED=1)")});
}

TEST_F(ErpDatabaseTest, CheckInsertLeavesOneWarehouseRow)
{
    // Two identical calls for warehouse 3 must leave one row, so the second call has to find the
    // first one's row. Warehouse 4 then adds a second row, which gives the total of 2 checked at
    // the end.
    for (int i = 0; i < 2; ++i)
        fDb->Execute(QStringLiteral("EXECUTE PROCEDURE STOCK_ARMAZENS_CHECK_INSERT('ART', 'ART', 3, 0, 1, 0)"));
    fDb->Execute(QStringLiteral("EXECUTE PROCEDURE STOCK_ARMAZENS_CHECK_INSERT('ART', 'ART', 4, 0, 1, 0)"));
    EXPECT_EQ(
        fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM STOCK_ARMAZENS WHERE ARTIGO_ID = 'ART' AND CODIGO = 'ART' "
                                       "AND ARMAZEM_ID = 3 AND IS_NUMSERIE = 0 AND IS_REFERENCIA = 1 AND IS_LOTE = 0"))
            .toInt(),
        1);
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM STOCK_ARMAZENS")).toInt(), 2);
}

TEST_F(ErpDatabaseTest, StatisticsAndDiscountsComeFromTheTestTables)
{
    fDb->Execute(QStringLiteral("INSERT INTO TL_TEST_DESCONTOS (ARTIGO_ID, SERIE, PRECO, DESCONTO_1) "
                                "VALUES ('ART', 'A', 9.5, 10)"));
    // The calls below run in an explicitly started transaction because a read-only caller is not
    // recorded, as the end of this test shows.
    TpFIBTransaction write;
    write.SetDefaultDatabase(fDb.get());
    write.StartTransaction();
    auto value = [&](const char *sql) { return fDb->QueryValue(QString::fromLatin1(sql), {}, &write); };
    EXPECT_EQ(value("SELECT RESULTADO FROM GET_DESCONTOS_ARTIGOS(CURRENT_TIMESTAMP, 'A', 'ART', '1')").toInt(), 1);
    EXPECT_EQ(value("SELECT RESULTADO FROM GET_DESCONTOS_ARTIGOS(CURRENT_TIMESTAMP, 'A', 'NONE', '1')").toInt(), 0);
    // Only the article is given here, yet the row stored with series A is found. A null series
    // therefore does not rule out a row.
    EXPECT_DOUBLE_EQ(value("SELECT PRECO FROM GET_DESCONTOS_ARTIGOS(NULL, NULL, 'ART', NULL)").toDouble(), 9.5);
    EXPECT_DOUBLE_EQ(value("SELECT VENDAS_1S_VALOR FROM SP_STATISTICS_STKMOVS_ARTIGO(1, 'ART')").toDouble(), 0.0);
    write.Commit();
    // One entry for each of the four selects made through the lambda, including the one that found
    // no discount.
    EXPECT_EQ(tltest::RecordedCalls(*fDb).size(), 4);
    // A read-only caller is answered and not recorded.
    EXPECT_DOUBLE_EQ(
        fDb->QueryValue(QStringLiteral("SELECT DESCONTO_1 FROM GET_DESCONTOS_ARTIGOS(NULL, NULL, 'ART', NULL)"))
            .toDouble(),
        10.0);
    EXPECT_EQ(tltest::RecordedCalls(*fDb).size(), 4);
}

TEST(ErpDatabaseCopies, AreFreshAndIndependent)
{
    tltest::TErpDatabase first;
    tltest::TErpDatabase second;
    EXPECT_NE(first.path(), second.path());
    {
        // The inner scope ends this connection before the first database is asked for another copy
        // below.
        std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(first.path()));
        db->Execute(QStringLiteral("EXECUTE PROCEDURE UPDATE_GENERATORS"));
        EXPECT_EQ(tltest::RecordedCalls(*db).size(), 1);
    }
    std::unique_ptr<TpFIBDatabase> other(tltest::ConnectErpDatabase(second.path()));
    // The call logged in the first database must not show up in the second.
    EXPECT_TRUE(tltest::RecordedCalls(*other).isEmpty());
    const QString third = first.CopyAnother(QStringLiteral("site2.fdb"));
    EXPECT_TRUE(QFile::exists(third));
}

} // namespace
