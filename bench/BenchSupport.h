#pragma once

// What the benchmarks share: the check of the figures they print; for those that run on a
// private Firebird server, the server's settings, its start and stop through scripts/fbserver,
// a folder that server can write; the arguments, the seconds of a timer, the process's memory
// figures, and the spread of a series of figures. The paths come from BenchPaths.h.

#include "bench/BenchPaths.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlbench {

// A figure no run can give. It reaches the bench's main, which stops what it started and ends
// with 1: a bench whose measuring broke fails, in a smoke run as in a plain one, rather than
// print a figure that means nothing.
class EImpossibleFigure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// AValue when it can be a time, a rate or a ratio of them: finite and above zero.
inline double Possible(const char *AName, double AValue)
{
    if (std::isfinite(AValue) && AValue > 0)
        return AValue;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", AValue);
    throw EImpossibleFigure(std::string("impossible figure: ") + AName + " is " + text);
}

// AParts when they are their whole AWhole, to ATolerance.
inline double AddsUp(const char *AName, double AParts, double AWhole, double ATolerance)
{
    if (std::abs(AParts - AWhole) <= ATolerance)
        return AParts;
    char text[96];
    std::snprintf(text, sizeof text, "%.9g, not their whole %.9g", AParts, AWhole);
    throw EImpossibleFigure(std::string("impossible figure: ") + AName + " add up to " + text);
}

// ACount when it is the count asked for.
inline long long AsAsked(const char *AName, long long ACount, long long AAsked)
{
    if (ACount == AAsked)
        return ACount;
    throw EImpossibleFigure(std::string("impossible figure: ") + AName + " " + std::to_string(ACount) + ", not the "
                            + std::to_string(AAsked) + " asked for");
}

inline QString Setting(const char *AVariable, const QString &ADefault)
{
    return qEnvironmentVariableIsSet(AVariable) ? qEnvironmentVariable(AVariable) : ADefault;
}

inline QString FbPassword()
{
    return Setting("TROVELINK_TEST_FB_PASSWORD", QStringLiteral("tl-test-sysdba"));
}

// TROVELINK_BENCH_FB_PORT, else the bench's own port.
inline QString FbPort(const QString &ADefault)
{
    return Setting("TROVELINK_BENCH_FB_PORT", ADefault);
}

inline QString FbServerScript()
{
    return SourcePath(QStringLiteral("scripts/fbserver"));
}

// Under ctest (TROVELINK_BENCH_SHARED_SERVERS set) the suite's own servers, already running on
// the ports the settings name, serve the bench: it starts and stops none.
inline bool SharedServers()
{
    return qEnvironmentVariableIsSet("TROVELINK_BENCH_SHARED_SERVERS");
}

// False (with a line on standard error) when the server did not start.
inline bool StartFbServer(const QString &APort)
{
    if (SharedServers())
        return true;
    if (QProcess::execute(QStringLiteral("bash"), {FbServerScript(), QStringLiteral("start"), APort}) == 0)
        return true;
    std::fprintf(stderr, "the Firebird server did not start\n");
    return false;
}

inline void StopFbServer(const QString &APort)
{
    if (SharedServers())
        return;
    QProcess::execute(QStringLiteral("bash"), {FbServerScript(), QStringLiteral("stop"), APort});
}

// A temporary folder the server, which runs as root, can write.
inline std::unique_ptr<QTemporaryDir> ServerWritableFolder(const QString &AName = QStringLiteral("trovelink-bench"))
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u'/' + AName + QStringLiteral("-XXXXXX"));
    QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                           | QFile::ExeOther | QFile::WriteOther);
    return dir;
}

// The AIndex-th argument as a number (0 when it is not one), ADefault when it is not given.
inline int IntArgument(int argc, char **argv, int AIndex, int ADefault)
{
    return argc > AIndex ? QString::fromLocal8Bit(argv[AIndex]).toInt() : ADefault;
}

inline double Seconds(const QElapsedTimer &ATimer)
{
    return static_cast<double>(ATimer.nsecsElapsed()) / 1e9;
}

// A figure in KiB of /proc/self/status, or of process APid's (AKey "VmRSS:", the resident size,
// or "VmHWM:", its peak); -1 when it cannot be read.
inline long ProcStatusKiB(const char *AKey, qint64 APid = 0)
{
    QFile status(APid > 0 ? QStringLiteral("/proc/%1/status").arg(APid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(AKey))
            return line.mid(static_cast<qsizetype>(std::strlen(AKey))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Brings the peak resident size (VmHWM) down to the present one.
inline void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct TSpread
{
    double Min = 0;
    double Median = 0;
    double Max = 0;
};

// Of an empty series all zero; the median of an even count is the mean of the middle two.
inline TSpread Spread(std::vector<double> AValues)
{
    if (AValues.empty())
        return {};
    std::sort(AValues.begin(), AValues.end());
    const std::size_t n = AValues.size();
    const double median = n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
    return {AValues.front(), median, AValues.back()};
}

} // namespace tlbench
