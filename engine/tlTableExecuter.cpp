// The table executer: its run, its lines, the hooks' defaults and what the families reach.

#include "engine/tlTableExecuter.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

using namespace Qt::StringLiterals;

namespace {

const QString kSistema = u"SISTEMA"_s;

} // namespace

TtlTableExecuter::TtlTableExecuter(TtlTableRun &ARun)
    : fRun(ARun), fLocalKit(ARun.LocalKit()), fSelection(ARun), fCopy(ARun, *this), fJudge(ARun), fWriter(ARun, *this),
      fServices(ARun, fWriter.RowTransaction())
{
    if (!fLocalKit.Open())
        throw EAbort();
}

TtlTableExecuter::~TtlTableExecuter()
{
    // The next table of the run finds the kit's datasets as this one found them.
    for (TpFIBDataSet *ds : {fLocalKit.DS1.get(), fLocalKit.DS2.get()})
        ds->Close();
}

void TtlTableExecuter::Register(TtlTableExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlTableExecuter>(kAnyTableName);
}

void TtlTableExecuter::UnRegister(TtlTableExecuterRegistry &ARegistry)
{
    ARegistry.Unregister<TtlTableExecuter>();
}

TtlSyncTask &TtlTableExecuter::Task() const
{
    return fRun.SyncTask();
}

const TtlRunContext &TtlTableExecuter::Context() const
{
    return fRun.Context();
}

TtlRunTables &TtlTableExecuter::RunTables() const
{
    return fRun.RunTables();
}

void TtlTableExecuter::WriteEventLog(const QString &AText) const
{
    Context().Log().WriteEventLog(AText);
}

void TtlTableExecuter::WriteErrorLog(const QString &AText) const
{
    Context().Log().WriteErrorLog(AText);
}

TkbmMemTable *TtlTableExecuter::FindMemDataSet(const QString &ATableName) const
{
    return RunTables().FindMemDataSet(ATableName);
}

std::unique_ptr<TpFIBQuery> TtlTableExecuter::CreateLocalQuery(TpFIBTransaction *AWriteTransaction)
{
    return fLocalKit.CreateQuery(AWriteTransaction);
}

TpFIBDatabase *TtlTableExecuter::DBLocal() const
{
    return fLocalKit.DB.get();
}

TpFIBDataSet *TtlTableExecuter::DS1Local() const
{
    return fLocalKit.DS1.get();
}

TpFIBTransaction *TtlTableExecuter::TR2Local() const
{
    return fLocalKit.TR2.get();
}

TpFIBTransaction *TtlTableExecuter::TW1Local() const
{
    return fLocalKit.TW1.get();
}

TpFIBTransaction *TtlTableExecuter::TW2Local() const
{
    return fLocalKit.TW2.get();
}

std::unique_ptr<TpFIBDataSet> TtlTableExecuter::CreateTableDataSet(const QString &ATableName)
{
    std::unique_ptr<TpFIBDataSet> ds = fLocalKit.CreateDataSet(fLocalKit.TR1.get(), fLocalKit.TW1.get());
    ds->AutoUpdateOptions().UpdateTableName = ATableName;
    ds->SetSelectSQL(BuildSelectSQL(ATableName, &RunTables().LocalColumns(ATableName), {}));
    return ds;
}

bool TtlTableExecuter::ImportChildRows(const QString &AChildTable, const QString &ACondition)
{
    TkbmMemTable *table = FindMemDataSet(AChildTable);
    if (!table || !table->Active())
        return true; // no rows of the child arrived
    auto unfilter = Finally([&] {
        table->SetFiltered(false);
        table->SetFilter(QString());
    });
    table->SetFilter(ACondition);
    table->SetFiltered(true);
    // A child table imported with its master row judges nothing: it stands or falls with it.
    return ImportTable(AChildTable, *table, nullptr);
}

// The error lines of a table whose statement the server refused while it was made ready (a
// name it cannot take, a filter that does not compile): the table fails, the other tables go
// on. A lost connection is no fault of the table's and leaves the run.
bool TtlTableExecuter::StatementRefused(const QString &ATableName, const EFIBRefusedError &AError) const
{
    WriteErrorLog(u"O servidor recusou a instrução da tabela [%1]."_s.arg(ATableName));
    WriteErrorLog(AError.Message());
    return false;
}

// ---------------------------------------------------------------- the hooks' defaults

QString TtlTableExecuter::GetPrimaryKey(TtlTableItem *AItem, const QString &ATableName)
{
    if (AItem && !AItem->PrimaryKey().isEmpty())
        return AItem->PrimaryKey();
    return RunTables().PrimaryKey(ATableName).join(u';');
}

void TtlTableExecuter::BeforeExecuteImportSQL(TpFIBQuery &, TtlTableItem *, bool &AAccept)
{
    AAccept = true;
}

void TtlTableExecuter::BeforeImportTable(const QString &ATableName, TDataSet &, const TtlImportJudgement &,
                                         bool &AAccept)
{
    if (ATableName == kSistema)
        AAccept = false;
}

void TtlTableExecuter::BeforeImportRecord(const QString &, TDataSet &, bool &)
{}
bool TtlTableExecuter::ImportRecordUnit(const QString &, TDataSet &, TpFIBTransaction &)
{
    return true;
}
QString TtlTableExecuter::ImportMatchingKey(const QString &)
{
    return {};
}
bool TtlTableExecuter::ExportsOwnRows(const QString &) const
{
    return true;
}
QStringList TtlTableExecuter::ImportGroupColumns(const QString &)
{
    return {};
}
void TtlTableExecuter::AfterImportRecord(const QString &, TDataSet &)
{}
void TtlTableExecuter::AfterImportTable(const QString &, TDataSet &)
{}

void TtlTableExecuter::BeforeExportTable(const QString &ATableName, TDataSet &, TkbmMemTable &, bool &AAccept)
{
    if (ATableName == kSistema)
        AAccept = false;
}

void TtlTableExecuter::BeforeExportRecord(const QString &, TDataSet &, TkbmMemTable &, bool &)
{}
void TtlTableExecuter::BeforeExportField(const QString &, TField &, bool &)
{}
void TtlTableExecuter::AfterExportField(const QString &, TField &)
{}
void TtlTableExecuter::AfterExportRecord(const QString &, TDataSet &, TkbmMemTable &)
{}
void TtlTableExecuter::AfterExportTable(const QString &, TDataSet &, TkbmMemTable &)
{}
