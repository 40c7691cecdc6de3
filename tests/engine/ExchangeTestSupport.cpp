/*
 * Lets tests run an export at one site and an import at another with a TExchange in memory in
 * place of a transport. On export, TExchangeExecuter copies its run tables into the exchange; on
 * import it fills the run tables from it and applies them. TSite joins a sync task, a database
 * copy and the executer registries, then offers queries and log lines to check the outcome. Its
 * time helpers use the database server's clock, so a test can place changes before or after a
 * mark.
 */
#include "tests/engine/ExchangeTestSupport.h"

#include "engine/tlRunLogReader.h"
#include "engine/tlTableExecuter.h"
#include "foundation/stock/uStocks.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

#include <QUuid>

#include <atomic>

#include <gtest/gtest.h>

namespace tltest {

namespace {
// Atomic, so a run may read it on one thread while the test sets it on another. It is global
// because the check installed below captures nothing.
std::atomic<bool> gRunStopAsked{false};
} // namespace

TRunStopRequest::TRunStopRequest()
{
    // Cleared before the check is installed, so a request left from earlier cannot stop the new
    // run.
    gRunStopAsked = false;
    SetRunStopCheck([]() noexcept { return gRunStopAsked.load(); });
}

TRunStopRequest::~TRunStopRequest()
{
    SetRunStopCheck(nullptr);
    gRunStopAsked = false;
}

void TRunStopRequest::Ask()
{
    gRunStopAsked = true;
}

void TRunStopRequest::Withdraw()
{
    gRunStopAsked = false;
}


// Looks up with find, so asking about an unknown table gives 0 without adding it to the exchange.
int TExchange::RowCount(const QString &ATable) const
{
    const auto it = Tables.find(ATable);
    return it == Tables.end() ? 0 : static_cast<int>(it->second.Rows.size());
}

bool TExchange::EmptyColumn(const QString &ATable, const QString &AColumn)
{
    TTable &table = Tables[ATable];
    const qsizetype column = table.Columns.indexOf(AColumn);
    if (column < 0)
        return false;
    for (QVariantList &row : table.Rows)
        row[column] = QVariant();
    return true;
}

// Gives each row of the table the same stamp, overwriting an existing TL$STAMP column or adding
// one at the end.
void TExchange::Stamp(const QString &ATable, const QVariant &AWhen)
{
    TTable &table = Tables[ATable];
    qsizetype column = table.Columns.indexOf(QStringLiteral("TL$STAMP"));
    if (column < 0) {
        column = table.Columns.size();
        table.Columns << QStringLiteral("TL$STAMP");
        // An exchange that carries column names without field definitions stays that way.
        if (table.Defs.Count() > 0)
            table.Defs.Add(QStringLiteral("TL$STAMP"), ftTimeStamp);
    }
    for (QVariantList &row : table.Rows) {
        // Rows must grow before they are indexed. With three columns and no stamp, column is 3,
        // the rows are resized to 4 and row[3] takes the value.
        row.resize(table.Columns.size());
        row[column] = AWhen;
    }
}

// An unknown table or column gives an empty list, the same as a table without rows.
QVariantList TExchange::Column(const QString &ATable, const QString &AColumn) const
{
    QVariantList values;
    const auto it = Tables.find(ATable);
    if (it == Tables.end())
        return values;
    const qsizetype column = it->second.Columns.indexOf(AColumn);
    if (column < 0)
        return values;
    for (const QVariantList &row : it->second.Rows)
        values << row.at(column);
    return values;
}

// A table already among the run tables is used as it is. Otherwise it is first created from the
// sender's definitions, unless ShapeFromLocal is set, and then obtained through ReceivedTable.
void FillRunTables(const TExchange &AExchange, TtlRunTables &ATables)
{
    // The local tables' columns, read once before the first table, as the readers have them.
    ATables.ReadTaskColumns();
    for (const auto &[name, in] : AExchange.Tables) {
        TkbmMemTable *table = ATables.FindMemDataSet(name);
        if (!table && !AExchange.ShapeFromLocal) {
            // Only a carrier for the definitions: it is never opened, and CreateMemDataSet takes
            // the shape from it.
            TkbmMemTable declared;
            declared.FieldDefs() = in.Defs;
            for (int i = 0; i < declared.FieldDefs().Count(); ++i)
                declared.FieldDefs()[i].ReadOnly = false; // columns the sender computed are values here
            ATables.AddMemDataSet(name, ATables.CreateMemDataSet(name, &declared));
        }
        table = table ? table : ATables.ReceivedTable(name);
        if (!table->Active())
            table->Open();
        for (const QVariantList &row : in.Rows) {
            table->Append();
            // Values are matched by column name, not position, and a column the receiving table
            // lacks is skipped.
            for (qsizetype c = 0; c < in.Columns.size(); ++c)
                if (TField *field = table->FindField(in.Columns[c]))
                    field->SetValue(row[c]);
            table->Post();
        }
    }
}

// Replaces whatever the exchange held. A table that is not open still hands over its columns and
// definitions, but no rows.
void TakeRunTables(const TtlRunTables &ATables, TExchange &AExchange)
{
    AExchange.Tables.clear();
    for (const QString &name : ATables.MemDataSetNames()) {
        TkbmMemTable &table = *ATables.FindMemDataSet(name);
        TExchange::TTable &out = AExchange.Tables[name];
        out.Columns = table.Fields().Names();
        out.Defs = table.FieldDefs();
        if (!table.Active())
            continue;
        for (table.First(); !table.Eof(); table.Next()) {
            QVariantList row;
            for (int i = 0; i < table.FieldCount(); ++i)
                row << table.Fields()[i]->Value();
            out.Rows << row;
        }
    }
}

TExchangeExecuter::TExchangeExecuter(TtlSyncTask &ATask, TExchange &AExchange)
    : TtlTaskExecuter(ATask), fExchange(AExchange)
{}

bool TExchangeExecuter::ExecuteImport()
{
    PrepareStockControllers();
    // Tells the guard whether the stock controllers still need freeing. It stays false when an
    // exception leaves the import early; on the normal path the return statement frees them,
    // because that result counts.
    bool stockDone = false;
    auto release = Finally([&] {
        RunTables().FreeMemDataSets();
        if (!stockDone)
            FreeStockControllers();
    });
    // The exchange is offered whole, and read as one unit.
    fTaskResults.Include(tltrDelivered);
    // Drops tables left from before, so that the import sees only what the exchange holds.
    RunTables().FreeMemDataSets();
    FillRunTables(fExchange, RunTables());
    fTaskResults.Include(tltrConverted);
    const bool written = ImportFromMemData().Succeeded();
    // Set before the call in the return, so the guard does not free the controllers again. That
    // call stands left of && so that it runs even when the import failed.
    stockDone = true;
    // A document half processed by the stock queue fails the import, as in the loop.
    return FreeStockControllers() && written;
}

// Hands the run tables to the exchange. The result holds an empty list, which differs from
// returning no list at all.
std::optional<QStringList> TExchangeExecuter::ExportConvertTask()
{
    TakeRunTables(RunTables(), fExchange);
    fTaskResults.Include(tltrConverted);
    return QStringList();
}

TSite::TSite(const TProgramInstall &AInstall, const TErpDatabase &AErp, const QString &AFileName,
             const QString &AIdLocal, TtlTaskType AType, TExchange &AExchange, const QStringList &ATables)
    : fInstall(AInstall), fPath(AErp.CopyAnother(AFileName))
{
    // The factory keeps a reference to the exchange, so the exchange must outlive the site's runs.
    fTaskExecuters.Register(&typeid(TExchangeExecuter), QStringLiteral("NET"), [&AExchange](TtlSyncTask &ATask) {
        return std::unique_ptr<TtlTaskExecuter>(new TExchangeExecuter(ATask, AExchange));
    });
    TtlTableExecuter::Register(fTableExecuters);
    // A fresh ID for each site keeps its log lines apart, since Lines selects them by task ID.
    fTask.SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
    fTask.SetName(QStringLiteral("Envio ") + AIdLocal);
    fTask.SetIDLocal(AIdLocal);
    fTask.SetTaskType(AType);
    fTask.SetTransportKind(tltkNetwork);
    fTask.SetTempFolder(AInstall.FilePath(QStringLiteral("Temp/")));
    // Must come before the table loop, which reads keys and metadata from this database.
    UseLocalDatabase(fTask, fPath);
    for (const QString &table : ATables) {
        if (fTask.GetTablePrimaryKey(table).isEmpty()) {
            // AddTable refuses a table without a primary key; a task made before it did holds one.
            EXPECT_TRUE(fTask.OpenLocalDB() && fTask.CheckDBMetaData() && fTask.CheckTableMetaData(table))
                << table.toStdString() << ": " << fTask.MetaDataErrorText().toStdString();
            fTask.Tables().Add(table).SetActive(true);
            continue;
        }
        EXPECT_NE(fTask.AddTable(table), nullptr)
            << table.toStdString() << ": " << fTask.MetaDataErrorText().toStdString();
    }
    // The task gets plain pointers to registries that belong to the site, so it must not run after
    // the site is gone.
    fTask.RunServices().TaskExecuters = &fTaskExecuters;
    fTask.RunServices().TableExecuters = &fTableExecuters;
    // A connection for the test's own queries, held open for the site's lifetime.
    fDb = ServerConnection(fPath);
    fDb->Open();
}

// Runs before the members are destroyed, so the stock queue is gone before the site's task and
// connection.
TSite::~TSite()
{
    FreeStockQueue();
}

// Gives queued work up to 60 seconds to finish. A timeout fails the test, but the controller is
// still deleted; the global is already null when its destructor starts.
void FreeStockQueue()
{
    if (GThreadStockController) {
        EXPECT_TRUE(GThreadStockController->WaitUntilIdle(std::chrono::seconds(60)));
    }
    delete std::exchange(GThreadStockController, nullptr);
}

// Moves the task's last time stamp one millisecond past the server's clock. At 10:00:00.250 the
// mark becomes 10:00:00.251, so a change stamped .250 lies before it.
void TSite::MarkSent()
{
    const QDateTime now =
        fDb->QueryValue(QStringLiteral("SELECT DATEADD(1 MILLISECOND TO CURRENT_TIMESTAMP) FROM RDB$DATABASE"))
            .toDateTime();
    fTask.SetLastTimeStamp(DateTimeToDelphi(now));
}

// Asks the server again and again until its clock is strictly later than AStamp; a stamp in the
// future blocks until then.
void TSite::WaitPast(const QDateTime &AStamp)
{
    while (fDb->QueryValue(QStringLiteral("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE")).toDateTime() <= AStamp) {
    }
}

// Afterwards the server's clock is past the value it had at the call, so changes made before and
// after get different stamps.
void TSite::Tick()
{
    WaitPast(fDb->QueryValue(QStringLiteral("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE")).toDateTime());
}

QVariant TSite::Later()
{
    Tick();
    return fDb->QueryValue(QStringLiteral("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE"));
}

// The task is saved before it runs. A true result from Execute is recorded as a failure without
// ending the test.
void TSite::Run(TtlTaskType AType, double ASince, double AUntil)
{
    fTask.SaveToDB(false);
    EXPECT_FALSE(fTask.Execute(true, AType, ASince, AUntil));
}

QStringList TSite::Lines(const QString &ATable) const
{
    std::unique_ptr<TpFIBDatabase> logs = fInstall.Connect(QStringLiteral("trovelink_logs.fdb"));
    // Only the name "ERRORS" selects errors; any other name gives the events.
    const TtlLogKind kind = ATable == QStringLiteral("ERRORS") ? TtlLogKind::Error : TtlLogKind::Event;
    return LogTexts(TtlRunLogReader(*logs).Lines(fTask.ID()), kind);
}

QVariant TSite::Value(const QString &ASQL, const QVariantList &AParams)
{
    return fDb->QueryValue(ASQL, AParams);
}

QList<QVariantList> TSite::Rows(const QString &AColumns) const
{
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(fDb.get());
    tr.SetTPBMode(tpbReadCommitted);
    tr.StartTransaction();
    TpFIBQuery q;
    q.SetDatabase(fDb.get());
    q.SetTransaction(&tr);
    // AColumns goes into the statement as text, so it may be any select list, such as "ID, NOME".
    // Ordering by ID gives the rows a fixed order to compare.
    q.SetSQL(QStringLiteral("SELECT %1 FROM TAB_CAMBIOS ORDER BY ID").arg(AColumns));
    q.ExecQuery();
    QList<QVariantList> rows;
    for (; !q.Eof(); q.Next()) {
        QVariantList row;
        for (int i = 0; i < q.FieldCount(); ++i)
            row << q.Fields()[i]->Value();
        rows << row;
    }
    q.Close();
    tr.Commit();
    return rows;
}

} // namespace tltest
