#pragma once

#include "tests/common/TestPaths.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

class TpFIBDatabase;

namespace tltest {

// A fresh copy of the stand-in ERP database in a temporary folder of its own, removed with
// the object. The copy is taken from a template built once from the SQL scripts of
// tests/fixtures/erp (rebuilt by the build when a script changes), so it costs one file copy.
//
// The stand-in procedures record every call in TL_TEST_CALLS (PROC_NAME, ARGS as
// "NAME=value;NAME=value" with NULL for a null value, CALLED_AT), in a transaction of their
// own so that calls of a failed or rolled back caller are recorded too (a caller in a
// read-only transaction is answered but not recorded). A test chooses the
// RESULTADO a procedure answers with a row in TL_TEST_RESULTS (default 1) and makes a
// procedure raise the exception TL_TEST_FAULT with a row in TL_TEST_FAULTS (at every call, or at
// a call with the arguments the row names).
class TErpDatabase
{
public:
    TErpDatabase();
    // The database file, for an embedded connection (plain path).
    QString path() const { return fPath; }
    QString folder() const { return fDir.path(); }
    // A further copy of the template in the same folder, e.g. for a second site.
    QString CopyAnother(const QString &fileName) const;

private:
    QTemporaryDir fDir;
    QString fPath;
};

// A connection object on a database file (embedded), with the program's connection
// parameters; connected unless told otherwise. The caller frees it.
TpFIBDatabase *ConnectErpDatabase(const QString &path, bool connect = true);
// The recorded stand-in calls, oldest first, as "NAME(ARGS)".
QStringList RecordedCalls(TpFIBDatabase &db);
// The RESULTADO the named procedure answers from now on (NULL for an invalid value).
void SetProcedureResult(TpFIBDatabase &db, const QString &procName, const QVariant &result);
// The named procedure raises TL_TEST_FAULT from now on (after recording its call); with args
// ("NAME=value;..." as recorded) only when called with those arguments.
void SetProcedureFault(TpFIBDatabase &db, const QString &procName, const QString &args = QString());

} // namespace tltest
