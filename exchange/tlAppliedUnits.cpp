#include "exchange/tlAppliedUnits.h"

#include "engine/tlTaskClasses.h"
#include "exchange/tlFileNames.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlErrors.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The widths of the record's SENDER and names.
constexpr qsizetype kKeyWidth = 1024;

// A text from outside as the ISO8859_1 connection can carry it, one form for writing and
// looking up alike.
QString Stored(const QString &AText)
{
    return WithCodesOutsideAnsi(AText);
}

// A transaction of its own on the logs database and a query in it.
struct TWork
{
    TWork(TpFIBDatabase &ADatabase, const QStringList &AParams, const QString &ASQL)
    {
        Tr.SetDefaultDatabase(&ADatabase);
        Tr.TRParams() = AParams;
        Q.SetDatabase(&ADatabase);
        Q.SetTransaction(&Tr);
        Q.SetSQL(ASQL);
        Tr.StartTransaction();
    }
    // The transaction's destructor rolls back what was not committed.
    TpFIBTransaction Tr;
    TpFIBQuery Q;
};

// A name from outside as the record's columns take it; it only says which file or exchange a
// row was, so one past the width is cut.
QString StorableName(const QString &AName)
{
    return Stored(AName).left(kKeyWidth);
}

} // namespace

QString FileDigest(const QString &APath, QString &AWhy)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        AWhy = file.errorString();
        return {};
    }
    QCryptographicHash hash(kContentDigest);
    if (!hash.addData(&file) || !file.atEnd()) {
        AWhy = file.errorString();
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

TtlAppliedUnits::TtlAppliedUnits(TtlSyncTask &ATask) : fTask(ATask)
{}

int TtlAppliedUnits::KeepDays(const TtlSyncTask &ATask)
{
    const qint64 resendDays = (qint64(std::max(ATask.ResendAfterHours(), 0)) * 10 + 23) / 24;
    return int(std::clamp<qint64>(resendDays, 90, 36500));
}

QString TtlAppliedUnits::SenderForm(const QString &ASender)
{
    return StorableName(ASender.trimmed().toLower());
}

bool TtlAppliedUnits::Open()
{
    fDb = fTask.OpenSyncDB() ? fTask.tlLogsDB() : nullptr;
    return fDb != nullptr;
}

TpFIBDatabase &TtlAppliedUnits::Db() const
{
    if (!fDb)
        throw EFIBClientError(u"O registo das sincronizações importadas não foi aberto."_s);
    return *fDb;
}

QList<TtlAppliedRecord> TtlAppliedUnits::Find(const QStringList &ADigests)
{
    QList<TtlAppliedRecord> found;
    TWork work(Db(), FIBReadOnlyParams(),
               u"SELECT WHOLE, APPLIED_AT, UNIT_NAME FROM APPLIED_UNITS WHERE TASK_ID = ? AND UNIT_KEY = ?"_s);
    for (const QString &digest : ADigests) {
        work.Q.ExecWP({fTask.IDWithoutBraces(), digest});
        if (!work.Q.Eof())
            found.push_back({digest, work.Q.Fields()[0]->AsInteger() == 1, work.Q.Fields()[1]->AsDateTime(),
                             work.Q.Fields()[2]->AsString()});
        work.Q.Close();
    }
    work.Tr.Commit();
    return found;
}

void TtlAppliedUnits::Record(const QList<TtlAppliedFile> &AFiles, const QString &AUnitName, bool AWhole)
{
    if (AFiles.isEmpty())
        return;
    // A file seen again (applied in part, brought back by a person) takes the new state.
    TWork work(Db(), FIBWriteNoWaitParams(),
               u"UPDATE OR INSERT INTO APPLIED_UNITS (TASK_ID, PROCESS_ID, UNIT_KEY, FILE_NAME, UNIT_NAME, SENDER, "
               "STAMP, WHOLE, APPLIED_AT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) MATCHING (TASK_ID, "
               "UNIT_KEY)"_s);
    for (const TtlAppliedFile &file : AFiles) {
        work.Q.ExecWP({fTask.IDWithoutBraces(), QString(fTask.ExecuteID()).remove(u'{').remove(u'}'), file.Digest,
                       StorableName(file.Name), StorableName(AUnitName), SenderForm(file.Sender),
                       file.Stamp.isEmpty() ? QVariant() : QVariant(file.Stamp), AWhole ? 1 : 0});
        work.Q.Close();
    }
    work.Tr.Commit();
}

void TtlAppliedUnits::Prune()
{
    const QString task = fTask.IDWithoutBraces();
    Db().Execute(u"DELETE FROM APPLIED_UNITS WHERE TASK_ID = ? AND APPLIED_AT < DATEADD(CAST(? AS INTEGER) DAY TO "
                 "CURRENT_TIMESTAMP)"_s,
                 {task, -KeepDays(fTask)});
    // However many come within those days: the oldest go first.
    Db().Execute(u"DELETE FROM APPLIED_UNITS WHERE TASK_ID = ? AND ID < (SELECT MIN(N.ID) FROM (SELECT FIRST %1 ID "
                 "FROM APPLIED_UNITS WHERE TASK_ID = ? ORDER BY ID DESC) N)"_s.arg(kMaxRecords),
                 {task, task});
}
