// Rows changed at both sites between two exchanges: the rule that settles a meeting (a table of
// cases, each also seen from the other site), and two sites of the stand-in ERP that both send
// and receive, run as the operator runs them, ending with the same value and the line that says
// which one stayed.

#include "engine/tlUnsentChanges.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TSite;
using TWinner = TtlUnsentChanges::TWinner;

namespace {

std::string Dump(const QStringList &ALines)
{
    return ALines.join(u'\n').toStdString();
}

TtlUnsentChanges::TChange Change(int AMsec, const char *AVersion)
{
    TtlUnsentChanges::TChange change;
    if (AMsec >= 0)
        change.Stamp = WallClock(QDate(2026, 10, 25), QTime(1, 30)).addMSecs(AMsec);
    change.Version = QString::fromLatin1(AVersion);
    return change;
}

// Whichever site settles a meeting, the same change stands: seen from the other site, the
// local and the arriving change swap places, and so does the answer.
TEST(UnsentChanges, TheLaterStampStandsAndAtTheSameStampTheGreaterIdentifier)
{
    const char *const low = "0A000000-0000-4000-8000-000000000000";
    const char *const high = "F0000000-0000-4000-8000-000000000000";
    const struct
    {
        const char *Name;
        TtlUnsentChanges::TChange Local, Arriving;
        TWinner Winner;
    } cases[] = {
        {"the arriving change is later", Change(0, high), Change(1, low), TWinner::Arriving},
        {"the local change is later", Change(1, low), Change(0, high), TWinner::Local},
        {"a day apart", Change(0, high), Change(86'400'000, low), TWinner::Arriving},
        {"same stamp, the arriving identifier greater", Change(5, low), Change(5, high), TWinner::Arriving},
        {"same stamp, the local identifier greater", Change(5, high), Change(5, low), TWinner::Local},
        {"an arriving row without a stamp", Change(5, low), Change(-1, high), TWinner::Local},
        {"one change, come back", Change(5, high), Change(5, high), TWinner::None},
    };
    const auto mirror = [](TWinner AWinner) {
        return AWinner == TWinner::Local ? TWinner::Arriving : AWinner == TWinner::Arriving ? TWinner::Local : AWinner;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TtlUnsentChanges::Winner(c.Local, c.Arriving), c.Winner);
        EXPECT_EQ(TtlUnsentChanges::Winner(c.Arriving, c.Local), mirror(c.Winner));
    }
}

// ---------------------------------------------------------------- two sites

// Two sites that both send and receive through one exchange (each export fills it, the other
// site's import reads it), holding a rate that came from A in an earlier exchange.
class ChangedAtBothSites : public ::testing::Test
{
protected:
    void MakeSites()
    {
        fA.reset();
        fB.reset();
        fExchange = TExchange();
        fA = std::make_unique<TSite>(fInstall, fErp, u"site_a_%1.fdb"_s.arg(++fRound), u"LJ1"_s, tlttBoth, fExchange);
        fB = std::make_unique<TSite>(fInstall, fErp, u"site_b_%1.fdb"_s.arg(fRound), u"LJ2"_s, tlttBoth, fExchange);
        fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, TAXA) VALUES (1, 'USD', 1)"_s);
        fA->Run(tlttExport);
        fB->Run(tlttImport);
        ASSERT_EQ(Rate(*fB), u"1.000000"_s) << Dump(fB->Errors());
    }

    // The rate at ASite becomes ARate once the server's clock has passed the stamps the row
    // holds at both sites: the changes of a test are told apart by their stamps.
    void Edit(TSite &ASite, const QString &ARate)
    {
        const QString stamp = u"SELECT TL$STAMP FROM TAB_CAMBIOS WHERE ID = 1"_s;
        ASite.WaitPast(std::max(fA->Value(stamp).toDateTime(), fB->Value(stamp).toDateTime()));
        ASite.Db().Execute(u"UPDATE TAB_CAMBIOS SET TAXA = ? WHERE ID = 1"_s, {ARate});
    }

    static QString Rate(TSite &ASite)
    {
        return ASite.Value(u"SELECT CAST(TAXA AS VARCHAR(30)) FROM TAB_CAMBIOS WHERE ID = 1"_s).toString();
    }

    // A's run, then B's, as two sites' scheduled runs follow one another: each imports what
    // the other sent, then sends its own.
    void Exchange()
    {
        fA->Run(tlttExport);
        fB->Run(tlttImport);
        fB->Run(tlttExport);
        fBSent = fExchange;
        fA->Run(tlttImport);
    }

    // The lines of ASite that say the row was changed at both sites.
    static QStringList Meetings(TSite &ASite)
    {
        return ASite.Events().filter(u"O registo [TAB_CAMBIOS]: (ID=1) foi alterado nesta base de dados ("_s);
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    TExchange fExchange, fBSent;
    std::unique_ptr<TSite> fA, fB;
    int fRound = 0;
};

// The rate changed at both sites before they exchange: after both sites' runs both hold the
// later change, whichever site made it; the site that met the other's change says which value
// stayed, and sends its own only when its own stayed.
TEST_F(ChangedAtBothSites, BothEndWithTheLaterChange)
{
    const struct
    {
        const char *Name;
        bool BLater;
    } cases[] = {{"B's change is the later", true}, {"A's change is the later", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        MakeSites();
        TSite &first = c.BLater ? *fA : *fB;
        TSite &second = c.BLater ? *fB : *fA;
        Edit(first, u"2.5"_s);
        Edit(second, u"3.5"_s);

        Exchange();
        EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        EXPECT_EQ(Rate(*fA), u"3.500000"_s);
        EXPECT_EQ(Rate(*fB), u"3.500000"_s);
        const QStringList said = Meetings(*fB);
        ASSERT_EQ(said.size(), 1) << Dump(fB->Events());
        EXPECT_TRUE(said[0].endsWith(c.BLater
                                         ? u"desde a última troca: fica o valor desta base de dados, que segue com a "
                                           "próxima exportação."_s
                                         : u"desde a última troca: fica o valor recebido."_s))
            << said[0].toStdString();
        EXPECT_TRUE(Meetings(*fA).isEmpty()) << "A's change had left: A met nothing";
        EXPECT_EQ(fBSent.RowCount(u"TAB_CAMBIOS"_s), c.BLater ? 1 : 0);

        // Nothing more moves: the next runs send nothing back and meet nothing.
        Exchange();
        EXPECT_EQ(Rate(*fA), u"3.500000"_s);
        EXPECT_EQ(Rate(*fB), u"3.500000"_s);
        EXPECT_EQ(Meetings(*fB).size(), 1);
        EXPECT_EQ(fBSent.RowCount(u"TAB_CAMBIOS"_s), 0);
    }
}

// A local change that no export of the task sends would never reach the other site: it does
// not stand against an arriving row, which is written over it as before.
TEST_F(ChangedAtBothSites, ALocalChangeTheTaskDoesNotSendGivesWay)
{
    const struct
    {
        const char *Name;
        std::function<void(TtlSyncTask &)> Set;
    } cases[] = {
        {"a task that only imports", [](TtlSyncTask &ATask) { ATask.SetTaskType(tlttImport); }},
        {"the table's export switched off",
         [](TtlSyncTask &ATask) { ATask.Tables().FindItemByName(u"TAB_CAMBIOS"_s)->SetAllowExport(false); }},
        {"an export filter that leaves the row out",
         [](TtlSyncTask &ATask) { ATask.Tables().FindItemByName(u"TAB_CAMBIOS"_s)->SetExportFilter(u"ID > 1"_s); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        MakeSites();
        Edit(*fA, u"2.5"_s);
        Edit(*fB, u"3.5"_s);
        c.Set(fB->Task());
        fA->Run(tlttExport);
        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        EXPECT_EQ(Rate(*fB), u"2.500000"_s);
        EXPECT_TRUE(Meetings(*fB).isEmpty()) << Dump(fB->Events());
    }
}

} // namespace
