#pragma once

// An installation of the program for engine tests: a folder holding fresh copies of the three
// databases the build makes (db/), reached through the private test server, with the data
// module's globals and the administrator password pointing at it for the test's lifetime.

#include "tests/common/ErpDatabase.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

class TpFIBDatabase;
class TtlSyncTask;

namespace tltest {

// A connection through the test server, or AServer ("127.0.0.1/PORT"), to a database file (not
// connected).
std::unique_ptr<TpFIBDatabase> ServerConnection(const QString &APath, const QString &AServer = {});

// The test server's administrator credentials as the program's own for the object's lifetime.
class TServerCredentials
{
public:
    TServerCredentials();
    ~TServerCredentials();
    TServerCredentials(const TServerCredentials &) = delete;
    TServerCredentials &operator=(const TServerCredentials &) = delete;

private:
    QString fSavedPassword, fSavedUser;
};

class TProgramInstall
{
public:
    TProgramInstall();
    ~TProgramInstall();
    TProgramInstall(const TProgramInstall &) = delete;
    TProgramInstall &operator=(const TProgramInstall &) = delete;

    // The folder with a trailing "/".
    QString Folder() const;
    QString FilePath(const QString &AName) const { return Folder() + AName; }
    // "127.0.0.1/PORT:" + Folder(), as GDBPathPrefix.
    QString PathPrefix() const;
    // A connected connection to one of the databases, through the server.
    std::unique_ptr<TpFIBDatabase> Connect(const QString &AFileName) const;

private:
    TServerCredentials fCredentials;
    QTemporaryDir fDir;
    QString fSavedAppDir, fSavedIniFileName, fSavedPrefix;
};

// Points a task's local database at an ERP database file through the test server (the
// credentials are a TServerCredentials' business).
void UseLocalDatabase(TtlSyncTask &ATask, const QString &APath);

} // namespace tltest
