// Reading the ERP settings file and the command line into folders, database paths and
// connection parameters.

#include "tests/foundation/datamodule/DataModuleTestSupport.h"

#include "foundation/db/MyDBUtils.h"
#include "foundation/util/MyUtils.h"

#include <QDir>

using dmtest::TDataModuleTest;

namespace {

// Checks how a settings file and command-line switches turn into the data module's folders,
// database paths and connection parameters. Each test puts its input in place first, then lets
// InitializeVars or InitializeDataModule read it, and compares fields and INI getters of fDM with
// the expected values. The order matters, because the results come from that reading and not from
// later lookups. UseFixture serves the tests that need a complete file, and fills fShare and
// fReports, from which they build the expected paths. The parameterized suites further down write
// small files of their own, one per table row.
class SettingsTest : public TDataModuleTest
{
protected:
    // The fixture file with its marks replaced: the share and the reports folder have dots,
    // blanks, capitals and an accent in their names.
    void UseFixture()
    {
        // The folders come first because their paths are written into the file below.
        fShare = MakeFolder(QStringLiteral("Ledgora Share.v2"));
        fReports = MakeFolder(QStringLiteral("Relatórios Loja"));
        QByteArray bytes = dmtest::FixtureBytes(QStringLiteral("Ledgora.ini"));
        // An ASSERT leaves only the function it stands in, so this helper must return void, and a
        // failure here does not by itself stop the calling test.
        ASSERT_FALSE(bytes.isEmpty());
        // The replacement works on raw bytes, so each path goes through ToAnsi first. The accent
        // in the reports folder makes the choice of encoding matter.
        bytes.replace("@SHARE@", ToAnsi(fShare));
        bytes.replace("@REPORTS@", ToAnsi(fReports));
        // The name of the running machine goes in, so the file does not depend on one particular
        // computer.
        bytes.replace("@COMPUTER@", ToAnsi(GetClientComputerName()));
        UseSettingsBytes(bytes);
    }
    // Kept without a closing slash; the tests append "/" or "/databases/" themselves.
    QString fShare;
    QString fReports;
};

TEST_F(SettingsTest, EveryKeyOfTheFileReachesItsValue)
{
    UseFixture();
    fDM->InitializeVars();

    // ProgDir has no closing delimiter, unlike MainDir and the folders below it, to which file
    // names can be appended directly.
    EXPECT_EQ(fDM->ProgDir, fProg.path());
    EXPECT_EQ(fDM->MainDir, fShare + QLatin1Char('/'));
    EXPECT_EQ(fDM->DataDir, fShare + QStringLiteral("/databases/"));
    EXPECT_EQ(fDM->DictionaryDir, fShare + QStringLiteral("/dictionaries/"));
    // The reports folder comes from its own path in the file, while the other folders checked here
    // lie under the share.
    EXPECT_EQ(fDM->ReportsDir, fReports + QLatin1Char('/'));
    EXPECT_EQ(fDM->TempDir, fShare + QStringLiteral("/temp/"));
    EXPECT_EQ(fDM->PDFDir, fShare + QStringLiteral("/pdf/"));
    EXPECT_EQ(fDM->XMLDir, fShare + QStringLiteral("/xml/"));
    EXPECT_EQ(fDM->SAFTDir, fShare + QStringLiteral("/saft/"));
    EXPECT_EQ(fDM->BackupsDir, fShare + QStringLiteral("/backups/"));
    EXPECT_FALSE(QFileInfo::exists(fDM->TempDir)) << "no folder is created";

    EXPECT_EQ(fDM->Server_Mode, QStringLiteral("superserver"));
    EXPECT_TRUE(fDM->ServerLinux);
    EXPECT_TRUE(fDM->ServerComum);
    EXPECT_EQ(fDM->MainDBServer, QStringLiteral("fbsrv.local"));
    EXPECT_EQ(fDM->MainDBDir, QStringLiteral("/srv/Firebird/Dados.2024/"));
    // With false the folder comes back alone; with true the server and a colon go in front, so
    // "fbsrv.local" and "/srv/Firebird/Dados.2024/" give "fbsrv.local:/srv/Firebird/Dados.2024/".
    // The two database paths add their file name to that second form.
    EXPECT_EQ(fDM->GetMainDBPath(false), QStringLiteral("/srv/Firebird/Dados.2024/"));
    EXPECT_EQ(fDM->GetMainDBPath(true), QStringLiteral("fbsrv.local:/srv/Firebird/Dados.2024/"));
    EXPECT_EQ(fDM->GetGeralDBPath(), QStringLiteral("fbsrv.local:/srv/Firebird/Dados.2024/lg_geral.fdb"));
    EXPECT_EQ(fDM->GetSistemaDBPath(), QStringLiteral("fbsrv.local:/srv/Firebird/Dados.2024/lg_sistema.fdb"));

    EXPECT_EQ(fDM->INIEmpresa(), QStringLiteral("Conceição & Filhos"));
    // The warehouse is a variant holding text, not a number, so that an invalid variant can mean
    // that none is set.
    EXPECT_EQ(fDM->INIArmazem(), QVariant(QStringLiteral("2")));
    EXPECT_TRUE(fDM->INIForceArmazem());
    EXPECT_EQ(fDM->INIFilial(), QStringLiteral("LX1"));
    EXPECT_EQ(fDM->INISerie(), QStringLiteral("Ab"));
    EXPECT_TRUE(fDM->INILegacyXML());
    EXPECT_EQ(fDM->INIAgendaRefreshSeconds(), 45);
    EXPECT_EQ(fDM->AgendaRefreshSeconds(), 45);
    EXPECT_EQ(fDM->Iva_Tab_Geral, QStringLiteral("Continente"));
    EXPECT_TRUE(fDM->TouchMode);
    EXPECT_TRUE(fDM->INITerminal().isEmpty());
    // The share was just created and holds no dictionary files, so the flag stays off.
    EXPECT_FALSE(fDM->DictionaryOk);
    EXPECT_EQ(fDM->UserAppSettingsDir, GetLocalAppDataFolder() + QStringLiteral("Corvane/Ledgora"));
    EXPECT_EQ(fDM->MainAppSettingsDir, GetCommonAppDataFolder() + QStringLiteral("Corvane/Ledgora"));
}

TEST_F(SettingsTest, ServerCredentialsAndCharacterSetGoToTheErpConnections)
{
    // Set before the reading, because InitializeVars copies it into the parameters; it shows up in
    // the spare connection's password line below.
    SetDBAdminPassword(QStringLiteral("admin-setting"));
    UseFixture();
    fDM->InitializeVars();
    // Clearing it does not touch parameters already written, so FIBDatabase still shows the old
    // value below. The second reading then finds an empty password.
    SetDBAdminPassword(QString());

    EXPECT_EQ(fDM->Server_CharSet, QStringLiteral("UTF8"));
    for (TpFIBDatabase *db : {fDM->MainDatabase, fDM->SystemDatabase, fDM->WorkDatabase, fDM->TempDatabase}) {
        EXPECT_EQ(ParamLine(*db, QStringLiteral("lc_ctype")), QStringLiteral("lc_ctype=UTF8"));
        EXPECT_EQ(ParamLine(*db, QStringLiteral("user_name")), QStringLiteral("user_name=LEDGORA"));
        // The password contains a semicolon and must arrive whole, not cut off there as if a
        // comment began.
        EXPECT_EQ(ParamLine(*db, QStringLiteral("password")), QStringLiteral("password=Segr3do;Forte"));
        EXPECT_EQ(db->SQLDialect(), 3);
        EXPECT_TRUE(db->UpperOldNames());
    }
    // ParamLine gives the whole line, so "sql_role_name=" means a line that is present with an
    // empty value. The system connection has no such line at all.
    for (TpFIBDatabase *db : {fDM->MainDatabase, fDM->WorkDatabase, fDM->TempDatabase})
        EXPECT_EQ(ParamLine(*db, QStringLiteral("sql_role_name")), QStringLiteral("sql_role_name="));
    EXPECT_TRUE(ParamLine(*fDM->SystemDatabase, QStringLiteral("sql_role_name")).isEmpty());
    // The spare connection keeps the installation's values.
    EXPECT_EQ(fDM->FIBDatabase->DBParams(),
              (QStringList{QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA"),
                           QStringLiteral("password=admin-setting"), QStringLiteral("page_size=16384")}));

    // Reading again starts from the installation's values, with no line doubled.
    FreeErpIniFile();
    // With the settings file released, the character set and user from the first reading must give
    // way to the defaults.
    fDM->InitializeVars();
    // Comparing the complete list also catches a repeated or leftover line, which a lookup by name
    // could miss.
    EXPECT_EQ(fDM->MainDatabase->DBParams(),
              (QStringList{QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA"),
                           QStringLiteral("password="), QStringLiteral("sql_role_name=")}));
}

TEST_F(SettingsTest, TheReportShowsPathsAndParametersButNoPassword)
{
    UseFixture();
    fDM->InitializeVars();
    const QStringList report = fDM->SettingsReport();
    // Joined into one text so that the search covers every line of the report.
    const QString text = report.join(QLatin1Char('\n'));
    // Only the part before the semicolon is searched for, so a password shown cut short would be
    // found too.
    EXPECT_FALSE(text.contains(QStringLiteral("Segr3do"))) << text.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("GetMainDBPath=fbsrv.local:/srv/Firebird/Dados.2024/")));
    EXPECT_TRUE(report.contains(QStringLiteral("MainDir=") + fShare + QLatin1Char('/')));
    EXPECT_TRUE(report.contains(QStringLiteral("Serie=Ab")));
    // The connection's parameters are joined with ", " into one line, and the password's value is
    // replaced by asterisks while its name stays.
    EXPECT_TRUE(
        report.contains(QStringLiteral("MainDatabase=lc_ctype=UTF8, user_name=LEDGORA, password=***, sql_role_name=")))
        << text.toStdString();
}

TEST_F(SettingsTest, WithoutSettingsFileTheProgramFolderServes)
{
    // No settings are written beforehand, so these are the values of a run without a file.
    fDM->InitializeVars();
    const QString main = fProg.path() + QLatin1Char('/');
    EXPECT_EQ(fDM->MainDir, main);
    EXPECT_EQ(fDM->DataDir, main + QStringLiteral("databases/"));
    EXPECT_EQ(fDM->MainDBDir, main + QStringLiteral("databases/"));
    // Without a server there is no prefix, and both forms are the same local folder.
    EXPECT_EQ(fDM->GetMainDBPath(true), fDM->GetMainDBPath(false));
    EXPECT_EQ(fDM->GetGeralDBPath(), main + QStringLiteral("databases/lg_geral.fdb"));
    EXPECT_EQ(fDM->Server_CharSet, QStringLiteral("ISO8859_1"));
    EXPECT_EQ(ParamLine(*fDM->MainDatabase, QStringLiteral("lc_ctype")), QStringLiteral("lc_ctype=ISO8859_1"));
    // Without a file the branch and series read "-"; a file that lacks the keys gives empty text
    // instead, as the next test shows.
    EXPECT_EQ(fDM->INIFilial(), QStringLiteral("-"));
    EXPECT_EQ(fDM->INISerie(), QStringLiteral("-"));
    EXPECT_FALSE(fDM->INIArmazem().isValid());
    EXPECT_EQ(fDM->INIAgendaRefreshSeconds(), 0);
}

TEST_F(SettingsTest, AShareThatIsNoFolderFallsBackToTheProgramFolder)
{
    // The folder "missing" is never created, so the key has a value but leads nowhere.
    UseSettings(QStringLiteral("[Ledgora]\nSERVER_SHARE=%1\n").arg(fProg.filePath(QStringLiteral("missing"))));
    fDM->InitializeVars();
    EXPECT_EQ(fDM->MainDir, fProg.path() + QLatin1Char('/'));
    // A present file with the key missing: the branch and series read empty.
    EXPECT_TRUE(fDM->INIFilial().isEmpty());
    // The field stays empty when the file lacks the key, yet the connection below still gets
    // ISO8859_1. Without any file the field itself holds that default.
    EXPECT_EQ(fDM->Server_CharSet, QString());
    EXPECT_EQ(ParamLine(*fDM->WorkDatabase, QStringLiteral("lc_ctype")), QStringLiteral("lc_ctype=ISO8859_1"));
}

// One row: three values written to the settings file, then the folder and the full path expected
// from them.
struct TDBPathCase
{
    // Becomes part of the test's name, so it must be unique in the table and free of blanks and
    // punctuation.
    const char *Name;
    const char *ServerName;
    const char *ServerPath;
    // The text as it stands in the file; an empty one writes the key with no value.
    const char *ServerLinux;
    const char *MainDBDir;
    const char *FullPath;
};

class DBPathTest : public TDataModuleTest, public ::testing::WithParamInterface<TDBPathCase>
{};

TEST_P(DBPathTest, FolderAndServerGiveTheDatabasePath)
{
    const TDBPathCase &c = GetParam();
    // The three keys are written for every row, so an empty column tests an empty value, not a
    // missing key. The arg call with several values replaces them in one pass, so a percent sign
    // in a value would not be taken for a mark.
    UseSettings(
        QStringLiteral("[Ledgora]\nSERVER_NAME=%1\nSERVER_PATH=%2\nSERVER_LINUX=%3\n")
            .arg(QString::fromUtf8(c.ServerName), QString::fromUtf8(c.ServerPath), QString::fromUtf8(c.ServerLinux)));
    fDM->InitializeVars();
    EXPECT_EQ(fDM->MainDBDir, QString::fromUtf8(c.MainDBDir));
    EXPECT_EQ(fDM->GetMainDBPath(false), QString::fromUtf8(c.MainDBDir));
    EXPECT_EQ(fDM->GetMainDBPath(true), QString::fromUtf8(c.FullPath));
}

// The server name comes out in lower case ("Srv" gives "srv"), but the folder keeps its capitals.
// The folder ends in exactly one delimiter: "D:\Dados" gains a backslash, and "/srv/fb//" shrinks
// to "/srv/fb/". Backslashes survive for a server not marked as Linux, while without a server
// "/var/lib\ledgora\" becomes "/var/lib/ledgora/". The dot in "Ledgora Dados.v3" does not make it
// a file name.
INSTANTIATE_TEST_SUITE_P(
    Paths, DBPathTest,
    ::testing::Values(
        TDBPathCase{"WindowsServer", "Srv", "D:\\Dados\\", "", "D:\\Dados\\", "srv:D:\\Dados\\"},
        TDBPathCase{"WindowsServerNoDelimiter", "srv", "D:\\Dados", "0", "D:\\Dados\\", "srv:D:\\Dados\\"},
        TDBPathCase{"LinuxServer", "srv", "/opt/db", "1", "/opt/db/", "srv:/opt/db/"},
        TDBPathCase{"LinuxServerKeepsLetters", "srv", "/srv/Firebird/", "1", "/srv/Firebird/", "srv:/srv/Firebird/"},
        TDBPathCase{"ManyDelimiters", "127.0.0.1/3051", "/srv/fb//", "1", "/srv/fb/", "127.0.0.1/3051:/srv/fb/"},
        TDBPathCase{"LocalLinuxPath", "", "/var/lib/Ledgora Dados.v3", "", "/var/lib/Ledgora Dados.v3/",
                    "/var/lib/Ledgora Dados.v3/"},
        TDBPathCase{"LocalPathWithBackslashes", "", "/var/lib\\ledgora\\", "", "/var/lib/ledgora/",
                    "/var/lib/ledgora/"}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// One row: a line for the settings file and the seconds that must be read from it.
struct TAgendaCase
{
    const char *Name;
    const char *Line; // the whole line, or empty for no key
    int Seconds;
};

class AgendaRefreshTest : public TDataModuleTest, public ::testing::WithParamInterface<TAgendaCase>
{};

TEST_P(AgendaRefreshTest, DigitsOfTheValueGiveTheInterval)
{
    // An empty Line leaves the section without the key, which is a different case from the key
    // with nothing after the equals sign.
    UseSettings(QStringLiteral("[BackOffice]\n%1\n").arg(QString::fromUtf8(GetParam().Line)));
    fDM->InitializeVars();
    EXPECT_EQ(fDM->INIAgendaRefreshSeconds(), GetParam().Seconds);
}

// "30s" gives 30 because the unit is dropped, and "trinta" has no digits, so it gives 0.
// 99999999999 is beyond the 2147483647 that a 32-bit int can hold and also gives 0, not a wrapped
// number.
INSTANTIATE_TEST_SUITE_P(
    Values, AgendaRefreshTest,
    ::testing::Values(TAgendaCase{"WithUnit", "AgendaRefreshSeconds=30s", 30},
                      TAgendaCase{"Plain", "AgendaRefreshSeconds=120", 120},
                      TAgendaCase{"Empty", "AgendaRefreshSeconds=", 0}, TAgendaCase{"Missing", "", 0},
                      TAgendaCase{"NoDigitsTakesTheDefault", "AgendaRefreshSeconds=trinta", 0},
                      TAgendaCase{"TooLargeTakesTheDefault", "AgendaRefreshSeconds=99999999999", 0}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SettingsTest, AForcedWarehouseNeedsAWarehouse)
{
    // The force switch is on but the warehouse is empty, so the switch reads as false and the
    // warehouse as an invalid variant.
    UseSettings(QStringLiteral("[BackOffice]\nForcaArmazem=1\nArmazem=\n"));
    fDM->InitializeVars();
    EXPECT_FALSE(fDM->INIForceArmazem());
    EXPECT_FALSE(fDM->INIArmazem().isValid());
}

// One row: the switches typed and the four values expected once they are laid over the file's.
struct TCommandLineCase
{
    const char *Name;
    std::vector<const char *> Params;
    const char *Armazem; // nullptr: none
    const char *Serie;
    const char *Filial;
    const char *Empresa;
};

class CommandLineTest : public TDataModuleTest, public ::testing::WithParamInterface<TCommandLineCase>
{};

TEST_P(CommandLineTest, OverridesKeepTheCaseTyped)
{
    const TCommandLineCase &c = GetParam();
    // The file sets all four values, so a result equal to these shows that a switch did not
    // override it.
    UseSettings(QStringLiteral("[BackOffice]\nEmpresa=Sede\nArmazem=1\nFilial=LX1\nSerie=A\n"));
    QStringList params;
    for (const char *p : c.Params)
        params << QString::fromUtf8(p);
    // The switches must be handed over before InitializeVars, which combines them with the file.
    fDM->SetCommandLine(params);
    fDM->InitializeVars();
    EXPECT_EQ(fDM->INIArmazem(), c.Armazem ? QVariant(QString::fromUtf8(c.Armazem)) : QVariant());
    EXPECT_EQ(fDM->INISerie(), QString::fromUtf8(c.Serie));
    EXPECT_EQ(fDM->INIFilial(), QString::fromUtf8(c.Filial));
    EXPECT_EQ(fDM->INIEmpresa(), QString::fromUtf8(c.Empresa));
}

// The prefix letter counts in either case, and the value is taken as typed: "a=07" keeps its zero
// and "f=lx2" stays in lower case. Of two switches for the same value the last one holds, so
// "s=A1" followed by "s=B2" gives "B2".
INSTANTIATE_TEST_SUITE_P(
    Params, CommandLineTest,
    ::testing::Values(
        TCommandLineCase{"None", {}, "1", "A", "LX1", "Sede"},
        TCommandLineCase{"UpperCasePrefixes", {"S=Ab", "F=Px2", "A=3", "E=Loja Norte"}, "3", "Ab", "Px2", "Loja Norte"},
        TCommandLineCase{"LowerCasePrefixes", {"s=B", "f=lx2", "a=07", "e=Conceição"}, "07", "B", "lx2", "Conceição"},
        TCommandLineCase{"LaterWins", {"s=A1", "s=B2"}, "1", "B2", "LX1", "Sede"},
        TCommandLineCase{"OtherSwitchesIgnored", {"t=Loja", "r=E", "ini=Outro", "x=1"}, "1", "A", "LX1", "Sede"}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SettingsTest, TheIniSwitchChoosesTheSettingsFile)
{
    // The dot in the folder name shows that only the file's own extension is exchanged.
    MakeFolder(QStringLiteral("conf.d"));
    ASSERT_TRUE(
        tltest::WriteFileBytes(fProg.filePath(QStringLiteral("conf.d/Loja2.ini")), "[BackOffice]\r\nSerie=L2\r\n"));
    // The switch names a .cfg file, but the .ini file of the same name is opened. This has to run
    // before InitializeVars, which reads whichever file was chosen here.
    CreateErpIniFile({QStringLiteral("INI=") + fProg.filePath(QStringLiteral("conf.d/Loja2.cfg"))}, fProg.path());
    fDM->InitializeVars();
    EXPECT_EQ(GErpIniFileName, fProg.filePath(QStringLiteral("conf.d/Loja2.ini")));
    EXPECT_EQ(fDM->INISerie(), QStringLiteral("L2"));
}

TEST_F(SettingsTest, TheOldReportsFolderMovesUnlessTheNewOneExists)
{
    const QString old = MakeFolder(QStringLiteral("relatorios"));
    // A file with known content shows that the folder was moved together with what it held.
    ASSERT_TRUE(tltest::WriteFileBytes(old + QStringLiteral("/Fatura.fr3"), "report"));
    fDM->InitializeVars();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_EQ(tltest::ReadFileBytes(fProg.filePath(QStringLiteral("reports/Fatura.fr3"))), QByteArray("report"));

    // The first reading left a reports folder behind, so this second old folder has nowhere to go
    // and must stay.
    MakeFolder(QStringLiteral("relatorios"));
    fDM->InitializeVars();
    EXPECT_TRUE(QFileInfo::exists(old)) << "an existing reports folder is not replaced";
    EXPECT_EQ(fDM->ReportsDir, fProg.filePath(QStringLiteral("reports/")));
}

TEST_F(SettingsTest, TheDictionaryNeedsBothFiles)
{
    const QString dictionaries = MakeFolder(QStringLiteral("dictionaries"));
    // With only the .dic file present the flag stays off; each call of InitializeVars looks at the
    // folder again, so adding the .aff file turns it on.
    ASSERT_TRUE(tltest::WriteFileBytes(dictionaries + QStringLiteral("/pt_PT.dic"), "x"));
    fDM->InitializeVars();
    EXPECT_FALSE(fDM->DictionaryOk);
    ASSERT_TRUE(tltest::WriteFileBytes(dictionaries + QStringLiteral("/pt_PT.aff"), "x"));
    fDM->InitializeVars();
    EXPECT_TRUE(fDM->DictionaryOk);
}

TEST_F(SettingsTest, InitializeDataModuleSetsTheHelpFileAndTheLineKinds)
{
    fDM->InitializeDataModule();
    EXPECT_TRUE(fDM->MainDBOk);
    EXPECT_EQ(fDM->HelpFile, fProg.path() + QStringLiteral("/Ledgora.chm"));
    // An ASSERT, because the lines below index up to element 3 and would read past the end of a
    // shorter list.
    ASSERT_EQ(fDM->EditRepository_TipoArtigoLinha.size(), 4);
    EXPECT_EQ(fDM->EditRepository_TipoArtigoLinha[0].Description, QStringLiteral("Produtos"));
    EXPECT_EQ(fDM->EditRepository_TipoArtigoLinha[1].Description, QStringLiteral("Serviços"));
    EXPECT_EQ(fDM->EditRepository_TipoArtigoLinha[3].Description, QStringLiteral("Outsourcing"));
}

} // namespace
