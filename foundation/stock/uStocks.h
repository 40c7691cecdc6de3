#pragma once

// Stock and order movement processing and its background queue. A processor replays a
// document's movements on the warehouse stock, the article costs and the ordered quantities,
// on a connection of its own; the queue runs one document job at a time on a worker thread and
// hands each job's end back to the thread that owns the queue.
//
// One movement is one transaction: its registers, warehouse rows, price row, follow-up calls
// and the write-back of the movement row are committed together or rolled back together, so
// that a failure never leaves stock applied to a movement that is still marked pending. A
// movement that meets a concurrent writer of the same rows is rolled back and run again.

#include "foundation/db/uDBAccessBase.h"
#include "foundation/erp/uArtigos.h"
#include "foundation/erp/uTabelasController.h"
#include "foundation/util/uDocUtils.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TThreadStockController;

// The settings of a connection, copied on the caller's thread: a job opens its own connection
// from them on its own thread and never touches the caller's connection object.
struct TStockConnectionParams
{
    QString DBName;
    QStringList DBParams;
    int SQLDialect = 3;
    QString LibraryName;
    QString LibraryName64;
    int WaitForRestoreConnect = 0;

    // Empty (no DBName) for no connection.
    static TStockConnectionParams Of(const TpFIBDatabase *ADatabase);
    bool IsEmpty() const { return DBName.isEmpty(); }
    bool operator==(const TStockConnectionParams &) const = default;
};

// Told of a processed document (or article): number, year, type, series, UserI the movement
// delta, Result whether every movement that had to change was processed. Reports of queued
// jobs carry in UserS why a job failed (empty when it did not); those of an article carry the
// article code there.
using TThreadCallback = std::function<void(const TDocItem &)>;

// The connection, with its default read and update transactions, that a processor owns. It is
// the first base of a processor: opened before the data-access kit is built on it, closed after
// the kit is gone.
class TStockOwnConnection
{
protected:
    // EAbort without a database name; a connection that cannot be opened raises its error.
    explicit TStockOwnConnection(const TStockConnectionParams &AParams);
    ~TStockOwnConnection();
    TStockOwnConnection(const TStockOwnConnection &) = delete;
    TStockOwnConnection &operator=(const TStockOwnConnection &) = delete;

    TpFIBDatabase *OwnConnection() const { return fDBConnection.get(); }
    // False once the connection was found lost.
    bool OwnConnectionOpen() const { return fDBConnection && fDBConnection->Connected(); }

    bool fFreeConnection = true;
    std::unique_ptr<TpFIBDatabase> fDBConnection;
    std::unique_ptr<TpFIBTransaction> fDBReadTransaction;
    std::unique_ptr<TpFIBTransaction> fDBWriteTransaction;
};

// --- What the stock and the order processor share

// A connection of its own, the configuration controllers of the branch, the look-ups of
// document types and warehouse rows, and the run of one movement in a transaction of its own.
class TMovimentosController : private TStockOwnConnection, public TOrmControllerBase
{
public:
    ~TMovimentosController() override;

    bool IsExecuting() const { return fIsExecuting; }
    void Clear() override;
    // Reads the branch settings, VAT rates and document types again, for a processor kept from
    // one job to the next: each job sees the reference tables as they are when it starts.
    void ReloadReferenceTables();
    // Ends the transactions the processor and its controllers left open, for a processor kept
    // between jobs. Errors reach the caller.
    void EndJob();
    // The processor's connection is open (false once it was found lost).
    bool ConnectionOpen() const { return OwnConnectionOpen(); }

protected:
    // AMovimentosTable is the processor's own movement table, a constant of the program.
    TMovimentosController(const TStockConnectionParams &AConnection, const QString &AFilial,
                          const QString &AMovimentosTable);

    // The movement being processed.
    virtual TEntity *CurrentMovimento() const = 0;
    // The steps of the current movement up to its write-back, without committing; true when
    // the movement was written back.
    virtual bool ProcessMovimentoSteps(int AMode) = 0;
    // After the movement's transaction ended: a rollback may have left entities of the
    // processor changed in memory.
    virtual void MovimentoEnded(bool ACommitted) { Q_UNUSED(ACommitted); }

    // The current movement in a transaction of its own, run again when it met a concurrent
    // writer; true when it was written back and committed.
    bool ProcessMovimento(int AMode);
    // Whether the current movement is one this run must change: pending ones when applying,
    // every live one when annulling (they all get the annulment number).
    bool MustChange(int AMode) const;
    // Records a caught server error; a concurrent writer makes the movement run again.
    void NoteError(const EFIBError &AError);

    // The state of a running Execute: set, and cleared with the entities it held.
    void BeginExecute();
    void EndExecute();
    // The start of Execute by document: false when one runs already or the type does not exist.
    bool BeginDocumento(const QString &AUserName, const QString &ADocType);
    // The document's annulment number and pending count, and its live movements in ID order.
    template <class T>
    QList<T *> ListDocumento(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                             int AMovDelta);
    // Processes the movement of the list in turn and keeps the count; ABefore (may be empty)
    // skips a movement by answering false, AAfter is told each movement's result.
    template <class T>
    void ProcessMovimentos(const QList<T *> &AMovimentos, int AMode, T *&ACurrent,
                           const std::function<bool(T &)> &ABefore = {},
                           const std::function<void(T &, bool)> &AAfter = {});
    bool ExecuteResult() const { return fItemsToProcessCount < 1 && !fMustChangeFailed; }

    bool FindTipoDoc(const QString &ATipoDoc);
    bool FindStockArmazem(const QString &AArtigo, const QString &ACodigo, qint32 AArmazem, bool ANumSerie,
                          bool AReferencia, bool ALote);
    bool CheckInsertStockArmazem(const QString &AArtigo, const QString &ACodigo, qint32 AArmazem, bool ANumSerie,
                                 bool AReferencia, bool ALote);
    void CheckIsTrovelinkPresent();
    qint32 GetMaxAnulado(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries);
    qint32 CountItemsToProcess(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                               int AMovDelta);
    qint32 CountItemsToProcess(const QString &AArtigo, int AMovDelta);
    TpFIBStoredProc *NewStoredProc(const QString &AName);
    // A statement of the movement's transaction, kept prepared for the processor's life: a
    // movement's texts repeat from one movement to the next, and each prepare is a round trip.
    TpFIBQuery &WriteStatement(const QString &ASQL);
    // Runs a procedure in the running transaction; a server error answers false (and a
    // concurrent writer is noted).
    bool CallProcedure(TpFIBStoredProc &AProcedure, const QList<QPair<QString, QVariant>> &AParams);

    std::unique_ptr<TArtigoController> fArtigoController;
    std::unique_ptr<TTabGeralController> fTabGeralController;
    std::unique_ptr<TTabTipoDocController> fTabTipoDocController;
    std::unique_ptr<TTabIvasController> fTabIvasController;
    QString fTabGeralFilial;
    QString fUserName;
    TTAB_TIPODOC *fDBTipoDoc = nullptr;
    TSTOCK_ARMAZENS *fDBStockArmazens = nullptr;
    bool fIsExecuting = false;
    qint32 fAnuladoCounter = 0;
    qint32 fItemsToProcessCount = 0;
    bool fIsTrovelinkPresent = false;
    // A movement that had to change failed in the running Execute.
    bool fMustChangeFailed = false;
    // The running movement met a concurrent writer.
    bool fConflict = false;
    std::unique_ptr<TpFIBStoredProc> spSTOCK_ARMAZENS_CHECK_INSERT;

private:
    void EndMovimento(bool ACommit);

    QString fMovimentosTable;
    // Warehouse rows read for the running movement: read afresh by the next one.
    std::vector<TSTOCK_ARMAZENS *> fMovimentoStockRows;
    std::unordered_map<QString, std::unique_ptr<TpFIBQuery>> fWriteStatements;
};

template <class T>
void TMovimentosController::ProcessMovimentos(const QList<T *> &AMovimentos, int AMode, T *&ACurrent,
                                              const std::function<bool(T &)> &ABefore,
                                              const std::function<void(T &, bool)> &AAfter)
{
    for (T *movimento : AMovimentos) {
        ACurrent = movimento;
        if (ABefore && !ABefore(*movimento))
            continue;
        const bool mustChange = MustChange(AMode);
        const bool processed = ProcessMovimento(AMode);
        if (processed)
            --fItemsToProcessCount;
        else if (mustChange)
            fMustChangeFailed = true;
        if (AAfter)
            AAfter(*movimento, processed);
    }
}

template <class T>
QList<T *> TMovimentosController::ListDocumento(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                                const QString &ADocSeries, int AMovDelta)
{
    CheckIsTrovelinkPresent();
    if (AMovDelta == -1)
        fAnuladoCounter = GetMaxAnulado(ADocNumber, ADocYear, ADocType, ADocSeries) + 1;
    fItemsToProcessCount = CountItemsToProcess(ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
    // The key values as given: not upper-cased.
    TCriteria criteria;
    criteria.Add(QStringLiteral("NUMERO"), ADocNumber)
        .Add(QStringLiteral("ANO"), ADocYear)
        .Add(QStringLiteral("TIPO_DOC"), ADocType)
        .Add(QStringLiteral("SERIE"), ADocSeries)
        .Add(QStringLiteral("ANULADO"), 0)
        .OrderBy(QStringLiteral("ID"));
    return fOrmManager->template List<T>(criteria);
}

// --- Stock movements

class TStockController : public TMovimentosController
{
public:
    // A controller for the branch AFilial on a connection cloned from AConnection.
    TStockController(TThreadStockController *AOwner, TpFIBDatabase *AConnection, const QString &AFilial);
    TStockController(TThreadStockController *AOwner, const TStockConnectionParams &AConnection, const QString &AFilial);
    ~TStockController() override;

    bool ProcessesEncomendas() const { return fProcessesEncomendas; }
    void SetProcessesEncomendas(bool AValue) { fProcessesEncomendas = AValue; }
    bool ProcessesGuias() const { return fProcessesGuias; }
    void SetProcessesGuias(bool AValue) { fProcessesGuias = AValue; }
    bool ProcessesPontos() const { return fProcessesPontos; }
    void SetProcessesPontos(bool AValue) { fProcessesPontos = AValue; }
    // Called for every movement that Execute by article processes, on the processing thread.
    const TThreadCallback &CallBack() const { return fCallBack; }
    void SetCallBack(const TThreadCallback &AValue) { fCallBack = AValue; }

    void Clear() override;

    // Applies (1) or annuls (-1) the document's live movements. False when another Execute
    // runs, the document type does not exist, or a movement that had to change was not
    // processed. Errors of counting, selecting and loading reach the caller.
    bool Execute(const QString &AUserName, qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                 const QString &ADocSeries, int AMovDelta);
    // The same for every live movement of one article, newest first when annulling.
    bool Execute(const QString &AUserName, const QString &AArtigo, int AMovDelta);
    // The ERP's points procedure for the document; any database error gives false.
    bool ExecutePontos(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                       int AMovDelta);
    // Lets the ERP procedure of the document's class write its movement rows. Errors reach
    // the caller.
    void SaveDocEmStockMovs(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries);

protected:
    TEntity *CurrentMovimento() const override { return fDBStockMovimentos; }
    bool ProcessMovimentoSteps(int AMode) override;
    void MovimentoEnded(bool ACommitted) override;

private:
    bool FindArtigo(const QString &AArtigo);

    // Warehouse stock and article cost.
    bool UpdateStock(int AMode);
    bool UpdateStockArmazem(int AMode, bool AOwnPass, bool ATotalPass);
    bool UpdateArtigoPrecos(int AMode, bool AUpdateCost);
    double CalcPrecoMedio(double AStock, double APreco, int AKind);
    double CalcPrecoCustoMedio(double AStock, double AQtd, double AMedio, double APreco);
    void RecalcMargens();
    bool CheckInsertNumSerie(const QString &AArtigo, const QString &ACodigo, const QString &AOrigem);
    bool CheckInsertLote(const QString &AArtigo, const QString &ACodigo, const QString &AOrigem,
                         const std::optional<QDate> &AFabrico, const std::optional<QDate> &AValidade,
                         const QString &ABarCode1, const QString &ABarCode2);
    qint32 DecimaisPreco();

    // Orders, delivery notes and invoices the movements came from.
    bool ProcessEncomendaLinha(int AMode);
    bool ProcessGuiaLinha(int AMode);
    void UpdateEncomendasSituacao();
    void UpdateGuiasSituacao();
    void UpdateDocumentoFacturado(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                  const QString &ADocSeries, int AMode);

    TARTIGOS2 *fDBArtigo = nullptr;
    TARTIGOS_PRECOS *fDBArtigoPrecos = nullptr;
    TSTOCK_MOVIMENTOS *fDBStockMovimentos = nullptr;
    QList<TSTOCK_MOVIMENTOS *> fStockMovimentosList;
    std::unique_ptr<TStringList<TARTIGOS2>> fArtigosList;
    std::unique_ptr<TStringList<TARTIGOS_PRECOS>> fArtigosPrecosList;
    std::unique_ptr<TDocList> fEncList;
    std::unique_ptr<TDocList> fGRList;
    TThreadCallback fCallBack;
    bool fStockPrecoCustoOk = false;
    double fPrecoCustoAnterior = 0;
    double fPrecoCustoPosterior = 0;
    double fStockAnterior = 0;
    bool fStockAnteriorOk = false;
    double fStockPosterior = 0;
    bool fStockPosteriorOk = false;
    bool fProcessesEncomendas = true;
    bool fProcessesGuias = true;
    bool fProcessesPontos = false;
    // The price row in memory holds values that were not stored.
    bool fArtigoStale = false;
    std::unique_ptr<TpFIBStoredProc> spNUMSERIE_CHECK_INSERT;
    std::unique_ptr<TpFIBStoredProc> spLOTE_CHECK_INSERT;
    std::unique_ptr<TpFIBStoredProc> spUPDATE_ENCOMENDAS_CONTROLO;
    std::unique_ptr<TpFIBStoredProc> spUPDATE_ENCOMENDA_SITUACAO;
    std::unique_ptr<TpFIBStoredProc> spUPDATE_DOCUMENTO_FACTURADO;
    std::unique_ptr<TpFIBStoredProc> spUPDATE_DOCUMENTOS_CONTROLO;
    std::unique_ptr<TpFIBStoredProc> spUPDATE_DOCUMENTO_SITUACAO;
    std::unique_ptr<TpFIBStoredProc> spPROCESSA_DOCUMENTOS_PONTOS;
};

// --- Order movements

class TEncomendaController : public TMovimentosController
{
public:
    TEncomendaController(TThreadStockController *AOwner, TpFIBDatabase *AConnection, const QString &AFilial);
    TEncomendaController(TThreadStockController *AOwner, const TStockConnectionParams &AConnection,
                         const QString &AFilial);
    ~TEncomendaController() override;

    void Clear() override;

    // Adds (1) or takes off (-1) the document's live order movements from the ordered
    // quantities; false as for stock movements.
    bool Execute(const QString &AUserName, qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                 const QString &ADocSeries, int AMovDelta);
    // Applies the live order movements of one article; false at once for -1.
    bool Execute(const QString &AUserName, const QString &AArtigo, int AMovDelta);
    // The ERP procedure that writes an order's movements; nothing for a type of another class.
    void SaveDocEmEncMovs(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries);

protected:
    TEntity *CurrentMovimento() const override { return fDBEncomendasMovimentos; }
    bool ProcessMovimentoSteps(int AMode) override;

private:
    bool FindArtigo(const QString &AArtigo);
    bool UpdateEncomendaStock(int AMode);
    bool UpdateQtdEncomenda(int AMode);

    TARTIGOS2 *fDBArtigo = nullptr;
    TENCOMENDAS_MOVIMENTOS *fDBEncomendasMovimentos = nullptr;
    QList<TENCOMENDAS_MOVIMENTOS *> fEncomendasMovimentosList;
    std::unique_ptr<TStringList<TARTIGOS2>> fArtigosList;
    std::unique_ptr<TpFIBStoredProc> spSAVE_DOCUMENTOS_STOCK;
};

// --- The background queue

// Everything a queued job needs, fixed when it is queued.
struct TStockTask
{
    enum TKind { tkStock, tkEncomenda };

    quint64 Id = 0;
    TKind Kind = tkStock;
    QString Key;
    qint32 DocNumber = 0;
    qint32 DocYear = 0;
    QString DocType;
    QString DocSeries;
    int MovDelta = 0;
    bool StkProcessesEncomendas = true;
    bool StkProcessesGuias = true;
    bool StkProcessesPontos = true;
    TStockConnectionParams DBConnection;
    QString DBFilial;
    QString UserName;
    bool Queued = true;
};

// What the queue's worker keeps from one job to the next: a stock and an order processor, each
// on one connection, for as long as the jobs name the same database and branch. A job that
// fails, or finds the connection lost, lets them go: the next job connects again. Used on the
// worker thread only.
class TStockWorker
{
public:
    TStockWorker();
    ~TStockWorker();
    TStockWorker(const TStockWorker &) = delete;
    TStockWorker &operator=(const TStockWorker &) = delete;

    // Runs the job; errors reach the caller.
    TDocItem Run(const TStockTask &ATask);

private:
    void Release();

    TStockConnectionParams fConnection;
    QString fFilial;
    std::unique_ptr<TStockController> fStock;
    std::unique_ptr<TEncomendaController> fEncomenda;
};

// The queue of stock and order jobs of imported documents. Every public operation runs on the
// thread that made the queue (the window thread); jobs run one at a time, in the order queued,
// on a worker thread, on a connection the worker keeps while the jobs name the same database,
// and their end is handled on the queue's thread, which then starts the next. The data-access
// base builds no kit on the caller's connection: the queue reads nothing through one, and it
// would outlive the connection that the engine frees after each run.
class TThreadStockController : public QObject, public TDBAccessBase
{
    Q_OBJECT
public:
    TThreadStockController(const TThreadCallback &ACallback, TpFIBDatabase *AConnection, const QString &AFilial,
                           QObject *AParent = nullptr);
    // Waits for the running job; waiting ones are dropped.
    ~TThreadStockController() override;

    // Jobs already queued keep the values they were queued with.
    void SetProperties(const TThreadCallback &ACallback, TpFIBDatabase *AConnection, const QString &AFilial);

    // One-shot settings: the next job queued or run takes them, then they are true again.
    bool ProcessesEncomendas() const { return fProcessesEncomendas; }
    void SetProcessesEncomendas(bool AValue) { fProcessesEncomendas = AValue; }
    bool ProcessesGuias() const { return fProcessesGuias; }
    void SetProcessesGuias(bool AValue) { fProcessesGuias = AValue; }
    bool ProcessesPontos() const { return fProcessesPontos; }
    void SetProcessesPontos(bool AValue) { fProcessesPontos = AValue; }
    // Told of every job's end on the queue's thread, failures included.
    const TThreadCallback &CallBack() const { return fCallBack; }
    void SetCallBack(const TThreadCallback &AValue) { fCallBack = AValue; }
    // Called when the queue runs empty.
    std::function<void(TThreadStockController &)> OnAllFinishedCallback;

    // Queues the stock job of a document; returns at once. A job that repeats the last one
    // queued for the document, and has not started, is dropped.
    void Queue(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries, int AMovDelta);
    // The same for the document's order movements.
    void QueueEncomenda(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                        int AMovDelta);
    // Processing on the calling thread; false, doing nothing, when the key is queued or running.
    bool StockProcessNow(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                         int AMovDelta);
    bool StockProcessNow(const QString &AArtigo, int AMovDelta);
    bool EncomendaProcessNow(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                             int AMovDelta);

    // A job is queued or running.
    bool IsExecuting() const { return !fThreads.isEmpty(); }
    // The running job belongs to this document.
    bool IsExecuting(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries) const;
    // The waiting jobs are dropped when the running one ends; a Queue before that undoes it.
    void CancelExecution() { fCancelExecution = true; }

    // Processes events until the queue is idle or ALimit has passed; false when a job is still
    // queued or running then (RunningTaskKey names the one that holds the queue).
    bool WaitUntilIdle(std::chrono::milliseconds ALimit);
    QString RunningTaskKey() const;
    // Keys of the queued and running jobs, in queue order.
    QStringList TaskKeys() const;

    // "FT.A.15.2024.-1": type, series, number, year and delta.
    static QString TaskKey(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType, const QString &ADocSeries,
                           int AMovDelta);

    // The body of a job on a connection of its own, opened and closed for it. It reads nothing
    // but ATask.
    static TDocItem ExecuteTask(const TStockTask &ATask);

signals:
    void AllFinished();
    // Emitted by the worker; delivered on the queue's thread.
    void TaskEnded(quint64 ATaskId, const TDocItem &AReport);

protected:
    using TTaskBody = std::function<TDocItem(const TStockTask &)>;
    // Replaces the body of the jobs started from now on (to inject faults); empty for the
    // worker's own.
    void SetTaskBody(TTaskBody ABody) { fTaskBody = std::move(ABody); }

private:
    void AddTask(TStockTask::TKind AKind, qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                 const QString &ADocSeries, int AMovDelta);
    void StartNextTask();
    void TaskTerminated(quint64 ATaskId, const TDocItem &AReport);
    void ResetFlags();
    bool IsKeyQueued(const QString &AKey) const;
    bool ProcessStock(TStockController &AController, const QString &AUserName, qint32 ADocNumber, qint32 ADocYear,
                      const QString &ADocType, const QString &ADocSeries, int AMovDelta);

    bool fProcessesEncomendas = true;
    bool fProcessesGuias = true;
    bool fProcessesPontos = true;
    QPointer<TpFIBDatabase> fConnection;
    QList<TStockTask> fThreads;
    bool fTaskRunning = false;
    quint64 fNextTaskId = 1;
    TThreadCallback fCallBack;
    QString fTabGeralFilial;
    bool fCancelExecution = false;
    TTaskBody fTaskBody;
    // Touched by the jobs only, on the pool's one thread.
    std::unique_ptr<TStockWorker> fWorker;
    QThreadPool fPool;
};

Q_DECLARE_METATYPE(TDocItem)

// The program's one queue; none until the engine makes it before an import.
extern TThreadStockController *GThreadStockController;
