#pragma once

// Which arriving rows of an import stand against the changes this site holds: a pure value, the
// rows' keys and changes and the local changes in, a verdict per row and the lines to say out
// (tlLocalChanges.h says how two changes of one row are ordered; tlLocalChangesReader.h reads the
// local ones).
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
// - A change made here that a task of this site still sends, met by an arriving row, is named
//   with the row, whichever stands; the rows that stood are said once a table, one line a kind.

#include "engine/tlLocalChanges.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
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
        QString Key; // as the rows meet (TtlLocalChanges::KeyText)
        TtlLocalChanges::TChange Change;
    };
    // Each row's verdict, and the lines some of them bring: for a row Ahead the ERRORS line of its
    // unit's refusal (on the first such row of the unit); for one Older, the EVENTS line naming a
    // change here still to send that stands, said when the row is reached; for one written, the
    // EVENTS line naming the change here still to send that it replaces, said once it is written.
    // A byte a row: a large import holds no more than that for its judgement.
    struct TTable
    {
        std::vector<TVerdict> Verdicts;    // in the rows' order
        QHash<std::size_t, QString> Lines; // by the row's place in that order
        QStringList Stood;                 // the EVENTS lines of the rows that stood, said at the end

        QString LineOf(std::size_t AIndex) const { return Lines.value(AIndex); }
    };

    // The ACount rows of ATable in unit order, each unit ending before AEnds' next entry, row i
    // read by ARowAt(i) once, a unit at a time; ALatestTaken, the latest stamp this site takes
    // (invalid: no limit); ANamed(i), row i as the lines name it ("(ID=1)"), asked only of the
    // rows a line names.
    static TTable Judge(const QString &ATable, std::size_t ACount, const std::function<TRow(std::size_t)> &ARowAt,
                        const std::vector<std::size_t> &AEnds, const TtlLocalChanges &ALocal,
                        const QDateTime &ALatestTaken, const std::function<QString(std::size_t)> &ANamed);
    // The same of rows in hand.
    static TTable Judge(const QString &ATable, const std::vector<TRow> &ARows, const std::vector<std::size_t> &AEnds,
                        const TtlLocalChanges &ALocal, const QDateTime &ALatestTaken,
                        const std::function<QString(std::size_t)> &ANamed);
    // One row against the change the site holds of it (nullptr: none that can stand).
    static TVerdict JudgeRow(const TtlLocalChanges::TChange *ALocal, const TtlLocalChanges::TChange &AArriving,
                             const QDateTime &ALatestTaken);
    // A change's stamp as the lines say it.
    static QString StampText(const TtlLocalChanges::TChange &AChange);
};

// An import's units of work and, when its rows were judged by their change, the verdict of each
// row by its record number: what the row loop follows and what the hooks may ask.
struct TtlImportJudgement
{
    using TVerdict = TtlRowJudgement::TVerdict;

    // Every unit's rows in table order, the units one after the other, and where each unit ends.
    std::vector<int> Positions;
    std::vector<std::size_t> Ends;
    // False: the rows are not judged (a table whose rows carry no change, a child imported with
    // its master, which stands or falls with it): every row is written.
    bool Judged = false;
    std::vector<TVerdict> Verdicts; // by record number
    QHash<int, QString> Lines;      // by record number
    QStringList Stood;

    TVerdict Of(int ARecNo) const { return Judged ? Verdicts[std::size_t(ARecNo)] : TVerdict::Write; }
    bool Writes(int ARecNo) const { return Of(ARecNo) == TVerdict::Write; }
    QString LineOf(int ARecNo) const { return Lines.value(ARecNo); }
};
