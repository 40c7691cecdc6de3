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

#include "bench/BenchSupport.h"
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
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Firebird;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kPort = tlbench::FbPort(u"31097"_s);
const QString kServer = u"127.0.0.1/"_s + kPort;

class TCountingLog : public ItlLogSink
{
public:
    void WriteEventLog(const QString &) override { ++Events; }
    void WriteErrorLog(const QString &AText) override
    {
        ++Errors;
        std::fprintf(stderr, "error: %s\n", AText.toUtf8().constData());
    }
    bool ShowsProgress() const override { return false; }
    long Events = 0, Errors = 0;
};

double Seconds(const QElapsedTimer &ATimer)
{
    return static_cast<double>(ATimer.nsecsElapsed()) / 1e9;
}

void Check(IStatus *AStatus, const char *AWhat)
{
    if (AStatus->getState() & IStatus::STATE_ERRORS) {
        char text[512];
        fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, AStatus);
        throw std::runtime_error(std::string(AWhat) + ": " + text);
    }
}

// The raw side: a bare attachment, the document's and the line's statements prepared once,
// integers and texts bound by position.
class TRawWriter
{
public:
    explicit TRawWriter(const QString &APath)
    {
        const QByteArray name = (kServer + u':' + APath).toLocal8Bit();
        IXpbBuilder *dpb = fMaster->getUtilInterface()->getXpbBuilder(&fStatus, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&fStatus, isc_dpb_lc_ctype, "ISO8859_1");
        dpb->insertString(&fStatus, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&fStatus, isc_dpb_password, kPassword.toUtf8().constData());
        fAtt = fProv->attachDatabase(&fStatus, name.constData(), dpb->getBufferLength(&fStatus),
                                     dpb->getBuffer(&fStatus));
        dpb->dispose();
        Check(fSt, "attach");
        ITransaction *tr = Start();
        fDoc = Prepare(tr, "UPDATE OR INSERT INTO DOCS_RAW (TIPO_DOC,SERIE,NUMERO,ANO,ESTADO) VALUES (?,?,?,?,?)");
        fLine = Prepare(tr, "UPDATE OR INSERT INTO LINHAS_RAW (TIPO_DOC,SERIE,NUMERO,ANO,LINHA,REF_ARTIGO,ARMAZEM_ID,"
                            "QTD_TOTAL) VALUES (?,?,?,?,?,?,?,?)");
        tr->commit(&fStatus);
        Check(fSt, "commit");
    }
    ~TRawWriter()
    {
        for (TStatement *s : {&fDoc, &fLine}) {
            s->In->release();
            s->Stmt->free(&fStatus);
        }
        fAtt->detach(&fStatus);
        fProv->release();
        fSt->dispose();
    }

    double Write(int AFrom, int ATo, int ALines)
    {
        QElapsedTimer timer;
        timer.start();
        for (int n = AFrom; n < ATo; ++n) {
            ITransaction *tr = Start();
            Text(fDoc, 0, "FT");
            Text(fDoc, 1, "A");
            Int(fDoc, 2, n);
            Int(fDoc, 3, 2024);
            Int(fDoc, 4, 1);
            Execute(fDoc, tr);
            for (int l = 1; l <= ALines; ++l) {
                Text(fLine, 0, "FT");
                Text(fLine, 1, "A");
                Int(fLine, 2, n);
                Int(fLine, 3, 2024);
                Int(fLine, 4, l);
                Text(fLine, 5, "A" + QByteArray::number(l));
                Int(fLine, 6, 1);
                Int(fLine, 7, l);
                Execute(fLine, tr);
            }
            tr->commit(&fStatus);
            Check(fSt, "commit");
        }
        return Seconds(timer);
    }

private:
    struct TStatement
    {
        IStatement *Stmt = nullptr;
        IMessageMetadata *In = nullptr;
        std::vector<unsigned char> Buffer;
        std::vector<unsigned> Offsets, Nulls, Types, Lengths;
    };
    TStatement Prepare(ITransaction *ATr, const char *ASQL)
    {
        TStatement s;
        s.Stmt = fAtt->prepare(&fStatus, ATr, 0, ASQL, 3, IStatement::PREPARE_PREFETCH_METADATA);
        Check(fSt, "prepare");
        s.In = s.Stmt->getInputMetadata(&fStatus);
        s.Buffer.resize(s.In->getMessageLength(&fStatus));
        for (unsigned i = 0, n = s.In->getCount(&fStatus); i < n; ++i) {
            s.Offsets.push_back(s.In->getOffset(&fStatus, i));
            s.Nulls.push_back(s.In->getNullOffset(&fStatus, i));
            s.Types.push_back(s.In->getType(&fStatus, i) & ~1u);
            s.Lengths.push_back(s.In->getLength(&fStatus, i));
        }
        return s;
    }
    // Integers go as the column's type (SMALLINT, INTEGER or BIGINT), doubles as DOUBLE.
    static void Int(TStatement &AS, std::size_t AParam, qint64 AValue)
    {
        unsigned char *at = AS.Buffer.data() + AS.Offsets[AParam];
        switch (AS.Types[AParam]) {
        case SQL_SHORT: {
            const auto v = static_cast<qint16>(AValue);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case SQL_LONG: {
            const auto v = static_cast<qint32>(AValue);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case SQL_DOUBLE: {
            const auto v = static_cast<double>(AValue);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        default: std::memcpy(at, &AValue, sizeof AValue);
        }
        *reinterpret_cast<short *>(AS.Buffer.data() + AS.Nulls[AParam]) = 0;
    }
    static void Text(TStatement &AS, std::size_t AParam, const QByteArray &AValue)
    {
        unsigned char *at = AS.Buffer.data() + AS.Offsets[AParam];
        const quint16 len = static_cast<quint16>(qMin<qsizetype>(AValue.size(), qsizetype(AS.Lengths[AParam])));
        std::memcpy(at, &len, sizeof len);
        std::memcpy(at + 2, AValue.constData(), len);
        *reinterpret_cast<short *>(AS.Buffer.data() + AS.Nulls[AParam]) = 0;
    }
    void Execute(TStatement &AS, ITransaction *ATr)
    {
        AS.Stmt->execute(&fStatus, ATr, AS.In, AS.Buffer.data(), nullptr, nullptr);
        Check(fSt, "execute");
    }
    ITransaction *Start()
    {
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_wait, isc_tpb_rec_version,
                                     isc_tpb_read_committed};
        ITransaction *tr = fAtt->startTransaction(&fStatus, sizeof tpb, tpb);
        Check(fSt, "start");
        return tr;
    }

    IMaster *fMaster = fb_get_master_interface();
    IStatus *fSt = fMaster->getStatus();
    CheckStatusWrapper fStatus{fSt};
    IProvider *fProv = fMaster->getDispatcher();
    IAttachment *fAtt = nullptr;
    TStatement fDoc, fLine;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int documents = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const int lines = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10;
    const int rounds = std::max(1, argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 10);
    if (!tlbench::StartFbServer(kPort))
        return 1;
    int result = 0;
    try {
        const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder();
        const QString folder = dir->path() + u'/';
        const QString path = folder + u"site.fdb"_s;
        if (!QFile::copy(QStringLiteral(TROVELINK_ERP_TEMPLATE), path))
            throw std::runtime_error("cannot copy the stand-in ERP database");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
        SetDBAdminUser(u"SYSDBA"_s);
        SetDBAdminPassword(kPassword);
        {
            TpFIBDatabase db;
            db.SetDBName(kServer + u':' + path);
            db.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword};
            db.Open();
            db.Execute(u"INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO, LUCRO_TIPO, LUCRO_IGNORA_IVA, "
                       "MARGENS_AUTOMATICAS, BARCODE_LOTES) VALUES ('-', 2, 0, 0, 0, 0)"_s);
            db.Execute(u"INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) "
                       "VALUES (1, 'Normal', 23, 0, 0, 0)"_s);
            db.Execute(u"INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO, STK_ACT_PCUSTO, "
                       "STK_ACT_PVENDA, STK_ACT_PCOMPRA, DOC_ABATE_PENDENTES) VALUES ('FT', 'Entrada', 0, 1, 1, 0, 0, "
                       "0, 0)"_s);
            for (int l = 1; l <= lines; ++l) {
                db.Execute(u"INSERT INTO ARTIGOS (CODIGO, NOME, MOVIMENTA_STOCK, IVA_COMPRA_ID, IVA_VENDA_ID) "
                           "VALUES (?, ?, 1, 1, 1)"_s,
                           {u"A%1"_s.arg(l), u"Artigo %1"_s.arg(l)});
                db.Execute(u"INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO) VALUES (?, 1)"_s, {u"A%1"_s.arg(l)});
            }
            db.Execute(u"CREATE TABLE DOCS_RAW (TIPO_DOC VARCHAR(5) NOT NULL, SERIE VARCHAR(3) NOT NULL, NUMERO BIGINT "
                       "NOT NULL, ANO INTEGER NOT NULL, ESTADO INTEGER, PRIMARY KEY (TIPO_DOC, SERIE, NUMERO, ANO))"_s);
            db.Execute(u"CREATE TABLE LINHAS_RAW (TIPO_DOC VARCHAR(5) NOT NULL, SERIE VARCHAR(3) NOT NULL, NUMERO "
                       "BIGINT NOT NULL, ANO INTEGER NOT NULL, LINHA INTEGER NOT NULL, REF_ARTIGO VARCHAR(40), "
                       "ARMAZEM_ID INTEGER, QTD_TOTAL DOUBLE PRECISION, PRIMARY KEY (TIPO_DOC, SERIE, NUMERO, ANO, "
                       "LINHA))"_s);
            db.Close();
        }

        TtlTaskExecuterRegistry taskExecuters;
        TtlTableExecuterRegistry tableExecuters;
        TtlTableExecuter::Register(tableExecuters);
        TtlTEDocumentos::Register(tableExecuters);
        TCountingLog log;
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
        TkbmMemTable &docs = *importer.FindOrAddMemDataSet(u"DOCUMENTOS"_s, nullptr);
        TkbmMemTable &docLines = *importer.FindOrAddMemDataSet(u"DOCUMENTOS_LINHAS"_s, nullptr);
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

        importer.PrepareStockControllers();
        ItlStockQueue &queue = importer.Context().StockQueue();
        TtlTEDocumentos executer(importer);
        TRawWriter raw(path);
        TtlTableItem &item = *task.Tables().FindItemByName(u"DOCUMENTOS"_s);
        const int chunk = qMax(1, documents / rounds);
        std::vector<double> ratios;
        double familySeconds = 0, waitSeconds = 0, rawSeconds = 0;
        int round = 0;
        for (int from = 1; from <= documents; from += chunk, ++round) {
            const int to = qMin(documents + 1, from + chunk);
            double familyRound = 0, waitRound = 0, rawRound = 0;
            const auto family = [&] {
                item.SetImportFilter(u"NUMERO >= %1 AND NUMERO < %2"_s.arg(from).arg(to));
                QElapsedTimer timer;
                timer.start();
                if (!executer.ExecuteImport(u"DOCUMENTOS"_s, docs))
                    throw std::runtime_error("the import failed");
                familyRound = Seconds(timer);
                if (!queue.WaitUntilIdle(std::chrono::minutes(15)))
                    throw std::runtime_error("the stock queue did not finish");
                waitRound = Seconds(timer) - familyRound;
            };
            if (round % 2 == 0) {
                family();
                rawRound = raw.Write(from, to, lines);
            } else {
                rawRound = raw.Write(from, to, lines);
                family();
            }
            familySeconds += familyRound;
            waitSeconds += waitRound;
            rawSeconds += rawRound;
            const double total = familyRound + waitRound;
            ratios.push_back(rawRound / total);
            std::printf("round %2d: %d documents x %d lines: family %.0f documents/s (import %.0f/s, then the "
                        "queue %.2f s), raw %.0f documents/s (%.0f rows/s), family/raw %.3f\n",
                        round, to - from, lines, (to - from) / total, (to - from) / familyRound, waitRound,
                        (to - from) / rawRound, (to - from) * (lines + 1) / rawRound, rawRound / total);
        }
        const tlbench::TSpread spread = tlbench::Spread(ratios);
        const double total = familySeconds + waitSeconds;
        std::printf("family with the stock queue: %.0f documents/s (import alone %.0f/s); raw single-row UPDATE OR "
                    "INSERT, one transaction a document: %.0f documents/s, %.0f rows/s; family/raw %.3f (rounds: "
                    "min %.3f, median %.3f, max %.3f)\n",
                    documents / total, documents / familySeconds, documents / rawSeconds,
                    documents * (lines + 1) / rawSeconds, rawSeconds / total, spread.Min, spread.Median, spread.Max);
        TpFIBDatabase db;
        db.SetDBName(kServer + u':' + path);
        db.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword};
        db.Open();
        const int applied =
            db.QueryValue(u"SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE STK_OK=1 AND ANULADO=0"_s).toInt();
        if (applied != documents * lines)
            throw std::runtime_error("not every document's stock was processed");
        db.Close();
        importer.FreeStockControllers();
        if (log.Errors > 0)
            result = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        result = 1;
    }
    delete std::exchange(GThreadStockController, nullptr);
    tlbench::StopFbServer(kPort);
    return result;
}
