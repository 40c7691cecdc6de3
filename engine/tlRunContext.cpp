#include "engine/tlRunContext.h"

#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/MainModule.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/erp/uTabelasController.h"

#include <QCoreApplication>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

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

// The task's own EVENTS and ERRORS.
class TtlTaskLogSink : public ItlLogSink
{
public:
    explicit TtlTaskLogSink(TtlSyncTask &ATask) : fTask(ATask) {}
    void WriteEventLog(const QString &AText) override { fTask.WriteEventLog(AText); }
    void WriteErrorLog(const QString &AText) override { fTask.WriteErrorLog(AText); }

private:
    TtlSyncTask &fTask;
};

// Until the ERP data layer's background queue is part of the program, stock work cannot be
// queued: a family that tries is told so loudly rather than losing the work.
class TtlUnavailableStockQueue : public ItlStockQueue
{
public:
    void Prepare(TpFIBDatabase &, const QString &) override {}
    void Queue(qint32, qint32, const QString &, const QString &, int) override { Refuse(); }
    void QueueEncomenda(qint32, qint32, const QString &, const QString &, int) override { Refuse(); }
    bool IsExecuting() const override { return false; }
    bool WaitUntilIdle(std::chrono::milliseconds) override { return true; }
    QString RunningTaskKey() const override { return {}; }
    void ReleaseControllerCaches() override { ReleaseErpControllerCaches(); }

private:
    [[noreturn]] static void Refuse()
    {
        throw EtlError(u"A fila de processamento de stocks não está disponível."_s);
    }
};

} // namespace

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
    static TtlUnavailableStockQueue queue;
    return queue;
}

TtlRunContext::TtlRunContext(TtlSyncTask &ATask)
    : fTask(ATask)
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
