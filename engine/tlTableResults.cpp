/*
 * Keeps the running totals of one table's export: copied rows per table, and rows held ahead with
 * their earliest stamp.
 */
#include "engine/tlTableResults.h"

void TtlTableExport::Count(const QString &ATableName)
{
    // A handful of tables, the same name row after row: the last one first.
    if (!Copied.isEmpty() && Copied.constLast().Table == ATableName) {
        ++Copied.last().Rows;
        return;
    }
    // Case is ignored here, so "items" after "ITEMS" adds to the same entry instead of opening a
    // second one.
    for (TTableRows &table : Copied)
        if (table.Table.compare(ATableName, Qt::CaseInsensitive) == 0) {
            ++table.Rows;
            return;
        }
    Copied.append({ATableName, 1});
}

qint64 TtlTableExport::CopiedRows(const QString &ATableName) const
{
    qint64 rows = 0;
    for (const TTableRows &table : Copied)
        if (ATableName.isEmpty() || table.Table.compare(ATableName, Qt::CaseInsensitive) == 0)
            rows += table.Rows;
    return rows;
}

void TtlTableExport::HoldAhead(qint64 AHeld, const QDateTime &AFirst)
{
    HeldAhead += AHeld;
    // Calls may come in any order; the earliest stamp stays.
    if (!FirstHeldAhead.isValid() || AFirst < FirstHeldAhead)
        FirstHeldAhead = AFirst;
}
