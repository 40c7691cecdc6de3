// Stock processing through the background queue: 1,000 purchase documents of 10 lines each are
// queued, their movements generated and applied, one job at a time on the worker thread. Beside
// it, in turns with it, runs the floor of the same work: per document the statements and
// commits a job cannot do without (25 single-row UPDATEs each committed, and 92 further
// single-row statements, for a 10-line document; in proportion for other sizes). Each round
// times a batch of documents through the queue and the floor of as many documents, the order
// switched every round; the ratio is floor time over queue time (1.0: the queue costs no more
// than its statements and commits).
//
//     stock_queue_bench [documents] [lines per document] [rounds]

#include "bench/BenchSupport.h"
#include "foundation/stock/uStocks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kArticles = 50;
// The floor of a 10-line document: its commits and its statements besides the committed ones.
constexpr int kFloorCommits = 25;
constexpr int kFloorStatements = 92;
constexpr int kFloorLines = 10;

std::unique_ptr<TpFIBDatabase> Connect(const QString &APath)
{
    auto db = std::make_unique<TpFIBDatabase>();
    db->SetDBName(APath);
    db->DBParams() << QStringLiteral("lc_ctype=ISO8859_1") << QStringLiteral("user_name=SYSDBA");
    db->Open();
    return db;
}

void Seed(TpFIBDatabase &ADb, int ADocuments, int ALines)
{
    // The stand-in ERP's procedures record each call in a transaction of their own, for the
    // tests; an ERP's procedures commit nothing of their own, so the bench does without.
    ADb.Execute(QStringLiteral("ALTER PROCEDURE TL_TEST_CALL (PROC_NAME VARCHAR(63), ARGS VARCHAR(4000)) AS "
                               "BEGIN END"));
    ADb.Execute(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO) VALUES ('-', 2)"));
    ADb.Execute(QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO) VALUES (1, 'N', 23, 0)"));
    ADb.Execute(QStringLiteral("INSERT INTO TAB_TIPODOC (CODIGO, TIPO_DOC, TIPO_STK, DESTINO, STK_ACT_PCUSTO, "
                               "DOC_ABATE_PENDENTES) VALUES ('FC', 0, 1, 1, 1, 1)"));
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&ADb);
    tr.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                     QStringLiteral("read_committed")};
    tr.StartTransaction();
    auto statement = [&](const QString &ASql) {
        auto q = std::make_unique<TpFIBQuery>();
        q->SetDatabase(&ADb);
        q->SetTransaction(&tr);
        q->SetSQL(ASql);
        return q;
    };
    auto artigo = statement(QStringLiteral("INSERT INTO ARTIGOS (CODIGO, NOME, MOVIMENTA_STOCK, IVA_COMPRA_ID, "
                                           "IVA_VENDA_ID) VALUES (?, ?, 1, 1, 1)"));
    auto precos = statement(QStringLiteral("INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO) VALUES (?, 1)"));
    auto stock = statement(QStringLiteral("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, "
                                          "IS_REFERENCIA, IS_LOTE, STOCK) VALUES (?, ?, ?, 0, 0, 0, 0)"));
    for (int a = 0; a < kArticles; ++a) {
        const QString code = QStringLiteral("A%1").arg(a);
        artigo->ExecWP({code, code});
        precos->ExecWP({code});
        stock->ExecWP({code, code, 1});
        stock->ExecWP({code, code, 0});
        // Rows of the floor's statements, which no movement touches.
        const QString raw = QStringLiteral("R%1").arg(a);
        stock->ExecWP({raw, raw, 1});
    }
    auto documento = statement(QStringLiteral("INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DESTINO, DATA) "
                                              "VALUES ('FC', 'A', ?, 2024, 1, DATE '2024-03-15')"));
    auto linha = statement(
        QStringLiteral("INSERT INTO DOCUMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, "
                       "REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, PRECO, PRECO_LIQUIDO) VALUES ('FC', 'A', ?, "
                       "2024, ?, ?, 1, ?, ?, ?)"));
    for (int d = 1; d <= ADocuments; ++d) {
        documento->ExecWP({d});
        for (int l = 1; l <= ALines; ++l)
            linha->ExecWP({d, l, QStringLiteral("A%1").arg((d * ALines + l) % kArticles), 1.0 + l % 3, 1.0 + l * 0.25,
                           1.0 + l * 0.25});
    }
    tr.Commit();
}

// The floor of ADocuments documents of ALines lines, on its own connection's transactions.
class TFloor
{
public:
    TFloor(TpFIBDatabase &ADb, int ALines)
        : fCommits(std::max(1, kFloorCommits * ALines / kFloorLines)),
          fStatements(kFloorStatements * ALines / kFloorLines)
    {
        fTr.SetDefaultDatabase(&ADb);
        fTr.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                          QStringLiteral("read_committed")};
        fQuery.SetDatabase(&ADb);
        fQuery.SetTransaction(&fTr);
        fQuery.SetSQL(QStringLiteral("UPDATE STOCK_ARMAZENS SET STOCK=COALESCE(STOCK,0)+:STOCK WHERE ARTIGO_ID=:A "
                                     "AND CODIGO=:A AND ARMAZEM_ID=1 AND IS_NUMSERIE=0 AND IS_REFERENCIA=0 AND "
                                     "IS_LOTE=0"));
    }

    // Seconds for ADocuments documents.
    double Run(int ADocuments)
    {
        QElapsedTimer timer;
        timer.start();
        for (int d = 0; d < ADocuments; ++d) {
            // The further statements spread over the document's transactions.
            for (int c = 0; c < fCommits; ++c) {
                const int statements = 1 + fStatements / fCommits + (c < fStatements % fCommits ? 1 : 0);
                fTr.StartTransaction();
                for (int i = 0; i < statements; ++i) {
                    fQuery.ParamByName(QStringLiteral("STOCK"))->SetValue(1.0);
                    fQuery.ParamByName(QStringLiteral("A"))->SetValue(QStringLiteral("R%1").arg(fNext++ % kArticles));
                    fQuery.ExecQuery();
                }
                fTr.Commit();
            }
        }
        return tlbench::Seconds(timer);
    }

private:
    const int fCommits;
    const int fStatements;
    TpFIBTransaction fTr;
    TpFIBQuery fQuery;
    int fNext = 0;
};

qint64 NextTransaction(TpFIBDatabase &ADb)
{
    return ADb.QueryValue(QStringLiteral("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE")).toLongLong();
}

} // namespace

int main(int argc, char **argv)
try {
    QCoreApplication app(argc, argv);
    const int documents = tlbench::IntArgument(argc, argv, 1, 1000);
    const int lines = tlbench::IntArgument(argc, argv, 2, 10);
    const int rounds = std::max(1, tlbench::IntArgument(argc, argv, 3, 10));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("erp.fdb"));
    if (!QFile::copy(tlbench::ErpTemplatePath(), path)) {
        std::fprintf(stderr, "cannot copy the stand-in ERP database %s\n", qPrintable(tlbench::ErpTemplatePath()));
        return 1;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    std::unique_ptr<TpFIBDatabase> db = Connect(path);
    Seed(*db, documents, lines);

    int failed = 0;
    int reported = 0;
    TThreadStockController queue(
        [&](const TDocItem &AItem) {
            ++reported;
            failed += AItem.Result() ? 0 : 1;
        },
        db.get(), QStringLiteral("-"));
    TFloor floor(*db, lines);
    // Seconds through the queue for documents AFirst to ALast.
    auto queueRun = [&](int AFirst, int ALast) -> double {
        QElapsedTimer timer;
        timer.start();
        for (int d = AFirst; d <= ALast; ++d)
            queue.Queue(d, 2024, QStringLiteral("FC"), QStringLiteral("A"), 1);
        if (!queue.WaitUntilIdle(std::chrono::minutes(30))) {
            std::fprintf(stderr, "the queue did not finish\n");
            std::exit(1);
        }
        return tlbench::Seconds(timer);
    };

    std::vector<double> ratios;
    double queueSeconds = 0;
    double floorSeconds = 0;
    const int perRound = std::max(1, documents / rounds);
    int next = 1;
    for (int round = 0; next <= documents; ++round) {
        const int last = std::min(documents, next + perRound - 1);
        const int count = last - next + 1;
        double q, f;
        qint64 qTr, fTr;
        // Transactions each side started, from the database's counter.
        auto counted = [&](auto ARun, qint64 &ATransactions) {
            const qint64 before = NextTransaction(*db);
            const double seconds = ARun();
            ATransactions = NextTransaction(*db) - before - 1;
            return seconds;
        };
        auto queueSide = [&] { return counted([&] { return queueRun(next, last); }, qTr); };
        auto floorSide = [&] { return counted([&] { return floor.Run(count); }, fTr); };
        if (round % 2 == 0) {
            q = queueSide();
            f = floorSide();
        } else {
            f = floorSide();
            q = queueSide();
        }
        queueSeconds += tlbench::Possible("the queue", q);
        floorSeconds += tlbench::Possible("the floor", f);
        ratios.push_back(tlbench::Possible("floor/queue", f / q));
        std::printf("round %2d: %4d documents, queue %7.2f ms/doc (%.1f transactions), floor %7.2f ms/doc (%.1f), "
                    "ratio %.2f\n",
                    round, count, q * 1000 / count, tlbench::Possible("the queue's transactions", double(qTr) / count),
                    f * 1000 / count, tlbench::Possible("the floor's transactions", double(fTr) / count), f / q);
        next = last + 1;
    }
    const qint64 applied =
        db->QueryValue(QStringLiteral("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE STK_OK=1")).toLongLong();

    std::printf("documents %d x %d lines: %lld movements applied, %d jobs reported, %d failed\n", documents, lines,
                static_cast<long long>(applied), reported, failed);
    tlbench::AsAsked("movements applied", applied, qint64(documents) * lines);
    tlbench::AsAsked("jobs reported", reported, documents);
    std::printf("queue:  %8.2f ms per document (%.0f movements/s)\n", queueSeconds * 1000 / documents,
                double(applied) / queueSeconds);
    std::printf("floor:  %8.2f ms per document\n", floorSeconds * 1000 / documents);
    const tlbench::TSpread spread = tlbench::Spread(ratios);
    std::printf("ratio floor/queue: min %.2f median %.2f max %.2f (over %zu rounds)\n", spread.Min, spread.Median,
                spread.Max, ratios.size());
    return failed == 0 ? 0 : 1;
} catch (const tlbench::EImpossibleFigure &AError) {
    std::fprintf(stderr, "bench failed: %s\n", AError.what());
    return 1;
}
