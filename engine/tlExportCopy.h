#pragma once

// The copy of one table's selected rows into the run's in-memory table, row by row under the
// table executer's hooks. A row the layer cannot read stops the table (the rows after it cannot
// be reached); a row that cannot be copied whole, or whose hooks refuse what travels with it
// (RefuseRow), is said in two ERRORS lines and fails the table, and the copy goes on. The rows
// that go with a master row (a family's children, copied from its hooks) count under their own
// table, their refusals under the master's; only the table's own rows stop when the program
// ends.

#include "engine/tlTableResults.h"

#include <QList>
#include <QString>

#include <optional>

class TDataSet;
class TField;
class TkbmMemTable;
class TpFIBDataSet;
class TtlTableRun;

// What a copy asks of the table executer whose rows it copies. "Accept" is true on the way in;
// a hook may clear it.
class TtlExportHooks
{
public:
    virtual void BeforeExportTable(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                                   bool &AAccept) = 0;
    virtual void BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                                    bool &AAccept) = 0;
    virtual void BeforeExportField(const QString &ATableName, TField &AField, bool &AAccept) = 0;
    virtual void AfterExportField(const QString &ATableName, TField &AField) = 0;
    virtual void AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget) = 0;
    virtual void AfterExportTable(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget) = 0;

protected:
    TtlExportHooks() = default;
    ~TtlExportHooks() = default;
    TtlExportHooks(const TtlExportHooks &) = default;
    TtlExportHooks &operator=(const TtlExportHooks &) = default;
};

class TtlExportCopy
{
public:
    TtlExportCopy(TtlTableRun &ARun, TtlExportHooks &AHooks);

    // The export of ATableName begins: what it comes to starts empty. End: it is over.
    void Begin(const QString &ATableName);
    void End() { fTable.clear(); }
    // What the export under way (or the last one) came to so far.
    TtlTableExport &Result() { return fResult; }

    // Copies ADataSet's rows of ATableName (the table's own, or rows that go with one of its
    // rows) into the table's in-memory table; false when they did not all go.
    bool CopyTable(const QString &ATableName, TpFIBDataSet &ADataSet);
    // Said from AfterExportRecord: the row cannot go out whole; AWhy says what of it could not be
    // copied. The first reason of a row is the one said.
    void RefuseRow(const QString &AWhy);
    // Says why ATableName, the table of the export under way, was not exported (the first reason
    // stands; a table that goes with its rows leaves it to its own lines); false.
    bool NotExported(const QString &ATableName, const QString &AReason);

private:
    bool CopyRecords(const QString &ATableName, TpFIBDataSet &ASource, TkbmMemTable &ATarget);
    void CopyRow(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget, const QList<TField *> &ATargets);

    TtlTableRun &fRun;
    TtlExportHooks &fHooks;
    QString fTable;
    TtlTableExport fResult;
    std::optional<QString> fRowRefusal;
};
