// The table executer: its run context, its lines and the hooks' defaults.

#include "engine/tlTableExecuter.h"

#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"

using namespace Qt::StringLiterals;

namespace {

const QString kSistema = u"SISTEMA"_s;

} // namespace

TtlTableExecuter::TtlTableExecuter(TtlTaskExecuter &ATaskExecuter)
    : fTaskExecuter(ATaskExecuter), fLocalKit(ATaskExecuter.LocalKit())
{
    TtlSyncTask &task = ATaskExecuter.SyncTask();
    fExecuteSince = task.ExecuteSince();
    fExecuteUntil = task.ExecuteUntil();
    fExportAheadOf = task.ExportAheadOf();
    fExportDayLimit = task.ExportDayLimit();
    if (!fLocalKit.Open())
        throw EAbort();
}

TtlTableExecuter::~TtlTableExecuter()
{
    // The next table of the run finds the kit's datasets as this one found them.
    for (TpFIBDataSet *ds : {fDS1Local.get(), fDS2Local.get()})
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
    return fTaskExecuter.SyncTask();
}

const TtlRunContext &TtlTableExecuter::Context() const
{
    return fTaskExecuter.Context();
}

void TtlTableExecuter::WriteEventLog(const QString &AText) const
{
    Context().Log().WriteEventLog(AText);
}

void TtlTableExecuter::WriteErrorLog(const QString &AText) const
{
    Context().Log().WriteErrorLog(AText);
}

void TtlTableExecuter::ProcessEvents() const
{
    Context().EventPump().ProcessEvents();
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
