// What a receiver fetches and reads is bounded by the site, whatever the peer writes: a file
// larger than a fetch brings stays where it is and holds back none of the exchanges behind it;
// an FTP server that lies about a size and sends just fast enough ends within the size's time;
// a shared folder's bound of files counts every kind of file of a run; a password task reads no
// archive whose header it cannot see through; a full disk is no damage. Two stand-in ERP sites
// over a shared folder or the FTP test servers, all real parts; the fault servers of
// scripts/ftpserver where a hostile server is the point.

#include "exchange/tlFileTransporters.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "exchange/tlTransferBounds.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/ExchangeRoadSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/FtpTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tltest::Dump;
using tltest::Starting;
using tltest::TSite;

namespace {

// Every file under AFolder, hidden ones and those of folders inside included.
QStringList FilesUnder(const QString &AFolder)
{
    QStringList found;
    QDirIterator files(AFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        found << files.next();
    return found;
}

// A file of ASize bytes that takes no room on the disk (a peer can write one at no cost).
bool WriteSparseFile(const QString &APath, qint64 ASize)
{
    QFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.resize(ASize);
}

// The road's sites, with both inboxes made before a test puts files of its own in them.
class FetchRoad : public ExchangeRoad
{
protected:
    void MakeSites(const TMeetingPlace &APlace, const QString &APassword = {})
    {
        ExchangeRoad::MakeSites(APlace, APassword);
        for (const QString &id : {u"LJ1"_s, u"LJ2"_s})
            QDir().mkpath(fPlace.Inbox(id));
    }

    void Settings(const QByteArray &ALines) const
    {
        ASSERT_TRUE(tltest::WriteFileBytes(fInstall.FilePath(u"trovelink.ini"_s), "[Trovelink]\r\n" + ALines));
    }
};

class FetchRoadPlaces : public FetchRoad, public ::testing::WithParamInterface<TtlTransportKind>
{
protected:
    TMeetingPlace Place() { return GetParam() == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder(); }
};

INSTANTIATE_TEST_SUITE_P(Places, FetchRoadPlaces, ::testing::Values(tltkNetwork, tltkFtp), [](const auto &AInfo) {
    return std::string(AInfo.param == tltkFtp ? "Ftp" : "SharedFolder");
});

// The road over an FTP server of the test's own, run with fault switches.
class FetchRoadFaults : public FetchRoad
{
protected:
    void Start(const QStringList &AFaults)
    {
        fServer = std::make_unique<tltest::TFtpServer>(AFaults);
        ASSERT_TRUE(fServer->IsRunning()) << fServer->Log().toStdString();
        MakeSites({tltkFtp, u"/"_s, fServer->Endpoint().Root, fServer->Endpoint().Port, true});
    }

    std::unique_ptr<tltest::TFtpServer> fServer;
};

// A share that trickles: each read of a file gives 500 bytes after a pause of 50 ms (some
// 10 KB a second), as a share over a slow or failing link does. A fault injected through the
// folder transporter's read: no folder of a test run trickles on demand.
class TTricklingShare : public TtlFileTransporter
{
protected:
    QByteArray ReadBlock(QFile &ASource, qint64 AMaxSize) override
    {
        QThread::msleep(50);
        return ASource.read(std::min<qint64>(AMaxSize, 500));
    }
};

class TTricklingShareExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;

protected:
    std::unique_ptr<TtlExchangeTransport> MakeTransport() override
    {
        return std::make_unique<TtlNetTransport>(std::make_unique<TTricklingShare>());
    }
};

QByteArray RandomBytes(qsizetype ASize)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), ASize / 4);
    return bytes;
}

} // namespace

// ---------------------------------------------------------------- the largest file a fetch brings

// A file larger than a fetch brings, named as an exchange older than the genuine one behind it
// (a sparse file costs its writer nothing): the fetch stops at the bound and leaves nothing of
// it in Temp, the file stays where it is, an error line names it and the run fails; the genuine
// exchange still arrives and is read. The next run does the same: the large file never holds
// the inbox.
TEST_P(FetchRoadPlaces, AFileLargerThanAFetchBringsStaysAndTheExchangeBehindItArrives)
{
    MakeSites(Place());
    const bool ftp = GetParam() == tltkFtp;
    Settings(ftp ? "FTP_MAX_FILE_MB=1\r\n" : "NET_MAX_FILE_MB=1\r\n");
    const QString large = u"20200101_000000000-1-LJ1-Envio_LJ1.7z"_s;
    ASSERT_TRUE(WriteSparseFile(fPlace.Inbox(u"LJ2"_s) + u'/' + large, qint64(100) << 20));
    // Exactly the bound is no more than it: a file of 1 MiB arrives (and is refused for what it
    // holds, which is no archive).
    const QString atTheBound = u"20200101_000000001-1-LJ1-Envio_LJ1.7z"_s;
    ASSERT_TRUE(WriteSparseFile(fPlace.Inbox(u"LJ2"_s) + u'/' + atTheBound, qint64(1) << 20));
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        Insert(*fA, run, u"C%1"_s.arg(run));
        fA->Run(tlttExport);
        ASSERT_EQ(Inbox(u"LJ2"_s).size(), run == 1 ? 3 : 2) << Dump(Inbox(u"LJ2"_s));

        fB->Run(tlttImport);
        EXPECT_EQ(Ids(*fB), run == 1 ? u"1"_s : u"1,2"_s) << Dump(fB->Errors());
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        const QString reason =
            ftp ? u"O ficheiro %1 não foi descarregado: O ficheiro %2/LJ2/%1 passa dos 1 MiB que um ficheiro recebido "
                  "pode ter (FTP_MAX_FILE_MB): a transferência foi interrompida e o ficheiro fica no servidor."_s.arg(
                      large, fPlace.Root.chopped(1))
                : u"O ficheiro %1 não foi copiado: O ficheiro %2/LJ2/%1 passa dos 1 MiB que um ficheiro recebido pode "
                  "ter (NET_MAX_FILE_MB): não é copiado e fica onde está."_s.arg(large, fPlace.RootOnDisk);
        EXPECT_EQ(fB->Errors().count(reason), run) << Dump(fB->Errors()); // the task's lines of both runs
        EXPECT_EQ(Inbox(u"LJ2"_s), QStringList{large});
        EXPECT_EQ(QFileInfo(fPlace.Inbox(u"LJ2"_s) + u'/' + large).size(), qint64(100) << 20);
        EXPECT_EQ(Refused(u"LJ2"_s), QStringList{atTheBound});
        EXPECT_EQ(FilesUnder(fB->Task().TempFolder()), QStringList()) << "nothing of it stays in Temp";
    }
}

// ---------------------------------------------------------------- a server that lies and trickles

// FTP_MAX_FILE_MB in whole MiB, 256 without it, a value past 1 TiB or no positive whole number
// keeping the default.
TEST(FtpFetchBounds, TheLargestFileIsReadFromTheSettingsFile)
{
    {
        const tltest::TSettingsFile none("");
        EXPECT_EQ(ReadFtpLimits().MaxFileMB, 256);
        EXPECT_EQ(ReadFtpLimits().MaxFileBytes(), std::int64_t(256) << 20);
    }
    for (const auto &[value, megabytes] :
         {std::pair{"3", 3}, std::pair{" 7 ", 7}, std::pair{"0", 256}, std::pair{"muito", 256},
          std::pair{"1048576", 1048576}, std::pair{"1048577", 256}}) {
        const tltest::TSettingsFile settings("[Trovelink]\r\nftp_max_file_mb=" + QByteArray(value) + "\r\n");
        EXPECT_EQ(ReadFtpLimits().MaxFileMB, megabytes) << value;
        EXPECT_EQ(TtlChilkatFtpTransporter().Limits().MaxFileMB, megabytes) << value;
    }
}

// An FTP server lists a file of 10^12 bytes, says so to SIZE, and sends bytes without end at
// twice the minimum rate: by the rate alone the download could go on for years; the largest
// file a fetch brings ends it within FTP_TRANSFER_TIMEOUT + FTP_MAX_FILE_MB / FTP_MIN_RATE
// (the server ends itself after a minute, should nothing else).
TEST(FtpFetchBounds, ALyingSizeAtTwiceTheMinimumRateEndsWithinTheBound)
{
    tltest::TFtpServer server({u"--flood-retr"_s, u"--trickle-retr"_s, u"400000"_s, u"--list-size"_s,
                               u"1000000000000"_s, u"--size-reply"_s, u"1000000000000"_s, u"--lifetime"_s, u"60"_s});
    ASSERT_TRUE(server.IsRunning()) << server.Log().toStdString();
    ASSERT_TRUE(QDir().mkpath(server.Endpoint().Root + u"/LJ2"_s));
    ASSERT_TRUE(tltest::WriteFileBytes(server.Endpoint().Root + u"/LJ2/20240101_000000000-1-LJ1-Envio_LJ1.7z"_s,
                                       QByteArray(1000, '7')));
    const tltest::TSettingsFile settings("[Trovelink]\r\nFTP_TRANSFER_TIMEOUT=2\r\nFTP_MIN_RATE=200000\r\n"
                                         "FTP_MAX_FILE_MB=2\r\n");
    const std::unique_ptr<TtlChilkatFtpTransporter> ftp = tltest::MakeTransporter(server.Endpoint().Port, true);
    ASSERT_EQ(ftp->Limits().MaxFileMB, 2);
    const std::int64_t bound = 2 + ftp->Limits().MaxFileBytes() / ftp->Limits().MinRate;
    ASSERT_EQ(bound, 12);
    QStringList errors;
    ftp->SetOnFileError([&](const QString &AText) { errors << AText; });
    tltest::TTempFolder inbox;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(ftp->GetFiles(u"/LJ2"_s, inbox.path(), u"*.7z"_s, list));
    EXPECT_LT(clock.elapsed(), bound * 1000) << "past the size's time at the minimum rate";
    ASSERT_EQ(errors.size(), 1) << Dump(errors);
    EXPECT_TRUE(errors[0].contains(u"passa dos 2 MiB que um ficheiro recebido pode ter (FTP_MAX_FILE_MB)"_s))
        << errors[0].toStdString();
    EXPECT_EQ(ftp->TooLargeFiles(), QStringList{u"20240101_000000000-1-LJ1-Envio_LJ1.7z"_s});
    EXPECT_EQ(FilesUnder(inbox.path()), QStringList());
}

// A server may pad an inbox's listing with short names the fetch's masks take: the listing is
// held in about its own size (its 64 MiB cap then bounds the memory it takes), not in several
// times that.
TEST(FtpFetchBounds, AListingOfShortNamesIsHeldNearItsOwnSize)
{
    constexpr qint64 kListing = 16000000; // some 516,000 lines "type=file;size=1; z0000000.7z"
    tltest::TFtpServer server(
        {u"--pad-listing"_s, QString::number(kListing), u"--pad-names"_s, u"short"_s, u"--lifetime"_s, u"120"_s});
    ASSERT_TRUE(server.IsRunning()) << server.Log().toStdString();
    ASSERT_TRUE(QDir().mkpath(server.Endpoint().Root + u"/LJ2"_s));
    ASSERT_TRUE(tltest::WriteFileBytes(server.Endpoint().Root + u"/LJ2/20240101_000000000-1-LJ1-Envio_LJ1.7z"_s, "7z"));
    const std::unique_ptr<TtlChilkatFtpTransporter> ftp = tltest::MakeTransporter(server.Endpoint().Port, true);
    ftp->SetListingMasks({u"*.7z"_s, u"*.xsv"_s});
    ASSERT_TRUE(ftp->Connect()) << ftp->LastErrorText().toStdString();

    const tltest::TPeakMemory peak;
    if (!peak.Measurable())
        GTEST_SKIP() << "the peak memory of this process cannot be brought down to measure from here";
    const std::unique_ptr<TtlFileList> list = ftp->GetDirList(u"/LJ2"_s, u"*.7z"_s, false);
    ASSERT_TRUE(list) << ftp->LastErrorText().toStdString();
    const qint64 grown = peak.Grown();
    ASSERT_EQ(list->Count(), ftp->Limits().MaxFilesPerRun + 1);
    EXPECT_EQ(list->Strings(0), u"20240101_000000000-1-LJ1-Envio_LJ1.7z"_s);
    EXPECT_LT(grown, 2 * kListing) << "the listing of " << kListing << " bytes took " << grown << " bytes";
}

// ---------------------------------------------------------------- a run bounded as a whole

// A hostile server lists hundreds of files, each sent just fast enough for its own bound
// (20 KB at 4,000 bytes a second, 5 s a file: an hour for them all, and a year for 1,000 of
// 256 MiB at twice FTP_MIN_RATE). The run's time bound (here 3 s) ends the run: the exchange
// fetched before it is imported, the file under way is cut and stays, one line says what waits
// for the next run, nothing else is deleted, and the run fails with that reason.
TEST_F(FetchRoadFaults, AServerListingManySlowFilesEndsTheRunWithinItsBound)
{
    Start({u"--trickle-retr"_s, u"4000"_s, u"--lifetime"_s, u"120"_s});
    Settings("RUN_FETCH_TIMEOUT=3\r\n");
    const QStringList genuine = ExportRow(1, u"USD"_s);
    ASSERT_EQ(genuine.size(), 1);
    const QByteArray slow(20000, '7');
    constexpr int kSlow = 600;
    for (int i = 0; i < kSlow; ++i)
        ASSERT_TRUE(tltest::WriteFileBytes(InboxFile(u"20990101_000000000-1-LJ1-lento %1.7z"_s.arg(i, 4, 10, QChar(u'0'))),
                                           slow));

    QElapsedTimer clock;
    clock.start();
    fB->Run(tlttImport);
    EXPECT_LT(clock.elapsed(), 20000) << "the run's bound is 3 s of fetching";
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(fB->Errors().count(u"A execução chegou aos 3 s que pode levar a receber (RUN_FETCH_TIMEOUT): "
                                 "ficam %1 ficheiros na pasta de entrada para a próxima execução."_s.arg(kSlow)),
              1)
        << Dump(fB->Errors());
    EXPECT_EQ(fB->Errors().count(u"O ficheiro 20990101_000000000-1-LJ1-lento 0000.7z não foi descarregado: A execução "
                                 "chegou aos 3 s que pode levar a receber (RUN_FETCH_TIMEOUT): a transferência "
                                 "foi interrompida e o ficheiro fica no servidor."_s),
              1)
        << Dump(fB->Errors());
    EXPECT_EQ(Inbox(u"LJ2"_s).size(), kSlow);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
    EXPECT_EQ(FilesUnder(fB->Task().TempFolder()), QStringList());
}

// A run fetches at most RUN_MAX_FETCH_MB (never less than a file may have): a file that would
// pass it waits, with the files after it, for the next run, which goes on from there. Here 1
// MiB, against three files of 600 KB after a genuine exchange: the exchange and the first file
// (which is no archive and goes aside) come with the first run, the second with the next.
TEST_P(FetchRoadPlaces, ARunFetchesNoMoreBytesThanItsBound)
{
    MakeSites(Place());
    const bool ftp = GetParam() == tltkFtp;
    Settings(ftp ? "RUN_MAX_FETCH_MB=1\r\nFTP_MAX_FILE_MB=1\r\n" : "RUN_MAX_FETCH_MB=1\r\nNET_MAX_FILE_MB=1\r\n");
    ASSERT_EQ(ExportRow(1, u"USD"_s).size(), 1);
    const QStringList large{u"20990101_000000001-1-LJ1-grande.7z"_s, u"20990101_000000002-1-LJ1-grande.7z"_s,
                            u"20990101_000000003-1-LJ1-grande.7z"_s};
    for (const QString &name : large)
        ASSERT_TRUE(tltest::WriteFileBytes(InboxFile(name), RandomBytes(600 * 1000)));
    const QString left = u"A execução já recebeu %1 bytes e não pode passar dos 1 MiB (RUN_MAX_FETCH_MB): ficam %2 "
                         "ficheiros na pasta de entrada para a próxima execução."_s;

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), large.mid(0, 1));
    EXPECT_EQ(Inbox(u"LJ2"_s), large.mid(1));
    EXPECT_EQ(Starting(fB->Errors(), u"A execução já recebeu "_s).size(), 1) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Errors(), u"A execução já recebeu "_s).value(0).section(u':', 1),
              left.section(u':', 1).arg(2))
        << Dump(fB->Errors());

    fB->Run(tlttImport);
    EXPECT_EQ(Refused(u"LJ2"_s), large.mid(0, 2));
    EXPECT_EQ(Inbox(u"LJ2"_s), large.mid(2));
    EXPECT_EQ(FilesUnder(fB->Task().TempFolder()), QStringList());
}

// A share that trickles is bounded as an FTP download is: a copy whose bytes fall behind
// NET_TRANSFER_TIMEOUT + bytes / NET_MIN_RATE stops, its file stays, and the exchange behind it
// is read; the run's time bound ends the fetches of many such files, with one line for what waits.
TEST_F(FetchRoad, ATricklingShareIsBoundedAsAnFtpTransferIs)
{
    MakeSites(SharedFolder());
    UseExecuter<TTricklingShareExecuter>(*fB);
    const QString slow = u"20200101_000000000-1-LJ1-lento.7z"_s;
    ASSERT_TRUE(tltest::WriteFileBytes(fPlace.Inbox(u"LJ2"_s) + u'/' + slow, QByteArray(100000, '7')));
    ASSERT_EQ(ExportRow(1, u"USD"_s).size(), 2);
    Settings("NET_TRANSFER_TIMEOUT=1\r\nNET_MIN_RATE=100000\r\n");

    QElapsedTimer clock;
    clock.start();
    fB->Run(tlttImport);
    EXPECT_LT(clock.elapsed(), 8000) << "some 10 s at the share's rate";
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(Inbox(u"LJ2"_s), QStringList{slow});
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
    const QStringList cut = Starting(fB->Errors(), u"O ficheiro %1 não foi copiado: A cópia do ficheiro "_s.arg(slow));
    ASSERT_EQ(cut.size(), 1) << Dump(fB->Errors());
    EXPECT_TRUE(cut[0].contains(u"não terminou no tempo limite de 1 s"_s)) << cut[0].toStdString();
    EXPECT_TRUE(cut[0].endsWith(u"por segundo (NET_MIN_RATE): não é copiado e fica onde está."_s))
        << cut[0].toStdString();

    // Thirty files of 10 KB, a second each at the share's rate; the run fetches for 2 s.
    Settings("RUN_FETCH_TIMEOUT=2\r\n");
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(tltest::WriteFileBytes(fPlace.Inbox(u"LJ2"_s) + u"/20200101_000000001-1-LJ1-lento %1.7z"_s.arg(i),
                                           QByteArray(10000, '7')));
    clock.start();
    fB->Run(tlttImport);
    EXPECT_LT(clock.elapsed(), 15000) << "the run's bound is 2 s of fetching";
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    const QStringList said = Starting(fB->Errors(), u"A execução chegou aos 2 s que pode levar a receber "
                                                    "(RUN_FETCH_TIMEOUT): ficam "_s);
    ASSERT_EQ(said.size(), 1) << Dump(fB->Errors());
    // The files that arrived whole are no archives and went aside; every other one stays.
    const qsizetype aside = Refused(u"LJ2"_s).size();
    EXPECT_LE(aside, 3) << Dump(Refused(u"LJ2"_s));
    EXPECT_EQ(Inbox(u"LJ2"_s).size() + aside, 31);
    EXPECT_EQ(said[0], u"A execução chegou aos 2 s que pode levar a receber (RUN_FETCH_TIMEOUT): ficam %1 "
                       "ficheiros na pasta de entrada para a próxima execução."_s.arg(31 - aside));
    EXPECT_EQ(FilesUnder(fB->Task().TempFolder()), QStringList());
}

// RUN_FETCH_TIMEOUT in seconds (7200 without it, at most a week) and RUN_MAX_FETCH_MB in whole
// MiB (2048 without it, as FTP_MAX_FILE_MB is read); a run always takes the largest file whole.
TEST(RunFetchBounds, AreReadFromTheSettingsFile)
{
    {
        const tltest::TSettingsFile none("");
        EXPECT_EQ(ReadRunFetchBounds().TimeoutSecs, 7200);
        EXPECT_EQ(ReadRunFetchBounds().MaxMB, 2048);
    }
    for (const auto &[timeout, secs, size, megabytes] :
         {std::tuple{"5", 5, "3", 3}, std::tuple{" 60 ", 60, "0", 2048}, std::tuple{"0", 7200, "muito", 2048},
          std::tuple{"999999999", 7 * 24 * 3600, "1048577", 2048}}) {
        const tltest::TSettingsFile settings("[Trovelink]\r\nrun_fetch_timeout=" + QByteArray(timeout)
                                             + "\r\nRUN_MAX_FETCH_MB=" + QByteArray(size) + "\r\n");
        EXPECT_EQ(ReadRunFetchBounds().TimeoutSecs, secs) << timeout;
        EXPECT_EQ(ReadRunFetchBounds().MaxMB, megabytes) << size;
    }
    TtlRunFetchBudget budget({60, 1});
    budget.AtLeast(256);
    EXPECT_EQ(budget.Bounds().MaxMB, 256);
    EXPECT_FALSE(budget.Spent(std::int64_t(256) << 20));
    EXPECT_TRUE(budget.Spent((std::int64_t(256) << 20) + 1));
}

// ---------------------------------------------------------------- a run's bound of files

// NET_MAX_FILES bounds a run's fetches of every kind together: two archives and two bare
// exchange files against a bound of two bring the two oldest, the others wait for the next run,
// and the first run is no success. Counted for each kind apart, all four would come at once.
TEST_F(FetchRoad, AFolderInboxCountsItsBoundOfFilesOverEveryKindOfFile)
{
    MakeSites(SharedFolder());
    for (int id = 1; id <= 4; ++id) {
        fA->Task().SetZipActive(id <= 2);
        Insert(*fA, id, u"C%1"_s.arg(id));
        fA->Run(tlttExport);
    }
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 4) << Dump(waiting);
    ASSERT_EQ(waiting.filter(u".xsv"_s).size(), 2) << Dump(waiting);
    Settings("NET_MAX_FILES=2\r\n");

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2"_s) << Dump(fB->Errors());
    EXPECT_EQ(Inbox(u"LJ2"_s), waiting.filter(u".xsv"_s));
    EXPECT_NE(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded);
    EXPECT_EQ(Starting(fB->Errors(), u"A pasta "_s)
                  .filter(u"tem 2 ficheiros *.xsv e copiam-se 2 por execução: 2 ficam para a próxima."_s)
                  .size(),
              1)
        << Dump(fB->Errors());

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2,3,4"_s) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
}

// ---------------------------------------------------------------- what a password task reads

// An archive made without the password, whose plain header is of a form 7zz reads and the
// program does not (packed through Delta), with an AES coder beside its member's bytes that
// encrypts nothing (7zz lists the member as encrypted, and extracts it with any password):
// nothing shows that its rows were not made with the password, so a password task refuses it
// unread (set aside, nothing of it extracted or written), and the genuine archive behind it is
// read.
TEST_F(FetchRoad, APasswordTaskRefusesUnreadAnArchiveWhoseHeaderItCannotRead)
{
    MakeSites(SharedFolder(), u"s3nha partilhada"_s);
    // The rows a forger would send, as a sender without the password writes them.
    fA->Task().SetZipActive(false);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList bare = Inbox(u"LJ2"_s);
    ASSERT_EQ(bare.size(), 1) << Dump(bare);
    const QString barePath = fPlace.Inbox(u"LJ2"_s) + u'/' + bare[0];
    const QByteArray rows = tltest::ReadFileBytes(barePath);
    // Nothing BCJ2 would convert (its call and jump opcodes).
    ASSERT_FALSE(rows.contains('\xE8') || rows.contains('\xE9') || rows.contains('\x0F'));
    ASSERT_TRUE(QFile::remove(barePath));
    const QByteArray forged = tltest::WithHeaderThroughDelta(
        tltest::ForgedSevenZip(tltest::TForgedSevenZip::CallStreamThroughAes, bare[0], rows));
    ASSERT_FALSE(forged.isEmpty());
    const QString name = QString(bare[0]).replace(u".xsv"_s, u".7z"_s);
    ASSERT_TRUE(tltest::WriteFileBytes(fPlace.Inbox(u"LJ2"_s) + u'/' + name, forged));
    ASSERT_EQ(tltest::Run7zz({u"t"_s, u"-pqualquer"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + name}).ExitCode, 0);
    fA->Task().SetZipActive(true);
    Insert(*fA, 2, u"EUR"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"2"_s) << Dump(fB->Errors());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{name});
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_EQ(Starting(fB->Errors(), u"O arquivo %1 "_s.arg(name)).size(), 1) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Events(), u"Extraído o ficheiro: "_s).size(), 1)
        << "the genuine one's only: " << Dump(fB->Events());
    EXPECT_EQ(FilesUnder(fB->Task().TempFolder()), QStringList());
}

// ---------------------------------------------------------------- a full disk

// A disk that fills while an archive with an encrypted header (the program's own form) is
// extracted is the machine's fault, not the archive's: it stays in the inbox for the next run,
// neither set aside nor taken as damaged, and once the disk has room it is read. The run's
// Temp is a tmpfs of the test's own, with room for the archive and not for what it unpacks to:
// only root can mount one.
TEST_F(FetchRoad, AFullDiskWhileExtractingAnEncryptedHeaderKeepsTheArchiveForTheNextRun)
{
    MakeSites(SharedFolder(), u"s3nha partilhada"_s);
    // B's Temp as its runs name it (the installation's, with the task's identifier).
    fB->Task().SetTempFolder(fInstall.FilePath(u"Temp/"_s));
    tltest::TSmallDisk disk(fB->Task().TempFolder(), 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot().toStdString();
    auto closed = Finally([this] { fB.reset(); }); // before the disk goes
    // 2,000 rows of notes of 1,000 letters: a few MB unpacked, packed small.
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOTAS) "
                     "WITH RECURSIVE N AS (SELECT 0 I FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM N WHERE I < 49) "
                     "SELECT A.I * 50 + B.I + 1, 'C' || (A.I * 50 + B.I + 1), CAST(LPAD('', 1000, 'abc') AS BLOB "
                     "SUB_TYPE TEXT) FROM N A CROSS JOIN N B WHERE A.I < 40"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1) << Dump(fA->Errors());
    const qint64 archiveKiB = QFileInfo(fPlace.Inbox(u"LJ2"_s) + u'/' + waiting[0]).size() / 1024 + 1;
    ASSERT_LT(archiveKiB, 512);
    ASSERT_TRUE(
        tltest::Run7zz({u"l"_s, u"-ba"_s, u"-pnão é esta"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + waiting[0]}).ExitCode != 0)
        << "the header is not encrypted";
    ASSERT_TRUE(disk.Resize(disk.UsedKiB() + archiveKiB + 512)) << disk.WhyNot().toStdString();

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_TRUE(
        fB->Errors().contains(u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(waiting[0])))
        << Dump(fB->Errors());
    EXPECT_TRUE(Starting(fB->Errors(), u"Não há espaço em "_s).size() == 1) << Dump(fB->Errors());
    EXPECT_EQ(Inbox(u"LJ2"_s), waiting);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));

    ASSERT_TRUE(disk.Resize(64 * 1024)) << disk.WhyNot().toStdString();
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 2000);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}
