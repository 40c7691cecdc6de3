#pragma once

// Two sites of the stand-in ERP for the engine's run tests: each an ERP database reached
// through the test server, tracked tables, and a task whose transport hands its in-memory
// tables to the other site as the exchange files would (the tables' columns and rows' values),
// in one program installation whose logs database both tasks write. Nothing here needs the
// exchange layer: its import loop and its rules of receiving have tests of their own
// (tests/exchange).

#include "engine/tlTaskClasses.h"
#include "engine/tlTaskExecuter.h"
#include "tests/common/ErpDatabase.h"
#include "platform/dataset/DataSet.h"
#include "tests/engine/EngineTestSupport.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>

class TpFIBDatabase;

namespace tltest {

// The program's stop check (SIGTERM, SIGINT) for the object's lifetime, asked for by Ask().
class TRunStopRequest
{
public:
    TRunStopRequest();
    ~TRunStopRequest();
    TRunStopRequest(const TRunStopRequest &) = delete;
    TRunStopRequest &operator=(const TRunStopRequest &) = delete;
    static void Ask();
    static void Withdraw();
};

// What travels between the sites: per table, its columns and the values of its rows.
struct TExchange
{
    struct TTable
    {
        QStringList Columns;
        QList<QVariantList> Rows;
        TFieldDefs Defs; // the sender's column types
    };
    std::map<QString, TTable> Tables;
    // Import shapes the in-memory tables like the local tables (as the XSV reader does);
    // false shapes them with the sender's column types (as a reader of typed files would).
    bool ShapeFromLocal = true;

    int RowCount(const QString &ATable) const;
    // The values of one column of a table, in row order.
    QVariantList Column(const QString &ATable, const QString &AColumn) const;
    // Every row of the table with AColumn null, as a file without the column reads; false when
    // the table lacks the column.
    bool EmptyColumn(const QString &ATable, const QString &AColumn);
    // Every row of the table carries the change AWhen (its TL$STAMP), as a sender's export
    // stamps it: a row without its change stands against a stamped local row.
    void Stamp(const QString &ATable, const QVariant &AWhen);
};

// Fills the run's in-memory tables from the exchange, as an exchange reader does: shaped like
// the local tables (or by the sender's types), columns matched by name without regard to case,
// columns the local table lacks skipped.
void FillRunTables(const TExchange &AExchange, TtlRunTables &ATables);
// The run's in-memory tables copied into the exchange, as the exchange files would carry them.
void TakeRunTables(const TtlRunTables &ATables, TExchange &AExchange);

// The transport of the tests: export hands the in-memory tables to the exchange; import fills
// emptied in-memory tables from it and writes them, as the import loop does with the one unit
// of a run (tests/exchange/ExchangeLoopSupport.h runs the same exchange through the loop).
class TExchangeExecuter : public TtlTaskExecuter
{
public:
    TExchangeExecuter(TtlSyncTask &ATask, TExchange &AExchange);
    bool ExecuteImport() override;
    std::optional<QStringList> ExportConvertTask() override;

private:
    TExchange &fExchange;
};

// One site: its ERP database, its task and the registries the task's runs use (the test's
// transport under "NET", the generic table executer under "*").
class TSite
{
public:
    // A site with its own copy of the stand-in ERP database; its task carries ATables (added
    // through change tracking), runs in direction AType and sends through AExchange.
    TSite(const TProgramInstall &AInstall, const TErpDatabase &AErp, const QString &AFileName, const QString &AIdLocal,
          TtlTaskType AType, TExchange &AExchange, const QStringList &ATables = {QStringLiteral("TAB_CAMBIOS")});
    // Frees the ERP data layer's stock queue an import made (the ERP data module does so in
    // the program).
    ~TSite();

    TtlSyncTask &Task() { return fTask; }
    TpFIBDatabase &Db() { return *fDb; }
    const QString &Path() const { return fPath; }
    TtlTaskExecuterRegistry &TaskExecuters() { return fTaskExecuters; }
    TtlTableExecuterRegistry &TableExecuters() { return fTableExecuters; }

    // Whatever the site changed so far counts as sent, as though its last export ran now: the
    // rows a test gave it are what it held before the exchange, not changes still to go out
    // (which an arriving row would meet as changed at both sites).
    void MarkSent();
    // Returns once the server's clock has passed AStamp (a few milliseconds at most): a change
    // made then has a later TL$STAMP.
    void WaitPast(const QDateTime &AStamp);
    // Returns once the server's clock has moved on: a change made after it, at any site of the
    // server, is later than every change made before.
    void Tick();
    // The server's time once it has moved on: a change stamped so is later than every change
    // of the server made before.
    QVariant Later();
    // Saves the task (a run reloads it) and runs it at once as the operator would.
    void Run(TtlTaskType AType = tlttBoth, double ASince = 0, double AUntil = 0);
    // The task's lines of EVENTS or ERRORS, oldest first.
    QStringList Lines(const QString &ATable) const;
    QStringList Events() const { return Lines(QStringLiteral("EVENTS")); }
    QStringList Errors() const { return Lines(QStringLiteral("ERRORS")); }
    // A committed value of the site's database.
    QVariant Value(const QString &ASQL, const QVariantList &AParams = {});
    // Every committed row of TAB_CAMBIOS in ID order, AColumns of each as the database holds them.
    QList<QVariantList> Rows(const QString &AColumns) const;

private:
    const TProgramInstall &fInstall;
    QString fPath;
    TtlTaskExecuterRegistry fTaskExecuters;
    TtlTableExecuterRegistry fTableExecuters;
    TtlSyncTask fTask;
    std::unique_ptr<TpFIBDatabase> fDb;
};

// Waits for the ERP data layer's stock queue and frees it, when an import made one.
void FreeStockQueue();

} // namespace tltest
