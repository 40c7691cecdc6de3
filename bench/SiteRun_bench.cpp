// The program's whole run at two sites over the shared folder, as `trovelink t=` runs it, the
// window's log included: the demonstration's two sites (made by tl_demo_setup in a folder of
// the bench's own, on a private Firebird server), ROWS exchange rates written at LOJA1 with
// their notes (texts of 15 to 8,000 bytes), LOJA1's run "t=Câmbios r=E", then SEDE's
// "t=Câmbios r=I", each the executable itself in its site's folder. Timed from the lines the
// runs print, as they come:
//  - the export of the rows into the in-memory table ("A exportar a tabela" to "Exportados"),
//    the XSV file, the 7z archive; the unpacking, the XSV read and the import's rows;
//  - the import's cost per row at its start (its first tenth of the rows) and at its end (the
//    last tenth), and the run's resident memory there;
// beside isql-fb doing the same work on the same rows through the same server: for the export,
// isql fetching the export's select (the notes read as blobs, and cast to VARCHAR in the
// select), output to /dev/null; for the import, isql running UPDATE OR INSERT + COMMIT per row
// into a copy of SEDE's database, its first tenth, middle and last tenth apart. Ratios are the
// reference's time over the program's (above 1: the program is faster). The processor time of
// the program (its user and system time apart) and of the server (all the work it does for the
// run, the logs database included) a row at the start and at the end tell whose cost grows.
// The rows arrive whole (counts and the notes' lengths and hashes are compared).
// Each program run's peak resident memory (its VmHWM, read as the run goes and last within
// 20 ms of its end) stands beside the size of the XSV text it wrote or read (the file in the
// archive), as (peak - fixed) / XSV, where the fixed part is the peak of the same run with one
// row, measured once before the rounds on a demonstration of its own (MB: 10^6 bytes).
// The program runs with an XDG_RUNTIME_DIR of the bench's own, so that they never meet the
// one-copy lock of a program the user runs.
//
// Each row count runs TROVELINK_BENCH_ROUNDS rounds (default 3), each on a demonstration of its
// own, the program first in the even rounds and isql first in the odd ones, so that a load that
// comes and goes on the machine falls on both; the figures close with their median, min and max
// over the rounds.
//
//     build/bench/site_run_bench [ROWS ...]    (default 10000 100000; TROVELINK_BENCH_FB_PORT, 31093)
//
// ROWS above 1,000: the program stores its row lines 500 at a time, and the start and the end
// of the import are timed apart over three such batches at least.
//
// Every database the bench times has forced writes on (the bench sets them and reads them
// back from MON$DATABASE, and fails when one is off); TROVELINK_BENCH_ASYNC=1 turns them off
// (for the program and isql alike): a commit then waits for no disk, and what is left is the
// work of the code. The setting found is printed at each round.
// TROVELINK_BENCH_ISQL=0 leaves isql out (its import of a million rows, a commit each, takes
// longer than the program's whole run): the program's own figures only.
// TROVELINK_BENCH_CALLGRIND=FILE runs the import under valgrind's callgrind into FILE;
// TROVELINK_BENCH_CALLGRIND_EXPORT=FILE runs the export so into FILE (the run's instructions);
// TROVELINK_BENCH_HEAPTRACK=FILE runs the import under heaptrack into FILE (where its memory goes);
// TROVELINK_BENCH_EXECUTABLE runs another build of the program (an earlier one, to compare);
// TROVELINK_BENCH_TRACE=FILE writes into FILE each point of the import as the bench saw it (its
// rows, time, processor times and resident size), the last round's.

#include "bench/BenchEngine.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/Win1252.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kPort = tlbench::FbPort(u"31093"_s);
const QString kServer = u"127.0.0.1/"_s + kPort;
const QString kProgress = u"|A incorporar registo: [TAB_CAMBIOS]"_s;

// A run of the program as its lines came: the time of each, and where the import's rows stood.
//
// The program stores its rows' lines in the logs database a batch at a time and prints a batch's
// lines once it is stored, so the lines of the rows come in bursts, well after the rows. A point
// is taken where a burst begins: the rows of its batch are written and stored, none of its lines
// printed yet; the point counts the rows of its burst. Between two points the rows written are
// then the difference of their counts, and so are the lines printed. (A point at any line would
// count the lines printed, not the rows written: from the first lines that came to the end of the
// first tenth, up to half the rows counted were written before the window began, and the cost a
// row at the start came out as low as half of what it is.)
struct TRun
{
    struct TPoint
    {
        double Seconds;
        long Rows;            // "A incorporar registo" lines so far, its burst's included
        long RssKiB;          // the process's resident size then
        double CpuSeconds;    // the process's own processor time so far, all its threads
        double UserSeconds;   // in user space, to 10 ms
        double SysSeconds;    // in the kernel, to 10 ms
        double ServerSeconds; // the server's processor time so far
    };
    QStringList Lines;
    std::vector<double> At;
    std::vector<TPoint> Points;
    long PeakKiB = -1; // the process's peak resident size (VmHWM) as last read
    double Seconds = 0;
    int ExitCode = -1;
    std::vector<long> Dumped; // the rows when callgrind was asked for its counts

    // The time of the first line that starts with (after the date and time) AText; -1 when none.
    double TimeOf(const QString &AText, int AFrom = 0) const
    {
        for (qsizetype i = AFrom; i < Lines.size(); ++i)
            if (Lines[i].section(u'|', 2).startsWith(AText))
                return At[std::size_t(i)];
        return -1;
    }
    // The first point whose rows reach ARows.
    const TPoint *PointAt(long ARows) const
    {
        for (const TPoint &point : Points)
            if (point.Rows >= ARows)
                return &point;
        return nullptr;
    }
};

// The processor time a process has used so far, in user space and in the kernel, in seconds;
// -1 when it cannot be read.
struct TCpu
{
    double User = -1;
    double Sys = -1;
};

TCpu CpuOf(qint64 APid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(APid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which ends with the last ")".
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return {};
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(fields[11].toLongLong()) / tick, double(fields[12].toLongLong()) / tick};
}

// The processor time of the threads of a process so far, to the nanosecond (the kernel's
// scheduler counts it; /proc's user and system times come in ticks of 10 ms, too coarse for a
// tenth of the rows); -1 when it cannot be read. A thread that ends takes its time along: the
// program's threads last through its import.
double PreciseCpuOf(qint64 APid)
{
    const QString tasks = u"/proc/%1/task"_s.arg(APid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    double total = 0;
    for (const QString &thread : threads) {
        QFile schedstat(tasks + u'/' + thread + u"/schedstat"_s);
        if (schedstat.open(QIODevice::ReadOnly))
            total += double(schedstat.readAll().split(' ').value(0).toLongLong()) / 1e9;
    }
    return total;
}

// The private server's process (scripts/fbserver keeps its id); 0 when it is not known.
qint64 ServerPid()
{
    QFile file(u"/tmp/trovelink-fbserver-%1/pid"_s.arg(kPort));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// The server's processor time so far, to 10 ms (its worker threads come and go, and the time of
// one that ended is only in the process's own figures); -1 when it cannot be read.
double ServerCpu()
{
    const qint64 pid = ServerPid();
    const TCpu cpu = pid > 0 ? CpuOf(pid) : TCpu{};
    return cpu.User < 0 ? -1 : cpu.User + cpu.Sys;
}

long RssOf(qint64 APid)
{
    return tlbench::ProcStatusKiB("VmRSS:", APid);
}

// The folder of the program runs' one-copy lock: the bench's own (0700), set in main.
QString gRuntimeDir;

// A part callgrind dumped: the instructions that ran since the dump before it, and the rows the
// import wrote meanwhile (its calls of the row's statement), which the dump's own count gives
// exactly (the dump comes some time after it is asked for).
struct TCallgrindPart
{
    double Instructions = 0;
    long Rows = 0;
};

// What callgrind dumped into AFile; nothing when it holds no counts.
std::optional<TCallgrindPart> CallgrindPart(const QString &AFile)
{
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    TCallgrindPart counts;
    // Names are given once, "(id) name", and by "(id)" after that.
    QHash<QByteArray, QByteArray> names;
    bool rowCall = false, counted = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("fn=") || line.startsWith("cfn=")) {
            QByteArray name = line.mid(line.indexOf('=') + 1);
            if (name.startsWith('(')) {
                const qsizetype close = name.indexOf(')');
                const QByteArray id = name.left(close + 1);
                if (close + 2 < name.size())
                    names.insert(id, name.mid(close + 2));
                name = names.value(id);
            }
            if (line.startsWith("cfn="))
                rowCall = name.startsWith("TtlTableExecuter::ExecuteImportRow(");
        } else if (line.startsWith("calls=")) {
            if (rowCall)
                counts.Rows += line.mid(6).split(' ').value(0).toLong();
            rowCall = false;
        } else if (line.startsWith("totals:") || line.startsWith("summary:")) {
            counts.Instructions = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
            counted = true;
        }
    }
    return counted ? std::optional(counts) : std::nullopt;
}

// The parts dumped into AFile.1, AFile.2, ... as asked, then at the end into AFile itself.
std::vector<TCallgrindPart> CallgrindParts(const QString &AFile)
{
    std::vector<TCallgrindPart> parts;
    for (int part = 1;; ++part) {
        const std::optional<TCallgrindPart> counts = CallgrindPart(AFile + u'.' + QString::number(part));
        if (!counts)
            break;
        parts.push_back(*counts);
    }
    if (const std::optional<TCallgrindPart> last = CallgrindPart(AFile))
        parts.push_back(*last);
    return parts;
}

// Dumps left by an earlier run in AFile and AFile.1, AFile.2, ...: a run that dumps fewer
// parts must not be counted with them.
void RemoveCallgrindParts(const QString &AFile)
{
    if (AFile.isEmpty())
        return;
    QFile::remove(AFile);
    int part = 1;
    while (QFile::remove(AFile + u'.' + QString::number(part)))
        ++part;
}

// The program's run in ASite with AArguments; its processor times and memory are read where a
// burst of row lines begins (reading /proc at each line would cost the machine as much as the
// lines).
TRun RunProgram(const QString &ASite, const QStringList &AArguments, const std::vector<long> &ADumpAt = {})
{
    TRun run;
    QProcess process;
    process.setWorkingDirectory(ASite);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    if (!gRuntimeDir.isEmpty())
        env.insert(u"XDG_RUNTIME_DIR"_s, gRuntimeDir);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    // Under callgrind, for counts of instructions that no load on the machine changes.
    const bool imports = AArguments.contains(u"r=I"_s);
    const QString callgrind = qEnvironmentVariable(imports ? "TROVELINK_BENCH_CALLGRIND"
                                                   : AArguments.contains(u"r=E"_s) ? "TROVELINK_BENCH_CALLGRIND_EXPORT"
                                                                                    : "");
    const QString heaptrack = qEnvironmentVariable("TROVELINK_BENCH_HEAPTRACK");
    RemoveCallgrindParts(callgrind);
    if (!callgrind.isEmpty())
        process.start(u"valgrind"_s, QStringList{u"--tool=callgrind"_s, u"--callgrind-out-file="_s + callgrind,
                                                 ASite + u"/trovelink"_s}
                                         + AArguments);
    else if (!heaptrack.isEmpty() && imports)
        process.start(u"heaptrack"_s, QStringList{u"-o"_s, heaptrack, ASite + u"/trovelink"_s} + AArguments);
    else
        process.start(ASite + u"/trovelink"_s, AArguments);
    if (!process.waitForStarted(-1))
        throw std::runtime_error("the program did not start");
    QByteArray pending;
    long rows = 0;
    double lastRowLine = -1; // when the last row line came
    // A quiet time longer than any within a burst (its lines come some microseconds apart) and
    // shorter than any between two (a batch is hundreds of rows of a tenth of a millisecond or more).
    constexpr double kBurstGap = 0.05;
    double lastPeakRead = -1;
    const auto take = [&] {
        pending += process.readAllStandardOutput();
        const double now = tlbench::Seconds(timer);
        // The peak so far, every 5 ms at most: the high-water mark only grows, and the last
        // reading comes within the 20 ms a wait lasts before the end.
        if (now - lastPeakRead >= 0.005 || lastPeakRead < 0) {
            run.PeakKiB = std::max(run.PeakKiB, tlbench::ProcStatusKiB("VmHWM:", process.processId()));
            lastPeakRead = now;
        }
        qsizetype from = 0;
        long rowLines = 0;
        for (qsizetype end; (end = pending.indexOf('\n', from)) >= 0; from = end + 1) {
            const QString line = QString::fromUtf8(pending.constData() + from, end - from);
            run.Lines << line;
            run.At.push_back(now);
            if (line.contains(kProgress))
                ++rowLines;
        }
        pending.remove(0, from);
        const bool burst = rowLines > 0 && (lastRowLine < 0 || now - lastRowLine >= kBurstGap);
        if (burst) {
            const TCpu cpu = CpuOf(process.processId());
            run.Points.push_back({now, 0, RssOf(process.processId()), PreciseCpuOf(process.processId()), cpu.User,
                                  cpu.Sys, ServerCpu()});
        }
        if (rowLines > 0) {
            rows += rowLines;
            lastRowLine = now;
            run.Points.back().Rows = rows;
        }
        // Under callgrind, its counts so far at each of the rows asked for.
        while (run.Dumped.size() < ADumpAt.size() && rows >= ADumpAt[run.Dumped.size()]) {
            QProcess::execute(u"callgrind_control"_s, {u"-d"_s, QString::number(process.processId())});
            run.Dumped.push_back(rows);
        }
    };
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        take();
    }
    process.waitForFinished(-1);
    take();
    run.Seconds = tlbench::Seconds(timer);
    run.ExitCode = process.exitCode();
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        std::fprintf(stderr, "%s", errors.constData());
    return run;
}

// What a run of isql took: its seconds, and the server's processor time meanwhile.
struct TIsqlRun
{
    double Seconds = 0;
    double ServerSeconds = 0;
};

// isql-fb on ADatabase with the script AScript.
TIsqlRun RunIsql(const QString &ADatabase, const QString &AScript)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ISC_USER"_s, u"SYSDBA"_s);
    env.insert(u"ISC_PASSWORD"_s, kPassword);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    const double serverBefore = ServerCpu();
    QElapsedTimer timer;
    timer.start();
    process.start(u"isql-fb"_s, {u"-q"_s, u"-ch"_s, u"ISO8859_1"_s, u"-i"_s, AScript, kServer + u':' + ADatabase});
    process.waitForFinished(-1);
    const double seconds = tlbench::Seconds(timer);
    const double serverAfter = ServerCpu();
    const QByteArray errors = process.readAllStandardError();
    if (process.exitCode() != 0 || !errors.isEmpty())
        throw std::runtime_error("isql failed: " + errors.left(400).toStdString());
    return {seconds, serverAfter - serverBefore};
}

void WriteFile(const QString &AFile, const QByteArray &AText)
{
    QFile file(AFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(AText) != AText.size())
        throw std::runtime_error("cannot write " + AFile.toStdString());
}

QString Quoted(const QString &AText)
{
    return u'\'' + QString(AText).replace(u'\'', u"''"_s) + u'\'';
}

// The rows' UPDATE OR INSERT + COMMIT statements as isql takes them, from the rows of ASource,
// the columns the import writes, one script a part: [0, ARows/10), the middle, the last tenth.
QList<QByteArray> ImportScripts(TpFIBDatabase &ASource, long ARows)
{
    QList<QByteArray> parts(3);
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&ASource);
    tr.TRParams() = FIBReadOnlyParams();
    TpFIBQuery q;
    q.SetDatabase(&ASource);
    q.SetTransaction(&tr);
    q.SetOptions(qoStartTransaction);
    q.SetSQL(u"SELECT ID, CODIGO, NOME, CAST(TAXA AS VARCHAR(30)), QUANDO, QTD, NOTAS, uuid_to_char(TL$UUID_CREATE), "
             "uuid_to_char(TL$UUID_UPDATE), TL$STAMP FROM TAB_CAMBIOS WHERE ID >= 1000 ORDER BY ID"_s);
    q.ExecQuery();
    long row = 0;
    for (; !q.Eof(); q.Next(), ++row) {
        const auto text = [&](int i) { return Quoted(q.Fields()[i]->AsString()); };
        const auto stamp = [&](int i) {
            return Quoted(q.Fields()[i]->AsDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s));
        };
        const QString statement =
            u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, QUANDO, QTD, NOTAS, TL$UUID_CREATE, "
            "TL$UUID_UPDATE, TL$STAMP, TL$FLAG) VALUES (%1, %2, %3, %4, %5, %6, %7, char_to_uuid(%8), "
            "char_to_uuid(%9), %10, 1);\nCOMMIT;\n"_s.arg(q.Fields()[0]->AsString(), text(1), text(2), text(3), stamp(4),
                                                          q.Fields()[5]->AsString(), text(6), text(7), text(8), stamp(9));
        const int part = row < ARows / 10 ? 0 : row < ARows - ARows / 10 ? 1 : 2;
        parts[part] += ToAnsi(statement);
    }
    q.Close();
    tr.Commit();
    return parts;
}

// What the rows of a site hold, to compare the two sites: count, notes' bytes and their hash.
QString RowsDigest(TpFIBDatabase &ADb)
{
    return ADb
        .QueryValue(u"SELECT COUNT(*) || '/' || SUM(OCTET_LENGTH(NOTAS)) || '/' || SUM(MOD(HASH(NOTAS), 1000003)) || '/' || "
                    "SUM(MOD(HASH(NOME), 1000003)) FROM TAB_CAMBIOS WHERE ID >= 1000"_s)
        .toString();
}

void Report(const char *AWhat, double AProgram, double AReference, const char *AReferenceName)
{
    std::printf("  %-44s %8.3f s; %-40s %8.3f s; ratio %.2f\n", AWhat, tlbench::Possible(AWhat, AProgram),
                AReferenceName, tlbench::Possible(AReferenceName, AReference), AReference / AProgram);
}

// The figures of one round, by name in the order they are shown, for the spread over the rounds.
class TFigures
{
public:
    void Add(const char *AName, double AValue, const char *AFormat = "%.2f")
    {
        fFigures.push_back({AName, AFormat, AValue});
    }

    // Each figure's median, min and max over ARounds (rounds of one row count alike).
    static void PrintSpread(const std::vector<TFigures> &ARounds)
    {
        if (ARounds.empty())
            return;
        std::printf("over %zu rounds: median (min / max)\n", ARounds.size());
        for (std::size_t i = 0; i < ARounds.front().fFigures.size(); ++i) {
            std::vector<double> values;
            for (const TFigures &round : ARounds)
                if (i < round.fFigures.size())
                    values.push_back(round.fFigures[i].Value);
            const tlbench::TSpread spread = tlbench::Spread(values);
            const TFigure &figure = ARounds.front().fFigures[i];
            const auto text = [&](double AValue) {
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, figure.Format, AValue);
                return std::string(buffer);
            };
            std::printf("  %-64s %10s (%s / %s)\n", figure.Name, text(spread.Median).c_str(), text(spread.Min).c_str(),
                        text(spread.Max).c_str());
        }
    }

private:
    struct TFigure
    {
        const char *Name;
        const char *Format;
        double Value;
    };
    std::vector<TFigure> fFigures;
};

// Every database of the demonstration's two sites in ADemo (the ERP's, the program's own, and
// the copy isql imports into), as the bench's server names them.
QStringList DemoDatabases(const QString &ADemo)
{
    QStringList names;
    for (const QString &site : {u"LOJA1"_s, u"SEDE"_s}) {
        QDirIterator it(ADemo + site, {u"*.fdb"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << kServer + u':' + it.next();
    }
    names.sort();
    return names;
}

// ARows rates written at LOJA1 from ID 1000 on, with their notes: most short, every 50th of
// 2,000 bytes, every 1,000th of 8,000. A statement of a million rows loses the server's
// connection: they go 100,000 a statement.
void InsertRows(TpFIBDatabase &ASource, long ARows)
{
    constexpr long kBatch = 100000;
    for (long from = 1000; from < 1000 + ARows; from += kBatch)
        ASource.Execute(
            u"EXECUTE BLOCK AS DECLARE I INTEGER = %1; BEGIN WHILE (I < %2) DO BEGIN "
            "INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, QUANDO, QTD, NOTAS) VALUES (:I, 'C' || :I, "
            "'Câmbio ' || :I || ' da loja', :I / 7.0, DATEADD(:I SECOND TO TIMESTAMP '2024-03-31 00:00:00'), MOD(:I, 1000), "
            "IIF(MOD(:I, 1000) = 0, RPAD('Nota longa ' || :I, 8000, ' ação'), IIF(MOD(:I, 50) = 0, "
            "RPAD('Observação ' || :I, 2000, ' €'), 'Nota da taxa ' || :I))); I = I + 1; END END"_s.arg(from)
                .arg(std::min(from + kBatch, 1000 + ARows)));
}

// The bytes of the XSV files in the newest 7z archive under ADemo (the one the export run just
// made), as 7zz lists them.
qint64 XsvTextBytes(const QString &ADemo)
{
    QString newest;
    QDateTime newestTime;
    QDirIterator it(ADemo, {u"*.7z"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (newest.isEmpty() || info.lastModified() > newestTime) {
            newest = info.filePath();
            newestTime = info.lastModified();
        }
    }
    if (newest.isEmpty())
        throw std::runtime_error("the export run left no 7z archive");
    QProcess list;
    list.start(u"7zz"_s, {u"l"_s, u"-slt"_s, u"-pbench-7z-password"_s, newest});
    if (!list.waitForFinished(-1) || list.exitCode() != 0)
        throw std::runtime_error("7zz cannot list " + newest.toStdString());
    qint64 bytes = 0;
    bool entries = false, xsv = false;
    for (const QByteArray &line : list.readAllStandardOutput().split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.startsWith("----------"))
            entries = true;
        else if (entries && text.startsWith("Path = "))
            xsv = text.toLower().endsWith(".xsv");
        else if (entries && xsv && text.startsWith("Size = "))
            bytes += text.mid(7).toLongLong();
    }
    if (bytes <= 0)
        throw std::runtime_error("no XSV file in " + newest.toStdString());
    return bytes;
}

// The peaks of a run with about no rows: the fixed part of the memory of each run.
struct TFixedPeaks
{
    long ExportKiB = 0;
    long ImportKiB = 0;
};

double Mb(long AKiB)
{
    return double(AKiB) * 1024 / 1e6;
}

// One round at ARows rows on the demonstration in ADemo: the program's export and import and
// isql's, in the order AProgramFirst says.
TFigures RunRound(const QString &ADemo, long ARows, bool AProgramFirst, const TFixedPeaks &AFixed)
{
    const QString loja = ADemo + u"LOJA1/"_s, sede = ADemo + u"SEDE/"_s;
    TpFIBDatabase source, target;
    tlbench::OpenDatabase(source, kServer + u':' + loja + u"erp/loja1.fdb"_s);
    // The changed rows the export sends: the demonstration's own, then the bench's.
    const QString changed =
        u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE (TL$UUID_CREATE <> TL$UUID_UPDATE) AND (TL$UUID_UPDATE IS NOT NULL)"_s;
    const long demoRows = source.QueryValue(changed).toLongLong();
    QElapsedTimer timer;
    timer.start();
    InsertRows(source, ARows);
    // Through the change-tracking trigger, which stamps each row.
    const double writeSeconds = tlbench::Seconds(timer);
    std::printf("%ld rows written at LOJA1 in %.1f s; %s first\n", ARows, writeSeconds,
                AProgramFirst ? "the program" : "isql");
    const long sentRows = tlbench::AsAsked("changed rows at LOJA1", source.QueryValue(changed).toLongLong(),
                                           demoRows + ARows);

    // A copy of SEDE's database as it is before the import, for isql's import.
    const QString isqlDb = sede + u"erp/isql.fdb"_s;
    QFile::remove(isqlDb);
    if (!QFile::copy(sede + u"erp/sede.fdb"_s, isqlDb))
        throw std::runtime_error("cannot copy SEDE's database");
    QFile::setPermissions(isqlDb, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                      | QFile::ReadOther | QFile::WriteOther);
    // Every database timed, isql's copy included, as the run asks.
    tlbench::CheckForcedWrites(DemoDatabases(ADemo));

    const QString callgrind = qEnvironmentVariable("TROVELINK_BENCH_CALLGRIND");
    TRun exported, imported;
    qint64 xsvBytes = 0;
    const auto runProgram = [&] {
        exported = RunProgram(loja, {u"t=Câmbios"_s, u"r=E"_s});
        if (exported.ExitCode != 0)
            throw std::runtime_error("the export run failed");
        xsvBytes = XsvTextBytes(ADemo);
        imported = RunProgram(sede, {u"t=Câmbios"_s, u"r=I"_s},
                              callgrind.isEmpty() ? std::vector<long>()
                                                  : std::vector<long>{1, ARows / 10, ARows - ARows / 10, ARows});
        if (imported.ExitCode != 0)
            throw std::runtime_error("the import run failed");
    };

    // isql's export: the select of the export's rows, the notes as blobs and cast in the row (the
    // export reads the rows and changes none, so the select finds the same rows before it and
    // after it). isql's import: the rows' statements, the first tenth, middle and last tenth apart.
    const double none = std::numeric_limits<double>::quiet_NaN();
    double isqlBlobs = none, isqlCast = none;
    std::vector<TIsqlRun> isqlParts(3, TIsqlRun{none, none});
    const bool withIsql = tlbench::Setting("TROVELINK_BENCH_ISQL", u"1"_s) != u"0"_s;
    const auto runIsql = [&] {
        if (!withIsql)
            return;
        isqlParts.clear();
        const QString where =
            u" FROM TAB_CAMBIOS WHERE (TL$UUID_CREATE <> TL$UUID_UPDATE) AND (TL$UUID_UPDATE IS NOT NULL);\n"_s;
        const QString columns = u"SELECT ID, CODIGO, NOME, SERIE, TAXA, VALOR, TOTAL, QUANDO, DIA, QTD, ATIVO, %1, IMAGEM, "
                                "uuid_to_char(GUID), uuid_to_char(TL$UUID_CREATE), uuid_to_char(TL$UUID_UPDATE), TL$STAMP, "
                                "TL$FLAG"_s;
        const QString blobsScript = ADemo + u"select-blobs.sql"_s, castScript = ADemo + u"select-cast.sql"_s;
        WriteFile(blobsScript, (u"SET BLOBDISPLAY ALL;\n"_s + columns.arg(u"NOTAS"_s) + where).toUtf8());
        WriteFile(castScript, (columns.arg(u"CAST(NOTAS AS VARCHAR(8000))"_s) + where).toUtf8());
        const QString loja1Db = loja + u"erp/loja1.fdb"_s;
        isqlBlobs = RunIsql(loja1Db, blobsScript).Seconds;
        isqlCast = RunIsql(loja1Db, castScript).Seconds;

        const QList<QByteArray> parts = ImportScripts(source, ARows);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString script = ADemo + u"import-%1.sql"_s.arg(i);
            WriteFile(script, parts[i]);
            isqlParts.push_back(RunIsql(isqlDb, script));
        }
    };
    if (AProgramFirst) {
        runProgram();
        runIsql();
    } else {
        runIsql();
        runProgram();
    }

    tlbench::OpenDatabase(target, kServer + u':' + sede + u"erp/sede.fdb"_s);
    const QString sent = RowsDigest(source), received = RowsDigest(target);
    if (sent != received)
        throw std::runtime_error("the rows did not arrive whole: " + sent.toStdString() + " sent, "
                                 + received.toStdString() + " received");

    const double isqlImport = isqlParts[0].Seconds + isqlParts[1].Seconds + isqlParts[2].Seconds;
    const long tenth = ARows / 10;

    const double exportStart = exported.TimeOf(u"A exportar a tabela: TAB_CAMBIOS"_s);
    const double exportEnd = exported.TimeOf(u"Exportados ["_s);
    const double xsvEnd = exported.TimeOf(u"Gerado o ficheiro XSV"_s);
    const double packEnd = exported.TimeOf(u"Gerado o ficheiro 7z"_s);
    const double unpackStart = imported.TimeOf(u"A descompactar o ficheiro"_s);
    const double readStart = imported.TimeOf(u"A importar o ficheiro"_s);
    const double importEnd = imported.TimeOf(u"Importados ["_s);
    // The windows of the first and of the last tenth, from burst to burst; each holds one burst
    // at least (a batch may be longer than a tenth of a short import).
    const TRun::TPoint *first = imported.PointAt(1);
    const TRun::TPoint *startTenth = first ? imported.PointAt(std::max(tenth, first->Rows + 1)) : nullptr;
    const TRun::TPoint *last = imported.PointAt(ARows);
    const TRun::TPoint *endTenth = imported.PointAt(ARows - tenth);
    if (endTenth && endTenth == last && endTenth != &imported.Points.front())
        --endTenth;
    if (!first || !startTenth || !endTenth || !last || endTenth == last || exportStart < 0 || exportEnd < 0
        || importEnd < 0)
        throw std::runtime_error("the runs' lines are not those of an export and an import");
    tlbench::AsAsked("rows imported", imported.Points.back().Rows, sentRows);
    // The import's lines come 500 rows a batch: its start and its end apart take three batches.
    if (startTenth == last)
        throw std::runtime_error("too few rows to time the import's start and end apart: " + std::to_string(ARows));
    // Every point of the import, for the shape of its costs over the rows.
    if (const QString trace = qEnvironmentVariable("TROVELINK_BENCH_TRACE"); !trace.isEmpty()) {
        QByteArray text = "rows seconds cpu user sys server rss_kib\n";
        for (const TRun::TPoint &point : imported.Points)
            text += u"%1 %2 %3 %4 %5 %6 %7\n"_s
                        .arg(point.Rows)
                        .arg(point.Seconds, 0, 'f', 6)
                        .arg(point.CpuSeconds, 0, 'f', 6)
                        .arg(point.UserSeconds, 0, 'f', 2)
                        .arg(point.SysSeconds, 0, 'f', 2)
                        .arg(point.ServerSeconds, 0, 'f', 2)
                        .arg(point.RssKiB)
                        .toUtf8();
        WriteFile(trace, text);
    }
    // A figure a row over the rows from AFrom to ATo, in microseconds.
    const auto perRow = [](const TRun::TPoint &AFrom, const TRun::TPoint &ATo, double TRun::TPoint::*AFigure) {
        return (ATo.*AFigure - AFrom.*AFigure) / double(ATo.Rows - AFrom.Rows) * 1e6;
    };
    const double perRowStart = perRow(*first, *startTenth, &TRun::TPoint::Seconds);
    const double perRowEnd = perRow(*endTenth, *last, &TRun::TPoint::Seconds);
    // From the first lines of rows to the last: the lines come a batch at a time.
    const double perRowAll = perRow(*first, *last, &TRun::TPoint::Seconds);
    const double userStart = perRow(*first, *startTenth, &TRun::TPoint::UserSeconds);
    const double userEnd = perRow(*endTenth, *last, &TRun::TPoint::UserSeconds);
    const double sysStart = perRow(*first, *startTenth, &TRun::TPoint::SysSeconds);
    const double sysEnd = perRow(*endTenth, *last, &TRun::TPoint::SysSeconds);
    const double cpuStart = perRow(*first, *startTenth, &TRun::TPoint::CpuSeconds);
    const double cpuEnd = perRow(*endTenth, *last, &TRun::TPoint::CpuSeconds);
    const double serverStart = perRow(*first, *startTenth, &TRun::TPoint::ServerSeconds);
    const double serverEnd = perRow(*endTenth, *last, &TRun::TPoint::ServerSeconds);
    const double isqlStart = isqlParts[0].Seconds / double(tenth) * 1e6;
    const double isqlEnd = isqlParts[2].Seconds / double(tenth) * 1e6;
    const double isqlServerStart = isqlParts[0].ServerSeconds / double(tenth) * 1e6;
    const double isqlServerEnd = isqlParts[2].ServerSeconds / double(tenth) * 1e6;
    // What the clocks give to the nanosecond must be real figures. Processor times counted in
    // 10 ms ticks (the program's user and system time, the server's) may be less than a tick
    // over the end's window, which a batch of lines stored early can leave a few rows long.
    const std::pair<const char *, double> measured[] = {
        {"the export's select into the in-memory table", exportEnd - exportStart},
        {"the XSV write", xsvEnd - exportEnd},
        {"the 7z pack", packEnd - xsvEnd},
        {"the unpack", readStart - unpackStart},
        {"the XSV read and the first rows", first->Seconds - readStart},
        {"the other rows", importEnd - first->Seconds},
        {"import per row at the start", perRowStart},
        {"import per row at the end", perRowEnd},
        {"program's processor time per row at the start", cpuStart},
        {"program's processor time per row at the end", cpuEnd},
        {"isql per row at the start", isqlStart},
        {"isql per row at the end", isqlEnd}};
    for (const auto &[name, value] : measured)
        if (withIsql || std::string_view(name).find("isql") == std::string_view::npos)
            tlbench::Possible(name, value);
    const double bytesPerRow = double(last->RssKiB - startTenth->RssKiB) * 1024 / double(last->Rows - startTenth->Rows);

    std::printf("%ld rows: export run %.2f s (exit %d), import run %.2f s (exit %d); the rows arrived whole (%s)\n",
                ARows, exported.Seconds, exported.ExitCode, imported.Seconds, imported.ExitCode,
                sent.toUtf8().constData());
    std::printf("  export stages: select into the in-memory table %.3f s, XSV %.3f s, 7z %.3f s; import stages: "
                "unpack %.3f s, XSV read and the first %ld rows %.3f s, the other rows %.3f s\n",
                exportEnd - exportStart, xsvEnd - exportEnd, packEnd - xsvEnd, readStart - unpackStart, first->Rows,
                first->Seconds - readStart, importEnd - first->Seconds);
    if (withIsql) {
        Report("export of the rows (per row x rows)", exportEnd - exportStart, isqlBlobs,
               "isql fetching the select, notes as blobs");
        Report("export of the rows", exportEnd - exportStart, isqlCast, "isql fetching the select, notes cast");
        Report("import of the rows (per row x rows)", perRowAll * 1e-6 * double(ARows), isqlImport,
               "isql UPDATE OR INSERT + COMMIT a row");
    }
    std::printf("  import per row: at the start %.1f us (isql %.1f us, ratio %.2f), at the end %.1f us (isql %.1f us, "
                "ratio %.2f); end/start %.2f\n",
                perRowStart, isqlStart, isqlStart / perRowStart, perRowEnd, isqlEnd, isqlEnd / perRowEnd,
                perRowEnd / perRowStart);
    std::printf("  import processor time of the program per row: at the start %.1f us (user %.1f, system %.1f), at "
                "the end %.1f us (user %.1f, system %.1f; these two to 10 ms); end/start %.2f\n",
                cpuStart, userStart, sysStart, cpuEnd, userEnd, sysEnd, cpuEnd / cpuStart);
    std::printf("  import processor time of the server per row: at the start %.1f us (for isql %.1f us), at the end "
                "%.1f us (for isql %.1f us); end/start %.2f (isql %.2f)\n",
                serverStart, isqlServerStart, serverEnd, isqlServerEnd, serverEnd / serverStart,
                isqlServerEnd / isqlServerStart);
    double instructionsStart = 0, instructionsEnd = 0, importInstructions = 0;
    if (const std::vector<TCallgrindPart> dumps = CallgrindParts(callgrind);
        dumps.size() >= 5 && imported.Dumped.size() == 4 && dumps[1].Rows > 0 && dumps[3].Rows > 0) {
        instructionsStart = dumps[1].Instructions / double(dumps[1].Rows);
        instructionsEnd = dumps[3].Instructions / double(dumps[3].Rows);
        for (const TCallgrindPart &part : dumps)
            importInstructions += part.Instructions;
        std::printf("  import instructions of the program per row (callgrind): at the start %.0f, at the end %.0f; "
                    "end/start %.3f; the whole run %.1f million\n",
                    instructionsStart, instructionsEnd, instructionsEnd / instructionsStart, importInstructions / 1e6);
    }
    // The export run's instructions, its start and end and its select, XSV and archive alike.
    double exportInstructions = 0;
    if (const QString file = qEnvironmentVariable("TROVELINK_BENCH_CALLGRIND_EXPORT"); !file.isEmpty()) {
        const std::optional<TCallgrindPart> counts = CallgrindPart(file);
        if (!counts || counts->Instructions <= 0)
            throw std::runtime_error("callgrind left no counts of the export run in " + file.toStdString());
        exportInstructions = counts->Instructions;
        std::printf("  export instructions of the program (callgrind): the whole run %.1f million, %.0f a row sent\n",
                    exportInstructions / 1e6, exportInstructions / double(sentRows));
    }
    std::printf("  import resident memory: %ld KiB at the first row, %ld KiB at the first tenth, %ld KiB at the last "
                "row (%.0f bytes a row over the last nine tenths)\n",
                first->RssKiB, startTenth->RssKiB, last->RssKiB, bytesPerRow);
    if (exported.PeakKiB <= 0 || imported.PeakKiB <= 0)
        throw std::runtime_error("the runs' peak memory could not be read");
    const double xsvMb = double(xsvBytes) / 1e6;
    const double exportRatio = (Mb(exported.PeakKiB) - Mb(AFixed.ExportKiB)) / xsvMb;
    const double importRatio = (Mb(imported.PeakKiB) - Mb(AFixed.ImportKiB)) / xsvMb;
    std::printf("  export run: peak %.1f MB, XSV text %.1f MB, (peak - fixed)/XSV = %.2f (fixed %.1f MB)\n",
                Mb(exported.PeakKiB), xsvMb, exportRatio, Mb(AFixed.ExportKiB));
    std::printf("  import run: peak %.1f MB, XSV text %.1f MB, (peak - fixed)/XSV = %.2f (fixed %.1f MB)\n",
                Mb(imported.PeakKiB), xsvMb, importRatio, Mb(AFixed.ImportKiB));

    TFigures figures;
    figures.Add("rows written at LOJA1 (their trigger included), s", writeSeconds, "%.3f");
    figures.Add("export run, s", exported.Seconds, "%.3f");
    figures.Add("export of the rows, s", exportEnd - exportStart, "%.3f");
    if (withIsql) {
        figures.Add("  ratio to isql fetching the select, notes as blobs", isqlBlobs / (exportEnd - exportStart));
        figures.Add("  ratio to isql fetching the select, notes cast", isqlCast / (exportEnd - exportStart));
    }
    figures.Add("import run, s", imported.Seconds, "%.3f");
    figures.Add("import of the rows (per row x rows), s", perRowAll * 1e-6 * double(ARows), "%.3f");
    if (withIsql)
        figures.Add("  ratio to isql UPDATE OR INSERT + COMMIT a row", isqlImport / (perRowAll * 1e-6 * double(ARows)));
    // A figure a row at the import's start and at its end, and how much it grew.
    const auto addStartEnd = [&](const char *AAtStart, const char *AAtEnd, double AStart, double AEnd) {
        figures.Add(AAtStart, AStart, "%.1f");
        figures.Add(AAtEnd, AEnd, "%.1f");
        figures.Add("  end/start", AEnd / AStart);
    };
    addStartEnd("import per row at the start, us", "import per row at the end, us", perRowStart, perRowEnd);
    if (withIsql)
        addStartEnd("isql per row at the start, us", "isql per row at the end, us", isqlStart, isqlEnd);
    addStartEnd("program's processor time per row at the start, us", "program's processor time per row at the end, us",
                cpuStart, cpuEnd);
    addStartEnd("server's processor time per row at the start, us", "server's processor time per row at the end, us",
                serverStart, serverEnd);
    if (withIsql)
        figures.Add("  for isql: end/start", isqlServerEnd / isqlServerStart);
    if (instructionsStart > 0) {
        figures.Add("program's instructions per row at the start (callgrind)", instructionsStart, "%.0f");
        figures.Add("program's instructions per row at the end (callgrind)", instructionsEnd, "%.0f");
        figures.Add("  end/start", instructionsEnd / instructionsStart, "%.3f");
        figures.Add("import run's instructions (callgrind), millions", importInstructions / 1e6, "%.1f");
    }
    if (exportInstructions > 0) {
        figures.Add("export run's instructions (callgrind), millions", exportInstructions / 1e6, "%.1f");
        figures.Add("export run's instructions a row sent (callgrind)", exportInstructions / double(sentRows), "%.0f");
    }
    figures.Add("resident memory at the last row, KiB", double(last->RssKiB), "%.0f");
    figures.Add("resident memory a row over the last nine tenths, bytes", bytesPerRow, "%.0f");
    figures.Add("XSV text, MB", xsvMb, "%.1f");
    figures.Add("export run's peak memory, MB", Mb(exported.PeakKiB), "%.1f");
    figures.Add("  (peak - fixed)/XSV", exportRatio);
    figures.Add("import run's peak memory, MB", Mb(imported.PeakKiB), "%.1f");
    figures.Add("  (peak - fixed)/XSV", importRatio);
    return figures;
}

// The demonstration's two sites in ADemo, on the bench's server.
void MakeDemo(const QString &ADemo)
{
    QProcess setup;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ISC_PASSWORD"_s, kPassword);
    env.insert(u"TROVELINK_DEMO_ZIP_PASSWORD"_s, u"bench-7z-password"_s);
    setup.setProcessEnvironment(env);
    setup.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    setup.setStandardOutputFile(QProcess::nullDevice());
    setup.start(tlbench::DemoSetupExecutable(),
                {ADemo, kServer, tlbench::ProgramDatabasesDir(), tlbench::ErpTemplatePath(),
                 tlbench::Setting("TROVELINK_BENCH_EXECUTABLE", tlbench::TrovelinkExecutable())});
    if (!setup.waitForFinished(-1) || setup.exitCode() != 0)
        throw std::runtime_error("the demonstration's set-up failed");
    // A million rows' archive unpacks to more than the 256 MiB SEDE takes by default.
    TMyIniFile ini(ADemo + u"SEDE/trovelink.ini"_s, u"Trovelink"_s);
    ini.SetKey(u"MAX_UNPACK_MB"_s, u"8192"_s);
    if (!ini.UpdateFile())
        throw std::runtime_error("cannot set SEDE's unpacking ceiling: " + ini.LastError().toStdString());
    // The ERP databases are copies of the stand-in ERP database, which is made without forced
    // writes (the program's own, from the build's fresh databases, have them on): every database
    // of the demonstration set as the run asks.
    tlbench::SetForcedWrites(DemoDatabases(ADemo));
}

// The fixed part of each run's memory: the same export and import with one row, on a
// demonstration of its own.
TFixedPeaks MeasureFixedPeaks()
{
    const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder(u"trovelink-site-run"_s);
    const QString demo = dir->path() + u'/';
    MakeDemo(demo);
    TpFIBDatabase source, target;
    tlbench::OpenDatabase(source, kServer + u':' + demo + u"LOJA1/erp/loja1.fdb"_s);
    InsertRows(source, 1);
    const TRun exported = RunProgram(demo + u"LOJA1/"_s, {u"t=Câmbios"_s, u"r=E"_s});
    if (exported.ExitCode != 0)
        throw std::runtime_error("the export run of one row failed");
    const qint64 xsvBytes = XsvTextBytes(demo);
    const TRun imported = RunProgram(demo + u"SEDE/"_s, {u"t=Câmbios"_s, u"r=I"_s});
    if (imported.ExitCode != 0)
        throw std::runtime_error("the import run of one row failed");
    tlbench::OpenDatabase(target, kServer + u':' + demo + u"SEDE/erp/sede.fdb"_s);
    const QString sent = RowsDigest(source), received = RowsDigest(target);
    if (sent != received)
        throw std::runtime_error("the row did not arrive whole: " + sent.toStdString() + " sent, "
                                 + received.toStdString() + " received");
    if (exported.PeakKiB <= 0 || imported.PeakKiB <= 0)
        throw std::runtime_error("the runs' peak memory could not be read");
    std::printf("the fixed part, one row (XSV text %lld bytes): export run's peak %.1f MB, import run's peak %.1f MB\n",
                static_cast<long long>(xsvBytes), Mb(exported.PeakKiB), Mb(imported.PeakKiB));
    return {exported.PeakKiB, imported.PeakKiB};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(QString::fromLocal8Bit(argv[i]).toLong());
    if (counts.empty())
        counts = {10000, 100000};
    // The program runs' own lock folder, private as the program wants it.
    QTemporaryDir runtimeDir(QDir::tempPath() + u"/trovelink-site-run-xdg-XXXXXX"_s);
    if (!runtimeDir.isValid()
        || !QFile::setPermissions(runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "bench failed: no runtime folder of its own\n");
        return 1;
    }
    gRuntimeDir = runtimeDir.path();
    if (!tlbench::StartFbServer(kPort))
        return 1;
    int result = 0;
    try {
        SetDBAdminUser(u"SYSDBA"_s);
        SetDBAdminPassword(kPassword);
        const int rounds = std::max(1, tlbench::Setting("TROVELINK_BENCH_ROUNDS", u"3"_s).toInt());
        const TFixedPeaks fixed = MeasureFixedPeaks();
        std::fflush(stdout);
        for (const long rows : counts) {
            std::vector<TFigures> figures;
            for (int round = 0; round < rounds; ++round) {
                const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder(u"trovelink-site-run"_s);
                const QString demo = dir->path() + u'/';
                MakeDemo(demo);
                std::printf("round %d of %d: ", round + 1, rounds);
                figures.push_back(RunRound(demo, rows, round % 2 == 0, fixed));
                std::fflush(stdout);
            }
            std::printf("%ld rows, ", rows);
            TFigures::PrintSpread(figures);
        }
    } catch (const std::exception &AError) {
        std::fprintf(stderr, "bench failed: %s\n", AError.what());
        result = 1;
    }
    tlbench::StopFbServer(kPort);
    return result;
}
