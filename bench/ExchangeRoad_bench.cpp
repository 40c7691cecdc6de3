// The whole road of one exchange between two sites over FTP, each stage timed in one run:
// export of the changed rows into the in-memory table, XSV write, 7z pack, FTP put (site A's
// export); then site B's import through the one import loop the program runs: FTP list and
// get, unpack and check, XSV read, import by update-or-insert, and finish (the unit recorded
// and deleted from the inbox). Beside
// them, on the same files and database in the same run:
//  - 7zz's own time packing the same XSV files with the task's settings, and unpacking the
//    archive, for the pack and unpack stages;
//  - a raw loop of single-row UPDATE OR INSERT + commit on the bare OO API for the same rows,
//    for the import stage.
// The databases go through a private Firebird server and the files through a private FTP server
// on 127.0.0.1 (scripts/fbserver, scripts/ftpserver), started and stopped here unless shared.
//
//     build/bench/exchange_road_bench [ROWS]      (default 100000)
//
// Ports: TROVELINK_BENCH_FB_PORT (31097), TROVELINK_BENCH_FTP_PORT (32097); with
// TROVELINK_BENCH_SHARED_SERVERS set they are servers already running (the suite's, under
// ctest), which the bench neither starts nor stops. It fails on a figure no run can give: a
// stage of no time, import stages that do not add up to the import loop, export stages longer
// than the export run, or other than the rows asked for arriving, and when a database it times
// (both sites' and the program's own) has forced writes off (read back from MON$DATABASE);
// TROVELINK_BENCH_ASYNC=1 turns them off instead. The run log's lines are timed in memory, not
// stored; the stock queue is idle (the bench table moves no stock).

#include "bench/BenchEngine.h"
#include "engine/TrovelinkDM.h"
#include "engine/tlRunContext.h"
#include "engine/tlTableExecuter.h"
#include "engine/tlTaskClasses.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "exchange/tlTaskPacker.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Firebird;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kFbPort = tlbench::FbPort(u"31097"_s);
const QString kFtpPort = tlbench::Setting("TROVELINK_BENCH_FTP_PORT", u"32097"_s);
const QString kFtpPassword = tlbench::Setting("TROVELINK_TEST_FTP_PASSWORD", u"tl-test-ftp"_s);
const QString kServer = u"127.0.0.1/"_s + kFbPort;
const bool kSharedServers = tlbench::SharedServers();

QString RoadFtpDir()
{
    return u"/tmp/trovelink-road-bench-ftp-"_s + kFtpPort;
}
const QString kColumns = u"ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), QTD NUMERIC(15,3), QUANDO TIMESTAMP, "
                         "NOTAS VARCHAR(120)"_s;

// One clock for the steps and the log lines, so that a line marks where a step's part begins.
class TStageLog : public ItlLogSink
{
public:
    TStageLog() { Clock.start(); }
    void WriteEventLog(const QString &AText) override { Lines.push_back({Clock.nsecsElapsed(), AText}); }
    void WriteErrorLog(const QString &AText) override
    {
        ++Errors;
        std::fprintf(stderr, "error: %s\n", AText.toUtf8().constData());
    }
    // One line a row: counted, not kept.
    void WriteProgressLog(const QString &) override { ++RowLines; }

    // When the first line starting with APrefix came, at or after AFrom; -1 for none.
    qint64 FirstAt(const QString &APrefix, qint64 AFrom) const
    {
        for (const auto &[at, text] : Lines)
            if (at >= AFrom && text.startsWith(APrefix))
                return at;
        return -1;
    }

    QElapsedTimer Clock;
    std::vector<std::pair<qint64, QString>> Lines;
    long Errors = 0, RowLines = 0;
};

class TIdleStockQueue : public ItlStockQueue
{
public:
    void Prepare(TpFIBDatabase &, const QString &) override {}
    void Queue(qint32, qint32, const QString &, const QString &, int) override {}
    void QueueEncomenda(qint32, qint32, const QString &, const QString &, int) override {}
    bool IsExecuting() const override { return false; }
    bool WaitUntilIdle(std::chrono::milliseconds) override { return true; }
    QString RunningTaskKey() const override { return {}; }
    void ReleaseControllerCaches() override {}
};

// The units of the executer's own source, each call timed on the log's clock: the listing and
// the fetch of a unit are the get stage, its finish (the delete at the source) the end of the
// last.
class TTimedSource : public TtlUnitSource
{
public:
    TTimedSource(TtlUnitSource &ASource, const TStageLog &ALog) : fSource(ASource), fLog(ALog) {}

    TtlUnitListing ListUnits(bool AArchivesOnly) override
    {
        TtlUnitListing listing = fSource.ListUnits(AArchivesOnly);
        Units += static_cast<int>(listing.Units.size());
        return listing;
    }
    TtlUnitRead Restore(const TtlExchangeUnit &AUnit, const QString &AFolder) override
    {
        const TtlUnitRead read = fSource.Restore(AUnit, AFolder);
        RestoredAt = fLog.Clock.nsecsElapsed();
        return read;
    }
    bool Finish(const TtlExchangeUnit &AUnit, const TtlUnitOutcome &AOutcome) override
    {
        return fSource.Finish(AUnit, AOutcome);
    }

    int Units = 0;
    qint64 RestoredAt = -1; // when the last unit's files were in place

private:
    TtlUnitSource &fSource;
    const TStageLog &fLog;
};

// The executer of the program, its steps timed on the log's clock: the export's three steps,
// and the one import loop as the program runs it, its source and its writing of the rows timed
// from inside.
class TTimedExecuter : public TtlFTPExecuter
{
public:
    TTimedExecuter(TtlSyncTask &ATask, const TStageLog &ALog) : TtlFTPExecuter(ATask), fLog(ALog) {}

    TtlExportTotals ExportToMemData() override
    {
        TtlExportTotals result;
        Time("export", [&] {
            result = TtlFTPExecuter::ExportToMemData();
            return result.Succeeded();
        });
        return result;
    }
    std::optional<QStringList> ExportConvertTask() override
    {
        std::optional<QStringList> files;
        Time("convert", [&] {
            files = TtlFTPExecuter::ExportConvertTask();
            return files.has_value();
        });
        return files;
    }
    bool ExportDeliverTask(const QStringList &AFiles) override
    {
        return Time("put", [&] { return TtlFTPExecuter::ExportDeliverTask(AFiles); });
    }
    bool ExecuteImport() override
    {
        return Time("loop", [this] { return TtlFTPExecuter::ExecuteImport(); });
    }
    TtlImportTotals ImportFromMemData() override
    {
        TtlImportTotals result;
        Time("import", [&] {
            result = TtlFTPExecuter::ImportFromMemData();
            return result.Succeeded();
        });
        return result;
    }

    // Start and end of each step, in nanoseconds of the log's clock.
    std::map<std::string, std::pair<qint64, qint64>> Steps;
    std::unique_ptr<TTimedSource> Source;

protected:
    TtlUnitSource &UnitSource() override
    {
        if (!Source)
            Source = std::make_unique<TTimedSource>(TtlFTPExecuter::UnitSource(), fLog);
        return *Source;
    }

private:
    bool Time(const char *AStep, const std::function<bool()> &AStepBody)
    {
        const qint64 start = fLog.Clock.nsecsElapsed();
        const bool result = AStepBody();
        Steps[AStep] = {start, fLog.Clock.nsecsElapsed()};
        if (!result)
            throw std::runtime_error(std::string("the step failed: ") + AStep);
        return result;
    }

    const TStageLog &fLog;
};

double Seconds(qint64 ANanoseconds)
{
    return static_cast<double>(ANanoseconds) / 1e9;
}

void Check(IStatus *AStatus, const char *AWhat)
{
    if (AStatus->getState() & IStatus::STATE_ERRORS) {
        char text[512];
        fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, AStatus);
        throw std::runtime_error(std::string(AWhat) + ": " + text);
    }
}

// The reference writer: the rows the import wrote, read back from B's table, written again into
// a twin table by single-row UPDATE OR INSERT + commit on one attachment, the statement prepared
// once, every value bound from its own typed buffer.
double RawUpdateOrInsert(const QString &APath, int &ARows)
{
    IMaster *master = fb_get_master_interface();
    IStatus *st = master->getStatus();
    CheckStatusWrapper status(st);
    IProvider *provider = master->getDispatcher();
    IXpbBuilder *dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_lc_ctype, "ISO8859_1");
    dpb->insertString(&status, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&status, isc_dpb_password, kPassword.toUtf8().constData());
    const QByteArray name = (kServer + u':' + APath).toLocal8Bit();
    IAttachment *att = provider->attachDatabase(&status, name.constData(), dpb->getBufferLength(&status),
                                                dpb->getBuffer(&status));
    dpb->dispose();
    Check(st, "attach");
    const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_wait, isc_tpb_rec_version,
                                 isc_tpb_read_committed};
    auto start = [&] {
        ITransaction *tr = att->startTransaction(&status, sizeof tpb, tpb);
        Check(st, "start");
        return tr;
    };

    // The rows to write, as B holds them: one select, kept in a buffer per row.
    ITransaction *read = start();
    const char *select = "SELECT ID, NOME, QTD, QUANDO, NOTAS, TL$UUID_CREATE, TL$UUID_UPDATE, TL$STAMP "
                         "FROM BENCH_ROWS";
    IStatement *query = att->prepare(&status, read, 0, select, 3, IStatement::PREPARE_PREFETCH_METADATA);
    Check(st, "prepare select");
    IMessageMetadata *rowMeta = query->getOutputMetadata(&status);
    const unsigned rowLength = rowMeta->getMessageLength(&status);
    std::vector<unsigned char> rows;
    std::vector<unsigned char> one(rowLength);
    IResultSet *rs = query->openCursor(&status, read, nullptr, nullptr, rowMeta, 0);
    Check(st, "open");
    while (rs->fetchNext(&status, one.data()) == IStatus::RESULT_OK)
        rows.insert(rows.end(), one.begin(), one.end());
    Check(st, "fetch");
    rs->close(&status);
    query->free(&status);
    read->commit(&status);
    ARows = static_cast<int>(rows.size() / rowLength);

    // The select's own row message is the statement's input: the same types, in order.
    ITransaction *prep = start();
    const char *sql = "UPDATE OR INSERT INTO BENCH_RAW (ID, NOME, QTD, QUANDO, NOTAS, TL$UUID_CREATE, "
                      "TL$UUID_UPDATE, TL$STAMP, TL$FLAG) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)";
    IStatement *write = att->prepare(&status, prep, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
    Check(st, "prepare write");
    prep->commit(&status);
    QElapsedTimer timer;
    timer.start();
    for (size_t at = 0; at < rows.size(); at += rowLength) {
        ITransaction *tr = start();
        write->execute(&status, tr, rowMeta, rows.data() + at, nullptr, nullptr);
        Check(st, "execute");
        tr->commit(&status);
        Check(st, "commit");
    }
    const double seconds = Seconds(timer.nsecsElapsed());
    rowMeta->release();
    write->free(&status);
    att->detach(&status);
    provider->release();
    st->dispose();
    return seconds;
}

// 7zz on its own, timed: the exit code must be 0.
double Time7zz(const QStringList &AArguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(u"7zz"_s, AArguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        throw std::runtime_error("7zz failed: " + process.readAllStandardError().toStdString());
    return Seconds(timer.nsecsElapsed());
}

qint64 FileSizes(const QString &AFolder, const QString &APattern)
{
    qint64 total = 0;
    for (const QFileInfo &info : QDir(AFolder).entryInfoList({APattern}, QDir::Files))
        total += info.size();
    return total;
}

struct TSite
{
    QString Path;
    TStageLog Log;
    TIdleStockQueue StockQueue;
    TtlTableExecuterRegistry TableExecuters;
    TtlSyncTask Task;

    TSite(const QString &AFolder, const QString &AIdLocal, const QString &ASendTo)
        : Path(AFolder + AIdLocal + u".fdb"_s)
    {
        TpFIBDatabase db;
        db.SetDBName(kServer + u':' + Path);
        db.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword,
                         u"page_size=8192"_s, u"set_db_charset=ISO8859_1"_s};
        db.CreateDatabase();
        for (const char *table : {"BENCH_ROWS", "BENCH_RAW"})
            db.Execute(u"CREATE TABLE %1 (%2)"_s.arg(QLatin1String(table), kColumns));
        db.Close();
        TtlTableExecuter::Register(TableExecuters);
        Task.SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
        Task.SetName(u"Loja "_s + AIdLocal);
        Task.SetIDLocal(AIdLocal);
        Task.SetTaskType(tlttBoth);
        Task.SetLocalDBServerName(kServer);
        Task.SetLocalDBFileName(Path);
        Task.SetTempFolder(AFolder + u"Temp "_s + AIdLocal + u'/');
        Task.SetTransportKind(tltkFtp);
        Task.SetFTPServer(u"127.0.0.1"_s);
        Task.SetFTPPort(kFtpPort.toInt());
        Task.SetFTPUserName(u"trovelink"_s);
        Task.SetFTPPassWord(kFtpPassword);
        Task.SetFTPPassive(true);
        Task.SetFTPPath(u"/"_s);
        Task.FTPFolderList() = {ASendTo};
        Task.SetZipActive(true);
        for (const char *table : {"BENCH_ROWS", "BENCH_RAW"})
            if (!Task.AddTable(QLatin1String(table)))
                throw std::runtime_error("change tracking: " + Task.MetaDataErrorText().toStdString());
        Task.Tables().FindItemByName(u"BENCH_RAW"_s)->SetActive(false);
        Task.RunServices().Log = &Log;
        Task.RunServices().StockQueue = &StockQueue;
        Task.RunServices().TableExecuters = &TableExecuters;
    }
};

void PrintStage(const char *AName, double ASeconds, int ARows, const QString &ANote = {})
{
    std::printf("  %-10s %8.3f s %10.0f rows/s  %s\n", AName, tlbench::Possible(AName, ASeconds), ARows / ASeconds,
                ANote.toUtf8().constData());
}

int RunBench(int ARows)
{
    const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder(u"trovelink-road-bench"_s);
    const QString folder = dir->path() + u'/';
    // The suite's FTP server serves other runs too: the bench keeps to a folder of its own there.
    const QString ftpBase = kSharedServers ? u"/tmp/trovelink-ftpserver-"_s + kFtpPort : RoadFtpDir();
    const QString ftpSub = u"road-"_s + QUuid::createUuid().toString(QUuid::Id128);
    const QString ftpRoot = ftpBase + u"/root/"_s + ftpSub;
    auto clean = Finally([&] { QDir(ftpRoot).removeRecursively(); });
    SetDBAdminUser(u"SYSDBA"_s);
    SetDBAdminPassword(kPassword);
    // The program's own databases: the import loop records there what it applied.
    for (const QString &own : {u"trovelink_logs.fdb"_s, u"trovelink_tasks.fdb"_s}) {
        QFile::copy(tlbench::ProgramDatabasesDir() + u'/' + own, folder + own);
        QFile::setPermissions(folder + own, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                                | QFile::ReadOther | QFile::WriteOther);
    }
    GDBPathPrefix = kServer + u':' + folder;
    TSite a(folder, u"A"_s, u"B"_s), b(folder, u"B"_s, u"A"_s);
    // The sites' databases and copies of the program's own (the build's fresh ones, forced writes
    // on), all set as the run asks.
    QStringList databases{kServer + u':' + a.Path, kServer + u':' + b.Path};
    for (const QString &own : {u"trovelink_logs.fdb"_s, u"trovelink_tasks.fdb"_s})
        databases << kServer + u':' + folder + own;
    tlbench::SetForcedWrites(databases);
    tlbench::CheckForcedWrites(databases);
    for (const QString &inbox : {u"A"_s, u"B"_s})
        QDir().mkpath(ftpRoot + u'/' + inbox);
    for (TSite *site : {&a, &b})
        site->Task.SetFTPPath(u'/' + ftpSub + u'/');
    {
        TpFIBDatabase db;
        db.SetDBName(kServer + u':' + a.Path);
        db.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword};
        db.Open();
        db.Execute(
            u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
            "INSERT INTO BENCH_ROWS (ID, NOME, QTD, QUANDO, NOTAS) VALUES (:I, 'Artigo ' || :I || ' da loja', "
            ":I * 0.125, DATEADD(:I SECOND TO TIMESTAMP '2024-03-31 00:00:00'), "
            "'Linha ' || :I || ': preço € ' || (:I * 3) || '; nota \"livre\"'); I = I + 1; END END"_s.arg(ARows));
    }

    // Site A sends.
    a.Task.SetExecuteSince(0);
    a.Task.SetExecuteUntil(DateTimeToDelphi(CurrentWallClock()) + 1);
    TTimedExecuter sender(a.Task, a.Log);
    if (!sender.Execute(tlttExport).Succeeded)
        throw std::runtime_error("the export failed");
    const qint64 packFrom = a.Log.FirstAt(u"A comprimir ficheiros XSV para 7z."_s, sender.Steps["convert"].first);
    if (packFrom < 0)
        throw std::runtime_error("nothing was packed");
    const auto span = [](const std::pair<qint64, qint64> &AStep) { return Seconds(AStep.second - AStep.first); };
    const double exportSeconds = span(sender.Steps["export"]);
    const double writeSeconds = Seconds(packFrom - sender.Steps["convert"].first);
    const double packSeconds = Seconds(sender.Steps["convert"].second - packFrom);
    const double putSeconds = span(sender.Steps["put"]);
    const qint64 xsvBytes = FileSizes(a.Task.TempFolder(), u"*.xsv"_s);
    const qint64 archiveBytes = FileSizes(a.Task.TempFolder(), u"*.7z"_s);

    // Site B receives, through the one import loop: the stages are the loop's own parts, one
    // after the other, so that they add up to the whole loop.
    TTimedExecuter receiver(b.Task, b.Log);
    if (!receiver.Execute(tlttImport).Succeeded)
        throw std::runtime_error("the import failed");
    if (!receiver.Source || receiver.Source->Units != 1 || receiver.Source->RestoredAt < 0)
        throw std::runtime_error("the import did not fetch the one unit");
    const auto [loopFrom, loopTo] = receiver.Steps["loop"];
    const auto [importFrom, importTo] = receiver.Steps["import"];
    const qint64 readFrom = b.Log.FirstAt(u"A importar o ficheiro: "_s, receiver.Source->RestoredAt);
    if (readFrom < 0)
        throw std::runtime_error("nothing was read");
    const double getSeconds = Seconds(receiver.Source->RestoredAt - loopFrom);
    const double unpackSeconds = Seconds(readFrom - receiver.Source->RestoredAt);
    const double readSeconds = Seconds(importFrom - readFrom);
    const double importSeconds = Seconds(importTo - importFrom);
    const double finishSeconds = Seconds(loopTo - importTo);
    const double loopSeconds = Seconds(loopTo - loopFrom);
    // The export's whole: its three steps, and what the run does between them.
    const double exportRunSeconds = Seconds(sender.Steps["put"].second - sender.Steps["export"].first);
    TpFIBDatabase check;
    check.SetDBName(kServer + u':' + b.Path);
    check.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword};
    check.Open();
    tlbench::AsAsked("rows arrived", check.QueryValue(u"SELECT COUNT(*) FROM BENCH_ROWS"_s).toInt(), ARows);
    check.Close();

    // The references, on the same files and database.
    const QString scratch = folder + u"7zz/"_s;
    QDir().mkpath(scratch);
    QStringList pack{u"a"_s,
                     u"-t7z"_s,
                     u"-m0=LZMA"_s,
                     u"-mx=%1"_s.arg(TtlTaskPacker::SevenZipLevel(a.Task.ZipLevel())),
                     u"-ms=off"_s,
                     u"-y"_s,
                     scratch + u"reference.7z"_s};
    for (const QFileInfo &info : QDir(a.Task.TempFolder()).entryInfoList({u"*.xsv"_s}, QDir::Files))
        pack << info.absoluteFilePath();
    const double packReference = Time7zz(pack);
    const double unpackReference = Time7zz(
        {u"e"_s, u"-o"_s + scratch + u"out"_s, u"-p"_s, u"-aoa"_s, u"-y"_s, scratch + u"reference.7z"_s});
    int rawRows = 0;
    const double rawSeconds = RawUpdateOrInsert(b.Path, rawRows);
    tlbench::AsAsked("rows of the raw UPDATE OR INSERT", rawRows, ARows);
    tlbench::Possible("7zz alone, pack", packReference);
    tlbench::Possible("7zz alone, unpack", unpackReference);
    tlbench::Possible("raw UPDATE OR INSERT + commit", rawSeconds);
    tlbench::Possible("bytes of XSV", double(xsvBytes));
    tlbench::Possible("bytes of the archive", double(archiveBytes));

    std::printf("exchange road, %d rows of one table, site A -> FTP -> site B (XSV %.1f MiB, archive %.1f MiB)\n",
                ARows, static_cast<double>(xsvBytes) / 1048576.0, static_cast<double>(archiveBytes) / 1048576.0);
    PrintStage("export", exportSeconds, ARows);
    PrintStage("xsv write", writeSeconds, ARows);
    PrintStage(
        "7z pack", packSeconds, ARows,
        u"7zz alone %1 s, pack/7zz %2"_s.arg(packReference, 0, 'f', 3).arg(packSeconds / packReference, 0, 'f', 2));
    PrintStage("ftp put", putSeconds, ARows,
               u"%1 MiB/s"_s.arg(static_cast<double>(archiveBytes) / 1048576.0 / putSeconds, 0, 'f', 1));
    PrintStage("ftp get", getSeconds, ARows,
               u"%1 MiB/s"_s.arg(static_cast<double>(archiveBytes) / 1048576.0 / getSeconds, 0, 'f', 1));
    PrintStage("unpack", unpackSeconds, ARows,
               u"7zz alone %1 s, unpack/7zz %2"_s.arg(unpackReference, 0, 'f', 3)
                   .arg(unpackSeconds / unpackReference, 0, 'f', 2));
    PrintStage("xsv read", readSeconds, ARows);
    PrintStage("import", importSeconds, ARows,
               u"raw UPDATE OR INSERT + commit %1 rows/s, import/raw %2"_s.arg(rawRows / rawSeconds, 0, 'f', 0)
                   .arg(rawSeconds / importSeconds, 0, 'f', 2));
    PrintStage("finish", finishSeconds, ARows, u"the unit recorded and deleted from the inbox"_s);
    const double exportStages = exportSeconds + writeSeconds + packSeconds + putSeconds;
    const double importStages = tlbench::AddsUp(
        "the import loop's stages", getSeconds + unpackSeconds + readSeconds + importSeconds + finishSeconds,
        loopSeconds, 1e-6);
    // The export run does a little more than its three steps, between them.
    if (exportStages > exportRunSeconds + 1e-6)
        throw tlbench::EImpossibleFigure("impossible figure: the export's stages take longer than its run");
    PrintStage("whole road", exportStages + importStages, ARows,
               u"export run %1 s, import loop %2 s"_s.arg(exportRunSeconds, 0, 'f', 3).arg(loopSeconds, 0, 'f', 3));
    return a.Log.Errors + b.Log.Errors > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const QString fbserver = tlbench::SourcePath(u"scripts/fbserver"_s);
    const QString ftpserver = tlbench::SourcePath(u"scripts/ftpserver"_s);
    const QString ftpDir = RoadFtpDir();
    if (!kSharedServers
        && (QProcess::execute(u"bash"_s, {fbserver, u"start"_s, kFbPort}) != 0
            || QProcess::execute(u"/usr/bin/python3"_s, {ftpserver, u"start"_s, kFtpPort, ftpDir}) != 0)) {
        std::fprintf(stderr, "the servers did not start\n");
        return 1;
    }
    int result = 1;
    try {
        result = RunBench(rows);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
    }
    if (!kSharedServers) {
        QProcess::execute(u"/usr/bin/python3"_s, {ftpserver, u"stop"_s, kFtpPort, ftpDir});
        QProcess::execute(u"bash"_s, {fbserver, u"stop"_s, kFbPort});
    }
    return result;
}
