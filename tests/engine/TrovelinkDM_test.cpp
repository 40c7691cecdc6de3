// The program's data module: settings file, database locations, administrator credentials and
// what happens when a database does not open.

#include "engine/TrovelinkDM.h"

#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/Win1252.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/platform/FBTestDatabase.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using tltest::TProgramInstall;

// ASSERT_TRUE returns from this helper alone: a failed write is recorded, but the calling test
// goes on. Call it before TtlData is built, because its constructor is what reads the settings.
void WriteIni(const TProgramInstall &AInstall, const QByteArray &AText)
{
    ASSERT_TRUE(tltest::WriteFileBytes(AInstall.FilePath(QStringLiteral("trovelink.ini")), AText));
}

// The password of the test server in the scrambled form the settings file holds. The line names no
// section, so it belongs to whichever section the text before it ends with.
QByteArray PasswordLine()
{
    // The settings file is Windows-1252 text.
    return "DB_PASSWORD=" + ToAnsi(ScramblePassword(tltest::TestFBPassword(), QStringLiteral("DB_PASSWORD"))) + "\r\n";
}

// The ERP data module's answer: the ERP database folder behind its server.
TtlDataSettings SettingsFor(const TProgramInstall &AInstall)
{
    TtlDataSettings settings;
    settings.AppDir = AInstall.Folder();
    const QString prefix = AInstall.PathPrefix();
    // The prefix is captured by value, so the callback stays valid after this function returns.
    settings.GetMainDBPath = [prefix] { return prefix; };
    return settings;
}

TEST(ProgramData, OpensItsDatabasesBesideTheErpDatabases)
{
    TProgramInstall install;
    WriteIni(install, "[trovelink]\r\nPathLedgora=1\r\nBlock_RDP=1\r\n" + PasswordLine());
    // Any password set earlier is dropped, so the comparison below passes only if building TtlData
    // sets the one from the file.
    SetDBAdminPassword(QString());
    TtlData data(SettingsFor(install));
    EXPECT_EQ(GAppDir, install.Folder());
    EXPECT_EQ(GIniFileName, install.Folder() + QStringLiteral("trovelink.ini"));
    EXPECT_EQ(GDBPathPrefix, install.PathPrefix());
    EXPECT_TRUE(data.BlockRDP());
    EXPECT_EQ(DBAdminPassword(), tltest::TestFBPassword()) << "the installation's password, unscrambled";
    // The constructor has already opened all three databases; the test opens none of them itself.
    EXPECT_TRUE(data.tlSysDB().Connected());
    EXPECT_TRUE(data.tlLogsDB().Connected());
    EXPECT_TRUE(data.tlTasksDB().Connected());
    EXPECT_EQ(data.tlTasksDB().DBName(), install.PathPrefix() + QStringLiteral("trovelink_tasks.fdb"));
    data.tblTasks().Open();
    EXPECT_TRUE(data.tblTasks().IsEmpty());
    EXPECT_EQ(data.tblTasks().FieldCount(), 16);
    EXPECT_EQ(data.tlSysDB().QueryValue(QStringLiteral("SELECT COUNT(*) FROM UPDATES_TASKS")).toInt(), 2);
}

// A setting counts as on when its text is exactly 1, so "true", "yes" and "01" leave it off.
// Section and key names match without regard to case, and the same key under another section is
// not seen.
TEST(ProgramData, OnlyTheExactOneSwitchesTheLocation)
{
    const struct
    {
        const char *text;
        bool beside;
        // Checked only in the cases that open: where the location is not switched, the constructor
        // throws before BlockRDP can be asked.
        bool block;
    } cases[] = {
        {"[trovelink]\r\nPathLedgora=1\r\n", true, false},
        {"[TROVELINK]\r\npathledgora=1\r\nblock_rdp=1\r\n", true, true},
        {"[trovelink]\r\nPathLedgora=true\r\nBlock_RDP=yes\r\n", false, false},
        {"[trovelink]\r\nPathLedgora=01\r\n", false, false},
        {"[outra]\r\nPathLedgora=1\r\n", false, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        TProgramInstall install;
        // The password line lands in the section the case ends with, which is the program's own
        // section in both cases that have to open.
        WriteIni(install, QByteArray(c.text) + PasswordLine());
        // Beside the executable the databases are looked for through "localhost:", where no
        // server answers here: the first one fails.
        try {
            TtlData data(SettingsFor(install));
            // Reached only when every database opened, so a case that should have looked beside
            // the executable fails here.
            EXPECT_TRUE(c.beside) << c.text;
            EXPECT_EQ(data.BlockRDP(), c.block) << c.text;
        } catch (const EtlDataOpenError &e) {
            EXPECT_FALSE(c.beside) << c.text;
            // The first database tried is trovelink.fdb. Folder() ends with a slash, so a folder
            // /x/ gives localhost:/x/trovelink.fdb.
            EXPECT_EQ(
                e.DatabaseName().toStdString(),
                (QStringLiteral("localhost:") + install.Folder() + QStringLiteral("trovelink.fdb")).toStdString());
            // The prefix is set before the first database is opened and keeps its value after the
            // constructor throws.
            EXPECT_EQ(GDBPathPrefix.toStdString(), (QStringLiteral("localhost:") + install.Folder()).toStdString());
        }
    }
}

TEST(ProgramData, WithoutTheErpDataModuleTheDatabasesStayBesideTheExecutable)
{
    TProgramInstall install;
    WriteIni(install, "[trovelink]\r\nPathLedgora=1\r\n");
    // GetMainDBPath is left unset. Although the file asks for the ERP location with PathLedgora=1,
    // there is nobody to ask for it, and the prefix falls back to the executable's folder.
    TtlDataSettings settings;
    settings.AppDir = install.Folder();
    EXPECT_THROW(TtlData data(settings), EtlDataOpenError);
    EXPECT_EQ(GDBPathPrefix, QStringLiteral("localhost:") + install.Folder());
}

// Removing one file at a time shows that each database is required and that the exception names
// the one that failed, not simply the first in the row.
TEST(ProgramData, ADatabaseThatDoesNotOpenEndsStartUpWithItsName)
{
    const struct
    {
        const char *missing;
        const char *failed;
    } cases[] = {
        {"trovelink.fdb", "trovelink.fdb"},
        {"trovelink_logs.fdb", "trovelink_logs.fdb"},
        {"trovelink_tasks.fdb", "trovelink_tasks.fdb"},
    };
    for (const auto &c : cases) {
        TProgramInstall install;
        WriteIni(install, "[trovelink]\r\nPathLedgora=1\r\n" + PasswordLine());
        // Each case has an installation of its own, so the file removed here is not missing from
        // the next case.
        ASSERT_TRUE(QFile::remove(install.FilePath(QString::fromLatin1(c.missing))));
        try {
            TtlData data(SettingsFor(install));
            ADD_FAILURE() << "opened without " << c.missing;
        } catch (const EtlDataOpenError &e) {
            const QString name = install.PathPrefix() + QString::fromLatin1(c.failed);
            EXPECT_EQ(e.DatabaseName().toStdString(), name.toStdString());
            // The message is the fixed text, a carriage return and then the full database name
            // with its prefix; the cause is kept apart in Reason().
            EXPECT_EQ(e.Message().toStdString(),
                      (QStringLiteral("Erro ao tentar abrir a base de dados do Trovelink!\r") + name).toStdString());
            EXPECT_FALSE(e.Reason().isEmpty());
        }
    }
}

// Every database file is in place here and only the stored password is wrong. A refused login
// therefore reaches the caller as the same exception type as a missing file.
TEST(ProgramData, AWrongAdministratorPasswordIsAnOpenFailure)
{
    TProgramInstall install;
    WriteIni(install, "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD="
                          + ToAnsi(ScramblePassword(QStringLiteral("errada"), QStringLiteral("K"))) + "\r\n");
    EXPECT_THROW(TtlData data(SettingsFor(install)), EtlDataOpenError);
}

// User and password are looked up separately, each first in the settings file, then in ISC_USER or
// ISC_PASSWORD, and last as SYSDBA and an empty password. In the last case the user falls through
// to SYSDBA while the password still comes from the file. The file's password is unscrambled (cfi
// gives abc); the one from ISC_PASSWORD is taken as it is.
TEST(ProgramData, AdministratorCredentialsComeFromTheInstallation)
{
    const struct
    {
        const char *ini;
        const char *iscUser;
        const char *iscPassword;
        const char *user;
        const char *password;
    } cases[] = {
        {"", "", "", "SYSDBA", ""},
        {"", "ADMIN", "segredo", "ADMIN", "segredo"},
        {"[trovelink]\r\nDB_USER=TROVELINK\r\nDB_PASSWORD=cfi\r\n", "ADMIN", "segredo", "TROVELINK", "abc"},
        {"[Trovelink]\r\ndb_password=cfi\r\n", "", "segredo", "SYSDBA", "abc"},
    };
    for (const auto &c : cases) {
        // With parentheses instead of braces this line would declare a function. The text is set
        // in memory, so no file is involved.
        TMyIniFile ini{QString()};
        ini.SetText(QString::fromLatin1(c.ini));
        // The lookup is passed in, so variables set on the machine running the test do not affect
        // the result.
        const TtlDBAdminCredentials got = ReadDBAdminCredentials(ini, [&](const QString &AName) {
            return QString::fromLatin1(AName == QStringLiteral("ISC_USER") ? c.iscUser : c.iscPassword);
        });
        EXPECT_EQ(got.UserName, QString::fromLatin1(c.user)) << c.ini;
        EXPECT_EQ(got.Password, QString::fromLatin1(c.password)) << c.ini;
    }
}

TEST(ProgramData, AppFolderFollowsTheDataModule)
{
    TProgramInstall install;
    EXPECT_EQ(AppFolder(), install.Folder());
    // GAppDir is global and outlives this test. It is saved before the globals are cleared and put
    // back at the end.
    const QString saved = GAppDir;
    ClearDataModuleGlobals();
    EXPECT_TRUE(GDBPathPrefix.isEmpty());
    EXPECT_TRUE(AppFolder().endsWith(QLatin1Char('/')));
    // With the globals cleared, AppFolder() falls back to another folder, which still ends in a
    // slash so that file names can be appended directly.
    EXPECT_NE(AppFolder(), install.Folder());
    GAppDir = saved;
}

} // namespace
