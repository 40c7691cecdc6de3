/*
 * Runs TTabGeralController against a scratch ERP database and checks which settings it selects,
 * remembers, saves and counts up. The fixture seeds rows by direct SQL before it creates the
 * controller; most tests then call Initialize, which picks branch and series, before they read the
 * settings row. Some lookups are answered from remembered data, so several tests change a table
 * underneath the controller to tell old answers from fresh ones. Saved values and counters are
 * read back over a second connection. The last part drives the code generators: case by case, in
 * lists, and from two threads that compete for one counter.
 */
#include "foundation/erp/uTabelasController.h"

#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <thread>

namespace {

// Branches "-", "001" and "002" (002 without a settings row), series "-" is none of TAB_SERIES,
// series A and B, terminals T1 (series B) and T2, two sellers, a place.
class TabGeralTest : public ::testing::Test
{
protected:
    // Opens fDb first, since Exec and the controller both work through it, and creates the
    // controller last, so the rows are already there. Many rows come in opposites that the tests
    // play against each other: branch '001' has its own TAB_GERAL row and '002' has none, V1 is
    // active and V2 inactive, place 4 has a name and place 5 a null one. Changing a value here can
    // turn an expected fallback into a normal hit.
    void SetUp() override
    {
        fDb.reset(tltest::ConnectErpDatabase(fErp.path()));
        Exec("INSERT INTO TAB_FILIAIS (FILIAL_ID, DESIGNACAO) VALUES ('001', 'Lisboa')");
        Exec("INSERT INTO TAB_FILIAIS (FILIAL_ID, DESIGNACAO) VALUES ('002', 'Porto')");
        Exec("INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO, IS_REMOTE_SALE) VALUES ('B', 'Balcão', 1)");
        Exec("INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO) VALUES ('A', 'Geral')");
        Exec("INSERT INTO TAB_GERAL (FILIAL, SERIE_ID, MOEDA_ID, EMPRESA_NOME) VALUES ('-', 'A', 'EUR', 'Sede')");
        // The empty MOEDA_ID feeds AnEmptyCurrencyReadsAsEuro. Series 'B' and the name 'Lisboa'
        // let tests tell this row from that of '-'.
        Exec("INSERT INTO TAB_GERAL (FILIAL, SERIE_ID, MOEDA_ID, EMPRESA_NOME) VALUES ('001', 'B', '', 'Lisboa')");
        Exec("INSERT INTO TAB_USER_FIELDS (FILIAL, A_USER1C) VALUES ('-', 'Cor')");
        // T1 belongs to branch '001' and carries series 'B', so selecting it while '-' and series
        // 'A' are current shows whether the series was taken over.
        Exec("INSERT INTO POS_TERMINAIS (FILIAL, PK, DESIGNACAO, COMPUTADOR, SERIE_ID) "
             "VALUES ('001', 'T1', 'Caixa 1', 'Caixa-PC', 'B')");
        Exec("INSERT INTO POS_TERMINAIS (FILIAL, PK, DESIGNACAO, COMPUTADOR) VALUES ('-', 'T2', 'Caixa 2', NULL)");
        Exec("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (3, 'Central')");
        Exec("INSERT INTO FUNCIONARIOS (PK, NOME, USER_ID, INACTIVO) VALUES ('V1', 'Ana', 7, 0)");
        Exec("INSERT INTO FUNCIONARIOS (PK, NOME, USER_ID, INACTIVO) VALUES ('V2', 'Rui', 8, 1)");
        Exec("INSERT INTO TAB_LOCAIS (ID, DESIGNACAO) VALUES (4, 'Prateleira 4')");
        Exec("INSERT INTO TAB_LOCAIS (ID, DESIGNACAO) VALUES (5, NULL)");
        fGeral = std::make_unique<TTabGeralController>(fDb.get());
    }
    // Goes past the controller, so objects and lists it has already loaded do not learn of the
    // change. The text is read as UTF-8, which 'Balcão' needs.
    void Exec(const char *ASql) { fDb->Execute(QString::fromUtf8(ASql)); }
    // Reads through a connection of its own, so a test sees what reached the database and not what
    // the controller's loaded row still holds.
    QVariant Stored(const QString &ASql)
    {
        std::unique_ptr<TpFIBDatabase> other(tltest::ConnectErpDatabase(fErp.path()));
        return other->QueryValue(ASql);
    }
    // Keeps the recorded calls that start with this procedure's name. An entry includes the
    // parameters, as in CHECK_TABGERAL_FILIAL(FILIAL=001), so a test can compare the branch passed
    // as well as the number of calls.
    QStringList BranchChecks()
    {
        QStringList checks;
        for (const QString &call : tltest::RecordedCalls(*fDb))
            if (call.startsWith(QLatin1String("CHECK_TABGERAL_FILIAL")))
                checks << call;
        return checks;
    }
    // A running total: two equal readings mean that the step between them sent no statement
    // through the ORM manager.
    qint64 Statements() const { return fGeral->OrmManager()->StatementCount(); }

    // Declaration order matters: members are destroyed in reverse, so the controller goes before
    // its connection and the connection before the database.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
    std::unique_ptr<TTabGeralController> fGeral;
};

// The selected branch is an empty text before Initialize, yet the WHERE clause already names '-',
// so the clause is usable even without a selection.
TEST_F(TabGeralTest, ANewControllerHasNoSelection)
{
    EXPECT_TRUE(fGeral->GLOBAL().SERIE.isEmpty());
    EXPECT_TRUE(fGeral->GLOBAL().FILIAL.isEmpty());
    EXPECT_FALSE(fGeral->GLOBAL().ARMAZEM.isValid());
    EXPECT_EQ(fGeral->MainWhereClause(), QStringLiteral("T.FILIAL='-'"));
    EXPECT_EQ(fGeral->DBTableName(), QStringLiteral("TAB_GERAL"));
    EXPECT_NE(fGeral->TabArmazensController(), nullptr);
}

// An empty branch means '-'. The default branch is taken without asking CHECK_TABGERAL_FILIAL,
// which is why no call is recorded.
TEST_F(TabGeralTest, InitializeWithoutBranchSelectsTheDefault)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    EXPECT_EQ(fGeral->GLOBAL().FILIAL, QStringLiteral("-"));
    EXPECT_EQ(fGeral->GLOBAL().SERIE, QStringLiteral("A")); // the series of the row "-"
    EXPECT_TRUE(BranchChecks().isEmpty());
    ASSERT_NE(fGeral->TAB_GERAL(), nullptr);
    EXPECT_EQ(fGeral->TAB_GERAL()->EMPRESA_NOME().value_or(QString()), QStringLiteral("Sede"));
    EXPECT_EQ(fGeral->SelectSQL(), QStringLiteral("SELECT T.* FROM TAB_GERAL T WHERE T.FILIAL='-'"));
    EXPECT_FALSE(fGeral->IsLoading());
}

// A branch found in TAB_FILIAIS is passed to CHECK_TABGERAL_FILIAL once before it is taken, and
// the transaction of that call must be closed when Initialize returns. Series, settings row and
// WHERE clause then all follow '001'.
TEST_F(TabGeralTest, AnExistingBranchIsCheckedByTheErp)
{
    ASSERT_TRUE(fGeral->Initialize(QStringLiteral("001")));
    EXPECT_EQ(fGeral->GLOBAL().FILIAL, QStringLiteral("001"));
    EXPECT_EQ(fGeral->GLOBAL().SERIE, QStringLiteral("B"));
    EXPECT_EQ(BranchChecks(), QStringList{QStringLiteral("CHECK_TABGERAL_FILIAL(FILIAL=001)")});
    EXPECT_FALSE(fGeral->WriteSP()->Transaction()->Active());
    EXPECT_EQ(fGeral->TAB_GERAL()->EMPRESA_NOME().value_or(QString()), QStringLiteral("Lisboa"));
    EXPECT_EQ(fGeral->MainWhereClause(), QStringLiteral("T.FILIAL='001'"));
}

// A rejected branch is no error: SetFilial answers true and selects '-', so a caller has to read
// GLOBAL().FILIAL to learn what it got. None of the four inputs in the table gets as far as the
// procedure.
TEST_F(TabGeralTest, RejectedBranchesFallBackToTheDefault)
{
    const struct
    {
        const char *Given;
        bool Checked; // CHECK_TABGERAL_FILIAL ran
    } cases[] = {
        {"abc", false},  // "ABC" is no branch of TAB_FILIAIS
        {"ABCD", false}, // malformed
        {"0 1", false},
        {"-", false},
    };
    ASSERT_TRUE(fGeral->Initialize(QString()));
    for (const auto &c : cases) {
        // The input is streamed because all cases share these source lines; without it a failure
        // would not tell which one broke.
        EXPECT_TRUE(fGeral->SetFilial(QString::fromUtf8(c.Given))) << c.Given;
        EXPECT_EQ(fGeral->GLOBAL().FILIAL, QStringLiteral("-")) << c.Given;
    }
    EXPECT_TRUE(BranchChecks().isEmpty());

    // The ERP refuses the branch.
    tltest::SetProcedureResult(*fDb, QStringLiteral("CHECK_TABGERAL_FILIAL"), 0);
    // '001' is accepted in AnExistingBranchIsCheckedByTheErp, so the 0 set as the procedure's
    // result is what turns it away here. The one recorded call shows that the ERP was asked this
    // time.
    EXPECT_TRUE(fGeral->SetFilial(QStringLiteral("001")));
    EXPECT_EQ(fGeral->GLOBAL().FILIAL, QStringLiteral("-"));
    EXPECT_EQ(BranchChecks().size(), 1);
    EXPECT_FALSE(fGeral->WriteSP()->Transaction()->Active());

    // A fault of the procedure reaches the caller, after its transaction ended.
    tltest::SetProcedureFault(*fDb, QStringLiteral("CHECK_TABGERAL_FILIAL"));
    // Unlike a refusal, which ends in '-' and true, a fault is not turned into a fallback.
    EXPECT_ANY_THROW(fGeral->SetFilial(QStringLiteral("001")));
    EXPECT_FALSE(fGeral->WriteSP()->Transaction()->Active());
}

// '002' is in TAB_FILIAIS but has no TAB_GERAL row, so the selection stays '002' while TAB_GERAL()
// hands out the row of '-'. If Save accepted that row, edits made under '002' would overwrite the
// settings of the default branch.
TEST_F(TabGeralTest, ABranchWithoutSettingsReadsTheFirstRow)
{
    ASSERT_TRUE(fGeral->Initialize(QStringLiteral("002")));
    EXPECT_EQ(fGeral->GLOBAL().FILIAL, QStringLiteral("002"));
    ASSERT_NE(fGeral->TAB_GERAL(), nullptr);
    EXPECT_EQ(fGeral->TAB_GERAL()->FILIAL(), QStringLiteral("-"));
    EXPECT_FALSE(fGeral->Save()); // the row is not the branch's own
}

// The row of '001' stores an empty currency. value_or would give an empty text for a null, so the
// expected 'EUR' rules out both an empty and a null answer.
TEST_F(TabGeralTest, AnEmptyCurrencyReadsAsEuro)
{
    ASSERT_TRUE(fGeral->Initialize(QStringLiteral("001")));
    EXPECT_EQ(fGeral->TAB_GERAL()->MOEDA_ID().value_or(QString()), QStringLiteral("EUR"));
}

// SetSerie folds case and then looks the code up: 'b' becomes 'B', while 'Z' has a row nowhere and
// falls to '-'. It answers true either way, so the stored series is the sign of a rejection.
// SerieExists does not fold case, so callers must pass the code as stored.
TEST_F(TabGeralTest, SeriesRules)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    const struct
    {
        const char *Given;
        const char *Stored;
    } cases[] = {
        {"b", "B"}, {"A B", "-"}, {"", "-"}, {"Z", "-"}, {"ABCD", "-"}, {"a", "A"}, {"-", "-"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(fGeral->SetSerie(QString::fromUtf8(c.Given))) << c.Given;
        EXPECT_EQ(fGeral->GLOBAL().SERIE, QString::fromUtf8(c.Stored)) << c.Given;
    }
    EXPECT_TRUE(fGeral->SerieExists(QStringLiteral("A")));
    EXPECT_FALSE(fGeral->SerieExists(QStringLiteral("a")));
    EXPECT_FALSE(fGeral->SerieExists(QString()));
    EXPECT_TRUE(fGeral->IsSerieRemoteSale(QStringLiteral("B")));
    EXPECT_FALSE(fGeral->IsSerieRemoteSale(QStringLiteral("A")));
    // An unknown series reads as not for remote sale; the answer is the same as for the existing
    // series 'A'.
    EXPECT_FALSE(fGeral->IsSerieRemoteSale(QStringLiteral("Q")));
    EXPECT_TRUE(fGeral->FilialExists(QStringLiteral("002")));
    // '-' has a settings row but none in TAB_FILIAIS, so the default branch does not count as an
    // existing one.
    EXPECT_FALSE(fGeral->FilialExists(QStringLiteral("-")));
    EXPECT_EQ(fGeral->GetFilial(QStringLiteral("001"))->DESIGNACAO().value_or(QString()), QStringLiteral("Lisboa"));
}

// The lines come in SERIE_ID order although the seed inserts 'B' before 'A'. The result is the
// index of the selected series among them, and -1 when '-' is selected, because no line stands for
// it.
TEST_F(TabGeralTest, SeriesListInOrder)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    QStringList lines;
    EXPECT_EQ(fGeral->LoadSeries(&lines), 0); // series A
    EXPECT_EQ(lines, QStringList({QStringLiteral("A - Geral"), QString::fromUtf8("B - Balcão")}));
    ASSERT_TRUE(fGeral->SetSerie(QStringLiteral("-")));
    EXPECT_EQ(fGeral->LoadSeries(&lines), -1);
    EXPECT_EQ(fGeral->LoadSeries(nullptr), -1);

    // The series list stays as first read, so the new row is unknown until RefreshSeriesList. '0'
    // sorts before 'A', which moves 'A' from index 0 to 1: an index from an earlier LoadSeries no
    // longer fits after a refresh.
    Exec("INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO) VALUES ('0', 'Zero')");
    EXPECT_FALSE(fGeral->SerieExists(QStringLiteral("0")));
    fGeral->RefreshSeriesList();
    EXPECT_TRUE(fGeral->SerieExists(QStringLiteral("0")));
    EXPECT_EQ(fGeral->SeriesList().first()->SERIE_ID(), QStringLiteral("0"));
}

// SetTerminal folds case and takes over the terminal's series when the flag is true: 't1' leaves
// 'A' with false and sets 'B' with true. Unknown 'T9' clears the terminal but keeps 'B', so the
// series can outlive the terminal it came from. T1 is found although the selected branch is '-'
// and T1 belongs to '001'.
TEST_F(TabGeralTest, Terminals)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    ASSERT_EQ(fGeral->GLOBAL().SERIE, QStringLiteral("A"));
    fGeral->SetTerminal(QStringLiteral("t1"), false);
    EXPECT_EQ(fGeral->GLOBAL().TERMINAL, QStringLiteral("T1"));
    EXPECT_EQ(fGeral->GLOBAL().SERIE, QStringLiteral("A"));
    fGeral->SetTerminal(QStringLiteral("t1"), true);
    EXPECT_EQ(fGeral->GLOBAL().SERIE, QStringLiteral("B"));
    fGeral->SetTerminal(QStringLiteral("T9"), true);
    EXPECT_EQ(fGeral->GLOBAL().TERMINAL, QString());
    EXPECT_EQ(fGeral->GLOBAL().SERIE, QStringLiteral("B"));

    EXPECT_TRUE(fGeral->TerminalExists(QStringLiteral("T2")));
    // Existence is checked on the exact key, while SetTerminal folds case and the computer name
    // matches in any case: 'CAIXA-pc' finds 'Caixa-PC'.
    EXPECT_FALSE(fGeral->TerminalExists(QStringLiteral("t2")));
    EXPECT_FALSE(fGeral->TerminalExists(QString()));
    EXPECT_EQ(fGeral->GetTerminalByComputerName(QStringLiteral("CAIXA-pc")), QStringLiteral("T1"));
    EXPECT_EQ(fGeral->GetTerminalByComputerName(QStringLiteral("outro")), QString());
}

// A key that is not found clears the selection instead of keeping the old one: warehouse 9 wipes
// out 3, and the inactive V2 wipes out Ana. The company differs: its text is kept although no such
// company was seeded.
TEST_F(TabGeralTest, WarehouseCompanyAndSeller)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    fGeral->SetArmazem(3);
    EXPECT_EQ(fGeral->GLOBAL().ARMAZEM, QVariant(3));
    fGeral->SetArmazem(9);
    EXPECT_FALSE(fGeral->GLOBAL().ARMAZEM.isValid());
    fGeral->SetArmazem(QVariant());
    EXPECT_FALSE(fGeral->GLOBAL().ARMAZEM.isValid());
    fGeral->SetEmpresa(QStringLiteral("qualquer"));
    EXPECT_EQ(fGeral->GLOBAL().EMPRESA, QStringLiteral("qualquer"));

    fGeral->SetVendedor(QStringLiteral("V1"));
    EXPECT_EQ(fGeral->GLOBAL().VENDEDOR_PK, QStringLiteral("V1"));
    EXPECT_EQ(fGeral->GLOBAL().VENDEDOR_NOME, QStringLiteral("Ana"));
    fGeral->SetVendedor(QStringLiteral("V2")); // inactive
    EXPECT_EQ(fGeral->GLOBAL().VENDEDOR_PK, QString());
    EXPECT_EQ(fGeral->GLOBAL().VENDEDOR_NOME, QString());
    // The number is matched with USER_ID, not with PK, so 7 leads to V1. The selection was empty
    // just before, so 'Ana' has to come from this call.
    fGeral->SetVendedor(7);
    EXPECT_EQ(fGeral->GLOBAL().VENDEDOR_NOME, QStringLiteral("Ana"));
    fGeral->SetVendedor(0);
    EXPECT_EQ(fGeral->GLOBAL().VENDEDOR_PK, QString());
    // The whole text, quotes included, counts as one key, and no seller has it.
    fGeral->SetVendedor(QStringLiteral("V1' OR '1'='1"));
    EXPECT_EQ(fGeral->GLOBAL().VENDEDOR_PK, QString());
    EXPECT_FALSE(fGeral->ReadQry()->Active());
}

// One place is remembered at a time. Asking for 4 again gives the old name despite the UPDATE; 7
// is found and takes the slot, so the next request for 4 reads the table and sees 'Mudou'. A
// renamed place can therefore show its old name until another place has been found.
TEST_F(TabGeralTest, PlacesAreRememberedByName)
{
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(-1), QString());
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(4), QStringLiteral("Prateleira 4"));
    Exec("UPDATE TAB_LOCAIS SET DESIGNACAO = 'Mudou' WHERE ID = 4");
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(4), QStringLiteral("Prateleira 4")); // not asked again
    // A null name or no row answers empty and leaves the remembered place alone.
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(5), QString());
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(6), QString());
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(4), QStringLiteral("Prateleira 4"));
    Exec("INSERT INTO TAB_LOCAIS (ID, DESIGNACAO) VALUES (7, 'Sete')");
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(7), QStringLiteral("Sete"));
    EXPECT_EQ(fGeral->GetTabLocaisDesignacao(4), QStringLiteral("Mudou"));
    EXPECT_FALSE(fGeral->ReadQry()->Active());
}

// The user fields are kept after the first read, so a change made past the controller stays unseen
// until Refresh, which covers them as well as the settings row.
TEST_F(TabGeralTest, UserFieldsAreReadAgainAfterRefresh)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    ASSERT_NE(fGeral->USERFIELDS(), nullptr);
    EXPECT_EQ(fGeral->USERFIELDS()->A_USER1C().value_or(QString()), QStringLiteral("Cor"));
    Exec("UPDATE TAB_USER_FIELDS SET A_USER1C = 'Tamanho' WHERE FILIAL = '-'");
    EXPECT_EQ(fGeral->USERFIELDS()->A_USER1C().value_or(QString()), QStringLiteral("Cor"));
    EXPECT_TRUE(fGeral->Refresh());
    EXPECT_EQ(fGeral->USERFIELDS()->A_USER1C().value_or(QString()), QStringLiteral("Tamanho"));
}

// Save answers true when there is nothing to write, so true does not mean that an UPDATE ran. It
// answers false when the write fails or when no row is loaded.
TEST_F(TabGeralTest, SavingTheSettingsRow)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    EXPECT_FALSE(fGeral->IsSaving());
    const qint64 before = Statements();
    EXPECT_TRUE(fGeral->Save());
    EXPECT_EQ(Statements(), before); // nothing changed: no UPDATE

    fGeral->TAB_GERAL()->SetEMPRESA_NOME(QStringLiteral("Sede Nova"));
    EXPECT_TRUE(fGeral->Save());
    EXPECT_EQ(Stored(QStringLiteral("SELECT EMPRESA_NOME FROM TAB_GERAL WHERE FILIAL = '-'")).toString(),
              QStringLiteral("Sede Nova"));

    // A value the column cannot hold: false, nothing stored, and the row reads as stored again.
    fGeral->TAB_GERAL()->SetEMPRESA_NOME(QString(300, u'x'));
    EXPECT_FALSE(fGeral->Save());
    // The flag has to fall back on the failing path too, or the controller would look busy from
    // then on.
    EXPECT_FALSE(fGeral->IsSaving());
    EXPECT_TRUE(fGeral->Refresh());
    EXPECT_EQ(fGeral->TAB_GERAL()->EMPRESA_NOME().value_or(QString()), QStringLiteral("Sede Nova"));

    // A loaded row belongs to one controller: this one shares the connection with fGeral but not
    // its settings.
    TTabGeralController fresh(fDb.get());
    EXPECT_FALSE(fresh.Save()); // no settings row yet
}

// Save has a change to write but no row left to write it to. An UPDATE that matches no row is not
// an SQL error, so success has to be judged by more than the absence of an exception.
TEST_F(TabGeralTest, SavingARowAnotherConnectionDeletedAnswersFalse)
{
    ASSERT_TRUE(fGeral->Initialize(QString()));
    // Reads the row before the DELETE, so that the object exists by then; a first read afterwards
    // could not find '-'.
    ASSERT_NE(fGeral->TAB_GERAL(), nullptr);
    Exec("DELETE FROM TAB_GERAL WHERE FILIAL = '-'");
    fGeral->TAB_GERAL()->SetEMPRESA_NOME(QStringLiteral("Sede Nova"));
    EXPECT_FALSE(fGeral->Save());
    EXPECT_FALSE(fGeral->IsSaving());
}

// Going to '-' and back yields the same object for '001', compared by address, so a pointer held
// across the branch change still refers to that branch's row.
TEST_F(TabGeralTest, RefreshFollowsTheBranch)
{
    ASSERT_TRUE(fGeral->Initialize(QStringLiteral("001")));
    TTAB_GERAL *lisboa = fGeral->TAB_GERAL();
    ASSERT_TRUE(fGeral->SetFilial(QString()));
    EXPECT_EQ(fGeral->TAB_GERAL()->FILIAL(), QStringLiteral("-"));
    ASSERT_TRUE(fGeral->SetFilial(QStringLiteral("001")));
    EXPECT_EQ(fGeral->TAB_GERAL(), lisboa); // the same managed row
}

// With no rows at all Initialize still succeeds, with series '-' and null for settings and user
// fields. Callers must therefore test both pointers even after a true result.
TEST(TabGeralEmpty, NoSettingsRowsGiveNone)
{
    tltest::TErpDatabase erp;
    std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(erp.path()));
    TTabGeralController geral(db.get());
    ASSERT_TRUE(geral.Initialize(QString()));
    EXPECT_EQ(geral.GLOBAL().SERIE, QStringLiteral("-"));
    EXPECT_EQ(geral.TAB_GERAL(), nullptr);
    EXPECT_EQ(geral.USERFIELDS(), nullptr);
    EXPECT_FALSE(geral.Save());
    // No counter row: empty codes, nothing consumed.
    EXPECT_EQ(geral.GenerateArtigoBarCode(), QString());
    EXPECT_EQ(geral.GenerateNumeroSerie(), QString());
    // The old entry shows that the list is emptied even when no number can be made.
    QStringList list{QStringLiteral("old")};
    geral.GenerateNumeroSeries(&list, 3);
    EXPECT_TRUE(list.isEmpty());
}

// --- Code generators

struct TCodeCase
{
    // Becomes part of the test name, so it must be unique and consist of letters, digits and
    // underscores, as GoogleTest demands.
    const char *Name;
    // A null or empty prefix is replaced by '2111111', or by '211' for EAN-8. For articles a null
    // type acts as 0 and a null counter as 0: prefix '560' then gives 5600000000007 and leaves the
    // counter at 1.
    const char *Settings; // SET clause of the TAB_GERAL row "-"
    int Generator;        // 0 article, 1 card, 2 serial number
    // The last EAN digit is a check digit. For 5600042 the weights 3 and 1 alternate:
    // 15+6+0+0+0+4+6 = 31, and 9 fills up to 40, hence 56000429. A body that is too long or not
    // all digits gets none: '560' with 123456 gives 560123456, and 'AB' with 3 gives AB00003.
    const char *Expected;
    const char *CounterColumn;
    // The column holds the next value to hand out: a code uses the old value and leaves it one
    // higher, also when the code comes out too long.
    int CounterAfter;
};

// Type numbers differ by generator. 0 is EAN-13 for articles and cards but plain text for serial
// numbers; EAN-8 is 1 for articles and 2 for the other two; EAN-13 serial numbers use 1. EAN-13
// cuts the prefix to seven digits and EAN-8 to three, then zeros widen the counter to twelve or
// seven digits in all: '1234567890' with 1 becomes 1234567, 00001 and check digit 5.
const TCodeCase CodeCases[] = {
    {"article_ean13_default_prefix", "BARCODE_TIPO = 0, BARCODE_PREFIXO = NULL, BARCODE_CONTADOR = 5", 0,
     "2111111000051", "BARCODE_CONTADOR", 6},
    {"article_ean8_cut_prefix", "BARCODE_TIPO = 1, BARCODE_PREFIXO = '56099', BARCODE_CONTADOR = 42", 0, "56000429",
     "BARCODE_CONTADOR", 43},
    {"article_null_type_and_counter", "BARCODE_TIPO = NULL, BARCODE_PREFIXO = '560', BARCODE_CONTADOR = NULL", 0,
     "5600000000007", "BARCODE_CONTADOR", 1},
    {"article_counter_too_long", "BARCODE_TIPO = 1, BARCODE_PREFIXO = '560', BARCODE_CONTADOR = 123456", 0, "560123456",
     "BARCODE_CONTADOR", 123457},
    {"article_prefix_not_digits", "BARCODE_TIPO = 1, BARCODE_PREFIXO = 'AB', BARCODE_CONTADOR = 3", 0, "AB00003",
     "BARCODE_CONTADOR", 4},
    {"card_ean8_default_prefix", "CARTOES_CB_TIPO = 2, CARTOES_CB_PREFIXO = '', CARTOES_CB_CONTADOR = 9", 1, "21100093",
     "CARTOES_CB_CONTADOR", 10},
    {"card_ean13", "CARTOES_CB_TIPO = 0, CARTOES_CB_PREFIXO = '1234567890', CARTOES_CB_CONTADOR = 1", 1,
     "1234567000015", "CARTOES_CB_CONTADOR", 2},
    {"serial_plain",
     "NUMSERIES_CB_TIPO = 0, NUMSERIES_CB_PREFIXO = 'SN', NUMSERIES_CB_SUFIXO = 'X', "
     "NUMSERIES_CB_TAMANHO = 10, NUMSERIES_CB_CONTADOR = 7",
     2, "SN0000007X", "NUMSERIES_CB_CONTADOR", 8},
    {"serial_plain_no_room",
     "NUMSERIES_CB_TIPO = 0, NUMSERIES_CB_PREFIXO = 'SERIE', NUMSERIES_CB_SUFIXO = '-Z', "
     "NUMSERIES_CB_TAMANHO = 4, NUMSERIES_CB_CONTADOR = 31",
     2, "SERIE31-Z", "NUMSERIES_CB_CONTADOR", 32},
    {"serial_ean8",
     "NUMSERIES_CB_TIPO = 2, NUMSERIES_CB_PREFIXO = '56099', NUMSERIES_CB_SUFIXO = 'X', "
     "NUMSERIES_CB_CONTADOR = 42",
     2, "56000429", "NUMSERIES_CB_CONTADOR", 43},
    {"serial_ean13", "NUMSERIES_CB_TIPO = 1, NUMSERIES_CB_PREFIXO = NULL, NUMSERIES_CB_CONTADOR = 5", 2,
     "2111111000051", "NUMSERIES_CB_CONTADOR", 6},
};

class TabGeralCodes : public TabGeralTest, public ::testing::WithParamInterface<TCodeCase>
{};

// Plain serial numbers pad the counter to the size left by prefix and suffix: 10 - 2 - 1 = 7
// digits give SN0000007X. With size 4, 'SERIE' and '-Z' leave no room, so 31 goes in unpadded and
// the code exceeds the size. The EAN shapes ignore the suffix.
TEST_P(TabGeralCodes, FromTheCountersOfTheDefaultRow)
{
    const TCodeCase &c = GetParam();
    // Runs before Initialize, so the controller cannot have loaded the row without the case's
    // settings. Columns that a case does not name stay as the seed left them.
    fDb->Execute(QStringLiteral("UPDATE TAB_GERAL SET ") + QString::fromUtf8(c.Settings)
                 + QStringLiteral(" WHERE FILIAL = '-'"));
    // The counters of "-" serve whatever branch is selected.
    ASSERT_TRUE(fGeral->Initialize(QStringLiteral("001")));
    QString code;
    switch (c.Generator) {
    case 0: code = fGeral->GenerateArtigoBarCode(); break;
    case 1: code = fGeral->GenerateCartoesBarCode(); break;
    default: code = fGeral->GenerateNumeroSerie(); break;
    }
    EXPECT_EQ(code, QString::fromUtf8(c.Expected));
    EXPECT_EQ(Stored(QStringLiteral("SELECT ") + QString::fromUtf8(c.CounterColumn)
                     + QStringLiteral(" FROM TAB_GERAL WHERE FILIAL = '-'"))
                  .toInt(),
              c.CounterAfter);
    // COALESCE turns null into -1, because toInt gives 0 for a null and would hide the difference
    // from a counter at 0. The selected branch's own counter must still be null.
    EXPECT_EQ(Stored(QStringLiteral("SELECT COALESCE(") + QString::fromUtf8(c.CounterColumn)
                     + QStringLiteral(", -1) FROM TAB_GERAL WHERE FILIAL = '001'"))
                  .toInt(),
              -1);
    EXPECT_FALSE(fGeral->WriteSQL()->Transaction()->Active());
}

// Names each test by its case instead of its index, so rows can be moved or added without renaming
// the others.
INSTANTIATE_TEST_SUITE_P(Shapes, TabGeralCodes, ::testing::ValuesIn(CodeCases),
                         [](const ::testing::TestParamInfo<TCodeCase> &AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// Size 4 less the prefix 'N' leaves three digits, and three numbers move the counter from 1 to 4.
// A count of 0 empties the list without using a number, and a null list uses none either.
TEST_F(TabGeralTest, SerialNumberLists)
{
    Exec("UPDATE TAB_GERAL SET NUMSERIES_CB_TIPO = 0, NUMSERIES_CB_PREFIXO = 'N', NUMSERIES_CB_TAMANHO = 4, "
         "NUMSERIES_CB_CONTADOR = 1 WHERE FILIAL = '-'");
    QStringList list{QStringLiteral("old")};
    fGeral->GenerateNumeroSeries(&list, 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(Stored(QStringLiteral("SELECT NUMSERIES_CB_CONTADOR FROM TAB_GERAL WHERE FILIAL = '-'")).toInt(), 1);
    fGeral->GenerateNumeroSeries(&list, 3);
    EXPECT_EQ(list, QStringList({QStringLiteral("N001"), QStringLiteral("N002"), QStringLiteral("N003")}));
    EXPECT_EQ(Stored(QStringLiteral("SELECT NUMSERIES_CB_CONTADOR FROM TAB_GERAL WHERE FILIAL = '-'")).toInt(), 4);
    fGeral->GenerateNumeroSeries(nullptr, 3);
    EXPECT_EQ(Stored(QStringLiteral("SELECT NUMSERIES_CB_CONTADOR FROM TAB_GERAL WHERE FILIAL = '-'")).toInt(), 4);
}

// Two programs on one ERP database take codes at the same time, each through its own
// connection: every counter value goes to exactly one of them.
TEST_F(TabGeralTest, ConcurrentGeneratorsNeverShareACounterValue)
{
    // Starting at 0 makes the final counter equal to the number of codes taken, 2 * 60 = 120.
    Exec("UPDATE TAB_GERAL SET BARCODE_TIPO = 0, BARCODE_PREFIXO = '560', BARCODE_CONTADOR = 0 WHERE FILIAL = '-'");
    constexpr int PerWriter = 60;
    // One slot for each thread, so the writers share neither list nor string and need no lock.
    QStringList codes[2];
    std::string failures[2];
    auto writer = [&](int AIndex) {
        // An exception that leaves a thread's function ends the whole program, so its text is kept
        // for the main thread to check.
        try {
            std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(fErp.path()));
            TTabGeralController geral(db.get());
            for (int i = 0; i < PerWriter; ++i)
                codes[AIndex].append(geral.GenerateArtigoBarCode());
        } catch (const std::exception &error) {
            failures[AIndex] = error.what();
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    // Both joins come before the ASSERTs: a failing ASSERT returns from the test, and destroying a
    // thread not yet joined would end the program.
    first.join();
    second.join();
    ASSERT_EQ(failures[0], std::string());
    ASSERT_EQ(failures[1], std::string());

    // The set drops duplicates, so a counter value handed out twice would leave fewer than 120
    // entries. '560', nine counter digits and the check digit make 13 characters, so the size
    // check would also catch an empty code.
    QSet<QString> distinct;
    for (const QStringList &list : codes)
        for (const QString &code : list) {
            EXPECT_EQ(code.size(), 13) << code.toStdString();
            distinct.insert(code);
        }
    EXPECT_EQ(distinct.size(), 2 * PerWriter);
    EXPECT_EQ(Stored(QStringLiteral("SELECT BARCODE_CONTADOR FROM TAB_GERAL WHERE FILIAL = '-'")).toInt(),
              2 * PerWriter);
}

} // namespace
