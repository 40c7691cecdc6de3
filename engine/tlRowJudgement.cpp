/*
 * Decides which arriving rows of a table replace the changes this database holds, and builds the
 * messages about those that do not. JudgeRow settles one row by its stamps; Judge takes the rows
 * unit by unit, first judging each row alone, then making the unit agree, so that its verdicts end
 * up all Write or none. Rows already accepted from the same table are kept by key, so a later unit
 * is measured against them instead of the local change. Nothing is written to a database here: the
 * caller gets verdicts, lines by row index and closing totals.
 */
#include "engine/tlRowJudgement.h"

#include <QHash>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using TChange = TtlLocalChanges::TChange;
using TVerdict = TtlRowJudgement::TVerdict;

bool IsLater(const std::optional<TChange> &ALatest, const TChange &AChange)
{
    // An undated change is never later, and one of the same millisecond does not displace the
    // change already held, so the first found stays.
    return AChange.Stamp.isValid()
           && (!ALatest
               || TtlLocalChanges::StampMilliseconds(AChange.Stamp)
                      > TtlLocalChanges::StampMilliseconds(ALatest->Stamp));
}

// Two changes of a row at one millisecond: the change identifiers decide, as at every site.
bool IsTie(const TChange &ALocal, const TChange &AArriving)
{
    // Two undated changes are no tie: both stamps must be valid before their milliseconds are
    // compared.
    return ALocal.Stamp.isValid() && AArriving.Stamp.isValid()
           && TtlLocalChanges::StampMilliseconds(ALocal.Stamp) == TtlLocalChanges::StampMilliseconds(AArriving.Stamp);
}

// A change here still to send that met an arriving one; AStays: the change here stays.
QString ChangedAtBothSitesText(const QString &ATable, const QString &ARow, const TChange &ALocal,
                               const TChange &AArriving, bool AStays)
{
    // The six texts go in with a single arg call, so a percent sign inside a row's name is not
    // taken for a place marker.
    return u"O registo [%1]: %2 foi alterado nesta base de dados (%3) e na origem (%4) desde a última troca%5: fica "
           "%6."_s.arg(ATable, ARow, TtlRowJudgement::StampText(ALocal), TtlRowJudgement::StampText(AArriving),
                       IsTie(ALocal, AArriving)
                           ? u", no mesmo milissegundo, desempatadas pelo identificador da alteração (TL$UUID_UPDATE), "
                             "o maior ficando em todos os locais"_s
                           : QString(),
                       AStays ? u"o valor desta base de dados, que segue com a próxima exportação"_s
                              : u"o valor recebido"_s);
}

// The rows of a table that stood: how many of each kind, and the first of each.
class TStood
{
public:
    void Add(TVerdict AVerdict, const TChange &ALocal, const TChange &AArriving, const std::function<QString()> &ANamed)
    {
        // ANamed runs only for the first row of a kind; later ones just raise the count.
        const auto count = [&](TKind &AKind) {
            if (AKind.Count++ == 0)
                AKind.First = {ANamed(), ALocal, AArriving};
        };
        // Ties are told apart from the other Older rows because their line explains the tie-break.
        // Same keeps only a count, as its line names no row.
        if (AVerdict == TVerdict::Unstamped)
            count(fUnstamped);
        else if (AVerdict == TVerdict::Older && IsTie(ALocal, AArriving))
            count(fTied);
        else if (AVerdict == TVerdict::Older)
            count(fOlder);
        else if (AVerdict == TVerdict::Same)
            ++fSame.Count;
    }

    QStringList Lines(const QString &ATable) const
    {
        // A kind's First is filled only once its Count is above zero, so each line is guarded by
        // the count. The row's name goes in with the last arg call, after the table and the count,
        // so that markers in it are not replaced.
        const auto StampText = &TtlRowJudgement::StampText;
        QStringList lines;
        if (fOlder.Count > 0)
            lines << u"Da tabela [%1], [%2] registos recebidos não foram escritos: esta base de dados tem uma "
                     "alteração mais recente de cada um, que fica (o primeiro: %3, alterado aqui a %4; o recebido, a "
                     "%5)."_s.arg(ATable)
                         .arg(fOlder.Count)
                         .arg(fOlder.First.Row, StampText(fOlder.First.Local), StampText(fOlder.First.Arriving));
        if (fTied.Count > 0)
            lines << u"Da tabela [%1], [%2] registos recebidos não foram escritos: esta base de dados tem uma "
                     "alteração de cada um do mesmo milissegundo, e o desempate pelo identificador da alteração "
                     "(TL$UUID_UPDATE), o mesmo em todos os locais, deixa a desta base de dados (o primeiro: %3, "
                     "alterado aqui e na origem a %4)."_s.arg(ATable)
                         .arg(fTied.Count)
                         .arg(fTied.First.Row, StampText(fTied.First.Local));
        if (fUnstamped.Count > 0)
            lines << u"Da tabela [%1], [%2] registos recebidos não foram escritos: chegaram sem a data da sua "
                     "alteração (TL$STAMP), e esta base de dados tem uma alteração datada de cada um, que fica (o "
                     "primeiro: %3, alterado aqui a %4)."_s.arg(ATable)
                         .arg(fUnstamped.Count)
                         .arg(fUnstamped.First.Row, StampText(fUnstamped.First.Local));
        if (fSame.Count > 0)
            lines << u"Da tabela [%1], [%2] registos recebidos não foram escritos de novo: esta base de dados já tem "
                     "a alteração que trazem."_s.arg(ATable)
                         .arg(fSame.Count);
        return lines;
    }

private:
    struct TKind
    {
        int Count = 0;
        struct
        {
            QString Row;
            TChange Local, Arriving;
        } First;
    };
    TKind fOlder, fTied, fUnstamped, fSame;
};

} // namespace

QString TtlRowJudgement::StampText(const TChange &AChange)
{
    return AChange.Stamp.isValid() ? AChange.Stamp.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) : u"sem data"_s;
}

TVerdict TtlRowJudgement::JudgeRow(const TChange *ALocal, const TChange &AArriving, const QDateTime &ALatestTaken)
{
    // Tested before the local change is looked at, so a row unknown here is stopped too. A stamp
    // equal to the limit passes, and an invalid ALatestTaken switches the test off.
    if (AArriving.Stamp.isValid() && ALatestTaken.isValid()
        && TtlLocalChanges::StampMilliseconds(AArriving.Stamp) > TtlLocalChanges::StampMilliseconds(ALatestTaken))
        return TVerdict::Ahead;
    if (!ALocal)
        return TVerdict::Write;
    // Without a date the arriving row cannot show that it is later, so on its own it loses to
    // whatever change is here.
    if (!AArriving.Stamp.isValid())
        return TVerdict::Unstamped;
    // The order tells how the second argument stands to the first: Newer means the arriving change
    // is the later one.
    switch (TtlLocalChanges::Compare(*ALocal, AArriving)) {
    case TtlLocalChanges::TOrder::Newer: return TVerdict::Write;
    case TtlLocalChanges::TOrder::Older: return TVerdict::Older;
    case TtlLocalChanges::TOrder::Same: break;
    }
    return TVerdict::Same;
}

TtlRowJudgement::TTable TtlRowJudgement::Judge(const QString &ATable, const std::vector<TRow> &ARows,
                                               const std::vector<std::size_t> &AEnds, const TtlLocalChanges &ALocal,
                                               const QDateTime &ALatestTaken,
                                               const std::function<QString(std::size_t)> &ANamed)
{
    return Judge(
        ATable, ARows.size(), [&](std::size_t AIndex) { return ARows[AIndex]; }, AEnds, ALocal, ALatestTaken, ANamed);
}

TtlRowJudgement::TTable TtlRowJudgement::Judge(const QString &ATable, std::size_t ACount,
                                               const std::function<TRow(std::size_t)> &ARowAt,
                                               const std::vector<std::size_t> &AEnds, const TtlLocalChanges &ALocal,
                                               const QDateTime &ALatestTaken,
                                               const std::function<QString(std::size_t)> &ANamed)
{
    TTable table;
    table.Verdicts.resize(ACount);
    // A unit's rows and the change each met: the one here, or the earlier row of its key once
    // that is written.
    std::vector<TRow> unit;
    std::vector<std::optional<TChange>> met;
    // Changes accepted from earlier units, by key. It is filled only in the second pass, so two
    // rows of one unit are not measured against each other.
    QHash<QString, TChange> earlier;
    TStood stood;
    std::size_t begin = 0;
    // Each end is one past the unit's last row, in ascending order: ends 2 and 5 make the units 0
    // to 1 and 2 to 4.
    for (const std::size_t end : AEnds) {
        const std::size_t first = std::exchange(begin, end);
        unit.clear();
        met.assign(end - first, std::nullopt);
        bool newer = false, older = false, ahead = false;
        std::optional<TChange> latestLocal, latestArriving;
        for (std::size_t i = first; i < end; ++i) {
            // ARowAt is called once for each row, and the row is kept for the second pass. ANamed
            // is called only after the whole unit was read, so it must name a row by its index
            // alone.
            const TRow &row = unit.emplace_back(ARowAt(i));
            // With 08:00 here and a key arriving at 10:00 and then, in a later unit, at 09:00, the
            // first is written and the second, met by 10:00, is Older.
            const auto found = earlier.constFind(row.Key);
            const TChange *local = found != earlier.cend() ? &*found : ALocal.FindLocal(row.Key);
            if (local)
                met[i - first] = *local;
            const TVerdict verdict = JudgeRow(local, row.Change, ALatestTaken);
            table.Verdicts[i] = verdict;
            // Same sets none of the flags, so it neither asks for the unit to be written nor
            // stands against it.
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
        bool aheadSaid = false;
        for (std::size_t i = first; i < end; ++i) {
            const TRow &row = unit[i - first];
            TVerdict &verdict = table.Verdicts[i];
            // One row ahead of the limit stops its whole unit. Otherwise, with 10:00 and 12:00
            // here against 11:00 and 11:30 arriving, the rows alone give Write and Older; 12:00
            // beats 11:30, so the first turns Older as well. Had the second arrived at 12:30, both
            // would be Write from the start. A unit of Write and Same is written whole, its Same
            // rows included.
            if (ahead)
                verdict = verdict == TVerdict::Ahead ? TVerdict::Ahead : TVerdict::Refused;
            else if (whole)
                verdict = TVerdict::Write;
            else if (verdict == TVerdict::Write)
                verdict = TVerdict::Older;
            // Remembered only after the unit is settled, since a row that was Write alone may have
            // lost with its unit.
            if (verdict == TVerdict::Write && row.Change.Stamp.isValid() && ALocal.Repeated(row.Key))
                earlier.insert(row.Key, row.Change);

            // What is said of it.
            const TChange here = met[i - first].value_or(TChange{});
            switch (verdict) {
            case TVerdict::Ahead:
                // One line speaks for the unit: later Ahead rows and the Refused ones add none.
                if (!std::exchange(aheadSaid, true))
                    table.Lines.insert(
                        i, u"O registo [%1]: %2 diz ter sido alterado a %3, mais de um dia à frente do "
                           "relógio deste local: não é importado."_s.arg(ATable, ANamed(i), StampText(row.Change)));
                break;
            case TVerdict::Refused: break;
            case TVerdict::Write:
                // The change here has not been sent yet and is about to be replaced, so the row
                // gets a line of its own.
                if (here.ToSend)
                    table.Lines.insert(i, ChangedAtBothSitesText(ATable, ANamed(i), here, row.Change, false));
                break;
            case TVerdict::Older:
                // A row reported here is left out of the totals, so it is not told twice.
                if (here.ToSend) {
                    table.Lines.insert(i, ChangedAtBothSitesText(ATable, ANamed(i), here, row.Change, true));
                    break;
                }
                [[fallthrough]];
            case TVerdict::Same:
            case TVerdict::Unstamped: stood.Add(verdict, here, row.Change, [&] { return ANamed(i); }); break;
            }
        }
    }
    // The totals run over every unit, so their lines can only be made after the last one.
    table.Stood = stood.Lines(ATable);
    return table;
}
