// A run that the program's end (SIGTERM, SIGINT: the stop check the program sets) meets in the
// middle of a table: the import stops between two rows and the export between two rows, each
// run fails with one line that says so, and the next run does the rest, writing nothing twice
// and sending every row. The request comes from the run's own pump, which the row loops turn
// after each unit of work, so it lands at a chosen row.

#include "engine/tlTaskExecuter.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TSite;

namespace {

using tltest::Dump;

using TStopRequest = tltest::TRunStopRequest;

// The run's pump, counting its turns.
class TCountingPump : public ItlEventPump
{
public:
    void ProcessEvents() override
    {
        ++Turns;
        if (OnTurn)
            OnTurn(Turns);
    }
    int Turns = 0;
    std::function<void(int)> OnTurn;
};

constexpr int kRows = 3000;

// More rates than one fetch from the server brings.
void WriteRates(TSite &ASite)
{
    ASite.Db().Execute(u"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                       "INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (:I, 'C' || :I, 'Moeda número ' || :I); "
                       "I = I + 1; END END"_s.arg(kRows));
}

// Two sites, A's rates exported and waiting for B's import.
class RunStopOfAnImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteRates(a);
        a.Run(tlttExport);
        ASSERT_EQ(exchange.RowCount(u"TAB_CAMBIOS"_s), kRows) << Dump(a.Errors());
    }

    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    TExchange exchange;
    TSite a{install, erp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, exchange};
    TSite b{install, erp, u"site_b.fdb"_s, u"LJ2"_s, tlttImport, exchange};
};

TEST_F(RunStopOfAnImport, AnImportStopsBetweenTwoRowsAndTheNextRunWritesTheRestOnce)
{
    TStopRequest stop;
    TCountingPump pump;
    b.Task().RunServices().EventPump = &pump;
    // The import turns the pump once a row it wrote: the request comes with the 1000th.
    pump.OnTurn = [&](int ATurns) {
        if (ATurns == 1000)
            stop.Ask();
    };
    b.Run(tlttImport);
    const QStringList events = b.Events();
    const TtlRunOutcome &outcome = b.Task().LastOutcome();
    const QString line = u"A importação foi interrompida na tabela [TAB_CAMBIOS], depois de [1000] registos escritos: "
                         "o programa vai terminar, e a próxima execução importa o resto da sincronização."_s;
    EXPECT_EQ(outcome.Result, TtlRunResult::Failed);
    EXPECT_EQ(outcome.Reason, line);
    EXPECT_EQ(b.Errors(), QStringList{line}) << Dump(b.Errors());
    EXPECT_EQ(events.constLast(), u"Tarefa terminada."_s) << Dump(events);
    EXPECT_EQ(b.Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 1000);
    EXPECT_EQ(b.Value(u"SELECT MAX(ID) FROM TAB_CAMBIOS"_s).toInt(), 1000);

    stop.Withdraw();
    pump.OnTurn = nullptr;
    b.Run(tlttImport);
    const QStringList again = b.Events().mid(events.size());
    EXPECT_EQ(b.Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(b.Errors());
    EXPECT_TRUE(again.contains(u"Importados [2000] registos da tabela [TAB_CAMBIOS]."_s)) << Dump(again);
    EXPECT_EQ(again.filter(u"Da tabela [TAB_CAMBIOS], [1000] registos recebidos não foram escritos de novo"_s).size(),
              1)
        << Dump(again);
    EXPECT_EQ(b.Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), kRows);
}

// The export turns the pump every 256 rows it copies: the request comes at the first turn. The
// rows copied are not sent in part, the window stays where it was, and the next run sends all.
TEST(RunStop, AnExportStopsBetweenTwoRowsSendsNothingAndTheNextRunSendsEveryRow)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    TExchange exchange;
    TSite a(install, erp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, exchange);
    WriteRates(a);
    TStopRequest stop;
    TCountingPump pump;
    a.Task().RunServices().EventPump = &pump;
    pump.OnTurn = [&](int) { stop.Ask(); };

    a.Run(tlttExport);
    const QStringList events = a.Events();
    EXPECT_EQ(pump.Turns, 1) << "the export went on after the request";
    EXPECT_EQ(a.Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(a.Task().LastOutcome().Reason, ExportStoppedText());
    EXPECT_EQ(a.Errors(), QStringList{ExportStoppedText()}) << Dump(a.Errors());
    EXPECT_FALSE(events.contains(u"Tarefa concluída com sucesso."_s)) << Dump(events);
    EXPECT_TRUE(exchange.Tables.empty());
    EXPECT_EQ(a.Task().LastTimeStamp(), 0);

    stop.Withdraw();
    pump.OnTurn = nullptr;
    a.Run(tlttExport);
    EXPECT_EQ(a.Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(a.Errors());
    EXPECT_EQ(exchange.RowCount(u"TAB_CAMBIOS"_s), kRows);
}

// The request that comes once the last table is copied, before anything is sent: nothing is.
class TStopAfterCopyExecuter : public tltest::TExchangeExecuter
{
public:
    TStopAfterCopyExecuter(TtlSyncTask &ATask, TExchange &AExchange, TStopRequest &AStop)
        : TExchangeExecuter(ATask, AExchange), fStop(AStop)
    {}
    TtlTableExport ExportTableToMemData(const QString &ATableName, TpFIBDataSet *ADataSet) override
    {
        const TtlTableExport copied = TExchangeExecuter::ExportTableToMemData(ATableName, ADataSet);
        fStop.Ask();
        return copied;
    }

private:
    TStopRequest &fStop;
};

TEST(RunStop, AStopAfterTheLastTableIsCopiedSendsNothing)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    TExchange exchange;
    TSite a(install, erp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, exchange);
    WriteRates(a);
    TStopRequest stop;
    a.TaskExecuters().Clear();
    a.TaskExecuters().Register(&typeid(TStopAfterCopyExecuter), u"NET"_s, [&](TtlSyncTask &ATask) {
        return std::unique_ptr<TtlTaskExecuter>(new TStopAfterCopyExecuter(ATask, exchange, stop));
    });

    a.Run(tlttExport);
    EXPECT_EQ(a.Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(a.Errors(), QStringList{ExportStoppedText()}) << Dump(a.Errors());
    EXPECT_TRUE(exchange.Tables.empty());
    EXPECT_EQ(a.Task().LastTimeStamp(), 0);
}

// A request that comes while the import gets its table ready, before the first row (the local
// changes read, the rows judged: seconds on a large exchange), stops it there, between two rows
// of those steps: none of its rows is written. The request comes at the second look at it,
// which the steps before the first row make once a row (the row loop only once a unit).
TEST_F(RunStopOfAnImport, AStopWhileTheImportJudgesItsRowsWritesNone)
{
    static std::atomic<int> looks{0};
    looks = 0;
    SetRunStopCheck([]() noexcept { return ++looks >= 2; });
    auto withdraw = Finally([] { SetRunStopCheck(nullptr); });
    b.Run(tlttImport);
    const QString line = u"A importação foi interrompida na tabela [TAB_CAMBIOS], depois de [0] registos escritos: "
                         "o programa vai terminar, e a próxima execução importa o resto da sincronização."_s;
    EXPECT_EQ(b.Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(b.Errors(), QStringList{line}) << Dump(b.Errors());
    EXPECT_EQ(b.Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 0);

    SetRunStopCheck(nullptr);
    b.Run(tlttImport);
    EXPECT_EQ(b.Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(b.Errors());
    EXPECT_EQ(b.Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), kRows);
}

// A run both ways whose import the request stopped between two rows starts no export.
TEST(RunStop, NoExportStartsAfterAnImportTheRequestStopped)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    TExchange exchange;
    TSite a(install, erp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, exchange);
    TSite b(install, erp, u"site_b.fdb"_s, u"LJ2"_s, tlttBoth, exchange);
    WriteRates(a);
    a.Run(tlttExport);
    ASSERT_EQ(exchange.RowCount(u"TAB_CAMBIOS"_s), kRows);
    b.Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (9000, 'B1', 'De B')"_s);

    TStopRequest stop;
    TCountingPump pump;
    b.Task().RunServices().EventPump = &pump;
    pump.OnTurn = [&](int ATurns) {
        if (ATurns == 10)
            stop.Ask();
    };
    b.Run(tlttBoth);
    const QStringList events = b.Events();
    EXPECT_EQ(b.Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(events.filter(u"A exportar"_s).isEmpty()) << Dump(events);
    EXPECT_EQ(b.Errors().size(), 1) << Dump(b.Errors());
}

} // namespace
