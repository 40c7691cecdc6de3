#pragma once

// One run of one task: the import half (the rows received, written table by table) and the
// export half, in three steps that each return what they made: the changed rows selected table
// by table into the run's in-memory tables (what each table copied and refused, as a value),
// converted into exchange files (their names), and the files delivered. The run's in-memory
// tables (tlRunTables.h), one per ERP table in transit, are this object's: it frees them before
// an export and once they are converted, whatever the converter did. The transports derive
// from TtlTaskExecuter (through TtlExchangeExecuter, whose one import loop receives the units
// of their sources) and replace the convert and deliver steps; the per-table work goes to the
// table executer registered for the table's name (tlTableExecuter.h), on the run's one
// connection. A table that fails, in either direction, leaves an ERRORS line with the reason
// its result gives.

#include "engine/tlConnectionKit.h"
#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "engine/tlTableExecuter.h"
#include "engine/tlTableRun.h"
#include "engine/tlTaskClasses.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class TkbmMemTable;
class TpFIBDataSet;
class TpFIBDatabase;
class TpFIBQuery;
class TpFIBTransaction;

// What the writing of a run's in-memory tables came to, summed over the tables.
struct TtlImportTotals
{
    qint64 Written = 0;
    int Refused = 0;
    // "TABLE: reason" of each table that was not imported.
    QStringList Failures;

    void Add(const QString &ATableName, const TtlTableImport &AImport);
    // Every table imported, no row refused.
    bool Succeeded() const { return Refused == 0 && Failures.isEmpty(); }
};

// What the export of the task's tables into the run's in-memory tables came to, summed over
// the tables.
struct TtlExportTotals
{
    qint64 Copied = 0;
    int Refused = 0;
    // "TABLE: reason" of each table that was not exported.
    QStringList Failures;
    // The rows that wait for the clock (TtlTableExport::HeldAhead).
    qint64 HeldAhead = 0;

    void Add(const QString &ATableName, const TtlTableExport &AExport);
    // Every table exported, no row refused.
    bool Succeeded() const { return Refused == 0 && Failures.isEmpty(); }
};

// What a run of the executer, or of its export half, came to: whether every half that ran
// succeeded, the steps done (imported, converted, delivered, exported) and the changed rows the
// export left for the clock (TtlTableExport::HeldAhead), counted also when it failed.
struct TtlExecution
{
    bool Succeeded = true;
    TtlTaskResults Results;
    qint64 HeldAhead = 0;
};

class TtlTaskExecuter : public TtlTableRun
{
public:
    // Connects to the task's local ERP database on the run's connection, which its table
    // executers share; EAbort when that connection cannot be made (the run then logs that the
    // executer could not be created).
    explicit TtlTaskExecuter(TtlSyncTask &ASyncTask);
    virtual ~TtlTaskExecuter();
    TtlTaskExecuter(const TtlTaskExecuter &) = delete;
    TtlTaskExecuter &operator=(const TtlTaskExecuter &) = delete;

    // The base class registers under no name; each transport registers itself.
    static void Register(TtlTaskExecuterRegistry &ARegistry);
    static void UnRegister(TtlTaskExecuterRegistry &ARegistry);

    // The halves the task and the run direction both ask for, import first.
    virtual TtlExecution Execute(TtlTaskType AExecuteType);

    // The import half: a transport receives the units of its source (TtlExchangeExecuter); the
    // base receives nothing, and succeeds. True only when everything received was written and
    // the stock jobs the import queued did not fail (FreeStockControllers).
    virtual bool ExecuteImport();
    // One table's rows written by the table executer of its name, with the line of the rows
    // written; a table without a table executer is not imported.
    virtual TtlTableImport ImportTableFromMemData(const QString &ATableName, TkbmMemTable &ADataSet);
    // ATableName's own rows did not come, some of a table that travels with it did: its table
    // executer says what becomes of them.
    TtlTableImport ImportWithoutOwnRows(const QString &ATableName);
    // Writes the in-memory tables of the task's active, importable tables, each with its lines
    // when it was not imported (an event line, and an error line with the reason); what they
    // came to, summed. A lost connection or a usage fault raises.
    virtual TtlImportTotals ImportFromMemData();

    // The export half: ExportToMemData, ExportConvertTask on its tables, ExportDeliverTask with
    // the files that made; the first step that fails ends it with its line. The run's in-memory
    // tables are freed before it and once converted.
    virtual TtlExecution ExecuteExport();
    // One table's changed rows copied by the table executer of its name (ADataSet nullptr: the
    // executer's own dataset), with a line for each table whose rows it copied.
    virtual TtlTableExport ExportTableToMemData(const QString &ATableName, TpFIBDataSet *ADataSet);
    // Every active, exportable table of the task, each with its lines when it was not exported
    // (an event line, and an error line with the reason); what they came to, summed.
    virtual TtlExportTotals ExportToMemData();
    // The run's in-memory tables as exchange files: their names in the task's temporary
    // folder, in the order they were made; none (std::nullopt) when they could not be made.
    // The base makes no file.
    virtual std::optional<QStringList> ExportConvertTask() { return QStringList(); }
    // Delivers the files of ExportConvertTask to the task's destinations; the base delivers
    // nothing.
    virtual bool ExportDeliverTask(const QStringList &AFiles)
    {
        Q_UNUSED(AFiles);
        return true;
    }

    // The run's next exchange file name (TtlRunContext::GetUniqueFileName).
    QString GetUniqueFileName() { return fContext->GetUniqueFileName(); }

    // The in-memory tables of the run and the columns of its local tables.
    TtlRunTables &RunTables() override { return fRunTables; }
    const TtlRunTables &RunTables() const { return fRunTables; }

    // Readies the stock queue for an import on this executer's connection and the task's branch.
    bool PrepareStockControllers();
    // Releases the ERP controller caches and waits for the stock queue, at most
    // StockQueueWaitLimit; a wait that runs out is logged and the run goes on. The jobs that
    // failed meanwhile are ERRORS lines, and false: a document half processed fails the import
    // half of the run (ExecuteImport takes this result into its own).
    bool FreeStockControllers();
    std::chrono::milliseconds StockQueueWaitLimit() const override { return fStockQueueWaitLimit; }
    void SetStockQueueWaitLimit(std::chrono::milliseconds AValue) { fStockQueueWaitLimit = AValue; }

    TtlSyncTask &SyncTask() const override { return fSyncTask; }
    const TtlRunContext &Context() const override { return *fContext; }

    // The run's connection (tlConnectionKit.h), its table executers' too, and its parts.
    TtlConnectionKit &LocalKit() override { return fLocalKit; }
    TpFIBDatabase *DBLocal() const { return fLocalKit.DB.get(); }
    TpFIBDataSet *DS1Local() const { return fLocalKit.DS1.get(); }
    TpFIBDataSet *DS2Local() const { return fLocalKit.DS2.get(); }
    TpFIBTransaction *TR1Local() const { return fLocalKit.TR1.get(); }
    TpFIBTransaction *TR2Local() const { return fLocalKit.TR2.get(); }
    TpFIBTransaction *TW1Local() const { return fLocalKit.TW1.get(); }
    TpFIBTransaction *TW2Local() const { return fLocalKit.TW2.get(); }
    TpFIBQuery *QR1Local() const { return fLocalKit.QR1.get(); }
    TpFIBQuery *QR2Local() const { return fLocalKit.QR2.get(); }

protected:
    void WriteEventLog(const QString &AText) const { fContext->Log().WriteEventLog(AText); }
    void WriteErrorLog(const QString &AText) const { fContext->Log().WriteErrorLog(AText); }
    // The table executer for a table: its own class, else the one under "*"; nullptr when
    // neither is registered.
    std::unique_ptr<TtlTableExecuter> CreateTableExecuter(const QString &ATableName);

    // The steps of the run so far: the transports set the converted and delivered bits.
    TtlTaskResults fTaskResults;

private:
    // Rows of a table that travels with ATableName arrived.
    bool ArrivedCarriedBy(const QString &ATableName) const;

    TtlSyncTask &fSyncTask;
    std::unique_ptr<TtlRunContext> fContext;
    TtlConnectionKit fLocalKit;
    TtlRunTables fRunTables;
    std::chrono::milliseconds fStockQueueWaitLimit = std::chrono::minutes(15);
};
