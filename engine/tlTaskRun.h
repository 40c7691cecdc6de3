#pragma once

// One run of a task (TtlSyncTask::Execute) and what it leaves behind: how it ended, the run
// identifier its log lines carry, the export window, the last export time and the services
// its executers use.

#include "engine/tlRunContext.h"
#include "engine/tlTaskSettings.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

class TtlSyncTask;

// How a task's last run ended. Reason says why a run failed or did not run; empty for a success.
enum class TtlRunResult : std::uint8_t { Succeeded, Failed, NotRun };
struct TtlRunOutcome
{
    TtlRunResult Result = TtlRunResult::NotRun;
    QString Reason;
};

class TtlTaskRun
{
public:
    // ATask outlives the run.
    explicit TtlTaskRun(TtlSyncTask &ATask) : fTask(ATask) {}
    TtlTaskRun(const TtlTaskRun &) = delete;
    TtlTaskRun &operator=(const TtlTaskRun &) = delete;

    // One run: reloads the task, clears the temporary folder, stamps a new run identifier, fixes
    // the export window (from ExecuteSince, the last export time, to the ERP server's time), on
    // a scheduled run advances and saves the schedule, and lets the task executer registered
    // for the transport import and export. A run that exported moves the last export time.
    // True only when the task was already running and nothing was done. How the run ended is
    // LastOutcome: a database error, a lost connection or a usage fault that leaves the
    // executer fails the run with an ERRORS line; a run that started always logs
    // "Tarefa terminada.".
    bool Execute(bool AIsManualExecute, TtlTaskType AExecuteType, double AExecuteSince, double AExecuteUntil);
    // The outcome of the last call of Execute (NotRun before any).
    const TtlRunOutcome &LastOutcome() const { return fLastOutcome; }
    bool IsRunning() const { return fRunning; }
    void SetRunning(bool AValue) { fRunning = AValue; }
    // Deletes the run's leftover files (*.sql, *.xml, *.xsv, *.7z) from the temporary folder.
    void ClearTempFolder();
    // The wall clock of the run services, as a Delphi date.
    double Now() const;
    // The local ERP database's clocks, to the millisecond (as the stamps are): the server's
    // CURRENT_TIMESTAMP (Now) and the database's change clock (Clock: the latest stamp a change
    // there was given, or Now when later; Now without a change clock), moved past every stamp
    // given so far when AAdvance, and to at least AAtLeast; the transaction that read them, and
    // the oldest active read-write transaction of another connection that has written a record
    // or runs a statement (0 when none), with its start by the server's clock. No dates when
    // the server cannot be asked; AWhy then says why (the server that does not answer, named
    // with the database).
    struct TServerClock
    {
        QDateTime Now, Clock;
        qint64 Transaction = 0;
        qint64 OldestWriter = 0;
        QDateTime OldestWriterStart;
    };
    TServerClock ReadServerClock(QString *AWhy = nullptr, bool AAdvance = false, const QDateTime &AAtLeast = {});
    // Where the last export's window ended, the change clock it read and the transaction that
    // read it (invalid and 0 before the first).
    struct TExportMark
    {
        QDateTime End, Clock;
        qint64 Transaction = 0;
    };
    // The end of the next export's window: the change clock, or earlier where a transaction
    // still open may commit rows it stamped before it; never more than a day ahead of the
    // server's clock, and never before the last window's end. Invalid without a clock.
    static QDateTime ExportWindowEnd(const TServerClock &AClock, const TExportMark &APrevious);

    // The services the task's runs use; empty slots are the program's own.
    TtlRunServices &RunServices() { return fRunServices; }
    const TtlRunServices &RunServices() const { return fRunServices; }
    // The run identifier of the current or last run (with braces).
    const QString &ExecuteID() const { return fExecuteID; }
    void SetExecuteID(const QString &AValue) { fExecuteID = AValue; }
    // Delphi dates: the start of the last run that exported, and the current export window.
    double LastTimeStamp() const { return fLastTimeStamp; }
    void SetLastTimeStamp(double AValue) { fLastTimeStamp = AValue; }
    // The change clock the last export read, and the transaction that read it.
    const QDateTime &LastClock() const { return fLastClock; }
    void SetLastClock(const QDateTime &AValue) { fLastClock = AValue; }
    qint64 LastClockTransaction() const { return fLastClockTransaction; }
    void SetLastClockTransaction(qint64 AValue) { fLastClockTransaction = AValue; }
    double ExecuteSince() const { return fExecuteSince; }
    void SetExecuteSince(double AValue) { fExecuteSince = AValue; }
    double ExecuteUntil() const { return fExecuteUntil; }
    void SetExecuteUntil(double AValue) { fExecuteUntil = AValue; }
    // The change clock at the start of a run whose window is its own (0 for a window given by
    // hand): rows stamped at or after it are ahead of the clock (a change that replaced one an
    // import brought from a site whose clock is ahead) and go out with this run, not once the
    // clock has reached them; up to ExportDayLimit, a day past the server's clock, the latest
    // stamp a receiver takes.
    double ExportAheadOf() const { return fExportAheadOf; }
    void SetExportAheadOf(double AValue) { fExportAheadOf = AValue; }
    double ExportDayLimit() const { return fExportDayLimit; }
    void SetExportDayLimit(double AValue) { fExportDayLimit = AValue; }
    // The latest stamp the run's import takes, a day past the server's clock at the run's start
    // (whatever window the export has); invalid when the clock could not be read.
    const QDateTime &LatestTaken() const { return fLatestTaken; }
    void SetLatestTaken(const QDateTime &AValue) { fLatestTaken = AValue; }

private:
    // The part of Execute from the export window to the executer's end.
    TtlRunOutcome ExecuteRun(const TtlTaskExecuterRegistry::TEntry &AEntry, bool AIsManualExecute,
                             TtlTaskType AExecuteType, double AExecuteSince, double AExecuteUntil);
    // A line about the run's end: one the logs database cannot take is on standard error, and
    // its error does not replace the run's.
    void WriteQuietly(void (TtlSyncTask::*AWrite)(const QString &), const QString &AText);

    TtlSyncTask &fTask;
    TtlRunServices fRunServices;
    TtlRunOutcome fLastOutcome;
    QString fExecuteID;
    double fLastTimeStamp = 0;
    double fExecuteSince = 0;
    double fExecuteUntil = 0;
    double fExportAheadOf = 0;
    double fExportDayLimit = 0;
    QDateTime fLatestTaken;
    QDateTime fLastClock;
    qint64 fLastClockTransaction = 0;
    bool fRunning = false;
};
