#pragma once

// The update-or-insert statement of one table's import: its text made from the local table's
// columns, prepared on a query with the written row's first key column returned (a row written
// is known without a request of its own), filled from the current row of the in-memory table
// and run. The statement matches on the table's primary key, or on a family's key when that is
// another one; without a key it is a plain insert.

#include <QString>
#include <QStringList>

#include <vector>

class TDataSet;
class TField;
class TFIBXSQLVAR;
class TpFIBQuery;

class TtlImportStatement
{
public:
    // The text for ATableName from ALocalColumns (the local table's columns as the run read
    // them) but ASkip: "UPDATE OR INSERT ..." when AKey is given, with "MATCHING (...)" when
    // AMatching is not the table's primary key ATableKey; empty when no column can be written.
    // EDatabaseError for a matching column that is no name.
    static QString Text(const QString &ATableName, const TDataSet &ALocalColumns, const QStringList &ASkip,
                        const QString &AKey, const QStringList &AMatching, const QStringList &ATableKey);
    // AText prepared on AQuery, returning AReturned (a key column) of the row written.
    static void Prepare(TpFIBQuery &AQuery, const QString &AText, const QString &AReturned);

    // The statement prepared on AQuery, which stays the caller's.
    explicit TtlImportStatement(TpFIBQuery &AQuery) : fQuery(AQuery) {}

    // Matches the statement's parameters to ARows' fields, once for a table (again when the rows
    // are another table's): a column the local table lacks never reaches the statement.
    void Bind(TDataSet &ARows);
    // The current row's values in the parameters; TL$FLAG set, so that the change tracking keeps
    // the row from going back out.
    void Fill();
    // Runs the filled statement: true when the server wrote a row.
    bool Execute();
    TpFIBQuery &Query() const { return fQuery; }

private:
    TpFIBQuery &fQuery;
    const TDataSet *fRows = nullptr;
    std::vector<const TField *> fFields; // per parameter, nullptr when the rows lack the column
    TFIBXSQLVAR *fFlag = nullptr;
};
