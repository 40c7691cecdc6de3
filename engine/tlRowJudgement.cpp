#include "engine/tlRowJudgement.h"

#include <QHash>

#include <optional>

namespace {

using TChange = TtlLocalChanges::TChange;

bool IsLater(const std::optional<TChange> &ALatest, const TChange &AChange)
{
    return AChange.Stamp.isValid()
           && (!ALatest
               || TtlLocalChanges::StampMilliseconds(AChange.Stamp)
                      > TtlLocalChanges::StampMilliseconds(ALatest->Stamp));
}

} // namespace

TtlRowJudgement::TVerdict TtlRowJudgement::JudgeRow(const TChange *ALocal, const TChange &AArriving,
                                                    const QDateTime &ALatestTaken)
{
    if (AArriving.Stamp.isValid() && ALatestTaken.isValid()
        && TtlLocalChanges::StampMilliseconds(AArriving.Stamp) > TtlLocalChanges::StampMilliseconds(ALatestTaken))
        return TVerdict::Ahead;
    if (!ALocal)
        return TVerdict::Write;
    if (!AArriving.Stamp.isValid())
        return TVerdict::Unstamped;
    switch (TtlLocalChanges::Compare(*ALocal, AArriving)) {
    case TtlLocalChanges::TOrder::Newer: return TVerdict::Write;
    case TtlLocalChanges::TOrder::Older: return TVerdict::Older;
    case TtlLocalChanges::TOrder::Same: break;
    }
    return TVerdict::Same;
}

std::vector<TtlRowJudgement::TVerdict> TtlRowJudgement::Judge(const std::vector<TRow> &ARows,
                                                              const std::vector<std::size_t> &AEnds,
                                                              const TtlLocalChanges &ALocal,
                                                              const QDateTime &ALatestTaken)
{
    std::vector<TVerdict> verdicts(ARows.size(), TVerdict::Write);
    // The change each repeated key holds once its first row is written.
    QHash<QString, TChange> earlier;
    std::size_t begin = 0;
    for (const std::size_t end : AEnds) {
        const std::size_t first = std::exchange(begin, end);
        bool newer = false, older = false, ahead = false;
        std::optional<TChange> latestLocal, latestArriving;
        for (std::size_t i = first; i < end; ++i) {
            const TRow &row = ARows[i];
            const auto found = earlier.constFind(row.Key);
            const TChange *local = found != earlier.cend() ? &*found : ALocal.FindLocal(row.Key);
            const TVerdict verdict = JudgeRow(local, row.Change, ALatestTaken);
            verdicts[i] = verdict;
            newer = newer || verdict == TVerdict::Write;
            older = older || verdict == TVerdict::Older || verdict == TVerdict::Unstamped;
            ahead = ahead || verdict == TVerdict::Ahead;
            if (local && IsLater(latestLocal, *local))
                latestLocal = *local;
            if (IsLater(latestArriving, row.Change))
                latestArriving = row.Change;
        }
        // A unit whose rows disagree is settled as a family at its master: the later of the
        // latest changes on each side stands whole.
        const bool whole = newer
                           && (!older || !latestLocal || !latestArriving
                               || TtlLocalChanges::Compare(*latestLocal, *latestArriving)
                                      == TtlLocalChanges::TOrder::Newer);
        for (std::size_t i = first; i < end; ++i) {
            TVerdict &verdict = verdicts[i];
            if (ahead)
                verdict = verdict == TVerdict::Ahead ? TVerdict::Ahead : TVerdict::Refused;
            else if (whole)
                verdict = TVerdict::Write;
            else if (verdict == TVerdict::Write)
                verdict = TVerdict::Older;
            const TRow &row = ARows[i];
            if (verdict == TVerdict::Write && row.Change.Stamp.isValid() && ALocal.Repeated(row.Key))
                earlier.insert(row.Key, row.Change);
        }
    }
    return verdicts;
}
