// Every site ends with the same rows whatever order the exchanges come in, through the real
// program run as cron runs it ("trovelink t=..." in each demonstration site's folder): a row
// is written only when its change is newer than the one the site holds, for every layout of
// tasks, for a hub with two stores, under a program clock or server stamps hours ahead, for a
// family settled at its master, and for archives that come late, again, or opened.

#include "shell/tlApplication.h"

#include "tests/engine/EngineTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/shell/DemoSitesSupport.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using tltest::LinesWith;
using tltest::Said;
using tltest::TDemoSites;

const QString kLoja = u"LOJA1"_s;
const QString kSede = u"SEDE"_s;
const QString kRates = u"t=Câmbios"_s;

// The lines of a run that say rows of TAB_CAMBIOS it received stood against this site's.
QStringList StoodLines(const TDemoSites::TResult &ARun)
{
    QStringList lines;
    for (const QString &line : LinesWith(ARun.Out, u"[TAB_CAMBIOS]"_s))
        if (line.contains(u"não foram escritos"_s) || line.contains(u"foi alterado nesta base de dados"_s))
            lines << line;
    return lines;
}

// The runs in order, each to succeed; what each said.
QList<TDemoSites::TResult> RunAll(const TDemoSites &ADemo, const QList<std::pair<QString, QStringList>> &ARuns)
{
    QList<TDemoSites::TResult> said;
    for (const auto &[site, arguments] : ARuns) {
        said << ADemo.Run(site, arguments);
        EXPECT_EQ(said.back().ExitCode, tlecOk)
            << site.toStdString() << " " << arguments.join(u' ').toStdString() << ": " << Said(said.back());
    }
    return said;
}

// The demonstration made and its rates carried both ways once: LOJA1's to SEDE, SEDE's back.
void SetupInStep(const TDemoSites &ADemo)
{
    const auto made = ADemo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    RunAll(ADemo, {{kLoja, {kRates}}, {kSede, {kRates}}, {kLoja, {kRates}}});
    ASSERT_EQ(ADemo.Rate(kSede, u"USD"_s).toStdString(), "1.0842");
    ASSERT_EQ(ADemo.Rate(kLoja, u"CHF"_s).toStdString(), "0.9405");
}

// Edits the rate at AFirst, then, once the server's clock has passed that change, at ALater.
void EditInTurn(const TDemoSites &ADemo, const QString &ACode, const QString &AFirst, const QString &AFirstRate,
                const QString &ALater, const QString &ALaterRate)
{
    ADemo.SetRate(AFirst, ACode, AFirstRate);
    ADemo.WaitPast(ADemo.RateStamp(AFirst, ACode));
    ADemo.SetRate(ALater, ACode, ALaterRate);
}

// One task both ways at each site, both sending before either receives: SEDE's later change
// ends at both whichever imports first, and only SEDE, where LOJA1's change lost, says so.
TEST(DemoOrdering, BothSitesSendingBeforeEitherReceivesEndWithTheLaterChange)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_NO_FATAL_FAILURE(SetupInStep(demo));
    struct TCase
    {
        const char *Name;
        QString FirstImport, SecondImport;
        QString LojaRate, SedeRate;
    };
    const TCase cases[] = {{"LOJA1 imports first", kLoja, kSede, u"1.0901"_s, u"1.0977"_s},
                           {"SEDE imports first", kSede, kLoja, u"1.1103"_s, u"1.1204"_s}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EditInTurn(demo, u"USD"_s, kLoja, c.LojaRate, kSede, c.SedeRate);
        const auto said = RunAll(demo, {{kLoja, {kRates, u"r=E"_s}},
                                        {kSede, {kRates, u"r=E"_s}},
                                        {c.FirstImport, {kRates, u"r=I"_s}},
                                        {c.SecondImport, {kRates, u"r=I"_s}}});
        EXPECT_EQ(demo.Rate(kSede, u"USD"_s).toDouble(), c.SedeRate.toDouble());
        EXPECT_EQ(demo.Rate(kLoja, u"USD"_s).toDouble(), c.SedeRate.toDouble());
        const auto &sede = said[c.FirstImport == kSede ? 2 : 3];
        const auto &loja = said[c.FirstImport == kLoja ? 2 : 3];
        const QStringList stood = StoodLines(sede);
        ASSERT_EQ(stood.size(), 1) << sede.Out.toStdString();
        EXPECT_TRUE(
            stood[0].contains(u"Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos: esta base "
                              "de dados tem uma alteração mais recente de cada um, que fica (o primeiro: (ID=2)"_s))
            << stood[0].toStdString();
        EXPECT_EQ(StoodLines(loja).join(u'\n').toStdString(), "") << loja.Out.toStdString();
    }
}

// Each site with an export-only task and an import-only task that lists no senders: whatever
// the order of the four runs (each import after the other site's export), both sites end with
// the later edit, also where a site imports before it sends its own change, or after.
TEST(DemoOrdering, SplitTasksEndWithTheLaterEditInEveryOrderOfRuns)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    const QString folder = u"separadas/"_s;
    for (const auto &[site, other] : {std::pair{kLoja, kSede}, std::pair{kSede, kLoja}}) {
        ASSERT_TRUE(demo.MakeTask(site, {u"Envio"_s, {u"TAB_CAMBIOS"_s}, folder, tlttExport, {other}}));
        ASSERT_TRUE(demo.MakeTask(site, {u"Receção"_s, {u"TAB_CAMBIOS"_s}, folder, tlttImport, {}}));
    }
    const QStringList send{u"t=Envio"_s}, receive{u"t=Receção"_s};
    RunAll(demo, {{kLoja, send}, {kSede, receive}, {kSede, send}, {kLoja, receive}});
    ASSERT_EQ(demo.Rate(kSede, u"USD"_s).toStdString(), "1.0842");
    ASSERT_EQ(demo.Rate(kLoja, u"CHF"_s).toStdString(), "0.9405");

    // Each order of the runs, "LE" LOJA1 sending, "SI" SEDE receiving and so on, with one rate
    // edited later at SEDE and another later at LOJA1.
    const QString orders[] = {u"LE SE LI SI"_s, u"LE SE SI LI"_s, u"LE SI SE LI"_s,
                              u"SE LI LE SI"_s, u"SE LE LI SI"_s, u"SE LE SI LI"_s};
    int round = 0;
    for (const QString &order : orders) {
        SCOPED_TRACE(order.toStdString());
        ++round;
        const QString usdFirst = u"1.%1"_s.arg(2000 + round), usdLater = u"1.%1"_s.arg(3000 + round);
        const QString gbpFirst = u"0.%1"_s.arg(7000 + round), gbpLater = u"0.%1"_s.arg(8000 + round);
        demo.SetRate(kLoja, u"USD"_s, usdFirst);
        demo.SetRate(kSede, u"GBP"_s, gbpFirst);
        demo.WaitPast(std::max(demo.RateStamp(kLoja, u"USD"_s), demo.RateStamp(kSede, u"GBP"_s)));
        demo.SetRate(kSede, u"USD"_s, usdLater);
        demo.SetRate(kLoja, u"GBP"_s, gbpLater);
        QList<std::pair<QString, QStringList>> runs;
        for (const QString &run : order.split(u' '))
            runs.append({run.startsWith(u'L') ? kLoja : kSede, run.endsWith(u'E') ? send : receive});
        RunAll(demo, runs);
        for (const QString &site : {kLoja, kSede}) {
            EXPECT_EQ(demo.Rate(site, u"USD"_s).toDouble(), usdLater.toDouble())
                << "USD, later at SEDE, at " << site.toStdString();
            EXPECT_EQ(demo.Rate(site, u"GBP"_s).toDouble(), gbpLater.toDouble())
                << "GBP, later at LOJA1, at " << site.toStdString();
        }
    }
}

// SEDE the hub of two stores, each store's task hearing from SEDE only. A store's edit and a
// later one at the hub: the hub's stands at the hub, which says its own goes out, and reaches
// the store. One rate edited at both stores: the hub ends with the later edit whichever store
// sends first (what an import wrote is not sent on, so the stores are not told).
TEST(DemoOrdering, AHubWithTwoStoresEndsWithTheLaterEdit)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const QString loja2 = u"LOJA2"_s;
    const auto made = demo.Setup({kLoja, loja2});
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    RunAll(demo, {{kLoja, {kRates}}, {loja2, {kRates}}, {kSede, {kRates}}, {kLoja, {kRates}}, {loja2, {kRates}}});
    ASSERT_EQ(demo.Rate(kSede, u"USD"_s).toStdString(), "1.0842");
    ASSERT_EQ(demo.Rate(kSede, u"JPY"_s).toStdString(), "1.02") << "LOJA2's own rate";
    ASSERT_EQ(demo.Rate(kLoja, u"CHF"_s).toStdString(), "0.9405");
    ASSERT_EQ(demo.Rate(loja2, u"CHF"_s).toStdString(), "0.9405");
    EXPECT_EQ(demo.Rate(kLoja, u"JPY"_s).toStdString(), "") << "the hub does not send on what it received";

    {
        SCOPED_TRACE("a store's edit, then a later one at the hub");
        EditInTurn(demo, u"USD"_s, kLoja, u"1.0911"_s, kSede, u"1.0922"_s);
        const auto said = RunAll(demo, {{kLoja, {kRates}}, {kSede, {kRates}}, {kLoja, {kRates}}, {loja2, {kRates}}});
        for (const QString &site : {kSede, kLoja, loja2})
            EXPECT_EQ(demo.Rate(site, u"USD"_s).toDouble(), 1.0922) << site.toStdString();
        const QStringList stood = StoodLines(said[1]);
        ASSERT_EQ(stood.size(), 1) << said[1].Out.toStdString();
        EXPECT_TRUE(stood[0].contains(u"O registo [TAB_CAMBIOS]: (ID=2) foi alterado nesta base de dados ("_s))
            << stood[0].toStdString();
        EXPECT_TRUE(
            stood[0].trimmed().endsWith(u"fica o valor desta base de dados, que segue com a próxima exportação."_s))
            << stood[0].toStdString();
    }

    struct TCase
    {
        const char *Name;
        QString Earlier, Later; // the stores whose edits these are
        QString FirstToSend;
        QString EarlierRate, LaterRate;
    };
    const TCase cases[] = {
        {"the later edit sent first", kLoja, loja2, loja2, u"0.9511"_s, u"0.9522"_s},
        {"the later edit sent last", loja2, kLoja, loja2, u"0.9633"_s, u"0.9644"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EditInTurn(demo, u"CHF"_s, c.Earlier, c.EarlierRate, c.Later, c.LaterRate);
        const QString second = c.FirstToSend == kLoja ? loja2 : kLoja;
        const auto said = RunAll(demo, {{c.FirstToSend, {kRates}}, {second, {kRates}}, {kSede, {kRates}}});
        EXPECT_EQ(demo.Rate(kSede, u"CHF"_s).toDouble(), c.LaterRate.toDouble()) << said[2].Out.toStdString();
        EXPECT_EQ(demo.Rate(c.Later, u"CHF"_s).toDouble(), c.LaterRate.toDouble());
    }
}

// LOJA1's program with its clock three hours ahead for one export: its archive's name is
// stamped ahead of the exchanges it sends once set right. Whether SEDE applies the one named
// ahead first or both come at once (the one named ahead then listed last, carrying the older
// change of a rate), every exchange's newer rows arrive, nothing is set aside and the older
// change does not replace the newer.
TEST(DemoOrdering, AnExportUnderAProgramClockAheadLeavesNothingAside)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_NO_FATAL_FAILURE(SetupInStep(demo));
    const QString faketime = QStandardPaths::findExecutable(u"faketime"_s);
    ASSERT_FALSE(faketime.isEmpty()) << "faketime is not installed (scripts/setup installs it)";
    const QStringList ahead{faketime, u"-f"_s, u"+3h"_s};
    const QString sent = demo.Inbox(u"exchange/"_s, kSede);
    struct TCase
    {
        const char *Name;
        bool ReceivedBetween; // SEDE runs between the two exports
        QString AheadUsd, UsdAfter, GbpAfter;
    };
    const TCase cases[] = {{"received in between", true, u"1.2001"_s, u"1.2002"_s, u"0.8802"_s},
                           {"received together", false, u"1.2101"_s, u"1.2102"_s, u"0.8902"_s}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        demo.SetRate(kLoja, u"USD"_s, c.AheadUsd);
        const auto early = demo.Run(kLoja, {kRates, u"r=E"_s}, ahead);
        ASSERT_EQ(early.ExitCode, tlecOk) << Said(early);
        const QStringList named = TDemoSites::Files(sent);
        ASSERT_EQ(named.size(), 1);
        ASSERT_GT(named[0].toStdString(),
                  QDateTime::currentDateTimeUtc().addSecs(2 * 3600).toString(u"yyyyMMdd_HHmmss"_s).toStdString())
            << "the name carries the program's clock";
        if (c.ReceivedBetween) {
            RunAll(demo, {{kSede, {kRates}}});
            EXPECT_EQ(demo.Rate(kSede, u"USD"_s).toDouble(), c.AheadUsd.toDouble());
        }

        demo.WaitPast(demo.RateStamp(kLoja, u"USD"_s));
        demo.SetRate(kLoja, u"USD"_s, c.UsdAfter);
        demo.SetRate(kLoja, u"GBP"_s, c.GbpAfter);
        const auto said = RunAll(demo, {{kLoja, {kRates, u"r=E"_s}}, {kSede, {kRates}}});
        EXPECT_EQ(demo.Rate(kSede, u"USD"_s).toDouble(), c.UsdAfter.toDouble()) << said[1].Out.toStdString();
        EXPECT_EQ(demo.Rate(kSede, u"GBP"_s).toDouble(), c.GbpAfter.toDouble()) << said[1].Out.toStdString();
        EXPECT_EQ(TDemoSites::Files(sent).join(u' ').toStdString(), "") << said[1].Out.toStdString();
        EXPECT_EQ(TDemoSites::Files(demo.Refused(u"exchange/"_s, kSede)).join(u' ').toStdString(), "")
            << said[1].Out.toStdString();
    }
}

// A rate stamped by a server whose clock is hours ahead (3 h, 23 h) arrives; SEDE's change of
// it made afterwards is the later, goes out at once and stands at both sites; LOJA1's next
// ordinary change of another rate is not held back behind the stamp ahead. A stamp more than a
// day ahead of LOJA1's own clock waits there with its line and the run fails; the rest goes.
TEST(DemoOrdering, RowsStampedAheadArriveUpToADayAndTheLaterChangeWins)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_NO_FATAL_FAILURE(SetupInStep(demo));
    // LOJA1's ordinary change of another rate, sent and received.
    int ordinary = 0;
    const auto sendOrdinary = [&] {
        const QString rate = u"1.01%1"_s.arg(++ordinary);
        demo.SetRate(kLoja, u"EUR"_s, rate);
        RunAll(demo, {{kLoja, {kRates, u"r=E"_s}}, {kSede, {kRates, u"r=I"_s}}});
        EXPECT_EQ(demo.Rate(kSede, u"EUR"_s).toDouble(), rate.toDouble()) << "LOJA1's ordinary change";
    };
    struct TCase
    {
        int Hours;
        QString Code;
        QString Ahead, AtSede;
    };
    const TCase cases[] = {{3, u"USD"_s, u"1.3001"_s, u"1.3002"_s}, {23, u"GBP"_s, u"0.9001"_s, u"0.9002"_s}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Hours);
        const QDateTime ahead = demo.ServerNow().addSecs(c.Hours * 3600);
        demo.SetRateStamped(kLoja, c.Code, c.Ahead, ahead);
        RunAll(demo, {{kLoja, {kRates, u"r=E"_s}}, {kSede, {kRates, u"r=I"_s}}});
        EXPECT_EQ(demo.Rate(kSede, c.Code).toDouble(), c.Ahead.toDouble());
        // While LOJA1 holds its own change stamped ahead, and once it holds SEDE's.
        sendOrdinary();

        demo.SetRate(kSede, c.Code, c.AtSede);
        EXPECT_GT(demo.RateStamp(kSede, c.Code), ahead);
        RunAll(demo, {{kSede, {kRates, u"r=E"_s}}, {kLoja, {kRates, u"r=I"_s}}});
        EXPECT_EQ(demo.Rate(kSede, c.Code).toDouble(), c.AtSede.toDouble());
        EXPECT_EQ(demo.Rate(kLoja, c.Code).toDouble(), c.AtSede.toDouble());
        sendOrdinary();
    }

    const double before = demo.Rate(kSede, u"EUR"_s).toDouble();
    demo.SetRateStamped(kLoja, u"EUR"_s, u"1.5"_s, demo.ServerNow().addSecs(25 * 3600));
    demo.SetRate(kLoja, u"CHF"_s, u"0.9501"_s);
    const auto held = demo.Run(kLoja, {kRates, u"r=E"_s});
    EXPECT_EQ(held.ExitCode, tlecRunFailed) << Said(held);
    EXPECT_EQ(LinesWith(held.Out, u"Da tabela [TAB_CAMBIOS], [1] registos alterados nesta base de dados estão "
                                  "datados mais de um dia à frente"_s).size(), 1)
        << held.Out.toStdString();
    RunAll(demo, {{kSede, {kRates, u"r=I"_s}}});
    EXPECT_EQ(demo.Rate(kSede, u"EUR"_s).toDouble(), before);
    EXPECT_EQ(demo.Rate(kSede, u"CHF"_s).toDouble(), 0.9501);
    EXPECT_TRUE(TDemoSites::Files(demo.Refused(u"exchange/"_s, kSede)).isEmpty());
}

// What the stand-in ERP's stock processing needs at a site: the branch "-", a VAT rate, the
// document types of an entry (FE, class 0), a stock document (GS, class 7) and a
// consultation (CV, class 13), each adding to the stock, and the articles their lines move.
void SeedStock(const TDemoSites &ADemo, const QString &ASite)
{
    ADemo.ExecuteErp(ASite, u"INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO, LUCRO_TIPO, LUCRO_IGNORA_IVA, "
                            "MARGENS_AUTOMATICAS, BARCODE_LOTES) VALUES ('-', 2, 0, 0, 0, 0)"_s);
    ADemo.ExecuteErp(ASite, u"INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) "
                            "VALUES (1, 'Normal', 23, 0, 0, 0)"_s);
    for (const auto &[code, name, classe] : {std::tuple{u"FE"_s, u"Entrada"_s, 0}, std::tuple{u"GS"_s, u"Guia"_s, 7},
                                             std::tuple{u"CV"_s, u"Consulta"_s, 13}})
        ADemo.ExecuteErp(ASite,
                         u"INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO, STK_ACT_PCUSTO, "
                         "STK_ACT_PVENDA, STK_ACT_PCOMPRA, DOC_ABATE_PENDENTES, STK_TA_USA_ESTADOS) "
                         "VALUES (?, ?, ?, 1, 1, 0, 0, 0, 0, 0)"_s,
                         {code, name, classe});
    for (const QString &artigo : {u"A1"_s, u"A2"_s, u"A3"_s}) {
        ADemo.ExecuteErp(ASite,
                         u"INSERT INTO ARTIGOS (CODIGO, NOME, MOVIMENTA_STOCK, IVA_COMPRA_ID, IVA_VENDA_ID) "
                         "VALUES (?, ?, 1, 1, 1)"_s,
                         {artigo, artigo});
        ADemo.ExecuteErp(ASite, u"INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO) VALUES (?, 1)"_s, {artigo});
    }
}

// A master of each family sent again and again with its children untouched (its own value
// changed at LOJA1 each time): SEDE holds every child row after each import, and the stock of
// the documents that move it is counted once.
TEST(DemoOrdering, AMasterSentAgainWithItsChildrenUnchangedKeepsThemAll)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    struct TFamily
    {
        const char *Name;
        QString Master;
        QStringList Rows; // the master and its children, as LOJA1 writes them
        QString Change;   // the master's own value set to ?
        QString Value;    // the master's own value
        QString Children; // its children, in order
        QString Expected; // what they are
    };
    const QString doc = u"TIPO_DOC, SERIE, NUMERO, ANO"_s;
    const QList<TFamily> families{
        {"customers",
         u"CLIENTES"_s,
         {u"INSERT INTO CLIENTES (ID, PK, NOME) VALUES (60, 'F-0001', 'Rita Lopes')"_s,
          u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA) VALUES ('F-0001', 1, 'Rua A')"_s,
          u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA) VALUES ('F-0001', 2, 'Rua B')"_s},
         u"UPDATE CLIENTES SET NOME = ? WHERE PK = 'F-0001'"_s,
         u"SELECT NOME FROM CLIENTES WHERE PK = 'F-0001'"_s,
         u"SELECT LIST(LINHA || ':' || MORADA, ' ') FROM (SELECT LINHA, MORADA FROM CLIENTES_MORADAS WHERE "
         "PARENT_PK = 'F-0001' ORDER BY LINHA)"_s,
         u"1:Rua A 2:Rua B"_s},
        {"documents",
         u"DOCUMENTOS"_s,
         {u"INSERT INTO DOCUMENTOS (%1, ESTADO, DATA, MES, SEMANA, VENDEDOR_ID) VALUES "
          "('FE', 'A', 1, 2024, 1, '2024-03-15', 3, 11, 'V0')"_s.arg(doc),
          u"INSERT INTO DOCUMENTOS_LINHAS (%1, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, PRECO, PRECO_LIQUIDO) "
          "VALUES ('FE', 'A', 1, 2024, 1, 'A1', 1, 5, 1, 1)"_s.arg(doc),
          u"INSERT INTO DOCUMENTOS_LINHAS (%1, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, PRECO, PRECO_LIQUIDO) "
          "VALUES ('FE', 'A', 1, 2024, 2, 'A1', 1, 2, 1, 1)"_s.arg(doc)},
         u"UPDATE DOCUMENTOS SET VENDEDOR_ID = ? WHERE TIPO_DOC = 'FE' AND NUMERO = 1"_s,
         u"SELECT VENDEDOR_ID FROM DOCUMENTOS WHERE TIPO_DOC = 'FE' AND NUMERO = 1"_s,
         u"SELECT LIST(LINHA || ':' || CAST(QTD_TOTAL AS INTEGER), ' ') FROM (SELECT LINHA, QTD_TOTAL FROM "
         "DOCUMENTOS_LINHAS WHERE TIPO_DOC = 'FE' AND NUMERO = 1 ORDER BY LINHA)"_s,
         u"1:5 2:2"_s},
        {"settlements",
         u"LIQUIDACOES"_s,
         {u"INSERT INTO LIQUIDACOES (ID, %1, ESTADO, DESTINO, ENTIDADE_ID, TOTAL) VALUES "
          "(1, 'RC', 'A', 1, 2024, 1, 0, 'F-0001', 30)"_s.arg(doc),
          u"INSERT INTO LIQUIDACOES_LINHAS (%1, LINHA, VALOR) VALUES ('RC', 'A', 1, 2024, 1, 10)"_s.arg(doc),
          u"INSERT INTO LIQUIDACOES_LINHAS (%1, LINHA, VALOR) VALUES ('RC', 'A', 1, 2024, 2, 20)"_s.arg(doc)},
         u"UPDATE LIQUIDACOES SET ANULADO_OBS = ? WHERE TIPO_DOC = 'RC' AND NUMERO = 1"_s,
         u"SELECT ANULADO_OBS FROM LIQUIDACOES WHERE TIPO_DOC = 'RC' AND NUMERO = 1"_s,
         u"SELECT LIST(LINHA || ':' || CAST(VALOR AS INTEGER), ' ') FROM (SELECT LINHA, VALOR FROM "
         "LIQUIDACOES_LINHAS WHERE TIPO_DOC = 'RC' AND NUMERO = 1 ORDER BY LINHA)"_s,
         u"1:10 2:20"_s},
        {"stock documents",
         u"DOC_STOCKS"_s,
         {u"INSERT INTO DOC_STOCKS (%1, ESTADO, DATA, MES, SEMANA, OBS) VALUES "
          "('GS', 'A', 1, 2024, 1, '2024-03-15', 3, 11, 'guia')"_s.arg(doc),
          u"INSERT INTO DOC_STOCKS_LINHAS (%1, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, PRECO, PRECO_LIQUIDO) "
          "VALUES ('GS', 'A', 1, 2024, 1, 'A2', 1, 3, 1, 1)"_s.arg(doc),
          u"INSERT INTO DOC_STOCKS_LINHAS (%1, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, PRECO, PRECO_LIQUIDO) "
          "VALUES ('GS', 'A', 1, 2024, 2, 'A2', 1, 4, 1, 1)"_s.arg(doc)},
         u"UPDATE DOC_STOCKS SET OBS = ? WHERE TIPO_DOC = 'GS' AND NUMERO = 1"_s,
         u"SELECT OBS FROM DOC_STOCKS WHERE TIPO_DOC = 'GS' AND NUMERO = 1"_s,
         u"SELECT LIST(LINHA || ':' || CAST(QTD_TOTAL AS INTEGER), ' ') FROM (SELECT LINHA, QTD_TOTAL FROM "
         "DOC_STOCKS_LINHAS WHERE TIPO_DOC = 'GS' AND NUMERO = 1 ORDER BY LINHA)"_s,
         u"1:3 2:4"_s},
        {"consultations",
         u"VET_CONSULTAS"_s,
         {u"INSERT INTO VET_CONSULTAS (PK, %1, ESTADO, DATA, OBS) VALUES "
          "('VC-1', 'CV', 'A', 1, 2024, 1, '2024-03-15', 'consulta')"_s.arg(doc),
          u"INSERT INTO VET_CONSULTAS_LINHAS (PK, PARENT_PK, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, PRECO, "
          "PRECO_LIQUIDO) VALUES ('VL-1', 'VC-1', 1, 'A3', 1, 1, 1, 1)"_s,
          u"INSERT INTO VET_CONSULTAS_LINHAS (PK, PARENT_PK, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, PRECO, "
          "PRECO_LIQUIDO) VALUES ('VL-2', 'VC-1', 2, 'A3', 1, 6, 1, 1)"_s},
         u"UPDATE VET_CONSULTAS SET OBS = ? WHERE PK = 'VC-1'"_s,
         u"SELECT OBS FROM VET_CONSULTAS WHERE PK = 'VC-1'"_s,
         u"SELECT LIST(PK || ':' || CAST(QTD_TOTAL AS INTEGER), ' ') FROM (SELECT PK, QTD_TOTAL FROM "
         "VET_CONSULTAS_LINHAS WHERE PARENT_PK = 'VC-1' ORDER BY LINHA)"_s,
         u"VL-1:1 VL-2:6"_s},
    };
    // The stock each article ends with at SEDE: the lines' quantities, once.
    const QList<std::pair<QString, double>> stock{{u"A1"_s, 7}, {u"A2"_s, 7}, {u"A3"_s, 7}};

    QStringList tables;
    for (const TFamily &family : families)
        tables << family.Master;
    const QString task = u"Famílias"_s;
    for (const auto &[site, other] : {std::pair{kLoja, kSede}, std::pair{kSede, kLoja}}) {
        SeedStock(demo, site);
        ASSERT_TRUE(demo.MakeTask(site, {task, tables, u"familias/"_s, tlttBoth, {other}}));
    }
    for (const TFamily &family : families)
        for (const QString &row : family.Rows)
            demo.ExecuteErp(kLoja, row);

    for (int send = 0; send < 3; ++send) {
        SCOPED_TRACE(send == 0 ? "first sent" : send == 1 ? "sent again" : "sent a third time");
        if (send > 0)
            for (const TFamily &family : families)
                demo.ExecuteErp(kLoja, family.Change, {u"mudado %1"_s.arg(send)});
        RunAll(demo, {{kLoja, {u"t="_s + task}}, {kSede, {u"t="_s + task}}});
        for (const TFamily &family : families) {
            SCOPED_TRACE(family.Name);
            EXPECT_EQ(demo.Value(kSede, family.Value).toString().toStdString(),
                      demo.Value(kLoja, family.Value).toString().toStdString());
            EXPECT_EQ(demo.Value(kSede, family.Children).toString().toStdString(), family.Expected.toStdString());
        }
        for (const auto &[artigo, quantity] : stock)
            EXPECT_EQ(demo.Value(kSede, u"SELECT STOCK FROM STOCK_ARMAZENS WHERE ARTIGO_ID = ? AND ARMAZEM_ID = 1"_s,
                                 {artigo})
                          .toDouble(),
                      quantity)
                << artigo.toStdString();
    }
}

// The customers' task has the demonstration's 7z password: SEDE takes only archives whose
// header (the members' names and number) is encrypted with it. LOJA1's archive re-packed with
// a plain header, and plain-header copies with a member taken out or renamed, write nothing:
// each is set aside with its line and the run fails. LOJA1's own archive is then taken.
TEST(DemoOrdering, APasswordTaskSetsAsideArchivesWithAPlainHeader)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    const QString folder = u"clientes/"_s, customers = u"t=Clientes"_s;
    RunAll(demo, {{kLoja, {customers, u"r=E"_s}}});
    const QString inbox = demo.Inbox(folder, kSede);
    const QStringList sent = TDemoSites::Files(inbox);
    ASSERT_EQ(sent.size(), 1);
    const QString original = sent[0];

    // The members as LOJA1 packed them, and its archive kept aside.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString members = work.filePath(u"membros"_s), kept = work.filePath(original);
    ASSERT_TRUE(QFile::rename(inbox + original, kept));
    const QString password = u"-p"_s + TDemoSites::ZipPassword();
    ASSERT_EQ(tltest::Run7zz({u"e"_s, u"-o"_s + members, password, u"-aoa"_s, u"-y"_s, kept}).ExitCode, 0);
    QStringList files = TDemoSites::Files(members);
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString() << ": the customers' and their addresses'";
    QStringList paths;
    for (const QString &file : files)
        paths << members + u'/' + file;
    const QString plain = work.filePath(u"plain.7z"_s);
    ASSERT_EQ(tltest::Run7zz(QStringList{u"a"_s, u"-t7z"_s, u"-ms=off"_s, password, u"-y"_s, plain} + paths).ExitCode,
              0);

    struct TCase
    {
        const char *Name;
        QStringList Edit; // 7zz's command on a copy of the plain-header archive, if any
    };
    const TCase cases[] = {
        {"re-packed with a plain header", {}},
        {"a member taken out", {u"d"_s, password, u"-y"_s, u"%1"_s, files[1]}},
        {"a member renamed", {u"rn"_s, password, u"-y"_s, u"%1"_s, files[1], u"x"_s + files[1]}},
    };
    int n = 10;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Another number after the stamp, as another export of LOJA1's would have it.
        const QString name = original.section(u'-', 0, 0) + u"-%1-"_s.arg(++n) + original.section(u'-', 2);
        ASSERT_TRUE(QFile::copy(plain, inbox + name));
        if (!c.Edit.isEmpty()) {
            QStringList edit = c.Edit;
            edit.replace(edit.indexOf(u"%1"_s), inbox + name);
            const auto edited = tltest::Run7zz(edit);
            ASSERT_EQ(edited.ExitCode, 0) << edited.Output.toStdString() << edited.Errors.toStdString();
        }
        const auto run = demo.Run(kSede, {customers, u"r=I"_s});
        EXPECT_EQ(run.ExitCode, tlecRunFailed) << Said(run);
        EXPECT_EQ(LinesWith(run.Out, u"O arquivo %1 não vem cifrado com a senha da tarefa: o seu cabeçalho (os nomes "
                                     "e o número dos membros) não vem cifrado."_s.arg(name))
                      .size(),
                  1)
            << run.Out.toStdString();
        EXPECT_TRUE(TDemoSites::Files(demo.Refused(folder, kSede)).contains(name)) << run.Out.toStdString();
        EXPECT_EQ(TDemoSites::Files(inbox).join(u' ').toStdString(), "");
        EXPECT_EQ(demo.Value(kSede, u"SELECT COUNT(*) FROM CLIENTES WHERE PK = 'L1-0001'"_s).toInt(), 0);
        EXPECT_EQ(demo.Value(kSede, u"SELECT COUNT(*) FROM CLIENTES_MORADAS WHERE PARENT_PK = 'L1-0001'"_s).toInt(), 0);
    }

    ASSERT_TRUE(QFile::rename(kept, inbox + original));
    RunAll(demo, {{kSede, {customers, u"r=I"_s}}});
    EXPECT_EQ(demo.Value(kSede, u"SELECT NOME FROM CLIENTES WHERE PK = 'L1-0001'"_s).toString().toStdString(),
              "Maria Sousa");
    EXPECT_EQ(demo.Value(kSede, u"SELECT COUNT(*) FROM CLIENTES_MORADAS WHERE PARENT_PK = 'L1-0001'"_s).toInt(), 2);
}

// An exchange SEDE applied, a copy of whose archive was kept, brought back into the inbox under
// the current time once newer changes stand (one received from LOJA1, one made at SEDE and not
// yet sent): the record knows it and nothing is written; once the record has let it go, it is
// read and each of its rows stands against the newer change, with its line. The runs succeed
// and nothing is set aside.
TEST(DemoOrdering, AnOldArchiveBroughtBackRenamedWritesNoOlderRow)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    ASSERT_NO_FATAL_FAILURE(SetupInStep(demo));
    const QString inbox = demo.Inbox(u"exchange/"_s, kSede);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());

    demo.SetRate(kLoja, u"USD"_s, u"1.4001"_s);
    demo.SetRate(kLoja, u"GBP"_s, u"0.7701"_s);
    RunAll(demo, {{kLoja, {kRates, u"r=E"_s}}});
    const QStringList sent = TDemoSites::Files(inbox);
    ASSERT_EQ(sent.size(), 1);
    const QString kept = work.filePath(sent[0]);
    ASSERT_TRUE(QFile::copy(inbox + sent[0], kept));
    RunAll(demo, {{kSede, {kRates, u"r=I"_s}}});
    ASSERT_EQ(demo.Rate(kSede, u"USD"_s).toDouble(), 1.4001);

    demo.SetRate(kLoja, u"USD"_s, u"1.4002"_s);
    RunAll(demo, {{kLoja, {kRates, u"r=E"_s}}, {kSede, {kRates, u"r=I"_s}}});
    demo.SetRate(kSede, u"GBP"_s, u"0.7702"_s);
    ASSERT_EQ(demo.Rate(kSede, u"USD"_s).toDouble(), 1.4002);

    const auto bringBack = [&] {
        const QString name = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd_HHmmsszzz"_s)
                             + u"-1-LOJA1-Câmbios.7z"_s;
        EXPECT_TRUE(QFile::copy(kept, inbox + name));
        return demo.Run(kSede, {kRates, u"r=I"_s});
    };
    const auto known = bringBack();
    EXPECT_EQ(known.ExitCode, tlecOk) << Said(known);
    EXPECT_EQ(LinesWith(known.Out, u"já foi importada a "_s).size(), 1) << known.Out.toStdString();

    demo.Execute(kSede, u"trovelink_logs.fdb"_s, u"DELETE FROM APPLIED_UNITS"_s, {});
    const auto read = bringBack();
    EXPECT_EQ(read.ExitCode, tlecOk) << Said(read);
    const QStringList stood = StoodLines(read);
    ASSERT_EQ(stood.size(), 2) << read.Out.toStdString();
    EXPECT_TRUE(stood
                    .filter(u"Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos: esta base de dados "
                            "tem uma alteração mais recente de cada um, que fica (o primeiro: (ID=2)"_s)
                    .size()
                == 1)
        << read.Out.toStdString();
    EXPECT_TRUE(stood.filter(u"O registo [TAB_CAMBIOS]: (ID=3) foi alterado nesta base de dados"_s).size() == 1)
        << read.Out.toStdString();

    for (const auto &run : {known, read})
        EXPECT_FALSE(run.Out.contains(u"A incorporar registo"_s)) << run.Out.toStdString();
    EXPECT_EQ(LinesWith(read.Out, u"Importados [0] registos da tabela [TAB_CAMBIOS]."_s).size(), 1)
        << read.Out.toStdString();
    EXPECT_EQ(demo.Rate(kSede, u"USD"_s).toDouble(), 1.4002);
    EXPECT_EQ(demo.Rate(kSede, u"GBP"_s).toDouble(), 0.7702);
    EXPECT_EQ(TDemoSites::Files(inbox).join(u' ').toStdString(), "");
    EXPECT_EQ(TDemoSites::Files(demo.Refused(u"exchange/"_s, kSede)).join(u' ').toStdString(), "");
}

} // namespace
