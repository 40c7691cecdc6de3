// The entity families, the current accounts with the settlements and the stock movements,
// carried between two sites of the stand-in ERP by real runs: each family's children by their
// link columns both ways, the filters a family ignores, the settlements' undo of the current
// account, the current accounts matched on their composite key, and the stock movements
// against the real stock queue.

#include "engine/families/tlTEContasCorrentes.h"
#include "engine/families/tlTEEntities.h"
#include "engine/families/tlTEStockMovimentos.h"
#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlRunContext.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/stock/uStocks.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/engine/StockSiteSupport.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TSite;

namespace {

using tltest::Dump;

// The families under the names the program registers them by.
void RegisterFamilies(TtlTableExecuterRegistry &ARegistry)
{
    const QList<TtlRegisteredNames> &names = TableExecuterNames();
    ARegistry.Register<TtlTEClientes>(RegisteredNamesOf(names, u"TtlTEClientes"_s));
    ARegistry.Register<TtlTEFornecedores>(RegisteredNamesOf(names, u"TtlTEFornecedores"_s));
    ARegistry.Register<TtlTEArtigos>(RegisteredNamesOf(names, u"TtlTEArtigos"_s));
    ARegistry.Register<TtlTEArtigosPromocoes>(RegisteredNamesOf(names, u"TtlTEArtigosPromocoes"_s));
    ARegistry.Register<TtlTEVETAnimais>(RegisteredNamesOf(names, u"TtlTEVETAnimais"_s));
    ARegistry.Register<TtlTEContasCorrentes>(RegisteredNamesOf(names, u"TtlTEContasCorrentes"_s));
    ARegistry.Register<TtlTELiquidacoes>(RegisteredNamesOf(names, u"TtlTELiquidacoes"_s));
    ARegistry.Register<TtlTEStockMovimentos>(RegisteredNamesOf(names, u"TtlTEStockMovimentos"_s));
}

// Each family's tables are the names the program lists for its class: a child the family does
// not carry would be refused as foreign, a name the family lacks would not reach it.
TEST(EntityFamilies, AnswerForTheNamesTheProgramRegistersThemBy)
{
    const QList<std::pair<QString, TtlFamily>> families{
        {u"TtlTEClientes"_s, TtlTEClientes::Family()},       {u"TtlTEFornecedores"_s, TtlTEFornecedores::Family()},
        {u"TtlTEArtigos"_s, TtlTEArtigos::Family()},         {u"TtlTEVETAnimais"_s, TtlTEVETAnimais::Family()},
        {u"TtlTELiquidacoes"_s, TtlTELiquidacoes::Family()},
    };
    for (const auto &[name, family] : families) {
        SCOPED_TRACE(name.toStdString());
        const QStringList listed = RegisteredNamesOf(TableExecuterNames(), name);
        const QStringList names = family.Names();
        EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()), QSet<QString>(names.begin(), names.end()));
        for (const TtlChildTable &child : family.Children)
            EXPECT_EQ(child.LinkColumns.size(), family.Key.size()) << child.Name.toStdString();
    }
}

// ---------------------------------------------------------------- two sites

class Families : public ::testing::Test
{
protected:
    void MakeSites(const QStringList &ATables)
    {
        fA = std::make_unique<TSite>(fInstall, fErp, u"site_a.fdb"_s, u"LJ1"_s, tlttBoth, fExchange, ATables);
        fB = std::make_unique<TSite>(fInstall, fErp, u"site_b.fdb"_s, u"LJ2"_s, tlttBoth, fExchange, ATables);
        for (TSite *site : {fA.get(), fB.get()})
            RegisterFamilies(site->TableExecuters());
    }

    static QString List(TSite &ASite, const QString &ASQL, const QVariantList &AParams = {})
    {
        return ASite.Value(ASQL, AParams).toString();
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    TExchange fExchange;
    std::unique_ptr<TSite> fA, fB;
};

// One child of a family: its insert after the link columns (%1 tells the rows apart) and the
// column that names a row; Single when the child's key lets a master have one row only.
struct TChildCase
{
    QString Table;
    QString Columns;
    QString Values;
    QString Mark;
    bool Single = false;
};

struct TFamilyCase
{
    const char *Name;
    TtlFamily Family;
    QString MasterInsert; // the key's values then the master's ID
    QVariantList Key;
    QVariantList OtherKey; // another master of the receiver, whose children stay
    QList<TChildCase> Children;
};

QList<TFamilyCase> FamilyCases()
{
    const QVariantList doc{5, u"RC"_s, 2024, u"A"_s}, otherDoc{6, u"RC"_s, 2024, u"A"_s};
    return {
        {"customers",
         TtlTEClientes::Family(),
         u"INSERT INTO CLIENTES (PK, ID, NOME) VALUES (?, ?, 'nome')"_s,
         {u"C1"_s},
         {u"C2"_s},
         {{u"CLIENTES_ANEXOS"_s, u"ID, DESIGNACAO"_s, u"%1, 'anexo %1'"_s, u"ID"_s},
          {u"CLIENTES_CARTOES"_s, u"CARTAO, PONTOS"_s, u"'K%1', %1"_s, u"CARTAO"_s},
          {u"CLIENTES_CONTACTOS"_s, u"LINHA, NOME"_s, u"%1, 'contacto %1'"_s, u"LINHA"_s},
          {u"CLIENTES_DESCONTOS"_s, u"ARTIGO_ID, DESCONTO_1"_s, u"'A%1', %1"_s, u"ARTIGO_ID"_s},
          {u"CLIENTES_MORADAS"_s, u"LINHA, MORADA"_s, u"%1, 'Rua %1'"_s, u"LINHA"_s}}},
        {"suppliers",
         TtlTEFornecedores::Family(),
         u"INSERT INTO FORNECEDORES (PK, ID, NOME) VALUES (?, ?, 'nome')"_s,
         {u"F1"_s},
         {u"F2"_s},
         {{u"FORNECEDORES_ANEXOS"_s, u"ID, DESIGNACAO"_s, u"%1, 'anexo %1'"_s, u"ID"_s},
          {u"FORNECEDORES_CONTACTOS"_s, u"LINHA, NOME"_s, u"%1, 'contacto %1'"_s, u"LINHA"_s},
          {u"FORNECEDORES_DESCONTOS"_s, u"ARTIGO_ID, DESCONTO_1"_s, u"'A%1', %1"_s, u"ARTIGO_ID"_s},
          {u"FORNECEDORES_MORADAS"_s, u"LINHA, MORADA"_s, u"%1, 'Rua %1'"_s, u"LINHA"_s}}},
        {"articles",
         TtlTEArtigos::Family(),
         u"INSERT INTO ARTIGOS (CODIGO, ID, NOME) VALUES (?, ?, 'nome')"_s,
         {u"ART1"_s},
         {u"ART2"_s},
         {{u"ARTIGOS_ANEXOS"_s, u"ID, DESIGNACAO"_s, u"%1, 'anexo %1'"_s, u"ID"_s},
          {u"ARTIGOS_CODIGOS"_s, u"CODIGO_BARRAS"_s, u"'560%1'"_s, u"CODIGO_BARRAS"_s},
          {u"ARTIGOS_COMPOSTOS"_s, u"CODIGO, ID, QTD"_s, u"'X%1', %1, %1"_s, u"CODIGO"_s},
          {u"ARTIGOS_FAMILIAS1"_s, u"FAMILIA_ID"_s, u"'FA%1'"_s, u"FAMILIA_ID"_s},
          {u"ARTIGOS_FAMILIAS2"_s, u"FAMILIA_ID"_s, u"'FB%1'"_s, u"FAMILIA_ID"_s},
          {u"ARTIGOS_FOTOS"_s, u"LINHA, DESIGNACAO"_s, u"%1, 'foto %1'"_s, u"LINHA"_s},
          {u"ARTIGOS_GRELHAS"_s, u"REFERENCIA, ID"_s, u"'R%1', %1"_s, u"REFERENCIA"_s},
          {u"ARTIGOS_IDIOMAS"_s, u"IDIOMA_ID, ID, NOME"_s, u"'I%1', %1, 'nome %1'"_s, u"IDIOMA_ID"_s},
          {u"ARTIGOS_LOTES"_s, u"LOTE"_s, u"'L%1'"_s, u"LOTE"_s},
          {u"ARTIGOS_NUMSERIES"_s, u"NUMSERIE"_s, u"'N%1'"_s, u"NUMSERIE"_s},
          {u"ARTIGOS_PRECOS"_s, u"ID, PRECO_CUSTO"_s, u"%1, %1"_s, u"ID"_s, true},
          {u"ARTIGOS_SUGERIDOS"_s, u"SUGERIDO_ID"_s, u"'S%1'"_s, u"SUGERIDO_ID"_s}}},
        {"animals",
         TtlTEVETAnimais::Family(),
         u"INSERT INTO VET_ANIMAIS (PK, ID, NOME, DATA_NASCIMENTO) VALUES (?, ?, 'Rex', DATE '2020-05-01')"_s,
         {u"V1"_s},
         {u"V2"_s},
         {{u"VET_ANIMAIS_ANEXOS"_s, u"ID, DESIGNACAO"_s, u"%1, 'anexo %1'"_s, u"ID"_s},
          {u"VET_ANIMAIS_FOTOS"_s, u"LINHA, DESIGNACAO"_s, u"%1, 'foto %1'"_s, u"LINHA"_s},
          {u"VET_ANIMAIS_DONOS"_s, u"CLIENTE_PK"_s, u"'C%1'"_s, u"CLIENTE_PK"_s}}},
        {"settlements",
         TtlTELiquidacoes::Family(),
         u"INSERT INTO LIQUIDACOES (NUMERO, TIPO_DOC, ANO, SERIE, ID, ESTADO, DESTINO) VALUES (?, ?, ?, ?, ?, 1, 0)"_s,
         doc,
         otherDoc,
         {{u"LIQUIDACOES_ANEXOS"_s, u"ID, DESIGNACAO"_s, u"%1, 'anexo %1'"_s, u"ID"_s},
          {u"LIQUIDACOES_LINHAS"_s, u"LINHA, VALOR"_s, u"%1, %1"_s, u"LINHA"_s},
          {u"LIQUIDACOES_PAGAMENTOS"_s, u"LINHA, VALOR"_s, u"%1, %1"_s, u"LINHA"_s},
          {u"LIQUIDACOES_IVAS"_s, u"IVA_ID, VALOR"_s, u"%1, %1"_s, u"IVA_ID"_s}}},
    };
}

QString LinkWhere(const TtlChildTable &AChild)
{
    QStringList terms;
    for (const QString &column : AChild.LinkColumns)
        terms << column + u" = ?"_s;
    return terms.join(u" AND "_s);
}

void AddMaster(TSite &ASite, const TFamilyCase &ACase, const QVariantList &AKey, int AId)
{
    ASite.Db().Execute(ACase.MasterInsert, AKey + QVariantList{AId});
}

void AddChild(TSite &ASite, const TFamilyCase &ACase, qsizetype AChild, const QVariantList &AKey, int ARow)
{
    const TtlChildTable &child = ACase.Family.Children[AChild];
    const TChildCase &c = ACase.Children[AChild];
    QStringList marks(child.LinkColumns.size(), u"?"_s);
    ASite.Db().Execute(u"INSERT INTO %1 (%2, %3) VALUES (%4, %5)"_s.arg(c.Table, child.LinkColumns.join(u", "_s),
                                                                        c.Columns, marks.join(u", "_s),
                                                                        c.Values.arg(ARow)),
                       AKey);
}

// The marks of a master's rows of one child, in order.
QString Marks(TSite &ASite, const TFamilyCase &ACase, qsizetype AChild, const QVariantList &AKey)
{
    const TtlChildTable &child = ACase.Family.Children[AChild];
    const QString mark = ACase.Children[AChild].Mark;
    return ASite
        .Value(u"SELECT LIST(M) FROM (SELECT CAST(%1 AS VARCHAR(40)) M FROM %2 WHERE %3 ORDER BY 1)"_s.arg(
                   mark, child.Name, LinkWhere(child)),
               AKey)
        .toString();
}

// Every family's children go with their master by the family's link columns, and replace the
// receiver's rows of that master only; the way back the same.
TEST_F(Families, CarryEachChildByItsLinkColumnsBothWays)
{
    const QList<TFamilyCase> cases = FamilyCases();
    for (const TFamilyCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(c.Family.Children.size(), c.Children.size());
        fExchange.Tables.clear();
        MakeSites({c.Family.Master});
        // B's rows first: A's version of the master is the later change, and replaces B's.
        AddMaster(*fB, c, c.Key, 1);
        AddMaster(*fB, c, c.OtherKey, 2);
        fA->Tick();
        AddMaster(*fA, c, c.Key, 1);
        // Each table's rows are counted under its own name: the master's, then each child's.
        QStringList counted{u"Exportados [1] registos da tabela [%1]."_s.arg(c.Family.Master)};
        for (qsizetype i = 0; i < c.Children.size(); ++i) {
            AddChild(*fA, c, i, c.Key, 1);
            if (!c.Children[i].Single)
                AddChild(*fA, c, i, c.Key, 2);
            counted << u"Exportados [%1] registos da tabela [%2]."_s.arg(c.Children[i].Single ? 1 : 2)
                           .arg(c.Children[i].Table);
            AddChild(*fB, c, i, c.Key, 7); // B's own, which A's version replaces
            AddChild(*fB, c, i, c.OtherKey, 8);
        }
        fB->MarkSent();

        fA->Run(tlttExport);
        ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
        EXPECT_EQ(fA->Events().filter(u"Exportados ["_s), counted) << Dump(fA->Events());
        for (qsizetype i = 0; i < c.Children.size(); ++i)
            EXPECT_EQ(fExchange.RowCount(c.Children[i].Table), c.Children[i].Single ? 1 : 2)
                << c.Children[i].Table.toStdString();

        fB->Run(tlttImport);
        ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        for (qsizetype i = 0; i < c.Children.size(); ++i) {
            SCOPED_TRACE(c.Children[i].Table.toStdString());
            EXPECT_EQ(Marks(*fB, c, i, c.Key), Marks(*fA, c, i, c.Key));
            EXPECT_FALSE(Marks(*fB, c, i, c.Key).isEmpty());
            EXPECT_FALSE(Marks(*fB, c, i, c.OtherKey).isEmpty());
        }

        // The way back: B's changed master brings its children, one more of each, to A.
        for (qsizetype i = 0; i < c.Children.size(); ++i) {
            if (c.Children[i].Single)
                fB->Db().Execute(u"DELETE FROM %1 WHERE %2"_s.arg(c.Children[i].Table, LinkWhere(c.Family.Children[i])),
                                 c.Key);
            AddChild(*fB, c, i, c.Key, 3);
        }
        QStringList where;
        for (const QString &column : c.Family.Key)
            where << column + u" = ?"_s;
        fB->Db().Execute(u"UPDATE %1 SET ID = ID WHERE %2"_s.arg(c.Family.Master, where.join(u" AND "_s)), c.Key);
        fB->Run(tlttExport);
        ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        fA->Run(tlttImport);
        ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
        for (qsizetype i = 0; i < c.Children.size(); ++i) {
            SCOPED_TRACE(c.Children[i].Table.toStdString());
            EXPECT_EQ(Marks(*fA, c, i, c.Key), Marks(*fB, c, i, c.Key));
            EXPECT_EQ(Marks(*fA, c, i, c.Key).count(u','), c.Children[i].Single ? 0 : 2);
        }
        fA.reset();
        fB.reset();
    }
}

// A child row that arrives with its link empty belongs to no master (a file without the
// column reads so): the master is refused before anything of it is deleted, and the receiver
// keeps its children, for each child table of each family.
class FamilyLinks : public Families, public ::testing::WithParamInterface<TFamilyCase>
{};

TEST_P(FamilyLinks, AChildRowWithoutItsLinkRefusesTheMasterAndDeletesNothing)
{
    const TFamilyCase &c = GetParam();
    MakeSites({c.Family.Master});
    AddMaster(*fB, c, c.Key, 1);
    fA->Tick();
    AddMaster(*fA, c, c.Key, 1); // the later change
    for (qsizetype i = 0; i < c.Children.size(); ++i) {
        AddChild(*fA, c, i, c.Key, 1);
        if (!c.Children[i].Single)
            AddChild(*fA, c, i, c.Key, 2);
        AddChild(*fB, c, i, c.Key, 7);
    }
    fB->MarkSent();
    fA->Run(tlttExport);
    ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
    const std::map<QString, TExchange::TTable> sent = fExchange.Tables;
    const auto held = [&] {
        QStringList marks;
        for (qsizetype i = 0; i < c.Children.size(); ++i)
            marks << Marks(*fB, c, i, c.Key);
        return marks;
    };
    const QStringList before = held();
    for (qsizetype i = 0; i < c.Children.size(); ++i) {
        const TtlChildTable &child = c.Family.Children[i];
        const QString link = child.LinkColumns.last();
        // Every row without its link, or only the last of the master's two: each row is looked at.
        for (const bool lastOnly : {false, true}) {
            if (lastOnly && c.Children[i].Single)
                continue;
            SCOPED_TRACE(child.Name.toStdString() + (lastOnly ? ", the last row" : ", every row"));
            fExchange.Tables = sent;
            if (lastOnly) {
                TExchange::TTable &table = fExchange.Tables[child.Name];
                ASSERT_EQ(table.Rows.size(), 2);
                table.Rows.last()[table.Columns.indexOf(link)] = QVariant();
            } else {
                ASSERT_TRUE(fExchange.EmptyColumn(child.Name, link));
            }
            const qsizetype errors = fB->Errors().size();
            fB->Run(tlttImport);
            EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
            EXPECT_TRUE(fB->Errors().mid(errors).contains(
                u"A tabela [%1] chegou sem a coluna de ligação [%2]."_s.arg(child.Name, link)))
                << Dump(fB->Errors().mid(errors));
            EXPECT_EQ(held(), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyLinks, ::testing::ValuesIn(FamilyCases()),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// A stored task may list a family's child table alone, or beside its master, as the editor let
// it be saved: the child exports nothing of its own and fails nothing. Alone, each run says
// once why it does not travel; beside its master, its rows travel with the master's, each
// table counted under its own name, and the other site's run writes them.
TEST_F(Families, AChildTableTheTaskListsTravelsWithItsMasterOrSaysWhyNot)
{
    struct TCase
    {
        QString Master, Child, MasterInsert, ChildInsert;
        QVariantList ChildValues; // one row each
    };
    const QList<TCase> cases{
        {u"ARTIGOS"_s, u"ARTIGOS_FAMILIAS1"_s, u"INSERT INTO ARTIGOS (CODIGO, ID, NOME) VALUES ('ART1', 1, 'nome')"_s,
         u"INSERT INTO ARTIGOS_FAMILIAS1 (ARTIGO_ID, FAMILIA_ID) VALUES ('ART1', ?)"_s, {u"FA1"_s, u"FA2"_s}},
        {u"CLIENTES"_s, u"CLIENTES_ANEXOS"_s, u"INSERT INTO CLIENTES (PK, ID, NOME) VALUES ('C1', 1, 'nome')"_s,
         u"INSERT INTO CLIENTES_ANEXOS (PARENT_PK, ID, DESIGNACAO) VALUES ('C1', ?, 'anexo')"_s, {1, 2}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Child.toStdString());
        const QString why = u"A tabela [%1] não é exportada sozinha: os seus registos seguem apenas com os da tabela "
                            "[%2], que esta tarefa não exporta."_s.arg(c.Child, c.Master);
        const auto fill = [&](TSite &ASite) {
            ASite.Db().Execute(c.MasterInsert);
            for (const QVariant &value : c.ChildValues)
                ASite.Db().Execute(c.ChildInsert, {value});
        };

        fExchange.Tables.clear();
        MakeSites({c.Child});
        fill(*fA);
        fA->Run(tlttExport);
        EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Events());
        EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
        EXPECT_EQ(fA->Events().count(why), 1) << Dump(fA->Events());
        EXPECT_EQ(fExchange.RowCount(c.Child), 0);
        fA->Run(tlttExport);
        EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded);
        EXPECT_EQ(fA->Events().count(why), 2) << "once a run: " << Dump(fA->Events());
        fA.reset();
        fB.reset();

        fExchange.Tables.clear();
        MakeSites({c.Master, c.Child});
        fill(*fA);
        fA->Run(tlttExport);
        ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
        EXPECT_FALSE(fA->Events().contains(why)) << Dump(fA->Events());
        EXPECT_EQ(fA->Events().filter(u"Exportados ["_s),
                  (QStringList{u"Exportados [1] registos da tabela [%1]."_s.arg(c.Master),
                               u"Exportados [%1] registos da tabela [%2]."_s.arg(c.ChildValues.size()).arg(c.Child)}))
            << Dump(fA->Events());
        EXPECT_EQ(fExchange.RowCount(c.Child), c.ChildValues.size());
        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM %1"_s.arg(c.Child)).toInt(), c.ChildValues.size());
        fA.reset();
        fB.reset();
    }
}

// A customer changed at both sites between two exchanges, its addresses too: the family is one
// unit, settled at its master. B's change is the later one: B keeps its customer with its
// addresses (A's are not written, not even one A changed after B's change, nor when the task
// lists the addresses' table too) and sends them with its next export; A takes them whole.
TEST_F(Families, AMasterChangedAtBothSitesKeepsItsChildrenWithIt)
{
    for (const QStringList &tables : {QStringList{u"CLIENTES"_s}, QStringList{u"CLIENTES"_s, u"CLIENTES_MORADAS"_s}}) {
        SCOPED_TRACE(tables.join(u' ').toStdString());
        fA.reset();
        fB.reset();
        fExchange.Tables.clear();
        MakeSites(tables);
        fA->Db().Execute(u"INSERT INTO CLIENTES (PK, ID, NOME) VALUES ('C1', 1, 'Maria')"_s);
        fA->Db().Execute(u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA) VALUES ('C1', 1, 'Rua 1')"_s);
        fA->Run(tlttExport);
        fB->Run(tlttImport);
        ASSERT_EQ(List(*fB, u"SELECT MORADA FROM CLIENTES_MORADAS WHERE PARENT_PK = 'C1'"_s), u"Rua 1"_s);

        fA->Db().Execute(u"UPDATE CLIENTES SET NOME = 'Maria de A' WHERE PK = 'C1'"_s);
        fA->Db().Execute(u"UPDATE CLIENTES_MORADAS SET MORADA = 'Rua de A' WHERE PARENT_PK = 'C1'"_s);
        fA->Db().Execute(u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA) VALUES ('C1', 2, 'Rua 2 de A')"_s);
        fB->WaitPast(fA->Value(u"SELECT TL$STAMP FROM CLIENTES WHERE PK = 'C1'"_s).toDateTime());
        fB->Db().Execute(u"UPDATE CLIENTES SET NOME = 'Maria de B' WHERE PK = 'C1'"_s);
        fB->Db().Execute(u"UPDATE CLIENTES_MORADAS SET MORADA = 'Rua de B' WHERE PARENT_PK = 'C1'"_s);
        // A's later change of an address, its customer's older: the family is its master's.
        fA->WaitPast(fB->Value(u"SELECT TL$STAMP FROM CLIENTES WHERE PK = 'C1'"_s).toDateTime());
        fA->Db().Execute(u"UPDATE CLIENTES_MORADAS SET MORADA = 'Rua 2 de A, mais tarde' WHERE LINHA = 2"_s);
        const QString customer = u"SELECT NOME || ': ' || (SELECT LIST(MORADA, '; ') FROM (SELECT MORADA FROM "
                                 "CLIENTES_MORADAS WHERE PARENT_PK = 'C1' ORDER BY LINHA)) FROM CLIENTES WHERE PK = "
                                 "'C1'"_s;
        fA->Run(tlttExport);
        ASSERT_EQ(fExchange.RowCount(u"CLIENTES_MORADAS"_s), 2);
        fB->Run(tlttImport);
        ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        EXPECT_EQ(List(*fB, customer), u"Maria de B: Rua de B"_s);
        EXPECT_EQ(fB->Events()
                      .filter(u"O registo [CLIENTES]: (PK=C1) foi alterado nesta base de dados ("_s)
                      .filter(u"fica o valor desta base de dados, que segue com a próxima exportação."_s)
                      .size(),
                  1)
            << Dump(fB->Events());

        fB->Run(tlttExport);
        EXPECT_EQ(fExchange.RowCount(u"CLIENTES_MORADAS"_s), 1);
        fA->Run(tlttImport);
        ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
        EXPECT_EQ(List(*fA, customer), u"Maria de B: Rua de B"_s);
    }
}

// Articles and their promotions travel whatever the task's series filters say, both on export
// and on import; suppliers are held to them.
TEST_F(Families, ArticlesIgnoreTheSeriesFilters)
{
    MakeSites({u"ARTIGOS"_s, u"ARTIGOS_PROMOCOES"_s, u"FORNECEDORES"_s});
    fA->Db().Execute(u"INSERT INTO ARTIGOS (CODIGO, NOME, SERIE) VALUES ('ART1', 'nome', 'Z')"_s);
    fA->Db().Execute(u"INSERT INTO ARTIGOS_PROMOCOES (ID, ARTIGO_ID, SERIE, PRECO) VALUES (1, 'ART1', 'Z', 2)"_s);
    fA->Db().Execute(u"INSERT INTO FORNECEDORES (PK, NOME, SERIE) VALUES ('F1', 'nome', 'Z')"_s);
    fA->Db().Execute(u"INSERT INTO FORNECEDORES (PK, NOME, SERIE) VALUES ('F2', 'nome', 'A')"_s);
    fA->Task().SetExportFilterSerie(u"A"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
    EXPECT_EQ(fExchange.Column(u"ARTIGOS"_s, u"CODIGO"_s), QVariantList{u"ART1"_s});
    EXPECT_EQ(fExchange.RowCount(u"ARTIGOS_PROMOCOES"_s), 1);
    EXPECT_EQ(fExchange.Column(u"FORNECEDORES"_s, u"PK"_s), QVariantList{u"F2"_s});

    // The receiver leaves series Z out.
    TExchange::TTable &suppliers = fExchange.Tables[u"FORNECEDORES"_s];
    suppliers.Rows.append(suppliers.Rows.first());
    suppliers.Rows.last()[suppliers.Columns.indexOf(u"PK"_s)] = u"F1"_s;
    suppliers.Rows.last()[suppliers.Columns.indexOf(u"SERIE"_s)] = u"Z"_s;
    suppliers.Rows.last()[suppliers.Columns.indexOf(u"ID"_s)] = 77;
    fB->Task().SetImportFilterSerie(u"Z"_s);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(List(*fB, u"SELECT LIST(CODIGO) FROM ARTIGOS"_s), u"ART1"_s);
    EXPECT_EQ(List(*fB, u"SELECT LIST(ARTIGO_ID) FROM ARTIGOS_PROMOCOES"_s), u"ART1"_s);
    EXPECT_EQ(List(*fB, u"SELECT LIST(PK) FROM FORNECEDORES"_s), u"F2"_s);
}

// The animals' computed ages never travel, and a task's own lists gain them once however many
// runs read them.
TEST_F(Families, AnimalsTravelWithoutTheirAges)
{
    MakeSites({u"VET_ANIMAIS"_s});
    fA->Db().Execute(u"INSERT INTO VET_ANIMAIS (PK, NOME, DATA_NASCIMENTO) VALUES ('V1', 'Rex', DATE '2020-05-01')"_s);
    for (int run = 0; run < 2; ++run) {
        fA->Db().Execute(u"UPDATE VET_ANIMAIS SET NOME = ? WHERE PK = 'V1'"_s, {u"Rex %1"_s.arg(run)});
        fA->Run(tlttExport);
        ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
    }
    const QStringList columns = fExchange.Tables[u"VET_ANIMAIS"_s].Columns;
    EXPECT_FALSE(columns.contains(u"IDADE"_s, Qt::CaseInsensitive)) << Dump(columns);
    EXPECT_FALSE(columns.contains(u"IDADE_COMPLETA"_s, Qt::CaseInsensitive)) << Dump(columns);
    EXPECT_TRUE(columns.contains(u"NOME"_s));

    tltest::TExchangeExecuter executer(fA->Task(), fExchange);
    TtlTEVETAnimais family(executer);
    TtlTableItem &item = *fA->Task().Tables().FindItemByName(u"VET_ANIMAIS"_s);
    for (int i = 0; i < 3; ++i)
        family.PrepareExportDataSet(u"VET_ANIMAIS"_s, *family.CreateTableDataSet(u"VET_ANIMAIS"_s), 0, 0, true);
    EXPECT_EQ(item.DontExportFields().count(u"IDADE"_s), 1) << Dump(item.DontExportFields());
    EXPECT_EQ(item.DontExportFields().count(u"IDADE_COMPLETA"_s), 1) << Dump(item.DontExportFields());

    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(List(*fB, u"SELECT NOME FROM VET_ANIMAIS WHERE PK = 'V1'"_s), u"Rex 1"_s);
    EXPECT_GT(fB->Value(u"SELECT IDADE FROM VET_ANIMAIS WHERE PK = 'V1'"_s).toInt(), 0);
}

// A receiver without one of the family's child tables cannot hold the family whole: the run
// fails with a line naming the table, and nothing of what the receiver holds goes.
TEST_F(Families, AChildTableTheReceiverLacksFailsTheRunAndDeletesNothing)
{
    MakeSites({u"CLIENTES"_s});
    fA->Db().Execute(u"INSERT INTO CLIENTES (PK, NOME) VALUES ('C1', 'depois')"_s);
    fA->Db().Execute(u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA) VALUES ('C1', 1, 'Rua nova')"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"CLIENTES_MORADAS"_s), 1);
    fB->Db().Execute(u"INSERT INTO CLIENTES (PK, NOME) VALUES ('C1', 'antes')"_s);
    fB->Db().Execute(u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA) VALUES ('C1', 5, 'Rua velha')"_s);
    fB->Db().Execute(u"DROP TABLE CLIENTES_CARTOES"_s);
    fExchange.Tables.erase(u"CLIENTES_CARTOES"_s); // A's customer has no cards

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(fB->Errors().contains(u"A tarefa falhou: A tabela [CLIENTES_CARTOES], que acompanha a tabela "
                                      "[CLIENTES], não existe na base de dados local: nenhum registo da tabela "
                                      "[CLIENTES] foi tratado."_s))
        << Dump(fB->Errors());
    EXPECT_EQ(List(*fB, u"SELECT NOME FROM CLIENTES WHERE PK = 'C1'"_s), u"antes"_s);
    EXPECT_EQ(List(*fB, u"SELECT LIST(LINHA) FROM CLIENTES_MORADAS"_s), u"5"_s);
}

// ---------------------------------------------------------------- current accounts

class CurrentAccounts : public Families
{
protected:
    void SetUp() override { MakeSites({u"LIQUIDACOES"_s, u"CONTAS_CORRENTES_CLI"_s, u"CONTAS_CORRENTES_FOR"_s}); }

    // Which current-account items the receiving task has: active, import allowed.
    void Items(bool ACliActive, bool ACliImport, bool AForActive, bool AForImport)
    {
        TtlTableCollection &tables = fB->Task().Tables();
        tables.FindItemByName(u"CONTAS_CORRENTES_CLI"_s)->SetActive(ACliActive);
        tables.FindItemByName(u"CONTAS_CORRENTES_CLI"_s)->SetAllowImport(ACliImport);
        tables.FindItemByName(u"CONTAS_CORRENTES_FOR"_s)->SetActive(AForActive);
        tables.FindItemByName(u"CONTAS_CORRENTES_FOR"_s)->SetAllowImport(AForImport);
    }

    // In each current account: a row the settlement RC A 5/2024 posted and one of another document.
    void Accounts()
    {
        for (const QString &table : {u"CONTAS_CORRENTES_CLI"_s, u"CONTAS_CORRENTES_FOR"_s}) {
            fB->Db().Execute(u"DELETE FROM %1"_s.arg(table));
            for (const int numero : {5, 9})
                fB->Db().Execute(u"INSERT INTO %1 (ENTIDADE_ID, REF_DOC_NUMERO, REF_DOC_TIPO_DOC, REF_DOC_ANO, "
                                 "REF_DOC_SERIE, CREDITO) VALUES ('E1', ?, 'RC', 2024, 'A', 10)"_s.arg(table),
                                 {numero});
        }
        fB->Db().Execute(u"DELETE FROM LIQUIDACOES"_s);
        fB->Db().Execute(u"DELETE FROM TL_TEST_CALLS"_s);
    }

    // The settlement RC A 5/2024 as it arrives, with one line.
    void Settlement(int AEstado, int ADestino, const QVariant &ALineValue = 10)
    {
        fExchange.Tables.clear();
        TExchange::TTable &liquidacoes = fExchange.Tables[u"LIQUIDACOES"_s];
        liquidacoes.Columns = {u"ID"_s,     u"NUMERO"_s,  u"TIPO_DOC"_s,    u"ANO"_s,        u"SERIE"_s,
                               u"ESTADO"_s, u"DESTINO"_s, u"ANULADO_POR"_s, u"ANULADO_OBS"_s};
        liquidacoes.Rows = {{1, 5, u"RC"_s, 2024, u"A"_s, AEstado, ADestino, u"Ana"_s, u"engano"_s}};
        TExchange::TTable &linhas = fExchange.Tables[u"LIQUIDACOES_LINHAS"_s];
        linhas.Columns = {u"NUMERO"_s, u"TIPO_DOC"_s, u"ANO"_s, u"SERIE"_s, u"LINHA"_s, u"VALOR"_s};
        linhas.Rows = {{5, u"RC"_s, 2024, u"A"_s, 1, ALineValue}};
    }

    // The rows left of each current account for the settlement, and the annulment calls made.
    QString State()
    {
        const QString rows = u"SELECT COUNT(*) FROM %1 WHERE REF_DOC_NUMERO = 5"_s;
        return u"CLI %1, FOR %2, %3"_s.arg(fB->Value(rows.arg(u"CONTAS_CORRENTES_CLI"_s)).toInt())
            .arg(fB->Value(rows.arg(u"CONTAS_CORRENTES_FOR"_s)).toInt())
            .arg(List(*fB, u"SELECT LIST(PROC_NAME) FROM TL_TEST_CALLS WHERE PROC_NAME STARTING WITH 'ANULAR'"_s));
    }
};

// A settlement that arrives in a state other than 1 takes itself out of the current account of
// its kind: by deleting its rows when the task brings that table back (its item active, import
// allowed), else through the ERP's procedure; the other current account is left alone. (The
// stand-in procedures delete the same rows: the calls tell the two ways apart.)
TEST_F(CurrentAccounts, ASettlementsUndoDeletesOnlyFromATableTheTaskBringsBack)
{
    struct TItems
    {
        const char *Name;
        bool CliActive, CliImport, ForActive, ForImport;
    };
    const TItems items[] = {{"none", false, false, false, false},
                            {"CLI active", true, true, false, false},
                            {"FOR inactive", false, false, false, true},
                            {"both", true, true, true, true}};
    for (const TItems &item : items) {
        Items(item.CliActive, item.CliImport, item.ForActive, item.ForImport);
        const bool cli = item.CliActive && item.CliImport;
        const bool forn = item.ForActive && item.ForImport;
        for (const int estado : {0, 1, 2}) {
            for (const int destino : {0, 1}) {
                SCOPED_TRACE(u"%1, ESTADO %2, DESTINO %3"_s.arg(QLatin1StringView(item.Name))
                                 .arg(estado)
                                 .arg(destino)
                                 .toStdString());
                Accounts();
                Settlement(estado, destino);
                fB->Run(tlttImport);
                ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
                QString expected = u"CLI 1, FOR 1, "_s;
                if (estado == 1)
                    ;
                else if (destino == 0)
                    expected = cli ? u"CLI 0, FOR 1, "_s : u"CLI 0, FOR 1, ANULAR_RECEBIMENTO"_s;
                else
                    expected = forn ? u"CLI 1, FOR 0, "_s : u"CLI 1, FOR 0, ANULAR_PAGAMENTO"_s;
                EXPECT_EQ(State(), expected);
                EXPECT_EQ(
                    fB->Value(u"SELECT COUNT(*) FROM CONTAS_CORRENTES_CLI WHERE REF_DOC_NUMERO = 9"_s).toInt()
                        + fB->Value(u"SELECT COUNT(*) FROM CONTAS_CORRENTES_FOR WHERE REF_DOC_NUMERO = 9"_s).toInt(),
                    2);
                EXPECT_EQ(fB->Value(u"SELECT ESTADO FROM LIQUIDACOES WHERE NUMERO = 5"_s).toInt(), estado);
                EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM LIQUIDACOES_LINHAS WHERE NUMERO = 5"_s).toInt(), 1);
            }
        }
    }
    // The procedure hears who annulled the settlement and why.
    EXPECT_EQ(List(*fB, u"SELECT FIRST 1 ARGS FROM TL_TEST_CALLS WHERE PROC_NAME = 'ANULAR_PAGAMENTO'"_s), QString());
    Items(false, false, false, false);
    Accounts();
    Settlement(2, 1);
    fB->Run(tlttImport);
    EXPECT_EQ(List(*fB, u"SELECT FIRST 1 ARGS FROM TL_TEST_CALLS WHERE PROC_NAME = 'ANULAR_PAGAMENTO'"_s),
              u"TIPO=RC;SERIE=A;ANO=2024;NUMERO=5;ANULADO_POR=Ana;ANULADO_OBS=engano;ANULAR=1"_s);
}

// The undo is part of the settlement's own unit: a settlement whose write fails (a line the
// server refuses) leaves the current account as it was, whichever way the undo went.
TEST_F(CurrentAccounts, ASettlementThatCannotBeWrittenKeepsTheCurrentAccount)
{
    for (const bool cliImported : {true, false}) {
        SCOPED_TRACE(cliImported ? "rows deleted" : "procedure called");
        Items(cliImported, cliImported, false, false);
        Accounts();
        Settlement(2, 0, QVariant()); // a line without its value
        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM CONTAS_CORRENTES_CLI WHERE REF_DOC_NUMERO = 5"_s).toInt(), 1);
        EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM LIQUIDACOES"_s).toInt(), 0);
        EXPECT_TRUE(fB->Errors().contains(u"Registo não incorporado com os registos que o acompanham: [LIQUIDACOES]: "
                                          "(TIPO_DOC=RC AND SERIE=A AND NUMERO=5 AND ANO=2024)."_s))
            << Dump(fB->Errors());
    }
}

// A settlement numbered 0 or below does not travel, nor do its children.
TEST_F(CurrentAccounts, OnlyNumberedSettlementsTravel)
{
    for (const int numero : {0, 5}) {
        fA->Db().Execute(u"INSERT INTO LIQUIDACOES (NUMERO, TIPO_DOC, ANO, SERIE) VALUES (?, 'RC', 2024, 'A')"_s,
                         {numero});
        fA->Db().Execute(u"INSERT INTO LIQUIDACOES_LINHAS (NUMERO, TIPO_DOC, ANO, SERIE, LINHA, VALOR) "
                         "VALUES (?, 'RC', 2024, 'A', 1, 10)"_s,
                         {numero});
    }
    fA->Run(tlttExport);
    ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
    EXPECT_EQ(fExchange.Column(u"LIQUIDACOES"_s, u"NUMERO"_s), QVariantList{5});
    EXPECT_EQ(fExchange.Column(u"LIQUIDACOES_LINHAS"_s, u"NUMERO"_s), QVariantList{5});
}

// A current-account row is the same row at every site by its composite key, not by the number
// each site gives it: A's row 7 does not overwrite B's unrelated row 7, it becomes a row of B's
// own number; a row B holds under another number is updated there.
TEST_F(Families, CurrentAccountRowsAreMatchedOnTheirCompositeKey)
{
    MakeSites({u"CONTAS_CORRENTES_CLI"_s});
    const QString insert = u"INSERT INTO CONTAS_CORRENTES_CLI (ID, ENTIDADE_ID, REF_DOC_NUMERO, REF_DOC_TIPO_DOC, "
                           "REF_DOC_ANO, REF_DOC_SERIE, DEBITO) VALUES (?, ?, ?, 'FT', 2024, 'A', ?)"_s;
    fB->Db().Execute(insert, {7, u"K2"_s, 2, 200});
    fB->Db().Execute(insert, {3, u"K3"_s, 3, 1});
    // A's rows are the later changes.
    fA->Tick();
    fA->Db().Execute(insert, {7, u"K1"_s, 1, 100});
    fA->Db().Execute(insert, {8, u"K3"_s, 3, 300});
    fB->MarkSent();
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"CONTAS_CORRENTES_CLI"_s), 2);

    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(List(*fB, u"SELECT ENTIDADE_ID || ':' || CAST(DEBITO AS INTEGER) FROM CONTAS_CORRENTES_CLI "
                        "WHERE ID = 7"_s),
              u"K2:200"_s);
    EXPECT_EQ(List(*fB, u"SELECT CAST(DEBITO AS INTEGER) FROM CONTAS_CORRENTES_CLI WHERE ID = 3"_s), u"300"_s);
    const QVariant newId = fB->Value(u"SELECT ID FROM CONTAS_CORRENTES_CLI WHERE ENTIDADE_ID = 'K1'"_s);
    ASSERT_FALSE(newId.isNull());
    EXPECT_NE(newId.toInt(), 7);
    EXPECT_NE(newId.toInt(), 3);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM CONTAS_CORRENTES_CLI"_s).toInt(), 3);

    // A receiver whose database gives a new row no number refuses the row, with its lines.
    fB->Db().Execute(u"DROP TRIGGER CONTAS_CORRENTES_CLI_BIU"_s);
    fA->Db().Execute(insert, {9, u"K4"_s, 4, 400});
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"CONTAS_CORRENTES_CLI"_s), 1);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM CONTAS_CORRENTES_CLI WHERE ENTIDADE_ID = 'K4' OR ID = 9"_s).toInt(), 0);
    bool said = false;
    for (const QString &line : fB->Errors())
        said = said || line.contains(u"CONTAS_CORRENTES_CLI\".\"ID\""_s);
    EXPECT_TRUE(said) << Dump(fB->Errors());
}

// ---------------------------------------------------------------- stock movements

// Purchases (FC) of articles A1 and A2 at both sites, the stock rows of warehouse 1, and the
// real stock queue of the ERP data layer at the receiver.
class StockMovements : public Families
{
protected:
    void SetUp() override
    {
        MakeSites({u"STOCK_MOVIMENTOS"_s});
        for (TSite *site : {fA.get(), fB.get()})
            tltest::SeedPurchases(*site);
    }

    static void Documento(TSite &ASite, int ANumero) { tltest::AddPurchase(ASite, ANumero); }
    static void Movimento(TSite &ASite, int ANumero, const QString &AArtigo, double AQtd, int AStkOk,
                          const QString &AGuid = {})
    {
        tltest::AddPurchaseMovement(ASite, ANumero, AArtigo, AQtd, AStkOk, AGuid);
    }
    static void StockRow(TSite &ASite, const QString &AArtigo, double AStock)
    {
        tltest::AddStockRow(ASite, AArtigo, AStock);
    }
    double Stock(const QString &AArtigo) { return tltest::SiteStock(*fB, AArtigo); }
    // Two purchases whose movements B applied (A1 3, A2 1 in stock), and their later versions
    // exported by A: purchase 1 with A1 3 and A2 4, purchase 2 with A1 5.
    void TwoPurchasesAppliedAtBWithLaterVersionsFromA()
    {
        const QString guids[] = {u"0A1B2C3D-0000-4000-8000-000000000011"_s, u"0A1B2C3D-0000-4000-8000-000000000012"_s,
                                 u"0A1B2C3D-0000-4000-8000-000000000021"_s};
        for (const int numero : {1, 2}) {
            Documento(*fA, numero);
            Documento(*fB, numero);
        }
        Movimento(*fB, 1, u"A1"_s, 2, 1, guids[0]);
        Movimento(*fB, 1, u"A2"_s, 1, 1, guids[1]);
        Movimento(*fB, 2, u"A1"_s, 1, 1, guids[2]);
        // A's versions are the later changes.
        fA->Tick();
        Movimento(*fA, 1, u"A1"_s, 3, 1, guids[0]);
        Movimento(*fA, 1, u"A2"_s, 4, 1, guids[1]);
        Movimento(*fA, 2, u"A1"_s, 5, 1, guids[2]);
        fA->Run(tlttExport);
        ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 3) << Dump(fA->Errors());
        StockRow(*fB, u"A1"_s, 3);
        StockRow(*fB, u"A2"_s, 1);
        fB->MarkSent();
    }

    // A1's stock row at the receiver, held: its take-back waits.
    void HoldLock() { fLock.Hold(*fB); }
    void ReleaseLock() { fLock.Release(); }
    // The lock goes once the import has waited a while (the wait runs the thread's events).
    void ReleaseLockDuringTheRun(const std::function<void()> &ABefore = {})
    {
        QTimer::singleShot(300, [this, ABefore] {
            if (ABefore)
                ABefore();
            ReleaseLock();
        });
    }
    void TearDown() override
    {
        ReleaseLock();
        tltest::FreeStockQueue();
    }

    tltest::TStockRowLock fLock;
};

const QString kGuid = u"0A1B2C3D-0000-4000-8000-000000000001"_s;

// B applied its version of a movement (5); A's version of it arrives (7). The existing effect is
// taken back before the arriving version is written, so the stock ends at 7, not 5 + 7, also
// while the queue is busy when the import begins.
TEST_F(StockMovements, AnAppliedMovementIsTakenBackBeforeItsNewVersionIsWritten)
{
    Documento(*fB, 1);
    Movimento(*fB, 1, u"A1"_s, 5, 1, kGuid);
    StockRow(*fB, u"A1"_s, 5);
    fB->MarkSent();
    // A's version is the later change.
    fA->Tick();
    Documento(*fA, 1);
    Movimento(*fA, 1, u"A1"_s, 7, 1, kGuid);
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 1) << Dump(fA->Errors());

    HoldLock();
    ReleaseLockDuringTheRun();
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 7.0);
    EXPECT_EQ(fB->Value(u"SELECT LIST(CAST(QTD_TOTAL AS INTEGER) || ':' || STK_OK || ':' || ANULADO) "
                        "FROM STOCK_MOVIMENTOS"_s)
                  .toString(),
              u"7:1:0"_s);
}

// Ten movements of one purchase and two of another: one take-back per purchase, queued and done
// before any movement is written, then one processing per purchase, in the order of the
// purchases' keys (year, then number), not of the file.
TEST_F(StockMovements, EachDocumentIsTakenBackOnceBeforeTheRowsAndProcessedOnceAfter)
{
    for (const int numero : {12, 3})
        Documento(*fA, numero);
    for (int i = 0; i < 10; ++i)
        Movimento(*fA, 12, u"A2"_s, 1, 1);
    Movimento(*fA, 3, u"A1"_s, 1, 1);
    Movimento(*fA, 3, u"A2"_s, 1, 1);
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 12);

    for (const int numero : {12, 3})
        Documento(*fB, numero);
    Movimento(*fB, 3, u"A1"_s, 4, 1); // applied at B: its take-back waits for the lock
    StockRow(*fB, u"A1"_s, 4);
    HoldLock();
    QStringList queued;
    ReleaseLockDuringTheRun([&] { queued = GThreadStockController->TaskKeys(); });
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Dump(queued), Dump({TThreadStockController::TaskKey(3, 2024, u"FC"_s, u"A"_s, -1),
                                  TThreadStockController::TaskKey(12, 2024, u"FC"_s, u"A"_s, -1)}));
    QStringList stockLines;
    for (const QString &line : fB->Events())
        if (line.contains(u"movimento de stocks"_s))
            stockLines << line;
    const QString doc3 = u"[STOCK_MOVIMENTOS]: (NUMERO=3)AND(TIPO_DOC='FC')AND(ANO=2024)AND(SERIE='A')."_s;
    const QString doc12 = u"[STOCK_MOVIMENTOS]: (NUMERO=12)AND(TIPO_DOC='FC')AND(ANO=2024)AND(SERIE='A')."_s;
    EXPECT_EQ(Dump(stockLines),
              Dump({u"A anular movimento de stocks existente: "_s + doc3,
                    u"A anular movimento de stocks existente: "_s + doc12,
                    u"A processar movimento de stocks: "_s + doc3, u"A processar movimento de stocks: "_s + doc12}));
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 1.0);
    EXPECT_DOUBLE_EQ(Stock(u"A2"_s), 11.0);
}

// A take-back that does not end in time writes none of the arriving movements: the run fails
// with its line, the receiver's movements stay as they were, and the file can come again.
TEST_F(StockMovements, ATakeBackThatDoesNotEndInTimeWritesNothing)
{
    Documento(*fB, 1);
    Movimento(*fB, 1, u"A1"_s, 5, 1, kGuid);
    StockRow(*fB, u"A1"_s, 5);
    fA->Tick(); // A's movements are the later changes
    Documento(*fA, 1);
    Movimento(*fA, 1, u"A1"_s, 7, 1, kGuid);
    Movimento(*fA, 1, u"A2"_s, 2, 1);
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 2);

    // The exchange executer of the tests, with a short wait.
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register(&typeid(tltest::TExchangeExecuter), u"NET"_s, [this](TtlSyncTask &ATask) {
        auto executer = std::make_unique<tltest::TExchangeExecuter>(ATask, fExchange);
        executer->SetStockQueueWaitLimit(std::chrono::milliseconds(300));
        return std::unique_ptr<TtlTaskExecuter>(std::move(executer));
    });
    HoldLock();
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    bool said = false;
    for (const QString &line : fB->Errors())
        said = said
               || line.startsWith(u"A tarefa falhou: A anulação dos movimentos de stocks existentes não "
                                  "terminou"_s);
    EXPECT_TRUE(said) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT LIST(CAST(QTD_TOTAL AS INTEGER)) FROM STOCK_MOVIMENTOS"_s).toString(), u"5"_s);
    ReleaseLock();
}

// A document whose movement the receiver refuses is written not at all: its other movements are
// rolled back with it, and its processing still runs, which rebuilds its movements from the
// receiver's own document. The other document's movements are written and processed.
TEST_F(StockMovements, ADocumentWithARefusedMovementIsRebuiltFromTheLocalDocument)
{
    for (const int numero : {1, 2})
        Documento(*fA, numero);
    Movimento(*fA, 1, u"A1"_s, 3, 1);
    Movimento(*fA, 1, u"A2"_s, 9, 1);
    Movimento(*fA, 2, u"A2"_s, 2, 1);
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 3);

    for (const int numero : {1, 2})
        Documento(*fB, numero);
    fB->Db().Execute(u"INSERT INTO DOCUMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, "
                     "QTD_TOTAL, PRECO, PRECO_LIQUIDO) VALUES ('FC', 'A', 1, 2024, 1, 'A1', 1, 4, 1, 1)"_s);
    fB->Db().Execute(u"ALTER TABLE STOCK_MOVIMENTOS ADD CONSTRAINT CK_TESTE_QTD CHECK (QTD_TOTAL < 9)"_s);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(fB->Errors().contains(u"Registos não incorporados, com o que falhou: [STOCK_MOVIMENTOS]: "
                                      "(NUMERO=1 AND ANO=2024 AND TIPO_DOC=FC AND SERIE=A)."_s))
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(
        u"A processar movimento de stocks: [STOCK_MOVIMENTOS]: (NUMERO=1)AND(TIPO_DOC='FC')AND(ANO=2024)AND"
        "(SERIE='A')."_s))
        << Dump(fB->Events());
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 4.0) << "rebuilt from B's own line";
    EXPECT_DOUBLE_EQ(Stock(u"A2"_s), 2.0);
}

// A purchase whose two movements were changed at both sites, one each way: the movements of one
// document are one unit, settled by the later of the latest changes on each side. When A's
// latest change is the later, the whole of A's document is written, its older movement too;
// when B's is, B keeps the whole of its own, A's newer movement too. Either way the stock is the
// sum of the live movements B ends with, and a movement stamped days ahead refuses its whole
// document.
TEST_F(StockMovements, AMovementsUnitIsSettledWholeByTheLaterOfTheLatestChanges)
{
    const auto guid = [](int ADocument, int ALine) {
        return u"0A1B2C3D-0000-4000-8000-0000000000%1%2"_s.arg(ADocument).arg(ALine);
    };
    const auto set = [](TSite &ASite, const QString &AGuid, int AQtd) {
        ASite.Db().Execute(u"UPDATE STOCK_MOVIMENTOS SET QTD_TOTAL = ? WHERE GUID = CHAR_TO_UUID(?)"_s, {AQtd, AGuid});
    };
    const auto quantities = [](TSite &ASite, int ADocument) {
        return List(ASite,
                    u"SELECT LIST(Q, ',') FROM (SELECT CAST(QTD_TOTAL AS INTEGER) AS Q FROM STOCK_MOVIMENTOS "
                    "WHERE NUMERO = ? ORDER BY ARTIGO_ID)"_s,
                    {ADocument});
    };
    const auto live = [this](const QString &AArtigo) {
        return fB
            ->Value(u"SELECT COALESCE(SUM(QTD_TOTAL * STK_DELTA), 0) FROM STOCK_MOVIMENTOS WHERE ARTIGO_ID = ? "
                    "AND ANULADO = 0"_s,
                    {AArtigo})
            .toDouble();
    };
    for (TSite *site : {fA.get(), fB.get()}) {
        for (const int document : {1, 2}) {
            Documento(*site, document);
            Movimento(*site, document, u"A1"_s, 1, 1, guid(document, 1));
            Movimento(*site, document, u"A2"_s, 1, 1, guid(document, 2));
        }
        fA->Tick();
    }
    // Each document's A1 movement changed at B later than at A; its A2 movement only at A, after
    // B's change in document 1, before it in document 2.
    set(*fA, guid(2, 2), 4);
    fA->Tick();
    set(*fB, guid(1, 1), 3);
    set(*fB, guid(2, 1), 3);
    fB->Tick();
    set(*fA, guid(1, 2), 4);
    // B's stock is what its movements add up to.
    for (const QString &artigo : {u"A1"_s, u"A2"_s})
        StockRow(*fB, artigo, live(artigo));
    fB->MarkSent();
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 4) << Dump(fA->Errors());

    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(quantities(*fB, 1), u"1,4"_s) << "A's latest change the later: A's document whole";
    EXPECT_EQ(quantities(*fB, 2), u"3,1"_s) << "B's latest change the later: B's document whole";
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), live(u"A1"_s));
    EXPECT_DOUBLE_EQ(Stock(u"A2"_s), live(u"A2"_s));

    // Document 1 again, one movement of it stamped three days ahead: none of it is written.
    const QString before = quantities(*fB, 1);
    fB->MarkSent();
    const QDateTime since = fA->Later().toDateTime();
    set(*fA, guid(1, 1), 7);
    fA->Db().Execute(u"ALTER TRIGGER STOCK_MOVIMENTOS_TL$T INACTIVE"_s);
    fA->Db().Execute(u"UPDATE STOCK_MOVIMENTOS SET QTD_TOTAL = 8, TL$STAMP = DATEADD(3 DAY TO CURRENT_TIMESTAMP), "
                     "TL$UUID_UPDATE = GEN_UUID() WHERE GUID = CHAR_TO_UUID(?)"_s,
                     {guid(1, 2)});
    fA->Db().Execute(u"ALTER TRIGGER STOCK_MOVIMENTOS_TL$T ACTIVE"_s);
    // A window given by hand sends what is stamped ahead too.
    fA->Run(tlttExport, DateTimeToDelphi(since), DateTimeToDelphi(since.addDays(5)));
    ASSERT_EQ(fExchange.Column(u"STOCK_MOVIMENTOS"_s, u"NUMERO"_s), (QVariantList{1, 1})) << Dump(fA->Errors());
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(quantities(*fB, 1), before);
    EXPECT_EQ(fB->Errors().filter(u"mais de um dia à frente do relógio deste local: não é importado."_s).size(), 1)
        << Dump(fB->Errors());
}

// A fault to inject, for no real part stops an import at a chosen row: the movements' executer
// whose own attachment is cut on the server before the Nth movement it writes, as a server
// restart would.
class TCutMovements : public TtlTEStockMovimentos
{
public:
    using TtlTEStockMovimentos::TtlTEStockMovimentos;
    static inline TpFIBDatabase *gKiller = nullptr;
    static inline int gCutAt = 0; // 0: no cut
    static inline int gRows = 0;

protected:
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override
    {
        TtlTEStockMovimentos::BeforeExecuteImportSQL(AQuery, AItem, AAccept);
        if (++gRows != gCutAt)
            return;
        const QVariant id = DBLocal()->QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);
        gKiller->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id});
    }
};

// B applied the movements of two purchases; their new versions arrive, and the import stops at
// the second purchase (its connection cut). Until the exchange comes again both purchases are
// taken back, the first one's new movements written but not processed. The next run applies
// the exchange again and the stock ends as one application leaves it: the take-back finds
// nothing more to take back, and each purchase is processed once, from its rows as they arrived.
TEST_F(StockMovements, AnImportStoppedHalfWayAndRunAgainLeavesTheStockOfOneApplication)
{
    ASSERT_NO_FATAL_FAILURE(TwoPurchasesAppliedAtBWithLaterVersionsFromA());
    fB->TableExecuters().Clear();
    fB->TableExecuters().Register<TCutMovements>(u"STOCK_MOVIMENTOS"_s);
    RegisterFamilies(fB->TableExecuters());
    TCutMovements::gKiller = &fB->Db();
    TCutMovements::gRows = 0;
    TCutMovements::gCutAt = 3;
    auto disarm = Finally([] { TCutMovements::gCutAt = 0; });
    const auto movements = [this] {
        return fB
            ->Value(u"SELECT LIST(M) FROM (SELECT NUMERO || ':' || ARTIGO_ID || ':' || CAST(QTD_TOTAL AS INTEGER) "
                    "|| ':' || STK_OK AS M FROM STOCK_MOVIMENTOS ORDER BY 1)"_s)
            .toString();
    };

    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    ASSERT_EQ(TCutMovements::gRows, 3);
    tltest::FreeStockQueue();
    EXPECT_EQ(movements(), u"1:A1:3:0,1:A2:4:0,2:A1:1:0"_s);
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 0.0);
    TCutMovements::gCutAt = 0;
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 8.0);
    EXPECT_DOUBLE_EQ(Stock(u"A2"_s), 4.0);
    EXPECT_EQ(movements(), u"1:A1:3:1,1:A2:4:1,2:A1:5:1"_s);
}

// The run's pump that asks the program to end at its Nth turn (the import turns it once a unit
// it wrote: a purchase's movements are one).
class TStopAtTurn : public ItlEventPump
{
public:
    explicit TStopAtTurn(int ATurn) : fTurn(ATurn) {}
    void ProcessEvents() override
    {
        if (++fTurns == fTurn)
            tltest::TRunStopRequest::Ask();
    }

private:
    int fTurn, fTurns = 0;
};

// The program asked to end (SIGTERM) while the movements of two purchases come in: the import
// stops between the two, the first one's movements written whole and the second's not at all,
// both purchases taken back and left pending. The next run finishes them: the stock ends as one
// application of the exchange leaves it.
TEST_F(StockMovements, AStopBetweenTwoDocumentsLeavesEachWholeAndTheNextRunFinishesTheStock)
{
    ASSERT_NO_FATAL_FAILURE(TwoPurchasesAppliedAtBWithLaterVersionsFromA());
    const auto movements = [this] {
        return fB
            ->Value(u"SELECT LIST(M) FROM (SELECT NUMERO || ':' || ARTIGO_ID || ':' || CAST(QTD_TOTAL AS INTEGER) "
                    "|| ':' || STK_OK AS M FROM STOCK_MOVIMENTOS ORDER BY 1)"_s)
            .toString();
    };

    const tltest::TRunStopRequest stop;
    TStopAtTurn pump(1);
    fB->Task().RunServices().EventPump = &pump;
    fB->Run(tlttImport);
    const QString line = u"A importação foi interrompida na tabela [STOCK_MOVIMENTOS], depois de [2] registos "
                         "escritos: o programa vai terminar, e a próxima execução importa o resto da "
                         "sincronização."_s;
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fB->Errors(), QStringList{line}) << Dump(fB->Errors());
    tltest::FreeStockQueue();
    EXPECT_EQ(movements(), u"1:A1:3:0,1:A2:4:0,2:A1:1:0"_s);
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 0.0);
    EXPECT_DOUBLE_EQ(Stock(u"A2"_s), 0.0);

    tltest::TRunStopRequest::Withdraw();
    fB->Task().RunServices().EventPump = nullptr;
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 8.0);
    EXPECT_DOUBLE_EQ(Stock(u"A2"_s), 4.0);
    EXPECT_EQ(movements(), u"1:A1:3:1,1:A2:4:1,2:A1:5:1"_s);
}

// The program asked to end while the take-back of the existing movements waits (the stock row
// it needs held): the wait ends within seconds, not at its limit, none of the arriving
// movements is written, and the document is processed again as it was.
TEST_F(StockMovements, AStopDuringTheTakeBackEndsTheWaitAndWritesNothing)
{
    Documento(*fB, 1);
    Movimento(*fB, 1, u"A1"_s, 5, 1, kGuid);
    StockRow(*fB, u"A1"_s, 5);
    fA->Tick();
    Documento(*fA, 1);
    Movimento(*fA, 1, u"A1"_s, 7, 1, kGuid);
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 1);

    // The exchange executer of the tests, with a wait far longer than the program's end gives.
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register(&typeid(tltest::TExchangeExecuter), u"NET"_s, [this](TtlSyncTask &ATask) {
        auto executer = std::make_unique<tltest::TExchangeExecuter>(ATask, fExchange);
        executer->SetStockQueueWaitLimit(std::chrono::seconds(10));
        return std::unique_ptr<TtlTaskExecuter>(std::move(executer));
    });
    const tltest::TRunStopRequest stop;
    HoldLock();
    QElapsedTimer sinceAsked;
    QTimer::singleShot(300, [&] {
        sinceAsked.start();
        tltest::TRunStopRequest::Ask();
    });
    fB->Run(tlttImport);
    const qint64 took = sinceAsked.elapsed();
    EXPECT_TRUE(sinceAsked.isValid());
    EXPECT_LT(took, 3000) << "the wait ran to its limit";
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    const QString line = u"A importação foi interrompida na tabela [STOCK_MOVIMENTOS], antes de escrever os seus "
                         "movimentos: o programa vai terminar, e a próxima execução importa o resto da "
                         "sincronização."_s;
    EXPECT_TRUE(fB->Errors().contains(line)) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT LIST(CAST(QTD_TOTAL AS INTEGER)) FROM STOCK_MOVIMENTOS"_s).toString(), u"5"_s);

    tltest::TRunStopRequest::Withdraw();
    ReleaseLock();
    tltest::FreeStockQueue();
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 7.0);
}

// Annulled movements never travel: the sender leaves them out, and the receiver neither writes
// one that arrives nor processes a document that has no other.
TEST_F(StockMovements, AnnulledMovementsNeitherTravelNorAreProcessed)
{
    Documento(*fA, 1);
    Movimento(*fA, 1, u"A1"_s, 3, 1);
    Movimento(*fA, 1, u"A2"_s, 4, 1);
    fA->Db().Execute(u"UPDATE STOCK_MOVIMENTOS SET ANULADO = 1 WHERE ARTIGO_ID = 'A2'"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"STOCK_MOVIMENTOS"_s), 1);

    // A second document arrives with an annulled movement only.
    TExchange::TTable &movimentos = fExchange.Tables[u"STOCK_MOVIMENTOS"_s];
    movimentos.Rows.append(movimentos.Rows.first());
    QVariantList &annulled = movimentos.Rows.last();
    annulled[movimentos.Columns.indexOf(u"NUMERO"_s)] = 2;
    annulled[movimentos.Columns.indexOf(u"ANULADO"_s)] = 1;
    annulled[movimentos.Columns.indexOf(u"GUID"_s)] = kGuid;
    annulled[movimentos.Columns.indexOf(u"ID"_s)] = 999;
    Documento(*fB, 1);
    Documento(*fB, 2);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT LIST(NUMERO || ':' || ARTIGO_ID) FROM STOCK_MOVIMENTOS"_s).toString(), u"1:A1"_s);
    for (const QString &line : fB->Events())
        EXPECT_FALSE(line.contains(u"(NUMERO=2)"_s)) << line.toStdString();
    EXPECT_DOUBLE_EQ(Stock(u"A1"_s), 3.0);
}

} // namespace
