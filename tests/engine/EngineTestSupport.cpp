/*
 * Sets up an installed program for engine tests: database copies in a temporary folder, reached
 * through the test server. The data module's globals and the administrator credentials are
 * process-wide, so the guard objects save them, replace them and put them back when destroyed.
 * Nested guards must therefore end in reverse order.
 */
#include "tests/engine/EngineTestSupport.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/platform/FBTestDatabase.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tltest {

std::unique_ptr<TpFIBDatabase> ServerConnection(const QString &APath, const QString &AServer)
{
    auto db = std::make_unique<TpFIBDatabase>();
    db->SetDBName((AServer.isEmpty() ? TestFBServer() : AServer) + QLatin1Char(':') + APath);
    db->DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("password=") + TestFBPassword(),
                      QStringLiteral("user_name=SYSDBA")};
    return db;
}

// The initialisers read the old credentials before the body replaces them.
TServerCredentials::TServerCredentials() : fSavedPassword(DBAdminPassword()), fSavedUser(DBAdminUser())
{
    SetDBAdminUser(QStringLiteral("SYSDBA"));
    SetDBAdminPassword(TestFBPassword());
}

TServerCredentials::~TServerCredentials()
{
    SetDBAdminPassword(fSavedPassword);
    SetDBAdminUser(fSavedUser);
}

// fCredentials is declared first, so the credentials are in place before this body runs. The
// globals are switched only after the three copies have been attempted; a failed copy is reported
// and the loop goes on.
TProgramInstall::TProgramInstall()
    : fDir(QDir::tempPath() + QStringLiteral("/trovelink-install-XXXXXX")), fSavedAppDir(GAppDir),
      fSavedIniFileName(GIniFileName), fSavedPrefix(GDBPathPrefix)
{
    EXPECT_TRUE(fDir.isValid());
    EXPECT_TRUE(TestFBServerRunning()) << "the test server is not running on " << TestFBServer().toStdString();
    for (const char *name : {"trovelink.fdb", "trovelink_tasks.fdb", "trovelink_logs.fdb"}) {
        const QString file = QString::fromLatin1(name);
        const QString target = FilePath(file);
        EXPECT_TRUE(QFile::copy(QDir(ProgramDatabasesDir()).filePath(file), target)) << name;
        // QFile::copy also copies the permissions, so a read-only source would give a database
        // that cannot be written.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    }
    GAppDir = Folder();
    GIniFileName = Folder() + kTrovelinkIniFile;
    GDBPathPrefix = PathPrefix();
}

// The body runs before the members are destroyed, so the globals no longer name the folder when
// fDir removes it; the credentials are restored last.
TProgramInstall::~TProgramInstall()
{
    GAppDir = fSavedAppDir;
    GIniFileName = fSavedIniFileName;
    GDBPathPrefix = fSavedPrefix;
}

QString TProgramInstall::Folder() const
{
    // The trailing slash lets FilePath and the ini file name be formed by plain appending.
    return fDir.path() + QLatin1Char('/');
}

QString TProgramInstall::PathPrefix() const
{
    return TestFBServer() + QLatin1Char(':') + Folder();
}

std::unique_ptr<TpFIBDatabase> TProgramInstall::Connect(const QString &AFileName) const
{
    auto db = ServerConnection(FilePath(AFileName));
    db->Open();
    return db;
}

void UseLocalDatabase(TtlSyncTask &ATask, const QString &APath)
{
    ATask.SetLocalDBServerName(TestFBServer());
    ATask.SetLocalDBFileName(APath);
}

} // namespace tltest
