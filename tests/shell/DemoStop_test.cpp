// SIGTERM and SIGINT while the real program ("trovelink t=" in a demonstration site's folder)
// imports an exchange large enough that its import takes many seconds: the run stops between
// two customers, each written whole with its addresses or not at all, ends within seconds as a
// failed run that says so, and leaves the exchange where it was; the next run completes it,
// every row as the sender has it, without writing again what the first run wrote.

#include "shell/tlApplication.h"

#include "platform/firebird/pFIBDatabase.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/exchange/FtpTestServer.h"
#include "tests/shell/DemoSitesSupport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

using tltest::Said;
using tltest::TDemoSites;

const QString kLoja = u"LOJA1"_s;
const QString kSede = u"SEDE"_s;

// The exchange: customers with two addresses each, then rates. The customers' family comes first
// and the signal comes while it is written; the rates after it keep an import that does not
// stop going for many seconds more (some 8 s in an optimised build, more in the sanitizer
// build). A customer takes longer to export than to import, a rate next to nothing.
constexpr int kCustomers = 100;
constexpr int kRates = 12000;
constexpr int kWrittenBeforeSignal = 20;
const QStringList kTables{u"CLIENTES"_s, u"CLIENTES_MORADAS"_s, u"TAB_CAMBIOS"_s};

// The numbers 0 to 9999 as I, before a select (Firebird 3 has no generator of rows).
const QString kNumbers =
    u"WITH D AS (SELECT 0 N FROM RDB$DATABASE UNION ALL SELECT 1 FROM RDB$DATABASE UNION ALL SELECT 2 FROM "
    "RDB$DATABASE UNION ALL SELECT 3 FROM RDB$DATABASE UNION ALL SELECT 4 FROM RDB$DATABASE UNION ALL SELECT 5 "
    "FROM RDB$DATABASE UNION ALL SELECT 6 FROM RDB$DATABASE UNION ALL SELECT 7 FROM RDB$DATABASE UNION ALL SELECT 8 "
    "FROM RDB$DATABASE UNION ALL SELECT 9 FROM RDB$DATABASE), C AS (SELECT A.N * 1000 + B.N * 100 + E.N * 10 + F.N "
    "I FROM D A CROSS JOIN D B CROSS JOIN D E CROSS JOIN D F) "_s;

// LOJA1's customers G0000000... with their addresses, and its rates R000000...
void WriteExchange(const TDemoSites &ADemo)
{
    const QString customers = u" FROM C WHERE I < %1"_s.arg(kCustomers);
    const QString pk = u"'G' || LPAD(I, 7, '0')"_s;
    ADemo.ExecuteErp(kLoja, u"INSERT INTO CLIENTES (ID, PK, NOME, MORADA, LOCALIDADE, EMAIL, OBS) "_s + kNumbers
                                + u"SELECT 1000000 + I, %1, 'Cliente ' || I, 'Rua ' || I, 'Évora', 'c' || I || "
                                  "'@exemplo.pt', 'Notas do cliente ' || I"_s.arg(pk)
                                + customers);
    for (const QString &line : {u"1, 'Sede ' || I, 'Faro'"_s, u"2, 'Armazém ' || I, 'Beja'"_s})
        ADemo.ExecuteErp(kLoja, u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA, LOCALIDADE) "_s + kNumbers
                                    + u"SELECT "_s + pk + u", "_s + line + customers);
    for (int from = 0; from < kRates; from += 10000)
        ADemo.ExecuteErp(kLoja, u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, QUANDO, NOTAS) "_s + kNumbers
                                    + u"SELECT 1000000 + %1 + I, 'R' || LPAD(%1 + I, 6, '0'), 'Moeda ' || I, "
                                      "1 + I / 10000.0, TIMESTAMP '2026-12-01 10:00:00' + I / 86400.0, 'Câmbio ' || "
                                      "I FROM C WHERE %1 + I < %2"_s.arg(from)
                                          .arg(kRates));
}

// The exchange's customers a site holds (LOJA1's own demonstration customer travels with them).
const QString kCustomersSql = u"SELECT COUNT(*) FROM CLIENTES WHERE PK STARTING WITH 'G' OR PK = 'L1-0001'"_s;

// The exchange's rows as a site holds them, every column that travels and the change it carries
// (LASTCHANGE is each site's own trigger's, TL$UUID_UPDATE and TL$FLAG each site's own marks of
// who wrote the row).
QStringList ExchangeRows(const TDemoSites &ADemo, const QString &ASite)
{
    return ADemo.Rows(ASite,
                      u"SELECT ID, PK, NOME, CONTACTO, MORADA, CODPOSTAL, LOCALIDADE, DISTRITO, PAIS, EMAIL, WEB, "
                      "TELEFONE1, TELEFONE2, TELEFONE3, TELEFONE4, TELEFONE5, OBS, TL$UUID_CREATE, TL$STAMP "
                      "FROM CLIENTES WHERE PK STARTING WITH 'G' OR PK = 'L1-0001' ORDER BY PK"_s)
           + ADemo.Rows(ASite, u"SELECT PARENT_PK, LINHA, MORADA, CODPOSTAL, LOCALIDADE, PAIS FROM CLIENTES_MORADAS "
                               "WHERE PARENT_PK STARTING WITH 'G' OR PARENT_PK = 'L1-0001' ORDER BY PARENT_PK, LINHA"_s)
           + ADemo.Rows(ASite,
                        u"SELECT ID, CODIGO, NOME, SERIE, TAXA, VALOR, TOTAL, QUANDO, DIA, QTD, ATIVO, NOTAS, "
                        "TL$UUID_CREATE, TL$STAMP FROM TAB_CAMBIOS WHERE CODIGO STARTING WITH 'R' ORDER BY ID"_s);
}

// The files in a folder and below it.
QStringList FilesUnder(const QString &AFolder)
{
    QStringList files;
    QDirIterator it(AFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// ASignal while SEDE imports LOJA1's exchange, through a shared folder or an FTP server.
void StopDuringALargeImport(int ASignal, bool AByFtp)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    std::unique_ptr<tltest::TFtpServer> ftp;
    const QString folder = u"paragem/"_s;
    QString inbox = demo.Inbox(folder, kSede);
    TDemoSites::TTask send{u"Paragem"_s, kTables, folder, tlttExport, {kSede}};
    TDemoSites::TTask receive{u"Paragem"_s, kTables, folder, tlttImport, {}};
    QString ftpRoot;
    if (AByFtp) {
        ftp = std::make_unique<tltest::TFtpServer>(QStringList{});
        ASSERT_TRUE(ftp->IsRunning());
        send.FtpPort = receive.FtpPort = ftp->Endpoint().Port;
        ftpRoot = ftp->Endpoint().Root;
        inbox = ftpRoot + u'/' + folder + kSede;
    }
    ASSERT_TRUE(demo.MakeTask(kLoja, send, ftpRoot));
    ASSERT_TRUE(demo.MakeTask(kSede, receive, ftpRoot));
    WriteExchange(demo);
    const QStringList run{u"t=Paragem"_s};
    const auto sent = demo.Run(kLoja, run);
    ASSERT_EQ(sent.ExitCode, tlecOk) << Said(sent);
    ASSERT_EQ(FilesUnder(inbox).size(), 1) << Said(sent);

    QProcess importing;
    demo.Start(importing, kSede, run);
    ASSERT_TRUE(importing.waitForStarted(10000));
    // Watched on one connection, often: a new connection a look would let many customers by.
    auto watch = tltest::ServerConnection(demo.ErpFile(kSede));
    watch->Open();
    const auto customers = [&] { return watch->QueryValue(kCustomersSql).toInt(); };
    int signalledAt = 0;
    for (int i = 0;
         i < 12000 && importing.state() == QProcess::Running && (signalledAt = customers()) < kWrittenBeforeSignal; ++i)
        QTest::qWait(5);
    ASSERT_EQ(importing.state(), QProcess::Running) << "the import ended before the signal";
    ASSERT_GE(signalledAt, kWrittenBeforeSignal);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(pid_t(importing.processId()), ASignal), 0);
    const auto stopped = tltest::WaitForExit(importing, 300000, "the run after the signal");
    const qint64 took = clock.elapsed();
    const int written = customers();
    watch.reset();
    std::cout << "the signal after " << signalledAt << " customers written, the run's end after " << written << ", in "
              << took << " ms\n";

    EXPECT_LT(took, 5000) << "the run went on after the signal";
    EXPECT_EQ(stopped.ExitCode, tlecRunFailed) << Said(stopped);
    EXPECT_EQ(
        tltest::LinesWith(stopped.Out, u"A importação foi interrompida na tabela [CLIENTES], depois de ["_s).size(), 1)
        << Said(stopped);
    EXPECT_FALSE(stopped.Out.contains(u"Tarefa concluída com sucesso."_s)) << Said(stopped);
    // Stopped part-way, every customer written with both its addresses, none without it.
    EXPECT_LT(written, kCustomers + 1) << "the import went on to its end";
    EXPECT_EQ(demo.Value(kSede, u"SELECT COUNT(*) FROM CLIENTES C WHERE (C.PK STARTING WITH 'G' OR C.PK = 'L1-0001') "
                                "AND (SELECT COUNT(*) FROM CLIENTES_MORADAS M WHERE M.PARENT_PK = C.PK) <> 2"_s)
                  .toInt(),
              0);
    EXPECT_EQ(demo.Value(kSede, u"SELECT COUNT(*) FROM CLIENTES_MORADAS M WHERE NOT EXISTS (SELECT 1 FROM CLIENTES C "
                                "WHERE C.PK = M.PARENT_PK)"_s)
                  .toInt(),
              0);
    EXPECT_EQ(demo.Value(kSede, u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE CODIGO STARTING WITH 'R'"_s).toInt(), 0);
    // The exchange stays in the inbox, unconfirmed.
    EXPECT_EQ(FilesUnder(inbox).size(), 1);

    const auto completed = demo.Run(kSede, run);
    EXPECT_EQ(completed.ExitCode, tlecOk) << Said(completed);
    const QStringList atSender = ExchangeRows(demo, kLoja), atReceiver = ExchangeRows(demo, kSede);
    EXPECT_EQ(atReceiver.size(), atSender.size());
    EXPECT_EQ(atSender.size(), 3 * (kCustomers + 1) + kRates);
    for (qsizetype i = 0; i < std::min(atReceiver.size(), atSender.size()); ++i)
        if (atReceiver[i] != atSender[i]) {
            ADD_FAILURE() << "received " << atReceiver[i].toStdString() << "\nsent     " << atSender[i].toStdString();
            break;
        }
    // What the first run wrote came again as the same change; the rest was written once.
    EXPECT_EQ(tltest::LinesWith(completed.Out, u"Da tabela [CLIENTES], [%1] registos recebidos não foram escritos de "
                                               "novo"_s.arg(written))
                  .size(),
              1)
        << Said(completed);
    EXPECT_EQ(tltest::LinesWith(completed.Out,
                                u"Importados [%1] registos da tabela [CLIENTES]."_s.arg(3 * (kCustomers + 1 - written)))
                  .size(),
              1)
        << Said(completed);
    EXPECT_TRUE(FilesUnder(inbox).isEmpty()) << "the exchange stays after it was imported";
}

TEST(DemoStop, SIGTERMDuringALargeImportByTheSharedFolderStopsBetweenTwoCustomers)
{
    StopDuringALargeImport(SIGTERM, false);
}

TEST(DemoStop, SIGINTDuringALargeImportByFtpStopsBetweenTwoCustomers)
{
    StopDuringALargeImport(SIGINT, true);
}

} // namespace
