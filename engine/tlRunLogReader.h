#pragma once

// The run log as the logs database holds it: the EVENTS and ERRORS lines of one task between
// two times, for the log viewer and the tests. A line's time is the stamp the database gives it
// as it is written (TAG: the server's wall clock, to the millisecond).

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class TpFIBDatabase;

enum class TtlLogKind : std::uint8_t { Event, Error };

struct TtlLogLine
{
    TtlLogKind Kind = TtlLogKind::Event;
    // A wall-clock value (tlConvert.h), milliseconds included.
    QDateTime At;
    QString Text;
    // The run identifier without braces, as stored; empty for a line written outside a run.
    QString RunID;

    bool operator==(const TtlLogLine &) const = default;
};

class TtlRunLogReader
{
public:
    // Reads through ALogsDatabase (connected, the caller's), each call in a read-only
    // transaction of its own.
    explicit TtlRunLogReader(TpFIBDatabase &ALogsDatabase);

    // The lines of the task ATaskID (with or without braces) stamped from ASince (included) to
    // AUntil (excluded); an invalid bound leaves its side open. The bounds are read by their
    // date and time fields, as the wall clock shows them. In the order written: the lines of
    // each table in the order they were stored, the two tables merged by their stamps; of an
    // event and an error with the same stamp the event comes first (the tables keep no common
    // order).
    QList<TtlLogLine> Lines(const QString &ATaskID, const QDateTime &ASince = {}, const QDateTime &AUntil = {}) const;

private:
    QList<TtlLogLine> TableLines(TtlLogKind AKind, const QString &ATaskID, const QDateTime &ASince,
                                 const QDateTime &AUntil) const;

    TpFIBDatabase &fDatabase;
};

// The texts of the lines of one kind, in order.
QStringList LogTexts(const QList<TtlLogLine> &ALines, TtlLogKind AKind);
