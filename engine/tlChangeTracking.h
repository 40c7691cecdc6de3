#pragma once

// The change tracking a task installs in its local ERP database: four domains and the database's
// change clock (the sequence TL$CLOCK) once per database, and per table four columns
// (TL$UUID_CREATE, TL$UUID_UPDATE, TL$STAMP, TL$FLAG), three indexes and a trigger, each made
// when missing, so that a table added to the task stamps its changes. The trigger stamps a
// change with the server's time, or the database's clock when that is later (the server's clock
// was set back), so the stamps of a database never go back; and never at or before the stamp of
// the change it replaces (one that an import brought from a site whose clock is ahead): a change
// made after another is later at every site. A trigger an earlier version made is made again at
// the next run.

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class TpFIBScripter;
class TtlSyncTask;
class TtlTableItem;

class TtlChangeTracking
{
public:
    // ATask outlives the tracking; its local connection carries the scripts.
    explicit TtlChangeTracking(TtlSyncTask &ATask);
    ~TtlChangeTracking();
    TtlChangeTracking(const TtlChangeTracking &) = delete;
    TtlChangeTracking &operator=(const TtlChangeTracking &) = delete;

    // Prepares the database and the table and adds the table to the task, active; nullptr when
    // the database does not open or a step fails (MetaDataErrorText says why).
    TtlTableItem *AddTable(const QString &ATableName);
    // The three script runners, made once and bound to the local connection as it is now.
    bool CreateMetaDataScripts();
    // The four domains and the change clock, each created when missing.
    bool CheckDBMetaData();
    // The four columns, three indexes and the trigger, each created when missing; True only
    // when all of them are there afterwards.
    bool CheckTableMetaData(const QString &ATableName);
    // The trigger of each of ATableNames that an earlier version made is made again as this
    // version makes it; "TABLE: reason" of each that could not be.
    QStringList UpgradeTriggers(const QStringList &ATableNames);
    // The task's table list becomes the local tables that carry TL$STAMP.
    void LoadTables();
    const QString &MetaDataErrorText() const { return fMetaDataErrorText; }
    // The per-table script texts with the %TABLE% placeholder.
    const QString &TableMetaDataSqlFields() const { return fScriptTableMetaDataSqlFields; }
    const QString &TableMetaDataSqlTrigger() const { return fScriptTableMetaDataSqlTrigger; }

    // Error flags of the change-tracking scripts.
    bool scriptTableMetaDataExecuteError = false;
    bool scriptDBMetaDataExecuteError = false;

private:
    void RunMetaDataScript(TpFIBScripter &AScripter, const QString &AText, bool &AErrorFlag);
    bool TableHasColumn(const QString &ATableName, const QString &AColumn);
    bool TableHasIndex(const QString &ATableName, const QString &AIndex);
    bool TableHasTrigger(const QString &ATableName);
    // The table's trigger is one an earlier version made.
    bool TriggerIsEarlier(const QString &ATableName);
    bool DomainExists(const QString &ADomain);
    bool ClockExists();
    bool LocalCatalogueHasRow(const QString &ASQL, const QVariantList &AParams);

    TtlSyncTask &fTask;
    std::unique_ptr<TpFIBScripter> fScriptTableMetaDataFields, fScriptTableMetaDataTrigger;
    QString fScriptTableMetaDataSqlFields, fScriptTableMetaDataSqlTrigger;
    std::unique_ptr<TpFIBScripter> fScriptDBMetaData;
    QString fMetaDataErrorText;
};
