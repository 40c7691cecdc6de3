#pragma once

// The rows of one ERP table in one direction for one run. Export selects the rows the local
// table changed in the run's window, copies them into the table's in-memory table and returns
// what it copied, per table, and refused (TtlTableExport); import writes the rows of an
// in-memory table into the local table by update-or-insert, one transaction per unit of work
// (a row, or the rows a family groups) and returns what it wrote and refused (TtlTableImport).
// This class owns the error policy of the engine and the row loops the families share: the
// table families derive from it and override hooks, reaching the database, the child tables
// and the stock queue through the protected services below (the master-detail base writes a
// master's children in the master row's transaction). Every table executer of a run works on
// the run's one connection, the task executer's (tlConnectionKit.h), and learns a table's
// columns and primary key from the run's tables (tlRunTables.h), read once a run there.
//
// Error policy, in one row guard (GuardRow) that every row loop, export and import, runs its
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
//
// The jobs live apart: tlTableExport.cpp selects and copies the changed rows; tlTableImport.cpp
// is the row loop and its guard; tlTableImportStatements.cpp the update-or-insert statement;
// tlTableImportJudgement.cpp weighs arriving rows against this site's own changes;
// tlTableServices.cpp holds the families' services; tlTableExecuter.cpp the rest.

#include "engine/tlConnectionKit.h"
#include "engine/tlRegisteredClasses.h"
#include "engine/tlLocalChanges.h"
#include "engine/tlRowJudgement.h"
#include "platform/core/tlErrors.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TDataSet;
class TField;
class TkbmMemTable;
struct TFIBColumnInfo;
class TpFIBDataSet;
class TpFIBDatabase;
class TpFIBQuery;
class TpFIBStoredProc;
class TpFIBTransaction;
class TFIBXSQLVAR;
class TtlRunContext;
class TtlSyncTask;
class TtlTableItem;
class TtlRunTables;
class TtlTaskExecuter;

// What the import of one table came to: the rows written (a family's child rows among them),
// the rows or units of rows refused (those of the tables that travel with it among them), and
// why the table was not imported, in short (its lines say it in full). A table whose own rows
// went through is imported even when rows of a table that travels with it were refused: the
// refused count fails the run.
struct TtlTableImport
{
    qint64 Written = 0;
    int Refused = 0;
    QString Failure;

    bool Imported() const { return Failure.isEmpty(); }
    static TtlTableImport NotImported(const QString &AReason)
    {
        TtlTableImport result;
        result.Failure = AReason;
        return result;
    }
};

// What the export of one table came to: the rows copied into the run's in-memory tables, per
// table (the table's own first, then those of the tables that travel with its rows, in the
// order each first got a row), the rows that could not go out whole, and why the table was not
// exported, in short (its lines say it in full). A table that exports nothing (no row changed,
// a child table that travels with its master only) is exported.
struct TtlTableExport
{
    struct TTableRows
    {
        QString Table;
        qint64 Rows = 0;
    };
    QList<TTableRows> Copied;
    int Refused = 0;
    QString Failure;
    // Rows changed here stamped more than a day ahead of this server's clock: every site refuses
    // them so, and they wait (the first one's stamp).
    qint64 HeldAhead = 0;
    QDateTime FirstHeldAhead;

    bool Exported() const { return Failure.isEmpty(); }
    // One more row copied into ATableName's in-memory table.
    void Count(const QString &ATableName);
    // The rows copied into ATableName's in-memory table; all of them for an empty name.
    qint64 CopiedRows(const QString &ATableName = QString()) const;
    static TtlTableExport NotExported(const QString &AReason)
    {
        TtlTableExport result;
        result.Failure = AReason;
        return result;
    }
};

class TtlTableExecuter
{
public:
    // Works on the task executer's connection; EAbort when it is not connected and cannot be.
    explicit TtlTableExecuter(TtlTaskExecuter &ATaskExecuter);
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

    // The rows the import under way (or the last one) wrote so far.
    qint64 ImportedRecordCount() const { return fImport.Written; }
    void SetImportedRecordCount(qint64 AValue) { fImport.Written = AValue; }
    bool RespectFilterSerie() const { return fRespectFilterSerie; }
    void SetRespectFilterSerie(bool AValue) { fRespectFilterSerie = AValue; }
    const QString &ImportSqlCommand() const { return fImportSqlCommand; }
    void SetImportSqlCommand(const QString &AValue) { fImportSqlCommand = AValue; }
    const QString &MainWhereClause() const { return fMainWhereClause; }

    // --- the statements
    // Readies ADataSet to select the rows of the table stamped in [ASince, AUntil), or at or after
    // the change clock at the run's start (the task's ExportAheadOf, when the window is the run's
    // own) up to a day past the server's clock, and not written by an import, with the task's series and branch filters when ARespect and the
    // item's export filter; true when at least one row qualifies.
    bool PrepareExportDataSet(const QString &ATableName, TpFIBDataSet &ADataSet, double ASince, double AUntil,
                              bool ARespect);
    // The export selection's condition of AItem's table, whose columns AColumns has; with
    // AHeldAhead, the same rows' changes that are stamped too far ahead to go (TtlTableExport).
    QString ExportCondition(const TtlTableItem &AItem, double ASince, double AUntil, bool ARespect,
                            const TDataSet &AColumns, bool AHeldAhead = false) const;
    // The text blob columns of an export's select read in the row (when the probe found rows).
    void ReadTextBlobsInRow(TpFIBDataSet &ADataSet, const QString &ATable, const QString &ACondition,
                            QStringList AColumns, const std::vector<TFIBColumnInfo> &ATextBlobs);
    // Builds and prepares the update-or-insert statement of the table on AQuery, from the
    // columns the run read of the local table (tlRunTables.h). False (with an error line) for a
    // table the database gives no primary key, or no writable column.
    bool PrepareImportSQL(const QString &ATableName, TpFIBQuery &AQuery);
    // Sets the item's import filter and the series and branch exclusions on the in-memory
    // table. False for a table that is not imported, and (with an error line) for a filter
    // that does not compile.
    bool PrepareImportFilter(const QString &ATableName, TkbmMemTable &ADataSet, bool ARespect);
    // A dataset on the run's connection reading every data column of the table (as the run read
    // its columns); not opened.
    std::unique_ptr<TpFIBDataSet> CreateTableDataSet(const QString &ATableName);

    // One table's import without filters (the families call it for child tables).
    bool ImportTable(const QString &ATableName, TkbmMemTable &ADataSet);
    // Copies the prepared rows into the table's in-memory table.
    bool ExportTable(const QString &ATableName, TpFIBDataSet &ADataSet);

protected:
    // --- hooks. "Accept" is true on the way in; a hook may clear it.
    // Delete a document's rows of a detail table, or the rows whose field holds the value (bound
    // as text), on the second write transaction, and commit at once: outside a row's work only
    // (AfterImportRecord of a row of its own, AfterImportTable). In a row's transaction, which
    // they would commit half-done, they refuse (EtlError): the ...On services below write there.
    virtual void DeleteDocumentRows(const QString &ATableName, const QString &ATipoDoc, const QString &ASerie,
                                    qint32 ANumero, qint32 AAno);
    virtual void DeleteRowsByField(const QString &ATableName, const QString &AFieldName, const QString &AValue);
    // ";"-separated key columns: the item's own, else the local table's as the run read it
    // (TtlRunTables::PrimaryKey).
    virtual QString GetPrimaryKey(TtlTableItem *AItem, const QString &ATableName);
    virtual void PrepareDontImportFields(QStringList &AFields) { Q_UNUSED(AFields); }
    virtual void PrepareDontExportFields(QStringList &AFields) { Q_UNUSED(AFields); }
    virtual void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept);
    virtual void BeforeImportTable(const QString &ATableName, TDataSet &ADataSet, bool &AAccept);
    virtual void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept);
    virtual void AfterImportRecord(const QString &ATableName, TDataSet &ADataSet);
    virtual void AfterImportTable(const QString &ATableName, TDataSet &ADataSet);
    virtual void BeforeExportTable(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget, bool &AAccept);
    virtual void BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget, bool &AAccept);
    virtual void BeforeExportField(const QString &ATableName, TField &AField, bool &AAccept);
    virtual void AfterExportField(const QString &ATableName, TField &AField);
    virtual void AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget);
    virtual void AfterExportTable(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget);
    // What belongs to the imported row beyond its statement (a master's children), done in the
    // row's transaction after the statement ran and before the commit: committed with the row
    // or rolled back with it. A server refusal (EFIBRefusedError) or a refused value
    // (EValueError) fails the row with its lines; false fails it after the hook wrote the lines
    // of why. In both cases one more line names the row. Anything else leaves the table, as in
    // the loop.
    virtual bool ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet, TpFIBTransaction &ATransaction);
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

    // --- the row guard
    // Runs ARow, the part of a row that the row itself can fail, and answers what it answers
    // (whether the row went through). What one row can cause, a statement the server refused
    // (EFIBRefusedError) or a value refused before it reached the server (EValueError), goes to
    // AOnRefused, and the answer is False. Anything else (a lost connection, a fault of the
    // server or its machine, a usage or mapping fault) leaves the loop.
    template <class TRow, class TRefused> static bool GuardRow(TRow &&ARow, TRefused &&AOnRefused)
    {
        try {
            return ARow();
        } catch (const EFIBRefusedError &e) {
            AOnRefused(e);
        } catch (const EValueError &e) {
            AOnRefused(e);
        }
        return false;
    }
    // Said from AfterExportRecord: the exported row cannot go out whole; AWhy says what of it
    // could not be copied (whose own lines said why). The row's two lines follow, and the table
    // does not count as exported. The first reason of a row is the one said.
    void RefuseExportedRow(const QString &AWhy);

    // --- services for the families
    TtlTaskExecuter &TaskExecuter() const { return fTaskExecuter; }
    TtlSyncTask &Task() const;
    const TtlRunContext &Context() const;
    void WriteEventLog(const QString &AText) const;
    void WriteErrorLog(const QString &AText) const;
    TkbmMemTable *FindMemDataSet(const QString &ATableName) const;
    TtlRunTables &RunTables() const;
    // The rows of a child table that belong to one master: the child's in-memory table of the
    // run filtered by ACondition (a key condition, answered through the table's index) and
    // imported; the filter is off again afterwards, also when the import fails. False when no
    // rows of the child arrived or the import failed.
    bool ImportChildRows(const QString &AChildTable, const QString &ACondition);
    // Whether the import of the table being imported writes its row ARecNo (the row's change,
    // or its unit's, is newer than the one this site holds); true of rows not judged.
    bool ImportWritesRow(int ARecNo) const;
    // The stock queue of the run.
    void QueueStock(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta);
    void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta);
    // Runs a stored procedure of the local database with these inputs on the second write
    // transaction and commits at once: outside a row's work only, as the deletes above (EtlError
    // in a row's transaction). The outputs by name. The name must be a procedure of the database
    // (EtlError otherwise); server errors propagate.
    QVariantMap ExecuteProcedureAndCommit(const QString &AProcedureName, const QVariantMap &AInputs);
    // The same on ATransaction (the row's, in ImportRecordUnit), not committed: the procedure's
    // work stands or falls with the row.
    QVariantMap ExecuteProcedureOn(TpFIBTransaction &ATransaction, const QString &AProcedureName,
                                   const QVariantMap &AInputs);
    // The deletes on ATransaction, not committed.
    void DeleteDocumentRowsOn(TpFIBTransaction &ATransaction, const QString &ATableName, const QString &ATipoDoc,
                              const QString &ASerie, qint32 ANumero, qint32 AAno);
    void DeleteRowsByFieldOn(TpFIBTransaction &ATransaction, const QString &ATableName, const QString &AFieldName,
                             const QVariant &AValue);

    // The parameters of a prepared import statement matched to the fields of an in-memory
    // table once, so that a row is filled without a look-up by name.
    struct TParamMap
    {
        std::vector<TField *> Fields; // per parameter, nullptr when the table lacks the column
        TFIBXSQLVAR *Flag = nullptr;  // TL$FLAG
    };
    static TParamMap MapParams(TpFIBQuery &AQuery, TDataSet &ADataSet);
    static void FillParams(TpFIBQuery &AQuery, const TParamMap &AMap);
    // The "A incorporar registo" line of a row of a table the task lists, when the log shows it.
    void WriteRowProgress(TtlTableItem *AItem, TDataSet &ADataSet) const;
    // The two ERRORS lines of a row: the error's message, then the server's SQL message or,
    // for a value refused before it reached the server, the table and the row.
    void WriteRowError(const EDatabaseError &AError, const QString &ATableName, const QString &ARowText) const;
    // The row's key as the lines name it: (ID=1).
    QString RowText(const QString &ATableName, TDataSet &ADataSet) const;

    // Factories on the run's connection; the caller owns what they return.
    std::unique_ptr<TpFIBDataSet> CreateLocalDataSet(TpFIBTransaction *AReadTransaction,
                                                     TpFIBTransaction *AWriteTransaction);
    std::unique_ptr<TpFIBQuery> CreateLocalQuery(TpFIBTransaction *AWriteTransaction);
    std::unique_ptr<TpFIBStoredProc> CreateLocalStoredProc(TpFIBTransaction *AWriteTransaction);

    TpFIBDatabase *DBLocal() const { return fDBLocal.get(); }
    TpFIBDataSet *DS1Local() const { return fDS1Local.get(); }
    TpFIBDataSet *DS2Local() const { return fDS2Local.get(); }
    TpFIBTransaction *TR1Local() const { return fTR1Local.get(); }
    TpFIBTransaction *TR2Local() const { return fTR2Local.get(); }
    TpFIBTransaction *TW1Local() const { return fTW1Local.get(); }
    TpFIBTransaction *TW2Local() const { return fTW2Local.get(); }
    TpFIBQuery *QR1Local() const { return fQR1Local.get(); }
    TpFIBQuery *QR2Local() const { return fQR2Local.get(); }
    double ExecuteSince() const { return fExecuteSince; }
    double ExecuteUntil() const { return fExecuteUntil; }

private:
    class TRowTransaction;
    struct TJudgement;
    // How one row of an import went.
    enum class TRowImport : std::uint8_t { Written, Declined, Refused };
    // The import's row loop: one transaction per unit of work (a row of its own, or the rows of
    // a group, ImportGroupColumns), the rows under the row guard.
    bool ImportDataSet(const QString &ATableName, TkbmMemTable &ADataSet, TpFIBQuery &AQuery,
                       const TJudgement &AJudgement);
    // The units of work of the import in the order of their first row: the positions of every
    // unit's rows in table order, the units one after the other, and where each unit ends. Each
    // row is a unit of its own unless AColumns are given. False (with its line) when the table
    // lacks one of those columns.
    bool ImportUnits(const QString &ATableName, TkbmMemTable &ADataSet, const QStringList &AColumns,
                     std::vector<int> &APositions, std::vector<std::size_t> &AEnds);
    // The current row under the row guard: its statement, what goes with it (ImportRecordUnit)
    // and, in a group's transaction (AInGroup), AfterImportRecord; the lines of a refusal.
    TRowImport ImportRow(const QString &ATableName, TDataSet &ADataSet, TpFIBQuery &AQuery, const TParamMap &AMap,
                         TtlTableItem *AItem, bool AInGroup);
    // The import statement of the current row, filled and run; false when a hook declined it.
    bool ExecuteImportRow(TpFIBQuery &AQuery, const TParamMap &AMap, TtlTableItem *AItem, TDataSet &ADataSet);
    // The line of a row whose companions could not all be written.
    void WriteUnitRefused(const QString &ATableName, TDataSet &ADataSet) const;
    // How an arriving row stands against the row the site holds (tlRowJudgement.h).
    using TVerdict = TtlRowJudgement::TVerdict;
    struct TRowVerdict
    {
        TVerdict Verdict = TVerdict::Write;
        QString Key;
        std::optional<TtlLocalChanges::TChange> Local; // the local change it met, when one can stand
        TtlLocalChanges::TChange Arriving;
    };
    // The units of an import's rows (ImportUnits) and, when the rows are judged by their change,
    // each row's verdict by its record number: a unit is written whole or not at all.
    struct TJudgement
    {
        bool Judged = false;
        std::vector<int> Positions;
        std::vector<std::size_t> Ends;
        std::vector<TVerdict> Rows;

        TVerdict Of(int ARecNo) const { return Judged ? Rows[std::size_t(ARecNo)] : TVerdict::Write; }
    };
    // The rows of a table the import did not write because the site holds their change or a
    // newer one: how many, and the first of them.
    struct TStood
    {
        struct TFirst
        {
            QString Key;
            TtlLocalChanges::TChange Local, Arriving;
        };
        // Older than the change here, of its millisecond and lower in change identifier, without
        // a change (against one here), the change here already.
        int Older = 0, Tied = 0, Unstamped = 0, Same = 0;
        TFirst FirstOlder, FirstTied, FirstUnstamped;

        // Counts the row of AVerdict, keeping it when it is the first of its kind.
        void Add(TVerdict AVerdict, const TRowVerdict &ARow, const QString &AKey);
    };
    // The local changes that may stand against the rows of ADataSet that its filter lets through
    // (fLocal), and the latest stamp this site takes; false (with the lines of why) when they
    // cannot be read.
    bool LoadLocalChanges(const QString &ATableName, TkbmMemTable &ADataSet);
    // The units of ADataSet's rows and, for the table whose local changes were read, the verdict
    // of each row; false (with its line) when the units cannot be made.
    bool JudgeImport(const QString &ATableName, TkbmMemTable &ADataSet, TJudgement &AJudgement);
    // The verdict of the bound dataset's current row with the changes it names.
    TRowVerdict DescribeRow(TVerdict AVerdict) const;
    // The local row of ADataSet's current row, whose change here is ALocal, is one this task's
    // next export sends (its own selection, filters included, says so).
    bool SentByThisTask(const QString &ATableName, TDataSet &ADataSet, const TtlLocalChanges::TChange &ALocal);
    // The same, or a change made here that another task of this site still sends.
    bool StillToBeSent(const QString &ATableName, TDataSet &ADataSet, const TtlLocalChanges::TChange &ALocal);
    // The earliest last window's start of the other active tasks of this site that send the
    // table (0: one never sent); nullopt when none does. Asked once a table.
    std::optional<double> OtherExports(const QString &ATableName);
    // The EVENTS line of a row whose change here, not yet sent, met an arriving one.
    QString ChangedAtBothSitesText(const QString &ATableName, TDataSet &ADataSet, const TRowVerdict &AVerdict) const;
    // A query on the kit's read transaction (made on first use).
    TpFIBQuery &ReadQuery();
    // The one line of the rows of a table that stood.
    void WriteStood(const QString &ATableName, const TStood &AStood) const;
    // A change's stamp as the lines say it.
    static QString StampText(const TtlLocalChanges::TChange &AChange);
    // The error lines of a table whose statement the server refused while it was made ready;
    // false.
    bool StatementRefused(const QString &ATableName, const EFIBRefusedError &AError) const;
    bool CopyRecords(const QString &ATableName, TpFIBDataSet &ASource, TkbmMemTable &ATarget);
    void CopyRow(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget, const QList<TField *> &ATargets);
    void ProcessEvents() const;
    // EtlError when a row's work is open on the second write transaction: AWhat would commit it.
    void CheckOutsideRow(const QString &AWhat) const;
    void RunDelete(const QString &ASQL, const QVariantList &AValues);
    void RunDeleteOn(TpFIBTransaction &ATransaction, const QString &ASQL, const QVariantList &AValues);
    // The program ends (RunStopRequested): EtlRunStopped, with the line that says how far the
    // import of ATableName came, when it is the table of the import under way. A child table
    // imported inside its master's unit never stops. Read between two rows or units of every
    // step of an import, from its local changes to its last row.
    void StopWhenAsked(const QString &ATableName) const;
    // Says why ATableName, the table of the import under way, was not imported (the first
    // reason stands; a table that travels with it leaves it to its own lines); false.
    bool NotImported(const QString &ATableName, const QString &AReason);
    // The same for the table of the export under way.
    bool NotExported(const QString &ATableName, const QString &AReason);

    QString fMainWhereClause;
    TtlTaskExecuter &fTaskExecuter;
    bool fRespectFilterSerie = true;
    QString fImportSqlCommand;
    // The run's connection, the task executer's.
    TtlConnectionKit &fLocalKit;
    // The kit's parts under the names the row loops and services use.
    const std::unique_ptr<TpFIBTransaction> &fTR1Local = fLocalKit.TR1, &fTR2Local = fLocalKit.TR2,
                                            &fTW1Local = fLocalKit.TW1, &fTW2Local = fLocalKit.TW2;
    const std::unique_ptr<TpFIBDatabase> &fDBLocal = fLocalKit.DB;
    const std::unique_ptr<TpFIBDataSet> &fDS1Local = fLocalKit.DS1, &fDS2Local = fLocalKit.DS2;
    const std::unique_ptr<TpFIBQuery> &fQR1Local = fLocalKit.QR1, &fQR2Local = fLocalKit.QR2;
    double fExecuteSince = 0;
    double fExecuteUntil = 0;
    double fExportAheadOf = 0;
    double fExportDayLimit = 0;
    // The transaction of the row or unit being written, while one is (TRowTransaction).
    TpFIBTransaction *fRowTransaction = nullptr;
    // The table of the import under way, and what it came to so far.
    QString fImportTable;
    TtlTableImport fImport;
    // The table of the export under way, and what it came to so far.
    QString fExportTable;
    TtlTableExport fExport;
    // Why the row being exported cannot go out whole (RefuseExportedRow).
    std::optional<QString> fExportRowRefusal;
    // The local changes of the table being imported, and the latest stamp this site takes.
    TtlLocalChanges fLocal;
    QDateTime fLatestTaken;
    // The judgement of the table being imported, for the hooks (ImportWritesRow).
    const TJudgement *fJudgement = nullptr;
    std::unique_ptr<TpFIBQuery> fReadQuery;
    // The other tasks' window starts of the tables asked (TtlSyncTask::OtherExportsSince).
    QHash<QString, std::optional<double>> fOtherExports;
};
