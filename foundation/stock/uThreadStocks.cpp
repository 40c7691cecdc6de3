// The background queue of stock and order jobs.

#include "foundation/stock/uStocks.h"

#include "platform/core/tlScopeGuard.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <type_traits>

TThreadStockController *GThreadStockController = nullptr;

namespace {

// The user name handed to Execute, by the queued jobs as well as the immediate calls.
const QString kUserName = QStringLiteral("trovelink");

// The document part of a task key: type, series, number and year, each followed by ".".
QString DocumentPrefix(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries)
{
    // Document FT, series A, number 12, year 2024 gives "FT.A.12.2024.". The closing dot matters
    // to the prefix tests below: number 1 gives "FT.A.1.", which cannot match a key of number 12.
    return ADocType + u'.' + ADocSeries + u'.' + QString::number(ADocNumber) + u'.' + QString::number(ADocYear) + u'.';
}

// Tells the callback, when there is one, how the immediate processing of a document ended.
void ReportDocument(const TThreadCallback &ACallback, qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                    const QString &ADocSeries, int AMovDelta, bool AResult)
{
    if (!ACallback)
        return;
    TDocItem item(ADocNumber, ADocYear, ADocType, ADocSeries);
    item.SetUserI(AMovDelta);
    item.SetResult(AResult);
    ACallback(item);
}

} // namespace

TThreadStockController::TThreadStockController(const TThreadCallback &ACallback, TpFIBDatabase *AConnection,
                                               const QString &AFilial, QObject *AParent)
    : QObject(AParent)
{
    // The queued connection below carries the report in an event, so Qt's meta-type system has to
    // know TDocItem.
    qRegisterMetaType<TDocItem>();
    // One job at a time; each is started only once the one before has ended here. The one
    // thread stays, so the worker's connection is used and closed where it was opened.
    fPool.setMaxThreadCount(1);
    fPool.setExpiryTimeout(-1);
    // The worker starts without processors. Run creates them on the pool thread, and so their
    // connections belong to that thread and not to this one.
    fWorker = std::make_unique<TStockWorker>();
    // TaskEnded is emitted on the pool thread; the queued connection brings TaskTerminated back to
    // this object's thread. That is why fThreads and fTaskRunning need no lock.
    connect(this, &TThreadStockController::TaskEnded, this, &TThreadStockController::TaskTerminated,
            Qt::QueuedConnection);
    SetProperties(ACallback, AConnection, AFilial);
}

TThreadStockController::~TThreadStockController()
{
    // Nothing waiting starts any more; the running job holds its own connection and ends first.
    if (fTaskRunning && !fThreads.isEmpty())
        fThreads.erase(fThreads.begin() + 1, fThreads.end());
    else
        fThreads.clear();
    // The running job's lambda uses this object, so it must end before the members go. Its
    // TaskEnded is still an undelivered event and is dropped with the object: that job's callback
    // is not called.
    fPool.waitForDone();
    // The worker is destroyed on the pool thread, where its processors were made; the second wait
    // keeps this object alive until that is done.
    fPool.start([this] { fWorker.reset(); });
    fPool.waitForDone();
}

void TThreadStockController::SetProperties(const TThreadCallback &ACallback, TpFIBDatabase *AConnection,
                                           const QString &AFilial)
{
    // The connection and the branch are read when a job is queued, so jobs already waiting keep
    // the old ones. The callback is read when a job ends, so a new one also gets the reports of
    // jobs queued earlier. The connection is kept as a plain pointer and must outlive its use
    // here.
    fConnection = AConnection;
    fCallBack = ACallback;
    fTabGeralFilial = AFilial;
}

QString TThreadStockController::TaskKey(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                        const QString &ADocSeries, int AMovDelta)
{
    return DocumentPrefix(ADocNumber, ADocYear, ADocType, ADocSeries) + QString::number(AMovDelta);
}

void TThreadStockController::ResetFlags()
{
    // The three flags are meant for one document: AddTask copies them into the job,
    // StockProcessNow into its controller, and afterwards they go back to true for the next one.
    fProcessesEncomendas = true;
    fProcessesGuias = true;
    fProcessesPontos = true;
}

void TThreadStockController::Queue(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                   const QString &ADocSeries, int AMovDelta)
{
    AddTask(TStockTask::tkStock, ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
}

void TThreadStockController::QueueEncomenda(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                            const QString &ADocSeries, int AMovDelta)
{
    AddTask(TStockTask::tkEncomenda, ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
}

void TThreadStockController::AddTask(TStockTask::TKind AKind, qint32 ADocNumber, qint32 ADocYear,
                                     const QString &ADocType, const QString &ADocSeries, int AMovDelta)
{
    // The list has no lock, so jobs may be queued from the controller's own thread only.
    Q_ASSERT(QThread::currentThread() == thread());
    // A new job lifts an earlier cancel; otherwise StartNextTask would clear the list with this
    // job in it.
    fCancelExecution = false;
    const QString key = TaskKey(ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
    const QString prefix = DocumentPrefix(ADocNumber, ADocYear, ADocType, ADocSeries);
    // Only a repeat of the document's last job, while that job still waits, adds nothing: the
    // document's jobs always run in the order they were queued.
    for (qsizetype i = fThreads.size() - 1; i >= 0; --i) {
        // With 1 and then -1 waiting for a document, another 1 is added, because the last job is
        // -1; another -1 is dropped. Stock and order jobs are compared only with their own kind.
        const TStockTask &task = fThreads.at(i);
        if (task.Kind != AKind || !task.Key.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // The running job is the first entry. It may already have read the document, so a repeat
        // of it is queued to run again.
        const bool running = fTaskRunning && i == 0;
        if (!running && task.Key.compare(key, Qt::CaseInsensitive) == 0)
            return;
        break;
    }
    TStockTask task;
    // The key cannot identify a job, as a repeat may wait while the same key runs; the number can.
    task.Id = fNextTaskId++;
    task.Kind = AKind;
    task.Key = key;
    task.DocNumber = ADocNumber;
    task.DocYear = ADocYear;
    task.DocType = ADocType;
    task.DocSeries = ADocSeries;
    task.MovDelta = AMovDelta;
    // From here on the job is a snapshot: later changes to the flags, the connection or the branch
    // do not reach it.
    task.StkProcessesEncomendas = fProcessesEncomendas;
    task.StkProcessesGuias = fProcessesGuias;
    task.StkProcessesPontos = fProcessesPontos;
    // The connection's parameters are read here, on the controller's thread; the worker connects
    // from this copy and does not touch fConnection.
    task.DBConnection = TStockConnectionParams::Of(fConnection);
    task.DBFilial = fTabGeralFilial;
    task.UserName = kUserName;
    // Makes Run save the document's movements before processing when the delta is 1.
    task.Queued = true;
    fThreads.append(task);
    StartNextTask();
    ResetFlags();
}

void TThreadStockController::StartNextTask()
{
    // Called after each job is added and after each job ends. While one runs this does nothing, as
    // TaskTerminated will call it again.
    if (fTaskRunning)
        return;
    // A cancel takes effect between jobs: the running one has ended by now, and those still
    // waiting are dropped unrun.
    if (fCancelExecution)
        fThreads.clear();
    if (fThreads.isEmpty()) {
        if (OnAllFinishedCallback)
            OnAllFinishedCallback(*this);
        emit AllFinished();
        return;
    }
    // Set before the start, so that a job queued from now on is only appended.
    fTaskRunning = true;
    // The pool thread works on copies of the job and of fTaskBody, because this thread may change
    // the list meanwhile.
    const TStockTask task = fThreads.first();
    fPool.start([this, task, body = fTaskBody] {
        // Filled in before the job runs, so that a failed job's report still names its document
        // and delta.
        TDocItem report(task.DocNumber, task.DocYear, task.DocType, task.DocSeries);
        report.SetUserI(task.MovDelta);
        // The edge of the worker thread: whatever ends the job is reported, never lost with
        // the thread.
        try {
            // When fTaskBody is set it runs in place of the worker.
            report = body ? body(task) : fWorker->Run(task);
        } catch (const EAbort &) {
            report.SetResult(false);
            report.SetUserS(QStringLiteral("Sem ligação à base de dados."));
        } catch (const EtlError &error) {
            report.SetResult(false);
            report.SetUserS(error.Message());
        } catch (const std::exception &error) {
            report.SetResult(false);
            report.SetUserS(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            report.SetResult(false);
            report.SetUserS(QStringLiteral("Erro desconhecido no processamento de stocks."));
        }
        emit TaskEnded(task.Id, report);
    });
}

TDocItem TThreadStockController::ExecuteTask(const TStockTask &ATask)
{
    // Runs the job on the caller's thread with a worker of its own, whose processors go on return.
    // Nothing is queued or sent to the callback, and exceptions reach the caller instead of
    // becoming a report.
    TStockWorker worker;
    return worker.Run(ATask);
}

TStockWorker::TStockWorker() = default;

TStockWorker::~TStockWorker()
{
    Release();
}

void TStockWorker::Release()
{
    // The stored connection parameters and branch stay; the next job's prepare builds the
    // processor it needs from that job's own values.
    fStock.reset();
    fEncomenda.reset();
}

TDocItem TStockWorker::Run(const TStockTask &ATask)
{
    // The kept processors were built for one connection and branch. A job for another must not run
    // on them, so both are dropped before the new values are noted.
    if (!(ATask.DBConnection == fConnection) || ATask.DBFilial != fFilial) {
        Release();
        fConnection = ATask.DBConnection;
        fFilial = ATask.DBFilial;
    }
    // A processor kept from an earlier job reads the reference tables again; one whose
    // connection was found lost is replaced.
    auto prepare = [&](auto &AController) {
        using TController = typename std::remove_reference_t<decltype(AController)>::element_type;
        // The order matters: a lost connection empties the pointer first, so that the test below
        // creates a new processor instead of reading tables over the dead one. The returned
        // pointer stays owned by the worker and is invalid after Release.
        if (AController && !AController->ConnectionOpen())
            AController.reset();
        if (AController)
            AController->ReloadReferenceTables();
        else
            AController = std::make_unique<TController>(nullptr, ATask.DBConnection, ATask.DBFilial);
        return AController.get();
    };
    // Whatever ends the job in an error lets the processors go with their connections.
    auto release = OnFailure([this] { Release(); });
    TDocItem report(ATask.DocNumber, ATask.DocYear, ATask.DocType, ATask.DocSeries);
    report.SetUserI(ATask.MovDelta);
    bool result;
    TMovimentosController *used = nullptr;
    if (ATask.Kind == TStockTask::tkStock) {
        TStockController &controller = *prepare(fStock);
        used = &controller;
        // Set for every job, as a kept processor still has the flags of the job before.
        controller.SetProcessesEncomendas(ATask.StkProcessesEncomendas);
        controller.SetProcessesGuias(ATask.StkProcessesGuias);
        controller.SetProcessesPontos(ATask.StkProcessesPontos);
        // The save has to come before Execute. Jobs with another delta, or with Queued false, go
        // straight to Execute.
        if (ATask.Queued && ATask.MovDelta == 1)
            controller.SaveDocEmStockMovs(ATask.DocNumber, ATask.DocYear, ATask.DocType, ATask.DocSeries);
        result = controller.Execute(ATask.UserName, ATask.DocNumber, ATask.DocYear, ATask.DocType, ATask.DocSeries,
                                    ATask.MovDelta);
    } else {
        TEncomendaController &controller = *prepare(fEncomenda);
        used = &controller;
        if (ATask.Queued && ATask.MovDelta == 1)
            controller.SaveDocEmEncMovs(ATask.DocNumber, ATask.DocYear, ATask.DocType, ATask.DocSeries);
        result = controller.Execute(ATask.UserName, ATask.DocNumber, ATask.DocYear, ATask.DocType, ATask.DocSeries,
                                    ATask.MovDelta);
    }
    // Set before EndJob, so that a database error there leaves the job reported as done.
    report.SetResult(result);
    if (!result) {
        report.SetUserS(QStringLiteral("Há movimentos do documento que não foram processados."));
        // A failure may come of a connection that is no longer usable: the next job connects again.
        Release();
        return report;
    }
    // What the job committed stands whatever ending its reads meets; a processor that cannot
    // end them is not kept.
    try {
        // Only EFIBError is absorbed here. Any other exception leaves Run through the release
        // guard, and StartNextTask reports the job as failed.
        used->EndJob();
    } catch (const EFIBError &) {
        Release();
    }
    return report;
}

void TThreadStockController::TaskTerminated(quint64 ATaskId, const TDocItem &AReport)
{
    // The job is still listed while its report is handled: the queue is not idle before that.
    if (fCallBack)
        fCallBack(AReport);
    // The callback above may have queued more jobs; they were only appended, because fTaskRunning
    // is still true.
    for (qsizetype i = 0; i < fThreads.size(); ++i) {
        if (fThreads.at(i).Id == ATaskId) {
            fThreads.removeAt(i);
            break;
        }
    }
    // Both the removal above and this reset must precede StartNextTask: it runs the first entry,
    // which would be the ended job again, and returns at once while the flag is set.
    fTaskRunning = false;
    StartNextTask();
}

bool TThreadStockController::IsKeyQueued(const QString &AKey) const
{
    // Covers the running job as well as the waiting ones. Keys do not hold the kind, so a stock
    // job and an order job of the same document and delta match each other.
    for (const TStockTask &task : fThreads)
        if (task.Key.compare(AKey, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TThreadStockController::ProcessStock(TStockController &AController, const QString &AUserName, qint32 ADocNumber,
                                          qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                                          int AMovDelta)
{
    // If Execute throws, the exception goes to the caller and the callback is not told.
    const bool result = AController.Execute(AUserName, ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
    ReportDocument(fCallBack, ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta, result);
    return result;
}

bool TThreadStockController::StockProcessNow(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                             const QString &ADocSeries, int AMovDelta)
{
    // Processing here runs on the caller's thread and on fConnection, beside the queue. A key that
    // is waiting or running is refused, so false means either refused or failed; only a failure
    // reaches the callback.
    if (IsKeyQueued(TaskKey(ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta)))
        return false;
    TStockController controller(this, fConnection, fTabGeralFilial);
    controller.SetProcessesEncomendas(fProcessesEncomendas);
    controller.SetProcessesGuias(fProcessesGuias);
    controller.SetProcessesPontos(fProcessesPontos);
    // Reset before the processing, so that an exception in it cannot leave this document's flags
    // to the next.
    ResetFlags();
    return ProcessStock(controller, kUserName, ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
}

bool TThreadStockController::StockProcessNow(const QString &AArtigo, int AMovDelta)
{
    if (IsKeyQueued(AArtigo + u'.' + QString::number(AMovDelta)))
        return false;
    TStockController controller(this, fConnection, fTabGeralFilial);
    controller.SetProcessesEncomendas(fProcessesEncomendas);
    controller.SetProcessesGuias(fProcessesGuias);
    controller.SetProcessesPontos(fProcessesPontos);
    // Unlike the document variant, this one also hands the callback to the controller itself.
    controller.SetCallBack(fCallBack);
    ResetFlags();
    const bool result = controller.Execute(kUserName, AArtigo, AMovDelta);
    if (fCallBack) {
        TDocItem item;
        // There is no document to name, so the text field carries the article; in the report of a
        // failed queued job it carries the error message.
        item.SetUserS(AArtigo);
        item.SetUserI(AMovDelta);
        item.SetResult(result);
        fCallBack(item);
    }
    return result;
}

bool TThreadStockController::EncomendaProcessNow(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                                 const QString &ADocSeries, int AMovDelta)
{
    if (IsKeyQueued(TaskKey(ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta)))
        return false;
    TEncomendaController controller(this, fConnection, fTabGeralFilial);
    // The order controller is not given the flags, but they are used up all the same and do not
    // pass to the next document.
    ResetFlags();
    const bool result = controller.Execute(kUserName, ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
    ReportDocument(fCallBack, ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta, result);
    return result;
}

bool TThreadStockController::IsExecuting(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                         const QString &ADocSeries) const
{
    // Matches the running job whatever its delta; waiting jobs do not count.
    return fTaskRunning && !fThreads.isEmpty()
           && fThreads.first().Key.startsWith(DocumentPrefix(ADocNumber, ADocYear, ADocType, ADocSeries));
}

bool TThreadStockController::WaitUntilIdle(std::chrono::milliseconds ALimit)
{
    // Without this test an idle queue would wait out the whole limit, as no AllFinished would
    // come.
    if (!IsExecuting())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    // The nested loop also delivers other events, so callbacks and slots of the program can run
    // before this method returns.
    connect(this, &TThreadStockController::AllFinished, &loop, &QEventLoop::quit);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ALimit);
    // A job's end reaches this thread as an event, so it cannot pass before the loop runs.
    loop.exec();
    // Either signal ends the loop, so the state is asked again: after a timeout with jobs left the
    // answer is false.
    return !IsExecuting();
}

QString TThreadStockController::RunningTaskKey() const
{
    return fTaskRunning && !fThreads.isEmpty() ? fThreads.first().Key : QString();
}

QStringList TThreadStockController::TaskKeys() const
{
    QStringList keys;
    // In queue order, so while a job runs its key comes first.
    for (const TStockTask &task : fThreads)
        keys.append(task.Key);
    return keys;
}
