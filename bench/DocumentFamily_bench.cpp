// The commercial documents' import at scale: documents with their lines imported through their
// family (the points in the row's transaction, the child replacement, the -1 and +1 stock jobs
// queued after each commit) and the wait for the stock queue to finish them, next to the bare
// OO API writing the same rows on the same database, one document (its row and its lines, one
// single-row UPDATE OR INSERT each) per transaction. The two sides take turns, a round of
// documents each; each round prints documents per second of both and their ratio. The database
// is a copy of the stand-in ERP database on a private Firebird server on 127.0.0.1.
//
//     build/bench/document_family_bench [DOCUMENTS [LINES [ROUNDS]]]   (default 1000 10 10)
//
// TROVELINK_BENCH_FB_PORT picks the server's port (31097).

#include "bench/BenchEngine.h"
#include "engine/TrovelinkDM.h"
#include "engine/families/tlTEDocumentos.h"
#include "engine/tlRunContext.h"
#include "engine/tlTaskClasses.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/stock/uStocks.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Firebird;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kPort = tlbench::FbPort(u"31097"_s);
// Built from kPort, so it must stay below it: constants in one file are initialised in the order
// they are written. The host/port form is the server part of the connection strings used below,
// where ':' and the file's path follow it.
const QString kServer = u"127.0.0.1/"_s + kPort;

// The raw side's statements: the document's and the line's, integers and texts by position.
const std::vector<const char *> kRawSQL{
    "UPDATE OR INSERT INTO DOCS_RAW (TIPO_DOC,SERIE,NUMERO,ANO,ESTADO) VALUES (?,?,?,?,?)",
    "UPDATE OR INSERT INTO LINHAS_RAW (TIPO_DOC,SERIE,NUMERO,ANO,LINHA,REF_ARTIGO,ARMAZEM_ID,QTD_TOTAL) "
    "VALUES (?,?,?,?,?,?,?,?)"};

// A document with its lines, in the document's transaction.
tlbench::TRawWriter::TWrite RawWrite(int ALines)
{
    // ALines is captured by value because the lambda is called after this function has returned.
    // It issues no commit of its own, so a document's row and its lines go through the one
    // transaction it is handed. The indexes into AStatements follow the order of kRawSQL, and
    // parameter positions count from 0.
    return [ALines](int ANumber, ITransaction *ATr, tlbench::TRawWriter::TStatements &AStatements) {
        tlbench::TRawStatement &doc = *AStatements[0];
        doc.Text(0, "FT");
        doc.Text(1, "A");
        doc.Int(2, ANumber);
        doc.Int(3, 2024);
        doc.Int(4, 1);
        doc.Execute(ATr);
        // One prepared statement serves each line in turn, so every parameter is bound again
        // before the next Execute.
        tlbench::TRawStatement &line = *AStatements[1];
        for (int l = 1; l <= ALines; ++l) {
            line.Text(0, "FT");
            line.Text(1, "A");
            line.Int(2, ANumber);
            line.Int(3, 2024);
            line.Int(4, l);
            // Gives "A1", "A2" and so on, the same article codes and quantities that the family's
            // lines carry below, so both sides write matching values.
            line.Text(5, "A" + QByteArray::number(l));
            line.Int(6, 1);
            line.Int(7, l);
            line.Execute(ATr);
        }
    };
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int documents = tlbench::IntArgument(argc, argv, 1, 1000);
    const int lines = tlbench::IntArgument(argc, argv, 2, 10);
    // At least 1, because the number of documents is divided by it further down.
    const int rounds = std::max(1, tlbench::IntArgument(argc, argv, 3, 10));
    if (!tlbench::StartFbServer(kPort))
        return 1;
    int result = 0;
    // The databases, the importer and the raw writer live inside this block, so they are
    // destroyed, on success or on an exception, before the server is stopped at the end.
    try {
        const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder();
        const QString folder = dir->path() + u'/';
        const QString path = folder + u"site.fdb"_s;
        if (!QFile::copy(tlbench::ErpTemplatePath(), path))
            throw std::runtime_error("cannot copy the stand-in ERP database");
        // The server may run under another account than the bench, so others need both read and
        // write access to the copied file.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
        SetDBAdminUser(u"SYSDBA"_s);
        SetDBAdminPassword(kPassword);
        {
            // A scope of its own: the setup connection is closed before the task and the importer
            // start working on the same file.
            TpFIBDatabase db;
            tlbench::OpenDatabase(db, kServer + u':' + path);
            db.Execute(u"INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO, LUCRO_TIPO, LUCRO_IGNORA_IVA, "
                       "MARGENS_AUTOMATICAS, BARCODE_LOTES) VALUES ('-', 2, 0, 0, 0, 0)"_s);
            db.Execute(u"INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) "
                       "VALUES (1, 'Normal', 23, 0, 0, 0)"_s);
            // 'FT' is the type given to each generated document, so its row has to exist before
            // the import.
            db.Execute(u"INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO, STK_ACT_PCUSTO, "
                       "STK_ACT_PVENDA, STK_ACT_PCOMPRA, DOC_ABATE_PENDENTES) VALUES ('FT', 'Entrada', 0, 1, 1, 0, 0, "
                       "0, 0)"_s);
            // One article per line number, shared by all documents: with 10 lines, 1000 documents
            // keep moving the same articles A1 to A10, not 10000 different ones.
            for (int l = 1; l <= lines; ++l) {
                db.Execute(u"INSERT INTO ARTIGOS (CODIGO, NOME, MOVIMENTA_STOCK, IVA_COMPRA_ID, IVA_VENDA_ID) "
                           "VALUES (?, ?, 1, 1, 1)"_s,
                           {u"A%1"_s.arg(l), u"Artigo %1"_s.arg(l)});
                db.Execute(u"INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO) VALUES (?, 1)"_s, {u"A%1"_s.arg(l)});
            }
            // The raw side gets tables of its own, so neither side finds the other's rows. The
            // primary key matters: UPDATE OR INSERT without a MATCHING clause uses it to decide
            // between the two.
            db.Execute(u"CREATE TABLE DOCS_RAW (TIPO_DOC VARCHAR(5) NOT NULL, SERIE VARCHAR(3) NOT NULL, NUMERO BIGINT "
                       "NOT NULL, ANO INTEGER NOT NULL, ESTADO INTEGER, PRIMARY KEY (TIPO_DOC, SERIE, NUMERO, ANO))"_s);
            db.Execute(u"CREATE TABLE LINHAS_RAW (TIPO_DOC VARCHAR(5) NOT NULL, SERIE VARCHAR(3) NOT NULL, NUMERO "
                       "BIGINT NOT NULL, ANO INTEGER NOT NULL, LINHA INTEGER NOT NULL, REF_ARTIGO VARCHAR(40), "
                       "ARMAZEM_ID INTEGER, QTD_TOTAL DOUBLE PRECISION, PRIMARY KEY (TIPO_DOC, SERIE, NUMERO, ANO, "
                       "LINHA))"_s);
            db.Close();
        }

        // The task keeps plain pointers to the registries and the log, so they are declared before
        // it and the importer and outlive both.
        TtlTaskExecuterRegistry taskExecuters;
        TtlTableExecuterRegistry tableExecuters;
        TtlTableExecuter::Register(tableExecuters);
        TtlTEDocumentos::Register(tableExecuters);
        tlbench::TCountingLog log(false);
        TtlSyncTask task;
        task.SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
        task.SetName(u"site"_s);
        task.SetTaskType(tlttImport);
        task.SetFilial(u"-"_s);
        task.SetLocalDBServerName(kServer);
        task.SetLocalDBFileName(path);
        if (!task.AddTable(u"DOCUMENTOS"_s))
            throw std::runtime_error("change tracking: " + task.MetaDataErrorText().toStdString());
        task.Tables().FindItemByName(u"DOCUMENTOS"_s)->SetActive(true);
        task.RunServices().Log = &log;
        task.RunServices().TaskExecuters = &taskExecuters;
        task.RunServices().TableExecuters = &tableExecuters;

        TtlTaskExecuter importer(task);
        // The whole input is built in memory before a timer starts, so the rounds do not measure
        // its making. Both references point to data sets reached through the importer, which must
        // stay alive while they are used.
        TkbmMemTable &docs = *importer.RunTables().FindOrAddMemDataSet(u"DOCUMENTOS"_s, nullptr);
        TkbmMemTable &docLines = *importer.RunTables().FindOrAddMemDataSet(u"DOCUMENTOS_LINHAS"_s, nullptr);
        docs.Open();
        docLines.Open();
        for (int n = 0; n < documents; ++n) {
            docs.Append();
            docs.FieldByName(u"TIPO_DOC"_s)->SetValue(u"FT"_s);
            docs.FieldByName(u"SERIE"_s)->SetValue(u"A"_s);
            docs.FieldByName(u"NUMERO"_s)->SetValue(n + 1);
            docs.FieldByName(u"ANO"_s)->SetValue(2024);
            docs.FieldByName(u"ESTADO"_s)->SetValue(1);
            docs.FieldByName(u"DATA"_s)->SetValue(QDate(2024, 3, 15));
            docs.Post();
            // A line is tied to its document by the same four key values, TIPO_DOC, SERIE, NUMERO
            // and ANO; LINHA tells the lines of one document apart.
            for (int l = 1; l <= lines; ++l) {
                docLines.Append();
                docLines.FieldByName(u"TIPO_DOC"_s)->SetValue(u"FT"_s);
                docLines.FieldByName(u"SERIE"_s)->SetValue(u"A"_s);
                docLines.FieldByName(u"NUMERO"_s)->SetValue(n + 1);
                docLines.FieldByName(u"ANO"_s)->SetValue(2024);
                docLines.FieldByName(u"LINHA"_s)->SetValue(l);
                docLines.FieldByName(u"REF_ARTIGO"_s)->SetValue(u"A%1"_s.arg(l));
                docLines.FieldByName(u"ARMAZEM_ID"_s)->SetValue(1);
                docLines.FieldByName(u"QTD_TOTAL"_s)->SetValue(double(l));
                docLines.Post();
            }
        }

        // Comes before the queue is used and is paired with FreeStockControllers after the last
        // round.
        importer.PrepareStockControllers();
        ItlStockQueue &queue = importer.Context().StockQueue();
        TtlTEDocumentos executer(importer);
        tlbench::TRawWriter raw(kServer + u':' + path, kRawSQL, RawWrite(lines));
        TtlTableItem &item = *task.Tables().FindItemByName(u"DOCUMENTOS"_s);
        // Integer division, with a minimum of 1 so that the loop advances. A remainder makes an
        // extra round: 1005 documents in 10 rounds give chunks of 100 and an eleventh round of 5.
        const int chunk = qMax(1, documents / rounds);
        std::vector<double> ratios;
        double familySeconds = 0, waitSeconds = 0, rawSeconds = 0;
        int round = 0;
        for (int from = 1; from <= documents; from += chunk, ++round) {
            // The end is exclusive, hence documents + 1: with 1000 documents and chunks of 100,
            // the last round runs from 901 to 1001 and writes 901 to 1000.
            const int to = qMin(documents + 1, from + chunk);
            double familyRound = 0, waitRound = 0, rawRound = 0;
            const auto family = [&] {
                // The data set holds the documents of all rounds, so this filter confines the
                // import to the current one; the first default round becomes NUMERO >= 1 AND
                // NUMERO < 101. The raw side gets the same bounds.
                item.SetImportFilter(u"NUMERO >= %1 AND NUMERO < %2"_s.arg(from).arg(to));
                QElapsedTimer timer;
                timer.start();
                if (!executer.ExecuteImport(u"DOCUMENTOS"_s, docs).Imported())
                    throw std::runtime_error("the import failed");
                familyRound = tlbench::Seconds(timer);
                // Movements still queued when the import returns are part of the family's cost, so
                // the round is not over until the queue is idle. Running out of the 15 minutes
                // ends the bench as a failure.
                if (!queue.WaitUntilIdle(std::chrono::minutes(15)))
                    throw std::runtime_error("the stock queue did not finish");
                // The timer has been running since before the import, so the import's share is
                // taken off to leave the wait alone.
                waitRound = tlbench::Seconds(timer) - familyRound;
            };
            // Even rounds start with the family and odd ones with the raw side, so that neither
            // always gains or loses by going first.
            if (round % 2 == 0) {
                family();
                rawRound = raw.Write(from, to);
            } else {
                rawRound = raw.Write(from, to);
                family();
            }
            familySeconds += familyRound;
            waitSeconds += waitRound;
            rawSeconds += rawRound;
            const double total = familyRound + waitRound;
            // Both sides handle the same documents, so the ratio of their speeds is the inverse
            // ratio of their times: raw 0.5 s against 1.5 s of import plus 0.5 s of waiting gives
            // 0.25, the family at a quarter of the raw speed.
            ratios.push_back(tlbench::Possible("family/raw", rawRound / total));
            // Rows per second count the document's own row too: 100 documents of 10 lines are 1100
            // rows.
            std::printf("round %2d: %d documents x %d lines: family %.0f documents/s (import %.0f/s, then the "
                        "queue %.2f s), raw %.0f documents/s (%.0f rows/s), family/raw %.3f\n",
                        round, to - from, lines, (to - from) / total,
                        tlbench::Possible("the family's documents/s", (to - from) / familyRound),
                        tlbench::Possible("the wait for the stock queue", waitRound),
                        tlbench::Possible("raw documents/s", (to - from) / rawRound),
                        (to - from) * (lines + 1) / rawRound, ratios.back());
        }
        const tlbench::TSpread spread = tlbench::Spread(ratios);
        // The overall ratio comes from the summed times, so slow rounds weigh more in it than in
        // the median of the rounds' ratios.
        const double total = familySeconds + waitSeconds;
        std::printf("family with the stock queue: %.0f documents/s (import alone %.0f/s); raw single-row UPDATE OR "
                    "INSERT, one transaction a document: %.0f documents/s, %.0f rows/s; family/raw %.3f (rounds: "
                    "min %.3f, median %.3f, max %.3f)\n",
                    documents / total, documents / familySeconds, documents / rawSeconds,
                    documents * (lines + 1) / rawSeconds, rawSeconds / total, spread.Min, spread.Median, spread.Max);
        TpFIBDatabase db;
        tlbench::OpenDatabase(db, kServer + u':' + path);
        // Each line should leave one applied movement that is not annulled, so the default run
        // expects 1000 x 10 = 10000. The count shows whether the timed work was really carried
        // out.
        const int applied =
            db.QueryValue(u"SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE STK_OK=1 AND ANULADO=0"_s).toInt();
        tlbench::AsAsked("stock movements applied", applied, documents * lines);
        db.Close();
        importer.FreeStockControllers();
        // An error that was logged without stopping the import still makes the bench exit with 1.
        if (log.Errors > 0)
            result = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        result = 1;
    }
    // Done after the block above, when the importer is gone, and before the server stops. The
    // exchange leaves the global null, and deleting a null pointer does nothing if no controller
    // was made.
    delete std::exchange(GThreadStockController, nullptr);
    tlbench::StopFbServer(kPort);
    return result;
}
