// The task's database side: its TASKS row, its log lines and the primary keys of its tables.

#include "engine/tlTaskClasses.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlDBUtils.h"
#include "engine/tlTaskClassesDetail.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/util/tlIniFile.h"
#include "foundation/util/MyUtils.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlScopeGuard.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tlTaskDetail;

namespace {

// ---------------------------------------------------------------- dates and paths

// TASKS holds the date-times as TIMESTAMP; 0 ("not set") as NULL. The values are wall-clock
// days and times: they travel as the fields of a UTC value, since a local one cannot hold a
// time that summer time skips.
const QDate kDelphiEpoch(1899, 12, 30);
constexpr qint64 kMsecsPerDay = 86400000;

QVariant DelphiToColumn(double AValue)
{
    if (AValue == 0 || !std::isfinite(AValue))
        return {};
    // Before the epoch the whole part counts back while the fraction still runs forward.
    qint64 days = qint64(std::trunc(AValue));
    qint64 msecs = std::llround(std::fabs(AValue - double(days)) * double(kMsecsPerDay));
    if (msecs >= kMsecsPerDay) {
        msecs -= kMsecsPerDay;
        days += AValue < 0 ? -1 : 1;
    }
    return QDateTime(kDelphiEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)), Qt::UTC);
}

double DelphiFromColumn(const TField *AField)
{
    if (AField->IsNull())
        return 0;
    const QDateTime value = AField->Value().toDateTime();
    const double days = double(kDelphiEpoch.daysTo(value.date()));
    const double fraction = double(value.time().msecsSinceStartOfDay()) / double(kMsecsPerDay);
    return days >= 0 ? days + fraction : days - fraction;
}

} // namespace

QString TtlSyncTask::GetTablePrimaryKey(const QString &ATableName)
{
    QString result;
    if (!OpenLocalDB())
        return result;
    TpFIBQuery &q = *fConnections->QR2Local();
    q.Close();
    // A read-write transaction left open on an idle task would hold back the export window of
    // every task on the same database, which ends before the oldest one still open.
    TpFIBTransaction &tr = *q.Transaction();
    const bool started = !tr.Active();
    auto done = Finally([&] {
        q.Close();
        if (started && tr.Active())
            tr.Commit();
    });
    q.SetSQL(u"SELECT RC.RDB$CONSTRAINT_NAME, IDX.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS RC, "
             "RDB$INDEX_SEGMENTS IDX WHERE (IDX.RDB$INDEX_NAME = RC.RDB$INDEX_NAME) AND "
             "(RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY') AND (RC.RDB$RELATION_NAME = :t) "
             "ORDER BY RC.RDB$RELATION_NAME, IDX.RDB$FIELD_POSITION"_s);
    q.ParamByName(u"t"_s)->SetAsString(ATableName);
    q.ExecQuery();
    for (; !q.Eof(); q.Next()) {
        if (!result.isEmpty())
            result += u';';
        result += TrimRight(q.Fields()[1]->AsString());
    }
    return result;
}

// ================================================================ TASKS

bool TtlSyncTask::LoadFromDB(bool AHeaderOnly)
{
    // The scheduler's pass and each run read the task first: connections the server has cut
    // since the last read (a restart) are opened again here.
    DropLostConnections();
    if (!OpenSyncDB())
        return false;
    TpFIBDataSet &ds = *fConnections->tlTasksDS();
    ds.Close();
    auto done = Finally([&] {
        ds.Close();
        CommitWhenActive(fConnections->tlTasksTRR());
    });
    ds.ParamByName(u"TASK_ID"_s)->SetAsString(CheckedColumnText(IDWithoutBraces(), u"TASK_ID"_s));
    ds.Open();
    if (ds.IsEmpty())
        return false;
    TMyIniFile header{QString()};
    header.SetText(ds.FieldByName(u"HEADER"_s)->AsString());
    // The transport first, before the temporary folder is made.
    TtlTaskSettings stored;
    stored.ReadHeaderKeys(header);
    SetTransportKind(stored.TransportKind());
    SetTempFolder(AppFolder() + u"Temp/"_s);
    ReadHeader(header);
    if (!AHeaderOnly) {
        if (OpenLocalDB()) {
            TMyIniFile tables{QString()};
            tables.SetText(ds.FieldByName(u"TABLES"_s)->AsString());
            ReplaceTables(tables);
        } else {
            // The run would go on with the tables of an earlier load: say so, and why (the
            // server's reason, in the program's words first).
            const QString why = LocalDBFileName().isEmpty() ? QString() : u"\n"_s + GLastDBErrorText.Value();
            WriteErrorLog(u"Não foi possível abrir a base de dados local da tarefa (%1:%2); a lista de tabelas "
                          "não foi lida."_s.arg(GetLocalDBServerName(), LocalDBFileName())
                          + why);
        }
    }
    SetActive(ds.FieldByName(u"IS_ACTIVE"_s)->AsBoolean());
    SetName(ds.FieldByName(u"NAME"_s)->AsString());
    SetExecuteLastRun(DelphiFromColumn(ds.FieldByName(u"LAST_RUN"_s)));
    SetExecuteNextRun(DelphiFromColumn(ds.FieldByName(u"NEXT_RUN"_s)));
    SetExecuteExpireAt(DelphiFromColumn(ds.FieldByName(u"EXPIRE_AT"_s)));
    SetLastTimeStamp(DelphiFromColumn(ds.FieldByName(u"LAST_STAMP"_s)));
    const TField *clock = ds.FieldByName(u"LAST_CLOCK"_s);
    SetLastClock(clock->IsNull() ? QDateTime() : ToWallClock(clock->AsDateTime()));
    SetLastClockTransaction(ds.FieldByName(u"LAST_CLOCK_TX"_s)->AsInt64());
    SetExecuteFirstRun(DelphiFromColumn(ds.FieldByName(u"START_AT"_s)));
    SetExecuteRepeatEvery(DelphiFromColumn(ds.FieldByName(u"REPEAT_EVERY"_s)));
    SetExecuteWeekDays(ds.FieldByName(u"WEEK_DAYS"_s)->AsInteger());
    SetExecuteManual(ds.FieldByName(u"MANUAL_RUN"_s)->AsBoolean());
    return true;
}

void TtlSyncTask::SaveToDB(bool AHeaderOnly)
{
    if (!OpenSyncDB())
        return;
    // Both texts first: a value that cannot be stored leaves the row as it was.
    const QString taskId = CheckedColumnText(IDWithoutBraces(), u"TASK_ID"_s);
    const QString name = CheckedColumnText(Name(), u"NAME"_s);
    const QString header = CheckedColumnText(HeaderText(), u"HEADER"_s);
    const QString tables = CheckedColumnText(TablesText(), u"TABLES"_s);
    TpFIBDataSet &ds = *fConnections->tlTasksDS();
    ds.Close();
    CommitWhenActive(fConnections->tlTasksTRW());
    CommitWhenActive(fConnections->tlTasksTRR());
    fConnections->tlTasksTRR()->StartTransaction();
    auto done = Finally([&] {
        ds.Close();
        CommitWhenActive(fConnections->tlTasksTRR());
    });
    ds.ParamByName(u"TASK_ID"_s)->SetAsString(taskId);
    ds.Open();
    const bool isNew = ds.IsEmpty();
    if (isNew)
        ds.Append();
    else
        ds.Edit();
    auto set = [&](const char *AField, const QVariant &AValue) {
        ds.FieldByName(QString::fromLatin1(AField))->SetValue(AValue);
    };
    set("TASK_ID", taskId);
    set("IS_ACTIVE", Active());
    set("NAME", name);
    set("LAST_RUN", DelphiToColumn(ExecuteLastRun()));
    set("NEXT_RUN", DelphiToColumn(ExecuteNextRun()));
    set("EXPIRE_AT", DelphiToColumn(ExecuteExpireAt()));
    set("LAST_STAMP", DelphiToColumn(LastTimeStamp()));
    set("LAST_CLOCK", LastClock().isValid() ? QVariant(LastClock()) : QVariant());
    set("LAST_CLOCK_TX", LastClockTransaction() > 0 ? QVariant(LastClockTransaction()) : QVariant());
    set("START_AT", DelphiToColumn(ExecuteFirstRun()));
    set("REPEAT_EVERY", DelphiToColumn(ExecuteRepeatEvery()));
    set("WEEK_DAYS", ExecuteWeekDays());
    set("MANUAL_RUN", ExecuteManual());
    if (isNew || !AHeaderOnly) {
        set("HEADER", header);
        set("TABLES", tables);
    }
    ds.Post();
    CommitWhenActive(fConnections->tlTasksTRW());
}

std::optional<double> TtlSyncTask::OtherExportsSince(const QString &ATableName)
{
    if (!OpenSyncDB())
        return std::nullopt;
    TpFIBTransaction &tr = *fConnections->tlTasksTRR();
    const bool started = !tr.Active();
    tr.EnsureActive();
    TpFIBQuery q;
    q.SetDatabase(fConnections->tlTasksDB());
    q.SetTransaction(&tr);
    auto done = Finally([&] {
        q.Close();
        if (started)
            QuietlyCommit(&tr);
    });
    q.SetSQL(u"SELECT HEADER, TABLES, LAST_STAMP FROM TASKS WHERE IS_ACTIVE AND TASK_ID <> ?"_s);
    q.ExecWP({IDWithoutBraces()});
    std::optional<double> since;
    for (; !q.Eof(); q.Next()) {
        TMyIniFile header{QString()};
        header.SetText(q.Fields()[0]->AsString());
        TtlTaskSettings other;
        other.ReadHeaderKeys(header);
        if (!TaskTypeExports(other.TaskType()) || other.LocalDBFileName() != LocalDBFileName()
            || other.GetLocalDBServerName() != GetLocalDBServerName())
            continue;
        TMyIniFile tables{QString()};
        tables.SetText(q.Fields()[1]->AsString());
        TtlTableCollection items(nullptr, nullptr, nullptr);
        items.LoadFromINI(tables);
        const TtlTableItem *item = items.FindItemByName(ATableName);
        if (!item || !item->Active() || !item->AllowExport())
            continue;
        const double last = q.Fields()[2]->IsNull() ? 0 : DateTimeToDelphi(ToWallClock(q.Fields()[2]->AsDateTime()));
        since = since ? std::min(*since, last) : last;
    }
    return since;
}

void TtlSyncTask::Delete()
{
    if (!OpenSyncDB())
        return;
    TpFIBDataSet &ds = *fConnections->tlTasksDS();
    ds.Close();
    auto done = Finally([&] {
        CommitWhenActive(fConnections->tlTasksTRW());
        ds.Close();
        CommitWhenActive(fConnections->tlTasksTRR());
    });
    ds.ParamByName(u"TASK_ID"_s)->SetAsString(CheckedColumnText(IDWithoutBraces(), u"TASK_ID"_s));
    ds.Open();
    if (!ds.IsEmpty())
        ds.Delete();
}

// ================================================================ log lines

namespace {

// The longest log line written as a text; longer ones go as a blob.
constexpr qsizetype kLogTextLength = 8000;
// Short lines in a row go in together, one statement for up to kLogBlockLines of them: a
// request a line would cost the logs database as much as each imported row costs the ERP's.
constexpr qsizetype kLogBlockLines = 100;
constexpr qsizetype kLogBlockTextLength = 250;

// EXECUTE BLOCK inserting the first :N of the lines :T0 ... of one task and run into ATable, in
// order. One text for any count: prepared once, where a statement of each count would be made
// ready again (a hundred inserts compiled by the server) at nearly every batch of a row loop,
// whose batches end with a count of their own.
QString BuildLogBlockInsert(const QString &ATable)
{
    QStringList header{u"TASK_ID VARCHAR(38) = :TASK_ID"_s, u"PROCESS_ID VARCHAR(38) = :PROCESS_ID"_s,
                       u"N INTEGER = :N"_s};
    QString body;
    for (qsizetype i = 0; i < kLogBlockLines; ++i) {
        header << u"T%1 VARCHAR(%2) = :T%1"_s.arg(i).arg(kLogBlockTextLength);
        body += u"IF (N > %2) THEN INSERT INTO %1 (TASK_ID, PROCESS_ID, TEXT) VALUES (:TASK_ID, :PROCESS_ID, :T%2); "_s
                    .arg(ATable)
                    .arg(i);
    }
    return u"EXECUTE BLOCK ("_s + header.join(u", "_s) + u") AS BEGIN "_s + body + u"END"_s;
}

// The same text at every batch: built once for each of the run log's tables.
QString LogBlockInsert(const QString &ATable)
{
    static const QString events = BuildLogBlockInsert(u"EVENTS"_s);
    static const QString errors = BuildLogBlockInsert(u"ERRORS"_s);
    if (ATable == u"EVENTS"_s)
        return events;
    if (ATable == u"ERRORS"_s)
        return errors;
    return BuildLogBlockInsert(ATable);
}

// A log line must not be lost for one character the columns cannot carry: that character
// goes in as its code.
QString LogColumnText(const QString &AText)
{
    return WithCodesOutsideAnsi(AText);
}

} // namespace

void TtlSyncTask::WriteLogToStandardError(const QString &ATable, const QString &AText) const
{
    const QString line = u"trovelink %1 [%2 %3 %4] %5: %6\n"_s.arg(FormatSQLDateTime(CurrentWallClock()), Name(), fID,
                                                                   ExecuteID(), ATable, AText);
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void TtlSyncTask::WriteLog(const QString &ATable, const QStringList &ATexts)
{
    if (ATexts.isEmpty())
        return;
    if (!OpenSyncDB()) {
        for (const QString &text : ATexts)
            WriteLogToStandardError(ATable, text);
        return;
    }
    // Lines the database refuses are kept on standard error before the error goes on.
    auto refused = OnFailure([&] {
        for (const QString &text : ATexts)
            WriteLogToStandardError(ATable, text);
    });
    // Single lines on one query, blocks of lines on the other, so that each keeps its statement
    // prepared; both on the same transaction.
    TpFIBQuery &q = *fConnections->tlLogsQR1();
    TpFIBQuery &blocks = *fConnections->tlLogsQR2();
    q.Transaction()->EnsureActive();
    {
        auto done = Finally([&] {
            q.Close();
            blocks.Close();
            CommitWhenActive(q.Transaction());
        });
        // A text the server turns into the blob itself costs one request a line, not the three
        // of a blob the client makes; only a line too long for a text goes as a blob.
        const QString insert = u"INSERT INTO %1 (TASK_ID, PROCESS_ID, TEXT) VALUES (:TASK_ID, :PROCESS_ID, %2);"_s;
        const QString asText = insert.arg(ATable, u"CAST(:TEXT AS VARCHAR(%1))"_s.arg(kLogTextLength));
        const QString asBlob = insert.arg(ATable, u":TEXT"_s);
        const QString taskId = LogColumnText(IDWithoutBraces());
        const QString processId = LogColumnText(QString(ExecuteID()).remove(u'{').remove(u'}'));
        QStringList texts;
        texts.reserve(ATexts.size());
        for (const QString &line : ATexts)
            texts << LogColumnText(line);
        for (qsizetype i = 0; i < texts.size();) {
            qsizetype block = 0;
            while (block < kLogBlockLines && i + block < texts.size() && texts[i + block].size() <= kLogBlockTextLength)
                ++block;
            if (block > 1) {
                blocks.SetSQL(LogBlockInsert(ATable));
                TFIBXSQLDA &params = blocks.Params();
                params.ClearValues(); // the lines past the block's count go as NULL
                blocks.ParamByName(u"TASK_ID"_s)->SetAsString(taskId);
                blocks.ParamByName(u"PROCESS_ID"_s)->SetAsString(processId);
                blocks.ParamByName(u"N"_s)->SetAsInteger(int(block));
                // The lines' parameters follow one another, T0 first: found by position, not
                // each by its name among all the others.
                const int first = blocks.ParamByName(u"T0"_s)->Index();
                const int last = first + int(block) - 1;
                const bool inOrder = last < params.Count() && params[last]->Name() == u"T%1"_s.arg(block - 1);
                for (qsizetype k = 0; k < block; ++k)
                    (inOrder ? params[first + int(k)] : blocks.ParamByName(u"T%1"_s.arg(k)))->SetAsString(texts[i + k]);
                blocks.ExecQuery();
                i += block;
                continue;
            }
            const QString &text = texts[i++];
            q.SetSQL(text.size() <= kLogTextLength ? asText : asBlob);
            q.ParamByName(u"TASK_ID"_s)->SetAsString(taskId);
            q.ParamByName(u"PROCESS_ID"_s)->SetAsString(processId);
            q.ParamByName(u"TEXT"_s)->SetAsString(text);
            q.ExecQuery();
        }
    }
    refused.Dismiss();
    if (fOnExecuteEventLog)
        for (const QString &text : ATexts)
            fOnExecuteEventLog(*this, text);
}

void TtlSyncTask::WriteEventLogs(const QStringList &ATexts)
{
    WriteLog(u"EVENTS"_s, ATexts);
}

void TtlSyncTask::WriteEventLog(const QString &AText)
{
    WriteLog(u"EVENTS"_s, QStringList{AText});
}

void TtlSyncTask::WriteErrorLog(const QString &AText)
{
    WriteLog(u"ERRORS"_s, QStringList{AText});
}
