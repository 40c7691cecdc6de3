// The run-log reader over the program's logs database: the lines of one task between two
// times, in the order written, with their kind, stamp, run and text as the writer gave them.

#include "engine/tlRunLogReader.h"
#include "engine/tlTaskClasses.h"

#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using tltest::TProgramInstall;

std::string Dump(const QList<TtlLogLine> &ALines)
{
    QStringList texts;
    for (const TtlLogLine &line : ALines)
        texts << u"%1 %2 %3 %4"_s.arg(line.Kind == TtlLogKind::Event ? u"E"_s : u"R"_s,
                                      line.At.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s), line.RunID, line.Text);
    return texts.join(u'\n').toStdString();
}

class RunLogReader : public ::testing::Test
{
protected:
    // Returns once the server's clock has passed the newest stamp of either table, so that the
    // next line's stamp is later than every line before it (the two tables share no order of
    // their own to tell lines of one millisecond apart).
    void PassNewestStamp()
    {
        const QVariant newest = fLogs->QueryValue(
            u"SELECT MAX(T) FROM (SELECT MAX(TAG) AS T FROM EVENTS UNION ALL SELECT MAX(TAG) FROM ERRORS)"_s);
        if (newest.isNull())
            return;
        while (fLogs->QueryValue(u"SELECT IIF(CAST('NOW' AS TIMESTAMP) > ?, 1, 0) FROM RDB$DATABASE"_s, {newest})
                   .toInt() == 0) {
        }
    }

    // A line with its stamps given, as a writer of the past left it; the trigger fills in only
    // what is not given.
    void Store(const QString &ATable, const QString &ATaskId, const QDateTime &AAt, const QString &AText)
    {
        fLogs->Execute(u"INSERT INTO %1 (TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, TAG, TEXT) "
                       "VALUES (?, 'R', ?, ?, ?, ?)"_s.arg(ATable),
                       {ATaskId, AAt.date(), AAt.time(), AAt, AText});
    }

    TProgramInstall fInstall;
    std::unique_ptr<TpFIBDatabase> fLogs = fInstall.Connect(u"trovelink_logs.fdb"_s);
};

TEST_F(RunLogReader, LinesOfTwoTasksAndTwoRunsComeApartInTheOrderWritten)
{
    TtlSyncTask a, b;
    const QString runA1 = u"{AAAAAAAA-0000-0000-0000-000000000001}"_s;
    const QString runA2 = u"{AAAAAAAA-0000-0000-0000-000000000002}"_s;
    const QString runB = u"{BBBBBBBB-0000-0000-0000-000000000001}"_s;
    a.SetExecuteID(runA1);
    b.SetExecuteID(runB);
    // Each step switches task or table, and comes after every line before it.
    const std::vector<std::function<void()>> steps = {
        [&] { a.WriteEventLog(u"a1 início"_s); },
        [&] { b.WriteEventLog(u"b início"_s); },
        [&] { a.WriteErrorLog(u"a1 erro"_s); },
        [&] { a.WriteEventLogs({u"a1 um"_s, u"a1 dois"_s}); },
        [&] { b.WriteErrorLog(u"b erro"_s); },
        [&] {
            a.SetExecuteID(runA2);
            a.WriteErrorLog(u"a2 erro"_s);
        },
        [&] { b.WriteEventLog(u"b fim"_s); },
        [&] { a.WriteEventLog(u"a2 fim"_s); },
    };
    for (const auto &step : steps) {
        PassNewestStamp();
        step();
    }

    const TtlRunLogReader reader(*fLogs);
    const QList<TtlLogLine> linesA = reader.Lines(a.ID());
    using K = TtlLogKind;
    const QString a1 = QString(runA1).remove(u'{').remove(u'}');
    const QString a2 = QString(runA2).remove(u'{').remove(u'}');
    const QList<std::tuple<K, QString, QString>> expectedA = {
        {K::Event, a1, u"a1 início"_s}, {K::Error, a1, u"a1 erro"_s}, {K::Event, a1, u"a1 um"_s},
        {K::Event, a1, u"a1 dois"_s},   {K::Error, a2, u"a2 erro"_s}, {K::Event, a2, u"a2 fim"_s},
    };
    ASSERT_EQ(linesA.size(), expectedA.size()) << Dump(linesA);
    for (qsizetype i = 0; i < linesA.size(); ++i) {
        EXPECT_EQ(linesA[i].Kind, std::get<0>(expectedA[i])) << i;
        EXPECT_EQ(linesA[i].RunID, std::get<1>(expectedA[i])) << i;
        EXPECT_EQ(linesA[i].Text, std::get<2>(expectedA[i])) << i;
        EXPECT_EQ(linesA[i].At.timeSpec(), Qt::UTC) << "a wall-clock value";
        if (i > 0) {
            EXPECT_LE(linesA[i - 1].At, linesA[i].At) << i;
        }
    }
    EXPECT_EQ(reader.Lines(a.IDWithoutBraces()), linesA) << "the identifier with or without braces";

    const QList<TtlLogLine> linesB = reader.Lines(b.ID());
    EXPECT_EQ(LogTexts(linesB, K::Event), (QStringList{u"b início"_s, u"b fim"_s}));
    EXPECT_EQ(LogTexts(linesB, K::Error), QStringList{u"b erro"_s});
    ASSERT_EQ(linesB.size(), 3) << Dump(linesB);
    EXPECT_EQ(linesB[1].Text, u"b erro"_s);

    // From the second run's first line on: the first run's lines stay out.
    const QList<TtlLogLine> second = reader.Lines(a.ID(), linesA[4].At);
    EXPECT_EQ(LogTexts(second, K::Event), QStringList{u"a2 fim"_s}) << Dump(second);
    EXPECT_EQ(LogTexts(second, K::Error), QStringList{u"a2 erro"_s}) << Dump(second);
    EXPECT_TRUE(reader.Lines(u"{00000000-0000-0000-0000-000000000000}"_s).isEmpty());
}

TEST_F(RunLogReader, TheFirstBoundIsIncludedAndTheSecondIsNotToTheMillisecond)
{
    const QString task = u"11111111-2222-3333-4444-555555555555"_s;
    const QDateTime midnight = WallClock(QDate(2026, 2, 10), QTime(0, 0));
    const QDateTime t1 = midnight.addMSecs(-2);
    const QDateTime t2 = midnight.addMSecs(-1);
    const QDateTime t3 = midnight;
    const QDateTime t4 = midnight.addMSecs(1);
    Store(u"EVENTS"_s, task, t1, u"1"_s);
    Store(u"ERRORS"_s, task, t2, u"2"_s);
    Store(u"EVENTS"_s, task, t3, u"3"_s);
    Store(u"ERRORS"_s, task, t4, u"4"_s);
    Store(u"EVENTS"_s, u"outra"_s, t2, u"de outra tarefa"_s);

    struct TCase
    {
        const char *Name;
        QDateTime Since, Until;
        QStringList Texts;
    };
    const QList<TCase> cases = {
        {"both open", {}, {}, {u"1"_s, u"2"_s, u"3"_s, u"4"_s}},
        {"since a stamp takes it", t2, {}, {u"2"_s, u"3"_s, u"4"_s}},
        {"until a stamp leaves it", {}, t3, {u"1"_s, u"2"_s}},
        {"across midnight", t2, t4, {u"2"_s, u"3"_s}},
        {"one millisecond", t3, t4, {u"3"_s}},
        {"empty window", t3, t3, {}},
        // A local value is read by its fields, as the wall clock shows them.
        {"local bounds", QDateTime(t2.date(), t2.time(), Qt::LocalTime), QDateTime(t4.date(), t4.time(), Qt::LocalTime),
         {u"2"_s, u"3"_s}},
    };
    const TtlRunLogReader reader(*fLogs);
    for (const TCase &c : cases) {
        const QList<TtlLogLine> lines = reader.Lines(task, c.Since, c.Until);
        QStringList texts;
        for (const TtlLogLine &line : lines)
            texts << line.Text;
        EXPECT_EQ(texts, c.Texts) << c.Name << "\n" << Dump(lines);
    }
    const QList<TtlLogLine> all = reader.Lines(task);
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[1].Kind, TtlLogKind::Error);
    EXPECT_EQ(all[1].At, t2);
    EXPECT_EQ(all[2].At, t3);
}

TEST_F(RunLogReader, EachTableKeepsItsOwnOrderWhenTheClockWasSetBack)
{
    // The end of summer time: the second 01:10 comes after the first 01:30.
    const QString task = u"11111111-2222-3333-4444-555555555555"_s;
    const QDate day(2026, 10, 25);
    Store(u"EVENTS"_s, task, WallClock(day, QTime(1, 30)), u"antes"_s);
    Store(u"EVENTS"_s, task, WallClock(day, QTime(1, 10)), u"depois"_s);
    const QList<TtlLogLine> lines = TtlRunLogReader(*fLogs).Lines(task);
    EXPECT_EQ(LogTexts(lines, TtlLogKind::Event), (QStringList{u"antes"_s, u"depois"_s})) << Dump(lines);
}

TEST_F(RunLogReader, TextsComeBackAsWritten)
{
    TtlSyncTask task;
    const QString bar = u"2026-12-16|10:00:00|texto com | no meio"_s;
    // Windows-1252 beyond Latin-1 (0x80-0x9F) too.
    const QString accents = u"Receção de câmbios: 100 € – œ Š ‰ ÿ"_s;
    QString longText;
    for (int i = 0; longText.size() < 100000; ++i)
        longText += u"linha %1 ção € | "_s.arg(i);
    task.WriteEventLog(bar);
    task.WriteErrorLog(accents);
    task.WriteEventLog(longText);
    // Short lines in a row go through the batched insert.
    task.WriteEventLogs({accents, bar});
    // A character the column cannot carry comes back as its code.
    task.WriteErrorLog(u"Łódź"_s);

    const QList<TtlLogLine> lines = TtlRunLogReader(*fLogs).Lines(task.ID());
    EXPECT_EQ(LogTexts(lines, TtlLogKind::Event), (QStringList{bar, longText, accents, bar}));
    EXPECT_EQ(LogTexts(lines, TtlLogKind::Error), (QStringList{accents, u"U+0141ódU+017A"_s}));
}

} // namespace
