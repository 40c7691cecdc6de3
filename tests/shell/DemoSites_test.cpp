// The demonstration set-up that scripts/run makes (tl_demo_setup), on the private test server:
// two sites whose tasks carry a changed row both ways through the shared folder, run as cron
// would run them ("trovelink t=" of the real executable in each site's folder), and a set-up
// that can run again at every start, also after a demonstration task was deleted.

#include "shell/tlApplication.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlRegisteredClasses.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "shell/TrovelinkMainForm.h"
#include "shell/tlDocSequenceCheck.h"
#include "tests/common/ErpDatabase.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/platform/FBTestDatabase.h"
#include "tests/shell/DemoSitesSupport.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using tltest::Said;
using tltest::TDemoSites;

TEST(DemoSites, AChangedRowArrivesBothWaysThroughTheSharedFolder)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    EXPECT_EQ(demo.Rate(u"SEDE"_s, u"USD"_s), QString()) << "SEDE has not received LOJA1's rows yet";

    // LOJA1 sends its rows; SEDE receives them and sends its own; LOJA1 receives those.
    for (const QString &site : {u"LOJA1"_s, u"SEDE"_s, u"LOJA1"_s}) {
        const auto run = demo.Run(site, {u"t=câmbios"_s});
        ASSERT_EQ(run.ExitCode, tlecOk) << site.toStdString() << ": " << Said(run);
        EXPECT_TRUE(run.Out.contains(u"Tarefa concluída com sucesso."_s)) << Said(run);
    }
    EXPECT_EQ(demo.Rate(u"SEDE"_s, u"USD"_s), u"1.0842"_s);
    EXPECT_EQ(demo.Rate(u"LOJA1"_s, u"CHF"_s), u"0.9405"_s);

    // A rate changed at one site reaches the other: LOJA1 to SEDE, then SEDE to LOJA1.
    struct TCase
    {
        QString From, To, Code, Rate;
    };
    for (const TCase &c :
         {TCase{u"LOJA1"_s, u"SEDE"_s, u"GBP"_s, u"0.861234"_s}, TCase{u"SEDE"_s, u"LOJA1"_s, u"CHF"_s, u"0.951"_s}}) {
        demo.Execute(c.From, u"erp/"_s + c.From.toLower() + u".fdb"_s,
                     u"UPDATE TAB_CAMBIOS SET TAXA = ? WHERE CODIGO = ?"_s, {c.Rate, c.Code});
        for (const QString &site : {c.From, c.To}) {
            const auto run = demo.Run(site, {u"t=Câmbios"_s});
            ASSERT_EQ(run.ExitCode, tlecOk) << site.toStdString() << ": " << Said(run);
        }
        EXPECT_EQ(demo.Rate(c.To, c.Code).toDouble(), c.Rate.toDouble())
            << c.From.toStdString() << " to " << c.To.toStdString();
    }
}

// A rate changed at both sites between two exchanges, SEDE's change the later one: after each
// site's run as cron would run them (LOJA1, SEDE, LOJA1) both hold SEDE's rate, and SEDE's run,
// which met LOJA1's change, says that its own value stayed.
TEST(DemoSites, ARateChangedAtBothSitesEndsTheSameAtBoth)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    for (const QString &site : {u"LOJA1"_s, u"SEDE"_s, u"LOJA1"_s})
        ASSERT_EQ(demo.Run(site, {u"t=Câmbios"_s}).ExitCode, tlecOk) << site.toStdString();
    ASSERT_EQ(demo.Rate(u"SEDE"_s, u"USD"_s), u"1.0842"_s);

    const QString update = u"UPDATE TAB_CAMBIOS SET TAXA = ? WHERE CODIGO = 'USD'"_s;
    demo.Execute(u"LOJA1"_s, u"erp/loja1.fdb"_s, update, {u"1.0901"_s});
    const QDateTime loja1 =
        demo.Value(u"LOJA1"_s, u"SELECT TL$STAMP FROM TAB_CAMBIOS WHERE CODIGO = 'USD'"_s).toDateTime();
    while (demo.Value(u"SEDE"_s, u"SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE"_s).toDateTime() <= loja1) {
    }
    demo.Execute(u"SEDE"_s, u"erp/sede.fdb"_s, update, {u"1.0977"_s});

    QString sede;
    for (const QString &site : {u"LOJA1"_s, u"SEDE"_s, u"LOJA1"_s}) {
        const auto run = demo.Run(site, {u"t=Câmbios"_s});
        ASSERT_EQ(run.ExitCode, tlecOk) << site.toStdString() << ": " << Said(run);
        if (site == u"SEDE"_s)
            sede = run.Out;
    }
    EXPECT_EQ(demo.Rate(u"SEDE"_s, u"USD"_s).toDouble(), 1.0977);
    EXPECT_EQ(demo.Rate(u"LOJA1"_s, u"USD"_s).toDouble(), 1.0977);
    const QStringList said = sede.split(u'\n').filter(u"O registo [TAB_CAMBIOS]: "_s);
    ASSERT_EQ(said.size(), 1) << sede.toStdString();
    EXPECT_TRUE(said[0].contains(u"foi alterado nesta base de dados ("_s)) << said[0].toStdString();
    EXPECT_TRUE(said[0].trimmed().endsWith(
        u"desde a última troca: fica o valor desta base de dados, que segue com a próxima exportação."_s))
        << said[0].toStdString();
}

// The customers' task carries each customer with its addresses: the receiver's addresses of
// that customer become the sender's, whole.
TEST(DemoSites, ACustomerArrivesWithItsAddressesAndTheirChangesFollow)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    const auto addresses = [&](const QString &ASite, const QString &APK) {
        QStringList found;
        auto db = tltest::ServerConnection(demo.ErpFile(ASite));
        db->Open();
        const int count =
            db->QueryValue(u"SELECT COUNT(*) FROM CLIENTES_MORADAS WHERE PARENT_PK = ?"_s, {APK}).toInt();
        for (int line = 1; line <= count + 1; ++line) {
            const QVariant text = db->QueryValue(
                u"SELECT MORADA FROM CLIENTES_MORADAS WHERE PARENT_PK = ? AND LINHA = ?"_s, {APK, line});
            if (!text.isNull())
                found << text.toString();
        }
        return found;
    };
    ASSERT_TRUE(addresses(u"SEDE"_s, u"L1-0001"_s).isEmpty());

    for (const QString &site : {u"LOJA1"_s, u"SEDE"_s, u"LOJA1"_s}) {
        const auto run = demo.Run(site, {u"t=Clientes"_s});
        ASSERT_EQ(run.ExitCode, tlecOk) << site.toStdString() << ": " << Said(run);
    }
    EXPECT_EQ(demo.Value(u"SEDE"_s, u"SELECT NOME FROM CLIENTES WHERE PK = 'L1-0001'"_s).toString(),
              u"Maria Sousa"_s);
    EXPECT_EQ(addresses(u"SEDE"_s, u"L1-0001"_s),
              (QStringList{u"Rua das Flores, 10"_s, u"Avenida da Liberdade, 200"_s}));
    EXPECT_EQ(addresses(u"LOJA1"_s, u"SD-0001"_s), QStringList{u"Praça da Ribeira, 5"_s});

    // LOJA1 drops an address and renames the other; the customer's change carries both.
    const QString erp = u"erp/loja1.fdb"_s;
    demo.Execute(u"LOJA1"_s, erp, u"DELETE FROM CLIENTES_MORADAS WHERE PARENT_PK = ? AND LINHA = 1"_s,
                 {u"L1-0001"_s});
    demo.Execute(u"LOJA1"_s, erp, u"UPDATE CLIENTES_MORADAS SET MORADA = ? WHERE PARENT_PK = ? AND LINHA = 2"_s,
                 {u"Avenida da República, 7"_s, u"L1-0001"_s});
    demo.Execute(u"LOJA1"_s, erp, u"UPDATE CLIENTES SET NOME = ? WHERE PK = ?"_s,
                 {u"Maria de Sousa"_s, u"L1-0001"_s});
    for (const QString &site : {u"LOJA1"_s, u"SEDE"_s}) {
        const auto run = demo.Run(site, {u"t=Clientes"_s});
        ASSERT_EQ(run.ExitCode, tlecOk) << site.toStdString() << ": " << Said(run);
    }
    EXPECT_EQ(demo.Value(u"SEDE"_s, u"SELECT NOME FROM CLIENTES WHERE PK = 'L1-0001'"_s).toString(),
              u"Maria de Sousa"_s);
    EXPECT_EQ(addresses(u"SEDE"_s, u"L1-0001"_s), QStringList{u"Avenida da República, 7"_s});
}

TEST(DemoSites, TheSetupRunsAgainAndMakesADeletedTaskAgain)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_EQ(demo.Setup().ExitCode, 0);
    const int rows = demo.Value(u"LOJA1"_s, u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt();

    const auto again = demo.Setup();
    EXPECT_EQ(again.ExitCode, 0) << Said(again);
    EXPECT_FALSE(again.Out.contains(u"made"_s)) << "nothing was missing: " << Said(again);

    // The user deletes the task; the next start makes it again, and the rows stay as they are.
    demo.Execute(u"LOJA1"_s, u"trovelink_tasks.fdb"_s, u"DELETE FROM TASKS WHERE NAME = ?"_s, {u"Câmbios"_s});
    const auto remade = demo.Setup();
    ASSERT_EQ(remade.ExitCode, 0) << Said(remade);
    EXPECT_TRUE(remade.Out.contains(u"made the task \"Câmbios\" of LOJA1"_s)) << Said(remade);
    EXPECT_EQ(demo.Value(u"LOJA1"_s, u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), rows);
    const auto run = demo.Run(u"LOJA1"_s, {u"t=Câmbios"_s});
    EXPECT_EQ(run.ExitCode, tlecOk) << Said(run);

    // An ERP database deleted is made again, with its invoices.
    ASSERT_TRUE(QFile::remove(demo.ErpFile(u"SEDE"_s)));
    const auto erp = demo.Setup();
    ASSERT_EQ(erp.ExitCode, 0) << Said(erp);
    EXPECT_TRUE(erp.Out.contains(u"made the invoices FT A of SEDE"_s)) << Said(erp);
}

// ASite's databases as an earlier build left them: before the record of applied exchanges, and
// before an exchange was known by its content.
void MakeLogsOfAnEarlierBuild(const TDemoSites &ADemo, const QString &ASite)
{
    ADemo.Execute(ASite, u"trovelink.fdb"_s,
                  u"DELETE FROM UPDATES_LOGS WHERE VERSAO_DATA IN (?, ?) AND VERSAO_LETRA = 'A'"_s,
                  {QDate(2026, 12, 15), QDate(2026, 12, 16)});
    for (const QString &statement :
         {u"DROP TABLE APPLIED_UNITS"_s, u"DROP GENERATOR GEN_APPLIED_UNITS_ID"_s,
          u"ALTER TABLE MESSAGES DROP CONSTRAINT UNQ_MESSAGES_GUID_DIGEST, DROP CONSTRAINT CHK_MESSAGES_UNREADABLE"_s,
          u"ALTER TABLE MESSAGES DROP SET_ASIDE_AT, DROP SET_ASIDE_REASON, DROP DIGEST, DROP SET_ASIDE_UNREADABLE"_s,
          u"ALTER TABLE MESSAGES ADD CONSTRAINT UNQ_MESSAGES_TASK_IN_OUT_GUID UNIQUE (TASK_ID, IN_OUT, GUID)"_s})
        ADemo.Execute(ASite, u"trovelink_logs.fdb"_s, statement, {});
    ADemo.Execute(ASite, u"trovelink_logs.fdb"_s, u"UPDATE SISTEMA SET VER_DATE = ?, VER_CHAR = 'A'"_s,
                  {QDate(2026, 12, 1)});
    // The note of the scripts the site was given names that earlier build's.
    const QString note = ADemo.Site(ASite) + u"trovelink.fdb.scripts-of"_s;
    ASSERT_TRUE(QFile::exists(note));
    ASSERT_TRUE(tltest::WriteFileBytes(note, "1736704 1765000000000"));
}

// A demonstration made by an earlier build gets this build's upgrade scripts at the next start.
TEST(DemoSites, ADemonstrationOfAnEarlierBuildGetsThisBuildsUpgrades)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_EQ(demo.Setup().ExitCode, 0);
    ASSERT_NO_FATAL_FAILURE(MakeLogsOfAnEarlierBuild(demo, u"LOJA1"_s));

    const auto again = demo.Setup();
    ASSERT_EQ(again.ExitCode, 0) << Said(again);
    EXPECT_TRUE(again.Out.contains(u"added the upgrade 2026-12-15 A to "_s)) << Said(again);
    EXPECT_TRUE(again.Out.contains(u"added the upgrade 2026-12-16 A to "_s)) << Said(again);
    const auto run = demo.Run(u"LOJA1"_s, {u"t=Câmbios"_s});
    EXPECT_EQ(run.ExitCode, tlecOk) << Said(run);
    auto logs = tltest::ServerConnection(demo.Site(u"LOJA1"_s) + u"trovelink_logs.fdb"_s);
    logs->Open();
    EXPECT_EQ(logs->QueryValue(u"SELECT CAST(VER_DATE AS VARCHAR(10)) || ' ' || VER_CHAR FROM SISTEMA"_s)
                  .toString()
                  .trimmed(),
              u"2026-12-16 A"_s);
    EXPECT_EQ(demo.Setup().Out.contains(u"added the upgrade"_s), false) << "nothing is added twice";
}

// An import-only task as earlier builds made them lists no site (it sends nothing, so it had no
// destination folders): after the upgrade it still takes what every sender writes, run after
// run, and succeeds.
TEST(DemoSites, AnImportOnlyTaskOfAnEarlierBuildTakesEverySenderAfterTheUpgrade)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_EQ(demo.Setup().ExitCode, 0);
    ASSERT_TRUE(demo.MakeTask(u"LOJA1"_s, {u"Envia câmbios"_s, {u"TAB_CAMBIOS"_s}, u"so-recebe/"_s, tlttExport,
                                           {u"SEDE"_s}}));
    ASSERT_TRUE(demo.MakeTask(u"SEDE"_s, {u"Recebe câmbios"_s, {u"TAB_CAMBIOS"_s}, u"so-recebe/"_s, tlttImport, {}}));
    ASSERT_NO_FATAL_FAILURE(MakeLogsOfAnEarlierBuild(demo, u"SEDE"_s));
    ASSERT_EQ(demo.Setup().ExitCode, 0);

    for (const QString &rate : {u"1.1111"_s, u"1.2222"_s}) {
        SCOPED_TRACE(rate.toStdString());
        demo.SetRate(u"LOJA1"_s, u"USD"_s, rate);
        const auto sent = demo.Run(u"LOJA1"_s, {u"t=Envia câmbios"_s});
        ASSERT_EQ(sent.ExitCode, tlecOk) << Said(sent);
        const auto received = demo.Run(u"SEDE"_s, {u"t=Recebe câmbios"_s});
        EXPECT_EQ(received.ExitCode, tlecOk) << Said(received);
        EXPECT_EQ(demo.Rate(u"SEDE"_s, u"USD"_s).toDouble(), rate.toDouble()) << Said(received);
        EXPECT_TRUE(TDemoSites::Files(demo.Refused(u"so-recebe/"_s, u"SEDE"_s)).isEmpty());
    }
}

// Each site's ERP has invoices with a gap in their numbers, for the sequence check to find.
TEST(DemoSites, TheInvoicesOfEachSiteHaveAGapTheSequenceCheckFinds)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_EQ(demo.Setup().ExitCode, 0);
    const struct
    {
        QString Site;
        QList<TDocSequenceGap> Gaps;
    } sites[] = {{u"LOJA1"_s, {{2, 4, QDate::currentDate().year()}}}, {u"SEDE"_s, {{3, 6, QDate::currentDate().year()}}}};
    for (const auto &site : sites) {
        SCOPED_TRACE(site.Site.toStdString());
        EXPECT_EQ(demo.Value(site.Site, u"SELECT COUNT(*) FROM TAB_TIPODOC WHERE CODIGO = 'FT' AND TIPO_DOC = 0"_s)
                      .toInt(),
                  1);
        EXPECT_EQ(demo.Value(site.Site, u"SELECT COUNT(*) FROM TAB_SERIES WHERE SERIE_ID = 'A'"_s).toInt(), 1);
        QList<TDocSequenceRow> rows;
        const QStringList numbers =
            demo.Value(site.Site, u"SELECT LIST(NUMERO) FROM (SELECT NUMERO FROM DOCUMENTOS WHERE TIPO_DOC = 'FT' "
                                  "AND SERIE = 'A' AND DATA = CURRENT_DATE ORDER BY NUMERO)"_s)
                .toString()
                .split(u',');
        for (const QString &number : numbers)
            rows.append({number.toLongLong(), QDate::currentDate().year()});
        EXPECT_EQ(FindDocSequenceGaps(rows), site.Gaps);
    }
}

// The window of each demonstration site, as a user sees it after "Executar Tarefa": LOJA1 has
// sent its rates (through the program itself), SEDE receives them and sends its own, LOJA1
// receives those. Saved into build/screenshots/ (run under Xvfb, ctest's ShellUnderXvfb).
TEST(Screenshot, EachDemoSiteAfterARunBothWays)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "needs an X display";
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_EQ(demo.Setup().ExitCode, 0);
    const auto sent = demo.Run(u"LOJA1"_s, {u"t=Câmbios"_s});
    ASSERT_EQ(sent.ExitCode, tlecOk) << Said(sent);

    const QString savedAppDir = GAppDir, savedIni = GIniFileName, savedPrefix = GDBPathPrefix;
    auto restore = Finally([&] {
        GAppDir = savedAppDir;
        GIniFileName = savedIni;
        GDBPathPrefix = savedPrefix;
    });
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    RegisterExecuterClasses();
    auto freeRegistries = Finally([] { FreeRegisteredClasses(); });
    ASSERT_TRUE(QDir().mkpath(tltest::ScreenshotsDir()));
    for (const QString &site : {u"SEDE"_s, u"LOJA1"_s}) {
        SCOPED_TRACE(site.toStdString());
        TtlDataSettings settings;
        settings.AppDir = demo.Site(site);
        settings.GetMainDBPath = [&] { return tltest::TestFBServer() + u':' + demo.Site(site); };
        TtlData data(std::move(settings));
        tltest::TScriptedShellForms forms;
        TTrovelinkMainForm form(&data, forms);
        form.LoadTasks();
        EXPECT_EQ(form.windowTitle(), u"Corvane - Trovelink v22 - "_s + site);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.actExecutarTarefa->trigger();
        EXPECT_EQ(form.LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded)
            << form.TaskLines(0).join(u'\n').toStdString();
        EXPECT_TRUE(dialogs.Asked().isEmpty()) << dialogs.MessageTexts().join(u'\n').toStdString();
        QTest::qWait(200);
        const QString file = tltest::ScreenshotsDir() + QStringLiteral("/demo-") + site.toLower() + u".png"_s;
        EXPECT_TRUE(form.grab().save(file, "PNG")) << file.toStdString();
    }
    EXPECT_EQ(demo.Rate(u"SEDE"_s, u"USD"_s), u"1.0842"_s);
    EXPECT_EQ(demo.Rate(u"LOJA1"_s, u"CHF"_s), u"0.9405"_s);
}

} // namespace
