#pragma once

// The rows of one ERP table in one direction for one run. Export selects the rows the local
// table changed in the run's window (tlExportSelection.h), copies them into the table's
// in-memory table (tlExportCopy.h) and returns what it copied, per table, and refused
// (TtlTableExport); import writes the rows of an in-memory table into the local table by
// update-or-insert (tlImportStatement.h), one transaction per unit of work (a row, or the rows a
// family groups), as the judgement of its rows says (tlImportJudge.h), and returns what it wrote
// and refused (TtlTableImport). The table families derive from this class and override hooks,
// reaching the database and the stock queue through the services of tlFamilyServices.h (the
// master-detail base writes a master's children in the master row's transaction). A table
// executer works for one run (tlTableRun.h), on its one connection. The import knows a table's
// columns and primary key from the run's tables (tlRunTables.h), read once a run there; the
// export's selection reads the columns of the table from the database as it makes its
// statement, and the rows that go with a master row are read by the run's columns
// (CreateTableDataSet).
//
// Error policy, in one row guard (tlRowGuard.h) that every row loop, export and import, runs its
// rows under. A row whose statement the server refuses (EFIBRefusedError), or whose value the
// connection or column cannot hold (EValueError), is rolled back, logged with two ERRORS lines
// and skipped; the table goes on, and does not count as imported (the rows written stay
// written). On export a row that cannot be copied is logged the same way and the table does
// not count as exported, so the run neither delivers nor moves its export time past the row.
// Everything else (a lost connection, EFIBLostConnect; a fault of the server or its machine,
// EFIBSystemError, such as a full disk; a usage or mapping fault of a hook or a service) leaves
// the table at that row and reaches the run: no later row is tried, and what was being
// imported stays for the next run.
//
// Rows by their own change. Before a table's rows are written, the change each of them holds
// at this site is read (tlLocalChanges.h), in one query: only the local rows stamped no earlier
// than the oldest arriving row, of the keys that arrived. An arriving row is written only when
// its change is newer than the local one, whoever made that (this site, sent or not, or an
// earlier import): its hooks do not run otherwise, and one EVENTS line a table says how many
// rows stood and the first of them. A tie at one stamp is settled by the change identifiers,
// the same way at every site (tlLocalChanges.h). A row stamped more than a day ahead of this
// server's clock is refused, and an export holds back its own rows stamped so (they go once the
// clock is within a day of them). Where the local row stands against a change made here that the
// task still sends, or an arriving row replaces one, the line names the row. A family is
// settled at its master: the children follow it, and a master that is not newer is skipped
// with them, its side effects not redone. The rows of a unit (ImportGroupColumns) are written
// whole or not at all: when they disagree, the later of the latest changes on each side stands.

#include "engine/tlExportCopy.h"
#include "engine/tlExportSelection.h"
#include "engine/tlFamilyServices.h"
#include "engine/tlImportJudge.h"
#include "engine/tlImportWriter.h"
#include "engine/tlRegisteredClasses.h"
#include "engine/tlTableResults.h"
#include "engine/tlTableRun.h"
#include "platform/core/tlErrors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TDataSet;
class TField;
class TkbmMemTable;
class TpFIBDataSet;
class TpFIBDatabase;
class TpFIBQuery;
class TpFIBTransaction;
class TtlConnectionKit;
class TtlImportStatement;
class TtlLocalChanges;
class TtlRunContext;
class TtlSyncTask;
class TtlTableItem;
class TtlRunTables;

class TtlTableExecuter : public TtlExportHooks, public TtlImportHooks
{
public:
    // Works on the run's connection; EAbort when it is not connected and cannot be.
    explicit TtlTableExecuter(TtlTableRun &ARun);
    // Closes the kit's datasets it used; the connection and what it committed stay the run's.
    virtual ~TtlTableExecuter();
    TtlTableExecuter(const TtlTableExecuter &) = delete;
    TtlTableExecuter &operator=(const TtlTableExecuter &) = delete;

    // Registers the class under "*"; UnRegister removes every name of the class.
    static void Register(TtlTableExecuterRegistry &ARegistry);
    static void UnRegister(TtlTableExecuterRegistry &ARegistry);

    // Entry points. ExecuteImport writes the rows of ADataSet the table's filters let through;
    // ExecuteExport copies the changed rows of the table (with ADataSet nullptr through the
    // kit's first dataset). In both a lost connection or a usage fault raises.
    virtual TtlTableImport ExecuteImport(const QString &ATableName, TkbmMemTable &ADataSet);
    virtual TtlTableExport ExecuteExport(const QString &ATableName, TpFIBDataSet *ADataSet);
    // The table's own rows did not come, the rows of a table that travels with it did: what
    // becomes of them. Here nothing, and nothing is said.
    virtual TtlTableImport ImportWithoutOwnRows(const QString &ATableName);

    bool RespectFilterSerie() const { return fRespectFilterSerie; }
    void SetRespectFilterSerie(bool AValue) { fRespectFilterSerie = AValue; }
    // The text of the import statement the last PrepareImportSQL made.
    const QString &ImportSqlCommand() const { return fImportSqlCommand; }

    // Readies ADataSet to select the changed rows of the table in [ASince, AUntil)
    // (TtlExportSelection), with the task's series and branch filters when ARespect; false for a
    // table the task does not export, and when no row qualifies.
    bool PrepareExportDataSet(const QString &ATableName, TpFIBDataSet &ADataSet, double ASince, double AUntil,
                              bool ARespect);
    // Builds and prepares the update-or-insert statement of the table on AQuery, from the
    // columns the run read of the local table (tlRunTables.h), with the task's key of the table
    // and its columns not imported. False (with an error line) for a table the database gives no
    // primary key, or no writable column.
    bool PrepareImportSQL(const QString &ATableName, TpFIBQuery &AQuery);
    // A dataset on the run's connection reading every data column of the table (as the run read
    // its columns); not opened.
    std::unique_ptr<TpFIBDataSet> CreateTableDataSet(const QString &ATableName);
    // Copies the rows of ADataSet into the table's in-memory table (TtlExportCopy), under this
    // executer's hooks: the table's own rows, or those that go with one of them.
    bool ExportTable(const QString &ATableName, TpFIBDataSet &ADataSet);

protected:
    // --- hooks. "Accept" is true on the way in; a hook may clear it.
    // ";"-separated key columns: the item's own, else the local table's as the run read it
    // (TtlRunTables::PrimaryKey).
    virtual QString GetPrimaryKey(TtlTableItem *AItem, const QString &ATableName);
    virtual void PrepareDontImportFields(QStringList &AFields) { Q_UNUSED(AFields); }
    virtual void PrepareDontExportFields(QStringList &AFields) { Q_UNUSED(AFields); }
    // The writing's hooks (TtlImportHooks).
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override;
    // AJudgement: the table's units and, when they were judged, which rows are written.
    virtual void BeforeImportTable(const QString &ATableName, TDataSet &ADataSet, const TtlImportJudgement &AJudgement,
                                   bool &AAccept);
    void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    void AfterImportRecord(const QString &ATableName, TDataSet &ADataSet) override;
    virtual void AfterImportTable(const QString &ATableName, TDataSet &ADataSet);
    // The export's hooks (TtlExportHooks): the table "SISTEMA" is never exported.
    void BeforeExportTable(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget, bool &AAccept) override;
    void BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                            bool &AAccept) override;
    void BeforeExportField(const QString &ATableName, TField &AField, bool &AAccept) override;
    void AfterExportField(const QString &ATableName, TField &AField) override;
    void AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget) override;
    void AfterExportTable(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget) override;
    // What belongs to the imported row beyond its statement (a master's children), done in the
    // row's transaction after the statement ran and before the commit: committed with the row
    // or rolled back with it. A server refusal (EFIBRefusedError) or a refused value
    // (EValueError) fails the row with its lines; false fails it after the hook wrote the lines
    // of why. In both cases one more line names the row. Anything else leaves the table, as in
    // the loop.
    bool ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet, TpFIBTransaction &ATransaction) override;
    // ";"-separated columns the update-or-insert of the table matches on, when they are not the
    // table's primary key (a family's key); empty: the primary key.
    virtual QString ImportMatchingKey(const QString &ATableName);
    // Whether an export of ATableName by this executer sends rows of the table (a family's child
    // tables go with their master only).
    virtual bool ExportsOwnRows(const QString &ATableName) const;
    // Columns whose values make rows of the table one unit of work (the movements of one
    // document); empty: each row is its own. The rows of a unit are written in one transaction,
    // in the order of the unit's first row and then of the table: when one of them fails, all
    // of them are rolled back, the failure with its lines and one more naming the unit. The
    // hooks of a unit's rows run as for any row, AfterImportRecord in the unit's transaction
    // (what it raises fails the unit as a refused row does).
    virtual QStringList ImportGroupColumns(const QString &ATableName);

    // --- what the families reach
    TtlTableRun &Run() const { return fRun; }
    TtlSyncTask &Task() const;
    const TtlRunContext &Context() const;
    TtlRunTables &RunTables() const;
    TtlFamilyServices &Services() { return fServices; }
    void WriteEventLog(const QString &AText) const;
    void WriteErrorLog(const QString &AText) const;
    TkbmMemTable *FindMemDataSet(const QString &ATableName) const;
    // The rows of a child table that belong to one master: the child's in-memory table of the
    // run filtered by ACondition (a key condition, answered through the table's index) and
    // imported; the filter is off again afterwards, also when the import fails. False when no
    // rows of the child arrived or the import failed.
    bool ImportChildRows(const QString &AChildTable, const QString &ACondition);
    // Said from AfterExportRecord: the exported row cannot go out whole (TtlExportCopy::RefuseRow).
    void RefuseExportedRow(const QString &AWhy) { fCopy.RefuseRow(AWhy); }
    // The writing of the rows (TtlImportWriter): a family writes its child rows with it.
    TtlImportWriter &Writer() { return fWriter; }
    // The row's key as the lines name it: (ID=1).
    QString RowText(const QString &ATableName, TDataSet &ADataSet) const { return fRun.RowText(ATableName, ADataSet); }

    // The run's connection and its parts; the factories' caller owns what they return.
    TtlConnectionKit &LocalKit() const { return fLocalKit; }
    std::unique_ptr<TpFIBQuery> CreateLocalQuery(TpFIBTransaction *AWriteTransaction);
    TpFIBDatabase *DBLocal() const;
    TpFIBDataSet *DS1Local() const;
    TpFIBTransaction *TR2Local() const;
    TpFIBTransaction *TW1Local() const;
    TpFIBTransaction *TW2Local() const;

private:
    // One table's import; with ALocal (the table's own import, not a child's with its master)
    // its rows are judged by their change against ALocal's.
    bool ImportTable(const QString &ATableName, TkbmMemTable &ADataSet, const TtlLocalChanges *ALocal);
    // Sets the item's import filter and the series and branch exclusions on the in-memory
    // table. False for a table that is not imported, and (with an error line) for a filter
    // that does not compile.
    bool PrepareImportFilter(const QString &ATableName, TkbmMemTable &ADataSet, bool ARespect);
    // Looks at the program's end between two rows of a step of ATableName's import
    // (TtlImportWriter::StopWhenAsked).
    std::function<void()> BetweenRows(const QString &ATableName)
    {
        return [this, ATableName] { fWriter.StopWhenAsked(ATableName); };
    }
    // Which changes made here a task of this site still sends, for the table's import.
    TtlLocalChangesReader::TSending Sending(const QString &ATableName);
    // The error lines of a table whose statement the server refused while it was made ready;
    // false.
    bool StatementRefused(const QString &ATableName, const EFIBRefusedError &AError) const;
    bool NotImported(const QString &ATableName, const QString &AReason)
    {
        return fWriter.NotImported(ATableName, AReason);
    }

    TtlTableRun &fRun;
    // The run's connection.
    TtlConnectionKit &fLocalKit;
    bool fRespectFilterSerie = true;
    QString fImportSqlCommand;
    TtlExportSelection fSelection;
    TtlExportCopy fCopy;
    TtlImportJudge fJudge;
    TtlImportWriter fWriter;
    TtlFamilyServices fServices;
};
