#pragma once

// Which arriving rows of an import stand against the changes this site holds: a pure value, the
// rows' keys and changes and the local changes in, a verdict per row out (tlLocalChanges.h says
// how two changes of one row are ordered).
//
// - A row stamped more than a day ahead of this site's clock is one no site takes as it is: it
//   refuses its whole unit.
// - A row is written when its change is newer than the local one, or the site holds none that
//   can stand (no row, or one without a stamp). One that carries no change stands against a
//   local row that has one: nothing says it is newer.
// - The rows of a unit that must go together (a document's stock movements) are written whole or
//   not at all: when some are newer and some are not, the later of the latest changes on each
//   side stands for the whole unit.
// - A key that comes twice is judged the second time against the first, when that is written.

#include "engine/tlLocalChanges.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

class TtlRowJudgement
{
public:
    // Write: newer, or nothing here stands against it. Older: this site's change is newer (or
    // as new: the greater identifier at the same millisecond). Same: this site holds that very
    // change. Unstamped: it carries no change and this site holds one. Ahead: stamped past what
    // this site takes. Refused: it goes with a row of its unit that is Ahead.
    enum class TVerdict : std::uint8_t { Write, Older, Same, Unstamped, Ahead, Refused };
    struct TRow
    {
        QString Key;
        TtlLocalChanges::TChange Change;
    };

    // The rows in unit order, each unit ending before AEnds' next entry; ALatestTaken, the latest
    // stamp this site takes (invalid: no limit). One verdict a row, in ARows' order.
    static std::vector<TVerdict> Judge(const std::vector<TRow> &ARows, const std::vector<std::size_t> &AEnds,
                                       const TtlLocalChanges &ALocal, const QDateTime &ALatestTaken);
    // One row against the change the site holds of it (nullptr: none that can stand).
    static TVerdict JudgeRow(const TtlLocalChanges::TChange *ALocal, const TtlLocalChanges::TChange &AArriving,
                             const QDateTime &ALatestTaken);
};
