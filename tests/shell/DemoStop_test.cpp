// SIGTERM and SIGINT while the real program ("trovelink t=" in a demonstration site's folder)
// imports an exchange large enough that its import takes many seconds: the run stops between
// two customers, each written whole with its addresses or not at all, ends within seconds as a
// failed run that says so, and leaves the exchange where it was; the next run completes it,
// every row as the sender has it, without writing again what the first run wrote. The same
// while 7zz packs a large export (nothing is sent, and the next run sends it) and while it
// unpacks a large exchange (it stays unread in the inbox for the next run).

#include "shell/tlApplication.h"

#include "platform/firebird/pFIBDatabase.h"
#include "engine/tlRunContext.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/FtpTestServer.h"
#include "tests/shell/DemoSitesSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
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

// The rates R... and S... as a site holds them, every column that travels and the change it
// carries (LASTCHANGE is each site's own trigger's, TL$UUID_UPDATE and TL$FLAG each site's own
// marks of who wrote the row).
QStringList RateRows(const TDemoSites &ADemo, const QString &ASite)
{
    return ADemo.Rows(ASite, u"SELECT ID, CODIGO, NOME, SERIE, TAXA, VALOR, TOTAL, QUANDO, DIA, QTD, ATIVO, NOTAS, "
                             "TL$UUID_CREATE, TL$STAMP FROM TAB_CAMBIOS WHERE CODIGO STARTING WITH 'R' OR CODIGO "
                             "STARTING WITH 'S' ORDER BY ID"_s);
}

// The exchange's rows as a site holds them, as RateRows does.
QStringList ExchangeRows(const TDemoSites &ADemo, const QString &ASite)
{
    return ADemo.Rows(ASite,
                      u"SELECT ID, PK, NOME, CONTACTO, MORADA, CODPOSTAL, LOCALIDADE, DISTRITO, PAIS, EMAIL, WEB, "
                      "TELEFONE1, TELEFONE2, TELEFONE3, TELEFONE4, TELEFONE5, OBS, TL$UUID_CREATE, TL$STAMP "
                      "FROM CLIENTES WHERE PK STARTING WITH 'G' OR PK = 'L1-0001' ORDER BY PK"_s)
           + ADemo.Rows(ASite, u"SELECT PARENT_PK, LINHA, MORADA, CODPOSTAL, LOCALIDADE, PAIS FROM CLIENTES_MORADAS "
                               "WHERE PARENT_PK STARTING WITH 'G' OR PARENT_PK = 'L1-0001' ORDER BY PARENT_PK, LINHA"_s)
           + RateRows(ADemo, ASite);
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

// ACount rates S00000... at ASite whose notes are ABytes of hexadecimal digits of random bytes
// each: an exchange of few rows that 7zz takes seconds to pack, and PPMd as long to unpack.
void WriteSlowRates(const TDemoSites &ADemo, const QString &ASite, int ACount, int ABytes)
{
    auto db = tltest::ServerConnection(ADemo.ErpFile(ASite));
    db->Open();
    QByteArray random(ABytes / 2, Qt::Uninitialized);
    for (int i = 0; i < ACount; ++i) {
        for (char &byte : random)
            byte = char(QRandomGenerator::global()->bounded(256));
        db->Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, NOTAS) VALUES (?, ?, ?, ?, ?)"_s,
                    {2000000 + i, u"S%1"_s.arg(i, 5, 10, QChar(u'0')), u"Moeda lenta %1"_s.arg(i), 1.5 + i,
                     QString::fromLatin1(random.toHex())});
    }
}

// The 7zz the program started (a child of APid), by its process number; 0 when none runs.
pid_t SevenZipChild(qint64 APid)
{
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."
        const QByteArray fields = stat.readAll();
        const qsizetype open = fields.indexOf('('), close = fields.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> after = fields.mid(close + 2).split(' ');
        if (fields.mid(open + 1, close - open - 1) == "7zz" && after.size() > 1 && after[1].toLongLong() == APid)
            return pid_t(pid);
    }
    return 0;
}

// Waits until AProcess runs a 7zz, then a moment more, so that it is at work; its number, 0 when
// AProcess ended first or none came within a minute.
pid_t WaitForSevenZip(QProcess &AProcess)
{
    QElapsedTimer waited;
    waited.start();
    pid_t child = 0;
    while (AProcess.state() == QProcess::Running && !(child = SevenZipChild(AProcess.processId()))
           && !waited.hasExpired(60000))
        QTest::qWait(5);
    if (child)
        QTest::qWait(300);
    return AProcess.state() == QProcess::Running ? child : 0;
}

// The process has ended and was waited for: no 7zz is left writing after the program.
bool Gone(pid_t APid)
{
    return !QFileInfo::exists(u"/proc/%1"_s.arg(APid));
}

// The exchange files (and parts of them, folders of archives read) a site's temporary folders hold.
QStringList TemporaryFiles(const TDemoSites &ADemo, const QString &ASite)
{
    QStringList left;
    QDirIterator it(ADemo.Site(ASite) + u"Temp"_s, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        for (const QString &kind : {u".7z"_s, u".xsv"_s, u".part"_s, u".unit-"_s, u".unpack-"_s})
            if (path.contains(kind)) {
                left << path;
                break;
            }
    }
    return left;
}

const QStringList kRateTable{u"TAB_CAMBIOS"_s};

// SIGTERM while 7zz packs LOJA1's export (seconds of work at the task's level): the run ends at
// once as a failed run that says so, ends 7zz, sends nothing and leaves nothing of what it made;
// its window stays, and the next export sends every row.
TEST(DemoStop, SIGTERMWhileALargeExportIsPackedSendsNothingAndTheNextRunSendsIt)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    const QString folder = u"paragem/"_s;
    const QString inbox = demo.Inbox(folder, kSede);
    ASSERT_TRUE(demo.MakeTask(kLoja, {u"Paragem"_s, kRateTable, folder, tlttExport, {kSede}}));
    ASSERT_TRUE(demo.MakeTask(kSede, {u"Paragem"_s, kRateTable, folder, tlttImport, {}}));
    // 10 MB of notes, some 8 to 14 s of packing at 7z's level 5 here: the signal comes well
    // before its end.
    WriteSlowRates(demo, kLoja, 200, 50000);
    const QStringList run{u"t=Paragem"_s};

    QProcess exporting;
    demo.Start(exporting, kLoja, run);
    ASSERT_TRUE(exporting.waitForStarted(10000));
    const pid_t packer = WaitForSevenZip(exporting);
    ASSERT_GT(packer, 0) << "no 7zz while the export ran";
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(pid_t(exporting.processId()), SIGTERM), 0);
    const auto stopped = tltest::WaitForExit(exporting, 300000, "the export after the signal");
    const qint64 took = clock.elapsed();
    std::cout << "the export's end " << took << " ms after the signal\n";

    EXPECT_LT(took, 5000) << "the packing went on after the signal";
    EXPECT_EQ(stopped.ExitCode, tlecRunFailed) << Said(stopped);
    EXPECT_EQ(tltest::LinesWith(stopped.Out, ExportStoppedText()).size(), 1) << Said(stopped);
    EXPECT_FALSE(stopped.Out.contains(u"Tarefa concluída com sucesso."_s)) << Said(stopped);
    EXPECT_TRUE(Gone(packer)) << "7zz outlived the program";
    EXPECT_TRUE(FilesUnder(inbox).isEmpty()) << "something was sent";
    EXPECT_EQ(TemporaryFiles(demo, kLoja), QStringList());

    // The next export sends the same rows; stored, not packed again for seconds (the level only
    // says how long packing takes).
    demo.Execute(kLoja, u"trovelink_tasks.fdb"_s,
                 u"UPDATE TASKS SET HEADER = REPLACE(HEADER, 'ZipLevel=2', 'ZipLevel=0') WHERE NAME = 'Paragem'"_s, {});
    const auto sent = demo.Run(kLoja, run);
    ASSERT_EQ(sent.ExitCode, tlecOk) << Said(sent);
    ASSERT_EQ(FilesUnder(inbox).size(), 1) << Said(sent);
    const auto received = demo.Run(kSede, run);
    EXPECT_EQ(received.ExitCode, tlecOk) << Said(received);
    const QStringList atSender = RateRows(demo, kLoja), atReceiver = RateRows(demo, kSede);
    EXPECT_EQ(atSender.size(), 200);
    EXPECT_TRUE(atReceiver == atSender) << "the rows did not arrive as the sender has them";
}

// SIGINT while 7zz unpacks the exchange SEDE fetched by FTP (packed by its sender with PPMd, which
// unpacks as slowly as it packs: seconds): the run ends at once as a failed run that says so, ends
// 7zz, writes nothing, sets nothing aside and leaves the exchange in the inbox and nothing of its
// files in the temporary folder; the next run imports it whole.
TEST(DemoStop, SIGINTWhileALargeExchangeIsUnpackedByFtpLeavesItForTheNextRun)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    tltest::TFtpServer ftp{QStringList{}};
    ASSERT_TRUE(ftp.IsRunning());
    const QString folder = u"paragem/"_s;
    const QString ftpRoot = ftp.Endpoint().Root;
    const QString inbox = ftpRoot + u'/' + folder + kSede;
    TDemoSites::TTask send{u"Paragem"_s, kRateTable, folder, tlttExport, {kSede}, ftp.Endpoint().Port, 0};
    TDemoSites::TTask receive{u"Paragem"_s, kRateTable, folder, tlttImport, {}, ftp.Endpoint().Port};
    ASSERT_TRUE(demo.MakeTask(kLoja, send, ftpRoot));
    ASSERT_TRUE(demo.MakeTask(kSede, receive, ftpRoot));
    // 12 MB of notes: some 6 to 9 s of unpacking through PPMd here.
    WriteSlowRates(demo, kLoja, 240, 50000);
    const QStringList run{u"t=Paragem"_s};
    const auto sent = demo.Run(kLoja, run);
    ASSERT_EQ(sent.ExitCode, tlecOk) << Said(sent);
    const QStringList waiting = FilesUnder(inbox);
    ASSERT_EQ(waiting.size(), 1) << Said(sent);

    // Packed again as another packer may pack it: PPMd, the names encrypted with the password.
    QTemporaryDir work;
    const QString password = u"-p"_s + TDemoSites::ZipPassword();
    ASSERT_EQ(tltest::Run7zz({u"e"_s, u"-o"_s + work.path(), password, u"-y"_s, u"-bso0"_s, waiting[0]}).ExitCode, 0);
    const QStringList members = QDir(work.path()).entryList(QDir::Files);
    ASSERT_EQ(members.size(), 1);
    const QString repacked = work.filePath(u"ppmd.7z"_s);
    ASSERT_EQ(tltest::Run7zz({u"a"_s, u"-t7z"_s, u"-m0=PPMd"_s, u"-mx=9"_s, u"-ms=off"_s, u"-mhe=on"_s, password,
                              u"-y"_s, u"-bso0"_s, u"-bsp0"_s, repacked, work.filePath(members[0])})
                  .ExitCode,
              0);
    ASSERT_TRUE(QFile::remove(waiting[0]) && QFile::copy(repacked, waiting[0]));
    const QByteArray archive = tltest::ReadFileBytes(waiting[0]);

    QProcess importing;
    demo.Start(importing, kSede, run);
    ASSERT_TRUE(importing.waitForStarted(10000));
    const pid_t unpacker = WaitForSevenZip(importing);
    ASSERT_GT(unpacker, 0) << "no 7zz while the import ran";
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(pid_t(importing.processId()), SIGINT), 0);
    const auto stopped = tltest::WaitForExit(importing, 300000, "the import after the signal");
    const qint64 took = clock.elapsed();
    std::cout << "the import's end " << took << " ms after the signal\n";

    EXPECT_LT(took, 5000) << "the unpacking went on after the signal";
    EXPECT_EQ(stopped.ExitCode, tlecRunFailed) << Said(stopped);
    EXPECT_EQ(tltest::LinesWith(stopped.Out, ImportReadStoppedText()).size(), 1) << Said(stopped);
    EXPECT_FALSE(stopped.Out.contains(u"Tarefa concluída com sucesso."_s)) << Said(stopped);
    EXPECT_TRUE(Gone(unpacker)) << "7zz outlived the program";
    EXPECT_EQ(demo.Value(kSede, u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE CODIGO STARTING WITH 'S'"_s).toInt(), 0);
    EXPECT_EQ(FilesUnder(inbox), waiting) << "the exchange did not stay, alone, in the inbox";
    EXPECT_TRUE(tltest::ReadFileBytes(waiting[0]) == archive);
    EXPECT_EQ(TemporaryFiles(demo, kSede), QStringList());

    const auto completed = demo.Run(kSede, run);
    EXPECT_EQ(completed.ExitCode, tlecOk) << Said(completed);
    const QStringList atSender = RateRows(demo, kLoja), atReceiver = RateRows(demo, kSede);
    EXPECT_EQ(atSender.size(), 240);
    EXPECT_TRUE(atReceiver == atSender) << "the rows did not arrive as the sender has them";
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
