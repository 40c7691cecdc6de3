// The ERP databases of the data module on the embedded engine: the main and system databases,
// the character set of the connections, the work database of a company and the module's end.

#include "tests/foundation/datamodule/DataModuleTestSupport.h"

#include "foundation/db/MyDBUtils.h"
#include "foundation/erp/uTabelasController.h"
#include "tests/common/ErpDatabase.h"

#include <QFile>

#include <atomic>
#include <thread>

using dmtest::TDataModuleTest;

namespace {

// An installation whose share and database folder have blanks, dots and capitals: the main
// and system databases and two company databases are copies of the stand-in ERP database.
class ErpDatabasesTest : public TDataModuleTest
{
protected:
    // Builds the share with its databases folder and fills it with four copies of the template.
    // The permissions are set afterwards because a copy takes those of its source, and the tests
    // have to write to these files. Company 14 of AddCompanies deliberately has no file here.
    void SetUp() override
    {
        TDataModuleTest::SetUp();
        fShare = MakeFolder(QStringLiteral("Ledgora Share.v2"));
        fData = MakeFolder(QStringLiteral("Ledgora Share.v2/databases"));
        for (const char *name : {"lg_geral.fdb", "lg_sistema.fdb", "Loja Centro.fdb", "Norte.v2.FDB"})
            ASSERT_TRUE(QFile::copy(tltest::ErpTemplatePath(), fData + QLatin1Char('/') + QLatin1String(name)));
        for (const QString &name : QDir(fData).entryList(QDir::Files))
            QFile::setPermissions(fData + QLatin1Char('/') + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Has to run before InitializeVars, which takes the paths from these settings. AExtra is
    // appended after the share, so it can add keys to the same section, such as SERVER_CHARSET, or
    // open a section of its own, such as [BackOffice].
    void UseShare(const QString &AExtra = QString())
    {
        UseSettings(QStringLiteral("[Ledgora]\nSERVER_SHARE=%1\n%2").arg(fShare, AExtra));
    }
    // Opens a file of the database folder outside the module. The caller owns the connection, and
    // it closes when the pointer goes.
    std::unique_ptr<TpFIBDatabase> Connect(const QString &AFile)
    {
        return std::unique_ptr<TpFIBDatabase>(tltest::ConnectErpDatabase(fData + QLatin1Char('/') + AFile));
    }
    // Registers three companies, one for each way of finding a file. Company 3 has no LOCALIZACAO
    // and is found through its name; company 12 has a path in another folder, of which the file
    // name counts; company 14 has no database file. The connection closes on return, before the
    // tests open the main database through the module.
    void AddCompanies()
    {
        auto geral = Connect(QStringLiteral("lg_geral.fdb"));
        geral->Execute(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME) VALUES (3, 'Loja Centro')"));
        geral->Execute(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME, LOCALIZACAO) VALUES "
                                      "(12, 'Armazém Norte', '/outra/pasta/Norte.v2.FDB')"));
        geral->Execute(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME) VALUES (14, 'Sem Base')"));
    }
    QString fShare;
    QString fData;
};

// Opening the two databases must leave WorkDatabase closed, and CloseDatabases must close both
// again.
TEST_F(ErpDatabasesTest, MainAndSystemDatabasesOpenOnTheirPaths)
{
    UseShare();
    fDM->InitializeVars();
    EXPECT_EQ(fDM->GetGeralDBPath(), fData + QStringLiteral("/lg_geral.fdb"));
    fDM->InitMainDB();
    fDM->InitSystemDB();
    EXPECT_TRUE(fDM->MainDatabase->Connected());
    EXPECT_TRUE(fDM->SystemDatabase->Connected());
    EXPECT_EQ(fDM->SystemDatabase->DBName(), fData + QStringLiteral("/lg_sistema.fdb"));
    EXPECT_TRUE(fDM->CheckDBServerVersion(fDM->MainDatabase));
    EXPECT_FALSE(fDM->WorkDatabase->Connected()) << "only what a caller opens is open";
    fDM->CloseDatabases();
    EXPECT_FALSE(fDM->MainDatabase->Connected());
    EXPECT_FALSE(fDM->SystemDatabase->Connected());
}

struct TCharSetCase
{
    // Becomes the last part of the test's name, so it has to be unique and made of letters and
    // digits, as GoogleTest requires.
    const char *Name;
    const char *Setting;  // SERVER_CHARSET
    const char *Expected; // what the connection reports
};

class CharSetTest : public ErpDatabasesTest, public ::testing::WithParamInterface<TCharSetCase>
{};

// Text written and read through the module's connection arrives as typed, and a plain
// ISO8859_1 connection sees the same characters in the database.
TEST_P(CharSetTest, TextTravelsWholeThroughTheConfiguredCharacterSet)
{
    UseShare(QStringLiteral("SERVER_CHARSET=%1\n").arg(QString::fromUtf8(GetParam().Setting)));
    fDM->InitializeVars();
    fDM->InitMainDB();
    // Asks the server which character set this very attachment uses, so the test sees the effect
    // of the setting and not the setting itself. The name column has a fixed width, hence the
    // TRIM.
    EXPECT_EQ(
        fDM->MainDatabase
            ->QueryValue(QStringLiteral(
                "SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"))
            .toString(),
        QString::fromUtf8(GetParam().Expected));
    // These characters all exist in ISO8859_1 but are encoded differently in UTF-8: ÿ is the byte
    // FF in the first and C3 BF in the second. A mix-up of the two encodings therefore changes the
    // text.
    const QString name = QStringLiteral("Conceição Çà «Ñ» ÿ");
    fDM->MainDatabase->Execute(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME) VALUES (1, :NOME)"), {name});
    EXPECT_EQ(fDM->MainDatabase->QueryValue(QStringLiteral("SELECT NOME FROM EMPRESAS WHERE ID = 1")).toString(), name);
    // Reading back through the same connection would also succeed if writing and reading were
    // wrong in the same way. The second connection, with its own character set, shows what was
    // really stored.
    auto plain = Connect(QStringLiteral("lg_geral.fdb"));
    EXPECT_EQ(plain->QueryValue(QStringLiteral("SELECT NOME FROM EMPRESAS WHERE ID = 1")).toString(), name);
}

INSTANTIATE_TEST_SUITE_P(Sets, CharSetTest,
                         ::testing::Values(TCharSetCase{"Default", "", "ISO8859_1"},
                                           TCharSetCase{"Latin1", "ISO8859_1", "ISO8859_1"},
                                           TCharSetCase{"Utf8", "UTF8", "UTF8"}, TCharSetCase{"None", "NONE", "NONE"}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ErpDatabasesTest, TextTravelsWholeThroughWin1252)
{
    UseShare(QStringLiteral("SERVER_CHARSET=WIN1252\n"));
    fDM->InitializeVars();
    fDM->InitMainDB();
    const QString name = QStringLiteral("Conceição Çà «Ñ» ÿ");
    fDM->MainDatabase->Execute(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME) VALUES (1, :NOME)"), {name});
    auto plain = Connect(QStringLiteral("lg_geral.fdb"));
    EXPECT_EQ(plain->QueryValue(QStringLiteral("SELECT NOME FROM EMPRESAS WHERE ID = 1")).toString(), name);
}

// The search by name ignores case, while the path is built from the stored name: "LOJA CENTRO"
// opens "Loja Centro.fdb". Each further call moves WorkDatabase to the next company and replaces
// EmpresaID and EmpresaNOME. TempDatabase must be closed again after a successful opening.
TEST_F(ErpDatabasesTest, ACompanyIsFoundByNameOrByIdentifierAndItsDatabaseKeepsItsLetters)
{
    AddCompanies();
    UseShare();
    fDM->InitializeVars();
    fDM->InitMainDB();

    ASSERT_TRUE(fDM->InitEmpresa(QStringLiteral("LOJA CENTRO")));
    EXPECT_TRUE(fDM->DataBaseInitiated);
    EXPECT_TRUE(fDM->WorkDatabase->Connected());
    EXPECT_EQ(fDM->WorkDatabase->DBName(), fData + QStringLiteral("/Loja Centro.fdb"));
    EXPECT_FALSE(fDM->TempDatabase->Connected());
    EXPECT_EQ(fDM->EmpresaID, 3);
    EXPECT_EQ(fDM->EmpresaNOME, QStringLiteral("Loja Centro"));
    EXPECT_EQ(fDM->NomeZona, QStringLiteral("Loja Centro"));

    // "12" names no company: it is taken as the identifier; the file name of LOCALIZACAO is
    // looked for in the database folder.
    ASSERT_TRUE(fDM->InitEmpresa(QStringLiteral("12")));
    EXPECT_EQ(fDM->WorkDatabase->DBName(), fData + QStringLiteral("/Norte.v2.FDB"));
    EXPECT_EQ(fDM->EmpresaNOME, QStringLiteral("Armazém Norte"));
    EXPECT_EQ(fDM->EmpresaID, 12);

    EXPECT_TRUE(fDM->InitEmpresa(3));
    EXPECT_EQ(fDM->WorkDatabase->DBName(), fData + QStringLiteral("/Loja Centro.fdb"));
}

// Covers an empty name, a negative identifier, an unknown name, an unknown identifier and a
// company without a file. Each must give false, show no dialog and leave TempDatabase closed.
TEST_F(ErpDatabasesTest, ACompanyThatCannotBeOpenedGivesFalse)
{
    AddCompanies();
    UseShare();
    fDM->InitializeVars();
    fDM->InitMainDB();
    EXPECT_FALSE(fDM->InitEmpresa(QString()));
    EXPECT_FALSE(fDM->InitEmpresa(-1));
    EXPECT_FALSE(fDM->InitEmpresa(QStringLiteral("Nenhuma")));
    EXPECT_FALSE(fDM->InitEmpresa(99));
    EXPECT_FALSE(fDM->InitEmpresa(QStringLiteral("Sem Base")));
    EXPECT_FALSE(fDM->DataBaseInitiated);
    EXPECT_FALSE(fDM->TempDatabase->Connected());
    EXPECT_TRUE(fDialogs.Asked().isEmpty()) << "no message: the result says it";

    // The open company stays open when the next one fails.
    ASSERT_TRUE(fDM->InitEmpresa(3));
    EXPECT_FALSE(fDM->InitEmpresa(14));
    EXPECT_TRUE(fDM->DataBaseInitiated);
    EXPECT_TRUE(fDM->WorkDatabase->Connected());
}

// InitMainDB is left out on purpose. Without the main database there is no list of companies to
// search, and the result must be false and not an exception.
TEST_F(ErpDatabasesTest, WithoutMainDatabaseNoCompanyOpens)
{
    UseShare();
    fDM->InitializeVars();
    EXPECT_FALSE(fDM->InitEmpresa(QStringLiteral("Loja Centro")));
}

// LOCALIZACAO of company 12 is "/outra/pasta/Norte.v2.FDB"; its folder is dropped and
// "Norte.v2.FDB" is opened in the configured database folder, with the capitals of its extension
// kept.
TEST_F(ErpDatabasesTest, SharedFolderTakesOnlyTheFileNameOfTheCompany)
{
    AddCompanies();
    UseShare(QStringLiteral("SERVER_COMUM=1\n"));
    fDM->InitializeVars();
    fDM->InitMainDB();
    ASSERT_TRUE(fDM->InitEmpresa(12));
    EXPECT_EQ(fDM->WorkDatabase->DBName(), fData + QStringLiteral("/Norte.v2.FDB"));
}

// The certificate is looked for each time a company is opened: the first InitEmpresa finds no file
// and leaves both globals empty, and the second finds the file written in between. The password
// goes into its global together with the file name, not before.
TEST_F(ErpDatabasesTest, TheCertificateOfTheInstallationIsUsedWhenPresent)
{
    AddCompanies();
    UseShare();
    fDM->SetDefaultPfxPassword(QStringLiteral("pfx-setting"));
    fDM->InitializeVars();
    fDM->InitMainDB();
    ASSERT_TRUE(fDM->InitEmpresa(3));
    EXPECT_TRUE(GPDFPfxFileName.isEmpty());
    EXPECT_TRUE(GPDFPfxPassword.isEmpty());
    ASSERT_TRUE(tltest::WriteFileBytes(fShare + QStringLiteral("/corvane.pfx"), "pfx"));
    ASSERT_TRUE(fDM->InitEmpresa(3));
    EXPECT_EQ(GPDFPfxFileName, fShare + QStringLiteral("/corvane.pfx"));
    EXPECT_EQ(GPDFPfxPassword, QStringLiteral("pfx-setting"));
    // These globals outlive the test. They are emptied so that later tests, and a repeat of this
    // one, do not start with a certificate set.
    GPDFPfxFileName.clear();
    GPDFPfxPassword.clear();
}

// Opening the company reads its TAB_GERAL row for the series given in the settings, AB. That row
// overrides what the main database says: EmpresaNOME becomes "Loja Centro, S.A." and not "Loja
// Centro". The first copy name also reaches the editor list.
TEST_F(ErpDatabasesTest, TheBranchControllerIsSetUpForTheOpenedCompany)
{
    AddCompanies();
    {
        // The block closes this connection before the module opens the same file.
        auto company = Connect(QStringLiteral("Loja Centro.fdb"));
        company->Execute(QStringLiteral("INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO) VALUES ('AB', 'Balcão')"));
        company->Execute(
            QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, SERIE_ID, EMPRESA_NOME, EMPRESA_PAIS, DOC_COPIA1) "
                           "VALUES ('-', 'AB', 'Loja Centro, S.A.', 'AO', 'Via do Cliente')"));
    }
    UseShare(QStringLiteral("[BackOffice]\nSerie=AB\n"));
    // The two lists differ on purpose. The company's country is AO, so the comparison at the end
    // can tell which list was chosen.
    fDM->EditRepository_TipoIVA_PT = {{QStringLiteral("NOR"), QStringLiteral("Normal"), -1}};
    fDM->EditRepository_TipoIVA_AO = {{QStringLiteral("IVA"), QStringLiteral("Imposto"), -1}};
    // The module owns a controller it is given.
    fDM->InitializeVars(new TTabGeralController(fDM->WorkDatabase));
    fDM->InitMainDB();
    fDM->SetUserID(7);
    ASSERT_TRUE(fDM->InitEmpresa(3));
    TTabGeralController *geral = fDM->TabGeralController();
    ASSERT_NE(geral, nullptr);
    EXPECT_EQ(geral->GLOBAL().FILIAL, QStringLiteral("-"));
    EXPECT_EQ(geral->GLOBAL().SERIE, QStringLiteral("AB"));
    EXPECT_EQ(fDM->EmpresaNOME, QStringLiteral("Loja Centro, S.A."));
    EXPECT_EQ(fDM->NomeCopias[0], QStringLiteral("Via do Cliente"));
    EXPECT_EQ(fDM->EditRepository_NomesCopiasDocumentos[0].Description, QStringLiteral("Via do Cliente"));
    EXPECT_EQ(fDM->EditRepository_TipoIVA, fDM->EditRepository_TipoIVA_AO);
}

// The cases tell a comparison by number from one by text or decimal value. Version 2.10 is newer
// than 2.5 although 2.10 is the smaller decimal; 10.0 sorts before 2.5 as text; 3.0 passes
// although its minor number is below 5, and 1.5 fails although its minor number is 5.
TEST_F(ErpDatabasesTest, ServerVersionsFromTwoFiveOn)
{
    struct TCase
    {
        int Major;
        int Minor;
        bool Supported;
    };
    for (const TCase c : {TCase{1, 5, false}, TCase{2, 1, false}, TCase{2, 5, true}, TCase{2, 10, true},
                          TCase{3, 0, true}, TCase{5, 0, true}, TCase{10, 0, true}})
        EXPECT_EQ(TMyDM::IsServerVersionSupported(c.Major, c.Minor), c.Supported) << c.Major << '.' << c.Minor;
    EXPECT_FALSE(fDM->CheckDBServerVersion(fDM->MainDatabase)) << "not connected";
}

// The end of the module: controllers first (globals cleared before the objects go), then the
// stock queue, then the databases, whose open work is committed.
TEST_F(ErpDatabasesTest, TheEndFreesTheControllersThenTheQueueThenClosesTheDatabases)
{
    AddCompanies();
    UseShare();
    fDM->InitializeVars();
    fDM->InitMainDB();
    ASSERT_TRUE(fDM->InitEmpresa(3));
    GTabGeralController = new TTabGeralController(fDM->WorkDatabase);
    GTabIvasController = new TTabIvasController(fDM->WorkDatabase);
    ASSERT_NE(GTabEmpresasController, nullptr);
    // The insert is left uncommitted, so the row can be found at the end only if closing the
    // module commits the transaction.
    fDM->WorkQuery->SetTransaction(fDM->WorkUpdateTransaction);
    fDM->WorkQuery->SetSQL(QStringLiteral("INSERT INTO TAB_ANEXOS (ID, DESIGNACAO) VALUES (1, 'Fotografia')"));
    fDM->WorkQuery->ExecQuery();

    bool controllersGone = false;
    bool databasesOpen = false;
    int released = 0;
    // The callback runs while fDM.reset() is destroying the module, when fDM itself may already be
    // empty, so it goes through a plain pointer.
    TMyDM *dm = fDM.get();
    // Takes the place of the release of the stock queue and records what still exists at that
    // moment. The controllers' globals must already be null and both databases still connected.
    // The checks come after the reset, because the callback merely stores its findings.
    dm->ReleaseThreadStockController = [&] {
        ++released;
        controllersGone = !GTabGeralController && !GTabIvasController && !GTabEmpresasController;
        databasesOpen = dm->WorkDatabase->Connected() && dm->MainDatabase->Connected();
    };
    fDM.reset();
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(controllersGone);
    EXPECT_TRUE(databasesOpen);
    auto company = Connect(QStringLiteral("Loja Centro.fdb"));
    EXPECT_EQ(company->QueryValue(QStringLiteral("SELECT DESIGNACAO FROM TAB_ANEXOS WHERE ID = 1")).toString(),
              QStringLiteral("Fotografia"));
}

// A statement that fails on the stock queue's worker thread leaves its error for the window
// thread, which reads the last error meanwhile without tearing it.
TEST_F(ErpDatabasesTest, TheLastErrorOfAWorkerThreadReachesTheWindowThread)
{
    // Row 1 is put in before the worker starts, so each of its 20 inserts breaks the primary key.
    // The last error is cleared first, so the reader can meet just two kinds of text: an empty one
    // or one that names PK_EMPRESAS.
    const QString path = fData + QStringLiteral("/lg_geral.fdb");
    Connect(QStringLiteral("lg_geral.fdb"))->Execute(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME) VALUES (1, 'A')"));
    ClearLastDBError();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(path));
        for (int i = 0; i < 20; ++i) {
            // The error is expected and dropped here, since an exception leaving the thread's
            // function would end the whole process. The record of it stays in the global last
            // error.
            try {
                db->Execute(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME) VALUES (1, 'B')"));
            } catch (const EFIBError &) {
            }
        }
        done = true;
    });
    int reads = 0;
    // Reads without a pause while the worker fails, to catch a text that is half replaced. EXPECT
    // is used and not ASSERT: returning here would destroy a thread that has not been joined,
    // which ends the process.
    while (!done) {
        const QString text = GLastDBErrorText.Value();
        EXPECT_TRUE(text.isEmpty() || text.contains(QStringLiteral("PK_EMPRESAS"))) << text.toStdString();
        ++reads;
    }
    // After the join no more errors can come from the worker, so the final values are those of its
    // last failed insert.
    worker.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(GLastDBErrorKind.load(), keUniqueViolation);
    EXPECT_TRUE(GLastDBErrorText.Value().contains(QStringLiteral("PK_EMPRESAS")));
}

} // namespace
