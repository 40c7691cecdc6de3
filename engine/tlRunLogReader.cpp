/*
 * Turns the stored EVENTS and ERRORS rows of one task into a single list. Lines runs the same
 * bounded query on each table through TableLines, which ends its query and transaction before it
 * returns, and then merges the two results in memory by their stamps. LogTexts picks the texts of
 * one kind out of such a list.
 */
#include "engine/tlRunLogReader.h"

#include "engine/tlDBUtils.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

using namespace Qt::StringLiterals;

TtlRunLogReader::TtlRunLogReader(TpFIBDatabase &ALogsDatabase) : fDatabase(ALogsDatabase) {}

QList<TtlLogLine> TtlRunLogReader::TableLines(TtlLogKind AKind, const QString &ATaskID, const QDateTime &ASince,
                                              const QDateTime &AUntil) const
{
    // AT_DATE is the date of TAG (one reading of the clock): its bounds let the server use the
    // task's index.
    QString sql = u"SELECT TAG, TEXT, PROCESS_ID FROM %1 WHERE TASK_ID = ?"_s.arg(
        AKind == TtlLogKind::Event ? u"EVENTS"_s : u"ERRORS"_s);
    QVariantList params{QString(ATaskID).remove(u'{').remove(u'}')};
    if (ASince.isValid()) {
        const QDateTime since = ToWallClock(ASince);
        sql += u" AND AT_DATE >= ? AND TAG >= ?"_s;
        params << since.date() << since;
    }
    if (AUntil.isValid()) {
        const QDateTime until = ToWallClock(AUntil);
        // With an end of 11 May 10:00 a line of 11 May 09:59 must pass, so the date test includes
        // the day and only the TAG test leaves out the end itself.
        sql += u" AND AT_DATE <= ? AND TAG < ?"_s;
        params << until.date() << until;
    }
    sql += u" ORDER BY ID"_s;

    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&fDatabase);
    tr.TRParams() = FIBReadOnlyParams();
    TpFIBQuery q;
    q.SetDatabase(&fDatabase);
    q.SetTransaction(&tr);
    q.SetOptions(qoStartTransaction);
    // Declared after the transaction and the query, so it runs before either is destroyed, also
    // when ExecWP throws; the query closes before its transaction commits.
    auto done = Finally([&] {
        q.Close();
        QuietlyCommit(&tr);
    });
    q.SetSQL(sql);
    q.ExecWP(params);
    QList<TtlLogLine> lines;
    for (; !q.Eof(); q.Next()) {
        TtlLogLine &line = lines.emplace_back();
        line.Kind = AKind;
        line.At = q.Fields()[0]->IsNull() ? QDateTime() : ToWallClock(q.Fields()[0]->AsDateTime());
        line.Text = q.Fields()[1]->AsString();
        line.RunID = q.Fields()[2]->AsString();
    }
    return lines;
}

QList<TtlLogLine> TtlRunLogReader::Lines(const QString &ATaskID, const QDateTime &ASince,
                                         const QDateTime &AUntil) const
{
    const QList<TtlLogLine> events = TableLines(TtlLogKind::Event, ATaskID, ASince, AUntil);
    const QList<TtlLogLine> errors = TableLines(TtlLogKind::Error, ATaskID, ASince, AUntil);
    // A merge, not a sort: a clock set back (the end of summer time) never reorders the lines
    // of one table.
    QList<TtlLogLine> lines;
    lines.reserve(events.size() + errors.size());
    qsizetype e = 0, r = 0;
    while (e < events.size() || r < errors.size()) {
        // Events at 10:00 and 10:02 with errors at 10:00 and 10:01 give event 10:00, error 10:00,
        // error 10:01, event 10:02. The size tests come first, so neither list is read past its
        // end.
        const bool takeEvent = r == errors.size() || (e < events.size() && !(errors[r].At < events[e].At));
        lines << (takeEvent ? events[e++] : errors[r++]);
    }
    return lines;
}

QStringList LogTexts(const QList<TtlLogLine> &ALines, TtlLogKind AKind)
{
    QStringList texts;
    for (const TtlLogLine &line : ALines)
        if (line.Kind == AKind)
            texts << line.Text;
    return texts;
}
