#pragma once

// What bounds every transfer of the program (FTP, SMTP, POP3), so that no server keeps a run
// going for ever:
// - the times and the rate no server can stretch (TtlTransferLimits), which each transport
//   reads from the program's settings file under a prefix of its own;
// - the program's request to end (SIGTERM, SIGINT; RunStopRequested, engine/tlRunContext.h). The
//   transporters look at it while they wait on a server and give up at once, so that a run in
//   progress ends within moments as a failed run. The short commands that close what a run
//   did (a deletion, a rename, QUIT) still get kStopGraceSecs each; nothing new starts.
// - the run's event pump, turned while a transfer waits on a server (connecting, a greeting, a
//   reply, a listing, the bytes of a file), so that the window answers however long a server
//   keeps the run waiting.

#include "engine/tlRunContext.h"

#include <QElapsedTimer>
#include <QString>

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>

class TMyIniFile;

// The times and the rate of a transport, each read from the key of its prefix ("FTP_",
// "MAIL_") and the name below; a key that is missing or not a positive whole number keeps
// the default.
struct TtlTransferLimits
{
    // CONNECT_TIMEOUT: seconds to open a connection.
    int ConnectTimeoutSecs = 30;
    // STALL_TIMEOUT: seconds without a byte moved or a reply from the server.
    int StallTimeoutSecs = 60;
    // TRANSFER_TIMEOUT: seconds for one command or listing, and the base of a transfer's.
    int TransferTimeoutSecs = 300;
    // MIN_RATE: bytes a second a transfer moves at least. What the program sends, N bytes,
    // gets TransferTimeoutSecs + N / MinRate seconds; what it receives goes on as long as the N
    // bytes that have arrived are within that many seconds: no size a server claims lengthens
    // it, and since what it receives stops at the largest file of its kind (FTP_MAX_FILE_MB),
    // no transfer goes on past TransferTimeoutSecs + that size / MinRate.
    std::int64_t MinRate = 4096;

    // The seconds a transfer of ABytes may take (received: ABytes arrived so far).
    std::int64_t TransferSecs(std::int64_t ABytes) const;
};

// The program's settings file (GIniFileName), section [Trovelink]; none without one, or when
// it cannot be read.
std::unique_ptr<TMyIniFile> OpenProgramSettings();
// The value of AKey when it is a positive whole number, else ADefault.
int ReadPositiveKey(const TMyIniFile &AIni, const QString &AKey, int ADefault);

// The largest file a fetch brings (NET_MAX_FILE_MB, FTP_MAX_FILE_MB), in whole MiB: as the
// unpacking ceiling MAX_UNPACK_MB, 256 without the key, and a value past 1 TiB is a typing
// error, not a size, and keeps the default too.
inline constexpr int kDefaultMaxFileMB = 256;
inline constexpr int kMaxFileMBCap = 1024 * 1024;
// The value of AKey as such a size: a whole number of MiB from 1 to kMaxFileMBCap, else ADefault.
int ReadMegabytesKey(const TMyIniFile &AIni, const QString &AKey, int ADefault);
inline std::int64_t MegabytesToBytes(int AMegabytes)
{
    return std::int64_t(AMegabytes) * 1024 * 1024;
}
// The limits of the keys APrefix + CONNECT_TIMEOUT and the others into AInto.
void ReadTransferLimits(const TMyIniFile &AIni, const QString &APrefix, TtlTransferLimits &AInto);

// What one run fetches at most, all the fetches of its transport together (an FTP or folder
// inbox, a mailbox), so that no peer or server keeps a run going for hours on end while the
// task's next run and the other tasks wait: RUN_FETCH_TIMEOUT seconds from the run's first
// fetch, and RUN_MAX_FETCH_MB MiB, never less than the largest file or message a fetch brings
// (which a run can then always take whole). Past either the run fetches nothing more: what it
// fetched is imported, what waits comes with the next run, and the run fails.
inline const QString kRunFetchTimeoutKey = QStringLiteral("RUN_FETCH_TIMEOUT");
inline const QString kRunMaxFetchMBKey = QStringLiteral("RUN_MAX_FETCH_MB");
struct TtlRunFetchBounds
{
    int TimeoutSecs = 7200;
    int MaxMB = 2048;

    std::int64_t MaxBytes() const { return MegabytesToBytes(MaxMB); }
};
// The bounds of AIni (a key missing or not of its form keeps the default; the MiB as
// ReadMegabytesKey reads them), or of the program's settings file.
TtlRunFetchBounds ReadRunFetchBounds(const TMyIniFile &AIni);
TtlRunFetchBounds ReadRunFetchBounds();

// The fetches of one run against its bounds. The clock starts with the first fetch.
class TtlRunFetchBudget
{
public:
    explicit TtlRunFetchBudget(const TtlRunFetchBounds &ABounds = ReadRunFetchBounds()) : fBounds(ABounds) {}

    const TtlRunFetchBounds &Bounds() const { return fBounds; }
    void SetBounds(const TtlRunFetchBounds &AValue) { fBounds = AValue; }
    // A run always takes one file of AMegabytes whole.
    void AtLeast(int AMegabytes) { fBounds.MaxMB = std::max(fBounds.MaxMB, AMegabytes); }

    // A fetch begins: the first starts the clock.
    void Begin();
    // ABytes more were fetched (whole or not).
    void Count(std::int64_t ABytes) { fFetched += std::max<std::int64_t>(ABytes, 0); }
    std::int64_t Fetched() const { return fFetched; }
    std::int64_t BytesLeft() const { return std::max<std::int64_t>(0, fBounds.MaxBytes() - fFetched); }
    // The whole time before the first fetch.
    std::int64_t MsecsLeft() const;
    bool TimeSpent() const { return MsecsLeft() <= 0; }
    // The run fetches no more: its time is up, or a fetch of AComing bytes more would pass its
    // bytes (none left at all when AComing is 0).
    bool Spent(std::int64_t AComing = 0) const;
    // Why the run fetches no more, as a line begins it.
    QString SpentText(std::int64_t AComing = 0) const;

private:
    TtlRunFetchBounds fBounds;
    QElapsedTimer fClock;
    std::int64_t fFetched = 0;
};

// While it lives, the waits of this thread's transfers turn APump, at most every kWaitPumpMsecs
// (the exchange executer sets its run's pump for the run). The pump is not turned again from
// within itself: a wait that the pump's events start meanwhile only waits.
inline constexpr int kWaitPumpMsecs = 25;
class TtlTransferWaitPump
{
public:
    explicit TtlTransferWaitPump(ItlEventPump &APump);
    ~TtlTransferWaitPump();
    TtlTransferWaitPump(const TtlTransferWaitPump &) = delete;
    TtlTransferWaitPump &operator=(const TtlTransferWaitPump &) = delete;

private:
    ItlEventPump *fOuter;
};
// What a wait calls at each of its turns: the pump of this thread, when there is one and its
// last turn is kWaitPumpMsecs ago.
void PumpTransferWait();

inline constexpr int kStopGraceSecs = 3;
// Why a transfer was given up.
QString TransferStoppedText();

// What a request does when a stop comes while it runs.
enum class TtlOnStop : std::uint8_t {
    Abort, // a transfer: at once
    Grace, // a short command that closes: after kStopGraceSecs
};

// Runs the request set up on ACurl to its end through AMulti, which keeps the connection
// between requests. Not curl_easy_perform: libcurl may wait up to a second for a socket before
// it looks again (in passive FTP, for the reply to a command sent while the data connection
// opens); here it never waits longer than a few milliseconds, and the stop request is looked
// at as often. CURLE_ABORTED_BY_CALLBACK with AStopped set when a stop ended it. With
// AKeepConnected, ACurl stays in AMulti after a success: the connection of a CURLOPT_CONNECT_ONLY
// request is reached there (curl_easy_send, curl_easy_recv) until ACurl leaves AMulti.
CURLcode RunCurlRequest(CURLM *AMulti, CURL *ACurl, TtlOnStop AOnStop, bool &AStopped,
                        bool AKeepConnected = false);
