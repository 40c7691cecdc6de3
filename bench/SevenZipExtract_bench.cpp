// One archive extracted by TSevenZip (listing, checks, extraction) beside 7zz extracting the
// same archive alone:
//
//     build/bench/sevenzip_extract_bench ARCHIVE FOLDER            (password, if any, on stdin)
//     build/bench/sevenzip_extract_bench ARCHIVE FOLDER RUNS
//
// Without RUNS it extracts once, as a whole process to be timed from outside (FOLDER emptied
// first; exit code 0 when extracted); ARCHIVE "-" only starts and ends the process, its own
// cost. With RUNS it times both in this process, interleaved, 7zz alone started the same way
// (a child process whose end is waited for), and prints min/median/max and the ratios.

#include "exchange/tlSevenZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void Print(const char *AName, std::vector<double> AValues, const char *AUnit)
{
    std::sort(AValues.begin(), AValues.end());
    std::printf("%-26s min %8.3f  median %8.3f  max %8.3f %s\n", AName, AValues.front(), AValues[AValues.size() / 2],
                AValues.back(), AUnit);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: sevenzip_extract_bench ARCHIVE FOLDER [RUNS]\n");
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
    std::vector<double> ours, theirs, ratio;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        clock.start();
        if (!extract())
            return 1;
        const double a = double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        if (!sevenZip())
            return 1;
        const double b = double(clock.nsecsElapsed()) / 1e6;
        ours.push_back(a);
        theirs.push_back(b);
        ratio.push_back(a / b);
    }
    Print("TSevenZip::Extract", ours, "ms");
    Print("7zz e alone", theirs, "ms");
    Print("ratio, pair by pair", ratio, "");
    QDir(alone).removeRecursively();
    return 0;
}
