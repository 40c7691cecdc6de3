// How a run ends when its connections are cut under it: the server ends an attachment (a row of
// MON$ATTACHMENTS deleted from another connection, as an administrator or a server restart
// does) at chosen points of a real run between two sites. Each cut fails the run with its
// reason, the run still ends, and the next run writes every row once.

#include "engine/tlTableExecuter.h"
#include "engine/tlTaskExecuter.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TSite;

namespace {

using tltest::Dump;

// Ends AVictim's attachment from AKiller, another connection to the same database, and waits
// until the server has let go of it (each look is a snapshot of its own).
void CutAttachment(TpFIBDatabase &AKiller, TpFIBDatabase &AVictim)
{
    const QVariant id = AVictim.QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);
    AKiller.Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id});
    QDeadlineTimer limit(std::chrono::seconds(60));
    while (AKiller.QueryValue(u"SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id}).toInt()
           > 0) {
        if (limit.hasExpired()) {
            ADD_FAILURE() << "the server kept the attachment";
            return;
        }
        QThread::msleep(10);
    }
}

// The program's connections, each one known to the test.
class TCuttableConnections : public ItlConnectionFactory
{
public:
    std::unique_ptr<TpFIBDatabase> CreateConnection(const QString &ADBName) override
    {
        std::unique_ptr<TpFIBDatabase> db = DefaultConnectionFactory().CreateConnection(ADBName);
        Last = db.get();
        return db;
    }
    TpFIBDatabase *Killer = nullptr;
    TpFIBDatabase *Last = nullptr; // the newest connection (the run's), alive while its executer is
};

// The run's lines go to the task's log one by one (none held back), each event line also to
// OnLine, where a test cuts a connection at a chosen point of the run.
class TWatchedLog : public ItlLogSink
{
public:
    explicit TWatchedLog(TtlSyncTask &ATask) : fTask(ATask) {}
    void WriteEventLog(const QString &AText) override
    {
        fTask.WriteEventLog(AText);
        if (OnLine)
            OnLine(AText);
    }
    void WriteErrorLog(const QString &AText) override { fTask.WriteErrorLog(AText); }
    std::function<void(const QString &)> OnLine;

private:
    TtlSyncTask &fTask;
};

// The pump between rows: the export's row loop calls it after each row it copied.
class TWatchedPump : public ItlEventPump
{
public:
    void ProcessEvents() override
    {
        if (OnPump)
            OnPump();
    }
    std::function<void()> OnPump;
};

enum class TCutKind : std::uint8_t {
    TableExecuterAtLine,  // the run's connection, which its table executers work on, at Line
    BetweenTablesAtLine,  // the same at a line between two tables: the next table meets the cut
    LogsAtLine,           // the logs database's connection, when the run logs Line
};

struct TImportCut
{
    const char *Name;
    TCutKind Kind;
    QString Line;
    QList<int> Written; // the rows of TAB_CAMBIOS committed before the cut
};

class ImportCut : public ::testing::TestWithParam<TImportCut>
{
protected:
    void SetUp() override
    {
        fB = std::make_unique<TSite>(fInstall, fErp, u"site_b.fdb"_s, u"LJ2"_s, tlttImport, fExchange,
                                     QStringList{u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s});
        TExchange::TTable &cambios = fExchange.Tables[u"TAB_CAMBIOS"_s];
        cambios.Columns = {u"ID"_s, u"CODIGO"_s, u"NOME"_s};
        cambios.Rows = {{1, u"USD"_s, u"Dólar"_s}, {2, u"EUR"_s, u"Euro"_s}, {3, u"GBP"_s, u"Libra"_s}};
        TExchange::TTable &linhas = fExchange.Tables[u"TAB_CAMBIOS_LINHAS"_s];
        linhas.Columns = {u"ID"_s, u"PARENT_PK"_s, u"TEXTO"_s};
        linhas.Rows = {{1, u"USD"_s, u"um"_s}, {2, u"EUR"_s, u"dois"_s}};
        fConnections.Killer = &fB->Db();
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    TExchange fExchange;
    std::unique_ptr<TSite> fB;
    TCuttableConnections fConnections;
};

TEST_P(ImportCut, FailsTheRunWhichEndsAndTheNextRunWritesEveryRowOnce)
{
    const TImportCut &cut = GetParam();
    TtlSyncTask &task = fB->Task();
    TWatchedLog log(task);
    task.RunServices().Connections = &fConnections;
    task.RunServices().Log = &log;
    std::unique_ptr<TpFIBDatabase> logsKiller = fInstall.Connect(u"trovelink_logs.fdb"_s);
    int cuts = 0;
    log.OnLine = [&](const QString &AText) {
        if (cuts > 0 || AText != cut.Line)
            return;
        ++cuts;
        switch (cut.Kind) {
        case TCutKind::TableExecuterAtLine:
        case TCutKind::BetweenTablesAtLine: CutAttachment(fB->Db(), *fConnections.Last); break;
        case TCutKind::LogsAtLine: CutAttachment(*logsKiller, *task.tlLogsDB()); break;
        }
    };

    fB->Run(tlttImport);
    ASSERT_EQ(cuts, 1) << Dump(fB->Events());
    const QStringList events = fB->Events();
    const QStringList errors = fB->Errors();
    EXPECT_EQ(task.LastOutcome().Result, TtlRunResult::Failed) << Dump(events);
    EXPECT_TRUE(task.LastOutcome().Reason.startsWith(u"A ligação à base de dados perdeu-se: "_s))
        << task.LastOutcome().Reason.toStdString();
    EXPECT_TRUE(errors.contains(task.LastOutcome().Reason)) << Dump(errors);
    EXPECT_EQ(events.constLast(), u"Tarefa terminada."_s) << Dump(events);
    EXPECT_FALSE(events.contains(u"Tarefa concluída com sucesso."_s)) << Dump(events);
    if (cut.Kind != TCutKind::BetweenTablesAtLine) {
        EXPECT_TRUE(events.filter(u"registos da tabela [TAB_CAMBIOS]"_s).isEmpty()) << Dump(events);
    }
    EXPECT_TRUE(events.filter(u"registos da tabela [TAB_CAMBIOS_LINHAS]"_s).isEmpty()) << Dump(events);
    QStringList written;
    for (int id : cut.Written)
        written << QString::number(id);
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID) FROM (SELECT ID FROM TAB_CAMBIOS ORDER BY ID)"_s).toString(),
              written.join(u','));
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS_LINHAS"_s).toInt(), 0);

    log.OnLine = nullptr;
    fB->Run(tlttImport);
    const QStringList again = fB->Events().mid(events.size());
    EXPECT_EQ(task.LastOutcome().Result, TtlRunResult::Succeeded) << Dump(again) << Dump(fB->Errors());
    EXPECT_TRUE(again.contains(u"Importados [3] registos da tabela [TAB_CAMBIOS]."_s)) << Dump(again);
    EXPECT_TRUE(again.contains(u"Importados [2] registos da tabela [TAB_CAMBIOS_LINHAS]."_s)) << Dump(again);
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || '=' || CODIGO) FROM (SELECT * FROM TAB_CAMBIOS ORDER BY ID)"_s).toString(),
              u"1=USD,2=EUR,3=GBP"_s);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS_LINHAS"_s).toInt(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ImportCut,
    ::testing::Values(
        TImportCut{
            "BeforeTheFirstRow", TCutKind::TableExecuterAtLine, u"A incorporar registo: [TAB_CAMBIOS]: (ID=1)."_s, {}},
        TImportCut{
            "BeforeAMiddleRow", TCutKind::TableExecuterAtLine, u"A incorporar registo: [TAB_CAMBIOS]: (ID=2)."_s, {1}},
        TImportCut{"BeforeTheLastRow",
                   TCutKind::TableExecuterAtLine,
                   u"A incorporar registo: [TAB_CAMBIOS]: (ID=3)."_s,
                   {1, 2}},
        TImportCut{"BetweenTwoTables",
                   TCutKind::BetweenTablesAtLine,
                   u"Importados [3] registos da tabela [TAB_CAMBIOS]."_s,
                   {1, 2, 3}},
        // The line of row 2 is stored before the cut: row 2 is written, row 3's line cannot be.
        TImportCut{"TheLogsDatabase", TCutKind::LogsAtLine, u"A incorporar registo: [TAB_CAMBIOS]: (ID=2)."_s, {1, 2}}),
    [](const ::testing::TestParamInfo<TImportCut> &AInfo) { return std::string(AInfo.param.Name); });

// The export's rows are fetched as the loop goes: a cut after the first row leaves the rest
// unread. Nothing is delivered and the window stays, so the next run sends every row.
TEST(ExportCut, DuringTheFetchFailsTheRunAndTheNextRunSendsEveryRow)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    TExchange exchange;
    TSite a(install, erp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, exchange);
    // More rows than one fetch from the server brings.
    a.Db().Execute(u"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
                   "INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (:I, 'C' || :I, 'Moeda número ' || :I); "
                   "I = I + 1; END END"_s);
    TCuttableConnections connections;
    connections.Killer = &a.Db();
    TWatchedLog log(a.Task());
    TWatchedPump pump;
    a.Task().RunServices().Connections = &connections;
    a.Task().RunServices().Log = &log;
    a.Task().RunServices().EventPump = &pump;
    bool armed = false;
    int cuts = 0;
    log.OnLine = [&](const QString &AText) { armed = armed || AText == u"A exportar a tabela: TAB_CAMBIOS"_s; };
    pump.OnPump = [&] {
        if (armed && cuts == 0) {
            ++cuts;
            CutAttachment(a.Db(), *connections.Last);
        }
    };

    a.Run(tlttExport);
    ASSERT_EQ(cuts, 1);
    const QStringList events = a.Events();
    EXPECT_EQ(a.Task().LastOutcome().Result, TtlRunResult::Failed) << Dump(events);
    EXPECT_TRUE(a.Task().LastOutcome().Reason.startsWith(u"A ligação à base de dados perdeu-se: "_s))
        << a.Task().LastOutcome().Reason.toStdString();
    EXPECT_TRUE(a.Errors().contains(a.Task().LastOutcome().Reason)) << Dump(a.Errors());
    EXPECT_EQ(events.constLast(), u"Tarefa terminada."_s) << Dump(events);
    EXPECT_FALSE(events.contains(u"Tarefa concluída com sucesso."_s)) << Dump(events);
    EXPECT_TRUE(exchange.Tables.empty());
    EXPECT_EQ(a.Task().LastTimeStamp(), 0);

    pump.OnPump = nullptr;
    a.Run(tlttExport);
    EXPECT_EQ(a.Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(a.Errors());
    EXPECT_EQ(exchange.RowCount(u"TAB_CAMBIOS"_s), 3000);
}

} // namespace
