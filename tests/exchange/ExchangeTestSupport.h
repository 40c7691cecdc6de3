#pragma once

// Real outside parts for the exchange tests: the 7zz command line, py7zr as a 7z reader and
// writer independent of ours, and files with the names the exchange meets.

#include "engine/tlRunContext.h"
#include "tests/common/TestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

class TpFIBDatabase;
class TtlConverterRegistry;

namespace tltest {
class TSite;
}

// Readable test failures for texts and lists of texts.
inline void PrintTo(const QString &AText, std::ostream *AStream)
{
    *AStream << '"' << AText.toStdString() << '"';
}

namespace tltest {

// The lines that start with APrefix, and those that hold APart, in their order.
QStringList Starting(const QStringList &ALines, const QString &APrefix);
QStringList Containing(const QStringList &ALines, const QString &APart);

struct TProgramRun
{
    int ExitCode = -1;
    QByteArray Output;
    QByteArray Errors;
};

// The program's end asked for while it lives (as SIGTERM asks it), for the transfers' stop
// checks; gone with it.
class TStopRequest
{
public:
    TStopRequest();
    ~TStopRequest();
    TStopRequest(const TStopRequest &) = delete;
    TStopRequest &operator=(const TStopRequest &) = delete;
    void Ask();
};

// A port where something listens that is no server and never says a word: the kernel
// completes the connections, nobody reads or writes them.
class TSilentListener
{
public:
    TSilentListener();
    ~TSilentListener();
    TSilentListener(const TSilentListener &) = delete;
    TSilentListener &operator=(const TSilentListener &) = delete;
    int Port() const { return fPort; }

private:
    int fSocket = -1;
    int fPort = 0;
};

// A run's event pump that counts its turns and the longest time between two of them (from its
// making to the last turn).
class TTurnWatch : public ItlEventPump
{
public:
    TTurnWatch() { fSince.start(); }
    void ProcessEvents() override
    {
        ++Turns;
        LongestGapMsecs = std::max(LongestGapMsecs, fSince.restart());
    }
    int Turns = 0;
    qint64 LongestGapMsecs = 0;

private:
    QElapsedTimer fSince;
};

// Runs a program with an argument list; AStdin is written and closed.
TProgramRun RunProgram(const QString &AProgram, const QStringList &AArguments, const QByteArray &AStdin = {});
// The 7zz the build found.
QString SevenZipProgram();
TProgramRun Run7zz(const QStringList &AArguments, const QByteArray &AStdin = {});
// Debian's Python, which sees py7zr and pyftpdlib (the python3 on PATH may not).
QString SystemPython();
// Runs a Python script with arguments (sys.argv[1:]).
TProgramRun RunPython(const QString &AScript, const QStringList &AArguments = {});

// Every member of an archive as py7zr reads it (name -> content); ok false when py7zr fails.
QMap<QString, QByteArray> ReadWithPy7zr(const QString &AArchive, const QString &APassword, bool *AOk = nullptr);
// An archive written by py7zr: each entry is (stored name, content); a content that starts
// with "->" makes a symbolic link to the rest.
bool WriteWithPy7zr(const QString &AArchive, const QList<QPair<QString, QByteArray>> &AMembers,
                    const QString &APassword = {});

// A 7z archive of APacked and the next header AHeader (of ASize bytes, when given), its
// checksums right.
QByteArray SevenZipOf(const QByteArray &APacked, const QByteArray &AHeader, qint64 ASize = -1);

// The parts of a 7z archive whose header 7zz wrote unpacked (7zz a -mhc=off): what lies
// between the start and the header (the packed streams), and the header; false for another.
bool SplitSevenZip(const QByteArray &AArchive, QByteArray &APacked, QByteArray &AHeader);
// The same archive with its header packed through Delta, a coder 7zz reads headers through and
// the program's own reading of headers does not know (7zz reads it; the program leaves it to 7zz).
QByteArray WithHeaderThroughDelta(const QByteArray &AArchive);

// 7z archives made byte by byte, as whoever holds no password can make them, each with one
// member AName of AContent (ASCII: BCJ2 converts nothing in it) whose bytes come out of no AES
// coder although the archive holds one:
enum class TForgedSevenZip {
    CallStreamThroughAes,  // BCJ2: the main stream stored plain, the call stream AES over 0 bytes
    HeaderThroughDummyAes, // the header in a folder of the form above, the member stored plain
    SideStreamThroughAes,  // BCJ2: the main stream through Copy, the jump stream AES over 0 bytes
    AesBoundToItself,      // two coders, Copy the member's and AES feeding only itself
};
// All but the last open in 7zz with any password, and extract.
QByteArray ForgedSevenZip(TForgedSevenZip AForm, const QString &AName, const QByteArray &AContent);

// "7zz l -slt" of an archive (technical fields, for checks of method, solid and encryption).
QString ListWith7zz(const QString &AArchive, const QString &APassword);

// A figure of the process's memory from /proc/self/status, in bytes ("VmRSS", "VmHWM").
qint64 Memory(const QByteArray &AField);
// The peak a read of outside input may add (TPeakMemory).
inline constexpr qint64 kPeakBound = qint64(100) << 20;

// The most memory a piece of work adds to this process, from the construction to Grown(): the
// resident peak (VmHWM) in a plain build; under AddressSanitizer, whose redzones and quarantine
// that peak would count too, the peak of the bytes allocated, followed through the sanitizer's
// allocation hooks. Measurable() is false when the peak cannot be brought down to start from.
class TPeakMemory
{
public:
    TPeakMemory();
    bool Measurable() const { return fStart >= 0; }
    qint64 Grown() const;

private:
    qint64 fStart = -1;
};

// The names in a folder, hidden ones included, sorted.
QStringList FolderEntries(const QString &AFolder);

// The port a server of one test writes into APortFile once it listens (scripts/ftpserver,
// scripts/hostilemail); 0 when its process ends first.
int WaitForPortFile(const QProcess &AProcess, const QString &APortFile);

// The program's settings file (GIniFileName) for the time of a test, with AContent.
class TSettingsFile
{
public:
    explicit TSettingsFile(const QByteArray &AContent);
    ~TSettingsFile();
    TSettingsFile(const TSettingsFile &) = delete;
    TSettingsFile &operator=(const TSettingsFile &) = delete;

private:
    QTemporaryDir fDir;
    QString fSaved;
};

// A fault to inject, for no real part loses its connection on demand at that step: while
// Armed, the first exchange file that one of the ConvertersThatCut() reads first cuts the run's
// own connection to the local database on the server (through Killer, by MON$ATTACHMENTS), as a
// server restart between the fetch and the read would; the rows read are then written on a lost
// connection. The cut disarms it.
struct TConnectionCut
{
    static inline TpFIBDatabase *Killer = nullptr;
    // The run's connection that is cut: an executer with ConvertersThatCut names its own.
    static inline TpFIBDatabase *Victim = nullptr;
    static inline bool Armed = false;
};
// The program's converters (XSV, and XML in archives and mail) with the cut above.
const TtlConverterRegistry &ConvertersThatCut();
// ASite's import with the cut armed: it is made, and the run fails for the lost connection.
void ImportWithConnectionCut(TSite &ASite);
// ASite's import failed at each of its transport's calls in turn, through a stand-in's counters
// (AFailAt: the call that fails, 0 none; ACalls: the calls made). A sound import first counts the
// calls (at least AAtLeast) and ASound checks it; then for each call ARestore puts back what
// had arrived, the import fails at that call (no success), AFailed checks what it left, and a
// sound import after it brings everything (ASound again).
void FailEachCallInTurn(TSite &ASite, int &AFailAt, int &ACalls, int AAtLeast, const std::function<void()> &ARestore,
                        const std::function<void()> &AFailed, const std::function<void()> &ASound);
// Three rows of TAB_CAMBIOS (1 USD, 2 EUR, 3 GBP) as an XML exchange file, as a peer that
// writes XML sends them.
QByteArray ThreeRatesXml();
// The same three rows written at ASite and exported, as an XSV exchange.
void ExportThreeRates(TSite &ASite);
// ASite's next import after a cut: it succeeds and writes the three rows, once.
void ImportThreeRatesOnce(TSite &ASite);

} // namespace tltest
