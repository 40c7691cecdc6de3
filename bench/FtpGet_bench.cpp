// One FTP get of an exchange-sized archive (1.1 MiB), by the FTP transporter on a connection
// it keeps, against curl fetching the same file from the same server, interleaved. The server
// is a private one on 127.0.0.1 (scripts/ftpserver), started and stopped here.
//
//     build/bench/ftp_get_bench [RUNS]      (default 20; TROVELINK_BENCH_FTP_PORT, 32098)
//
// Prints each side's min/median/max in ms, the transporter's in passive and active mode.

#include "bench/BenchSupport.h"
#include "exchange/tlFileTransporters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Puts one archive under the server's root, logs both transporters in, then times four fetches of
// it in each run: a passive get, an active get, a listing with its get, and a curl process. The
// logins come before the clock starts, so curl's figure alone includes one, besides the start of
// its process. A failure recorded in rc ends the loop after the current run, holds back the
// figures and becomes the exit code, while the clean-up at the end still takes place.
const QString kPort = tlbench::Setting("TROVELINK_BENCH_FTP_PORT", u"32098"_s);
const QString kPassword = tlbench::Setting("TROVELINK_TEST_FTP_PASSWORD", u"tl-test-ftp"_s);
// 1.1 times 1,048,576, rounded down; the single gets are checked against it too.
constexpr qint64 kFileBytes = 1153433;

// Takes a copy to sort, and needs at least one value. With 20 values the median is the one at
// index 10, the upper of the middle two.
void Print(const char *AName, std::vector<double> AMs)
{
    std::sort(AMs.begin(), AMs.end());
    std::printf("%-28s min %8.2f  median %8.2f  max %8.2f ms\n", AName, AMs.front(), AMs[AMs.size() / 2],
                AMs.back());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to 1, so Print gets no empty list.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const QString ftpserver = tlbench::SourcePath(u"scripts/ftpserver"_s);
    // Under ctest the suite's server serves other runs too: the bench keeps to a folder of its own.
    const bool shared = tlbench::SharedServers();
    const QString dir = (shared ? u"/tmp/trovelink-ftpserver-"_s : u"/tmp/trovelink-ftp-get-bench-"_s) + kPort;
    // A fresh name for each run keeps benches that share the server off each other's files. On a
    // private server the archive lies straight in the root.
    const QString folder = shared ? u"/get-"_s + QUuid::createUuid().toString(QUuid::Id128) : QString();
    // A script that cannot be started, crashes or exits with an error gives a nonzero result here.
    if (!shared && QProcess::execute(u"/usr/bin/python3"_s, {ftpserver, u"start"_s, kPort, dir}) != 0) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    QDir().mkpath(dir + u"/root"_s + folder);
    int rc = 0;
    try {
        QFile file(dir + u"/root"_s + folder + u"/big.7z"_s);
        file.open(QIODevice::WriteOnly);
        QByteArray bytes(kFileBytes, Qt::Uninitialized);
        // The fixed seed makes the same bytes in every run, and random bytes leave compression
        // nothing to gain.
        QRandomGenerator gen(7);
        for (char &c : bytes)
            c = char(gen.generate());
        file.write(bytes);
        // Closing writes out what is still buffered, so the server has the whole file before the
        // first get.
        file.close();

        QTemporaryDir local;
        const QString target = local.filePath(u"big.7z"_s);
        TtlChilkatFtpTransporter passive, active;
        for (TtlChilkatFtpTransporter *t : {&passive, &active}) {
            t->SetHostname(u"127.0.0.1"_s);
            t->SetPort(kPort.toInt());
            t->SetUsername(u"trovelink"_s);
            t->SetPassword(kPassword);
            t->SetPassiveMode(t == &passive);
            // A failed login does not leave the loop, but rc then keeps the timed runs from
            // starting.
            if (!t->Connect()) {
                std::fprintf(stderr, "connect: %s\n", t->LastErrorText().toUtf8().constData());
                rc = 1;
            }
        }
        // One arg() call fills all three places in a single pass, so a "%2" within the password
        // would stay as it is.
        const QString url = u"ftp://trovelink:%1@127.0.0.1:%2%3/big.7z"_s.arg(kPassword, kPort, folder);
        std::vector<double> p, a, g, c;
        for (int i = 0; rc == 0 && i < runs; ++i) {
            QElapsedTimer clock;
            for (auto [t, out] : {std::pair{&passive, &p}, std::pair{&active, &a}}) {
                // Without this, the copy from the fetch before could pass the size check for a get
                // that wrote nothing. It comes before the clock starts, so it is not timed.
                QFile::remove(target);
                clock.start();
                if (!t->GetFile(folder + u"/big.7z"_s, target) || QFileInfo(target).size() != kFileBytes) {
                    std::fprintf(stderr, "get: %s\n", t->LastErrorText().toUtf8().constData());
                    rc = 1;
                }
                // Nanoseconds to milliseconds: 12,500,000 become 12.5. A failed get's time is
                // added too, but rc keeps it from being printed.
                out->push_back(tlbench::Possible("the transporter's get", double(clock.nsecsElapsed()) / 1e6));
            }
            // GetFiles: the listing and the get of a run's fetch.
            std::unique_ptr<TtlFileList> got;
            // GetFiles saves into the same local folder, so the earlier copy has to go first.
            QFile::remove(target);
            passive.SetLimits(TtlFtpLimits{});
            clock.start();
            if (!passive.GetFiles(folder + u"/"_s, local.path(), u"*.7z"_s, got))
                rc = 1;
            g.push_back(tlbench::Possible("the transporter's list and get", double(clock.nsecsElapsed()) / 1e6));
            // A list left null counts as 0 files, against the one archive put in the folder.
            tlbench::AsAsked("files the list and get fetched", got ? got->Count() : 0, 1);
            QFile::remove(target);
            clock.start();
            // Waits for curl to end, so the time spans the whole process.
            if (QProcess::execute(u"curl"_s, {u"-sS"_s, u"-o"_s, target, url}) != 0)
                rc = 1;
            c.push_back(tlbench::Possible("curl's get", double(clock.nsecsElapsed()) / 1e6));
        }
        if (rc == 0) {
            Print("transporter get, passive", p);
            Print("transporter get, active", a);
            Print("transporter list + get", g);
            Print("curl process (with login)", c);
        }
    } catch (const tlbench::EImpossibleFigure &AError) {
        std::fprintf(stderr, "bench failed: %s\n", AError.what());
        rc = 1;
    }
    // The shared server stays up for its other users and loses just this run's folder; a private
    // one is stopped.
    if (shared)
        QDir(dir + u"/root"_s + folder).removeRecursively();
    else
        QProcess::execute(u"/usr/bin/python3"_s, {ftpserver, u"stop"_s, kPort, dir});
    return rc;
}
