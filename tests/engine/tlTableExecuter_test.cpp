// The table executer's statements, and a table family written as the families are: hooks
// only, over the protected services (child tables through their in-memory tables, deletes by
// key, stored procedures by checked name), carried between two sites by real runs.

#include "engine/tlDBUtils.h"
#include "engine/tlFamilyServices.h"
#include "engine/tlImportJudge.h"
#include "engine/tlImportStatement.h"
#include "engine/tlMasterDetailExecuter.h"
#include "engine/tlTableExecuter.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/stock/uStocks.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TSite;

namespace {

TEST(TableStatements, SelectAndInsertTextsNameColumnsAsSQLAndConvertIdentifiers)
{
    TkbmMemTable shape;
    TFieldDefs &defs = shape.FieldDefs();
    defs.Add(u"ID"_s, ftInteger);
    defs.Add(u"NOME"_s, ftString, 40);
    defs.Add(u"GUID"_s, ftBytes, 16);
    defs.Add(u"TL$UUID_CREATE"_s, ftBytes, 16);
    defs.Add(u"guid"_s, ftBytes, 16); // not an identifier column: the names are exact
    defs.Add(u"Na Me"_s, ftString, 10);
    defs.Add(u"TOTAL"_s, ftFloat).ReadOnly = true; // a computed column
    shape.Open();

    EXPECT_EQ(BuildSelectSQL(u"tab_x"_s, &shape, {}),
              u"SELECT ID,NOME,uuid_to_char(GUID) as GUID,uuid_to_char(TL$UUID_CREATE) as TL$UUID_CREATE,\"guid\","
              "\"Na Me\",TOTAL FROM TAB_X"_s);
    EXPECT_EQ(BuildSelectSQL(u"Tab X"_s, &shape, {u"NOME"_s, u"guid"_s, u"total"_s}),
              u"SELECT ID,uuid_to_char(GUID) as GUID,uuid_to_char(TL$UUID_CREATE) as TL$UUID_CREATE,\"Na Me\",TOTAL "
              "FROM \"Tab X\""_s);
    EXPECT_EQ(BuildInsertSQL(u"TAB_X"_s, &shape, {u"nome"_s}),
              u"INSERT INTO TAB_X (ID,NOME,GUID,TL$UUID_CREATE,\"guid\",\"Na Me\") VALUES (:ID,:NOME,"
              "char_to_uuid(:GUID),char_to_uuid(:TL$UUID_CREATE),:\"guid\",:\"Na Me\")"_s);
    EXPECT_EQ(
        BuildInsertSQL(u"TAB_X"_s, &shape, {u"ID"_s, u"NOME"_s, u"GUID"_s, u"TL$UUID_CREATE"_s, u"guid"_s, u"Na Me"_s}),
        QString());
    EXPECT_EQ(BuildSelectSQL(u"TAB_X"_s, nullptr, {}), QString());

    // Names the server reserves are quoted, in upper case as the database folds them.
    TkbmMemTable words;
    words.FieldDefs().Add(u"ORDER"_s, ftString, 10);
    words.FieldDefs().Add(u"VALUE"_s, ftFloat);
    words.Open();
    EXPECT_EQ(BuildSelectSQL(u"order"_s, &words, {}), u"SELECT \"ORDER\",\"VALUE\" FROM \"ORDER\""_s);
    EXPECT_EQ(BuildInsertSQL(u"Value"_s, &words, {}),
              u"INSERT INTO \"VALUE\" (\"ORDER\",\"VALUE\") VALUES (:\"ORDER\",:\"VALUE\")"_s);
}

// The import's statement is made from the local columns alone: no database is needed to see it.
TEST(TableStatements, TheImportStatementMatchesOnTheTableKeyOrAFamilyKey)
{
    TkbmMemTable columns;
    columns.FieldDefs().Add(u"ID"_s, ftInteger);
    columns.FieldDefs().Add(u"CODIGO"_s, ftString, 5);
    columns.FieldDefs().Add(u"NOME"_s, ftString, 20);
    columns.Open();
    const QString insert = u"INSERT INTO TAB_X (ID,CODIGO,NOME) VALUES (:ID,:CODIGO,:NOME)"_s;
    struct TCase
    {
        const char *Name;
        QString Key;
        QStringList Matching, Skip;
        QString Text;
    };
    const QList<TCase> cases{
        {"no key: a plain insert", {}, {}, {}, insert},
        {"the table's key", u"ID"_s, {}, {}, u"UPDATE OR "_s + insert},
        {"a family key that is the table's, in other letters", u"ID"_s, {u" id "_s}, {}, u"UPDATE OR "_s + insert},
        {"a family key of its own", u"CODIGO"_s, {u"CODIGO"_s}, {}, u"UPDATE OR "_s + insert + u" MATCHING (CODIGO)"_s},
        {"no column to write", u"ID"_s, {u"CODIGO"_s}, {u"ID"_s, u"CODIGO"_s, u"NOME"_s}, QString()},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TtlImportStatement::Text(u"TAB_X"_s, columns, c.Skip, c.Key, c.Matching, {u"ID"_s}), c.Text);
    }
    // A name from a family's key goes into the statement only as a name.
    EXPECT_THROW(TtlImportStatement::Text(u"TAB_X"_s, columns, {}, u"ID"_s, {u"CODIGO) --"_s}, {u"ID"_s}),
                 EDatabaseError);
}

// The units of an import in the order of their first row, without a database.
TEST(TableStatements, TheUnitsOfAnImportComeInTheOrderOfTheirFirstRow)
{
    TkbmMemTable rows;
    rows.FieldDefs().Add(u"DOC"_s, ftString, 5);
    rows.FieldDefs().Add(u"LINHA"_s, ftInteger);
    rows.Open();
    for (const auto &[doc, linha] :
         QList<std::pair<QString, int>>{{u"B"_s, 1}, {u"A"_s, 1}, {u"B"_s, 2}, {u"C"_s, 1}}) {
        rows.Append();
        rows.FieldByName(u"DOC"_s)->SetValue(doc);
        rows.FieldByName(u"LINHA"_s)->SetValue(linha);
        rows.Post();
    }
    TtlImportJudgement units;
    EXPECT_EQ(TtlImportJudge::Units(rows, {u"DOC"_s}, units), std::nullopt);
    EXPECT_EQ(units.Positions, (std::vector<int>{1, 3, 2, 4}));
    EXPECT_EQ(units.Ends, (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_EQ(TtlImportJudge::Units(rows, {}, units), std::nullopt);
    EXPECT_EQ(units.Positions, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(units.Ends, (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_EQ(TtlImportJudge::Units(rows, {u"DOC"_s, u"ANO"_s}, units), std::optional<QString>(u"ANO"_s));
}

// The exchange rates with their lines, written on the family base: the tables and the link as
// data, the side effects as overrides. The rates are known by their code at every site (the
// number is each site's own), and a line holds its rate's code.
class TCambiosExecuter : public TtlMasterDetailExecuter
{
public:
    explicit TCambiosExecuter(TtlTableRun &ARun) : TtlMasterDetailExecuter(ARun, Family()) {}

    static TtlFamily Family()
    {
        return {u"TAB_CAMBIOS"_s,
                {u"CODIGO"_s},
                {{u"TAB_CAMBIOS_LINHAS"_s, {gBreakChildren ? u"NO_SUCH_COLUMN"_s : u"PARENT_PK"_s}}},
                {}};
    }
    static void Register(TtlTableExecuterRegistry &ARegistry) { RegisterFamily<TCambiosExecuter>(ARegistry, Family()); }

    static inline bool gBreakChildren = false;
    static inline bool gQueueStock = false;
    static inline bool gBadChildFilter = false; // a usage fault of the family: a filter that does not compile

    using TtlTableExecuter::TW2Local;

protected:
    void BeforeImportChildren(TDataSet &, const TtlKeyValues &, TpFIBTransaction &) override
    {
        if (gBadChildFilter)
            FindMemDataSet(u"TAB_CAMBIOS_LINHAS"_s)->SetFilter(u"PARENT_PK = = 'X'"_s);
    }
    void AfterImportRecord(const QString &ATableName, TDataSet &ADataSet) override
    {
        if (gQueueStock && ATableName == Family().Master)
            Services().QueueStock(ADataSet.FieldByName(u"ID"_s)->AsInteger(), 2024, u"FT"_s, u"A"_s, 1);
    }
};

class TableFamily : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TCambiosExecuter::gBreakChildren = false;
        TCambiosExecuter::gQueueStock = false;
        TCambiosExecuter::gBadChildFilter = false;
        fA = std::make_unique<TSite>(fInstall, fErp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, fExchange);
        fB = std::make_unique<TSite>(fInstall, fErp, u"site_b.fdb"_s, u"LJ2"_s, tlttImport, fExchange);
        for (TSite *site : {fA.get(), fB.get()})
            TCambiosExecuter::Register(site->TableExecuters());
    }
    void TearDown() override
    {
        TCambiosExecuter::gBreakChildren = false;
        TCambiosExecuter::gQueueStock = false;
        TCambiosExecuter::gBadChildFilter = false;
    }

    static void Cambio(TSite &ASite, int AId, const QString &ACodigo, const QList<int> &ALinhas)
    {
        ASite.Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO) VALUES (?, ?)"_s, {AId, ACodigo});
        for (int linha : ALinhas)
            ASite.Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (?, ?, ?)"_s,
                               {linha, ACodigo, u"linha %1"_s.arg(linha)});
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    TExchange fExchange;
    std::unique_ptr<TSite> fA, fB;
};

TEST_F(TableFamily, ChildRowsTravelWithTheirMasterAndReplaceTheLocalOnes)
{
    Cambio(*fB, 1, u"USD"_s, {99});
    fB->Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (50, 'GBP', 'outra')"_s);
    fA->Tick(); // A's rows are the later changes
    Cambio(*fA, 1, u"USD"_s, {1, 2});
    Cambio(*fA, 2, u"O'X"_s, {3});

    fA->Run(tlttExport);
    // The masters' rows and their children's, each under its own table.
    const QStringList exported = fA->Events().filter(u"Exportados ["_s);
    EXPECT_EQ(exported, (QStringList{u"Exportados [2] registos da tabela [TAB_CAMBIOS]."_s,
                                     u"Exportados [3] registos da tabela [TAB_CAMBIOS_LINHAS]."_s}))
        << fA->Events().join(u'\n').toStdString();
    EXPECT_EQ(fExchange.RowCount(u"TAB_CAMBIOS"_s), 2);
    EXPECT_EQ(fExchange.RowCount(u"TAB_CAMBIOS_LINHAS"_s), 3);

    // The child's table arrives under its own name, which the task does not list: it is one
    // of the family's, so the reader may shape it from the local table.
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << fB->Errors().join(u'\n').toStdString();
    EXPECT_TRUE(fB->Events().contains(u"Importados [5] registos da tabela [TAB_CAMBIOS]."_s))
        << fB->Events().join(u'\n').toStdString();
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || ':' || PARENT_PK) FROM (SELECT * FROM TAB_CAMBIOS_LINHAS ORDER BY ID)"_s)
                  .toString(),
              u"1:USD,2:USD,3:O'X,50:GBP"_s);
}

// A fault of the family's own (a child filter that does not compile) is no note on the row: it
// leaves the table and fails the run; the next run, without the fault, writes every row once.
TEST_F(TableFamily, AUsageFaultInAHookFailsTheRun)
{
    Cambio(*fA, 1, u"USD"_s, {1, 2});
    Cambio(*fA, 2, u"EUR"_s, {3});
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"TAB_CAMBIOS_LINHAS"_s), 3);

    TCambiosExecuter::gBadChildFilter = true;
    fB->Run(tlttImport);
    const QStringList events = fB->Events();
    const TtlRunOutcome &outcome = fB->Task().LastOutcome();
    EXPECT_EQ(outcome.Result, TtlRunResult::Failed) << events.join(u'\n').toStdString();
    // The window says "A tarefa falhou: " before the reason: the reason does not say it again.
    EXPECT_FALSE(outcome.Reason.isEmpty());
    EXPECT_FALSE(outcome.Reason.startsWith(u"A tarefa falhou"_s)) << outcome.Reason.toStdString();
    EXPECT_TRUE(fB->Errors().contains(u"A tarefa falhou: "_s + outcome.Reason)) << fB->Errors().join(u'\n').toStdString();
    EXPECT_TRUE(fB->Errors().filter(u"Registo incorporado sem os registos"_s).isEmpty());
    EXPECT_FALSE(events.contains(u"Tarefa concluída com sucesso."_s));
    EXPECT_EQ(events.constLast(), u"Tarefa terminada."_s);

    TCambiosExecuter::gBadChildFilter = false;
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << fB->Errors().join(u'\n').toStdString();
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || ':' || PARENT_PK) FROM (SELECT * FROM TAB_CAMBIOS_LINHAS ORDER BY ID)"_s)
                  .toString(),
              u"1:USD,2:USD,3:EUR"_s);
}

// What arrives as a master with its lines, typed as the sender declared it.
void Declare(TExchange &AExchange, const QList<QVariantList> &ACambios, const QStringList &ALinhaColumns,
             const QList<QVariantList> &ALinhas)
{
    AExchange.ShapeFromLocal = false;
    TExchange::TTable &cambios = AExchange.Tables[u"TAB_CAMBIOS"_s];
    cambios.Columns = {u"ID"_s, u"CODIGO"_s, u"NOME"_s};
    cambios.Rows = ACambios;
    cambios.Defs.Add(u"ID"_s, ftLargeint);
    cambios.Defs.Add(u"CODIGO"_s, ftString, 10);
    cambios.Defs.Add(u"NOME"_s, ftString, 60);
    TExchange::TTable &linhas = AExchange.Tables[u"TAB_CAMBIOS_LINHAS"_s];
    linhas.Columns = ALinhaColumns;
    linhas.Rows = ALinhas;
    for (const QString &column : ALinhaColumns)
        if (column == u"ID"_s)
            linhas.Defs.Add(column, ftInteger);
        else
            linhas.Defs.Add(column, ftString, 60);
}

// The master and its lines are one unit at the receiver: when any of it cannot be written, the
// master and its old lines stay as they were, the lines say which master, and the run fails.
TEST_F(TableFamily, AMasterWhoseChildrenCannotBeWrittenStaysAsItWas)
{
    struct TCase
    {
        const char *Name;
        QStringList LinhaColumns;
        QList<QVariantList> Linhas;
        QString Why; // the line before the one naming the master
    };
    const QList<TCase> cases{
        {"a line the server refuses",
         {u"ID"_s, u"PARENT_PK"_s, u"TEXTO"_s},
         {{1, u"USD"_s, u"curta"_s}, {2, u"USD"_s, QString(41, u'x')}},
         u"Incompatible column/host variable data type"_s},
        {"the lines without their link column",
         {u"ID"_s, u"TEXTO"_s},
         {{1, u"curta"_s}},
         u"A tabela [TAB_CAMBIOS_LINHAS] chegou sem a coluna de ligação [PARENT_PK]."_s},
        // A line that belongs to no master would be dropped without a word.
        {"a later line with its link empty",
         {u"ID"_s, u"PARENT_PK"_s, u"TEXTO"_s},
         {{1, u"USD"_s, u"curta"_s}, {2, u"USD"_s, u"outra"_s}, {3, QVariant(), u"órfã"_s}},
         u"A tabela [TAB_CAMBIOS_LINHAS] chegou sem a coluna de ligação [PARENT_PK]."_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS_LINHAS"_s);
        fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
        fB->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (1, 'USD', 'antes')"_s);
        fB->Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (99, 'USD', 'antiga')"_s);
        fExchange.Tables.clear();
        Declare(fExchange, {{1, u"USD"_s, u"depois"_s}}, c.LinhaColumns, c.Linhas);
        fExchange.Stamp(u"TAB_CAMBIOS"_s, fB->Later());

        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE CODIGO = 'USD'"_s).toString(), u"antes"_s);
        EXPECT_EQ(fB->Value(u"SELECT LIST(ID) FROM TAB_CAMBIOS_LINHAS"_s).toString(), u"99"_s);
        const QStringList errors = fB->Errors();
        const qsizetype master = errors.lastIndexOf(
            u"Registo não incorporado com os registos que o acompanham: [TAB_CAMBIOS]: (ID=1)."_s);
        ASSERT_GT(master, 0) << errors.join(u'\n').toStdString();
        EXPECT_EQ(errors[master - 1], c.Why) << errors.join(u'\n').toStdString();
        EXPECT_FALSE(fB->Events().contains(u"Tarefa concluída com sucesso."_s));
    }
}

// Two versions of a master in one import (the bare files of two runs read together): their
// lines cannot be told apart, and writing them all would bring back the line the later version
// lost. The master is refused, with a line, and what the receiver holds stays.
TEST_F(TableFamily, TwoVersionsOfAMasterInOneImportDoNotBringBackADeletedLine)
{
    fExchange.Tables[u"TAB_CAMBIOS"_s].Columns = {u"ID"_s, u"CODIGO"_s, u"NOME"_s};
    fExchange.Tables[u"TAB_CAMBIOS"_s].Rows = {
        {1, u"USD"_s, u"primeira"_s}, {2, u"EUR"_s, u"so uma"_s}, {1, u"USD"_s, u"segunda"_s}};
    fExchange.Tables[u"TAB_CAMBIOS_LINHAS"_s].Columns = {u"ID"_s, u"PARENT_PK"_s, u"TEXTO"_s};
    fExchange.Tables[u"TAB_CAMBIOS_LINHAS"_s].Rows = {{1, u"USD"_s, u"linha 1"_s},
                                                      {2, u"USD"_s, u"linha 2"_s},
                                                      {3, u"EUR"_s, u"linha 3"_s},
                                                      {1, u"USD"_s, u"linha 1"_s}};
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID) FROM (SELECT ID FROM TAB_CAMBIOS_LINHAS ORDER BY ID)"_s).toString(), u"3"_s);
    EXPECT_EQ(fB->Value(u"SELECT LIST(CODIGO) FROM TAB_CAMBIOS"_s).toString(), u"EUR"_s);
    EXPECT_TRUE(fB->Errors().contains(
        u"O registo chegou mais de uma vez com os registos que o acompanham: [TAB_CAMBIOS]: (ID=1)."_s))
        << fB->Errors().join(u'\n').toStdString();
}

// The family's key is the rate's code; the number is each site's own. The receiver's row of the
// same code is the one replaced (with its lines), not a second row the code's index refuses.
TEST_F(TableFamily, TheMasterIsMatchedOnTheFamilysKey)
{
    fB->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (7, 'USD', 'antes')"_s);
    fB->Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (99, 'USD', 'antiga')"_s);
    fExchange.Tables[u"TAB_CAMBIOS"_s].Columns = {u"ID"_s, u"CODIGO"_s, u"NOME"_s};
    fExchange.Tables[u"TAB_CAMBIOS"_s].Rows = {{1, u"USD"_s, u"depois"_s}};
    fExchange.Tables[u"TAB_CAMBIOS_LINHAS"_s].Columns = {u"ID"_s, u"PARENT_PK"_s, u"TEXTO"_s};
    fExchange.Tables[u"TAB_CAMBIOS_LINHAS"_s].Rows = {{1, u"USD"_s, u"nova"_s}};
    fExchange.Stamp(u"TAB_CAMBIOS"_s, fB->Later());
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << fB->Errors().join(u'\n').toStdString();
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || '=' || CODIGO || ':' || NOME) FROM TAB_CAMBIOS"_s).toString(),
              u"1=USD:depois"_s);
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID) FROM TAB_CAMBIOS_LINHAS"_s).toString(), u"1"_s);

    tltest::TExchangeExecuter executer(fB->Task(), fExchange);
    TCambiosExecuter family(executer);
    TpFIBQuery query;
    query.SetDatabase(&fB->Db());
    query.SetTransaction(family.TW2Local());
    ASSERT_TRUE(family.PrepareImportSQL(u"TAB_CAMBIOS"_s, query));
    EXPECT_TRUE(family.ImportSqlCommand().endsWith(u") MATCHING (CODIGO)"_s))
        << family.ImportSqlCommand().toStdString();
    ASSERT_TRUE(family.PrepareImportSQL(u"TAB_CAMBIOS_LINHAS"_s, query));
    EXPECT_FALSE(family.ImportSqlCommand().contains(u"MATCHING"_s)) << family.ImportSqlCommand().toStdString();
}

// The ERP data layer's queue itself: readied on the import's connection, fed by the family,
// waited for before the import half ends.
TEST_F(TableFamily, StockWorkQueuedByAFamilyIsDoneBeforeTheImportEnds)
{
    TCambiosExecuter::gQueueStock = true;
    // The documents' type, so that the stock jobs find what to do (none of them has lines).
    fB->Db().Execute(u"INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO) "
                     "VALUES ('FT', 'Fatura', 0, -1, 1)"_s);
    fExchange.Tables[u"TAB_CAMBIOS"_s].Columns = {u"ID"_s, u"CODIGO"_s};
    fExchange.Tables[u"TAB_CAMBIOS"_s].Rows = {{1, u"USD"_s}, {2, u"EUR"_s}};
    fB->Task().SetFilial(u"F2"_s);
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << fB->Errors().join(u'\n').toStdString();
    EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s));
    ASSERT_NE(GThreadStockController, nullptr);
    EXPECT_FALSE(GThreadStockController->IsExecuting());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded);

    // A job that fails is an error line of the run, and the run did not succeed.
    fB->Db().Execute(u"INSERT INTO TL_TEST_FAULTS (PROC_NAME) VALUES ('SAVE_DOCUMENTO_EM_STKMOVS')"_s);
    fExchange.Tables[u"TAB_CAMBIOS"_s].Rows = {{1, u"USD"_s}};
    fB->Run(tlttImport);
    const QStringList errors = fB->Errors();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith(u"O processamento de stocks do documento FT A 1/2024 falhou: "_s))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(u"Falha simulada em SAVE_DOCUMENTO_EM_STKMOVS"_s)) << errors[0].toStdString();
    EXPECT_EQ(fB->Events().count(u"Tarefa concluída com sucesso."_s), 1);
    EXPECT_EQ(fB->Events().constLast(), u"Tarefa terminada."_s);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
}

// The ERP data layer's queue, with a cut while the import waits for it: the server ends the
// connection of a job that waits for a row another connection holds.
class TCutWhileWaiting : public ItlStockQueue
{
public:
    explicit TCutWhileWaiting(TpFIBDatabase &AKiller) : fKiller(AKiller) {}
    void Prepare(TpFIBDatabase &AConnection, const QString &AFilial) override { Real().Prepare(AConnection, AFilial); }
    void Queue(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta) override
    {
        Real().Queue(ANumero, AAno, ATipoDoc, ASerie, ADelta);
    }
    void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                        int ADelta) override
    {
        Real().QueueEncomenda(ANumero, AAno, ATipoDoc, ASerie, ADelta);
    }
    bool IsExecuting() const override { return Real().IsExecuting(); }
    bool WaitUntilIdle(std::chrono::milliseconds ALimit) override
    {
        if (std::exchange(Armed, false))
            CutTheWaitingJob();
        return Real().WaitUntilIdle(ALimit);
    }
    QString RunningTaskKey() const override { return Real().RunningTaskKey(); }
    void ReleaseControllerCaches() override { Real().ReleaseControllerCaches(); }
    QStringList TakeFailures() override { return Real().TakeFailures(); }

    std::function<void()> ReleaseLock;
    bool Armed = false;
    bool Cut = false;

private:
    static ItlStockQueue &Real() { return DefaultStockQueue(); }
    void CutTheWaitingJob()
    {
        const QString waiting = u"SELECT FIRST 1 MON$ATTACHMENT_ID FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                                "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                "AND MON$SQL_TEXT CONTAINING 'SAVE_DOCUMENTO_EM_STKMOVS'"_s;
        QDeadlineTimer limit(std::chrono::seconds(60));
        QVariant id;
        while ((id = fKiller.QueryValue(waiting)).isNull() && !limit.hasExpired())
            QThread::msleep(10);
        if (!id.isNull()) {
            fKiller.Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id});
            // Until the server has let go of it (each look is a snapshot of its own).
            const QString still = u"SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s;
            while (fKiller.QueryValue(still, {id}).toInt() > 0 && !limit.hasExpired())
                QThread::msleep(10);
            Cut = true;
        }
        ReleaseLock();
    }
    TpFIBDatabase &fKiller;
};

TEST_F(TableFamily, ACutDuringTheWaitForTheStockQueueFailsTheRun)
{
    TCambiosExecuter::gQueueStock = true;
    TpFIBDatabase &b = fB->Db();
    b.Execute(u"INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO) "
              "VALUES ('FT', 'Fatura', 0, -1, 1)"_s);
    // The job's first write waits for a row another connection holds.
    b.Execute(u"INSERT INTO TL_TEST_RESULTS (PROC_NAME, RESULTADO) VALUES ('ESPERA', 0)"_s);
    b.Execute(u"CREATE TRIGGER TL_TEST_CALLS_ESPERA FOR TL_TEST_CALLS BEFORE INSERT AS BEGIN "
              "IF (NEW.PROC_NAME = 'SAVE_DOCUMENTO_EM_STKMOVS') THEN "
              "UPDATE TL_TEST_RESULTS SET RESULTADO = RESULTADO + 1 WHERE PROC_NAME = 'ESPERA'; END"_s);
    auto holder = tltest::ServerConnection(fB->Path());
    holder->Open();
    TpFIBTransaction lock;
    lock.SetDefaultDatabase(holder.get());
    lock.TRParams() = {u"write"_s, u"wait"_s, u"rec_version"_s, u"read_committed"_s};
    lock.StartTransaction();
    TpFIBQuery hold;
    hold.SetDatabase(holder.get());
    hold.SetTransaction(&lock);
    hold.SetSQL(u"UPDATE TL_TEST_RESULTS SET RESULTADO = 0 WHERE PROC_NAME = 'ESPERA'"_s);
    hold.ExecQuery();
    hold.Close();

    TCutWhileWaiting queue(b);
    queue.ReleaseLock = [&] {
        if (lock.Active())
            lock.Rollback();
    };
    queue.Armed = true;
    fB->Task().RunServices().StockQueue = &queue;
    fExchange.Tables[u"TAB_CAMBIOS"_s].Columns = {u"ID"_s, u"CODIGO"_s};
    fExchange.Tables[u"TAB_CAMBIOS"_s].Rows = {{1, u"USD"_s}};
    fB->Run(tlttImport);
    ASSERT_TRUE(queue.Cut);
    const QStringList errors = fB->Errors();
    const QStringList events = fB->Events();
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed) << events.join(u'\n').toStdString();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith(u"O processamento de stocks do documento FT A 1/2024 falhou: "_s))
        << errors[0].toStdString();
    EXPECT_FALSE(events.contains(u"Tarefa concluída com sucesso."_s));
    EXPECT_EQ(events.constLast(), u"Tarefa terminada."_s);

    // Nothing holds the row now: the next run writes the row once and its stock job runs.
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << fB->Errors().join(u'\n').toStdString();
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || '=' || CODIGO) FROM TAB_CAMBIOS"_s).toString(), u"1=USD"_s);
    EXPECT_EQ(fB->Value(u"SELECT RESULTADO FROM TL_TEST_RESULTS WHERE PROC_NAME = 'ESPERA'"_s).toInt(), 1);
}

// Counts the statements that ask the catalogue for a table's primary key on the run's
// connection (the program's own factory underneath), and what the run asks of the task's own
// connection once the run's is made: that one is closed then (the task read its items' keys as
// it loaded, before the run), and every statement it prepares again is counted.
class TKeyReads : public ItlConnectionFactory
{
public:
    explicit TKeyReads(TtlSyncTask &ATask)
    {
        EXPECT_TRUE(ATask.OpenLocalDB());
        fOwn = ATask.DBLocal();
        fOwn->OnPrepare = [this](TpFIBDatabase &, const QString &ASQL) {
            if (fRunMade)
                Own << ASQL;
        };
    }
    ~TKeyReads() override { fOwn->OnPrepare = nullptr; }

    std::unique_ptr<TpFIBDatabase> CreateConnection(const QString &ADBName) override
    {
        fRunMade = true;
        fOwn->Close();
        std::unique_ptr<TpFIBDatabase> db = DefaultConnectionFactory().CreateConnection(ADBName);
        db->OnPrepare = [this](TpFIBDatabase &, const QString &ASQL) {
            if (ASQL.contains(u"RDB$RELATION_CONSTRAINTS"_s, Qt::CaseInsensitive)
                && ASQL.contains(u"PRIMARY KEY"_s, Qt::CaseInsensitive))
                ++Run;
        };
        return db;
    }

    int Run = 0;
    QStringList Own;

private:
    TpFIBDatabase *fOwn = nullptr;
    bool fRunMade = false;
};

// A table's primary key is read once a run, on the run's connection: the master's and its
// child's import statements and their rows' lines take it from there, and the task's own
// connection is asked nothing about them.
TEST_F(TableFamily, APrimaryKeyIsReadOnceARunOnTheRunsConnection)
{
    Cambio(*fA, 1, u"USD"_s, {1, 2});
    Cambio(*fA, 2, u"EUR"_s, {3});
    fA->Run(tlttExport);

    TKeyReads reads(fB->Task());
    fB->Task().RunServices().Connections = &reads;
    fB->Run(tlttImport);
    fB->Task().RunServices().Connections = nullptr;
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << fB->Errors().join(u'\n').toStdString();
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS_LINHAS"_s).toInt(), 3);
    EXPECT_EQ(reads.Run, 2) << "TAB_CAMBIOS and TAB_CAMBIOS_LINHAS, once each";
    EXPECT_TRUE(reads.Own.isEmpty()) << reads.Own.join(u'\n').toStdString();
}

TEST_F(TableFamily, AMasterWhoseChildrenCannotBeExportedStopsTheExport)
{
    Cambio(*fA, 1, u"USD"_s, {1});
    TCambiosExecuter::gBreakChildren = true;
    fA->Run(tlttExport);
    const QStringList errors = fA->Errors();
    ASSERT_EQ(errors.size(), 3) << errors.join(u'\n').toStdString();
    EXPECT_EQ(errors[0], u"Registo exportado sem os registos que o acompanham: [TAB_CAMBIOS]: (ID=1)."_s);
    EXPECT_TRUE(errors[1].contains(u"NO_SUCH_COLUMN"_s)) << errors[1].toStdString();
    EXPECT_EQ(errors[2], u"A tabela [TAB_CAMBIOS] não foi exportada: registos seus não foram exportados."_s);
    EXPECT_TRUE(fA->Events().contains(u"A tarefa não foi exportada!"_s));
    EXPECT_EQ(fA->Task().LastTimeStamp(), 0);
}

TEST_F(TableFamily, TheImportStatementWritesTheLocalColumnsByUpdateOrInsert)
{
    TtlTableItem &item = *fB->Task().Tables().FindItemByName(u"TAB_CAMBIOS"_s);
    item.AddDontImportField(u"NOTAS"_s);
    item.AddDontImportField(u"imagem"_s); // names to leave out compare exactly
    tltest::TExchangeExecuter executer(fB->Task(), fExchange);
    TtlTableExecuter generic(executer);
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&fB->Db());
    TpFIBQuery query;
    query.SetDatabase(&fB->Db());
    query.SetTransaction(&tr);
    ASSERT_TRUE(generic.PrepareImportSQL(u"tab_cambios"_s, query));
    EXPECT_EQ(
        generic.ImportSqlCommand(),
        u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID,CODIGO,NOME,SERIE,TAXA,VALOR,TOTAL,QUANDO,DIA,QTD,ATIVO,IMAGEM,"
        "GUID,TL$UUID_CREATE,TL$UUID_UPDATE,TL$STAMP,TL$FLAG) VALUES (:ID,:CODIGO,:NOME,:SERIE,:TAXA,:VALOR,:TOTAL,"
        ":QUANDO,:DIA,:QTD,:ATIVO,:IMAGEM,char_to_uuid(:GUID),char_to_uuid(:TL$UUID_CREATE),"
        "char_to_uuid(:TL$UUID_UPDATE),:TL$STAMP,:TL$FLAG)"_s);
    // The key of the written row comes back with the execution.
    EXPECT_EQ(query.SQLText(), generic.ImportSqlCommand() + u" RETURNING ID;"_s);
    EXPECT_EQ(item.PrimaryKey(), u"ID"_s);
    if (tr.Active())
        tr.Commit();
}

TEST_F(TableFamily, ProceduresAndDeletesAreReachedByCheckedNames)
{
    fB->Db().Execute(u"CREATE TABLE DOCS_ANEXOS (DOC_NUMERO INTEGER, DOC_TIPO_DOC VARCHAR(5), DOC_ANO INTEGER, "
                     "DOC_SERIE VARCHAR(3), NOME VARCHAR(20))"_s);
    fB->Db().Execute(u"INSERT INTO DOCS_ANEXOS VALUES (12, 'FT', 2024, 'A', 'apagado')"_s);
    fB->Db().Execute(u"INSERT INTO DOCS_ANEXOS VALUES (12, 'FT', 2024, 'B', 'fica')"_s);
    tltest::TExchangeExecuter executer(fB->Task(), fExchange);
    TCambiosExecuter family(executer);
    TpFIBTransaction *const noRow = nullptr;
    TtlFamilyServices services(executer, noRow);

    // On a row's transaction nothing is committed: the work stands or falls with the row.
    family.TW2Local()->StartTransaction();
    services.DeleteDocumentRowsOn(*family.TW2Local(), u"Docs_Anexos"_s, u"FT"_s, u"A"_s, 12, 2024);
    services.DeleteRowsByFieldOn(*family.TW2Local(), u"DOCS_ANEXOS"_s, u"NOME"_s, u"fica"_s);
    family.TW2Local()->Rollback();
    EXPECT_EQ(fB->Value(u"SELECT LIST(NOME) FROM (SELECT NOME FROM DOCS_ANEXOS ORDER BY NOME)"_s).toString(),
              u"apagado,fica"_s);

    services.DeleteDocumentRows(u"Docs_Anexos"_s, u"FT"_s, u"A"_s, 12, 2024);
    EXPECT_EQ(fB->Value(u"SELECT LIST(NOME) FROM DOCS_ANEXOS"_s).toString(), u"fica"_s);

    const QVariantMap outputs = services.ExecuteProcedureAndCommit(u"CHECK_TABGERAL_FILIAL"_s,
                                                                   {{u"FILIAL"_s, u"F2"_s}});
    EXPECT_EQ(outputs.value(u"RESULTADO"_s).toInt(), 1);
    services.ExecuteProcedureAndCommit(
        u"save_doc_stock_em_stkmovs"_s,
        {{u"TIPO_DOC"_s, u"GT"_s}, {u"SERIE"_s, u"A"_s}, {u"ANO"_s, 2024}, {u"NUMERO"_s, 7}, {u"FASE"_s, 0}});
    EXPECT_THROW(services.ExecuteProcedureAndCommit(u"NO_SUCH_PROCEDURE; DELETE FROM TAB_CAMBIOS"_s, {}), EtlError);
    EXPECT_EQ(tltest::RecordedCalls(fB->Db()),
              (QStringList{u"CHECK_TABGERAL_FILIAL(FILIAL=F2)"_s,
                           u"SAVE_DOC_STOCK_EM_STKMOVS(TIPO_DOC=GT;SERIE=A;ANO=2024;NUMERO=7;FASE=0)"_s}));
}

} // namespace
