// Stock processing through the background queue: 1,000 purchase documents of 10 lines each are
// queued, their movements generated and applied, one job at a time on the worker thread. The
// figure is movements per second, printed next to the rate of a single-row UPDATE plus commit on
// the same database in the same run (the floor that one transaction per movement stands on).
//
//     stock_queue_bench [documents] [lines per document]

#include "foundation/stock/uStocks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kArticles = 50;
constexpr int kRawUpdates = 2000;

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

double RawUpdateRate(TpFIBDatabase &ADb)
{
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&ADb);
    tr.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                     QStringLiteral("read_committed")};
    TpFIBQuery q;
    q.SetDatabase(&ADb);
    q.SetTransaction(&tr);
    q.SetSQL(QStringLiteral("UPDATE STOCK_ARMAZENS SET STOCK=COALESCE(STOCK,0)+:STOCK WHERE ARTIGO_ID=:A AND "
                            "CODIGO=:A AND ARMAZEM_ID=1 AND IS_NUMSERIE=0 AND IS_REFERENCIA=0 AND IS_LOTE=0"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRawUpdates; ++i) {
        tr.StartTransaction();
        q.ParamByName(QStringLiteral("STOCK"))->SetValue(1.0);
        q.ParamByName(QStringLiteral("A"))->SetValue(QStringLiteral("A%1").arg(i % kArticles));
        q.ExecQuery();
        tr.Commit();
    }
    return kRawUpdates / (double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int documents = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const int lines = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("erp.fdb"));
    if (!QFile::copy(QStringLiteral(TROVELINK_ERP_TEMPLATE), path)) {
        std::fprintf(stderr, "cannot copy the stand-in ERP database %s\n", TROVELINK_ERP_TEMPLATE);
        return 1;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    std::unique_ptr<TpFIBDatabase> db = Connect(path);
    Seed(*db, documents, lines);

    int failed = 0;
    TThreadStockController queue([&](const TDocItem &AItem) { failed += AItem.Result() ? 0 : 1; }, db.get(),
                                 QStringLiteral("-"));
    QElapsedTimer timer;
    timer.start();
    for (int d = 1; d <= documents; ++d)
        queue.Queue(d, 2024, QStringLiteral("FC"), QStringLiteral("A"), 1);
    if (!queue.WaitUntilIdle(std::chrono::minutes(30))) {
        std::fprintf(stderr, "the queue did not finish\n");
        return 1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 applied =
        db->QueryValue(QStringLiteral("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE STK_OK=1")).toLongLong();
    const double rawRate = RawUpdateRate(*db);
    const double movementRate = double(applied) / seconds;

    std::printf("documents %d x %d lines: %lld movements applied in %.2f s, %d jobs failed\n", documents, lines,
                static_cast<long long>(applied), seconds, failed);
    std::printf("queue:      %10.0f movements/s (%.2f ms per document)\n", movementRate, seconds * 1000 / documents);
    std::printf("raw UPDATE: %10.0f single-row UPDATE + commit/s\n", rawRate);
    std::printf("ratio:      %10.1f raw updates per movement\n", rawRate / movementRate);
    return applied == qint64(documents) * lines && failed == 0 ? 0 : 1;
}
