// Rows by their own change: the order of two changes of a row (a table of cases, each also seen
// from the other site), and two sites of the stand-in ERP, run as the operator runs them, that
// end with the same value whatever order their exchanges come in and whatever task sends the
// change: the later change stands, a late exchange writes only what is newer, a tie at the same
// stamp is settled the same way at both sites, a row stamped more than a day ahead waits at its
// sender, and a change made after an import of a row stamped ahead is later than it.

#include "engine/tlLocalChanges.h"
#include "engine/tlRowJudgement.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TSite;
using TOrder = TtlLocalChanges::TOrder;

namespace {

using tltest::Dump;

// A change made at its site (as the other site holds it) at AMsec past a fixed moment; no stamp
// when AMsec is negative.
TtlLocalChanges::TChange Change(int AMsec, const QString &AId = u"00000000-0000-4000-8000-000000000001"_s)
{
    TtlLocalChanges::TChange change;
    if (AMsec >= 0)
        change.Stamp = WallClock(QDate(2026, 10, 25), QTime(1, 30)).addMSecs(AMsec);
    change.Local = true;
    change.Id = AId;
    return change;
}

// Whichever site compares two changes, the same one is the later: seen from the other site,
// the local and the arriving change swap places, and so does the answer.
TEST(LocalChanges, TheLaterStampIsTheNewerChange)
{
    const struct
    {
        const char *Name;
        TtlLocalChanges::TChange Local, Arriving;
        TOrder Order;
    } cases[] = {
        {"the arriving change is later", Change(0), Change(1), TOrder::Newer},
        {"the local change is later", Change(1), Change(0), TOrder::Older},
        {"a day apart", Change(0), Change(86'400'000), TOrder::Newer},
        {"one change", Change(5), Change(5), TOrder::Same},
        {"two changes at one millisecond", Change(5, u"00000000-0000-4000-8000-00000000000A"_s),
         Change(5, u"00000000-0000-4000-8000-00000000000B"_s), TOrder::Newer},
    };
    const auto mirror = [](TOrder AOrder) {
        return AOrder == TOrder::Newer ? TOrder::Older : AOrder == TOrder::Older ? TOrder::Newer : AOrder;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TtlLocalChanges::Compare(c.Local, c.Arriving), c.Order);
        EXPECT_EQ(TtlLocalChanges::Compare(c.Arriving, c.Local), mirror(c.Order));
    }
    // Stamps alone order two changes: one without a stamp is not older (whether it stands is the
    // judgement's, below).
    EXPECT_EQ(TtlLocalChanges::Compare(Change(5), Change(-1)), TOrder::Newer);
    EXPECT_EQ(TtlLocalChanges::Compare(Change(-1), Change(5)), TOrder::Newer);
    EXPECT_EQ(TtlLocalChanges::Compare(Change(-1), Change(-1)), TOrder::Newer);
    // A row an import wrote at the stamp of the arriving one is that change come again, whatever
    // identifier the import left it.
    TtlLocalChanges::TChange imported = Change(5, u"00000000-0000-4000-8000-00000000000F"_s);
    imported.Local = false;
    EXPECT_EQ(TtlLocalChanges::Compare(imported, Change(5)), TOrder::Same);
}

// The verdicts of an import's rows, unit by unit, against the changes this site holds, and what
// is said of them: a row alone by its own change; the rows of a unit (a stock document's lines)
// whole, by the later of the latest changes on each side; a row stamped past what the site takes
// refusing its unit; a change here still to send named with the row that met it, whichever
// stays; the rows that stood said once a kind, with the first of each.
TEST(RowJudgement, EachRowByItsChangeAndEachUnitWhole)
{
    using TVerdict = TtlRowJudgement::TVerdict;
    const QDateTime latestTaken = Change(10'000).Stamp;
    const QString low = u"00000000-0000-4000-8000-000000000001"_s, high = u"FFFFFFFF-0000-4000-8000-000000000001"_s;
    enum class THere : std::uint8_t { Sent, ToSend, Imported };
    enum class TSaid : std::uint8_t { Nothing, Stays, Replaced, Ahead };
    struct TRowCase
    {
        int Local;    // its stamp here, -1: no stamp, -2: no row
        int Arriving; // -1: no stamp
        TVerdict Verdict;
        THere Here = THere::Sent;
        TSaid Said = TSaid::Nothing;
        QString LocalId = {}; // at one millisecond, which identifier is the greater
    };
    const struct
    {
        const char *Name;
        QList<QList<TRowCase>> Units;
        QStringList Stood; // a part of each line said at the end, in order
    } cases[] = {
        {"rows alone",
         {{{0, 5, TVerdict::Write}},
          {{5, 0, TVerdict::Older}},
          {{5, 5, TVerdict::Same, THere::Imported}},
          {{-2, 5, TVerdict::Write}},
          {{-1, 5, TVerdict::Write}},
          {{5, -1, TVerdict::Unstamped}},
          {{-2, -1, TVerdict::Write}},
          {{-1, -1, TVerdict::Write}},
          {{-2, 10'001, TVerdict::Ahead, THere::Sent, TSaid::Ahead}}},
         {u"[1] registos recebidos não foram escritos: esta base de dados tem uma alteração mais recente de cada "
          "um, que fica (o primeiro: (ID=1), alterado aqui a 2026-10-25 01:30:00.005; o recebido, a 2026-10-25 "
          "01:30:00.000)."_s,
          u"[1] registos recebidos não foram escritos: chegaram sem a data da sua alteração (TL$STAMP), e esta base "
          "de dados tem uma alteração datada de cada um, que fica (o primeiro: (ID=5)"_s,
          u"[1] registos recebidos não foram escritos de novo"_s}},
        {"two changes at one millisecond",
         {{{5, 5, TVerdict::Older, THere::Sent, TSaid::Nothing, high}},
          {{5, 5, TVerdict::Write, THere::Sent, TSaid::Nothing, low}},
          {{5, 5, TVerdict::Older, THere::ToSend, TSaid::Stays, high}},
          {{5, 5, TVerdict::Write, THere::ToSend, TSaid::Replaced, low}}},
         {u"[1] registos recebidos não foram escritos: esta base de dados tem uma alteração de cada um do mesmo "
          "milissegundo, e o desempate pelo identificador da alteração (TL$UUID_UPDATE), o mesmo em todos os "
          "locais, deixa a desta base de dados (o primeiro: (ID=0), alterado aqui e na origem a 2026-10-25 "
          "01:30:00.005)."_s}},
        {"a change here still to send, kept or replaced",
         {{{7, 5, TVerdict::Older, THere::ToSend, TSaid::Stays}},
          {{5, 7, TVerdict::Write, THere::ToSend, TSaid::Replaced}}},
         {}},
        {"a stock document whose latest arriving line is the later is written whole",
         {{{0, 9, TVerdict::Write}, {7, 6, TVerdict::Write, THere::ToSend, TSaid::Replaced}, {-2, 1, TVerdict::Write}}},
         {}},
        {"a stock document whose latest line here is the later stands whole",
         {{{0, 5, TVerdict::Older}, {7, 6, TVerdict::Older}, {-2, 1, TVerdict::Older}}},
         {u"[3] registos recebidos não foram escritos: esta base de dados tem uma alteração mais recente"_s}},
        {"a row without its change stands, and does not carry its unit",
         {{{3, -1, TVerdict::Unstamped}, {-2, 2, TVerdict::Older}}},
         {u"[1] registos recebidos não foram escritos: esta base de dados tem uma alteração mais recente"_s,
          u"[1] registos recebidos não foram escritos: chegaram sem a data"_s}},
        {"a unit of rows not newer stands as each is",
         {{{5, 5, TVerdict::Same, THere::Imported}, {5, 4, TVerdict::Older}}},
         {u"[1] registos recebidos não foram escritos: esta base de dados tem uma alteração mais recente"_s,
          u"[1] registos recebidos não foram escritos de novo"_s}},
        {"a row too far ahead refuses its unit, and no other",
         {{{0, 5, TVerdict::Refused},
           {-2, 20'000, TVerdict::Ahead, THere::Sent, TSaid::Ahead},
           {-2, 30'000, TVerdict::Ahead}},
          {{0, 5, TVerdict::Write}}},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TtlLocalChanges local;
        local.Reset(u"T"_s, {u"ID"_s});
        std::vector<TtlRowJudgement::TRow> rows;
        std::vector<std::size_t> ends;
        std::vector<TRowCase> expected;
        for (const QList<TRowCase> &unit : c.Units) {
            for (const TRowCase &row : unit) {
                const QString key = QString::number(rows.size());
                if (row.Local != -2) {
                    TtlLocalChanges::TChange here = row.LocalId.isEmpty() ? Change(row.Local)
                                                                          : Change(row.Local, row.LocalId);
                    here.Local = row.Here != THere::Imported;
                    here.ToSend = row.Here == THere::ToSend;
                    local.AddLocal(key, here);
                }
                TtlLocalChanges::TChange arriving = Change(row.Arriving, u"7FFFFFFF-0000-4000-8000-000000000001"_s);
                arriving.Local = false;
                rows.push_back({key, arriving});
                expected.push_back(row);
            }
            ends.push_back(rows.size());
        }
        const TtlRowJudgement::TTable judged = TtlRowJudgement::Judge(
            u"T"_s, rows, ends, local, latestTaken, [](std::size_t AIndex) { return u"(ID=%1)"_s.arg(AIndex); });
        ASSERT_EQ(judged.Verdicts.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(judged.Verdicts[i], expected[i].Verdict);
            const QString line = judged.LineOf(i);
            switch (expected[i].Said) {
            case TSaid::Nothing: EXPECT_EQ(line.toStdString(), ""); break;
            case TSaid::Stays:
            case TSaid::Replaced:
                EXPECT_TRUE(line.startsWith(u"O registo [T]: (ID=%1) foi alterado nesta base de dados ("_s.arg(i)))
                    << line.toStdString();
                EXPECT_TRUE(
                    line.endsWith(expected[i].Said == TSaid::Stays
                                      ? u"fica o valor desta base de dados, que segue com a próxima exportação."_s
                                      : u"fica o valor recebido."_s))
                    << line.toStdString();
                EXPECT_EQ(line.contains(u"no mesmo milissegundo"_s), !expected[i].LocalId.isEmpty())
                    << line.toStdString();
                break;
            case TSaid::Ahead:
                EXPECT_EQ(line.toStdString(), u"O registo [T]: (ID=%1) diz ter sido alterado a %2, mais de um dia à "
                                              "frente do relógio deste local: não é importado."_s.arg(i)
                                                  .arg(TtlRowJudgement::StampText(rows[i].Change))
                                                  .toStdString());
                break;
            }
        }
        ASSERT_EQ(judged.Stood.size(), c.Stood.size()) << Dump(judged.Stood);
        for (qsizetype l = 0; l < c.Stood.size(); ++l)
            EXPECT_TRUE(judged.Stood[l].startsWith(u"Da tabela [T], "_s) && judged.Stood[l].contains(c.Stood[l]))
                << judged.Stood[l].toStdString();
    }
}

// ---------------------------------------------------------------- two sites

// Two sites that hold a rate that came from A in an earlier exchange, each with one task both
// ways over one exchange (each export fills it, the other site's import reads it).
class RowsByTheirChange : public ::testing::Test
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

    // The rate at ASite becomes ARate as a change stamped AStamp, as a server whose clock read
    // AStamp would have stamped it (the trigger off for the statement), under the identifier AId
    // (a new one when empty).
    static void EditStamped(TSite &ASite, const QString &ARate, const QDateTime &AStamp, const QString &AId = {})
    {
        ASite.Db().Execute(u"ALTER TRIGGER TAB_CAMBIOS_TL$T INACTIVE"_s);
        ASite.Db().Execute(u"UPDATE TAB_CAMBIOS SET TAXA = ?, TL$STAMP = ?, TL$UUID_UPDATE = "_s
                               + (AId.isEmpty() ? u"GEN_UUID()"_s : u"char_to_uuid('%1')"_s.arg(AId))
                               + u" WHERE ID = 1"_s,
                           {ARate, AStamp});
        ASite.Db().Execute(u"ALTER TRIGGER TAB_CAMBIOS_TL$T ACTIVE"_s);
    }

    static QString Rate(TSite &ASite)
    {
        return ASite.Value(u"SELECT CAST(TAXA AS VARCHAR(30)) FROM TAB_CAMBIOS WHERE ID = 1"_s).toString();
    }
    static QDateTime Stamp(TSite &ASite)
    {
        return ASite.Value(u"SELECT TL$STAMP FROM TAB_CAMBIOS WHERE ID = 1"_s).toDateTime();
    }
    static QDateTime ServerNow(TSite &ASite)
    {
        return ASite.Value(u"SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE"_s).toDateTime();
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

    // The lines of ASite that name the row as changed at both sites.
    static QStringList Meetings(TSite &ASite)
    {
        return ASite.Events().filter(u"O registo [TAB_CAMBIOS]: (ID=1) foi alterado nesta base de dados ("_s);
    }
    // The lines of ASite that say rows of the table stood.
    static QStringList Stood(TSite &ASite)
    {
        return ASite.Events().filter(u"Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos"_s);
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
TEST_F(RowsByTheirChange, BothEndWithTheLaterChange)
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
        EXPECT_EQ(fBSent.RowCount(u"TAB_CAMBIOS"_s), c.BLater ? 1 : 0);

        // Nothing more moves: the next runs send nothing back and meet nothing.
        Exchange();
        EXPECT_EQ(Rate(*fA), u"3.500000"_s);
        EXPECT_EQ(Rate(*fB), u"3.500000"_s);
        EXPECT_EQ(Meetings(*fB).size(), 1);
        EXPECT_EQ(fBSent.RowCount(u"TAB_CAMBIOS"_s), 0);
    }
}

// Whatever task holds a site's change, and whether it was sent or not, an older row arriving
// does not replace it: the site keeps its later value, says so once for the table, and the run
// succeeds.
TEST_F(RowsByTheirChange, ALaterLocalChangeStandsWhateverTaskSendsIt)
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
        {"a change already sent", [](TtlSyncTask &) {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        MakeSites();
        Edit(*fA, u"2.5"_s);
        Edit(*fB, u"3.5"_s);
        c.Set(fB->Task());
        if (std::string(c.Name) == "a change already sent")
            fB->MarkSent();
        fA->Run(tlttExport);
        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        EXPECT_EQ(Rate(*fB), u"3.500000"_s);
        const QStringList said = Stood(*fB);
        ASSERT_EQ(said.size(), 1) << Dump(fB->Events());
        EXPECT_TRUE(said[0].contains(u"esta base de dados tem uma alteração mais recente de cada um, que fica (o "
                                     "primeiro: (ID=1), alterado aqui a "_s))
            << said[0].toStdString();
        EXPECT_TRUE(Meetings(*fB).isEmpty()) << "no change of this task's still to send: " << Dump(fB->Events());
    }
}

// An exchange that comes after a newer one of the same rows (a delayed message, an upload that
// came late, an exchange brought back) writes only what is newer: nothing is set aside, the
// run succeeds, and the newer value stands.
TEST_F(RowsByTheirChange, ALateExchangeWritesOnlyWhatIsNewer)
{
    MakeSites();
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, TAXA) VALUES (2, 'GBP', 0.85)"_s);
    Edit(*fA, u"2.5"_s);
    fA->Run(tlttExport);
    const TExchange older = fExchange;
    Edit(*fA, u"3.5"_s);
    fA->Run(tlttExport);

    fB->Run(tlttImport);
    ASSERT_EQ(Rate(*fB), u"3.500000"_s) << Dump(fB->Errors());
    fExchange = older; // the earlier exchange arrives last
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Rate(*fB), u"3.500000"_s);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE CODIGO = 'GBP'"_s).toInt(), 1)
        << "the row only the older exchange brought is written";
    EXPECT_EQ(Stood(*fB).size(), 1) << Dump(fB->Events());
}

// An exchange that holds a row twice (two exports of it put together, the later change first)
// writes the later change: the second row is judged against the first one written, not against
// the row the site held before. The other rows of the table are not held for that.
TEST_F(RowsByTheirChange, ARowThatComesTwiceInOneExchangeEndsWithItsLaterChange)
{
    MakeSites();
    Edit(*fA, u"2.5"_s);
    fA->Run(tlttExport);
    const TExchange older = fExchange;
    Edit(*fA, u"3.5"_s);
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, TAXA) VALUES (2, 'GBP', 0.85)"_s);
    fA->Run(tlttExport);
    TExchange::TTable &rates = fExchange.Tables.at(u"TAB_CAMBIOS"_s);
    ASSERT_EQ(rates.Rows.size(), 2);
    rates.Rows.append(older.Tables.at(u"TAB_CAMBIOS"_s).Rows);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Rate(*fB), u"3.500000"_s) << Dump(fB->Events());
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE CODIGO = 'GBP'"_s).toInt(), 1);
    EXPECT_EQ(Stood(*fB).size(), 1) << Dump(fB->Events());
}

// Two changes of the row at one millisecond, one at each site: both sites weigh the same two
// change identifiers, and end with the change of the greater one, whichever receives first.
// A site that meets the other's change with its own still to send says it was a tie; so does
// one whose own, already sent, stands.
TEST_F(RowsByTheirChange, ATieAtOneStampEndsTheSameAtBothSites)
{
    const QString low = u"00000000-0000-4000-8000-000000000001"_s, high = u"FFFFFFFF-0000-4000-8000-000000000001"_s;
    const QString met = u"desde a última troca, no mesmo milissegundo, desempatadas pelo identificador da alteração "
                        "(TL$UUID_UPDATE), o maior ficando em todos os locais: fica "_s;
    const QString stoodTie = u"esta base de dados tem uma alteração de cada um do mesmo milissegundo, e o desempate "
                             "pelo identificador da alteração (TL$UUID_UPDATE), o mesmo em todos os locais, deixa a "
                             "desta base de dados (o primeiro: (ID=1), alterado aqui e na origem a "_s;
    enum class TOrderOfRuns { AReceivesFirst, BReceivesFirst, BothSendFirst };
    for (const TOrderOfRuns order : {TOrderOfRuns::AReceivesFirst, TOrderOfRuns::BReceivesFirst,
                                     TOrderOfRuns::BothSendFirst})
        for (const bool aHigh : {true, false}) {
            SCOPED_TRACE(std::string(order == TOrderOfRuns::AReceivesFirst   ? "A receives first"
                                     : order == TOrderOfRuns::BReceivesFirst ? "B receives first"
                                                                             : "both send first")
                         + (aHigh ? ", A's change the greater" : ", B's change the greater"));
            MakeSites();
            // A moment past, so that each export takes its site's change as sent.
            const QDateTime at = ServerNow(*fA);
            EditStamped(*fA, u"2.5"_s, at, aHigh ? high : low);
            EditStamped(*fB, u"3.5"_s, at, aHigh ? low : high);
            fA->WaitPast(at);
            switch (order) {
            case TOrderOfRuns::AReceivesFirst:
                fB->Run(tlttExport);
                fA->Run(tlttImport);
                fA->Run(tlttExport);
                fB->Run(tlttImport);
                break;
            case TOrderOfRuns::BReceivesFirst:
                Exchange();
                break;
            case TOrderOfRuns::BothSendFirst: {
                fA->Run(tlttExport);
                const TExchange fromA = fExchange;
                fB->Run(tlttExport);
                fA->Run(tlttImport);
                fExchange = fromA;
                fB->Run(tlttImport);
                break;
            }
            }
            const QString winner = aHigh ? u"2.500000"_s : u"3.500000"_s;
            EXPECT_EQ(Rate(*fA), winner) << Dump(fA->Events());
            EXPECT_EQ(Rate(*fB), winner) << Dump(fB->Events());
            EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
            EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
            // What each site said of the tie: the first to receive met the other's change with its
            // own still to send; with both sent first, the site whose change stands says so.
            for (TSite *site : {fA.get(), fB.get()}) {
                const bool isA = site == fA.get(), wins = isA == aHigh;
                const bool meets = order == (isA ? TOrderOfRuns::AReceivesFirst : TOrderOfRuns::BReceivesFirst);
                const bool stands = order == TOrderOfRuns::BothSendFirst && wins;
                SCOPED_TRACE(isA ? "at A" : "at B");
                const QStringList meetings = Meetings(*site), stood = Stood(*site);
                ASSERT_EQ(meetings.size(), meets ? 1 : 0) << Dump(site->Events());
                ASSERT_EQ(stood.size(), stands ? 1 : 0) << Dump(site->Events());
                if (meets) {
                    EXPECT_TRUE(meetings[0].contains(met)) << meetings[0].toStdString();
                }
                if (stands) {
                    EXPECT_TRUE(stood[0].contains(stoodTie)) << stood[0].toStdString();
                }
            }
        }
}

// A site that only receives the table reads its changes from the oldest arriving stamp on, that
// stamp included: its own change at that very millisecond, of the greater identifier, stands.
TEST_F(RowsByTheirChange, AChangeAtTheOldestArrivingStampStandsAtASiteThatOnlyReceives)
{
    const QString low = u"00000000-0000-4000-8000-000000000001"_s, high = u"FFFFFFFF-0000-4000-8000-000000000001"_s;
    MakeSites();
    fB->Task().SetTaskType(tlttImport);
    const QDateTime at = ServerNow(*fA);
    EditStamped(*fA, u"2.5"_s, at, low);
    EditStamped(*fB, u"3.5"_s, at, high);
    fA->WaitPast(at);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Rate(*fB), u"3.500000"_s);
    const QStringList stood = Stood(*fB);
    ASSERT_EQ(stood.size(), 1) << Dump(fB->Events());
    EXPECT_TRUE(stood[0].contains(u"do mesmo milissegundo"_s)) << stood[0].toStdString();
}

// A site that received a change stamped ahead of its own clock (the sender's clock was hours
// ahead) and changes the row afterwards makes the later change: it is stamped after the one it
// replaced, goes out with the next export at once, and stands at both sites.
TEST_F(RowsByTheirChange, AChangeMadeAfterOneFromAClockAheadIsTheLater)
{
    MakeSites();
    const QDateTime ahead = ServerNow(*fA).addSecs(3 * 3600);
    EditStamped(*fA, u"2.5"_s, ahead);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    ASSERT_EQ(Rate(*fB), u"2.500000"_s) << Dump(fB->Errors());

    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET TAXA = 3.5 WHERE ID = 1"_s);
    EXPECT_EQ(Stamp(*fB), ahead.addMSecs(1)) << "a millisecond after the change it replaced";
    fB->Run(tlttExport);
    EXPECT_EQ(fExchange.RowCount(u"TAB_CAMBIOS"_s), 1) << "the change ahead of the clock is not held back";
    fA->Run(tlttImport);
    EXPECT_EQ(Rate(*fA), u"3.500000"_s) << Dump(fA->Events());
    EXPECT_EQ(Rate(*fB), u"3.500000"_s);
}

// A site of an earlier version stamped its changes with its server's clock alone: the first run
// of its tasks gives their tables' triggers this version's rule, and the run succeeds.
TEST_F(RowsByTheirChange, ARunGivesItsTablesTheTriggerOfThisVersion)
{
    MakeSites();
    fB->Db().Execute(u"CREATE OR ALTER TRIGGER TAB_CAMBIOS_TL$T FOR TAB_CAMBIOS ACTIVE BEFORE INSERT OR UPDATE "
                     "POSITION 99 AS BEGIN IF (NEW.TL$UUID_CREATE IS NULL) THEN NEW.TL$UUID_CREATE = GEN_UUID(); IF "
                     "(NEW.TL$FLAG = 1) THEN NEW.TL$UUID_UPDATE = NEW.TL$UUID_CREATE; ELSE NEW.TL$UUID_UPDATE = "
                     "GEN_UUID(); IF ((NEW.TL$FLAG = 0) OR (NEW.TL$FLAG IS NULL)) THEN NEW.TL$STAMP = "
                     "CURRENT_TIMESTAMP; NEW.TL$FLAG = 0; END"_s);
    const QDateTime ahead = ServerNow(*fA).addSecs(3 * 3600);
    EditStamped(*fA, u"2.5"_s, ahead);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET TAXA = 3.5 WHERE ID = 1"_s);
    EXPECT_EQ(Stamp(*fB), ahead.addMSecs(1)) << "stamped after the change it replaced";
}

// A row stamped more than a day ahead of its own server's clock would be refused wherever it
// went: its sender holds it with its line, sends the rest, and the run fails; once it is within
// the day (here its stamp moved, as the clock would have come), it goes.
TEST_F(RowsByTheirChange, ARowStampedMoreThanADayAheadWaitsAtItsSenderAndTheRestGoes)
{
    MakeSites();
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, TAXA) VALUES (2, 'EUR', 1.1)"_s);
    EditStamped(*fA, u"2.5"_s, ServerNow(*fA).addDays(1).addSecs(60));
    fA->Run(tlttExport);
    EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(fA->Task().LastOutcome().Reason.contains(u"mais de um dia à frente do relógio do servidor"_s))
        << fA->Task().LastOutcome().Reason.toStdString();
    EXPECT_EQ(fA->Errors().filter(u"Da tabela [TAB_CAMBIOS], [1] registos alterados nesta base de dados estão "
                                  "datados mais de um dia à frente"_s).size(), 1)
        << Dump(fA->Errors());
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Rate(*fB), u"1.000000"_s);
    EXPECT_EQ(fB->Value(u"SELECT TAXA FROM TAB_CAMBIOS WHERE ID = 2"_s).toDouble(), 1.1);

    EditStamped(*fA, u"2.5"_s, ServerNow(*fA).addSecs(23 * 3600));
    fA->Run(tlttExport);
    EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Rate(*fB), u"2.500000"_s);
}

} // namespace
