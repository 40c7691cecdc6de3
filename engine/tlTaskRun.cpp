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
#include <QTimeZone>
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

TtlTaskRun::TServerClock TtlTaskRun::ReadServerClock(QString *AWhy)
{
    if (!fTask.OpenLocalDB()) {
        if (AWhy && !fTask.LocalDBFileName().isEmpty())
            *AWhy = GLastDBErrorText.Value();
        return {};
    }
    try {
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(fTask.DBLocal());
        tr.TRParams() = FIBReadOnlyParams();
        tr.StartTransaction();
        TpFIBQuery q;
        q.SetDatabase(fTask.DBLocal());
        q.SetTransaction(&tr);
        // Every transaction listed is open. One that may have stamped a row not yet committed
        // has written a record, or has a statement under way (a statement stamps its rows with
        // its own start); one that has done neither stamps what it writes from now on, after
        // this statement's CURRENT_TIMESTAMP, and an idle one of the ERP's forms must not hold
        // the window back. A read-only one stamps nothing; this connection's are the task's.
        q.SetSQL(u"SELECT CURRENT_TIMESTAMP, (SELECT MIN(T.MON$TIMESTAMP) FROM MON$TRANSACTIONS T "
                 "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = T.MON$STAT_ID "
                 "WHERE T.MON$READ_ONLY = 0 AND T.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                 "AND (R.MON$RECORD_INSERTS + R.MON$RECORD_UPDATES + R.MON$RECORD_DELETES > 0 "
                 "OR EXISTS (SELECT 1 FROM MON$STATEMENTS S WHERE S.MON$TRANSACTION_ID = T.MON$TRANSACTION_ID "
                 "AND S.MON$STATE <> 0))) FROM RDB$DATABASE"_s);
        q.ExecQuery();
        const QDateTime now = q.Fields()[0]->AsDateTime();
        const QDateTime oldest = q.Fields()[1]->AsDateTime();
        q.Close();
        tr.Commit();
        if (!now.isValid())
            return {};
        return {ToWallClock(now), ToWallClock(oldest.isValid() && oldest < now ? oldest : now)};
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

QDateTime ExportWindowStart(const QDateTime &ASince, const QDateTime &AUntil, const QTimeZone &AZone)
{
    if (!ASince.isValid() || !AUntil.isValid() || !AZone.isValid())
        return ASince;
    QDateTime start = ASince;
    // Wall-clock values read as instants, a day either side: every offset a zone has is less.
    for (const QTimeZone::OffsetData &change : AZone.transitions(ASince.addDays(-1), AUntil.addDays(1))) {
        const int before = AZone.offsetFromUtc(change.atUtc.addSecs(-1));
        const int back = before - change.offsetFromUtc;
        if (back <= 0)
            continue;
        // The clock goes from `from` back to `to` (wall-clock values). A start or end inside the
        // repeated hour is read on the side that widens the window.
        const QDateTime from = ToWallClock(change.atUtc.toUTC().addSecs(before));
        const QDateTime to = from.addSecs(-back);
        if (ASince < from && AUntil >= to && to < start)
            start = to;
    }
    return start;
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
    // The window ends at the ERP server's clock, which stamps the rows, and never after the
    // start of a transaction still open there: its rows carry stamps earlier than their commit.
    QString why;
    const TServerClock clock = ReadServerClock(&why);
    QDateTime until = clock.ExportUntil;
    if (!until.isValid()) {
        if (TaskTypeExports(fTask.TaskType()) && TaskTypeExports(AExecuteType)) {
            const QString reason =
                u"Não foi possível ler a hora do servidor da base de dados local: a tarefa não foi executada."_s
                + (why.isEmpty() ? QString() : u"\n"_s + why);
            fTask.WriteErrorLog(reason);
            return {TtlRunResult::Failed, reason};
        }
        until = DateTimeFromDelphi(Now());
    }
    // Tables tracked by an earlier version stamp their changes as this one does from now on (a
    // server that does not answer is the run's failure, said where the run meets it).
    QStringList tables;
    for (int i = 0; i < fTask.Tables().Count(); ++i)
        if (fTask.Tables().Items(i).Active())
            tables << fTask.Tables().Items(i).Name();
    const QStringList notUpgraded = clock.Now.isValid() ? fTask.UpgradeTriggers(tables) : QStringList();
    for (const QString &failure : notUpgraded)
        fTask.WriteErrorLog(u"O controlo de alterações da tabela %1 não pôde ser atualizado: as suas alterações "
                            "continuam a ser datadas só pelo relógio do servidor."_s.arg(failure));
    const double startTime = DateTimeToDelphi(until);
    fExecuteSince = fLastTimeStamp;
    if (fLastTimeStamp > 0)
        fExecuteSince = DateTimeToDelphi(
            ExportWindowStart(DateTimeFromDelphi(fLastTimeStamp), until, QTimeZone::systemTimeZone()));
    fExecuteUntil = startTime;
    fExportAheadOf = clock.Now.isValid() ? DateTimeToDelphi(clock.Now) : 0;
    if (AIsManualExecute) {
        if (AExecuteSince > 0)
            fExecuteSince = AExecuteSince;
        if (AExecuteUntil > 0)
            fExecuteUntil = AExecuteUntil;
        if (AExecuteSince > 0 || AExecuteUntil > 0)
            fExportAheadOf = 0;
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
    const bool succeeded = executer->Execute(AExecuteType);
    // What was exported is recorded even when the import half of the run failed.
    if (TaskTypeExports(AExecuteType) && (succeeded || executer->TaskResults().Contains(tltrExported))) {
        if (AExecuteSince == 0 && AExecuteUntil == 0)
            fLastTimeStamp = startTime;
        fTask.WriteEventLog(u"A guardar a tarefa."_s);
        fTask.SaveToDB(true);
    }
    if (!succeeded) {
        const TtlTaskResults &results = executer->TaskResults();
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
    if (executer->HeldAheadRows() > 0)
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
