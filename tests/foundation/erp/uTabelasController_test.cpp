/*
 * Checks the lookup controllers for VAT rates, document types, warehouses and companies against
 * small seeded tables. The connection is opened first, rows go in by direct SQL, and the
 * controller is created after them. The VAT and document type controllers list their table when
 * first needed and answer later calls from that list, which the tests show by counting statements
 * and by changing rows underneath. Unknown keys give null, zero, false or an empty text instead of
 * an exception, while a fault in an ERP procedure does reach the caller.
 */
#include "foundation/erp/uTabelasController.h"

#include "foundation/util/MyUtils.h"
#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fresh stand-in ERP database with one connection for seeding and checking.
class ErpControllerTest : public ::testing::Test
{
protected:
    // The derived fixtures override this and must call it first, because their Exec calls and
    // controllers need the open connection.
    void SetUp() override { fDb.reset(tltest::ConnectErpDatabase(fErp.path())); }
    // Works past the controllers, so a list already read does not show the change. The text is
    // taken as UTF-8, which the accented names need.
    void Exec(const char *ASql) { fDb->Execute(QString::fromUtf8(ASql)); }

    // The database is declared before the connection and so outlives it. Controllers held by
    // derived fixtures are destroyed before these base members.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

// --- VAT rates

class TabIvasTest : public ErpControllerTest
{
protected:
    void SetUp() override
    {
        ErpControllerTest::SetUp();
        // 1: prices include 23%; 2: prices exclude 23%; 3: inactive 13% excluded;
        // 4: 23.0001 included; 5: second-hand goods 23% included; 6: null rate.
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO, REGIAO, TIPO) "
             "VALUES (1, 'Normal c/ IVA', 23, 1, 0, 0, 'PT', 1)");
        // Same rate, region and type as code 1 but INCLUIDO 0, so a lookup has to use that flag to
        // tell the two apart.
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO, REGIAO, TIPO) "
             "VALUES (2, 'Normal s/ IVA', 23, 0, 0, 0, 'PT', 1)");
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO, REGIAO, TIPO) "
             "VALUES (3, 'Antiga', 13, 0, 1, 0, 'PT-MA', 2)");
        // Excluded, inactive and the one code at 13%, so it shows what inactivity blocks (lookups,
        // GetTaxaIva) and what it does not (conversions).
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO, REGIAO, TIPO) "
             "VALUES (4, 'Quase', 23.0001, 1, 0, 0, 'ES', 1)");
        // Just 0.0001 above 23: a lookup that compared rates with a tolerance could confuse it
        // with code 1.
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO, REGIAO, TIPO) "
             "VALUES (5, 'Usados', 23, 1, 0, 1, 'PT', 3)");
        // Sets TAXA to null and gives no region, type or other flags, so the table's own defaults
        // apply to those.
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO) VALUES (6, 'Sem taxa', NULL, 0)");
        Exec("INSERT INTO TAB_IVAS_MOTIVOS (ID, DESIGNACAO) VALUES ('M07', 'Isento artigo 9.')");
        fIvas = std::make_unique<TTabIvasController>(fDb.get());
    }
    std::unique_ptr<TTabIvasController> fIvas;
};

// Adding multiplies by 1 + rate / 100 and removing divides by it: 100 becomes 123 and 123 becomes
// 100 again. Rounding is left to the caller, since 0.01 comes back as 0.0123. The division may be
// off in the last binary digits, hence the tolerance.
TEST(TabIvasRates, AddAndRemoveWithoutRounding)
{
    EXPECT_DOUBLE_EQ(TTabIvasController::SomaIva(100.0, 23.0), 123.0);
    EXPECT_NEAR(TTabIvasController::SubtraiIva(123.0, 23.0), 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(TTabIvasController::SomaIva(0.01, 23.0), 0.0123); // no rounding to cents
    EXPECT_DOUBLE_EQ(TTabIvasController::SomaIva(50.0, 0.0), 50.0);
}

struct TIvaCase
{
    const char *Name;
    qint32 IvaId;
    // Takes tax out of included prices: 123 / 1.23 = 100 for code 1. The other codes in the table
    // hand 123 back.
    double SemIva123;   // GetValorSemIva(123)
    // Adds tax for code 1, giving 123; excluded code 2 hands 100 back.
    double MaisIva100;  // GetValorMaisIva(100)
    // The counterpart for excluded prices: 123 gives 100 for code 2 and 123 / 1.13, about 108.85,
    // for code 3, while code 1 leaves 123 alone.
    double MenosIva123; // GetValorMenosIva(123)
    // Adds tax to excluded prices: 100 becomes 123 for code 2 and 113 for code 3, and stays 100
    // for code 1.
    double ComIva100;   // GetValorComIva(100)
    // Does not look at INCLUIDO: codes 1 and 2 both give 123.
    double Soma100;     // SomaIva(100, id)
    bool Incluido;
    // 0 for code 3 although Soma100 is 113 there, so a conversion cannot be recomputed from this
    // rate.
    double Taxa; // GetTaxaIva
};

// Included codes convert only with SemIva/MaisIva, excluded ones only with MenosIva/ComIva;
// codes that do not exist leave every value alone; an inactive code still converts but has no
// rate of its own.
const TIvaCase IvaCases[] = {
    {"included", 1, 100.0, 123.0, 123.0, 100.0, 123.0, true, 23.0},
    {"excluded", 2, 123.0, 100.0, 100.0, 123.0, 123.0, false, 23.0},
    {"inactive_excluded", 3, 123.0, 100.0, 123.0 / 1.13, 113.0, 113.0, false, 0.0},
    {"null_rate", 6, 123.0, 100.0, 123.0, 100.0, 100.0, false, 0.0},
    {"zero_code", 0, 123.0, 100.0, 123.0, 100.0, 100.0, false, 0.0},
    {"negative_code", -2, 123.0, 100.0, 123.0, 100.0, 100.0, false, 0.0},
    {"missing_code", 99, 123.0, 100.0, 123.0, 100.0, 100.0, false, 0.0},
};

class TabIvasConversions : public TabIvasTest, public ::testing::WithParamInterface<TIvaCase>
{};

// The tolerance of 1e-9 forgives binary rounding but not rounding to cents: 108.85 for code 3
// would fail against 123 / 1.13 = 108.8496.
TEST_P(TabIvasConversions, ByCode)
{
    const TIvaCase &c = GetParam();
    EXPECT_NEAR(fIvas->GetValorSemIva(123.0, c.IvaId), c.SemIva123, 1e-9);
    EXPECT_NEAR(fIvas->GetValorMaisIva(100.0, c.IvaId), c.MaisIva100, 1e-9);
    EXPECT_NEAR(fIvas->GetValorMenosIva(123.0, c.IvaId), c.MenosIva123, 1e-9);
    EXPECT_NEAR(fIvas->GetValorComIva(100.0, c.IvaId), c.ComIva100, 1e-9);
    EXPECT_NEAR(fIvas->SomaIva(100.0, c.IvaId), c.Soma100, 1e-9);
    // Feeds the case's own sum back in, so adding and removing must cancel out to 100, also for
    // codes without a rate, where both leave the value alone.
    EXPECT_NEAR(fIvas->SubtraiIva(c.Soma100, c.IvaId), 100.0, 1e-9);
    EXPECT_EQ(fIvas->IsIVAIncluido(c.IvaId), c.Incluido);
    EXPECT_DOUBLE_EQ(fIvas->GetTaxaIva(c.IvaId), c.Taxa);
}

INSTANTIATE_TEST_SUITE_P(Codes, TabIvasConversions, ::testing::ValuesIn(IvaCases),
                         [](const ::testing::TestParamInfo<TIvaCase> &AInfo) { return std::string(AInfo.param.Name); });

// GetIvaIncluido goes by exact rate and second-hand flag among active codes whose prices include
// tax. At 23% the flag decides between code 1 and code 5.
TEST_F(TabIvasTest, LookUpsByRateAndRegion)
{
    TTAB_IVAS *incluido = fIvas->GetIvaIncluido(23.0, false);
    ASSERT_NE(incluido, nullptr);
    EXPECT_EQ(incluido->ID(), 1);
    EXPECT_EQ(fIvas->GetIvaIncluido(23.0, true)->ID(), 5);
    EXPECT_EQ(fIvas->GetIvaIncluido(23.0001, false)->ID(), 4); // exact rates only
    EXPECT_EQ(fIvas->GetIvaIncluido(13.0, false), nullptr);    // inactive, and excluded

    // Codes 1 and 2 share region, type and second-hand flag and differ in INCLUIDO; the call with
    // false gets 2, the excluded one. Region texts are compared with case, so 'pt' finds nothing.
    EXPECT_EQ(fIvas->GetIvaByRegiao(QStringLiteral("PT"), false, 1)->ID(), 2);
    EXPECT_EQ(fIvas->GetIvaByRegiao(QStringLiteral("PT"), true, 3)->ID(), 5);
    EXPECT_EQ(fIvas->GetIvaByRegiao(QStringLiteral("PT-MA"), false, 2), nullptr); // inactive
    EXPECT_EQ(fIvas->GetIvaByRegiao(QStringLiteral("pt"), false, 1), nullptr);
}

// An empty region returns before anything is read, whereas an empty reason still costs the one
// statement that lists the reasons. Hits and misses after that come from the list.
TEST_F(TabIvasTest, EmptyRegionAndReasonKeys)
{
    const qint64 before = fIvas->OrmManager()->StatementCount();
    EXPECT_EQ(fIvas->GetIvaByRegiao(QString(), false, 1), nullptr);
    EXPECT_EQ(fIvas->OrmManager()->StatementCount(), before); // no scan, no listing

    // The reasons are listed on the first call, even with an empty key.
    EXPECT_EQ(fIvas->GetMotivoIsencao(QString()), nullptr);
    const qint64 listed = fIvas->OrmManager()->StatementCount();
    EXPECT_EQ(listed, before + 1);
    TTAB_IVAS_MOTIVOS *motivo = fIvas->GetMotivoIsencao(QStringLiteral("M07"));
    ASSERT_NE(motivo, nullptr);
    EXPECT_EQ(motivo->DESIGNACAO().value_or(QString()), QStringLiteral("Isento artigo 9."));
    EXPECT_EQ(fIvas->GetMotivoIsencao(QStringLiteral("m07")), nullptr);
    EXPECT_EQ(fIvas->OrmManager()->StatementCount(), listed);
}

// Keys are integers above zero, of either width. The text '1' is refused here, although warehouse
// keys may be digits in a text.
TEST_F(TabIvasTest, KeysAndLoad)
{
    EXPECT_FALSE(fIvas->IsValidKey(0));
    EXPECT_FALSE(fIvas->IsValidKey(-1));
    EXPECT_FALSE(fIvas->IsValidKey(QVariant()));
    EXPECT_FALSE(fIvas->IsValidKey(QStringLiteral("1")));
    EXPECT_TRUE(fIvas->IsValidKey(1));
    EXPECT_TRUE(fIvas->IsValidKey(Q_INT64_C(2)));

    ASSERT_TRUE(fIvas->Load(2));
    // Kept so that the later check compares addresses: after a failed Load the very same object
    // must still be current.
    TTAB_IVAS *two = fIvas->Entity();
    EXPECT_EQ(two->ID(), 2);
    const qint64 before = fIvas->OrmManager()->StatementCount();
    EXPECT_TRUE(fIvas->Load(2));
    EXPECT_EQ(fIvas->OrmManager()->StatementCount(), before); // answered from the list
    EXPECT_FALSE(fIvas->Load(42));
    EXPECT_EQ(fIvas->Entity(), two); // a failed load keeps the current one
    EXPECT_FALSE(fIvas->IsLoading());

    // Drops the current entity together with the list, so a caller has to Load again before using
    // Entity().
    fIvas->Clear();
    EXPECT_EQ(fIvas->Entity(), nullptr);
    EXPECT_FALSE(fIvas->HasList());
}

// The rate comes from the list read at the first call, so the UPDATE to 22 goes unnoticed and 23
// is still answered. A controller that lives long has to be cleared after the table changes.
TEST_F(TabIvasTest, ChangesInTheTableShowAfterClear)
{
    EXPECT_DOUBLE_EQ(fIvas->GetTaxaIva(1), 23.0);
    Exec("UPDATE TAB_IVAS SET TAXA = 22 WHERE ID = 1");
    EXPECT_DOUBLE_EQ(fIvas->GetTaxaIva(1), 23.0);
    fIvas->Clear();
    EXPECT_DOUBLE_EQ(fIvas->GetTaxaIva(1), 22.0);
}

// --- Document types

class TabTipoDocTest : public ErpControllerTest
{
protected:
    // FA, VFA and FC share class 0. VFA and FC also share destination 1, but VFA is inactive, so a
    // search for that pair has to pass over VFA to reach FC. TA is the one type with destination
    // 4.
    void SetUp() override
    {
        ErpControllerTest::SetUp();
        Exec("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, DESTINO, TIPO_STK, INACTIVO, CLASSE_SAFT, "
             "DOC_LANCA_PENDENTES, DOC_ABATE_PENDENTES) VALUES ('FA', 'Factura', 0, 0, -1, 0, 'FT', 1, 0)");
        Exec("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, DESTINO, TIPO_STK, INACTIVO, "
             "DOC_LANCA_PENDENTES, DOC_ABATE_PENDENTES) VALUES ('VFA', 'Factura antiga', 0, 1, -1, 1, 0, 1)");
        Exec("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, DESTINO, TIPO_STK, INACTIVO, "
             "DOC_LANCA_PENDENTES, DOC_ABATE_PENDENTES) VALUES ('FC', 'Factura fornecedor', 0, 1, 1, 0, 0, 1)");
        // Gives no values for the pending flags, which FieldsOfAType uses to check that null reads
        // as false.
        Exec("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, DESTINO, TIPO_STK, INACTIVO) "
             "VALUES ('EC', 'Encomenda', 4, 0, 0, 0)");
        Exec("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, DESTINO, INACTIVO) "
             "VALUES ('TA', 'Transferencia', 6, 4, 0)");
        fTipos = std::make_unique<TTabTipoDocController>(fDb.get());
    }
    qint64 Statements() const { return fTipos->OrmManager()->StatementCount(); }
    std::unique_ptr<TTabTipoDocController> fTipos;
};

// GetClasse remembers the last code asked for and its class, on top of the list of types. Of the
// calls before the count, the one for 'EC' reads the table; 'XX', 'EC' again and 'fa' are answered
// without another statement.
TEST_F(TabTipoDocTest, ClassesAreCachedPerCode)
{
    EXPECT_EQ(fTipos->GetClasse(QString()), CLASSE_DOC_NONE);
    EXPECT_EQ(Statements(), 0); // the empty code is the cache's starting code

    EXPECT_EQ(fTipos->GetClasse(QStringLiteral("EC")), 4);
    EXPECT_EQ(fTipos->GetClasse(QStringLiteral("XX")), CLASSE_DOC_NONE);
    EXPECT_EQ(fTipos->GetClasse(QStringLiteral("EC")), 4);
    EXPECT_EQ(fTipos->GetClasse(QStringLiteral("fa")), 0); // found whatever the case
    EXPECT_EQ(Statements(), 1);                            // the table was listed once

    // The cache answers until the code changes, even across a refresh of the type.
    Exec("UPDATE TAB_TIPODOC SET TIPO_DOC = 5 WHERE CODIGO = 'FA'");
    // Refresh rereads the row, so Get sees 5, but GetClasse still holds the pair 'fa' and 0. The
    // remembered code is compared letter by letter: 'FA' differs from 'fa', so it is looked up
    // anew and gives 5.
    EXPECT_TRUE(fTipos->Refresh(QStringLiteral("FA")));
    EXPECT_EQ(fTipos->Get(QStringLiteral("FA"))->TIPO_DOC().value_or(-1), 5);
    EXPECT_EQ(fTipos->GetClasse(QStringLiteral("fa")), 0);
    EXPECT_EQ(fTipos->GetClasse(QStringLiteral("FA")), 5);
    EXPECT_FALSE(fTipos->Refresh(QStringLiteral("XX")));
}

// A missing type yields an empty text, 0 or false, which an existing type can yield as well: FA
// itself has destination 0. Get is the call that tells them apart, since it answers null.
TEST_F(TabTipoDocTest, FieldsOfAType)
{
    EXPECT_EQ(fTipos->GetDESIGNACAO(QStringLiteral("fa")), QStringLiteral("Factura"));
    EXPECT_EQ(fTipos->GetClasseSAFT(QStringLiteral("FA")), QStringLiteral("FT"));
    EXPECT_EQ(fTipos->GetDESTINO(QStringLiteral("FC")), 1);
    EXPECT_EQ(fTipos->GetStkDelta(QStringLiteral("FA")), -1);
    // Follows DOC_LANCA_PENDENTES, while GetAbatePendentes follows DOC_ABATE_PENDENTES. FA holds 1
    // and 0 and FC the reverse, so swapped columns would show.
    EXPECT_TRUE(fTipos->GetGerePendentes(QStringLiteral("FA")));
    EXPECT_FALSE(fTipos->GetAbatePendentes(QStringLiteral("FA")));
    EXPECT_TRUE(fTipos->GetAbatePendentes(QStringLiteral("FC")));
    EXPECT_FALSE(fTipos->GetGerePendentes(QStringLiteral("EC"))); // null reads false
    // Types that do not exist.
    EXPECT_EQ(fTipos->GetDESIGNACAO(QStringLiteral("XX")), QString());
    EXPECT_EQ(fTipos->GetClasseSAFT(QString()), QString());
    EXPECT_EQ(fTipos->GetDESTINO(QStringLiteral("XX")), 0);
    EXPECT_EQ(fTipos->GetStkDelta(QStringLiteral("XX")), 0);
    EXPECT_FALSE(fTipos->GetGerePendentes(QStringLiteral("XX")));
    EXPECT_FALSE(fTipos->GetAbatePendentes(QStringLiteral("XX")));
    EXPECT_EQ(fTipos->Get(QVariant(5)), nullptr); // only texts are keys
}

// An empty set, the class CLASSE_DOC_NONE and a class without types all end in null, or in an
// empty text when the code is asked for. Callers of GetEntityByDocClasse must test the pointer.
TEST_F(TabTipoDocTest, TypesByClass)
{
    TSetClasseDocumento none;
    EXPECT_EQ(fTipos->GetEntityByDocClasse(none), nullptr);
    TSetClasseDocumento orders;
    // One matching class is enough: EC has class 4, and no seeded type has class 9.
    orders.set(4).set(9);
    EXPECT_EQ(fTipos->GetEntityByDocClasse(orders)->CODIGO(), QStringLiteral("EC"));

    // FA and FC are both active types of class 0; without a destination the answer is FA.
    EXPECT_EQ(fTipos->GetCODIGOByDocClasse(0), QStringLiteral("FA"));
    EXPECT_EQ(fTipos->GetCODIGOByDocClasse(0, 1), QStringLiteral("FC")); // VFA is inactive
    EXPECT_EQ(fTipos->GetCODIGOByDocClasse(6), QStringLiteral("TA"));
    // TA has both class 6 and destination 4, yet this search does not return it; the search by
    // class alone does.
    EXPECT_EQ(fTipos->GetEntityByDocClasse(6, 4), nullptr); // destination 4 finds nothing
    EXPECT_EQ(fTipos->GetEntityByDocClasse(CLASSE_DOC_NONE), nullptr);
    EXPECT_EQ(fTipos->GetEntityByDocClasse(CLASSE_DOC_NONE, 0), nullptr);
    EXPECT_EQ(fTipos->GetCODIGOByDocClasse(12), QString());
}

// As second argument 0 gives the customer wording, while 1 and 7 both give the supplier wording.
// Classes 6, 11 and 15 have names that mention neither.
TEST(TabTipoDocNames, ClassNames)
{
    EXPECT_EQ(TTabTipoDocController::GetClasseName(0, 0), QStringLiteral("Vendas (Clientes)"));
    EXPECT_EQ(TTabTipoDocController::GetClasseName(0, 1), QStringLiteral("Compras (Fornecedores)"));
    EXPECT_EQ(TTabTipoDocController::GetClasseName(1, 7), QString::fromUtf8("Orçamentos (Fornecedores)"));
    EXPECT_EQ(TTabTipoDocController::GetClasseName(5, 0), QStringLiteral("Guias (Clientes)"));
    EXPECT_EQ(TTabTipoDocController::GetClasseName(6, 1), QString::fromUtf8("Transferências de Armazém"));
    EXPECT_EQ(TTabTipoDocController::GetClasseName(11, 0), QString::fromUtf8("Documentos de Invetário"));
    EXPECT_EQ(TTabTipoDocController::GetClasseName(15, 1), QStringLiteral("Consultas de Mesas (REST)"));
    // Classes without a name give an empty text. The cast prints the class as a number when a
    // check fails.
    for (TClasseDocumento empty : {TClasseDocumento(7), TClasseDocumento(8), TClasseDocumento(16), CLASSE_DOC_NONE})
        EXPECT_EQ(TTabTipoDocController::GetClasseName(empty, 0), QString()) << int(empty);
}

// An empty code is turned down before the procedure is called, so nothing is recorded. The flag
// travels as 1 or 0, and the computer name is that of the machine running the test, so the
// expected text is built at run time.
TEST_F(TabTipoDocTest, AuditCallsTheErpProcedure)
{
    EXPECT_FALSE(fTipos->Audit(QString(), false));
    EXPECT_TRUE(tltest::RecordedCalls(*fDb).isEmpty());

    EXPECT_TRUE(fTipos->Audit(QStringLiteral("FA"), true));
    EXPECT_TRUE(fTipos->Audit(QStringLiteral("FC"), false));
    EXPECT_FALSE(fTipos->WriteSQL()->Transaction()->Active());
    const QString computer = GetClientComputerName();
    EXPECT_EQ(tltest::RecordedCalls(*fDb),
              QStringList({QStringLiteral("SP_AUDIT_TIPODOC(CODIGO=FA;COMPUTER=%1;USER=;DELETED=1)").arg(computer),
                           QStringLiteral("SP_AUDIT_TIPODOC(CODIGO=FC;COMPUTER=%1;USER=;DELETED=0)").arg(computer)}));

    // Set after the recorded calls were compared, since Audit fails from here on.
    tltest::SetProcedureFault(*fDb, QStringLiteral("SP_AUDIT_TIPODOC"));
    EXPECT_ANY_THROW(fTipos->Audit(QStringLiteral("FA"), false));
    // The transaction has to end on the throwing path as well, or it would still be open at the
    // next use of WriteSQL.
    EXPECT_FALSE(fTipos->WriteSQL()->Transaction()->Active());
}

// --- Warehouses

class TabArmazensTest : public ErpControllerTest
{
protected:
    // The gaps between 1, 5 and 12 let Navigation start from ids that have no row. Row 0 really
    // exists, so its absence from the answers is the controller's doing.
    void SetUp() override
    {
        ErpControllerTest::SetUp();
        Exec("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (0, 'Sistema')");
        Exec("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (1, 'Central')");
        Exec("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (5, 'Loja')");
        Exec("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (12, 'Porto')");
        fArmazens = std::make_unique<TTabArmazensController>(fDb.get());
    }
    std::unique_ptr<TTabArmazensController> fArmazens;
};

// Keys may be integers or texts of digits, so '12' and 12 lead to the same warehouse. Zero is
// refused in both forms, and so are '1A' and the empty text.
TEST_F(TabArmazensTest, KeysOfWarehouses)
{
    EXPECT_EQ(fArmazens->Get(QStringLiteral("12"))->NOME().value_or(QString()), QStringLiteral("Porto"));
    EXPECT_EQ(fArmazens->Get(12)->ID(), 12);
    EXPECT_FALSE(fArmazens->IsValidKey(QStringLiteral("1A")));
    EXPECT_FALSE(fArmazens->IsValidKey(QString()));
    EXPECT_FALSE(fArmazens->IsValidKey(QStringLiteral("0")));
    EXPECT_FALSE(fArmazens->IsValidKey(0));
    EXPECT_FALSE(fArmazens->IsValidKey(QVariant()));
    EXPECT_EQ(fArmazens->Get(0), nullptr);
    EXPECT_EQ(fArmazens->All().size(), 3); // warehouse 0 is never listed
    EXPECT_EQ(fArmazens->GetDESIGNACAO(5), QStringLiteral("Loja"));
    EXPECT_EQ(fArmazens->GetDESIGNACAO(0), QString());
}

// Next and Prior compare ids by value and need no existing start: Next(7) is 12 and Prior(100) is
// 12. Zero is a proper start, so Next(0) equals First(), whereas a negative id gives null, as does
// stepping past either end.
TEST_F(TabArmazensTest, Navigation)
{
    EXPECT_EQ(fArmazens->First()->ID(), 1);
    EXPECT_EQ(fArmazens->Last()->ID(), 12);
    EXPECT_EQ(fArmazens->Next(-1), nullptr);
    EXPECT_EQ(fArmazens->Next(0)->ID(), 1);
    EXPECT_EQ(fArmazens->Next(1)->ID(), 5);
    EXPECT_EQ(fArmazens->Next(7)->ID(), 12);
    EXPECT_EQ(fArmazens->Next(12), nullptr);
    EXPECT_EQ(fArmazens->Prior(12)->ID(), 5);
    EXPECT_EQ(fArmazens->Prior(100)->ID(), 12);
    EXPECT_EQ(fArmazens->Prior(1), nullptr);
    EXPECT_EQ(fArmazens->Prior(-4), nullptr);
}

// On an empty table First and Last are null too, so a caller must test them before reading an id.
TEST_F(ErpControllerTest, NoWarehousesNoNavigation)
{
    TTabArmazensController armazens(fDb.get());
    EXPECT_EQ(armazens.First(), nullptr);
    EXPECT_EQ(armazens.Last(), nullptr);
    EXPECT_EQ(armazens.Next(0), nullptr);
}

// --- Companies

TEST_F(ErpControllerTest, CompaniesByIdAndName)
{
    Exec("INSERT INTO EMPRESAS (ID, NOME) VALUES (1, 'Loja Central')");
    Exec("INSERT INTO EMPRESAS (ID, NOME) VALUES (2, 'Armazém Sul')");
    TTabEmpresasController empresas(fDb.get());
    EXPECT_EQ(empresas.GetById(2)->NOME().value_or(QString()), QString::fromUtf8("Armazém Sul"));
    EXPECT_EQ(empresas.GetById(0), nullptr);
    EXPECT_EQ(empresas.GetById(-1), nullptr);
    EXPECT_EQ(empresas.GetById(3), nullptr);
    // Names match in any case but as a whole: 'loja central' is found, 'Loja' alone is not. The
    // accented 'ARMAZÉM SUL' needs case folding beyond ASCII.
    EXPECT_EQ(empresas.GetByName(QStringLiteral("loja central"))->ID(), 1);
    EXPECT_EQ(empresas.GetByName(QString::fromUtf8("ARMAZÉM SUL"))->ID(), 2);
    EXPECT_EQ(empresas.GetByName(QString()), nullptr);
    EXPECT_EQ(empresas.GetByName(QStringLiteral("Loja")), nullptr);
    // As with VAT codes, and unlike warehouses, digits in a text are no key.
    EXPECT_FALSE(empresas.IsValidKey(QStringLiteral("1")));
}

// Reads global variables shared by the whole program, so a test that assigns one must set it back,
// or this result would depend on the order of the tests.
TEST(TabelasControllerGlobals, NoneAtStart)
{
    EXPECT_EQ(GTabGeralController, nullptr);
    EXPECT_EQ(GTabIvasController, nullptr);
    EXPECT_EQ(GTabEmpresasController, nullptr);
    EXPECT_TRUE(GPDFPfxFileName.isEmpty());
    EXPECT_TRUE(GPDFPfxPassword.isEmpty());
}

} // namespace
