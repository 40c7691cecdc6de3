#pragma once

// What one table's import or export came to, as the table executer returns it.

#include <QDateTime>
#include <QList>
#include <QString>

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
    // Held ahead: AHeld more rows, the first of them stamped AFirst.
    void HoldAhead(qint64 AHeld, const QDateTime &AFirst);
    static TtlTableExport NotExported(const QString &AReason)
    {
        TtlTableExport result;
        result.Failure = AReason;
        return result;
    }
};
