#pragma once

// A throwaway Firebird database for tests: a fresh file in a temporary folder, created through
// the embedded engine (or the test server with a "host/port:" prefix), dropped at the end.

#include "platform/firebird/pFIBDatabase.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tltest {

// The SYSDBA password of the test server (environment TROVELINK_TEST_FB_PASSWORD).
QString TestFBPassword();
// "127.0.0.1/PORT" of the test server (environment TROVELINK_TEST_FB_PORT, default 31050).
QString TestFBServer();
// True when the test server answers on its port.
bool TestFBServerRunning();

class TTestDatabase
{
public:
    // remote: create through the test server instead of the embedded engine.
    explicit TTestDatabase(bool remote = false, const QString &charset = QStringLiteral("ISO8859_1"));
    ~TTestDatabase();
    // The connection string ("/tmp/.../test.fdb" or "127.0.0.1/31050:/tmp/.../test.fdb").
    const QString &DBName() const { return fDBName; }
    QStringList Params() const;
    // A new connection object on the database (not connected).
    std::unique_ptr<TpFIBDatabase> NewConnection() const;
    TpFIBDatabase &Db() { return *fDb; }
    // Runs DDL or DML and commits.
    void Exec(const QString &sql);

private:
    QTemporaryDir fDir;
    QString fDBName;
    QString fCharset;
    std::unique_ptr<TpFIBDatabase> fDb;
};

} // namespace tltest
