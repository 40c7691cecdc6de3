// A table's export: its changed rows selected (TtlExportSelection) and copied (TtlExportCopy).

#include "engine/tlTableExecuter.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlTaskClasses.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDataSet.h"

using namespace Qt::StringLiterals;

// Selects the changed rows through PrepareExportDataSet, then copies them through ExportTable. The
// return value is built from fCopy.Result() before the guard calls fCopy.End(), so closing the
// copy comes after the result is taken.
TtlTableExport TtlTableExecuter::ExecuteExport(const QString &ATableName, TpFIBDataSet *ADataSet)
{
    TpFIBDataSet &ds = ADataSet ? *ADataSet : *fLocalKit.DS1;
    fCopy.Begin(ATableName);
    // Runs on each way out, an exception included: a refusal is turned into a result below, while
    // other exceptions pass on with the copy ended and the read transaction committed.
    auto done = Finally([&] {
        fCopy.End();
        CommitWhenActive(ds.Transaction());
    });
    bool changed = false;
    try {
        changed = PrepareExportDataSet(ATableName, ds, fSelection.Since(), fSelection.Until(), fRespectFilterSerie);
    } catch (const EFIBRefusedError &e) {
        StatementRefused(ATableName, e);
        fCopy.NotExported(ATableName, u"o servidor recusou a sua instrução"_s);
        return fCopy.Result();
    }
    // Not exported by this task, or no row changed: nothing to copy.
    if (changed && !ExportTable(ATableName, ds))
        fCopy.NotExported(ATableName, u"os seus registos não puderam ser copiados"_s);
    return fCopy.Result();
}

bool TtlTableExecuter::PrepareExportDataSet(const QString &ATableName, TpFIBDataSet &ADataSet, double ASince,
                                            double AUntil, bool ARespect)
{
    if (!fLocalKit.DB->Connected() && !fLocalKit.DB->Open(false))
        return false;
    TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (!item || !item->Active() || !item->AllowExport())
        return false;
    // The item's excluded fields are made ready before the selection is prepared. The selection
    // also gets the same result object that ExecuteExport returns.
    PrepareDontExportFields(item->DontExportFields());
    return fSelection.Prepare(ATableName, *item, ADataSet, ASince, AUntil, ARespect, fCopy.Result());
}

bool TtlTableExecuter::ExportTable(const QString &ATableName, TpFIBDataSet &ADataSet)
{
    return fCopy.CopyTable(ATableName, ADataSet);
}
