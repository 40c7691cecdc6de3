// One archive extracted by TSevenZip (listing, checks, extraction) beside 7zz extracting the
// same archive alone:
//
//     build/bench/sevenzip_extract_bench ARCHIVE FOLDER            (password, if any, on stdin)
//     build/bench/sevenzip_extract_bench ARCHIVE FOLDER RUNS
//
// Without RUNS it extracts once, as a whole process to be timed from outside (FOLDER emptied
// first; exit code 0 when extracted); ARCHIVE "-" only starts and ends the process, its own
// cost. With RUNS it times both in this process, interleaved, 7zz alone started the same way
// (a child process whose end is waited for), and prints min/median/max and the ratios, with the
// time of the check a password task's import makes of the archive's header before it extracts.

#include "bench/BenchSupport.h"
#include "exchange/tlSevenZip.h"
#include "exchange/tlSevenZipHeader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

void Print(const char *AName, std::vector<double> AValues, const char *AUnit)
{
    std::sort(AValues.begin(), AValues.end());
    std::printf("%-26s min %8.3f  median %8.3f  max %8.3f %s\n", AName, AValues.front(), AValues[AValues.size() / 2],
                AValues.back(), AUnit);
}

} // namespace

// Packing: TSevenZip::Compress beside 7zz packing the same files with the same arguments, from
// a process that holds AResidentMiB of memory as a run holds its tables.
int PackBench(const QString &AArchive, int ARuns, int AResidentMiB, const QStringList &AFiles)
{
    std::vector<char> held(std::size_t(AResidentMiB) << 20);
    for (std::size_t i = 0; i < held.size(); i += 4096)
        held[i] = char(i);
    QTextStream in(stdin);
    const QString password = in.readLine();
    bool failed = false;
    const auto ours = [&] {
        QFile::remove(AArchive);
        TSevenZip zip;
        zip.SetArchiveName(AArchive);
        zip.SetCompressionLevel(5);
        zip.SetPassword(password);
        for (const QString &file : AFiles)
            zip.AddFile(file);
        if (zip.Compress() != TSevenZip::kResultOK) {
            std::fprintf(stderr, "%s\n", zip.ErrorText().toUtf8().constData());
            failed = true;
        }
    };
    const QString alone = AArchive + QStringLiteral("-7zz.7z");
    const auto sevenZip = [&] {
        QFile::remove(alone);
        QStringList args{QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-m0=LZMA"), QStringLiteral("-mx=5"),
                         QStringLiteral("-ms=off")};
        if (!password.isEmpty())
            args << QStringLiteral("-mhe=on") << QStringLiteral("-p");
        args << QStringLiteral("-y") << QStringLiteral("-bso0") << QStringLiteral("-bsp0") << QStringLiteral("-spd")
             << QStringLiteral("--") << alone << AFiles;
        QProcess process;
        process.start(TSevenZip::FindProgram(), args);
        process.waitForStarted(-1);
        if (!password.isEmpty())
            process.write(password.toUtf8() + '\n');
        process.closeWriteChannel();
        process.waitForFinished(-1);
        if (process.exitCode() != 0) {
            std::fprintf(stderr, "7zz failed\n");
            failed = true;
        }
    };
    std::vector<double> oursMs, theirsMs, ratio;
    QElapsedTimer clock;
    for (int i = 0; i < ARuns; ++i) {
        // Taken in turn, the side that goes first alternating.
        double a = 0, b = 0;
        for (int side = 0; side < 2; ++side) {
            clock.start();
            ((i + side) % 2 == 0 ? std::function<void()>(ours) : std::function<void()>(sevenZip))();
            ((i + side) % 2 == 0 ? a : b) = double(clock.nsecsElapsed()) / 1e6;
        }
        if (failed)
            return 1;
        oursMs.push_back(tlbench::Possible("TSevenZip::Compress", a));
        theirsMs.push_back(tlbench::Possible("7zz a alone", b));
        ratio.push_back(tlbench::Possible("the ratio", a / b));
    }
    Print("TSevenZip::Compress", oursMs, "ms");
    Print("7zz a alone", theirsMs, "ms");
    Print("ratio, pair by pair", ratio, "");
    QFile::remove(alone);
    return 0;
}

int main(int argc, char **argv)
try {
    QCoreApplication app(argc, argv);
    if (argc >= 5 && qstrcmp(argv[1], "--pack") == 0) {
        QStringList files;
        for (int i = 5; i < argc; ++i)
            files << QString::fromLocal8Bit(argv[i]);
        return PackBench(QString::fromLocal8Bit(argv[2]), std::max(1, atoi(argv[3])), std::max(0, atoi(argv[4])),
                         files);
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: sevenzip_extract_bench ARCHIVE FOLDER [RUNS]\n"
                             "       sevenzip_extract_bench --pack ARCHIVE RUNS RESIDENT_MIB FILE...\n");
        return 2;
    }
    if (qstrcmp(argv[1], "-") == 0)
        return 0;
    const QString archive = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QTextStream in(stdin);
    const QString password = in.readLine();
    const auto extract = [&] {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        TSevenZip zip;
        zip.SetArchiveName(archive);
        zip.SetExtractFolder(folder);
        zip.SetPassword(password);
        const int result = zip.Extract();
        if (result != TSevenZip::kResultOK)
            std::fprintf(stderr, "%s\n", zip.ErrorText().toUtf8().constData());
        return result == TSevenZip::kResultOK;
    };
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 0;
    if (runs == 0)
        return extract() ? 0 : 1;

    const QString alone = folder + QStringLiteral("-7zz");
    const auto sevenZip = [&] {
        QDir(alone).removeRecursively();
        QDir().mkpath(alone);
        QProcess process;
        QStringList args{QStringLiteral("e"),    QStringLiteral("-t7z"), QStringLiteral("-o") + alone,
                         QStringLiteral("-aoa"), QStringLiteral("-y"),   QStringLiteral("-bso0"),
                         QStringLiteral("-bsp0"), QStringLiteral("-spd")};
        if (password.isEmpty())
            args << QStringLiteral("-p");
        args << QStringLiteral("--") << archive;
        process.start(TSevenZip::FindProgram(), args);
        process.waitForStarted(-1);
        if (!password.isEmpty())
            process.write(password.toUtf8() + '\n');
        process.closeWriteChannel();
        process.waitForFinished(-1);
        return process.exitCode() == 0;
    };
    std::vector<double> ours, theirs, ratio, check;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        clock.start();
        if (SevenZipHeaderKind(archive) != TSevenZipHeader::Encrypted && i == 0)
            std::fprintf(stderr, "a password task refuses the archive: its header is not encrypted\n");
        check.push_back(tlbench::Possible("the header check", double(clock.nsecsElapsed()) / 1e6));
        clock.start();
        if (!extract())
            return 1;
        const double a = double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        if (!sevenZip())
            return 1;
        const double b = double(clock.nsecsElapsed()) / 1e6;
        ours.push_back(tlbench::Possible("TSevenZip::Extract", a));
        theirs.push_back(tlbench::Possible("7zz e alone", b));
        ratio.push_back(tlbench::Possible("the ratio", a / b));
    }
    Print("TSevenZip::Extract", ours, "ms");
    Print("7zz e alone", theirs, "ms");
    Print("ratio, pair by pair", ratio, "");
    Print("the header check", check, "ms");
    QDir(alone).removeRecursively();
    return 0;
} catch (const tlbench::EImpossibleFigure &AError) {
    std::fprintf(stderr, "bench failed: %s\n", AError.what());
    return 1;
}
