// A site's database server clock that is ahead and then set right (NTP not yet synchronised,
// then stepping it): every change the site made before, during and after the correction reaches
// the other site, through the real program run as cron runs it. LOJA1's ERP database is on a
// server of the test's own whose clock the test moves, with a transaction open across the step.

#include "shell/tlApplication.h"

#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/shell/DemoSitesSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using tltest::LinesWith;
using tltest::Said;
using tltest::TDemoSites;
using tltest::TFakeClockServer;

const QString kLoja = u"LOJA1"_s;
const QString kSede = u"SEDE"_s;
const QString kFolder = u"relogio/"_s;
const QStringList kSend{u"t=Envio"_s};
const QStringList kReceive{u"t=Receção"_s};

// A transaction of another connection (an ERP form's) that stays open until committed.
class TOpenTransaction
{
public:
    TOpenTransaction(const TDemoSites &ADemo, const QString &ASite)
        : fDb(tltest::ServerConnection(ADemo.ErpFile(ASite), ADemo.ErpServer(ASite)))
    {
        fDb->Open();
        fTr.SetDefaultDatabase(fDb.get());
        fTr.TRParams() = {u"write"_s, u"wait"_s, u"rec_version"_s, u"read_committed"_s};
        fTr.StartTransaction();
    }
    void Execute(const QString &ASQL, const QVariantList &AParams)
    {
        TpFIBQuery q;
        q.SetDatabase(fDb.get());
        q.SetTransaction(&fTr);
        q.SetSQL(ASQL);
        q.ExecWP(AParams);
        q.Close();
    }
    void Commit() { fTr.Commit(); }

private:
    std::unique_ptr<TpFIBDatabase> fDb;
    TpFIBTransaction fTr;
};

// No export window of a run ends before it begins.
void ExpectWindowsInOrder(const TDemoSites::TResult &ARun)
{
    static const QRegularExpression window(u"A exportar tabelas entre (\\S+ \\S+) e (\\S+ \\S+)\\."_s);
    for (const QString &line : LinesWith(ARun.Out, u"A exportar tabelas entre"_s)) {
        const QRegularExpressionMatch m = window.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_LE(m.captured(1), m.captured(2)) << line.toStdString();
    }
}

TDemoSites::TResult RunExpecting(const TDemoSites &ADemo, const QString &ASite, const QStringList &AArguments,
                                 int AStatus)
{
    const TDemoSites::TResult run = ADemo.Run(ASite, AArguments);
    EXPECT_EQ(run.ExitCode, AStatus) << ASite.toStdString() << " " << AArguments.join(u' ').toStdString() << ": "
                                     << Said(run);
    ExpectWindowsInOrder(run);
    return run;
}

// LOJA1's server clock ahead by some hours, a rate changed and sent, and a transaction of the
// ERP's left open with a change in it across an export; then the clock set right, another rate changed, and the
// open transaction writes a new rate and commits. The next export sends all three: the rows
// stamped after the correction are stamped on the database's clock, which never goes back, so
// the window read on it leaves none behind. Ahead by more than a day, every change it made is one
// SEDE refuses while its clock is that far ahead: the first is set aside at SEDE, those made after
// the correction wait at LOJA1 (said, the run failing) until its clock is within a day of them,
// and then go; the one set aside is read once a person brings it back.
TEST(DemoClock, ChangesBeforeAndAfterAServerClockSetBackAllArrive)
{
    tltest::TServerCredentials credentials;
    for (const int hours : {2, 25}) {
        SCOPED_TRACE(hours);
        TDemoSites demo;
        const auto made = demo.Setup();
        ASSERT_EQ(made.ExitCode, 0) << Said(made);
        TFakeClockServer lojaServer(u"+%1h"_s.arg(hours)), sedeServer(u"+0"_s);
        ASSERT_FALSE(lojaServer.Server().isEmpty());
        ASSERT_FALSE(sedeServer.Server().isEmpty());
        demo.ServeErpFrom(kLoja, lojaServer.Server());
        demo.ServeErpFrom(kSede, sedeServer.Server());
        ASSERT_TRUE(demo.MakeTask(kLoja, {u"Envio"_s, {u"TAB_CAMBIOS"_s}, kFolder, tlttExport, {kSede}}));
        ASSERT_TRUE(demo.MakeTask(kSede, {u"Receção"_s, {u"TAB_CAMBIOS"_s}, kFolder, tlttImport, {}}));
        RunExpecting(demo, kLoja, kSend, tlecOk);
        RunExpecting(demo, kSede, kReceive, tlecOk);
        ASSERT_EQ(demo.Rate(kSede, u"USD"_s).toStdString(), "1.0842");

        // Ahead: one change sent; then one in a transaction still open, which holds the next
        // export's window back.
        demo.SetRate(kLoja, u"EUR"_s, u"1.1111"_s);
        RunExpecting(demo, kLoja, kSend, tlecOk);
        const QString refused = demo.Refused(kFolder, kSede);
        if (hours < 24) {
            RunExpecting(demo, kSede, kReceive, tlecOk);
            EXPECT_EQ(demo.Rate(kSede, u"EUR"_s).toDouble(), 1.1111);
        } else {
            const auto taken = RunExpecting(demo, kSede, kReceive, tlecRunFailed);
            EXPECT_EQ(LinesWith(taken.Out, u"mais de um dia à frente do relógio deste local"_s).size(), 1)
                << taken.Out.toStdString();
            EXPECT_EQ(TDemoSites::Files(refused).size(), 1);
        }
        TOpenTransaction open(demo, kLoja);
        open.Execute(u"UPDATE TAB_CAMBIOS SET TAXA = ? WHERE CODIGO = ?"_s, {u"0.8888"_s, u"GBP"_s});
        RunExpecting(demo, kLoja, kSend, tlecOk);

        // Set right: a change made now, and one more in the open transaction, committed.
        lojaServer.SetOffset(u"+0"_s);
        demo.SetRate(kLoja, u"USD"_s, u"1.2222"_s);
        open.Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, TAXA) VALUES (10, 'JPY', ?)"_s, {u"0.0066"_s});
        open.Commit();
        if (hours < 24) {
            RunExpecting(demo, kLoja, kSend, tlecOk);
        } else {
            const auto held = RunExpecting(demo, kLoja, kSend, tlecRunFailed);
            EXPECT_EQ(LinesWith(held.Out, u"estão datados mais de um dia à frente do relógio do seu servidor"_s).size(),
                      1)
                << held.Out.toStdString();
            // An hour and more on, both clocks are within a day of the changes.
            lojaServer.SetOffset(u"+65m"_s);
            sedeServer.SetOffset(u"+65m"_s);
            RunExpecting(demo, kLoja, kSend, tlecOk);
        }
        RunExpecting(demo, kSede, kReceive, tlecOk);
        if (hours >= 24) {
            const QStringList aside = TDemoSites::Files(refused);
            ASSERT_EQ(aside.size(), 1);
            ASSERT_TRUE(QFile::rename(refused + aside[0], demo.Inbox(kFolder, kSede) + aside[0]));
            RunExpecting(demo, kSede, kReceive, tlecOk);
        }
        for (const auto &[code, rate] : {std::pair{u"EUR"_s, 1.1111}, std::pair{u"USD"_s, 1.2222},
                                         std::pair{u"GBP"_s, 0.8888}, std::pair{u"JPY"_s, 0.0066}}) {
            EXPECT_EQ(demo.Rate(kLoja, code).toDouble(), rate) << code.toStdString();
            EXPECT_EQ(demo.Rate(kSede, code).toDouble(), rate) << code.toStdString() << " at SEDE";
        }
    }
}

} // namespace
