#include "engine/tlRunContext.h"

#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/MainModule.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/erp/uTabelasController.h"
#include "foundation/stock/uStocks.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

std::atomic<TtlStopCheck> gStopCheck{nullptr};

class TtlFIBConnectionFactory : public ItlConnectionFactory
{
public:
    std::unique_ptr<TpFIBDatabase> CreateConnection(const QString &ADBName) override
    {
        return std::unique_ptr<TpFIBDatabase>(CreateFIBDatabase(nullptr, ADBName, nullptr, nullptr));
    }
};

class TtlQtEventPump : public ItlEventPump
{
public:
    void ProcessEvents() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
};

// The task's own EVENTS and ERRORS. The row loops' progress lines are stored a batch at a
// time: a line and a commit of the logs database for each imported row would double what the
// row itself costs. A batch is stored when it is full, when it is a second old, before any
// other line (so the order holds) and when the loop or the run ends.
class TtlTaskLogSink : public ItlLogSink
{
public:
    explicit TtlTaskLogSink(TtlSyncTask &ATask) : fTask(ATask) {}
    ~TtlTaskLogSink() override
    {
        try {
            FlushLog();
        } catch (const EtlError &) {
            // the lines went to standard error
        }
    }
    void WriteEventLog(const QString &AText) override
    {
        FlushLog();
        fTask.WriteEventLog(AText);
    }
    void WriteErrorLog(const QString &AText) override
    {
        FlushLog();
        fTask.WriteErrorLog(AText);
    }
    void WriteProgressLog(const QString &AText) override
    {
        if (fPending.isEmpty())
            fAge.start();
        fPending << AText;
        if (fPending.size() >= kBatch || fAge.elapsed() >= kMaxAgeMs)
            FlushLog();
    }
    void FlushLog() override
    {
        if (fPending.isEmpty())
            return;
        const QStringList lines = std::exchange(fPending, {});
        fTask.WriteEventLogs(lines);
    }

private:
    static constexpr qsizetype kBatch = 500;
    static constexpr qint64 kMaxAgeMs = 1000;
    TtlSyncTask &fTask;
    QStringList fPending;
    QElapsedTimer fAge;
};

// The ERP data layer's one background queue, GThreadStockController, made on the first import
// and re-targeted to each import's connection and branch. Its jobs copy the connection's
// settings when they are queued and open connections of their own, so a job still waiting
// when the executer is gone does not use the executer's connection.
class TtlGlobalStockQueue : public ItlStockQueue
{
public:
    void Prepare(TpFIBDatabase &AConnection, const QString &AFilial) override
    {
        // Every job's end is reported on this thread; the failures wait for the run to take them.
        const TThreadCallback report = [this](const TDocItem &AItem) {
            if (!AItem.Result())
                fFailures << u"O processamento de stocks do documento %1 %2 %3/%4 falhou: %5"_s.arg(
                    AItem.Tipo(), AItem.Serie(), QString::number(AItem.Numero()), QString::number(AItem.Ano()),
                    AItem.UserS());
        };
        if (GThreadStockController)
            GThreadStockController->SetProperties(report, &AConnection, AFilial);
        else
            GThreadStockController = new TThreadStockController(report, &AConnection, AFilial);
    }
    void Queue(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta) override
    {
        Checked().Queue(ANumero, AAno, ATipoDoc, ASerie, ADelta);
    }
    void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                        int ADelta) override
    {
        Checked().QueueEncomenda(ANumero, AAno, ATipoDoc, ASerie, ADelta);
    }
    bool IsExecuting() const override { return GThreadStockController && GThreadStockController->IsExecuting(); }
    bool WaitUntilIdle(std::chrono::milliseconds ALimit) override
    {
        using namespace std::chrono;
        if (!GThreadStockController)
            return true;
        const steady_clock::time_point deadline = steady_clock::now() + ALimit;
        if (!RunStopRequested())
            fStopDeadline.reset();
        for (;;) {
            const steady_clock::time_point now = steady_clock::now();
            // One grace for all the waits of the program's end, not one a wait.
            if (!fStopDeadline && RunStopRequested())
                fStopDeadline = now + kStopGrace;
            const steady_clock::time_point until = fStopDeadline ? std::min(deadline, *fStopDeadline) : deadline;
            if (now >= until)
                return !GThreadStockController->IsExecuting();
            // In slices, so that a request to end is seen while the queue works.
            const milliseconds slice = std::min(duration_cast<milliseconds>(until - now), kSlice);
            if (GThreadStockController->WaitUntilIdle(std::max(slice, milliseconds(1))))
                return true;
        }
    }
    QString RunningTaskKey() const override
    {
        return GThreadStockController ? GThreadStockController->RunningTaskKey() : QString();
    }
    void ReleaseControllerCaches() override { ReleaseErpControllerCaches(); }
    QStringList TakeFailures() override { return std::exchange(fFailures, {}); }

private:
    // What the queue gets once the program is ending, and the slices of its waits.
    static constexpr std::chrono::milliseconds kStopGrace{2000};
    static constexpr std::chrono::milliseconds kSlice{100};
    QStringList fFailures;
    std::optional<std::chrono::steady_clock::time_point> fStopDeadline;
    // Work queued outside an import, before the queue was readied, is refused, not lost.
    static TThreadStockController &Checked()
    {
        if (!GThreadStockController)
            throw EtlError(u"A fila de processamento de stocks não está disponível."_s);
        return *GThreadStockController;
    }
};

} // namespace

void SetRunStopCheck(TtlStopCheck ACheck)
{
    gStopCheck = ACheck;
}

bool RunStopRequested() noexcept
{
    const TtlStopCheck check = gStopCheck.load(std::memory_order_relaxed);
    return check && check();
}

QString ExportStoppedText()
{
    return u"A exportação foi interrompida: o programa vai terminar, e nada foi enviado; a próxima execução exporta "
           "estas alterações."_s;
}

QString ImportReadStoppedText()
{
    return u"A importação foi interrompida ao ler uma sincronização, antes de escrever os seus registos: o "
           "programa vai terminar, e a próxima execução importa-a."_s;
}

void ReleaseErpControllerCaches()
{
    // The ERP data module may hold the general-settings controller itself: freeing it here would
    // leave the module with a dangling object, so it stays while the module holds it.
    if (GTabGeralController && !(MyDM && MyDM->TabGeralController() == GTabGeralController))
        delete std::exchange(GTabGeralController, nullptr);
    delete std::exchange(GTabEmpresasController, nullptr);
    delete std::exchange(GTabIvasController, nullptr);
}

ItlConnectionFactory &DefaultConnectionFactory()
{
    static TtlFIBConnectionFactory factory;
    return factory;
}

ItlEventPump &DefaultEventPump()
{
    static TtlQtEventPump pump;
    return pump;
}

ItlStockQueue &DefaultStockQueue()
{
    static TtlGlobalStockQueue queue;
    return queue;
}

TtlRunContext::TtlRunContext(TtlSyncTask &ATask) : fTask(ATask)
{
    const TtlRunServices &services = ATask.RunServices();
    fConnections = services.Connections ? services.Connections : &DefaultConnectionFactory();
    if (services.Log) {
        fLog = services.Log;
    } else {
        fOwnLog = std::make_unique<TtlTaskLogSink>(ATask);
        fLog = fOwnLog.get();
    }
    fStockQueue = services.StockQueue ? services.StockQueue : &DefaultStockQueue();
    fOperator = services.Operator ? services.Operator : OperatorDialogs();
    fEventPump = services.EventPump ? services.EventPump : &DefaultEventPump();
    fTableExecuters = services.TableExecuters ? services.TableExecuters : RegisteredTableExecuters;
}

const QString &TtlRunContext::RunID() const
{
    return fTask.ExecuteID();
}

QString TtlRunContext::GetUniqueFileName() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString tail = fTask.IDLocal() + u'-' + fTask.Name();
    tail.replace(u' ', u'_');
    return now.toString(u"yyyyMMdd_HHmmsszzz"_s) + u'-' + QString::number(fGetUniqueFileNameID++) + u'-' + tail;
}
