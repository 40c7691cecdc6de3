#include "tests/common/ErpDatabase.h"

#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tltest {

namespace {

QString CopyTemplate(const QString &target)
{
    // QFile::copy refuses to overwrite, so an earlier copy must go first; a missing one is no
    // error.
    QFile::remove(target);
    if (!QFile::copy(ErpTemplatePath(), target)) {
        ADD_FAILURE() << "cannot copy the ERP template " << ErpTemplatePath().toStdString() << " to "
                      << target.toStdString();
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an
        // empty path.
        return {};
    }
    // The copy keeps the template's read-only bits when the build tree is read-only.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    return target;
}

} // namespace

TErpDatabase::TErpDatabase() : fDir(QDir::tempPath() + QStringLiteral("/trovelink-erp-XXXXXX"))
{
    EXPECT_TRUE(fDir.isValid()) << "cannot create a temporary folder";
    fPath = CopyTemplate(fDir.filePath(QStringLiteral("erp.fdb")));
}

QString TErpDatabase::CopyAnother(const QString &fileName) const
{
    return CopyTemplate(fDir.filePath(fileName));
}

TpFIBDatabase *ConnectErpDatabase(const QString &path, bool connect)
{
    auto *db = new TpFIBDatabase();
    db->SetDBName(path);
    db->DBParams() << QStringLiteral("lc_ctype=ISO8859_1") << QStringLiteral("user_name=SYSDBA");
    if (connect)
        db->Open();
    return db;
}

// The transaction starts here and is read committed, so it sees the calls committed so far. A row
// with P and "A=1;B=NULL" becomes "P(A=1;B=NULL)".
QStringList RecordedCalls(TpFIBDatabase &db)
{
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.SetTPBMode(tpbReadCommitted);
    tr.StartTransaction();
    TpFIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQL(QStringLiteral("SELECT PROC_NAME, ARGS FROM TL_TEST_CALLS ORDER BY ID"));
    q.ExecQuery();
    QStringList calls;
    for (; !q.Eof(); q.Next())
        calls << q.Fields()[0]->AsString() + QLatin1Char('(') + q.Fields()[1]->AsString() + QLatin1Char(')');
    q.Close();
    tr.Commit();
    return calls;
}

void SetProcedureResult(TpFIBDatabase &db, const QString &procName, const QVariant &result)
{
    db.Execute(QStringLiteral("UPDATE OR INSERT INTO TL_TEST_RESULTS (PROC_NAME, RESULTADO) "
                              "VALUES (?, ?) MATCHING (PROC_NAME)"),
               {procName, result});
}

void SetProcedureFault(TpFIBDatabase &db, const QString &procName, const QString &args)
{
    // Empty arguments are stored as NULL, which stands for every call. Matching on the name alone
    // keeps one fault per procedure: a second one replaces the first even when its arguments
    // differ.
    db.Execute(QStringLiteral("UPDATE OR INSERT INTO TL_TEST_FAULTS (PROC_NAME, ARGS) VALUES (?, ?) "
                              "MATCHING (PROC_NAME)"),
               {procName, args.isEmpty() ? QVariant() : QVariant(args)});
}

} // namespace tltest
