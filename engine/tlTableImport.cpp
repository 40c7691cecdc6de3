// A table's import: its filter, its statement, its rows judged, and the row loop, one
// transaction per unit of work.

#include "engine/tlTableExecuter.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlImportStatement.h"
#include "engine/tlLocalChanges.h"
#include "engine/tlRowGuard.h"
#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

#include <utility>

using namespace Qt::StringLiterals;

// Filters the arriving rows, reads this site's own changes to them, then hands both to
// ImportTable. Each step that fails leaves its reason through NotImported, and the result is taken
// from fWriter whichever way the method ends.
TtlTableImport TtlTableExecuter::ExecuteImport(const QString &ATableName, TkbmMemTable &ADataSet)
{
    fWriter.Begin(ATableName);
    // Declared before the filter's guard, so it runs after it: the writer ends once the filter is
    // off the table again.
    auto pump = Finally([this] {
        fWriter.End();
        Context().EventPump().ProcessEvents();
    });
    if (!PrepareImportFilter(ATableName, ADataSet, fRespectFilterSerie)) {
        NotImported(ATableName, u"o seu filtro de importação não se aplica"_s);
        return fWriter.Result();
    }
    // The filter belongs to this import alone. Without this the caller would go on seeing only the
    // rows that passed it.
    auto unfilter = Finally([&] {
        ADataSet.SetFiltered(false);
        ADataSet.SetFilter(QString());
    });
    // The rows meet as the update-or-insert matches them.
    QStringList key;
    // Empty parts are dropped and blanks trimmed, so "A; B;" gives the two columns A and B.
    for (const QString &column : ImportMatchingKey(ATableName).split(u';', Qt::SkipEmptyParts))
        key << column.trimmed();
    TtlLocalChanges local;
    // A value here is the reason the changes could not be read, and the table is then left
    // unwritten: its rows could replace newer ones unseen. No value means that local is ready for
    // ImportTable.
    if (const std::optional<QString> unread = fJudge.ReadLocalChanges(ATableName, ADataSet, key, Sending(ATableName),
                                                                      local, BetweenRows(ATableName)))
        NotImported(ATableName, *unread);
    else if (!ImportTable(ATableName, ADataSet, &local))
        NotImported(ATableName, u"não foi importada"_s);
    return fWriter.Result();
}

// Says which local changes still have to leave this site: by this task's own export selection, and
// by the window of another task. When this task does not export the table, only OtherSince is
// filled in.
TtlLocalChangesReader::TSending TtlTableExecuter::Sending(const QString &ATableName)
{
    TtlLocalChangesReader::TSending sending;
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (TaskTypeExports(Task().TaskType()) && ExportsOwnRows(ATableName) && item && item->Active()
        && item->AllowExport()) {
        // The export's own selection of the row, open-ended: a row changed during this run goes
        // with the next one.
        static const double kNoEnd = DateTimeToDelphi(WallClock(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
        sending.ThisTask = fSelection.Condition(*item, fSelection.Since(), kNoEnd, fRespectFilterSerie,
                                                RunTables().LocalColumns(ATableName));
        sending.ThisTaskSince = fSelection.Since();
    }
    // Another task of this site that sends the table (an export-only task beside this
    // import-only one).
    sending.OtherSince = Task().OtherExportsSince(ATableName);
    return sending;
}

// Puts the item's own filter and the task's series and branch lists on the arriving rows. False
// means that the table is not to be imported: not open, no connection, not active for import, or a
// filter that does not parse.
bool TtlTableExecuter::PrepareImportFilter(const QString &ATableName, TkbmMemTable &ADataSet, bool ARespect)
{
    if (!ADataSet.Active())
        return false;
    if (!fLocalKit.DB->Connected() && !fLocalKit.DB->Open(false))
        return false;
    TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (!item || !item->Active() || !item->AllowImport())
        return false;
    QString filter = item->ImportFilter().trimmed();
    // Adds one list to the filter built so far. A list is passed over when the filters are not
    // respected, when it is empty, or when the arriving rows lack the column, which the filter
    // could not name.
    const auto addList = [&](const QString &AField, const QString &AValues) {
        if (!ARespect || AValues.isEmpty() || !ADataSet.FindField(AField))
            return;
        // With an item filter F and list terms S and L, the two calls give "(F) AND S" and then
        // "((F) AND S) AND L". With no item filter the first term stands alone.
        const QString term = BuildValueListFilter(AField, AValues.toUpper(), false);
        // In parentheses: an OR in the item's own filter must not reach past the exclusions.
        filter = filter.isEmpty() ? term : u'(' + filter + u") AND "_s + term;
    };
    addList(u"SERIE"_s, Task().ImportFilterSerie());
    addList(u"FILIAL"_s, Task().ImportFilterFilial());
    // Filtering is off while the text changes, and goes on again only for a filter that is not
    // empty.
    ADataSet.SetFiltered(false);
    try {
        ADataSet.SetFilter(filter);
        ADataSet.SetFiltered(!filter.isEmpty());
    } catch (const EFilterError &e) {
        WriteErrorLog(
            u"O filtro de importação da tabela [%1] não é válido: os seus registos não foram importados."_s.arg(
                ATableName));
        WriteErrorLog(e.Message());
        return NotImported(ATableName, u"o seu filtro de importação não é válido"_s);
    }
    return true;
}

// A default result has no failure text, so it counts as imported with no rows written and none
// refused.
TtlTableImport TtlTableExecuter::ImportWithoutOwnRows(const QString &)
{
    return {};
}

// The order matters: the statement is prepared, the rows are grouped into units, the units are
// judged against the local changes, and only then is anything written. ALocal may be null, and the
// rows are then written without that judgement.
bool TtlTableExecuter::ImportTable(const QString &ATableName, TkbmMemTable &ADataSet, const TtlLocalChanges *ALocal)
{
    if (!ADataSet.Active() || ATableName.isEmpty())
        return false;
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(fLocalKit.TW2.get());
    bool prepared = false;
    try {
        // Done before any row is looked at, so a statement the server refuses costs no work on the
        // rows.
        prepared = PrepareImportSQL(ATableName, *query);
    } catch (const EFIBRefusedError &e) {
        StatementRefused(ATableName, e);
        return NotImported(ATableName, u"o servidor recusou a sua instrução"_s);
    }
    if (!prepared)
        return false;
    // Units fills this in first, as the judgement works on whole units. What it returns is the
    // name of a group column that did not arrive, without which the rows cannot be grouped.
    TtlImportJudgement judgement;
    if (const std::optional<QString> missing = TtlImportJudge::Units(ADataSet, ImportGroupColumns(ATableName),
                                                                     judgement, BetweenRows(ATableName))) {
        WriteErrorLog(u"A tabela [%1] chegou sem a coluna [%2]: os seus registos não foram importados."_s.arg(
            ATableName, *missing));
        return NotImported(ATableName, u"chegou sem a coluna [%1]"_s.arg(*missing));
    }
    // The changes must have been read for this very table and be bound to its key. Those of
    // another table say nothing about these rows.
    if (ALocal && ALocal->Table() == ATableName && ALocal->Bound())
        fJudge.Judge(ATableName, ADataSet, *ALocal, judgement, BetweenRows(ATableName));
    bool accept = true;
    // Called with the judgement already made and nothing written yet, so a table can still be
    // turned down here without undoing anything.
    BeforeImportTable(ATableName, ADataSet, judgement, accept);
    if (!accept)
        return NotImported(ATableName, u"não é importada por esta tarefa"_s);
    TtlImportStatement statement(*query);
    const bool result = fWriter.Write(ATableName, ADataSet, statement, judgement, ImportGroupColumns(ATableName));
    // Called whether or not the writing succeeded. The result is kept aside so that this step does
    // not change it.
    AfterImportTable(ATableName, ADataSet);
    return result;
}

// Makes the statement from the local table's columns and prepares it on AQuery. On false, AQuery
// is not ready to run. The command is cleared first, so a table turned down early does not keep
// the text of the one before.
bool TtlTableExecuter::PrepareImportSQL(const QString &ATableName, TpFIBQuery &AQuery)
{
    fImportSqlCommand.clear();
    QStringList skip;
    QString key;
    if (TtlTableItem *item = Task().Tables().FindItemByName(ATableName)) {
        key = GetPrimaryKey(item, item->Name());
        // The key found is stored in the item, so that later readers of the item see the same key.
        if (item->PrimaryKey().isEmpty())
            item->SetPrimaryKey(key);
        PrepareDontImportFields(item->DontImportFields());
        skip = item->DontImportFields();
    } else {
        key = GetPrimaryKey(nullptr, ATableName);
    }
    // The database's primary key decides which row an update-or-insert replaces; without one a
    // plain insert would add every row again at each import.
    const QStringList tableKey = RunTables().PrimaryKey(ATableName);
    // Also guards tableKey.first() below, which needs at least one column.
    if (tableKey.isEmpty()) {
        WriteErrorLog(
            u"A tabela [%1] não tem chave primária na base de dados: os seus registos não foram importados."_s.arg(
                ATableName));
        return NotImported(ATableName, u"não tem chave primária na base de dados"_s);
    }
    fImportSqlCommand = TtlImportStatement::Text(ATableName, RunTables().LocalColumns(ATableName), skip, key,
                                                 ImportMatchingKey(ATableName).split(u';', Qt::SkipEmptyParts),
                                                 tableKey);
    // The old text goes before the check for an empty command, so that a table without writable
    // columns does not leave an earlier statement in the query.
    AQuery.SetSQL(QString());
    if (fImportSqlCommand.isEmpty())
        return NotImported(ATableName, u"não tem colunas que se possam escrever"_s);
    // The written row's first key column comes back with the execution: a row written is known
    // without asking the server for the count in a request of its own.
    TtlImportStatement::Prepare(AQuery, fImportSqlCommand, tableKey.first());
    return true;
}
