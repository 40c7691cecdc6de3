#pragma once

// The writing of one table's arriving rows into the local table, unit by unit under the table
// executer's hooks: one transaction per unit of work (a row of its own, or the rows of a group),
// committed when it is written, rolled back when one of its rows is refused, each row under the
// row guard (tlRowGuard.h) with its lines, as the judgement of the rows says (tlImportJudge.h):
// a unit with a row stamped past what this site takes is refused before anything of it runs, a
// row that does not stand is not written. Only the table of the import stops when the program
// ends, between two units; a child table written inside its master's unit never does.

#include "engine/tlRowJudgement.h"
#include "engine/tlTableResults.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class EDatabaseError;
class TDataSet;
class TkbmMemTable;
class TpFIBQuery;
class TpFIBTransaction;
class TtlImportStatement;
class TtlTableItem;
class TtlTableRun;

// What the writing asks of the table executer whose rows it writes. "Accept" is true on the way
// in; a hook may clear it.
class TtlImportHooks
{
public:
    virtual void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) = 0;
    virtual void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) = 0;
    virtual bool ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet, TpFIBTransaction &ATransaction) = 0;
    virtual void AfterImportRecord(const QString &ATableName, TDataSet &ADataSet) = 0;

protected:
    TtlImportHooks() = default;
    ~TtlImportHooks() = default;
    TtlImportHooks(const TtlImportHooks &) = default;
    TtlImportHooks &operator=(const TtlImportHooks &) = default;
};

class TtlImportWriter
{
public:
    TtlImportWriter(TtlTableRun &ARun, TtlImportHooks &AHooks) : fRun(ARun), fHooks(AHooks) {}

    // The import of ATableName begins: what it comes to starts empty. End: it is over.
    void Begin(const QString &ATableName);
    void End() { fTable.clear(); }
    // What the import under way (or the last one) came to so far.
    const TtlTableImport &Result() const { return fResult; }
    // The transaction of the row or unit being written, while one is.
    TpFIBTransaction *const &RowTransaction() const { return fRowTransaction; }

    // The rows of ADataSet (bound to AStatement) by AJudgement's units; AGroupColumns, the
    // columns that make a unit (empty: each row its own). False when a row or unit was refused.
    bool Write(const QString &ATableName, TkbmMemTable &ADataSet, TtlImportStatement &AStatement,
               const TtlImportJudgement &AJudgement, const QStringList &AGroupColumns);
    // ARow's current row filled into AStatement and, unless BeforeExecuteImportSQL declines it
    // (false), run: counted when the server wrote it, an event line when it did not. Raises what
    // the statement raises.
    bool WriteRow(TtlImportStatement &AStatement, TtlTableItem *AItem, TDataSet &ARow);
    // The two ERRORS lines of a row: the error's message, then the server's SQL message or,
    // for a value refused before it reached the server, the table and the row.
    void WriteRowError(const EDatabaseError &AError, const QString &ATableName, const QString &ARowText) const;
    // The program ends (RunStopRequested): EtlRunStopped, with the line that says how far the
    // import of ATableName came, when it is the table of the import under way. A child table
    // written inside its master's unit never stops. Read between two rows or units of every step
    // of an import, from its local changes to its last row.
    void StopWhenAsked(const QString &ATableName) const;
    // Says why ATableName, the table of the import under way, was not imported (the first
    // reason stands; a table that travels with it leaves it to its own lines); false.
    bool NotImported(const QString &ATableName, const QString &AReason);

private:
    class TRowTransaction;
    // How one row of an import went.
    enum class TRowImport : std::uint8_t { Written, Declined, Refused };
    using TVerdict = TtlRowJudgement::TVerdict;
    // The current row under the row guard: its statement, what goes with it (ImportRecordUnit)
    // and, in a group's transaction (AInGroup), AfterImportRecord; the lines of a refusal.
    TRowImport WriteUnitRow(const QString &ATableName, TDataSet &ADataSet, TtlImportStatement &AStatement,
                            TtlTableItem *AItem, bool AInGroup);
    // The line of a row whose companions could not all be written.
    void WriteUnitRefused(const QString &ATableName, TDataSet &ADataSet) const;
    // The "A incorporar registo" line of a row of a table the task lists, when the log shows it.
    void WriteRowProgress(TtlTableItem *AItem, TDataSet &ADataSet) const;

    TtlTableRun &fRun;
    TtlImportHooks &fHooks;
    QString fTable;
    TtlTableImport fResult;
    TpFIBTransaction *fRowTransaction = nullptr;
};
