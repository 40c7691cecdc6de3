// An FTP inbox whose listing is just under the 64 MiB cap (made-up entries after the real ones:
// of long names, or some 2.2 million short ones, archives by their name or not), holding FILES
// files that no import can read, taken through the transport as the import takes an inbox: the
// site's folder found, what waits fetched and listed, then each file set aside in turn (into
// "recusados"), the program's stop looked at between two as the import loop does. A second
// round raises the stop (SIGTERM's flag) while the first listing comes and times how soon the
// whole sequence ends. Prints each stage's time, the listings the server served, and the peak
// memory. Starts a private FTP server (scripts/ftpserver).
//
//     build/bench/ftp_inbox_bench [FILES [LISTING_BYTES [NAMES]]]
//
// (default 1000, 66000000, long). NAMES: long (lixo-NNNNNNNN-<200 x>.dat), short (zNNNNNNN.7z,
// which the inbox's masks take) or short-other (zNNNNNNN.dat); see scripts/ftpserver
// --pad-names. Every folder's listing is padded, the root's and "recusados" too.

#include "bench/BenchSupport.h"
#include "exchange/tlExchangeTransport.h"
#include "exchange/tlTransferBounds.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

std::atomic<bool> gStop{false};

bool StopAsked() noexcept
{
    return gStop.load();
}

struct TRound
{
    double ListedMs = 0, SetAsideMs = 0;
    int Fetched = 0, SetAside = 0;
};

// Not tlbench::Seconds() * 1e3: its two roundings can print a different last digit.
double Milliseconds(const QElapsedTimer &ATimer)
{
    return double(ATimer.nsecsElapsed()) / 1e6;
}

// What the import does with the inbox "/LJ2" of the server on APort.
TRound ImportLike(int APort, const QString &ATemp)
{
    TRound round;
    TtlFtpTransport transport(u"127.0.0.1"_s, APort, u"trovelink"_s,
                              qEnvironmentVariable("TROVELINK_TEST_FTP_PASSWORD", u"tl-test-ftp"_s), true);
    transport.SetFetchPatterns({u"*.7z"_s, u"*.xsv"_s});
    QElapsedTimer clock;
    clock.start();
    if (!transport.Open())
        return round;
    transport.FolderNames(u"/"_s);
    transport.SetInbox(u"/LJ2"_s);
    std::unique_ptr<TtlFileList> arrived;
    transport.Get(u"*.7z"_s, ATemp, arrived);
    transport.List(u"*.xsv"_s);
    transport.List(u"*.7z"_s);
    round.ListedMs = Milliseconds(clock);
    clock.start();
    round.Fetched = arrived ? arrived->Count() : 0;
    for (int i = 0; i < round.Fetched; ++i) {
        if (RunStopRequested())
            break;
        transport.RefusedFolder();
        if (transport.Acknowledge(arrived->Strings(i), TtlAcknowledge::SetAside))
            ++round.SetAside;
    }
    round.SetAsideMs = Milliseconds(clock);
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const qint64 padding = argc > 2 ? std::max<qint64>(0, atoll(argv[2])) : 66000000;
    const QString names = argc > 3 ? QString::fromLocal8Bit(argv[3]) : u"long"_s;
    if (names != u"long"_s && names != u"short"_s && names != u"short-other"_s) {
        std::fprintf(stderr, "NAMES is long, short or short-other\n");
        return 2;
    }
    QTemporaryDir dir(QDir::tempPath() + u"/trovelink-ftp-inbox-bench-XXXXXX"_s);
    const QString root = dir.filePath(u"root"_s), inbox = root + u"/LJ2"_s, temp = dir.filePath(u"temp/"_s);
    QDir().mkpath(inbox);
    QDir().mkpath(temp);
    const auto fill = [&] {
        QDir(inbox + u"/recusados"_s).removeRecursively();
        for (int i = 0; i < files; ++i) {
            QFile file(inbox + u"/00000000_%1-0-LJ1-lixo.7z"_s.arg(i, 9, 10, QChar(u'0')));
            file.open(QIODevice::WriteOnly);
            file.write("isto não é um arquivo");
        }
    };
    fill();
    QProcess server;
    const QString portFile = dir.filePath(u"port"_s);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(u"/usr/bin/python3"_s,
                 {tlbench::SourcePath(u"scripts/ftpserver"_s), u"serve"_s, u"--port"_s, u"0"_s, u"--root"_s, root,
                  u"--port-file"_s, portFile, u"--pad-listing"_s, QString::number(padding), u"--pad-names"_s, names});
    int port = 0;
    for (int i = 0; i < 200 && port == 0; ++i) {
        QThread::msleep(50);
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly))
            port = file.readAll().trimmed().toInt();
    }
    if (port == 0) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    SetRunStopCheck(StopAsked);
    std::printf("%d unreadable files, listings padded to %lld bytes with %s names\n", files,
                static_cast<long long>(padding), qPrintable(names));
    int result = 0;
    try {
        const TRound whole = ImportLike(port, temp);
        tlbench::AsAsked("files fetched", whole.Fetched, files);
        tlbench::AsAsked("files set aside", whole.SetAside, files);
        std::printf("listed and fetched %d files in %.1f ms; %d set aside in %.1f ms; peak memory %lld MiB\n",
                    whole.Fetched, tlbench::Possible("the listing and fetch", whole.ListedMs), whole.SetAside,
                    tlbench::Possible("the setting aside", whole.SetAsideMs),
                    static_cast<long long>(tlbench::ProcStatusKiB("VmHWM:") / 1024));

        fill();
        for (const QString &name : QDir(temp).entryList(QDir::Files))
            QFile::remove(temp + name);
        QElapsedTimer sinceStop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sinceStop.start();
            gStop = true;
        });
        const TRound stopped = ImportLike(port, temp);
        // The stop raised after its clock started: when it is seen raised, that clock runs.
        const bool stopCame = gStop.load();
        const double afterStop = stopCame ? Milliseconds(sinceStop) : 0;
        stopper.join();
        // A small inbox is taken whole before the stop comes: there is no time after it to tell.
        if (stopCame)
            std::printf("stopped 300 ms in: ended %.1f ms after the stop (%d fetched, %d set aside)\n",
                        tlbench::Possible("the time after the stop", afterStop), stopped.Fetched, stopped.SetAside);
        else
            std::printf("the second round ended before the stop came, 300 ms in (%d fetched, %d set aside)\n",
                        stopped.Fetched, stopped.SetAside);
    } catch (const tlbench::EImpossibleFigure &AError) {
        std::fprintf(stderr, "bench failed: %s\n", AError.what());
        result = 1;
    }
    SetRunStopCheck(nullptr);
    server.terminate();
    server.waitForFinished(5000);
    return result;
}
