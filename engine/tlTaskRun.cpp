#include "engine/tlTaskRun.h"

#include "engine/tlTaskClasses.h"

#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/util/MyUtils.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBError.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

using namespace Qt::StringLiterals;

double TtlTaskRun::Now() const
{
    return DateTimeToDelphi(fRunServices.Clock ? fRunServices.Clock() : CurrentWallClock());
}

void TtlTaskRun::ClearTempFolder()
{
    if (fTask.TempFolder().isEmpty())
        return;
    // The folder is group-writable: only regular files at its top are removed, looked at
    // through the folder itself (opened without following a link), so that no link leads the
    // clean-up elsewhere. Besides the run's files: the ".tmp" of a transfer and the ".part"
    // of a packing that did not end.
    static const QStringList suffixes{u".sql"_s, u".xml"_s, u".xsv"_s, u".7z"_s, u".tmp"_s, u".part"_s};
    QString path = fTask.TempFolder();
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1); // a trailing "/" would make the open follow a link
    const int dir = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    DIR *entries = ::fdopendir(dir);
    if (!entries) {
        ::close(dir);
        return;
    }
    auto closeFolder = Finally([entries] { ::closedir(entries); });
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(entries)) {
        const QString name = QFile::decodeName(entry->d_name);
        for (const QString &suffix : suffixes)
            if (name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive)) {
                names << QByteArray(entry->d_name);
                break;
            }
    }
    for (const QByteArray &name : std::as_const(names)) {
        struct stat st
        {};
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dir, name.constData(), 0); // a file that stays is no error
    }
}

namespace {

// A read-only transaction of its own on ADatabase, started, with a query on it.
struct TReadOnlyQuery
{
    explicit TReadOnlyQuery(TpFIBDatabase *ADatabase)
    {
        Transaction.SetDefaultDatabase(ADatabase);
        Transaction.TRParams() = FIBReadOnlyParams();
        Transaction.StartTransaction();
        Query.SetDatabase(ADatabase);
        Query.SetTransaction(&Transaction);
    }

    TpFIBTransaction Transaction;
    TpFIBQuery Query;
};

// The change clock's values are milliseconds since this wall-clock time (see the trigger).
const QDateTime kClockEpoch = WallClock(QDate(2000, 1, 1), QTime(0, 0));

QDateTime FromClock(qint64 AMilliseconds)
{
    return kClockEpoch.addMSecs(AMilliseconds);
}

qint64 ToClock(const QDateTime &AWhen)
{
    return AWhen.isValid() ? kClockEpoch.msecsTo(ToWallClock(AWhen)) : 0;
}

} // namespace

QDateTime TtlTaskRun::ExportWindowEnd(const TServerClock &AClock, const TExportMark &APrevious)
{
    if (!AClock.Clock.isValid())
        return {};
    QDateTime end = AClock.Clock;
    if (AClock.OldestWriter > 0) {
        // A transaction still open may have stamped rows before the clock moved, and commits
        // them after this export: the window ends before them. Its stamps are no earlier than the
        // clock at its start, so one that began after the last export moved the clock holds the
        // window at what that export read; an older one was open then too, and holds it where it
        // stood. Only without that export's mark (a first export, the database restored, which
        // numbers its transactions anew) is its start by the server's clock the bound.
        const bool known = APrevious.Transaction > 0 && APrevious.Transaction <= AClock.Transaction
                           && APrevious.Clock.isValid();
        if (!known)
            end = std::min(end, AClock.OldestWriterStart);
        else if (AClock.OldestWriter > APrevious.Transaction)
            end = std::min(end, APrevious.Clock);
        else
            end = APrevious.End;
    }
    // No receiver takes a change stamped more than a day ahead of its clock: those wait, and the
    // window with them.
    if (AClock.Now.isValid())
        end = std::min(end, AClock.Now.addDays(1).addMSecs(1));
    // A window never ends before it begins.
    return APrevious.End.isValid() ? std::max(end, APrevious.End) : end;
}

TtlTaskRun::TServerClock TtlTaskRun::ReadServerClock(QString *AWhy, bool AAdvance, const QDateTime &AAtLeast)
{
    if (!fTask.OpenLocalDB()) {
        if (AWhy && !fTask.LocalDBFileName().isEmpty())
            *AWhy = GLastDBErrorText.Value();
        return {};
    }
    try {
        TServerClock clock;
        {
            // The database's clock moved past every stamp given so far, in one request on the
            // server; without the clock (tracking of an earlier version), the server's.
            TReadOnlyQuery read(fTask.DBLocal());
            TpFIBQuery &q = read.Query;
            q.SetSQL(u"SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'TL$CLOCK'"_s);
            q.ExecQuery();
            const bool hasClock = q.Fields()[0]->AsInteger() > 0;
            q.Close();
            if (hasClock && AAdvance) {
                q.SetSQL(u"EXECUTE BLOCK (AT_LEAST BIGINT = ?) RETURNS (NOW_ TIMESTAMP, CLOCK_ BIGINT) AS "
                         "DECLARE VARIABLE G BIGINT; DECLARE VARIABLE T BIGINT; BEGIN "
                         "NOW_ = CURRENT_TIMESTAMP; "
                         "T = DATEDIFF(MILLISECOND FROM TIMESTAMP '2000-01-01 00:00:00' TO NOW_); "
                         "G = GEN_ID(TL$CLOCK, 0); "
                         "IF (G + 1 > T) THEN T = G + 1; "
                         "IF (AT_LEAST > T) THEN T = AT_LEAST; "
                         "CLOCK_ = GEN_ID(TL$CLOCK, T - G); SUSPEND; END"_s);
                q.Params()[0]->SetValue(ToClock(AAtLeast));
            } else if (hasClock) {
                q.SetSQL(u"SELECT CURRENT_TIMESTAMP, GEN_ID(TL$CLOCK, 0) FROM RDB$DATABASE"_s);
            } else {
                q.SetSQL(u"SELECT CURRENT_TIMESTAMP, CAST(NULL AS BIGINT) FROM RDB$DATABASE"_s);
            }
            q.ExecQuery();
            clock.Now = ToWallClock(q.Fields()[0]->AsDateTime());
            if (!clock.Now.isValid())
                return {};
            clock.Clock = q.Fields()[1]->IsNull() ? clock.Now : std::max(clock.Now, FromClock(q.Fields()[1]->AsInt64()));
            q.Close();
            read.Transaction.Commit();
        }
        // After the clock moved, in a transaction of its own: one that starts later stamps at
        // least what was read. Every transaction listed is open. One that may have stamped a row
        // not yet committed has written a record, or has a statement under way; one that has
        // done neither stamps what it writes from now on. A read-only one stamps nothing; this
        // connection's are the task's.
        TReadOnlyQuery read(fTask.DBLocal());
        TpFIBQuery &q = read.Query;
        const QString writers = u"FROM MON$TRANSACTIONS T JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = T.MON$STAT_ID "
                                "WHERE T.MON$READ_ONLY = 0 AND T.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                "AND (R.MON$RECORD_INSERTS + R.MON$RECORD_UPDATES + R.MON$RECORD_DELETES > 0 "
                                "OR EXISTS (SELECT 1 FROM MON$STATEMENTS S WHERE S.MON$TRANSACTION_ID = "
                                "T.MON$TRANSACTION_ID AND S.MON$STATE <> 0))"_s;
        q.SetSQL(u"SELECT CURRENT_TRANSACTION, (SELECT MIN(T.MON$TRANSACTION_ID) %1), "
                 "(SELECT MIN(T.MON$TIMESTAMP) %1) FROM RDB$DATABASE"_s.arg(writers));
        q.ExecQuery();
        clock.Transaction = q.Fields()[0]->AsInt64();
        clock.OldestWriter = q.Fields()[1]->IsNull() ? 0 : q.Fields()[1]->AsInt64();
        clock.OldestWriterStart = ToWallClock(q.Fields()[2]->AsDateTime());
        q.Close();
        read.Transaction.Commit();
        return clock;
    } catch (const EFIBLostConnect &e) {
        // The server went under the open connection: an attach says whether it answers, naming
        // it and the database, as the start-up does.
        if (AWhy)
            *AWhy = fTask.OpenLocalDB() ? e.Message() : GLastDBErrorText.Value();
        return {};
    } catch (const EFIBError &e) {
        if (AWhy)
            *AWhy = e.Message();
        return {};
    }
}

bool TtlTaskRun::Execute(bool AIsManualExecute, TtlTaskType AExecuteType, double AExecuteSince, double AExecuteUntil)
{
    if (fRunning)
        return true;
    fLastOutcome = {TtlRunResult::NotRun, {}};
    const TtlTaskExecuterRegistry *registry = fRunServices.TaskExecuters ? fRunServices.TaskExecuters
                                                                         : RegisteredTaskExecuters;
    if (!registry) {
        fLastOutcome.Reason = u"Não há executores de tarefas registados: a tarefa não foi executada."_s;
        return false;
    }
    try {
        fTask.LoadFromDB(false);
    } catch (const EStreamError &e) {
        // An exchange folder that cannot be made: the run cannot deliver or fetch anything.
        WriteQuietly(&TtlSyncTask::WriteErrorLog, e.Message());
        fLastOutcome = {TtlRunResult::Failed, e.Message()};
        return false;
    } catch (const EDatabaseError &e) {
        WriteQuietly(&TtlSyncTask::WriteErrorLog, e.Message());
        fLastOutcome = {TtlRunResult::Failed, e.Message()};
        return false;
    }
    if (!fTask.FolderError().isEmpty()) {
        // A shared folder that is not there (a share not mounted): this task cannot deliver or
        // fetch anything, and says so under its own name.
        WriteQuietly(&TtlSyncTask::WriteErrorLog,
                     u"A tarefa \"%1\" falhou: %2"_s.arg(fTask.Name(), fTask.FolderError()));
        fLastOutcome = {TtlRunResult::Failed, fTask.FolderError()};
        return false;
    }
    SetRunning(true);
    auto idle = Finally([this] { SetRunning(false); });
    ClearTempFolder();
    fExecuteID = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    const auto *entry = registry->FindByName(fTask.GetTransportName());
    if (!entry) {
        const QString reason = u"O transporte [%1] da tarefa não tem executor: a tarefa não foi executada."_s.arg(
            fTask.GetTransportName());
        WriteQuietly(&TtlSyncTask::WriteErrorLog, reason);
        fLastOutcome = {TtlRunResult::NotRun, reason};
        return false;
    }

    // Whatever ends the run, it ends with its outcome and "Tarefa terminada.". A fault that
    // none of these catches still reaches the caller, and the run stays failed.
    fLastOutcome = {TtlRunResult::Failed, u"A execução da tarefa foi interrompida por um erro."_s};
    auto ended = Finally([this] { WriteQuietly(&TtlSyncTask::WriteEventLog, u"Tarefa terminada."_s); });
    // ALine is the ERRORS line, AReason what the window adds to its own "A tarefa falhou: ".
    const auto fail = [this](const QString &AReason, const QString &ALine) {
        WriteQuietly(&TtlSyncTask::WriteErrorLog, ALine);
        fLastOutcome = {TtlRunResult::Failed, AReason};
    };
    const auto failWith = [&fail](const QString &AMessage) { fail(AMessage, u"A tarefa falhou: %1"_s.arg(AMessage)); };
    try {
        fTask.WriteEventLog(u"A iniciar a tarefa: %1 - %2."_s.arg(fTask.Name(), fTask.ID()));
        fLastOutcome = ExecuteRun(*entry, AIsManualExecute, AExecuteType, AExecuteSince, AExecuteUntil);
    } catch (const EFIBLostConnect &e) {
        const QString reason = u"A ligação à base de dados perdeu-se: %1"_s.arg(e.Message());
        fail(reason, reason);
    } catch (const EFIBSystemError &e) {
        const QString reason = u"O servidor da base de dados não pôde continuar: %1"_s.arg(e.Message());
        fail(reason, reason);
    } catch (const EDatabaseError &e) {
        // A statement refused outside a row, a connection closed under the run, a usage or
        // mapping fault of an executer.
        failWith(e.Message());
    } catch (const EUtilError &e) {
        failWith(e.Message());
    } catch (const EtlTaskError &e) {
        failWith(e.Message());
    } catch (const EAbort &) {
        const QString reason = u"A execução da tarefa foi interrompida."_s;
        fail(reason, reason);
    } catch (const EtlRunStopped &e) {
        // Between two units of work: the line says where, and what the next run does.
        fail(e.Message(), e.Message());
    }
    return false;
}

TtlRunOutcome TtlTaskRun::ExecuteRun(const TtlTaskExecuterRegistry::TEntry &AEntry, bool AIsManualExecute,
                                     TtlTaskType AExecuteType, double AExecuteSince, double AExecuteUntil)
{
    // Every run records when it ran, so that the editor's "Última Execução" tells of manual
    // runs too. A scheduled run advances its schedule first, so that a run that fails is not
    // repeated before its next due time; a manual one leaves the schedule as it is.
    fTask.SetExecuteLastRun(Now());
    if (!AIsManualExecute)
        fTask.UpdateSchedule();
    fTask.SaveToDB(true);
    // Tables tracked by an earlier version stamp their changes as this one does from now on, on
    // the database's change clock, made first (a server that does not answer is the run's
    // failure, said where the run meets it).
    QStringList tables;
    for (int i = 0; i < fTask.Tables().Count(); ++i)
        if (fTask.Tables().Items(i).Active())
            tables << fTask.Tables().Items(i).Name();
    const QStringList notUpgraded = fTask.UpgradeTriggers(tables);
    for (const QString &failure : notUpgraded)
        fTask.WriteErrorLog(u"O controlo de alterações da tabela %1 não pôde ser atualizado: as suas alterações "
                            "continuam a ser datadas só pelo relógio do servidor."_s.arg(failure));
    // The window is read on the clock that stamps the rows, which never goes back: it starts
    // where the last one ended and ends at the clock, moved past every stamp given so far, or
    // before what a transaction still open may have stamped.
    const bool exports = TaskTypeExports(fTask.TaskType()) && TaskTypeExports(AExecuteType);
    const TExportMark previous{fLastTimeStamp > 0 ? DateTimeFromDelphi(fLastTimeStamp) : QDateTime(), fLastClock,
                                fLastClockTransaction};
    QString why;
    const TServerClock clock = ReadServerClock(&why, exports, previous.End);
    QDateTime until = ExportWindowEnd(clock, previous);
    if (!until.isValid()) {
        if (exports) {
            const QString reason =
                u"Não foi possível ler a hora do servidor da base de dados local: a tarefa não foi executada."_s
                + (why.isEmpty() ? QString() : u"\n"_s + why);
            fTask.WriteErrorLog(reason);
            return {TtlRunResult::Failed, reason};
        }
        until = DateTimeFromDelphi(Now());
    }
    const double startTime = DateTimeToDelphi(until);
    fExecuteSince = fLastTimeStamp;
    fExecuteUntil = startTime;
    fExportAheadOf = clock.Clock.isValid() ? DateTimeToDelphi(clock.Clock) : 0;
    fExportDayLimit = clock.Now.isValid() ? DateTimeToDelphi(clock.Now.addDays(1)) : 0;
    fLatestTaken = clock.Now.isValid() ? clock.Now.addDays(1) : QDateTime();
    if (AIsManualExecute) {
        if (AExecuteSince > 0)
            fExecuteSince = AExecuteSince;
        if (AExecuteUntil > 0)
            fExecuteUntil = AExecuteUntil;
        if (AExecuteSince > 0 || AExecuteUntil > 0)
            fExportAheadOf = fExportDayLimit = 0;
    }

    const QString notCreated = u"Erro ao criar objecto executor da tarefa."_s;
    std::unique_ptr<TtlTaskExecuter> executer;
    try {
        executer = AEntry.Factory(fTask);
    } catch (const EAbort &) {
        fTask.WriteEventLog(notCreated);
        return {TtlRunResult::Failed, notCreated};
    } catch (const EFIBError &) {
        fTask.WriteEventLog(notCreated);
        return {TtlRunResult::Failed, notCreated};
    }
    const TtlExecution executed = executer->Execute(AExecuteType);
    const TtlTaskResults &results = executed.Results;
    // What was exported is recorded even when the import half of the run failed.
    if (TaskTypeExports(AExecuteType) && (executed.Succeeded || results.Contains(tltrExported))) {
        if (AExecuteSince == 0 && AExecuteUntil == 0) {
            fLastTimeStamp = startTime;
            fLastClock = clock.Clock;
            fLastClockTransaction = clock.Transaction;
        }
        fTask.WriteEventLog(u"A guardar a tarefa."_s);
        fTask.SaveToDB(true);
    }
    if (!executed.Succeeded) {
        const bool importFailed = TaskTypeImports(fTask.TaskType()) && TaskTypeImports(AExecuteType) && !results.Contains(tltrImported);
        const bool exportFailed = TaskTypeExports(fTask.TaskType()) && TaskTypeExports(AExecuteType) && !results.Contains(tltrExported);
        const QString reason = importFailed && exportFailed ? u"A tarefa não foi importada nem exportada."_s
                               : exportFailed               ? u"A tarefa não foi exportada."_s
                                                            : u"A tarefa não foi importada."_s;
        return {TtlRunResult::Failed, reason};
    }
    if (!notUpgraded.isEmpty())
        return {TtlRunResult::Failed, u"O controlo de alterações de tabelas da tarefa não pôde ser atualizado."_s};
    // The rest went; these wait for the clock and would otherwise wait unseen.
    if (executed.HeldAhead > 0)
        return {TtlRunResult::Failed, u"Há registos alterados datados mais de um dia à frente do relógio do servidor "
                                      "da base de dados local: não foram exportados."_s};
    fTask.WriteEventLog(u"Tarefa concluída com sucesso."_s);
    return {TtlRunResult::Succeeded, {}};
}

void TtlTaskRun::WriteQuietly(void (TtlSyncTask::*AWrite)(const QString &), const QString &AText)
{
    try {
        (fTask.*AWrite)(AText);
    } catch (const EDatabaseError &) {
        // the line is on standard error (the task keeps what the logs database refuses there)
    }
}
