/*
 * Holds the limits on how long and how much a run transfers, and runs libcurl requests under a
 * stop check. The settings readers fill TtlTransferLimits and TtlRunFetchBounds, falling back to
 * defaults on unusable values, and TtlRunFetchBudget measures a run's fetches against those
 * bounds. RunCurlRequest drives one request in short turns, looking at the stop request and
 * calling PumpTransferWait between them. The pump, its re-entry flag and its clock are
 * thread-local, so a TtlTransferWaitPump affects just the thread that created it.
 */
#include "exchange/tlTransferBounds.h"

#include "engine/TrovelinkDM.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPollMsecs = 2;

// The pump of this thread's waits, when one is set; a thread of its own sees none.
thread_local ItlEventPump *tWaitPump = nullptr;
thread_local bool tPumping = false;
thread_local QElapsedTimer tSincePump;
// No time limit is longer than this, whatever the settings and the size.
constexpr std::int64_t kMaxLimitSecs = 7 * 24 * 3600;

} // namespace

std::int64_t TtlTransferLimits::TransferSecs(std::int64_t ABytes) const
{
    // Whole-number division: with the defaults, 40960000 bytes add 10000 s to the base 300 s,
    // giving 10300 s, while 4095 bytes add nothing. The test on MinRate also keeps a zero rate
    // from dividing.
    const std::int64_t extra = MinRate > 0 && ABytes > 0 ? ABytes / MinRate : 0;
    return std::min<std::int64_t>(kMaxLimitSecs, std::int64_t(TransferTimeoutSecs) + extra);
}

std::unique_ptr<TMyIniFile> OpenProgramSettings()
{
    if (GIniFileName.isEmpty())
        return nullptr;
    try {
        return std::make_unique<TMyIniFile>(GIniFileName, kTrovelinkIniSection);
    } catch (const EStreamError &) {
        return nullptr; // an unreadable settings file counts as a missing one
    }
}

int ReadPositiveKey(const TMyIniFile &AIni, const QString &AKey, int ADefault)
{
    bool ok = false;
    const int value = AIni.ReadKey(AKey).trimmed().toInt(&ok);
    return ok && value > 0 ? value : ADefault;
}

int ReadMegabytesKey(const TMyIniFile &AIni, const QString &AKey, int ADefault)
{
    const int value = ReadPositiveKey(AIni, AKey, ADefault);
    // A value past the cap falls back to the default instead of being cut to the cap.
    return value <= kMaxFileMBCap ? value : ADefault;
}

// The values already in AInto serve as the defaults, so the caller must hand over a filled
// structure, and its MinRate must fit an int.
void ReadTransferLimits(const TMyIniFile &AIni, const QString &APrefix, TtlTransferLimits &AInto)
{
    AInto.ConnectTimeoutSecs = ReadPositiveKey(AIni, APrefix + u"CONNECT_TIMEOUT"_s, AInto.ConnectTimeoutSecs);
    AInto.StallTimeoutSecs = ReadPositiveKey(AIni, APrefix + u"STALL_TIMEOUT"_s, AInto.StallTimeoutSecs);
    AInto.TransferTimeoutSecs = ReadPositiveKey(AIni, APrefix + u"TRANSFER_TIMEOUT"_s, AInto.TransferTimeoutSecs);
    AInto.MinRate = ReadPositiveKey(AIni, APrefix + u"MIN_RATE"_s, int(AInto.MinRate));
}

TtlRunFetchBounds ReadRunFetchBounds(const TMyIniFile &AIni)
{
    TtlRunFetchBounds bounds;
    // Unlike the megabytes, an overlong time is cut to the limit of 604800 s and does not return
    // to the default.
    bounds.TimeoutSecs = std::min(ReadPositiveKey(AIni, kRunFetchTimeoutKey, bounds.TimeoutSecs), int(kMaxLimitSecs));
    bounds.MaxMB = ReadMegabytesKey(AIni, kRunMaxFetchMBKey, bounds.MaxMB);
    return bounds;
}

TtlRunFetchBounds ReadRunFetchBounds()
{
    const std::unique_ptr<TMyIniFile> ini = OpenProgramSettings();
    return ini ? ReadRunFetchBounds(*ini) : TtlRunFetchBounds();
}

void TtlRunFetchBudget::Begin()
{
    // Later fetches must not restart the clock, or the bound would apply to each fetch and not to
    // the run.
    if (!fClock.isValid())
        fClock.start();
}

std::int64_t TtlRunFetchBudget::MsecsLeft() const
{
    // Widened before the multiplication, which could overflow an int for long timeouts. The result
    // goes below zero once the time has passed, and TimeSpent counts on that.
    const std::int64_t whole = std::int64_t(fBounds.TimeoutSecs) * 1000;
    return fClock.isValid() ? whole - fClock.elapsed() : whole;
}

bool TtlRunFetchBudget::Spent(std::int64_t AComing) const
{
    // With 2048 MiB allowed and 2000 fetched, a coming 48 MiB still fits and 49 MiB does not. A
    // negative AComing counts as 0.
    return TimeSpent() || BytesLeft() == 0 || std::max<std::int64_t>(AComing, 0) > BytesLeft();
}

QString TtlRunFetchBudget::SpentText(std::int64_t AComing) const
{
    // Time is tested first, as in Spent. The text fits when Spent returned true for the same
    // AComing, because the last branch takes the bytes as used up without checking.
    if (TimeSpent())
        return u"A execução chegou aos %1 s que pode levar a receber (RUN_FETCH_TIMEOUT)"_s.arg(
            fBounds.TimeoutSecs);
    return AComing > BytesLeft() && BytesLeft() > 0
               ? u"A execução já recebeu %1 bytes e não pode passar dos %2 MiB (RUN_MAX_FETCH_MB)"_s.arg(fFetched).arg(
                     fBounds.MaxMB)
               : u"A execução chegou aos %1 MiB que pode receber (RUN_MAX_FETCH_MB)"_s.arg(fBounds.MaxMB);
}

// Remembers the pump it replaces so that the destructor can put it back. Nested objects must
// therefore end in reverse order, and APump must outlive this one.
TtlTransferWaitPump::TtlTransferWaitPump(ItlEventPump &APump) : fOuter(std::exchange(tWaitPump, &APump))
{
    tSincePump.start();
}

TtlTransferWaitPump::~TtlTransferWaitPump()
{
    tWaitPump = fOuter;
}

void PumpTransferWait()
{
    if (!tWaitPump || tPumping || (tSincePump.isValid() && tSincePump.elapsed() < kWaitPumpMsecs))
        return;
    tPumping = true;
    // The guard also runs when an event handler throws, so the flag cannot stay set and silence
    // the pump. The clock restarts after the events are handled, so slow handlers do not eat into
    // the next interval.
    auto done = Finally([] {
        tPumping = false;
        tSincePump.start();
    });
    tWaitPump->ProcessEvents();
}

QString TransferStoppedText()
{
    return u"A transferência foi interrompida: o programa vai terminar."_s;
}

CURLcode RunCurlRequest(CURLM *AMulti, CURL *ACurl, TtlOnStop AOnStop, bool &AStopped, bool AKeepConnected)
{
    AStopped = false;
    if (!ACurl || !AMulti)
        return CURLE_FAILED_INIT;
    // A Grace request still starts after a stop, and its grace time begins in the loop below.
    if (RunStopRequested() && AOnStop == TtlOnStop::Abort) {
        AStopped = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (curl_multi_add_handle(AMulti, ACurl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    int running = 1;
    QElapsedTimer sinceStop;
    while (!done) {
        if (RunStopRequested()) {
            // Counted from the first turn on which this request sees the stop, so each closing
            // command gets its own 3000 ms.
            if (!sinceStop.isValid())
                sinceStop.start();
            if (AOnStop == TtlOnStop::Abort || sinceStop.elapsed() >= kStopGraceSecs * 1000) {
                AStopped = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        if (curl_multi_perform(AMulti, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // Reads the queue until it is empty and takes the result from the message of this handle.
        while (CURLMsg *message = curl_multi_info_read(AMulti, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == ACurl) {
                result = message->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        PumpTransferWait();
        if (curl_multi_poll(AMulti, nullptr, 0, kPollMsecs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // A failed or stopped handle is taken out even with AKeepConnected, so the caller has to
    // remove it just after a success it asked to keep.
    if (!(AKeepConnected && done && result == CURLE_OK))
        curl_multi_remove_handle(AMulti, ACurl);
    // An end without libcurl's word on it is no success.
    return done || result != CURLE_OK ? result : CURLE_FAILED_INIT;
}
