#pragma once

// The in-memory tables of one run, "kbm_" + table, held under the upper-cased table name, and
// the columns and primary keys of the local tables the run carries, read from the catalogue
// once a run: the in-memory tables of arriving rows are shaped by them, and so are the table
// executers' import statements. The readers of exchange files take their tables from here
// (ReceivedTable) and never reach the database: the columns of every table the task carries
// are read before the first file is (ReadTaskColumns).

#include "engine/tlTaskSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class EFIBRefusedError;
class TDataSet;
class TkbmMemTable;
class TpFIBDatabase;
class TpFIBDataSet;
class TpFIBTransaction;
class TtlConnectionKit;
class TtlRunContext;
class TtlSyncTask;

// A table name from outside (an exchange file) that is none of the task's tables.
class EtlForeignTableError : public EtlTaskError
{
public:
    using EtlTaskError::EtlTaskError;
};

class TtlRunTables
{
public:
    // The columns are read on AKit's connection, in a read transaction of their own.
    TtlRunTables(const TtlRunContext &AContext, TtlConnectionKit &AKit);
    ~TtlRunTables();
    TtlRunTables(const TtlRunTables &) = delete;
    TtlRunTables &operator=(const TtlRunTables &) = delete;

    // The run the tables belong to: its task, its log, its event pump.
    const TtlRunContext &Context() const { return fContext; }
    TtlSyncTask &Task() const;

    // --- the local tables' columns
    // The columns of every table the task carries (TaskTableNames), unless this run read them:
    // one statement prepared a table, no row read. A table the database refuses keeps the
    // refusal, raised again when its columns are asked for. A lost connection raises.
    void ReadTaskColumns();
    // The columns of the local table ATableName, as the database gives them (16-byte identifiers
    // and booleans as their raw types): an open, empty table. Read now when this run has not
    // read them; the server's refusal of the table raises (each time it is asked).
    const TkbmMemTable &LocalColumns(const QString &ATableName);
    // The primary-key columns of the local table ATableName in key order (empty: it has none),
    // read on AKit's connection when this run has not read them. A lost connection or the
    // server's refusal raises, and the next call reads again.
    QStringList PrimaryKey(const QString &ATableName);

    // --- the in-memory tables
    // A new table "kbm_" + name with the columns of ASource (nullptr: of the local table; the
    // name must then be one the task carries, EtlForeignTableError otherwise), 16-byte
    // identifier columns as 36-character texts; not opened, not held.
    std::unique_ptr<TkbmMemTable> CreateMemDataSet(const QString &ATableName, TDataSet *ASource);
    TkbmMemTable *FindMemDataSet(const QString &ATableName) const;
    // Holds the table under the upper-cased name; -1 for an empty name or no table, and a name
    // already held keeps its first table (the one offered is freed).
    int AddMemDataSet(const QString &ATableName, std::unique_ptr<TkbmMemTable> ADataSet);
    TkbmMemTable *FindOrAddMemDataSet(const QString &ATableName, TDataSet *ASource);
    // The table the rows of an exchange file's table go to, made on first use with the local
    // table's columns as ReadTaskColumns read them; no statement runs. EtlForeignTableError for a
    // name the task does not carry; the server's refusal of the table raises again; a usage
    // fault (EtlError) when the columns were not read before.
    TkbmMemTable *ReceivedTable(const QString &ATableName);
    void FreeMemDataSets();
    // The held tables in name order.
    QList<TkbmMemTable *> MemDataSets() const;
    QStringList MemDataSetNames() const;

    // The names of the task's tables and of the tables that travel with them (the names the
    // table executer of one of the task's tables is also registered under, its child tables),
    // each once.
    QStringList TaskTableNames() const;
    // The names that travel with the task's table ATableName (its table executer's other names,
    // the tables it carries), ATableName not among them.
    QStringList CarriedBy(const QString &ATableName) const;
    // ATableName is one of them, without regard to case.
    bool IsTaskTable(const QString &ATableName) const;

private:
    struct TNameLess
    {
        bool operator()(const QString &A, const QString &B) const { return A.compare(B, Qt::CaseInsensitive) < 0; }
    };
    // A table's columns, or why the database refused the table.
    struct TColumns
    {
        std::unique_ptr<TkbmMemTable> Shape;
        std::unique_ptr<EFIBRefusedError> Refusal;
    };
    TColumns &ReadColumns(const QString &ATableName);
    static const TkbmMemTable &Checked(const TColumns &AColumns);
    // EtlForeignTableError when the task does not carry ATableName.
    void CheckTaskTable(const QString &ATableName) const;
    // A new table "kbm_" + name with AShape's columns, 16-byte identifier columns as
    // 36-character texts.
    static std::unique_ptr<TkbmMemTable> ShapedMemDataSet(const QString &ATableName, const TDataSet &AShape);

    const TtlRunContext &fContext;
    TpFIBDatabase &fDB;
    const std::unique_ptr<TpFIBTransaction> fRead;
    const std::unique_ptr<TpFIBDataSet> fProbe;
    std::map<QString, TColumns, TNameLess> fColumns;
    std::map<QString, QStringList, TNameLess> fPrimaryKeys;
    bool fTaskColumnsRead = false;
    std::map<QString, std::unique_ptr<TkbmMemTable>, TNameLess> fMemDataSets;
};
