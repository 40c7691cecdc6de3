#pragma once

// What a table executer needs of the run it works for, and no more: the task whose settings it
// reads, the run's context (its log, its stock queue, whether the program is ending), the run's
// in-memory tables with the local tables' columns, the run's one connection, and how long the
// stock queue may be waited for. The task executer (TtlTaskExecuter) is the program's run; a
// table executer, its parts and its tests need nothing else of it.

#include <QString>

#include <chrono>

class TDataSet;
class TtlConnectionKit;
class TtlRunContext;
class TtlRunTables;
class TtlSyncTask;

class TtlTableRun
{
public:
    virtual TtlSyncTask &SyncTask() const = 0;
    virtual const TtlRunContext &Context() const = 0;
    virtual TtlRunTables &RunTables() = 0;
    virtual TtlConnectionKit &LocalKit() = 0;
    virtual std::chrono::milliseconds StockQueueWaitLimit() const = 0;

    // The key of ADataSet's current row of ATableName as the lines name it, (ID=1): by the
    // task's key of the table, else the local table's primary key; empty when it has neither.
    QString RowText(const QString &ATableName, TDataSet &ADataSet);

protected:
    TtlTableRun() = default;
    ~TtlTableRun() = default;
    TtlTableRun(const TtlTableRun &) = default;
    TtlTableRun &operator=(const TtlTableRun &) = default;
};
