#pragma once

// The changed rows of one table that an export takes. The condition is on the change columns the
// trigger keeps: stamped in the run's window (or, when the window is the run's own, from the change
// clock at its start up to a day past the server's clock, so that a change stamped ahead goes
// now), not written by an import, within the task's series and branch filters and the item's own
// export filter. The dataset reads every column the task exports, the short texts of text blob
// columns in the row; the rows stamped too far ahead to go are counted, and wait.

#include <QString>
#include <QStringList>

#include <vector>

class TDataSet;
struct TFIBColumnInfo;
class TpFIBDataSet;
class TtlTableItem;
class TtlTableRun;
struct TtlTableExport;

class TtlExportSelection
{
public:
    // The window and the clock's day are the task's for the run (ExecuteSince/Until,
    // ExportAheadOf, ExportDayLimit), read now.
    explicit TtlExportSelection(TtlTableRun &ARun);

    // The condition on AItem's table, whose columns AColumns has, for the window [ASince,
    // AUntil), with the task's series and branch filters when ARespect; with AHeldAhead, the
    // same rows' changes stamped too far ahead to go.
    QString Condition(const TtlTableItem &AItem, double ASince, double AUntil, bool ARespect, const TDataSet &AColumns,
                      bool AHeldAhead = false) const;
    // Readies ADataSet, on the run's connection, to select those rows of ATableName (AItem's
    // table) with every column but AItem's not exported; the rows held ahead are added to
    // AExport. True when at least one row qualifies.
    bool Prepare(const QString &ATableName, const TtlTableItem &AItem, TpFIBDataSet &ADataSet, double ASince,
                 double AUntil, bool ARespect, TtlTableExport &AExport);

    double Since() const { return fSince; }
    double Until() const { return fUntil; }

private:
    // The window is the run's own and its end before the change clock: changes stamped ahead of
    // it go now.
    bool TakesAhead(double AUntil) const;
    void ReadTextBlobsInRow(TpFIBDataSet &ADataSet, const QString &ATable, const QString &ACondition,
                            QStringList AColumns, const std::vector<TFIBColumnInfo> &ATextBlobs);

    TtlTableRun &fRun;
    double fSince = 0;
    double fUntil = 0;
    double fAheadOf = 0;
    double fDayLimit = 0;
};
