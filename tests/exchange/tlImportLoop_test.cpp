// The one import loop of the exchange executers, driven through a unit source held in memory
// that fails at its Nth call: the order of the units, what stops the loop and what does not,
// when a unit is finished at its source, and a lost connection while a unit is read. The
// receiving site is real (the stand-in ERP through the Firebird test server, the XSV reader,
// 7zz, the run's log); the source is the stand-in, for faults no real inbox or mailbox makes on
// demand at a chosen step. The same rules over the real sources are in the NET/FTP and EMAIL
// executers' tests.

#include "exchange/tlAppliedUnits.h"
#include "exchange/tlExchangeExecuter.h"
#include "exchange/tlFileNames.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;
using tltest::Containing;
using tltest::Dump;
using tltest::TSite;

namespace {

// A row of TAB_CAMBIOS a unit carries, with the time of its change ("yyyy-MM-dd hh:mm:ss.zzz",
// as the sender's server stamped it) or none.
struct TRow
{
    int Id;
    QString Codigo;
    QString Nome;
    QString Stamp = {};
};

// An XSV file of TAB_CAMBIOS with these rows; with the change column when a row has a stamp.
QByteArray Xsv(const QList<TRow> &ARows)
{
    const bool stamped = std::any_of(ARows.begin(), ARows.end(), [](const TRow &ARow) { return !ARow.Stamp.isEmpty(); });
    QByteArray text = stamped ? "\\TTAB_CAMBIOS;4\n\\FID;0;25|CODIGO;10;1|NOME;60;1|TL$STAMP;0;11\n"
                              : "\\TTAB_CAMBIOS;3\n\\FID;0;25|CODIGO;10;1|NOME;60;1\n";
    for (const TRow &row : ARows) {
        text += QByteArray::number(row.Id) + '|' + row.Codigo.toUtf8() + '|' + row.Nome.toUtf8();
        if (stamped)
            text += '|' + row.Stamp.toUtf8();
        text += '\n';
    }
    return text;
}

// One unit as the memory source holds it.
struct TMemoryUnit
{
    QString Key;
    QList<QPair<QString, QByteArray>> Files; // name, content
    QList<TRow> Rows;                        // what it writes, to tell whether it is committed
    TtlUnitRead Restore = TtlUnitRead::Read;
    bool CutOnRestore = false; // cuts the executer's own connection as its files are put in place
    QString Sender = QStringLiteral("LJ1");
};

TMemoryUnit Unit(const QString &AKey, const QList<TRow> &ARows)
{
    return {AKey, {{AKey + u".xsv"_s, Xsv(ARows)}}, ARows};
}

// A unit as a site's export names it: its sender's UTC stamp, a counter, the sending site.
TMemoryUnit Stamped(const QString &AStamp, const QString &ASender, const QList<TRow> &ARows)
{
    TMemoryUnit unit = Unit(AStamp + u"-0-"_s + ASender + u"-Envio"_s, ARows);
    unit.Sender = ASender;
    return unit;
}

// A source held in memory. Every call counts; the call FailAt fails as a source that lost its
// way would: the listing offers nothing, a restore is left for later, a finish does not happen.
// A unit finished as stored, applied or refused is gone from it (set aside), a kept one waits;
// Again offers a gone one once more, as a copy of it would come. Like the inbox, a unit names
// its sender and stamp by its first file's name.
class TMemorySource : public TtlUnitSource
{
public:
    TMemorySource(TSite &ASite, std::vector<TMemoryUnit> AUnits) : fSite(ASite), fUnits(std::move(AUnits)) {}

    int FailAt = 0; // counted from 1; 0: none
    int Calls = 0;
    QStringList Trace;
    // Units finished as stored while a row of theirs was not committed.
    QStringList StoredUncommitted;
    TtlTaskExecuter *Executer = nullptr;

    void Again(const QString &AKey) { fGone.remove(AKey); }

    QStringList Waiting() const
    {
        QStringList keys;
        for (const TMemoryUnit &unit : fUnits)
            if (!fGone.contains(unit.Key))
                keys << unit.Key;
        return keys;
    }

    // Called as the listing starts (to take something away from under the run).
    std::function<void()> OnList;

    TtlUnitListing ListUnits(bool) override
    {
        Trace << u"list"_s;
        if (OnList)
            OnList();
        TtlUnitListing listing;
        if (Failed()) {
            listing.Whole = false;
            return listing;
        }
        for (const TMemoryUnit &unit : fUnits) {
            if (fGone.contains(unit.Key))
                continue;
            TtlExchangeUnit listed;
            listed.Key = unit.Key;
            listed.Sender = unit.Sender;
            for (const auto &file : unit.Files)
                listed.Files << file.first;
            listed.Stamp = ExchangeStampOf(listed.Files.value(0));
            listing.Units.push_back(std::move(listed));
        }
        return listing;
    }

    TtlUnitRead Restore(const TtlExchangeUnit &AUnit, const QString &AFolder) override
    {
        Trace << u"restore "_s + AUnit.Key;
        if (Failed())
            return TtlUnitRead::Later;
        TMemoryUnit &unit = Find(AUnit.Key);
        EXPECT_TRUE(QDir().mkpath(AFolder));
        for (const auto &[name, content] : unit.Files) {
            QFile file(JoinPath(AFolder, name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        if (unit.CutOnRestore) {
            unit.CutOnRestore = false;
            const QVariant id = Executer->DBLocal()->QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);
            fSite.Db().Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id});
        }
        return unit.Restore;
    }

    bool Finish(const TtlExchangeUnit &AUnit, const TtlUnitOutcome &AOutcome) override
    {
        static const char *const kKinds[] = {"stored", "refused", "kept", "applied"};
        // A unit that did not read whole says so: a copy of it may (a message is not confirmed).
        Trace << u"finish %1 %2%3"_s.arg(AUnit.Key, QString::fromLatin1(kKinds[int(AOutcome.Kind)]),
                                         AOutcome.Unreadable ? u" unreadable"_s : QString());
        if (Failed())
            return false;
        if (AOutcome.Kind == TtlUnitOutcomeKind::Stored && !Committed(Find(AUnit.Key)))
            StoredUncommitted << AUnit.Key;
        if (AOutcome.Kind != TtlUnitOutcomeKind::Kept)
            fGone.insert(AUnit.Key);
        return true;
    }

private:
    bool Failed() { return ++Calls == FailAt; }

    TMemoryUnit &Find(const QString &AKey)
    {
        for (TMemoryUnit &unit : fUnits)
            if (unit.Key == AKey)
                return unit;
        ADD_FAILURE() << AKey.toStdString() << " is no unit of the source";
        return fUnits.front();
    }

    // Every row of the unit as another connection sees it now.
    bool Committed(const TMemoryUnit &AUnit) const
    {
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(&fSite.Db());
        tr.SetTPBMode(tpbReadCommitted);
        tr.StartTransaction();
        TpFIBQuery q;
        q.SetDatabase(&fSite.Db());
        q.SetTransaction(&tr);
        q.SetSQL(u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE ID = ? AND CODIGO = ? AND NOME = ?"_s);
        bool all = true;
        for (const TRow &row : AUnit.Rows) {
            q.ExecWP({row.Id, row.Codigo, row.Nome});
            all = all && q.Fields()[0]->AsInteger() == 1;
            q.Close();
        }
        tr.Commit();
        return all;
    }

    TSite &fSite;
    std::vector<TMemoryUnit> fUnits;
    QSet<QString> fGone;
};

// The exchange executer over the memory source.
class TMemoryExecuter : public TtlExchangeExecuter
{
public:
    TMemoryExecuter(TtlSyncTask &ATask, TMemorySource &ASource) : TtlExchangeExecuter(ATask), fSource(ASource)
    {
        fSource.Executer = this;
    }

protected:
    TtlUnitSource &UnitSource() override { return fSource; }

private:
    TMemorySource &fSource;
};

class ImportLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fB = std::make_unique<TSite>(fInstall, fErp, u"site b.fdb"_s, u"LJ2"_s, tlttImport, fUnused);
        fB->Task().SetZipActive(true);
        // The sites it takes exchanges from.
        fB->Task().FTPFolderList() = QStringList{u"LJ1"_s, u"LJ3"_s};
    }

    // The site's import, its transport the memory source.
    void Run(TMemorySource &ASource)
    {
        fB->TaskExecuters().Clear();
        fB->TaskExecuters().Register(&typeid(TMemoryExecuter), u"NET"_s, [&ASource](TtlSyncTask &ATask) {
            return std::unique_ptr<TtlTaskExecuter>(new TMemoryExecuter(ATask, ASource));
        });
        fB->Run(tlttImport);
    }

    std::unique_ptr<TpFIBDatabase> Logs() const { return fInstall.Connect(u"trovelink_logs.fdb"_s); }

    QString Rows()
    {
        return fB->Value(u"SELECT LIST(ID || '=' || NOME, ',') FROM (SELECT * FROM TAB_CAMBIOS ORDER BY ID)"_s)
            .toString();
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    tltest::TExchange fUnused;
    std::unique_ptr<TSite> fB;
};

struct TLoopCase
{
    const char *Name;
    std::function<std::vector<TMemoryUnit>()> Units;
    QStringList Trace; // after the listing
    const char *Rows;  // ID=NOME of TAB_CAMBIOS after the run
    bool Succeeded;
    // Units an earlier import read first; after it the receiver changes every row it holds
    // (its NOME gains " (B)"), as a later edit of its own.
    std::function<std::vector<TMemoryUnit>()> Before = {};
    const char *Line = ""; // a line the run writes (events or errors), in part
};

class ImportLoopCases : public ImportLoop, public ::testing::WithParamInterface<TLoopCase>
{};

TEST_P(ImportLoopCases, EachUnitEndsAsItsFaultSays)
{
    const TLoopCase &c = GetParam();
    if (c.Before) {
        TMemorySource before(*fB, c.Before());
        Run(before);
        fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = NOME || ' (B)'"_s);
    }
    TMemorySource source(*fB, c.Units());
    Run(source);
    EXPECT_EQ(source.Trace, QStringList{u"list"_s} + c.Trace) << Dump(fB->Errors());
    EXPECT_EQ(Rows(), QString::fromUtf8(c.Rows)) << Dump(fB->Errors());
    EXPECT_EQ(fB->Task().LastOutcome().Result, c.Succeeded ? TtlRunResult::Succeeded : TtlRunResult::Failed)
        << Dump(fB->Errors());
    EXPECT_TRUE(source.StoredUncommitted.isEmpty()) << Dump(source.StoredUncommitted);
    EXPECT_FALSE(Containing(fB->Events() + fB->Errors(), QString::fromUtf8(c.Line)).isEmpty())
        << Dump(fB->Events() + fB->Errors());
}

// Units of an export of LJ1 at 10:00:00.00N (N = AMilli), and of LJ3 at 09:00.
TMemoryUnit OfLJ1(int AMilli, const QList<TRow> &ARows)
{
    return Stamped(u"20240101_10000000%1"_s.arg(AMilli), u"LJ1"_s, ARows);
}
const QString kLJ1At8 = u"20240101_100000008-0-LJ1-Envio"_s;
// The changes the units of LJ1 at 10:00:00.008 and .009 carry.
const QString kAt8 = u"2024-01-01 10:00:00.008"_s;
const QString kAt9 = u"2024-01-01 10:00:00.009"_s;
// A change stamped days ahead of the clock.
QString AheadRow()
{
    return QDateTime::currentDateTime().addDays(3).toString(u"yyyy-MM-dd hh:mm:ss.zzz"_s);
}
const QString kLJ1At9 = u"20240101_100000009-0-LJ1-Envio"_s;
// A change made an hour ahead of the clock: later than any the receiver makes during the test.
QString SoonRow()
{
    return QDateTime::currentDateTime().addSecs(3600).toString(u"yyyy-MM-dd hh:mm:ss.zzz"_s);
}

INSTANTIATE_TEST_SUITE_P(
    Units, ImportLoopCases,
    ::testing::Values(TLoopCase{"OldestFirst",
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        Unit(u"20240101_000000000-0-LJ1-a"_s, {{1, u"USD"_s, u"um"_s}}),
                                        Unit(u"20240101_000000001-0-LJ1-a"_s, {{1, u"USD"_s, u"dois"_s}})};
                                },
                                {u"restore 20240101_000000000-0-LJ1-a"_s, u"finish 20240101_000000000-0-LJ1-a stored"_s,
                                 u"restore 20240101_000000001-0-LJ1-a"_s,
                                 u"finish 20240101_000000001-0-LJ1-a stored"_s},
                                "1=dois",
                                true},
                      TLoopCase{"APassingCauseStopsTheLoop",
                                [] {
                                    TMemoryUnit first = Unit(u"u1"_s, {{1, u"USD"_s, u"um"_s}});
                                    first.Restore = TtlUnitRead::Later;
                                    return std::vector<TMemoryUnit>{first, Unit(u"u2"_s, {{2, u"EUR"_s, u"dois"_s}})};
                                },
                                {u"restore u1"_s, u"finish u1 kept"_s},
                                "",
                                false},
                      TLoopCase{"AUnitThatDoesNotReadIsRefusedAndTheNextOneImports",
                                [] {
                                    TMemoryUnit first{u"u1"_s, {{u"u1.xsv"_s, "not;an\nxsv"}}, {}};
                                    return std::vector<TMemoryUnit>{first, Unit(u"u2"_s, {{2, u"EUR"_s, u"dois"_s}})};
                                },
                                {u"restore u1"_s, u"finish u1 refused unreadable"_s, u"restore u2"_s,
                                 u"finish u2 stored"_s},
                                "2=dois",
                                false},
                      TLoopCase{"AUnitWhoseFilesCannotBeRestoredIsRefused",
                                [] {
                                    TMemoryUnit first = Unit(u"u1"_s, {{1, u"USD"_s, u"um"_s}});
                                    first.Restore = TtlUnitRead::Refused;
                                    return std::vector<TMemoryUnit>{first, Unit(u"u2"_s, {{2, u"EUR"_s, u"dois"_s}})};
                                },
                                {u"restore u1"_s, u"finish u1 refused"_s, u"restore u2"_s, u"finish u2 stored"_s},
                                "2=dois",
                                false},
                      TLoopCase{"AUnitWithARowTheServerRefusesIsRefusedAndTheNextOneImports",
                                [] {
                                    // Two rows of one code: the unique index takes the first only.
                                    return std::vector<TMemoryUnit>{
                                        Unit(u"u1"_s, {{1, u"USD"_s, u"um"_s}, {2, u"USD"_s, u"outro"_s}}),
                                        Unit(u"u2"_s, {{3, u"EUR"_s, u"tres"_s}})};
                                },
                                {u"restore u1"_s, u"finish u1 refused"_s, u"restore u2"_s, u"finish u2 stored"_s},
                                "1=um,3=tres",
                                false},
                      // Refused for what the receiver cannot take, not for its bytes: a copy of
                      // it would not read either.
                      TLoopCase{"AUnitOfATableTheTaskDoesNotCarryIsRefused",
                                [] {
                                    TMemoryUnit first{u"u1"_s, {{u"u1.xsv"_s, "\\TSISTEMA;1\n\\FID;0;3\n1\n"}}, {}};
                                    return std::vector<TMemoryUnit>{first, Unit(u"u2"_s, {{2, u"EUR"_s, u"dois"_s}})};
                                },
                                {u"restore u1"_s, u"finish u1 refused"_s, u"restore u2"_s, u"finish u2 stored"_s},
                                "2=dois",
                                false},
                      // A resend, a second delivery, a copy: it goes unwritten, and the receiver's
                      // later change stands.
                      TLoopCase{"AUnitAppliedBeforeGoesUnread",
                                [] { return std::vector<TMemoryUnit>{OfLJ1(8, {{1, u"USD"_s, u"enviado"_s}})}; },
                                {u"restore "_s + kLJ1At8, u"finish %1 applied"_s.arg(kLJ1At8)},
                                "1=enviado (B)",
                                true,
                                [] { return std::vector<TMemoryUnit>{OfLJ1(8, {{1, u"USD"_s, u"enviado"_s}})}; },
                                "já foi importada a "},
                      // What it carries tells a copy, not its name.
                      TLoopCase{"ACopyUnderAnotherNameGoesUnread",
                                [] {
                                    TMemoryUnit copy = OfLJ1(8, {{1, u"USD"_s, u"enviado"_s}});
                                    copy.Key = u"s11_copy"_s;
                                    copy.Files[0].first = u"s11_copy.xsv"_s;
                                    return std::vector<TMemoryUnit>{copy};
                                },
                                {u"restore s11_copy"_s, u"finish s11_copy applied"_s},
                                "1=enviado (B)",
                                true,
                                [] { return std::vector<TMemoryUnit>{OfLJ1(8, {{1, u"USD"_s, u"enviado"_s}})}; },
                                "A sincronização s11_copy já foi importada a "},
                      // A copy of an applied file beside a new one: the unit is read whole, the
                      // copy's row meets the receiver's later change and stands aside.
                      TLoopCase{"ACopyOfAnAppliedFileBesideANewOneIsReadWithIt",
                                [] {
                                    TMemoryUnit both = OfLJ1(9, {{2, u"EUR"_s, u"novo"_s, kAt9}});
                                    both.Files.prepend(OfLJ1(8, {{1, u"USD"_s, u"enviado"_s, kAt8}}).Files[0]);
                                    return std::vector<TMemoryUnit>{both};
                                },
                                {u"restore "_s + kLJ1At9, u"finish %1 stored"_s.arg(kLJ1At9)},
                                "1=enviado (B),2=novo",
                                true,
                                [] { return std::vector<TMemoryUnit>{OfLJ1(8, {{1, u"USD"_s, u"enviado"_s, kAt8}})}; },
                                "Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos: esta base de "
                                "dados tem uma alteração mais recente de cada um"},
                      // Another exchange of the same stamp (another archive of one export) is no
                      // older than the newest.
                      TLoopCase{"AUnitOfTheSameStampAsTheNewestIsRead",
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        Unit(u"20240101_100000008-1-LJ1-Envio"_s, {{2, u"EUR"_s, u"mesmo"_s}})};
                                },
                                {u"restore 20240101_100000008-1-LJ1-Envio"_s,
                                 u"finish 20240101_100000008-1-LJ1-Envio stored"_s},
                                "1=v8 (B),2=mesmo",
                                true,
                                [] { return std::vector<TMemoryUnit>{OfLJ1(8, {{1, u"USD"_s, u"v8"_s}})}; }},
                      // A site's name in any letter case is the site the task takes exchanges
                      // from.
                      TLoopCase{"TheSenderIsOneSiteWhateverItsLetterCase",
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        Stamped(u"20240101_100000008"_s, u"lj1"_s, {{2, u"EUR"_s, u"v8"_s, kAt8}})};
                                },
                                {u"restore 20240101_100000008-0-lj1-Envio"_s,
                                 u"finish 20240101_100000008-0-lj1-Envio stored"_s},
                                "2=v8",
                                true},
                      // A row stamped more than a day ahead of the receiver's clock refuses its
                      // unit; a stamp in a name orders nothing, ahead or not.
                      TLoopCase{"ARowStampedADayAheadRefusesItsUnitAndANameOrdersNothing",
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        Stamped(u"20240101_000000000"_s, u"LJ1"_s, {{1, u"USD"_s, u"futuro"_s, AheadRow()}}),
                                        Stamped(u"99991231_235959999"_s, u"LJ1"_s, {{2, u"EUR"_s, u"fim"_s, kAt8}}),
                                        OfLJ1(8, {{1, u"USD"_s, u"v8"_s, kAt8}})};
                                },
                                {u"restore 20240101_000000000-0-LJ1-Envio"_s,
                                 u"finish 20240101_000000000-0-LJ1-Envio refused"_s,
                                 u"restore 99991231_235959999-0-LJ1-Envio"_s,
                                 u"finish 99991231_235959999-0-LJ1-Envio stored"_s, u"restore "_s + kLJ1At8,
                                 u"finish %1 stored"_s.arg(kLJ1At8)},
                                "1=v8,2=fim",
                                false,
                                {},
                                "mais de um dia à frente do relógio deste local"},
                      // Late is not wrong: a unit older than one applied before is read, its
                      // rows newer than the receiver's written, the others left with one line.
                      TLoopCase{"AUnitOlderThanOneAppliedWritesWhatIsNewer",
                                [] {
                                    TMemoryUnit late =
                                        OfLJ1(8, {{1, u"USD"_s, u"v8"_s, kAt8}, {2, u"EUR"_s, u"so no v8"_s, kAt8}});
                                    late.Rows = {{2, u"EUR"_s, u"so no v8"_s}}; // what it writes
                                    return std::vector<TMemoryUnit>{
                                        late,
                                        Stamped(u"20240101_090000000"_s, u"LJ3"_s, {{3, u"GBP"_s, u"de LJ3"_s, kAt8}})};
                                },
                                {u"restore "_s + kLJ1At8, u"finish %1 stored"_s.arg(kLJ1At8),
                                 u"restore 20240101_090000000-0-LJ3-Envio"_s,
                                 u"finish 20240101_090000000-0-LJ3-Envio stored"_s},
                                "1=v9 (B),2=so no v8,3=de LJ3",
                                true,
                                [] { return std::vector<TMemoryUnit>{OfLJ1(9, {{1, u"USD"_s, u"v9"_s, kAt9}})}; },
                                "Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos"},
                      // Its change is later than the receiver's, made after the first.
                      TLoopCase{"AUnitNewerThanTheNewestAppliedIsRead",
                                [] { return std::vector<TMemoryUnit>{OfLJ1(9, {{1, u"USD"_s, u"v9"_s, SoonRow()}})}; },
                                {u"restore "_s + kLJ1At9, u"finish %1 stored"_s.arg(kLJ1At9)},
                                "1=v9",
                                true,
                                [] { return std::vector<TMemoryUnit>{OfLJ1(8, {{1, u"USD"_s, u"v8"_s}})}; }},
                      // Some rows of it refused: it comes again only when a person brings it back
                      // (from "recusados"), and is read again; its written row, which carries no
                      // change, stands against the receiver's later one.
                      TLoopCase{"AUnitAppliedInPartIsReadAgainWhenItComesAgain",
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        OfLJ1(8, {{1, u"USD"_s, u"um"_s}, {2, u"USD"_s, u"outro"_s}})};
                                },
                                {u"restore "_s + kLJ1At8, u"finish %1 refused"_s.arg(kLJ1At8)},
                                "1=um (B)",
                                false,
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        OfLJ1(8, {{1, u"USD"_s, u"um"_s}, {2, u"USD"_s, u"outro"_s}})};
                                },
                                "Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos: chegaram sem a "
                                "data da sua alteração"},
                      // Nothing of it was written: it is read again.
                      TLoopCase{"AUnitRefusedUnwrittenIsReadAgain",
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        {kLJ1At8, {{kLJ1At8 + u".xsv"_s, "not;an\nxsv"}}, {}}};
                                },
                                {u"restore "_s + kLJ1At8, u"finish %1 refused unreadable"_s.arg(kLJ1At8)},
                                "",
                                false,
                                [] {
                                    return std::vector<TMemoryUnit>{
                                        {kLJ1At8, {{kLJ1At8 + u".xsv"_s, "not;an\nxsv"}}, {}}};
                                }}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// A unit whose rows are written but that its source cannot finish stays there, and nothing
// after it is written: the next run writes it again before the newer one, never after.
TEST_F(ImportLoop, AUnitItsSourceCannotFinishStaysAndNothingNewerIsWrittenFirst)
{
    TMemorySource source(*fB, {Unit(u"u1"_s, {{1, u"USD"_s, u"velho"_s}}), Unit(u"u2"_s, {{1, u"USD"_s, u"novo"_s}})});
    source.FailAt = 3; // list, restore u1, finish u1
    Run(source);
    EXPECT_EQ(source.Trace, (QStringList{u"list"_s, u"restore u1"_s, u"finish u1 stored"_s}));
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(source.Waiting(), (QStringList{u"u1"_s, u"u2"_s}));

    source.FailAt = 0;
    Run(source);
    EXPECT_TRUE(source.Waiting().isEmpty());
    EXPECT_EQ(Rows(), u"1=novo"_s);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
}

// A task with a password takes only archives encrypted with it: anything else is refused
// unread, without even being restored, and the encrypted archive after it imports.
TEST_F(ImportLoop, APasswordTaskRefusesWhatIsNoEncryptedArchiveUnread)
{
    fB->Task().SetZipPassword(u"s3nha"_s);
    QTemporaryDir folder;
    const QString xsv = folder.filePath(u"cambios.xsv"_s);
    QFile file(xsv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Xsv({{2, u"EUR"_s, u"dois"_s}}));
    file.close();
    const QString archive = folder.filePath(u"u2.7z"_s);
    const tltest::TProgramRun made = tltest::Run7zz(
        {u"a"_s, u"-t7z"_s, u"-ps3nha"_s, u"-mhe=on"_s, u"-y"_s, u"-bso0"_s, archive, xsv});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    QFile packed(archive);
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    TMemoryUnit second{u"u2"_s, {{u"u2.7z"_s, packed.readAll()}}, {{2, u"EUR"_s, u"dois"_s}}};
    TMemorySource source(*fB, {Unit(u"u1"_s, {{1, u"USD"_s, u"um"_s}}), second});
    Run(source);
    EXPECT_EQ(source.Trace, (QStringList{u"list"_s, u"finish u1 refused"_s, u"restore u2"_s, u"finish u2 stored"_s}));
    EXPECT_TRUE(fB->Errors().contains(u"O ficheiro u1.xsv não vem num arquivo cifrado com a senha da tarefa."_s))
        << Dump(fB->Errors());
    EXPECT_EQ(Rows(), u"2=dois"_s);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
}

// The connection lost as a unit's files are put in place is no fault of the unit's (the read of
// the task's columns, the first statement before its first file, meets the loss): it is kept,
// nothing after it is read, the run fails with the reason; the next run writes both.
TEST_F(ImportLoop, AConnectionLostWhileAUnitIsReadKeepsIt)
{
    TMemoryUnit first = Unit(u"u1"_s, {{1, u"USD"_s, u"um"_s}});
    first.CutOnRestore = true;
    TMemorySource source(*fB, {first, Unit(u"u2"_s, {{2, u"EUR"_s, u"dois"_s}})});
    Run(source);
    EXPECT_EQ(source.Trace, (QStringList{u"list"_s, u"restore u1"_s, u"finish u1 kept"_s}));
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(fB->Task().LastOutcome().Reason.startsWith(u"A ligação à base de dados perdeu-se"_s))
        << fB->Task().LastOutcome().Reason.toStdString();
    EXPECT_EQ(source.Waiting(), (QStringList{u"u1"_s, u"u2"_s}));
    EXPECT_EQ(Rows(), QString());

    Run(source);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Rows(), u"1=um,2=dois"_s);
    EXPECT_TRUE(source.Waiting().isEmpty());
}

// Whichever call of the source fails, the run does not succeed, no unit is finished as stored
// before its rows are committed, nothing is refused for a fault that is not the unit's, and the
// next sound run brings every unit in order: the newest value last.
TEST_F(ImportLoop, WhicheverSourceCallFailsNoUnitGoesThatWasNotStored)
{
    const auto units = [] {
        std::vector<TMemoryUnit> all;
        for (int i = 1; i <= 3; ++i)
            all.push_back(
                Unit(u"u%1"_s.arg(i), {{i, u"C%1"_s.arg(i), u"n%1"_s.arg(i)}, {100, u"X"_s, u"versao %1"_s.arg(i)}}));
        return all;
    };
    TMemorySource sound(*fB, units());
    Run(sound);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    const int calls = sound.Calls;
    ASSERT_EQ(calls, 7); // the listing, and each unit's restore and finish

    for (int failAt = 1; failAt <= calls; ++failAt) {
        SCOPED_TRACE(failAt);
        // The same units again, as new: their content is no copy of the sound run's.
        fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
        Logs()->Execute(u"DELETE FROM APPLIED_UNITS"_s);
        TMemorySource source(*fB, units());
        source.FailAt = failAt;
        Run(source);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_TRUE(source.StoredUncommitted.isEmpty()) << Dump(source.StoredUncommitted);
        EXPECT_TRUE(source.Trace.filter(u" refused"_s).isEmpty()) << Dump(source.Trace);

        source.FailAt = 0;
        Run(source);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        EXPECT_TRUE(source.Waiting().isEmpty()) << Dump(source.Waiting());
        EXPECT_EQ(Rows(), u"1=n1,2=n2,3=n3,100=versao 3"_s);
    }
}

// ---------------------------------------------------------------- applied once, never older over newer

// The way back for a unit set aside, as the README gives it: a person mends the cause and
// brings the unit back, and it is read again, whether some of its rows went (applied in part)
// or none did. A unit none of whose rows went is not in the record at all.
TEST_F(ImportLoop, AUnitSetAsideIsReadAgainWhenAPersonBringsItBack)
{
    fB->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (9, 'GBP', 'local')"_s);
    fB->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (8, 'CHF', 'local')"_s);
    // One of two rows of the first refused (its code is taken); every row of the second.
    const TMemoryUnit part = OfLJ1(8, {{2, u"USD"_s, u"dois"_s}, {3, u"CHF"_s, u"tres"_s}});
    const TMemoryUnit none = OfLJ1(9, {{1, u"GBP"_s, u"recusado"_s}});
    TMemorySource source(*fB, {part, none});
    Run(source);
    ASSERT_EQ(source.Trace.filter(u"finish"_s),
              (QStringList{u"finish %1 refused"_s.arg(part.Key), u"finish %1 refused"_s.arg(none.Key)}));
    ASSERT_EQ(Rows(), u"2=dois,8=local,9=local"_s);
    const auto recorded = [&] {
        return Logs()
            ->QueryValue(u"SELECT LIST(FILE_NAME || '=' || WHOLE, ',') FROM APPLIED_UNITS WHERE TASK_ID = ?"_s,
                         {fB->Task().IDWithoutBraces()})
            .toString();
    };
    EXPECT_EQ(recorded(), part.Files[0].first + u"=0"_s) << "nothing of the first was written";

    fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS WHERE ID IN (8, 9)"_s);
    source.Trace.clear();
    source.Again(part.Key);
    source.Again(none.Key);
    Run(source);
    EXPECT_EQ(source.Trace, (QStringList{u"list"_s, u"restore "_s + part.Key, u"finish %1 stored"_s.arg(part.Key),
                                         u"restore "_s + none.Key, u"finish %1 stored"_s.arg(none.Key)}));
    EXPECT_EQ(Rows(), u"1=recusado,2=dois,3=tres"_s);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
}

// A sender that is none of the task's sites is refused unread, and leaves nothing in the
// record: 300 made-up ones as much as one. The genuine exchange after them is read.
TEST_F(ImportLoop, UnitsOfSendersTheTaskDoesNotKnowAreRefusedAndLeaveNoRecord)
{
    std::vector<TMemoryUnit> units;
    for (int i = 0; i < 300; ++i)
        units.push_back(Stamped(u"20240101_100000%1"_s.arg(i, 3, 10, QChar(u'0')), u"X%1"_s.arg(i),
                                {{i + 10, u"C%1"_s.arg(i), u"falso"_s}}));
    units.push_back(Unit(u"sem_remetente"_s, {{400, u"NO"_s, u"de ninguem"_s}}));
    units.back().Sender.clear();
    units.push_back(OfLJ1(9, {{1, u"USD"_s, u"genuino"_s}}));
    TMemorySource source(*fB, units);
    Run(source);
    EXPECT_EQ(source.Trace.filter(u" refused"_s).size(), 301);
    EXPECT_EQ(source.Trace.constLast(), u"finish %1 stored"_s.arg(kLJ1At9));
    EXPECT_EQ(Rows(), u"1=genuino"_s);
    EXPECT_EQ(Logs()->QueryValue(u"SELECT COUNT(*) FROM APPLIED_UNITS WHERE TASK_ID = ?"_s,
                                 {fB->Task().IDWithoutBraces()}).toInt(),
              1);
    EXPECT_EQ(Containing(fB->Errors(), u"A sincronização 20240101_100000000-0-X0-Envio é de X0, que não é um dos "
                                       "locais desta tarefa"_s).size(),
              1)
        << Dump(fB->Errors().mid(0, 3));
    EXPECT_EQ(Containing(fB->Errors(), u"A sincronização sem_remetente não diz de que local vem"_s).size(), 1);
}

// The logs database not opening as the import starts: nothing can be known of what was
// applied, so nothing is read and every unit stays at its source; the next run reads them.
TEST_F(ImportLoop, ALogsDatabaseThatDoesNotOpenAtImportKeepsEveryUnit)
{
    const QString logs = fInstall.FilePath(u"trovelink_logs.fdb"_s);
    const QString away = logs + u".away"_s;
    TMemorySource source(*fB, {OfLJ1(8, {{1, u"USD"_s, u"um"_s}}), OfLJ1(9, {{2, u"EUR"_s, u"dois"_s}})});
    source.OnList = [&] {
        fB->Task().tlLogsDB()->Close();
        ASSERT_TRUE(QFile::rename(logs, away));
    };
    Run(source);
    ASSERT_TRUE(QFile::rename(away, logs));
    EXPECT_EQ(source.Trace, (QStringList{u"list"_s, u"finish %1 kept"_s.arg(kLJ1At8)}));
    EXPECT_EQ(Rows(), QString());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(source.Waiting(), (QStringList{kLJ1At8, kLJ1At9}));

    source.OnList = nullptr;
    Run(source);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Rows(), u"1=um,2=dois"_s);
}

// Without the record of what was applied (a logs database that lacks it) nothing is read and
// nothing leaves its source; the run fails with the reason.
TEST_F(ImportLoop, WithoutTheRecordOfAppliedUnitsNothingIsRead)
{
    Logs()->Execute(u"DROP TABLE APPLIED_UNITS"_s);
    const TMemoryUnit unit = Stamped(u"20240101_100000000"_s, u"LJ1"_s, {{1, u"USD"_s, u"um"_s}});
    TMemorySource source(*fB, {unit, Unit(u"u2"_s, {{2, u"EUR"_s, u"dois"_s}})});
    Run(source);
    EXPECT_EQ(source.Trace, (QStringList{u"list"_s, u"restore "_s + unit.Key, u"finish %1 kept"_s.arg(unit.Key)}));
    EXPECT_EQ(Rows(), QString());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Containing(fB->Errors(), u"Não foi possível ler o registo das sincronizações importadas: "_s).size(), 1)
        << Dump(fB->Errors());
    EXPECT_EQ(source.Waiting(), (QStringList{unit.Key, u"u2"_s}));
}

// A unit whose rows are written but whose record cannot be goes all the same (its rows are
// there), and the run fails saying so: a copy of it would be written again.
TEST_F(ImportLoop, AUnitWhoseRecordCannotBeWrittenFailsTheRun)
{
    Logs()->Execute(u"CREATE EXCEPTION E_TEST_REFUSED 'refused by the test'"_s);
    Logs()->Execute(u"CREATE TRIGGER TEST_REFUSE FOR APPLIED_UNITS BEFORE INSERT OR UPDATE AS BEGIN EXCEPTION "
                    "E_TEST_REFUSED; END"_s);
    const TMemoryUnit unit = Stamped(u"20240101_100000000"_s, u"LJ1"_s, {{1, u"USD"_s, u"um"_s}});
    TMemorySource source(*fB, {unit});
    Run(source);
    EXPECT_EQ(source.Trace, (QStringList{u"list"_s, u"restore "_s + unit.Key, u"finish %1 stored"_s.arg(unit.Key)}));
    EXPECT_EQ(Rows(), u"1=um"_s);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Containing(fB->Errors(), u"não foi possível registá-la como importada"_s).size(), 1)
        << Dump(fB->Errors());
}

// A copy is known by the digest of the whole of its files: a later export whose file begins
// with the bytes of an applied one (the same rows, then more) is read, and its rows written.
TEST_F(ImportLoop, AFileThatBeginsAsAnAppliedOneIsReadWhole)
{
    QList<TRow> rows;
    for (int id = 1; id <= 2500; ++id)
        rows.append({id, u"C%1"_s.arg(id), u"taxa %1 ....................................."_s.arg(id), kAt8});
    TMemorySource first(*fB, {Unit(u"u1"_s, rows)});
    Run(first);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    ASSERT_GT(Xsv(rows).size(), 128 * 1024) << "longer than any block a digest might read first";

    rows.append({4001, u"C4001"_s, u"a mais"_s, kAt9});
    TMemorySource longer(*fB, {Unit(u"u2"_s, rows)});
    Run(longer);
    EXPECT_EQ(longer.Trace, (QStringList{u"list"_s, u"restore u2"_s, u"finish u2 stored"_s})) << Dump(fB->Events());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 4001"_s).toString(), u"a mais"_s);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
}

// The record is bounded by age and by size alone: a sender's newest exchange orders nothing,
// and goes with its days as any other.
TEST_F(ImportLoop, TheRecordKeepsItsDaysAndAtMostItsLimitOfRows)
{
    const QString task = fB->Task().IDWithoutBraces();
    const struct
    {
        const char *Key, *Sender, *Stamp;
        int DaysAgo;
    } rows[] = {{"a", "lj1", "20240101_000000001", 200}, {"b", "lj1", "20240101_000000002", 200},
                {"c", "lj1", "20240101_000000003", 10},  {"d", "lj3", "20240101_000000001", 200},
                {"e", "lj3", nullptr, 200},              {"f", "lj3", nullptr, 10}};
    for (const auto &row : rows)
        Logs()->Execute(u"INSERT INTO APPLIED_UNITS (TASK_ID, UNIT_KEY, SENDER, STAMP, APPLIED_AT) VALUES (?, ?, ?, ?, "
                        "DATEADD(? DAY TO CURRENT_TIMESTAMP))"_s,
                        {task, QString::fromLatin1(row.Key), QString::fromLatin1(row.Sender),
                         row.Stamp ? QVariant(QString::fromLatin1(row.Stamp)) : QVariant(), -row.DaysAgo});
    const auto kept = [&] {
        return Logs()->QueryValue(u"SELECT LIST(UNIT_KEY, ',') FROM (SELECT UNIT_KEY FROM APPLIED_UNITS WHERE TASK_ID "
                                  "= ? ORDER BY UNIT_KEY)"_s,
                                  {task})
            .toString();
    };

    fB->Task().SetResendAfterHours(24 * 30); // resends for 300 days
    TMemorySource none(*fB, {});
    Run(none);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(kept(), u"a,b,c,d,e,f"_s);

    fB->Task().SetResendAfterHours(12);
    Run(none);
    EXPECT_EQ(kept(), u"c,f"_s);

    // Past the limit within the days, the oldest rows go first.
    Logs()->Execute(u"EXECUTE BLOCK (T VARCHAR(38) = ?, N INTEGER = ?) AS DECLARE I INTEGER = 0; BEGIN "
                    "WHILE (I < N) DO BEGIN INSERT INTO APPLIED_UNITS (TASK_ID, UNIT_KEY, SENDER) VALUES "
                    "(:T, 'n' || :I, 'lj1'); I = I + 1; END END"_s,
                    {task, TtlAppliedUnits::kMaxRecords});
    Run(none);
    EXPECT_EQ(Logs()->QueryValue(u"SELECT COUNT(*) FROM APPLIED_UNITS WHERE TASK_ID = ?"_s, {task}).toInt(),
              TtlAppliedUnits::kMaxRecords);
    EXPECT_EQ(Logs()->QueryValue(u"SELECT COUNT(*) FROM APPLIED_UNITS WHERE TASK_ID = ? AND UNIT_KEY IN ('c', 'f')"_s,
                                 {task})
                  .toInt(),
              0);
}

} // namespace
