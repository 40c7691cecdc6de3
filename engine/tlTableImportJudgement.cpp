// Arriving rows against this site's own changes: the local changes read, the rows judged.

#include "engine/tlTableExecuter.h"

#include "engine/tlTaskExecuter.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// Read once a run, at its start; a table executer on a run of its own (a test's, a bench's)
// reads the clock itself, on the import's transaction.
QDateTime TtlTableExecuter::LatestTaken()
{
    if (const QDateTime latest = Task().LatestTaken(); latest.isValid())
        return latest;
    std::unique_ptr<TpFIBQuery> clock = CreateLocalQuery(fTW2Local.get());
    auto closed = Finally([&] { clock->Close(); });
    clock->SetSQL(u"SELECT DATEADD(1 DAY TO CURRENT_TIMESTAMP) FROM RDB$DATABASE"_s);
    clock->Transaction()->EnsureActive();
    clock->ExecQuery();
    return clock->Fields()[0]->AsDateTime();
}

bool TtlTableExecuter::ReadLocalChanges(const QString &ATableName, TkbmMemTable &ADataSet, TtlLocalChanges &ALocal)
{
    ALocal.Reset(ATableName, {});
    // A table whose rows carry no change here (not tracked) has nothing to stand against a row.
    if (!RunTables().LocalColumns(ATableName).FindField(u"TL$STAMP"_s))
        return true;
    // The rows meet as the update-or-insert matches them.
    QStringList key;
    for (const QString &column : ImportMatchingKey(ATableName).split(u';', Qt::SkipEmptyParts))
        key << column.trimmed();
    if (key.isEmpty())
        key = RunTables().PrimaryKey(ATableName);
    if (key.isEmpty())
        return true;
    ALocal.Reset(ATableName, key);
    if (!ALocal.Bind(ADataSet))
        return true; // rows without their key: the statement refuses them as it always did
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
        ALocal.Expect();
    if (!ALocal.ExpectsAny())
        return true;
    try {
        // On the import's own transaction, which its first unit commits.
        TtlLocalChangesReader::Read(fLocalKit, *fTW2Local, ATableName, Sending(ATableName), ALocal);
    } catch (const EFIBRefusedError &e) {
        StatementRefused(ATableName, e);
        return NotImported(ATableName, u"o servidor recusou a leitura das alterações dos seus registos"_s);
    } catch (const EValueError &e) {
        WriteErrorLog(u"Não foi possível ler as alterações dos registos da tabela [%1] nesta base de dados: os seus "
                      "registos não foram importados."_s.arg(ATableName));
        WriteErrorLog(e.Message());
        return NotImported(ATableName, u"as alterações dos seus registos nesta base de dados não se leem"_s);
    }
    return true;
}

TtlLocalChangesReader::TSending TtlTableExecuter::Sending(const QString &ATableName)
{
    TtlLocalChangesReader::TSending sending;
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (TaskTypeExports(Task().TaskType()) && ExportsOwnRows(ATableName) && item && item->Active()
        && item->AllowExport()) {
        // The export's own selection of the row, open-ended: a row changed during this run goes
        // with the next one.
        static const double kNoEnd = DateTimeToDelphi(WallClock(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
        sending.ThisTask = ExportCondition(*item, fExecuteSince, kNoEnd, fRespectFilterSerie,
                                           RunTables().LocalColumns(ATableName));
        sending.ThisTaskSince = fExecuteSince;
    }
    // Another task of this site that sends the table (an export-only task beside this
    // import-only one).
    sending.OtherSince = Task().OtherExportsSince(ATableName);
    return sending;
}

bool TtlTableExecuter::JudgeImport(const QString &ATableName, TkbmMemTable &ADataSet, const TtlLocalChanges *ALocal,
                                   TtlImportJudgement &AJudgement)
{
    if (!ImportUnits(ATableName, ADataSet, ImportGroupColumns(ATableName), AJudgement.Positions, AJudgement.Ends))
        return false;
    AJudgement.Judged = ALocal && ALocal->Bound();
    if (!AJudgement.Judged)
        return true;
    int last = 0;
    std::vector<TtlRowJudgement::TRow> rows;
    rows.reserve(AJudgement.Positions.size());
    for (const int position : AJudgement.Positions) {
        last = std::max(last, position);
        ADataSet.SetRecNo(position);
        rows.push_back({ALocal->ArrivingKey(), ALocal->ArrivingChange()});
    }
    TtlRowJudgement::TTable judged =
        TtlRowJudgement::Judge(ATableName, rows, AJudgement.Ends, *ALocal, LatestTaken(), [&](std::size_t AIndex) {
            ADataSet.SetRecNo(AJudgement.Positions[AIndex]);
            return RowText(ATableName, ADataSet);
        });
    AJudgement.Rows.assign(std::size_t(last) + 1, {});
    for (std::size_t i = 0; i < judged.Rows.size(); ++i)
        AJudgement.Rows[std::size_t(AJudgement.Positions[i])] = std::move(judged.Rows[i]);
    AJudgement.Stood = std::move(judged.Stood);
    return true;
}
