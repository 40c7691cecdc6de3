#pragma once

// What a task run hands to every executer besides the task: where connections come from,
// where log lines go, the stock queue, the operator and the event pump. A task carries one set
// of these services (TtlSyncTask::RunServices); an empty slot means the program's own, so a
// test replaces one service and keeps the others.

#include "engine/tlRegisteredClasses.h"
#include "platform/core/tlErrors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class IOperatorDialogs;
class TpFIBDatabase;
class TtlSyncTask;

// Makes the connection objects of the executers (not connected).
class ItlConnectionFactory
{
public:
    virtual ~ItlConnectionFactory() = default;
    // A connection on ADBName ("server:path") with the program's connection parameters.
    virtual std::unique_ptr<TpFIBDatabase> CreateConnection(const QString &ADBName) = 0;
};

// Receives the run's log lines.
class ItlLogSink
{
public:
    virtual ~ItlLogSink() = default;
    virtual void WriteEventLog(const QString &AText) = 0;
    virtual void WriteErrorLog(const QString &AText) = 0;
    // An event line of a row loop ("A incorporar registo"): one a row, so a sink may gather
    // them and store them together, in order, before any other line and at FlushLog.
    virtual void WriteProgressLog(const QString &AText) { WriteEventLog(AText); }
    // False for a sink that drops the progress lines: the row loops then do not build them.
    virtual bool ShowsProgress() const { return true; }
    virtual void FlushLog() {}
};

// The background queue of stock and order processing that an import feeds: the table families
// queue a document's stock work, the task executer readies the queue before an import and
// waits for it afterwards.
class ItlStockQueue
{
public:
    virtual ~ItlStockQueue() = default;
    // The queue works for this connection's database and this branch from now on.
    virtual void Prepare(TpFIBDatabase &AConnection, const QString &AFilial) = 0;
    // Returns at once; ADelta 1 processes the document, -1 takes its movements back.
    virtual void Queue(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta) = 0;
    // The same for the document's order movements.
    virtual void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                                int ADelta) = 0;
    virtual bool IsExecuting() const = 0;
    // Processes events until the queue is idle or ALimit has passed; false when it is still
    // busy then. Once the program is ending (RunStopRequested) the program's queue waits a few
    // seconds more at most, all its waits together: a job cut short by the end leaves its
    // document's movements pending (STK_OK = 0), and the next run that receives them processes
    // them.
    virtual bool WaitUntilIdle(std::chrono::milliseconds ALimit) = 0;
    // The job that holds the queue, for the log line of a wait that ran out.
    virtual QString RunningTaskKey() const = 0;
    // Lets go of the ERP data layer's cached controllers (general settings, VAT rates,
    // companies), which an import may have made stale.
    virtual void ReleaseControllerCaches() = 0;
    // What the jobs that failed since the last call said, one line each, oldest first.
    virtual QStringList TakeFailures() { return {}; }
};

// Lets the window thread handle its events between rows and tables.
class ItlEventPump
{
public:
    virtual ~ItlEventPump() = default;
    virtual void ProcessEvents() = 0;
};

// The program's request to end (SIGTERM, SIGINT), as the program passes it on; without one no
// run is ever stopped. A run looks at it between two units of its work (an exchange, a row of
// its own, a master with its children, the rows of a group, a block of a file it writes or
// reads), never inside one, and ends there; a 7zz that packs or unpacks for it is ended.
using TtlStopCheck = bool (*)() noexcept;
void SetRunStopCheck(TtlStopCheck ACheck);
bool RunStopRequested() noexcept;

// The run ends between two units of its work because the program ends: what it wrote stands,
// and what it had not reached (the exchange under way too, which stays unconfirmed at its
// source, as for any passing cause) is for its next run. The run fails with this message.
class EtlRunStopped : public EtlError
{
public:
    using EtlError::EtlError;
};

// Why a run stopped in its export half: nothing of the export went, and its changes go with
// the next run's.
QString ExportStoppedText();
// Why a run stopped while it unpacked or read an exchange, before any row of it was written:
// the exchange stays where it came from, for the next run.
QString ImportReadStoppedText();

// The wall clock of the schedule (what the local clock shows).
using TtlClock = std::function<QDateTime()>;

// The services of a task's runs; nullptr (or an empty clock) is the program's own.
struct TtlRunServices
{
    ItlConnectionFactory *Connections = nullptr;
    ItlLogSink *Log = nullptr;                                // the task's EVENTS and ERRORS
    ItlStockQueue *StockQueue = nullptr;                      // the ERP data layer's queue
    IOperatorDialogs *Operator = nullptr;                     // the installed operator dialogs
    ItlEventPump *EventPump = nullptr;                        // the Qt event loop of the window thread
    TtlClock Clock;                                           // CurrentWallClock
    const TtlTaskExecuterRegistry *TaskExecuters = nullptr;   // RegisteredTaskExecuters
    const TtlTableExecuterRegistry *TableExecuters = nullptr; // RegisteredTableExecuters
};

// One run of one task, as every executer of the run sees it.
class TtlRunContext
{
public:
    // The services of ATask's RunServices, the program's own where a slot is empty.
    explicit TtlRunContext(TtlSyncTask &ATask);
    TtlRunContext(const TtlRunContext &) = delete;
    TtlRunContext &operator=(const TtlRunContext &) = delete;

    TtlSyncTask &Task() const { return fTask; }
    // The run identifier (with braces) the log lines carry.
    const QString &RunID() const;
    ItlConnectionFactory &Connections() const { return *fConnections; }
    ItlLogSink &Log() const { return *fLog; }
    ItlStockQueue &StockQueue() const { return *fStockQueue; }
    // nullptr when no dialogs are installed (a run without windows).
    IOperatorDialogs *Operator() const { return fOperator; }
    ItlEventPump &EventPump() const { return *fEventPump; }
    // The program is ending (RunStopRequested): the row loops read it between their units of
    // work. An atomic read, cheap enough for every row.
    bool StopRequested() const { return RunStopRequested(); }
    // nullptr when the registries do not exist.
    const TtlTableExecuterRegistry *TableExecuters() const { return fTableExecuters; }
    // The run's next exchange file name, without folder or extension:
    // "yyyymmdd_hhnnsszzz-N-IDLocal-Name" in UTC, blanks of the last part as "_"; N counts the
    // names of the run from 0, so that two in the same millisecond differ.
    QString GetUniqueFileName() const;

private:
    TtlSyncTask &fTask;
    ItlConnectionFactory *fConnections;
    std::unique_ptr<ItlLogSink> fOwnLog;
    ItlLogSink *fLog;
    ItlStockQueue *fStockQueue;
    IOperatorDialogs *fOperator;
    ItlEventPump *fEventPump;
    const TtlTableExecuterRegistry *fTableExecuters;
    mutable qint64 fGetUniqueFileNameID = 0;
};

// The program's own services.
ItlConnectionFactory &DefaultConnectionFactory(); // CreateFIBDatabase
ItlEventPump &DefaultEventPump();                 // QCoreApplication::processEvents
ItlStockQueue &DefaultStockQueue();               // the ERP data layer's queue
// Frees the ERP data layer's cached controllers (general settings, companies, VAT rates), each
// global cleared before its object goes; one the ERP data module still holds stays.
void ReleaseErpControllerCaches();
