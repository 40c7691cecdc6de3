/*
 * Works out, before anything is written, which arriving rows of a table go in and how they fall
 * into transactions. Units lays the rows out by record number, ReadLocalChanges gathers this
 * database's own changes for the arriving keys, and Judge sets the rows against those changes.
 * Units has to run before Judge, which walks the positions and ends it left, and Judge reads keys
 * through the binding made in ReadLocalChanges. The steps share the in-memory table's cursor and
 * do not put it back, so a caller positions the table itself afterwards.
 */
#include "engine/tlImportJudge.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlLocalChanges.h"
#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "engine/tlTableRun.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

#include <QHash>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

std::optional<QString> TtlImportJudge::Units(TkbmMemTable &ARows, const QStringList &AColumns,
                                             TtlImportJudgement &AJudgement,
                                             const std::function<void()> &ABetweenRows)
{
    // Positions lists record numbers, unit after unit; Ends holds, for each unit, the index in
    // Positions just past its last row. Both are cleared first, so a missing column or an empty
    // table leaves no units.
    std::vector<int> &positions = AJudgement.Positions;
    std::vector<std::size_t> &ends = AJudgement.Ends;
    positions.clear();
    ends.clear();
    if (AColumns.isEmpty()) {
        for (ARows.First(); !ARows.Eof(); ARows.Next()) {
            ABetweenRows();
            positions.push_back(ARows.RecNo());
            ends.push_back(positions.size());
        }
        return std::nullopt;
    }
    std::vector<const TField *> fields;
    for (const QString &column : AColumns) {
        const TField *field = ARows.FindField(column);
        if (!field)
            return column;
        fields.push_back(field);
    }
    // The hash keeps no order, so this list remembers the keys as they first appear and the units
    // follow the arrival of their first rows.
    QStringList order;
    QHash<QString, QList<int>> units;
    for (ARows.First(); !ARows.Eof(); ARows.Next()) {
        ABetweenRows();
        const QString key = FieldsKeyText(fields, false);
        auto it = units.find(key);
        if (it == units.end()) {
            order << key;
            it = units.insert(key, {});
        }
        it->append(ARows.RecNo());
    }
    // Rows of one unit become neighbours here even when they arrived apart: records 1, 2, 3 with
    // keys A, B, A give positions 1, 3, 2 and ends 2, 3.
    for (const QString &key : std::as_const(order)) {
        for (const int position : std::as_const(units[key]))
            positions.push_back(position);
        ends.push_back(positions.size());
    }
    return std::nullopt;
}

// An empty result says only that nothing failed; a table that is not judged returns it too, and
// ALocal's binding tells the two apart.
std::optional<QString> TtlImportJudge::ReadLocalChanges(const QString &ATableName, TkbmMemTable &ARows,
                                                        QStringList AKey,
                                                        const TtlLocalChangesReader::TSending &ASending,
                                                        TtlLocalChanges &ALocal,
                                                        const std::function<void()> &ABetweenRows)
{
    // Reset with no key first, so the returns before a key is known leave nothing bound from an
    // earlier table.
    ALocal.Reset(ATableName, {});
    // A table whose rows carry no change here (not tracked) has nothing to stand against a row.
    if (!fRun.RunTables().LocalColumns(ATableName).FindField(u"TL$STAMP"_s))
        return std::nullopt;
    if (AKey.isEmpty())
        AKey = fRun.RunTables().PrimaryKey(ATableName);
    if (AKey.isEmpty())
        return std::nullopt;
    ALocal.Reset(ATableName, AKey);
    if (!ALocal.Bind(ARows))
        return std::nullopt; // rows without their key: the statement refuses them as it always did
    // The arriving rows are announced before the server is asked: when none of them expects a
    // change, the read is skipped.
    for (ARows.First(); !ARows.Eof(); ARows.Next()) {
        ABetweenRows();
        ALocal.Expect();
    }
    if (!ALocal.ExpectsAny())
        return std::nullopt;
    ItlLogSink &log = fRun.Context().Log();
    TtlConnectionKit &kit = fRun.LocalKit();
    try {
        // On the import's own transaction, which its first unit commits.
        TtlLocalChangesReader::Read(kit, *kit.TW2, ATableName, ASending, ALocal, ABetweenRows);
    } catch (const EFIBRefusedError &e) {
        log.WriteErrorLog(u"O servidor recusou a instrução da tabela [%1]."_s.arg(ATableName));
        log.WriteErrorLog(e.Message());
        return u"o servidor recusou a leitura das alterações dos seus registos"_s;
    } catch (const EValueError &e) {
        log.WriteErrorLog(u"Não foi possível ler as alterações dos registos da tabela [%1] nesta base de dados: os "
                          "seus registos não foram importados."_s.arg(ATableName));
        log.WriteErrorLog(e.Message());
        return u"as alterações dos seus registos nesta base de dados não se leem"_s;
    }
    return std::nullopt;
}

// Read once a run, at its start; a table executer on a run of its own (a test's, a bench's)
// reads the clock itself, on the import's transaction.
QDateTime TtlImportJudge::LatestTaken()
{
    if (const QDateTime latest = fRun.SyncTask().LatestTaken(); latest.isValid())
        return latest;
    TtlConnectionKit &kit = fRun.LocalKit();
    std::unique_ptr<TpFIBQuery> clock = kit.CreateQuery(kit.TW2.get());
    // Declared after the query, so it runs before the query is destroyed, also when the execution
    // throws. The transaction is left open.
    auto closed = Finally([&] { clock->Close(); });
    clock->SetSQL(u"SELECT DATEADD(1 DAY TO CURRENT_TIMESTAMP) FROM RDB$DATABASE"_s);
    clock->Transaction()->EnsureActive();
    clock->ExecQuery();
    return clock->Fields()[0]->AsDateTime();
}

void TtlImportJudge::Judge(const QString &ATableName, TkbmMemTable &ARows, const TtlLocalChanges &ALocal,
                           TtlImportJudgement &AJudgement, const std::function<void()> &ABetweenRows)
{
    const std::vector<int> &positions = AJudgement.Positions;
    // ALocal reads its key and change from the table's current row, so the cursor has to move
    // before it is asked.
    const auto rowAt = [&](std::size_t AIndex) {
        ABetweenRows();
        ARows.SetRecNo(positions[AIndex]);
        return TtlRowJudgement::TRow{ALocal.ArrivingKey(), ALocal.ArrivingChange()};
    };
    TtlRowJudgement::TTable judged = TtlRowJudgement::Judge(ATableName, positions.size(), rowAt, AJudgement.Ends,
                                                            ALocal, LatestTaken(), [&](std::size_t AIndex) {
                                                                ARows.SetRecNo(positions[AIndex]);
                                                                return fRun.RowText(ATableName, ARows);
                                                            });
    AJudgement.Judged = true;
    // Verdicts come back by index in Positions, but the writer looks them up by record number.
    // With positions 1, 3, 2 the vector gets four slots, slot 0 unused, and the verdict at index 1
    // lands in slot 3.
    const int last = positions.empty() ? 0 : *std::max_element(positions.begin(), positions.end());
    AJudgement.Verdicts.assign(std::size_t(last) + 1, TtlRowJudgement::TVerdict::Write);
    for (std::size_t i = 0; i < positions.size(); ++i)
        AJudgement.Verdicts[std::size_t(positions[i])] = judged.Verdicts[i];
    // Lines are keyed by index as well and get the same translation to record numbers.
    for (auto it = judged.Lines.cbegin(); it != judged.Lines.cend(); ++it)
        AJudgement.Lines.insert(positions[it.key()], it.value());
    AJudgement.Stood = std::move(judged.Stood);
}
