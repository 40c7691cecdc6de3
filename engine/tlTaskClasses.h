#pragma once

// The synchronisation task and its table list: the task's identity, its settings (a
// TtlTaskSettings value, tlTaskSettings.h), its tables and their storage (a TASKS row of the
// tasks database, the header and table-list INI texts, the task INI file) and its run log
// lines. Its connections (tlTaskConnections.h), its runs (tlTaskRun.h), its schedule
// (tlTaskSchedule.h) and the change tracking it installs in the ERP database
// (tlChangeTracking.h) are parts it owns; the task forwards to them under the names the rest of
// the program knows.
//
// Date-times are Delphi doubles (days since 1899-12-30, the fraction the wall-clock time of
// day; 0 is "not set"). Task identifiers are braced GUID texts; the databases hold them
// without the braces.

#include "engine/tlChangeTracking.h"
#include "engine/tlRunContext.h"
#include "engine/tlTaskConnections.h"
#include "engine/tlTaskRun.h"
#include "engine/tlTaskSchedule.h"
#include "engine/tlTaskSettings.h"
#include "platform/core/tlErrors.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TMyIniFile;
class TpFIBDatabase;
class TpFIBDataSet;
class TpFIBQuery;
class TpFIBTransaction;
class TtlSyncTask;
class TtlTableCollection;

// Ordinals are stored in the INI texts: never renumber.
enum TtlUpdateRule : std::uint8_t {
    tlurUpdateAlways = 0,
    tlurUpdateIfOlder = 1,
    tlurUpdateIfCondition = 2,
    tlurIgnoreUpdate = 3,
    tlurDeleteFirst = 4,
};

// What a run achieved, one bit per value.
enum TtlTaskResult : std::uint8_t {
    tltrProcessed = 0,
    tltrConverted = 1,
    tltrDelivered = 2,
    tltrExported = 3,
    tltrImported = 4,
};
class TtlTaskResults
{
public:
    void Include(TtlTaskResult AValue) { fBits |= std::uint8_t(1u << AValue); }
    void Exclude(TtlTaskResult AValue) { fBits &= std::uint8_t(~(1u << AValue)); }
    bool Contains(TtlTaskResult AValue) const { return (fBits & (1u << AValue)) != 0; }
    std::uint8_t Bits() const { return fBits; }
    bool operator==(const TtlTaskResults &) const = default;

private:
    std::uint8_t fBits = 0;
};

// Receives every log line a task writes.
using TtlSyncEventLog = std::function<void(TtlSyncTask &ASender, const QString &AText)>;

// ---------------------------------------------------------------- where the sites meet

// The names of the folders inside AFolder of the place where the sites meet (a shared folder,
// an FTP server); none when there are none or the folder cannot be read.
using TtlFolderNames = std::function<QStringList(const QString &AFolder)>;
// The folders (not links to them) inside a local or shared folder.
QStringList LocalFolderNames(const QString &AFolder);
// The peers' systems ignore letter case in file names, and so do the sites' folders here: ARoot
// joined with the relative folder AName ("/" or "\" between its parts), each part spelled as
// the folder there whose name differs from it in letter case at most: AName's own spelling
// when that is there, else the first such name in code order, so that every site that asks in
// the same spelling meets the same folder. A part that is not there, and those after it, keep
// AName's spelling.
QString FindFolderIgnoringCase(const QString &ARoot, const QString &AName, const TtlFolderNames &AFolders);
// The spelling a site's folder is asked for, and made with when it is missing: upper case.
QString SiteFolderName(const QString &AName);

// ---------------------------------------------------------------- linked tables

// One foreign-key column pair: MasterTable holds the foreign key, DetailTable is the table it
// references, MasterFields the foreign-key column, DetailFields the referenced column.
struct TtlLinkedTableInfo
{
    QString MasterTable;
    QString DetailTable;
    QString MasterFields;
    QString DetailFields;
};
// Entries of a TtlLinkedTableList, not owned.
using TtlLinkedTableArray = std::vector<const TtlLinkedTableInfo *>;

// The foreign keys among a task's tables: upper-cased constraint names, unsorted, each with
// its column pair (owned).
class TtlLinkedTableList
{
public:
    TtlLinkedTableList() = default;
    TtlLinkedTableList(const TtlLinkedTableList &) = delete;
    TtlLinkedTableList &operator=(const TtlLinkedTableList &) = delete;

    int Count() const { return static_cast<int>(fItems.size()); }
    const QString &Names(int AIndex) const;
    const TtlLinkedTableInfo *Info(int AIndex) const;
    // -1 for a table's reference to itself; the index of an entry with the same four texts
    // (trimmed, upper-cased) when there is one; else the new entry's index.
    int Add(const QString &AName, const QString &AMasterTable, const QString &ADetailTable,
            const QString &AMasterFields, const QString &ADetailFields);
    // The last entry with these four texts (as stored), -1 when none.
    int IndexOfLink(const QString &AMasterTable, const QString &ADetailTable, const QString &AMasterFields,
                    const QString &ADetailFields) const;
    void Delete(int AIndex);
    void Clear();
    // The entries whose MasterTable is the upper-cased table name, in list order.
    TtlLinkedTableArray GetLinkedTables(const QString &ATableName) const;

    void SaveToINI(TMyIniFile &AIniFile) const;
    bool LoadFromINI(const TMyIniFile &AIniFile);

private:
    struct TEntry
    {
        QString Name;
        std::unique_ptr<TtlLinkedTableInfo> Info;
    };
    std::vector<TEntry> fItems;
};

// ---------------------------------------------------------------- table items

// One ERP table of a task. Items are made by their collection (Add, Insert) and owned by it.
class TtlTableItem
{
public:
    explicit TtlTableItem(TtlTableCollection &ACollection);
    TtlTableItem(const TtlTableItem &) = delete;
    TtlTableItem &operator=(const TtlTableItem &) = delete;

    TtlTableCollection &Collection() const { return fCollection; }
    // Position in the collection.
    int Index() const;

    const QString &Name() const { return fName; }
    // Trailing blanks go; with the task's local database connected, an empty PrimaryKey is
    // looked up and the table's foreign keys are read.
    void SetName(const QString &AValue);
    const QString &PrimaryKey() const { return fPrimaryKey; }
    void SetPrimaryKey(const QString &AValue) { fPrimaryKey = AValue; }
    const QString &ParentTable() const { return fParentTable; }
    void SetParentTable(const QString &AValue) { fParentTable = AValue; }
    const QString &ExportFilter() const { return fExportFilter; }
    void SetExportFilter(const QString &AValue) { fExportFilter = AValue; }
    const QString &ImportFilter() const { return fImportFilter; }
    void SetImportFilter(const QString &AValue) { fImportFilter = AValue; }
    QStringList &DontImportFields() { return fDontImportFields; }
    const QStringList &DontImportFields() const { return fDontImportFields; }
    QStringList &DontExportFields() { return fDontExportFields; }
    const QStringList &DontExportFields() const { return fDontExportFields; }
    bool Active() const { return fActive; }
    void SetActive(bool AValue) { fActive = AValue; }
    TtlUpdateRule UpdateRules() const { return fUpdateRules; }
    void SetUpdateRules(TtlUpdateRule AValue) { fUpdateRules = AValue; }
    bool AllowImport() const { return fAllowImport; }
    void SetAllowImport(bool AValue) { fAllowImport = AValue; }
    bool AllowExport() const { return fAllowExport; }
    void SetAllowExport(bool AValue) { fAllowExport = AValue; }

    // -1 when the list already holds the name (without regard to case); else its new index.
    int AddDontImportField(const QString &AFieldName);
    int AddDontExportField(const QString &AFieldName);
    void DelDontImportField(const QString &AFieldName);
    void DelDontExportField(const QString &AFieldName);
    // Filters, flags and update rule, and the two field lists appended; not the name, key or
    // parent.
    bool CopyFrom(const TtlTableItem &AItem);
    // The table's foreign keys from the local database's catalogue into the collection's
    // linked-table list; the number of catalogue rows read.
    int LoadLinkedTables();

    // Section "Table\" + index.
    void SaveToINI(TMyIniFile &AIniFile) const;
    bool LoadFromINI(const TMyIniFile &AIniFile, int AIndex);

private:
    TtlTableCollection &fCollection;
    QString fName;
    QString fPrimaryKey;
    QString fParentTable;
    QString fExportFilter;
    QString fImportFilter;
    QStringList fDontImportFields;
    QStringList fDontExportFields;
    bool fActive = false;
    TtlUpdateRule fUpdateRules = tlurUpdateAlways;
    bool fAllowImport = true;
    bool fAllowExport = true;
};

// The tables of a task in insertion order, with the foreign keys found among them.
class TtlTableCollection
{
public:
    TtlTableCollection(TtlSyncTask *ATask, TtlTableItem *AOwner, TtlTableCollection *AParent);
    ~TtlTableCollection();
    TtlTableCollection(const TtlTableCollection &) = delete;
    TtlTableCollection &operator=(const TtlTableCollection &) = delete;

    TtlSyncTask *Task() const { return fTask; }
    TtlTableItem *GetOwner() const { return fOwner; }
    TtlTableCollection *Parent() const { return fParent; }
    int Level() const { return fLevel; }
    void SetLevel(int AValue) { fLevel = AValue; }
    TtlLinkedTableList &LinkedTableList() { return fLinkedTableList; }
    const TtlLinkedTableList &LinkedTableList() const { return fLinkedTableList; }

    int Count() const { return static_cast<int>(fItems.size()); }
    // EListError for an index outside the list.
    TtlTableItem &Items(int AIndex) const;
    int IndexOf(const TtlTableItem *AItem) const;

    // The item of that name (upper case), added when missing.
    TtlTableItem &Add(const QString &ATableName);
    // The item named as the upper-cased name, nullptr when none; one-entry cache.
    TtlTableItem *FindItemByName(const QString &ATableName);
    // A new unnamed item at AIndex.
    TtlTableItem &Insert(int AIndex);
    void Delete(int AIndex);
    void Clear();

    void SaveToINI(TMyIniFile &AIniFile) const;
    // Adds to or updates the items already there (nothing is removed); False at a table
    // section without a name.
    bool LoadFromINI(const TMyIniFile &AIniFile);

private:
    friend class TtlTableItem;
    TtlTableItem &Append();
    void ForgetCache()
    {
        fLastTableName.clear();
        fLastTableItem = nullptr;
    }

    TtlTableCollection *fParent;
    TtlTableItem *fOwner;
    TtlSyncTask *fTask;
    int fLevel;
    TtlLinkedTableList fLinkedTableList;
    QString fLastTableName;
    TtlTableItem *fLastTableItem = nullptr;
    std::vector<std::unique_ptr<TtlTableItem>> fItems;
};

// ---------------------------------------------------------------- the task

// A task: its identity, its settings (the accessors of TtlTaskSettings, which it is), its
// tables and the parts that connect, run, schedule and track it.
class TtlSyncTask : public TtlTaskSettings
{
public:
    TtlSyncTask();
    ~TtlSyncTask();
    TtlSyncTask(const TtlSyncTask &) = delete;
    TtlSyncTask &operator=(const TtlSyncTask &) = delete;

    // --- identity
    const QString &ID() const { return fID; }
    // Stored as given when it holds a "{", else between braces ("" becomes "{}").
    void SetID(const QString &AValue);
    // The identifier without its braces, as the databases hold it.
    QString IDWithoutBraces() const;

    // --- settings
    const TtlTaskSettings &Settings() const { return *this; }
    // The settings become AValue; the local connection is closed, and the next open uses the
    // database AValue names.
    void SetSettings(const TtlTaskSettings &AValue);
    // The local database's names; either closes the local connection (or makes its parts),
    // even for the name it already has. The next open uses the names then current.
    void SetLocalDBFileName(const QString &AValue);
    void SetLocalDBServerName(const QString &AValue);
    // The name the local connection opens: the server, ":" and the file; empty without a file.
    QString LocalDBName();

    // --- tables
    TtlTableCollection &Tables() { return *fTables; }
    const TtlTableCollection &Tables() const { return *fTables; }
    // The primary-key columns of a table from the local database's catalogue, joined by ";"
    // in key order; empty when the local database does not open or the table has none.
    QString GetTablePrimaryKey(const QString &ATableName);

    const QString &FileName() const { return fFileName; }
    const QString &TempFolder() const { return fTempFolder; }
    // AValue + the identifier's 32 hexadecimal digits + "/"; created when missing, with
    // access for the program's group (mode 2770) and for no one else.
    void SetTempFolder(const QString &AValue);
    const TtlSyncEventLog &OnExecuteEventLog() const { return fOnExecuteEventLog; }
    void SetOnExecuteEventLog(TtlSyncEventLog AValue) { fOnExecuteEventLog = std::move(AValue); }

    // --- exchange folders
    // FTPPath + each entry of FTPFolderList, in list order. EtlTaskError for an entry that
    // would leave the root (an absolute path, "..").
    QStringList GetFullFTPFolderList() const;
    // FTPPath + IDLocal, the site's own inbox; EtlTaskError when IDLocal would leave the root.
    QString GetLocalFolder() const;
    // The same folders as the place where the sites meet holds them, whatever the letter case
    // of IDLocal, of the entries and of the folders there (FindFolderIgnoringCase); one that is
    // not there yet in the case site folders are made in (SiteFolderName). EtlTaskError as above.
    QStringList FindFullFTPFolderList(const TtlFolderNames &AFolders) const;
    QString FindLocalFolder(const TtlFolderNames &AFolders) const;
    // Why the shared-folder task's exchange folders could not be made when its settings were
    // last read; empty when they are there. A run of the task then fails with it.
    const QString &FolderError() const { return fFolderError; }
    // True for a relative folder name that stays below the root it is joined to.
    static bool IsFolderBelowRoot(const QString &AName);

    // --- storage
    // The task's TASKS row; with AHeaderOnly the table list is not read. False when the tasks
    // database does not open or the row is missing (the task is then unchanged).
    bool LoadFromDB(bool AHeaderOnly);
    // Writes the row (inserted with both INI texts when missing); with AHeaderOnly an existing
    // row keeps its HEADER and TABLES.
    void SaveToDB(bool AHeaderOnly);
    // The earliest start of the next export window (a Delphi date, 0 for a task that never
    // exported) among the installation's other active tasks that export ATableName from this
    // task's local database; nullopt when none does. A change made here is still to be sent
    // by such a task when it is stamped at or after its window's start.
    std::optional<double> OtherExportsSince(const QString &ATableName);
    void Delete();
    // The task INI file "<ID>.ini" in AFolder.
    void SaveToINI(const QString &AFolder);
    void DeleteINI(const QString &AFolder);
    bool LoadFromINI(const QString &AFileName, bool AHeaderOnly, bool ADoConnect);
    bool ReLoadFromINI(bool AHeaderOnly);
    // Section "TrovelinkTask" (WriteHeaderKeys, ReadHeaderKeys). WriteHeader raises
    // EtlTaskError for a password whose stored form cannot be carried (nothing is written
    // then). ReadHeader also closes the local connection (the names are read) and, for a
    // shared folder, makes the exchange folders that are missing (FolderError).
    void WriteHeader(TMyIniFile &AIniFile);
    void ReadHeader(const TMyIniFile &AIniFile);
    // The two INI texts as stored in the TASKS row.
    QString HeaderText();
    QString TablesText() const;

    // --- run log: a line into EVENTS or ERRORS of the logs database, then to the callback. A
    // line the logs database cannot take (it does not open, or refuses the line) also goes to
    // standard error, so that it is not lost without a trace.
    void WriteEventLog(const QString &AText);
    void WriteErrorLog(const QString &AText);
    // Several EVENTS lines in one transaction of the logs database, in order.
    void WriteEventLogs(const QStringList &ATexts);

    // --- run (TtlTaskRun)
    bool Execute(bool AIsManualExecute, TtlTaskType AExecuteType, double AExecuteSince = 0, double AExecuteUntil = 0)
    {
        return fRun->Execute(AIsManualExecute, AExecuteType, AExecuteSince, AExecuteUntil);
    }
    const TtlRunOutcome &LastOutcome() const { return fRun->LastOutcome(); }
    bool IsRunning() const { return fRun->IsRunning(); }
    void ClearTempFolder() { fRun->ClearTempFolder(); }
    double Now() const { return fRun->Now(); }
    TtlRunServices &RunServices() { return fRun->RunServices(); }
    const TtlRunServices &RunServices() const { return fRun->RunServices(); }
    const QString &ExecuteID() const { return fRun->ExecuteID(); }
    void SetExecuteID(const QString &AValue) { fRun->SetExecuteID(AValue); }
    double LastTimeStamp() const { return fRun->LastTimeStamp(); }
    void SetLastTimeStamp(double AValue) { fRun->SetLastTimeStamp(AValue); }
    const QDateTime &LastClock() const { return fRun->LastClock(); }
    void SetLastClock(const QDateTime &AValue) { fRun->SetLastClock(AValue); }
    qint64 LastClockTransaction() const { return fRun->LastClockTransaction(); }
    void SetLastClockTransaction(qint64 AValue) { fRun->SetLastClockTransaction(AValue); }
    double ExecuteSince() const { return fRun->ExecuteSince(); }
    void SetExecuteSince(double AValue) { fRun->SetExecuteSince(AValue); }
    double ExecuteUntil() const { return fRun->ExecuteUntil(); }
    double ExportAheadOf() const { return fRun->ExportAheadOf(); }
    void SetExportAheadOf(double AValue) { fRun->SetExportAheadOf(AValue); }
    double ExportDayLimit() const { return fRun->ExportDayLimit(); }
    void SetExportDayLimit(double AValue) { fRun->SetExportDayLimit(AValue); }
    const QDateTime &LatestTaken() const { return fRun->LatestTaken(); }
    void SetExecuteUntil(double AValue) { fRun->SetExecuteUntil(AValue); }

    // --- schedule (TtlTaskSchedule)
    bool IsTaskScheduledNow() const { return fSchedule->IsTaskScheduledNow(); }
    void UpdateSchedule() { fSchedule->UpdateSchedule(); }
    double ExecuteLastRun() const { return fSchedule->ExecuteLastRun(); }
    void SetExecuteLastRun(double AValue) { fSchedule->SetExecuteLastRun(AValue); }
    double ExecuteNextRun() const { return fSchedule->ExecuteNextRun(); }
    void SetExecuteNextRun(double AValue) { fSchedule->SetExecuteNextRun(AValue); }

    // --- connections (TtlTaskConnections)
    TtlTaskConnections &Connections() const { return *fConnections; }
    // LoadFromDB calls it first.
    void DropLostConnections() { fConnections->DropLostConnections(); }
    bool OpenSyncDB() { return fConnections->OpenSyncDB(); }
    bool OpenLocalDB() { return fConnections->OpenLocalDB(); }
    void Close() { fConnections->Close(); }
    bool IsSQLError() const { return fConnections->IsSQLError(); }
    void ClearSQLError() { fConnections->ClearSQLError(); }
    const QString &SQLErrorText() const { return fConnections->SQLErrorText(); }
    TpFIBDatabase *tlLogsDB() const { return fConnections->tlLogsDB(); }
    TpFIBDatabase *tlTasksDB() const { return fConnections->tlTasksDB(); }
    TpFIBDatabase *DBLocal() const { return fConnections->DBLocal(); }
    TpFIBTransaction *TRLocal() const { return fConnections->TRLocal(); }
    TpFIBQuery *QR1Local() const { return fConnections->QR1Local(); }
    TpFIBDataSet *DS1Local() const { return fConnections->DS1Local(); }

    // --- change tracking in the local ERP database (TtlChangeTracking)
    TtlTableItem *AddTable(const QString &ATableName) { return fTracking->AddTable(ATableName); }
    bool CheckDBMetaData() { return fTracking->CheckDBMetaData(); }
    bool CheckTableMetaData(const QString &ATableName) { return fTracking->CheckTableMetaData(ATableName); }
    void LoadTables() { fTracking->LoadTables(); }
    QStringList UpgradeTriggers(const QStringList &ATableNames) { return fTracking->UpgradeTriggers(ATableNames); }
    const QString &MetaDataErrorText() const { return fTracking->MetaDataErrorText(); }
    const QString &TableMetaDataSqlFields() const { return fTracking->TableMetaDataSqlFields(); }
    const QString &TableMetaDataSqlTrigger() const { return fTracking->TableMetaDataSqlTrigger(); }

protected:
    // Run state, set by the run of the task.
    void SetRunning(bool AValue) { fRun->SetRunning(AValue); }

private:
    void WriteLog(const QString &ATable, const QStringList &ATexts);
    void WriteLogToStandardError(const QString &ATable, const QString &AText) const;
    QString TaskIniFileName(const QString &AFolder) const;
    // The shared folder's inbox and destinations, each made when missing (EStreamError).
    void CreateExchangeFolders() const;
    void ReplaceTables(const TMyIniFile &AIniFile);

    QString fID;
    std::unique_ptr<TtlTableCollection> fTables;
    QString fFileName;
    QString fTempFolder;
    QString fFolderError;
    TtlSyncEventLog fOnExecuteEventLog;
    // Made before the connections, whose local set binds the tracking scripts when it is made.
    std::unique_ptr<TtlChangeTracking> fTracking;
    std::unique_ptr<TtlTaskConnections> fConnections;
    std::unique_ptr<TtlTaskRun> fRun;
    std::unique_ptr<TtlTaskSchedule> fSchedule;
};

// ---------------------------------------------------------------- stored forms of values

// The TASKS columns hold Windows-1252 text (the connection encodes it): AText itself, or
// EtlTaskError naming AWhat for a character the code page lacks, before anything is written.
const QString &CheckedColumnText(const QString &AText, const QString &AWhat);
