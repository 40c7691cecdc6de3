// The engine's row loops at scale, each next to the bare OO API doing the same work on the same
// database in the same run:
//  - export: the changed rows of one table selected into its in-memory table, against a raw
//    fetch of the same select; and of a table with a text blob column (notes of a few words to
//    8,000 bytes) through the run's export phase, as `trovelink t=` exports, against the raw
//    select with the notes cast to VARCHAR in the row and the raw select reading each note as
//    a blob;
//  - import: the rows of an in-memory table written by update-or-insert, one transaction per
//    row, against a raw loop of single-row UPDATE OR INSERT + commit;
//  - the peak memory an import takes beyond its in-memory table, at two row counts.
// The databases go through a private Firebird server on 127.0.0.1 (as the task's connections
// name their databases "host:path"), started and stopped by scripts/fbserver.
//
//     build/bench/exchange_bench [ROWS]        (default 100000; TROVELINK_BENCH_FB_PORT, 31095)
//
// The run log's lines are counted, not stored: TROVELINK_BENCH_LOGS=1 writes them into the
// program's logs database as a run does (the "A incorporar registo" line of each row, stored
// in batches). Every database it times has forced writes on (set, and read back from
// MON$DATABASE: the bench fails when one is off); TROVELINK_BENCH_ASYNC=1 turns them off,
// leaving the code's own cost.
// TROVELINK_BENCH_ROUNDS sets the export rounds (default 5); TROVELINK_BENCH_EXPORT_ONLY=1 stops
// after the export.

#include "bench/BenchEngine.h"
#include "engine/TrovelinkDM.h"
#include "engine/tlTableExecuter.h"
#include "engine/tlTaskClasses.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Firebird;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kPort = tlbench::FbPort(u"31095"_s);
const QString kServer = u"127.0.0.1/"_s + kPort;

constexpr unsigned kNoBlob = ~0u;

// The raw select of the same text the export runs; rows fetched, values left in the buffer. With
// ABlob, the text blob of that column is read on every row (open, read with a buffer of the
// blob client's own size, close), as a plain client reads the blobs.
double RawFetch(const QString &APath, const QString &ASelect, long &ARows, unsigned ABlob = kNoBlob)
{
    tlbench::TRawAttachment raw(kServer + u':' + APath);
    QElapsedTimer timer;
    timer.start();
    ITransaction *tr = raw.Start();
    const QByteArray sql = ASelect.toUtf8();
    IStatement *stmt = raw.Att->prepare(&raw.Status, tr, 0, sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    tlbench::Check(raw.St, "prepare");
    IMessageMetadata *out = stmt->getOutputMetadata(&raw.Status);
    const unsigned offset = ABlob == kNoBlob ? 0 : out->getOffset(&raw.Status, ABlob);
    const unsigned nullOffset = ABlob == kNoBlob ? 0 : out->getNullOffset(&raw.Status, ABlob);
    std::vector<unsigned char> buffer(out->getMessageLength(&raw.Status));
    IResultSet *rs = stmt->openCursor(&raw.Status, tr, nullptr, nullptr, out, 0);
    tlbench::Check(raw.St, "open");
    ARows = 0;
    std::vector<char> chunk(16 * 1024 - 2);
    while (rs->fetchNext(&raw.Status, buffer.data()) == IStatus::RESULT_OK) {
        ++ARows;
        if (ABlob == kNoBlob || *reinterpret_cast<short *>(buffer.data() + nullOffset) == -1)
            continue;
        ISC_QUAD id;
        std::memcpy(&id, buffer.data() + offset, sizeof id);
        IBlob *blob = raw.Att->openBlob(&raw.Status, tr, &id, 0, nullptr);
        tlbench::Check(raw.St, "openBlob");
        unsigned got = 0;
        while (blob->getSegment(&raw.Status, unsigned(chunk.size()), chunk.data(), &got) != IStatus::RESULT_NO_DATA)
            tlbench::Check(raw.St, "getSegment");
        blob->close(&raw.Status);
        tlbench::Check(raw.St, "close");
    }
    tlbench::Check(raw.St, "fetch");
    rs->close(&raw.Status);
    out->release();
    stmt->free(&raw.Status);
    tr->commit(&raw.Status);
    tlbench::Check(raw.St, "commit");
    return tlbench::Seconds(timer);
}

// The raw write loop: the columns the import writes, from the same in-memory rows, each row in
// a transaction of its own, on one attachment with the statement prepared once.
class TRawWriter
{
public:
    explicit TRawWriter(const QString &APath) : fRaw(kServer + u':' + APath)
    {
        ITransaction *tr = fRaw.Start();
        fStmt = std::make_unique<tlbench::TRawStatement>(
            fRaw, tr,
            "UPDATE OR INSERT INTO BENCH_RAW (ID, NOME, QTD, QUANDO, TL$UUID_CREATE, TL$UUID_UPDATE, TL$STAMP, "
            "TL$FLAG) VALUES (?, ?, ?, ?, char_to_uuid(?), char_to_uuid(?), ?, ?)");
        tr->commit(&fRaw.Status);
    }

    // Writes the visible rows of ARows; the seconds taken.
    double Write(TkbmMemTable &ARows)
    {
        IUtil *util = fRaw.Master->getUtilInterface();
        std::vector<unsigned char> &buffer = fStmt->Buffer;
        const std::vector<unsigned> &offsets = fStmt->Offsets, &nulls = fStmt->Nulls, &types = fStmt->Types,
                                    &lengths = fStmt->Lengths;
        auto text = [&](size_t AParam, const QByteArray &AValue) {
            unsigned char *at = buffer.data() + offsets[AParam];
            if (types[AParam] == SQL_VARYING) {
                const quint16 len = static_cast<quint16>(qMin<qsizetype>(AValue.size(), qsizetype(lengths[AParam])));
                std::memcpy(at, &len, sizeof len);
                std::memcpy(at + 2, AValue.constData(), len);
            } else {
                std::memset(at, ' ', lengths[AParam]);
                std::memcpy(at, AValue.constData(),
                            size_t(qMin<qsizetype>(AValue.size(), qsizetype(lengths[AParam]))));
            }
        };
        auto stamp = [&](size_t AParam, const QDateTime &AValue) {
            ISC_TIMESTAMP ts;
            const QDate d = AValue.date();
            const QTime t = AValue.time();
            ts.timestamp_date = util->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
            ts.timestamp_time = util->encodeTime(unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()),
                                                 unsigned(t.msec()) * 10);
            std::memcpy(buffer.data() + offsets[AParam], &ts, sizeof ts);
        };
        QElapsedTimer timer;
        timer.start();
        for (ARows.First(); !ARows.Eof(); ARows.Next()) {
            const qint32 id = ARows.Fields()[0]->AsInteger();
            std::memcpy(buffer.data() + offsets[0], &id, sizeof id);
            text(1, ARows.Fields()[1]->AsString().toLatin1());
            const qint64 qty = qRound64(ARows.Fields()[2]->AsFloat() * 1000);
            std::memcpy(buffer.data() + offsets[2], &qty, sizeof qty);
            stamp(3, ARows.Fields()[3]->AsDateTime());
            text(4, ARows.FieldByName(u"TL$UUID_CREATE"_s)->AsString().toLatin1());
            text(5, ARows.FieldByName(u"TL$UUID_UPDATE"_s)->AsString().toLatin1());
            stamp(6, ARows.FieldByName(u"TL$STAMP"_s)->AsDateTime());
            const qint32 flag = 1;
            std::memcpy(buffer.data() + offsets[7], &flag, sizeof flag);
            for (unsigned offset : nulls)
                *reinterpret_cast<short *>(buffer.data() + offset) = 0;
            ITransaction *tr = fRaw.Start();
            fStmt->Execute(tr);
            tr->commit(&fRaw.Status);
            tlbench::Check(fRaw.St, "commit");
        }
        return tlbench::Seconds(timer);
    }

private:
    tlbench::TRawAttachment fRaw;
    std::unique_ptr<tlbench::TRawStatement> fStmt;
};

struct TStopAfterExport
{
};

struct TSite
{
    QString Path;
    TtlTaskExecuterRegistry TaskExecuters;
    TtlTableExecuterRegistry TableExecuters;
    tlbench::TCountingLog Log{true};
    std::unique_ptr<TtlSyncTask> Task = std::make_unique<TtlSyncTask>();

    TSite(const QString &AFolder, const QString &AName) : Path(AFolder + AName)
    {
        TpFIBDatabase db;
        db.SetDBName(kServer + u':' + Path);
        db.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword,
                         u"page_size=8192"_s, u"set_db_charset=ISO8859_1"_s};
        db.CreateDatabase();
        for (const char *table : {"BENCH_ROWS", "BENCH_RAW"})
            db.Execute(u"CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), QTD NUMERIC(15,3), "
                       "QUANDO TIMESTAMP)"_s.arg(QLatin1String(table)));
        db.Execute(u"CREATE TABLE BENCH_TEXTS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), NOTAS BLOB SUB_TYPE "
                   "TEXT)"_s);
        db.Close();
        tlbench::SetForcedWrites({kServer + u':' + Path});
        TtlTableExecuter::Register(TableExecuters);
        Task->SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
        Task->SetName(AName);
        Task->SetTaskType(tlttBoth);
        Task->SetLocalDBServerName(kServer);
        Task->SetLocalDBFileName(Path);
        for (const char *table : {"BENCH_ROWS", "BENCH_RAW", "BENCH_TEXTS"})
            if (!Task->AddTable(QLatin1String(table)))
                throw std::runtime_error("change tracking: " + Task->MetaDataErrorText().toStdString());
        Task->Tables().FindItemByName(u"BENCH_RAW"_s)->SetActive(false);
        if (!qEnvironmentVariableIsSet("TROVELINK_BENCH_LOGS"))
            Task->RunServices().Log = &Log;
        Task->RunServices().TaskExecuters = &TaskExecuters;
        Task->RunServices().TableExecuters = &TableExecuters;
    }
};

// An in-memory table of the site shaped as the readers shape it, holding the first ARows rows.
TkbmMemTable &Received(TtlTaskExecuter &AExecuter, TkbmMemTable &ASource, int ARows)
{
    TkbmMemTable *table = AExecuter.RunTables().FindOrAddMemDataSet(u"BENCH_ROWS"_s, nullptr);
    table->Open();
    int copied = 0;
    for (ASource.First(); !ASource.Eof() && copied < ARows; ASource.Next(), ++copied) {
        table->Append();
        for (int i = 0; i < ASource.FieldCount(); ++i)
            if (TField *field = table->FindField(ASource.Fields()[i]->FieldName()))
                field->SetValue(ASource.Fields()[i]->Value());
        table->Post();
    }
    return *table;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = tlbench::IntArgument(argc, argv, 1, 100000);
    if (!tlbench::StartFbServer(kPort))
        return 1;
    int result = 0;
    try {
        const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder();
        const QString folder = dir->path() + u'/';
        QStringList databases;
        for (const QString &own : {u"trovelink_logs.fdb"_s, u"trovelink_tasks.fdb"_s}) {
            QFile::copy(tlbench::ProgramDatabasesDir() + u'/' + own, folder + own);
            QFile::setPermissions(folder + own,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
            databases << kServer + u':' + folder + own;
        }
        // Copies of the build's fresh databases of the program (forced writes on), set as the run asks.
        tlbench::SetForcedWrites(databases);
        SetDBAdminUser(u"SYSDBA"_s);
        SetDBAdminPassword(kPassword);
        GDBPathPrefix = kServer + u':' + folder;

        TSite a(folder, u"site_a.fdb"_s), b(folder, u"site_b.fdb"_s);
        tlbench::CheckForcedWrites(databases << kServer + u':' + a.Path << kServer + u':' + b.Path);
        {
            // The changed rows: one transaction, stamped by the change tracking.
            TpFIBDatabase db;
            tlbench::OpenDatabase(db, kServer + u':' + a.Path);
            db.Execute(
                u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                "INSERT INTO BENCH_ROWS (ID, NOME, QTD, QUANDO) VALUES (:I, 'Artigo ' || :I || ' da loja', "
                ":I * 0.125, DATEADD(:I SECOND TO TIMESTAMP '2024-03-31 00:00:00')); I = I + 1; END END"_s.arg(rows));
        }

        {
            // Rows with notes: most a few words, every 50th of 2,000 bytes, every 1,000th of 8,000.
            TpFIBDatabase db;
            tlbench::OpenDatabase(db, kServer + u':' + a.Path);
            db.Execute(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                       "INSERT INTO BENCH_TEXTS (ID, NOME, NOTAS) VALUES (:I, 'Artigo ' || :I, "
                       "IIF(MOD(:I, 1000) = 0, RPAD('Nota longa ' || :I, 8000, ' ação'), IIF(MOD(:I, 50) = 0, "
                       "RPAD('Observação ' || :I, 2000, ' €'), 'Nota da taxa ' || :I))); I = I + 1; END END"_s.arg(rows));
        }

        // Export, interleaved with the raw fetch of the same select: the side that goes first
        // alternates round by round, so neither always meets the warmer cache. Each round exports
        // into a fresh in-memory table, as a run does.
        a.Task->SetExecuteSince(0);
        a.Task->SetExecuteUntil(DateTimeToDelphi(CurrentWallClock()) + 1);
        TtlTaskExecuter exporter(*a.Task);
        const QString until = FormatSQLDateTime(DateTimeFromDelphi(a.Task->ExecuteUntil()));
        const QString select =
            u"SELECT ID,NOME,QTD,QUANDO,uuid_to_char(TL$UUID_CREATE) as TL$UUID_CREATE,uuid_to_char(TL$UUID_UPDATE) as "
            "TL$UUID_UPDATE,TL$STAMP,TL$FLAG FROM BENCH_ROWS WHERE (TL$STAMP >= '1899-12-30 00:00:00.000') AND "
            "(TL$STAMP < '%1') AND (TL$UUID_CREATE <> TL$UUID_UPDATE) AND (TL$UUID_UPDATE is not null)"_s.arg(until);
        const int rounds = qMax(1, qEnvironmentVariableIntValue("TROVELINK_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("TROVELINK_BENCH_ROUNDS")
                                       : 5);
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            double exportSeconds = 0, fetchSeconds = 0;
            long fetched = 0;
            const auto exportOnce = [&] {
                exporter.RunTables().FreeMemDataSets();
                QElapsedTimer timer;
                timer.start();
                if (!exporter.ExportTableToMemData(u"BENCH_ROWS"_s, nullptr).Exported())
                    throw std::runtime_error("the export failed");
                exportSeconds = tlbench::Seconds(timer);
            };
            if (round % 2 == 0) {
                fetchSeconds = RawFetch(a.Path, select, fetched);
                exportOnce();
            } else {
                exportOnce();
                fetchSeconds = RawFetch(a.Path, select, fetched);
            }
            const int exportedRows = exporter.RunTables().FindMemDataSet(u"BENCH_ROWS"_s)->RecordCount();
            tlbench::AsAsked("rows exported", exportedRows, rows);
            tlbench::AsAsked("rows of the raw fetch", fetched, rows);
            ratios.push_back(tlbench::Possible("export/raw", fetchSeconds / exportSeconds));
            std::printf("export round %d (%s first): %d rows into the in-memory table: %.0f rows/s; raw OO API fetch "
                        "of the same select: %.0f rows/s; export/raw %.2f\n",
                        round + 1, round % 2 == 0 ? "raw" : "export", exportedRows,
                        tlbench::Possible("export rows/s", exportedRows / exportSeconds),
                        tlbench::Possible("raw fetch rows/s", static_cast<double>(fetched) / fetchSeconds),
                        ratios.back());
        }
        const tlbench::TSpread spread = tlbench::Spread(ratios);
        std::printf("export/raw over %d rounds: min %.2f, median %.2f, max %.2f\n", rounds, spread.Min,
                    spread.Median, spread.Max);

        // The export of a table with a text blob column as a run exports it, its export phase
        // over the task's tables (this one alone active), beside the raw select of the same rows
        // with the notes cast to VARCHAR(8000) in the row and beside the raw select reading each
        // note as a blob; the three sides in turn. (The run's export phase calls the table's
        // export that the bench called before, and times the same: a side of that call beside it
        // gave 0.97 of the phase's time, median of 9 rounds.) An executer of its own: the rows'
        // table above stays for the import.
        const auto textsSelect = [&](const QString &ANotes) {
            return u"SELECT ID,NOME,%1,uuid_to_char(TL$UUID_CREATE) as TL$UUID_CREATE,uuid_to_char(TL$UUID_UPDATE) as "
                   "TL$UUID_UPDATE,TL$STAMP,TL$FLAG FROM BENCH_TEXTS WHERE (TL$STAMP >= '1899-12-30 00:00:00.000') AND "
                   "(TL$STAMP < '%2') AND (TL$UUID_CREATE <> TL$UUID_UPDATE) AND (TL$UUID_UPDATE is not null)"_s.arg(
                       ANotes, until);
        };
        a.Task->Tables().FindItemByName(u"BENCH_ROWS"_s)->SetActive(false);
        TtlTaskExecuter textsExporter(*a.Task);
        std::vector<double> castRatios, blobRatios;
        for (int round = 0; round < rounds; ++round) {
            double exportSeconds = 0, castSeconds = 0, blobSeconds = 0;
            long cast = 0, blobs = 0;
            const auto exportOnce = [&] {
                textsExporter.RunTables().FreeMemDataSets();
                QElapsedTimer timer;
                timer.start();
                if (!textsExporter.ExportToMemData().Succeeded())
                    throw std::runtime_error("the export of the texts failed");
                exportSeconds = tlbench::Seconds(timer);
            };
            const auto castOnce = [&] {
                castSeconds = RawFetch(a.Path, textsSelect(u"CAST(NOTAS AS VARCHAR(8000)) AS NOTAS"_s), cast);
            };
            const auto blobsOnce = [&] { blobSeconds = RawFetch(a.Path, textsSelect(u"NOTAS"_s), blobs, 2); };
            const std::function<void()> sides[] = {exportOnce, castOnce, blobsOnce};
            for (int k = 0; k < 3; ++k)
                sides[(round + k) % 3]();
            const int exportedRows = textsExporter.RunTables().FindMemDataSet(u"BENCH_TEXTS"_s)->RecordCount();
            tlbench::AsAsked("rows of texts exported", exportedRows, rows);
            tlbench::AsAsked("rows of the raw select, notes cast", cast, rows);
            tlbench::AsAsked("rows of the raw select, notes as blobs", blobs, rows);
            castRatios.push_back(tlbench::Possible("cast/export", castSeconds / exportSeconds));
            blobRatios.push_back(tlbench::Possible("blobs/export", blobSeconds / exportSeconds));
            std::printf(
                "export of texts round %d: %d rows: %.0f rows/s; raw select, notes cast: %.0f rows/s (%.2f); "
                "raw select, notes read as blobs: %.0f rows/s (%.2f)\n",
                round + 1, exportedRows, tlbench::Possible("export of texts rows/s", exportedRows / exportSeconds),
                tlbench::Possible("raw select, notes cast, rows/s", double(cast) / castSeconds), castRatios.back(),
                tlbench::Possible("raw select, notes as blobs, rows/s", double(blobs) / blobSeconds),
                blobRatios.back());
            std::fflush(stdout);
        }
        const tlbench::TSpread castSpread = tlbench::Spread(castRatios), blobSpread = tlbench::Spread(blobRatios);
        std::printf("export of texts: cast/export over %d rounds: min %.2f, median %.2f, max %.2f; blobs/export: "
                    "min %.2f, median %.2f, max %.2f\n",
                    rounds, castSpread.Min, castSpread.Median, castSpread.Max, blobSpread.Min, blobSpread.Median,
                    blobSpread.Max);
        TkbmMemTable &exported = *exporter.RunTables().FindMemDataSet(u"BENCH_ROWS"_s);
        if (qEnvironmentVariableIsSet("TROVELINK_BENCH_EXPORT_ONLY"))
            throw TStopAfterExport();

        // The import's own memory at a tenth of the rows, on a database of its own: the peak
        // resident size during the import above what the process held with the table filled.
        TSite c(folder, u"site_c.fdb"_s);
        long small = 0;
        {
            TtlTaskExecuter importer(*c.Task);
            TkbmMemTable &table = Received(importer, exported, rows / 10);
            const long before = tlbench::ProcStatusKiB("VmRSS:");
            tlbench::ResetPeakMemory();
            const TtlTableImport imported = importer.ImportTableFromMemData(u"BENCH_ROWS"_s, table);
            if (!imported.Imported())
                throw std::runtime_error("the import failed");
            tlbench::AsAsked("rows imported", imported.Written, rows / 10);
            small = tlbench::ProcStatusKiB("VmHWM:") - before;
        }

        // The import and the raw loop on the same database, chunk by chunk in turn, so that a
        // busy disk weighs on both alike.
        TtlTaskExecuter importer(*b.Task);
        TkbmMemTable &table = Received(importer, exported, rows);
        TRawWriter raw(b.Path);
        TtlTableItem &item = *b.Task->Tables().FindItemByName(u"BENCH_ROWS"_s);
        const int chunk = qMax(1, rows / 20);
        double importSeconds = 0, rawSeconds = 0;
        qint64 written = 0;
        const long before = tlbench::ProcStatusKiB("VmRSS:");
        tlbench::ResetPeakMemory();
        for (int from = 0; from < rows; from += chunk) {
            const QString range = u"ID >= %1 AND ID < %2"_s.arg(from).arg(from + chunk);
            table.SetFilter(range);
            table.SetFiltered(true);
            rawSeconds += raw.Write(table);
            table.SetFiltered(false);
            item.SetImportFilter(range);
            QElapsedTimer chunkTimer;
            chunkTimer.start();
            const TtlTableImport imported = importer.ImportTableFromMemData(u"BENCH_ROWS"_s, table);
            if (!imported.Imported())
                throw std::runtime_error("the import failed");
            importSeconds += tlbench::Seconds(chunkTimer);
            written += imported.Written;
        }
        tlbench::AsAsked("rows imported", written, rows);
        const long large = tlbench::ProcStatusKiB("VmHWM:") - before;
        std::printf("import: %d rows, one transaction each: %.0f rows/s; raw UPDATE OR INSERT + commit: %.0f rows/s; "
                    "import/raw %.2f\n",
                    rows, tlbench::Possible("import rows/s", rows / importSeconds),
                    tlbench::Possible("raw UPDATE OR INSERT rows/s", rows / rawSeconds),
                    tlbench::Possible("import/raw", rawSeconds / importSeconds));
        std::printf("import peak memory beyond the in-memory table: %d rows %ld KiB, %d rows %ld KiB\n", rows / 10,
                    small, rows, large);
        if (!qEnvironmentVariableIsSet("TROVELINK_BENCH_LOGS") && b.Log.Events < rows)
            throw std::runtime_error("fewer log lines than rows"); // one "A incorporar registo" a row
        if (b.Log.Errors > 0)
            result = 1;
    } catch (const TStopAfterExport &) {
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        result = 1;
    }
    tlbench::StopFbServer(kPort);
    return result;
}
