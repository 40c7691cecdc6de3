/*
 * Exercises a stock job queue against a Firebird test database: documents are queued on the test's
 * thread, worked off in the background, and their outcomes come back through a callback into a
 * list. A test writes documents, queues them, waits until the queue is idle and compares stock,
 * movement rows and reports. Where waiting jobs matter, a test first holds a row lock that
 * document 100 needs, so that its job stalls and those behind it stay in place.
 */
#include "tests/foundation/stock/StockTestSupport.h"

#include "platform/firebird/pFIBQuery.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <stdexcept>

using namespace stocktest;
using namespace std::chrono_literals;

namespace {

const QString kSerie = QStringLiteral("A");
// Long enough for any job of these tests; a job that takes it is a fault.
constexpr auto kIdle = 60s;

// Gives the queue tests a database with two articles, a controller whose reports collect in
// fReports, and a lock that can stall one job at will.
class QueueTest : public StockDatabaseTest
{
protected:
    void SetUp() override
    {
        StockDatabaseTest::SetUp();
        AddArtigo(QStringLiteral("A1"), true, 4.0);
        AddArtigo(QStringLiteral("LOCK"), true, 1.0);
        AddStockRow(QStringLiteral("LOCK"), 1, 0, 1.0);
        // Document 100 moves the article LOCK: its job waits while a test holds that row.
        AddMovimento(kCompra, 100, QStringLiteral("LOCK"), 1, 1, 1.0);
        fQueue = std::make_unique<TThreadStockController>(
            [this](const TDocItem &AItem) {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread())
                    << "reports arrive on the queue's thread";
                fReports.append(AItem);
            },
            fDb.get(), QStringLiteral("-"));
    }

    void TearDown() override
    {
        // Has to come before the wait: with the row still held, the job of document 100 could not
        // end and the wait would use up its 60 seconds.
        ReleaseLock();
        if (fQueue) {
            EXPECT_TRUE(fQueue->WaitUntilIdle(kIdle));
        }
        // Members are destroyed in reverse order, fReports before fQueue, so leaving this to the
        // destructor would let the controller outlive the list its callback writes to.
        fQueue.reset();
    }

    // A purchase of A1: 10 units at 5 on one line.
    void AddCompra(qint32 ANumero)
    {
        // Writes the document and its line but no movement row. The job generates that, so a
        // document whose job did not run has none in STOCK_MOVIMENTOS.
        AddDocumento(kCompra, ANumero);
        AddLinha(kCompra, ANumero, 1, QStringLiteral("A1"), 10, 5.0);
    }

    // Holds the stock row of LOCK in an open transaction of the test.
    void HoldLock()
    {
        // The uncommitted update is the lock: another transaction that wants to change this row
        // has to wait until this one ends. Keeping the transaction in a member lets it outlast the
        // local query.
        fLock = std::make_unique<TpFIBTransaction>();
        fLock->SetDefaultDatabase(fDb.get());
        fLock->SetTPBMode(tpbReadCommitted);
        fLock->StartTransaction();
        TpFIBQuery update;
        update.SetDatabase(fDb.get());
        update.SetTransaction(fLock.get());
        update.SetSQL(QStringLiteral("UPDATE STOCK_ARMAZENS SET OPERADOR='teste' WHERE ARTIGO_ID='LOCK'"));
        update.ExecQuery();
    }
    void ReleaseLock()
    {
        // Rolling back undoes the OPERADOR change as well. A second call finds no transaction and
        // does nothing, which lets TearDown repeat it.
        if (fLock && fLock->Active())
            fLock->Rollback();
        fLock.reset();
    }

    QString Key(qint32 ANumero, int ADelta) const
    {
        return TThreadStockController::TaskKey(ANumero, 2024, kCompra, kSerie, ADelta);
    }

    std::unique_ptr<TpFIBTransaction> fLock;
    std::unique_ptr<TThreadStockController> fQueue;
    QList<TDocItem> fReports;
};

TEST_F(QueueTest, JobsRunInTheBackgroundAndReportOnTheQueuesThread)
{
    AddCompra(1);
    AddCompra(2);
    fQueue->Queue(1, 2024, kCompra, kSerie, 1);
    fQueue->Queue(2, 2024, kCompra, kSerie, 1);
    EXPECT_TRUE(fQueue->IsExecuting());
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    EXPECT_FALSE(fQueue->IsExecuting());
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 20.0);
    ASSERT_EQ(fReports.size(), 2);
    for (const TDocItem &report : std::as_const(fReports)) {
        EXPECT_TRUE(report.Result());
        // UserI carries back the direction the job was queued with, UserS the reason of a failure,
        // empty on success.
        EXPECT_EQ(report.UserI(), 1);
        EXPECT_TRUE(report.UserS().isEmpty());
    }
    EXPECT_EQ(fReports[0].Numero(), 1);
    EXPECT_EQ(fReports[1].Numero(), 2);
    EXPECT_EQ(Value("SELECT COUNT(DISTINCT OPERADOR) FROM STOCK_MOVIMENTOS WHERE NUMERO IN (1, 2) AND "
                    "OPERADOR='trovelink'")
                  .toInt(),
              1);
}

TEST_F(QueueTest, ADocumentsJobsKeepTheirOrder)
{
    AddCompra(7);
    HoldLock();
    fQueue->Queue(100, 2024, kCompra, kSerie, 1); // runs and waits for the lock
    // Sent and annulled while an earlier annul and send of the same document still wait.
    fQueue->Queue(7, 2024, kCompra, kSerie, -1);
    fQueue->Queue(7, 2024, kCompra, kSerie, 1);
    fQueue->Queue(7, 2024, kCompra, kSerie, 1);  // repeats the job just queued: dropped
    // The same key is already waiting two places back. Dropping it as a duplicate would leave the
    // send as the document's last job, and the stock at 10 instead of 0.
    fQueue->Queue(7, 2024, kCompra, kSerie, -1); // follows it: kept
    EXPECT_EQ(fQueue->TaskKeys(), (QStringList{Key(100, 1), Key(7, -1), Key(7, 1), Key(7, -1)}));
    EXPECT_EQ(fQueue->RunningTaskKey(), Key(100, 1));
    EXPECT_TRUE(fQueue->IsExecuting(100, 2024, kCompra, kSerie));
    EXPECT_FALSE(fQueue->IsExecuting(7, 2024, kCompra, kSerie));
    // Running it at once would overtake the three jobs of document 7 that still wait, so the call
    // is refused with false.
    EXPECT_FALSE(fQueue->StockProcessNow(7, 2024, kCompra, kSerie, 1)) << "queued: not run at once";

    ReleaseLock();
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    // The last word on the document was the annulment.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 0.0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE NUMERO=7 AND ANULADO=0").toInt(), 0);
    // The first annulment found nothing to undo and left no row. The send added 10 units; the
    // second annulment took them back and marked the movement instead of deleting it.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE NUMERO=7 AND ANULADO=1").toInt(), 1);
    ASSERT_EQ(fReports.size(), 4);
    EXPECT_EQ(fReports[1].UserI(), -1);
    EXPECT_EQ(fReports[2].UserI(), 1);
    EXPECT_EQ(fReports[3].UserI(), -1);
}

TEST_F(QueueTest, RunningKeyMayBeQueuedAgain)
{
    HoldLock();
    fQueue->Queue(100, 2024, kCompra, kSerie, 1);
    fQueue->Queue(100, 2024, QStringLiteral("fc"), QStringLiteral("a"), 1); // the same key in other case
    // One running and one waiting: a key that is already running does not block a new job. The
    // next call finds an equal job waiting and is dropped.
    EXPECT_EQ(fQueue->TaskKeys().size(), 2);
    fQueue->Queue(100, 2024, kCompra, kSerie, 1);
    EXPECT_EQ(fQueue->TaskKeys().size(), 2);
}

TEST_F(QueueTest, CancelDropsTheWaitingJobs)
{
    AddCompra(7);
    AddCompra(8);
    int allFinished = 0;
    fQueue->OnAllFinishedCallback = [&](TThreadStockController &) { ++allFinished; };
    HoldLock();
    fQueue->Queue(100, 2024, kCompra, kSerie, 1);
    fQueue->Queue(7, 2024, kCompra, kSerie, 1);
    fQueue->Queue(8, 2024, kCompra, kSerie, 1);
    // Cancelled while document 100 is still held back. With the lock released first, the job of
    // document 7 could start before the cancel.
    fQueue->CancelExecution();
    ReleaseLock();
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    EXPECT_EQ(allFinished, 1);
    ASSERT_EQ(fReports.size(), 1) << "the running job ends, the waiting ones never run";
    EXPECT_EQ(fReports[0].Numero(), 100);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE NUMERO IN (7, 8)").toInt(), 0);

    // A job queued after the cancel switches it off again.
    HoldLock();
    // Marks the movement as not applied, so that the job of document 100 has to touch the LOCK row
    // again and stalls as before.
    Exec("UPDATE STOCK_MOVIMENTOS SET STK_OK=0 WHERE NUMERO=100");
    fQueue->Queue(100, 2024, kCompra, kSerie, 1);
    fQueue->CancelExecution();
    fQueue->Queue(7, 2024, kCompra, kSerie, 1);
    ReleaseLock();
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
}

TEST_F(QueueTest, StuckJobIsReportedByTheWait)
{
    HoldLock();
    fQueue->Queue(100, 2024, kCompra, kSerie, 1);
    // Far shorter than the lock lasts, so the wait gives up with false. That does not disturb the
    // job, which ends normally once the row is free.
    EXPECT_FALSE(fQueue->WaitUntilIdle(300ms));
    EXPECT_TRUE(fQueue->IsExecuting());
    EXPECT_EQ(fQueue->RunningTaskKey(), Key(100, 1));
    EXPECT_TRUE(fReports.isEmpty());
    ReleaseLock();
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    ASSERT_EQ(fReports.size(), 1);
    EXPECT_TRUE(fReports[0].Result());
    EXPECT_TRUE(fQueue->RunningTaskKey().isEmpty());
}

TEST_F(QueueTest, FailuresAreReportedAndTheQueueGoesOn)
{
    AddCompra(3);
    // A document whose movement names an article that does not exist.
    AddMovimento(kCompra, 4, QStringLiteral("ZZ"), 1, 1, 1.0);
    // A production order whose movements the ERP cannot generate.
    AddTipoDoc(QStringLiteral("OP"), 9, 1, 0, 0, 0, 0, 0);
    AddDocumento(QStringLiteral("OP"), 5);
    AddLinha(QStringLiteral("OP"), 5, 1, QStringLiteral("A1"), 1, 9.0);
    tltest::SetProcedureFault(*fDb, QStringLiteral("SAVE_PRODUCAO_EM_STKMOVS"));
    // Has to live until the wait below is over, as the job of document 3 is queued with it.
    std::unique_ptr<TpFIBDatabase> missing(
        tltest::ConnectErpDatabase(fErp.folder() + QStringLiteral("/none.fdb"), false));

    // The database is fixed when a job is queued: document 3 keeps the missing one although the
    // controller is switched back right after.
    fQueue->SetProperties(fQueue->CallBack(), missing.get(), QStringLiteral("-"));
    fQueue->Queue(3, 2024, kCompra, kSerie, 1); // no connection can be opened
    fQueue->SetProperties(fQueue->CallBack(), fDb.get(), QStringLiteral("-"));
    fQueue->Queue(4, 2024, kCompra, kSerie, 1);
    fQueue->Queue(5, 2024, QStringLiteral("OP"), kSerie, 1);
    fQueue->Queue(100, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));

    ASSERT_EQ(fReports.size(), 4);
    // The failures have three causes: no connection, a movement left unprocessed, and an error
    // raised by the procedure. Each has to come with a reason in UserS.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fReports[i].Result()) << i;
        EXPECT_FALSE(fReports[i].UserS().isEmpty()) << i;
    }
    EXPECT_EQ(fReports[0].Numero(), 3);
    EXPECT_EQ(fReports[1].UserS(), QStringLiteral("Há movimentos do documento que não foram processados."));
    EXPECT_TRUE(fReports[2].UserS().contains(QStringLiteral("Falha simulada"))) << fReports[2].UserS().toStdString();
    EXPECT_TRUE(fReports[3].Result()) << "the queue went on";
    EXPECT_FALSE(Stock(QStringLiteral("A1"), 1).isValid()) << "documents 3 and 5 changed nothing";
}

// Fault injection: a job body that raises what no database call raises.
class ThrowingQueue : public TThreadStockController
{
public:
    using TThreadStockController::TThreadStockController;
    // Swaps the body that jobs run: document 13 raises before any database work, other documents
    // go through the normal one.
    void ThrowFromNextJobs()
    {
        SetTaskBody([](const TStockTask &ATask) -> TDocItem {
            if (ATask.DocNumber == 13)
                throw std::runtime_error("unexpected");
            return TThreadStockController::ExecuteTask(ATask);
        });
    }
};

TEST_F(QueueTest, JobThatRaisesIsReported)
{
    AddCompra(1);
    ThrowingQueue queue([this](const TDocItem &AItem) { fReports.append(AItem); }, fDb.get(), QStringLiteral("-"));
    queue.ThrowFromNextJobs();
    queue.Queue(13, 2024, kCompra, kSerie, 1);
    queue.Queue(1, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(queue.WaitUntilIdle(kIdle));
    ASSERT_EQ(fReports.size(), 2);
    EXPECT_FALSE(fReports[0].Result());
    EXPECT_EQ(fReports[0].UserS(), QStringLiteral("unexpected"));
    EXPECT_TRUE(fReports[1].Result());
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
}

TEST_F(QueueTest, SettingsHoldForOneJob)
{
    AddCompra(1);
    AddCompra(2);
    // The flag goes with the next queued job alone: Queue takes its value and sets it back to
    // true, so document 2 is handled normally.
    fQueue->SetProcessesGuias(false);
    fQueue->Queue(1, 2024, kCompra, kSerie, 1);
    EXPECT_TRUE(fQueue->ProcessesGuias()) << "true again once queued";
    fQueue->Queue(2, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    const QStringList invoiced = tltest::RecordedCalls(*fDb).filter(QStringLiteral("UPDATE_DOCUMENTO_FACTURADO2"));
    ASSERT_EQ(invoiced.size(), 1);
    EXPECT_TRUE(invoiced[0].contains(QStringLiteral("NUMERO=2;")));
}

TEST_F(QueueTest, OrderJobsAndImmediateProcessing)
{
    Exec("INSERT INTO ENCOMENDAS (TIPO_DOC, SERIE, NUMERO, ANO) VALUES ('ECL', 'A', 1, 2024)");
    Exec("INSERT INTO ENCOMENDAS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL) "
         "VALUES ('ECL', 'A', 1, 2024, 1, 'A1', 1, 6)");
    fQueue->QueueEncomenda(1, 2024, kEncCliente, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    // The 6 units go to the ordered quantity; physical stock is not touched, as the 2 found
    // further down shows.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "QTD_ENC_CLI").toDouble(), 6.0);

    // At once, on this thread, without generating movements.
    AddMovimento(kCompra, 9, QStringLiteral("A1"), 2, 1, 5.0);
    fReports.clear();
    EXPECT_TRUE(fQueue->StockProcessNow(9, 2024, kCompra, kSerie, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 2.0);
    EXPECT_TRUE(fQueue->EncomendaProcessNow(1, 2024, kEncCliente, kSerie, -1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "QTD_ENC_CLI").toDouble(), 0.0);
    // No wait is needed before this check: both calls delivered their reports before returning.
    ASSERT_EQ(fReports.size(), 2);
    EXPECT_TRUE(fReports[0].Result());
    EXPECT_FALSE(fQueue->IsExecuting());
}

// The attachments of the database other than the test's own: the queue's, while it keeps one.
QVariantList QueueAttachments(TpFIBDatabase &ADb)
{
    QVariantList ids;
    // A new transaction for each call is needed because Firebird freezes the monitoring tables at
    // their first read in a transaction; polling inside one would keep showing the same
    // attachments.
    std::unique_ptr<TpFIBTransaction> tr = std::make_unique<TpFIBTransaction>();
    tr->SetDefaultDatabase(&ADb);
    tr->SetTPBMode(tpbReadCommitted);
    tr->StartTransaction();
    TpFIBQuery query;
    query.SetDatabase(&ADb);
    query.SetTransaction(tr.get());
    // MON$SYSTEM_FLAG = 0 leaves out the server's own background attachments, CURRENT_CONNECTION
    // the one that asks.
    query.SetSQL(QStringLiteral("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                                "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    for (query.ExecQuery(); !query.Eof(); query.Next())
        ids << query.Fields()[0]->Value();
    tr->Commit();
    return ids;
}

TEST_F(QueueTest, OneConnectionServesTheJobsAndALostOneIsReportedThenReplaced)
{
    for (qint32 numero : {1, 2, 3, 4})
        AddCompra(numero);
    fQueue->Queue(1, 2024, kCompra, kSerie, 1);
    fQueue->Queue(2, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    const QVariantList kept = QueueAttachments(*fDb);
    ASSERT_EQ(kept.size(), 1) << "the idle queue keeps its one connection";
    EXPECT_EQ(Value("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = ?", {kept[0]}).toInt(), 0)
        << "and holds no transaction open between jobs";

    // The server ends the queue's attachment, as an administrator or a restart does.
    Exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?", {kept[0]});
    // Deleting the row asks the server to end the attachment, which may take a moment; 6000 rounds
    // of 10 ms give it at least a minute.
    for (int i = 0; i < 6000 && QueueAttachments(*fDb).contains(kept[0]); ++i)
        QThread::msleep(10);
    ASSERT_FALSE(QueueAttachments(*fDb).contains(kept[0]));
    fQueue->Queue(3, 2024, kCompra, kSerie, 1);
    fQueue->Queue(4, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));

    ASSERT_EQ(fReports.size(), 4);
    // The job that met the lost connection is reported with its reason and changed nothing;
    // the next one connected again.
    EXPECT_FALSE(fReports[2].Result());
    EXPECT_EQ(fReports[2].Numero(), 3);
    EXPECT_FALSE(fReports[2].UserS().isEmpty());
    EXPECT_TRUE(fReports[3].Result());
    for (const TDocItem &report : std::as_const(fReports)) {
        const int applied =
            Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE NUMERO = ? AND STK_OK = 1", {report.Numero()}).toInt();
        EXPECT_EQ(applied, report.Result() ? 1 : 0) << "document " << report.Numero();
    }
    // Documents 1, 2 and 4 with 10 units each; document 3 failed.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 30.0);
    const QVariantList now = QueueAttachments(*fDb);
    ASSERT_EQ(now.size(), 1);
    EXPECT_NE(now[0], kept[0]);

    // Queued again, the failed document is applied.
    fQueue->Queue(3, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    ASSERT_EQ(fReports.size(), 5);
    EXPECT_TRUE(fReports[4].Result()) << fReports[4].UserS().toStdString();
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 40.0);
}

TEST_F(QueueTest, EachJobReadsTheSettingsAsTheyAreWhenItStarts)
{
    // Weighted cost of 10 at 5 and 10 at 6.25: 5.625, rounded to the settings' price decimals.
    AddCompra(1);
    AddDocumento(kCompra, 2);
    AddLinha(kCompra, 2, 1, QStringLiteral("A1"), 10, 6.25);
    fQueue->Queue(1, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1")).toDouble(), 5.0);
    // Changed while the queue is idle but keeps its connection. The second job must read it anew:
    // (10 x 5 + 10 x 6.25) / 20 = 5.625, which is 6 with no decimals.
    Exec("UPDATE TAB_GERAL SET A_DECIMAIS_PRECO = 0 WHERE FILIAL = '-'");
    fQueue->Queue(2, 2024, kCompra, kSerie, 1);
    ASSERT_TRUE(fQueue->WaitUntilIdle(kIdle));
    ASSERT_EQ(fReports.size(), 2);
    EXPECT_TRUE(fReports[1].Result());
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1")).toDouble(), 6.0);
}

TEST(QueueKeys, DocumentKeyText)
{
    // Type, series, number, year and direction joined by dots; the sign of the direction keeps the
    // annulment's key apart from the send's FT.A.15.2024.1.
    EXPECT_EQ(TThreadStockController::TaskKey(15, 2024, QStringLiteral("FT"), QStringLiteral("A"), -1),
              QStringLiteral("FT.A.15.2024.-1"));
    EXPECT_EQ(TThreadStockController::TaskKey(7, 2023, QStringLiteral("GR"), QStringLiteral("-"), 1),
              QStringLiteral("GR.-.7.2023.1"));
}

} // namespace
