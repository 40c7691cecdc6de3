// The FTP transporter against real FTP servers on 127.0.0.1: the run's shared servers (one
// with MLSD, one listing with LIST only, each in passive and active mode), and servers of one
// test that fail on purpose.

#include "exchange/tlFileTransporters.h"

#include "exchange/tlFileNames.h"

#include "engine/TrovelinkDM.h"
#include "exchange/tlTransferBounds.h"
#include "tests/common/TestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/FtpTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>

#include <iostream>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

QStringList Names(const TtlFileList *AList)
{
    QStringList names;
    if (AList)
        for (int i = 0; i < AList->Count(); ++i)
            names << AList->Strings(i);
    return names;
}

struct TServerCase
{
    const char *Title;
    bool ListOnly;
    bool Passive;
};

// A folder of the test's own on a shared server, with the inboxes of two sites, and a local
// outbox and inbox.
class FtpTransporterTest : public ::testing::TestWithParam<TServerCase>
{
protected:
    void SetUp() override
    {
        fServer = SharedFtpServer(GetParam().ListOnly);
        const QString test =
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).section(u'/', 0, 0);
        fFolder = MakeFtpTestFolder(fServer, test);
        ASSERT_TRUE(QDir().mkpath(fFolder.LocalPath + u"/LJ 1"_s));
        ASSERT_TRUE(QDir().mkpath(fFolder.LocalPath + u"/LJ.2"_s));
        fOutbox = fTemp.filePath(u"Temp/sai da.loja/"_s);
        fInbox = fTemp.filePath(u"Temp/entra/"_s);
        ASSERT_TRUE(QDir().mkpath(fOutbox));
        ASSERT_TRUE(QDir().mkpath(fInbox));
        fFtp = MakeTransporter(fServer.Port, GetParam().Passive);
    }
    void TearDown() override
    {
        fFtp.reset();
        QDir(fFolder.LocalPath).removeRecursively();
    }
    QString Remote(const QString &AName) const { return fFolder.RemotePath + u'/' + AName; }
    QString OnServer(const QString &AName) const { return fFolder.LocalPath + u'/' + AName; }
    void Write(const QString &APath, const QByteArray &AContent) const { ASSERT_TRUE(WriteFileBytes(APath, AContent)); }

    TFtpEndpoint fServer;
    TFtpTestFolder fFolder;
    TTempFolder fTemp;
    QString fOutbox, fInbox;
    std::unique_ptr<TtlChilkatFtpTransporter> fFtp;
};

} // namespace

TEST_P(FtpTransporterTest, ConnectsOnceWithTheSettingsOfThatMoment)
{
    EXPECT_FALSE(fFtp->IsConnected());
    EXPECT_EQ(fFtp->TransferRate(), 0);
    ASSERT_TRUE(fFtp->Connect()) << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(fFtp->ConnectFailReason(), u"Successo."_s);
    EXPECT_EQ(fFtp->CurrentDir(), u"/"_s);
    // An open connection is kept: changed settings are not handed over.
    fFtp->SetPassword(u"errada"_s);
    fFtp->SetHostname(u"nao.existe.invalid"_s);
    EXPECT_TRUE(fFtp->Connect());
    EXPECT_TRUE(fFtp->ChangeToDir(fFolder.RemotePath));
    EXPECT_TRUE(fFtp->Disconnect());
    EXPECT_FALSE(fFtp->IsConnected());

    fFtp->SetHostname(u"127.0.0.1"_s);
    EXPECT_FALSE(fFtp->Connect());
    EXPECT_EQ(fFtp->ConnectFailReason(), u"Falha no inicio de sessão: username e/ou password inválidos."_s);
    EXPECT_FALSE(fFtp->LastErrorText().contains(u"errada"_s));
    EXPECT_FALSE(fFtp->LastErrorText().contains(TestFtpPassword()));
}

TEST(FtpTransporterConnect, FailsWithTheReason)
{
    // A port nobody listens on: the connection is refused.
    const int closedPort = tltest::UnusedLoopbackPort();
    struct TCase
    {
        QString Host;
        int Port;
        QString Reason;
    };
    const TCase cases[] = {
        {u"127.0.0.1"_s, closedPort, u"Ligação rejeitada (ou falhou por um outro motivo)."_s},
        {QString(), 21, u"Nome do servidor não indicado."_s},
        {u"a/b@c"_s, 21, u"Falha na pesquisa de DNS ao nome do servidor."_s},
    };
    TTempFolder temp;
    ASSERT_TRUE(WriteFileBytes(temp.filePath(u"x.7z"_s), "x"));
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Host.toStdString());
        auto ftp = MakeTransporter(c.Port, true);
        ftp->SetHostname(c.Host);
        EXPECT_FALSE(ftp->Connect());
        EXPECT_FALSE(ftp->IsConnected());
        EXPECT_EQ(ftp->ConnectFailReason(), c.Reason);
        EXPECT_FALSE(ftp->LastErrorText().isEmpty());
        EXPECT_EQ(ftp->GetCurrDirList(false), nullptr);
        EXPECT_FALSE(ftp->PutFile(temp.filePath(u"x.7z"_s), u"/x.7z"_s));
    }
}

// Puts go through "<name>.tmp" and a rename; what arrives is whole, names with blanks, dots
// and accents included; progress is reported while the bytes move.
TEST_P(FtpTransporterTest, PutsAndGetsWholeFiles)
{
    const QByteArray big(3 * 1024 * 1024 + 11, 'z');
    Write(fOutbox + u"20240105_093015123-0-LJ_2-Envio_diário.7z"_s, big);
    Write(fOutbox + u"b b.7z"_s, "b");
    QList<std::int64_t> sent;
    QList<TtlFtpOperationKind> kinds;
    fFtp->SetOnProgress([&](TtlFtpOperationKind AKind, const QString &AName, std::int64_t ADone, std::int64_t) {
        kinds << AKind;
        if (AName.startsWith(u"2024"_s))
            sent << ADone;
    });
    const QStringList folders{Remote(u"LJ 1"_s), Remote(u"LJ.2/"_s)};
    EXPECT_EQ(
        fFtp->PutFiles({fOutbox + u"20240105_093015123-0-LJ_2-Envio_diário.7z"_s, fOutbox + u"b b.7z"_s}, folders), 2)
        << fFtp->LastErrorText().toStdString();
    for (const QString &folder : {u"LJ 1"_s, u"LJ.2"_s}) {
        EXPECT_EQ(FolderEntries(OnServer(folder)),
                  (QStringList{u"20240105_093015123-0-LJ_2-Envio_diário.7z"_s, u"b b.7z"_s}));
        EXPECT_EQ(ReadFileBytes(OnServer(folder + u"/20240105_093015123-0-LJ_2-Envio_diário.7z"_s)), big);
    }
    // One rising run of counts per folder, each up to the whole file.
    QList<std::int64_t> ends;
    for (qsizetype i = 0; i < sent.size(); ++i)
        if (i + 1 == sent.size() || sent[i + 1] < sent[i])
            ends << sent[i];
    EXPECT_EQ(ends, (QList<std::int64_t>{big.size(), big.size()}));
    EXPECT_TRUE(kinds.contains(tfokUpload));
    EXPECT_FALSE(kinds.contains(tfokDownload));
    EXPECT_EQ(fFtp->OperationKind(), tfokNone);
    EXPECT_GT(fFtp->UploadRate(), 0);

    kinds.clear();
    ASSERT_TRUE(fFtp->GetFile(Remote(u"LJ.2/20240105_093015123-0-LJ_2-Envio_diário.7z"_s), fInbox + u"x.7z"_s))
        << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(ReadFileBytes(fInbox + u"x.7z"_s), big);
    EXPECT_TRUE(kinds.contains(tfokDownload));
    EXPECT_FALSE(kinds.contains(tfokUpload));
    EXPECT_EQ(FolderEntries(fInbox), QStringList{u"x.7z"_s});
    EXPECT_FALSE(fFtp->GetFile(Remote(u"LJ.2/falta.7z"_s), fInbox + u"falta.7z"_s));
    EXPECT_EQ(FolderEntries(fInbox), QStringList{u"x.7z"_s});
}

// Only the site's archives are fetched: not other files, not uploads still in progress, not
// entries whose names are no plain file names. Failed downloads drop out of the list.
TEST_P(FtpTransporterTest, GetFilesFromTheInbox)
{
    std::unique_ptr<TtlFileList> list;
    // An empty inbox is a failure over FTP; a missing one too, without a list.
    EXPECT_FALSE(fFtp->GetFiles(Remote(u"LJ 1"_s), fInbox, u"*.7z"_s, list));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_FALSE(fFtp->GetFiles(Remote(u"falta"_s), fInbox, u"*.7z"_s, list));
    EXPECT_FALSE(list);

    Write(OnServer(u"LJ 1/a.7z"_s), "aaa");
    Write(OnServer(u"LJ 1/B b.7Z"_s), "bb");
    Write(OnServer(u"LJ 1/c.xsv"_s), "c");
    Write(OnServer(u"LJ 1/d.7z.tmp"_s), "a chegar");
    Write(OnServer(u"LJ 1/..\\fora.7z"_s), "fora");
    ASSERT_TRUE(QDir().mkpath(OnServer(u"LJ 1/pasta.7z"_s)));
    // A transporter lists a folder once (a run's): a new one sees what came since.
    fFtp = MakeTransporter(fServer.Port, GetParam().Passive);
    QStringList errors, notices;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    fFtp->SetOnNotice([&](const QString &AText) { notices << AText; });
    ASSERT_TRUE(fFtp->GetFiles(Remote(u"LJ 1"_s), fInbox, u"*.7z"_s, list)) << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(Names(list.get()), (QStringList{u"a.7z"_s, u"B b.7Z"_s}));
    // What was left out is said, as no failure.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    notices.sort();
    EXPECT_EQ(notices,
              (QStringList{u"A entrada pasta.7z da pasta %1 não é um ficheiro e foi ignorada."_s.arg(Remote(u"LJ 1"_s)),
                           u"O nome ..\\fora.7z da pasta %1 não é um nome de ficheiro válido e foi ignorado."_s.arg(
                               Remote(u"LJ 1"_s))}));
    EXPECT_EQ(list->Items(0)->Size, 3);
    EXPECT_EQ(FolderEntries(fInbox), (QStringList{u"B b.7Z"_s, u"a.7z"_s}));
    EXPECT_EQ(ReadFileBytes(fInbox + u"B b.7Z"_s), "bb");

    const auto withFolders = fFtp->GetDirList(Remote(u"LJ 1"_s), u"*.7z"_s, true);
    ASSERT_TRUE(withFolders);
    EXPECT_EQ(Names(withFolders.get()), (QStringList{u"a.7z"_s, u"B b.7Z"_s, u"pasta.7z"_s}));
    EXPECT_TRUE(withFolders->Items(2)->IsDirectory);
}

// A name that is not UTF-8 (a sender on Windows-1252) is fetched, moved and deleted as the
// server has it. One that differs from it only in such a byte, which would make the same local
// file, waits for the next run.
TEST_P(FtpTransporterTest, ANameThatIsNotUtf8IsFetchedAsTheServerListsIt)
{
    const QByteArray raw = "20240105_093015123-0-LJ9-C\xe2mbios.7z";
    const QByteArray twin = "20240105_093015123-0-LJ9-C\xe8mbios.7z";
    const QByteArray onServer = QFile::encodeName(OnServer(u"LJ 1"_s)) + '/';
    for (const auto &[name, content] : {std::pair{raw, QByteArray("cambios")}, std::pair{twin, QByteArray("outro")}}) {
        const int file = ::open((onServer + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, content.constData(), size_t(content.size())), content.size());
        ::close(file);
    }
    QStringList errors;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    std::unique_ptr<TtlFileList> list;
    ASSERT_TRUE(fFtp->GetFiles(Remote(u"LJ 1"_s), fInbox, u"*.7z"_s, list)) << errors.join(u'\n').toStdString();
    ASSERT_EQ(Names(list.get()), QStringList{NameFromServerBytes(raw)});
    EXPECT_EQ(errors,
              QStringList{u"O ficheiro 20240105_093015123-0-LJ9-C\\xe8mbios.7z não foi descarregado: o seu nome "
                          "dá o mesmo ficheiro local que o de outro, e fica para a próxima execução."_s});
    ASSERT_EQ(FolderEntries(fInbox).size(), 1);
    EXPECT_EQ(ReadFileBytes(fInbox + FolderEntries(fInbox).first()), "cambios");
    EXPECT_EQ(::access((onServer + twin).constData(), F_OK), 0) << "left on the server";
    ASSERT_TRUE(fFtp->MoveFileToFolder(Remote(u"LJ 1/"_s) + list->Strings(0), Remote(u"LJ 1/recusados"_s)))
        << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(::access((onServer + "recusados/" + raw).constData(), F_OK), 0) << "the same bytes";
    EXPECT_TRUE(fFtp->DeleteFile(Remote(u"LJ 1/recusados/"_s) + list->Strings(0)))
        << fFtp->LastErrorText().toStdString();
    EXPECT_NE(::access((onServer + "recusados/" + raw).constData(), F_OK), 0);
}

TEST_P(FtpTransporterTest, FoldersAndDeletion)
{
    Write(OnServer(u"LJ 1/a.7z"_s), "a");
    Write(OnServer(u"LJ 1/b.7z"_s), "b");
    Write(OnServer(u"LJ 1/c.xsv"_s), "c");
    EXPECT_FALSE(fFtp->ChangeToDir(Remote(u"falta"_s)));
    ASSERT_TRUE(fFtp->ChangeToDir(Remote(u"LJ 1"_s)));
    EXPECT_EQ(fFtp->CurrentDir(), Remote(u"LJ 1"_s));
    EXPECT_EQ(Names(fFtp->GetCurrDirList(false).get()), (QStringList{u"a.7z"_s, u"b.7z"_s, u"c.xsv"_s}));
    // Relative names are inside the current folder.
    EXPECT_TRUE(fFtp->DeleteFile(u"a.7z"_s));
    EXPECT_FALSE(fFtp->DeleteFile(u"a.7z"_s));
    EXPECT_TRUE(fFtp->DeleteFile(Remote(u"LJ 1/c.xsv"_s)));
    EXPECT_EQ(FolderEntries(OnServer(u"LJ 1"_s)), QStringList{u"b.7z"_s});
    EXPECT_TRUE(fFtp->CreateDir(u"nova pasta"_s));
    EXPECT_TRUE(QFileInfo(OnServer(u"LJ 1/nova pasta"_s)).isDir());
    EXPECT_FALSE(fFtp->CreateDir(Remote(u"sem/pais"_s)));
    EXPECT_TRUE(fFtp->DeleteFiles(Remote(u"LJ 1"_s), u"*.7z"_s));
    EXPECT_FALSE(fFtp->DeleteFiles(Remote(u"LJ 1"_s), u"*.7z"_s));
    EXPECT_EQ(FolderEntries(OnServer(u"LJ 1"_s)), QStringList{u"nova pasta"_s});
}

// A file set aside goes into a folder beside it, made when missing, and never over a file of
// its name already there.
TEST_P(FtpTransporterTest, MovesAFileIntoAFolder)
{
    Write(OnServer(u"LJ 1/a b.7z"_s), "a");
    Write(OnServer(u"LJ 1/c.xsv"_s), "c");
    const QString folder = Remote(u"LJ 1/recusados"_s);
    EXPECT_TRUE(fFtp->MoveFileToFolder(Remote(u"LJ 1/a b.7z"_s), folder)) << fFtp->LastErrorText().toStdString();
    EXPECT_TRUE(fFtp->MoveFileToFolder(Remote(u"LJ 1/c.xsv"_s), folder)) << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(FolderEntries(OnServer(u"LJ 1"_s)), QStringList{u"recusados"_s});
    EXPECT_EQ(FolderEntries(OnServer(u"LJ 1/recusados"_s)), (QStringList{u"a b.7z"_s, u"c.xsv"_s}));
    EXPECT_EQ(ReadFileBytes(OnServer(u"LJ 1/recusados/a b.7z"_s)), "a");

    Write(OnServer(u"LJ 1/a b.7z"_s), "outro");
    EXPECT_FALSE(fFtp->MoveFileToFolder(Remote(u"LJ 1/a b.7z"_s), folder));
    EXPECT_TRUE(fFtp->LastErrorText().contains(u"a b.7z"_s)) << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(ReadFileBytes(OnServer(u"LJ 1/recusados/a b.7z"_s)), "a");
    EXPECT_EQ(ReadFileBytes(OnServer(u"LJ 1/a b.7z"_s)), "outro");
    EXPECT_FALSE(fFtp->MoveFileToFolder(Remote(u"LJ 1/falta.7z"_s), folder));
    // The connection serves on.
    EXPECT_TRUE(fFtp->DeleteFile(Remote(u"LJ 1/a b.7z"_s))) << fFtp->LastErrorText().toStdString();
}

// A name with a line break would end its FTP command and start another: refused unsent.
TEST_P(FtpTransporterTest, NamesThatWouldInjectCommandsAreRefused)
{
    Write(OnServer(u"LJ 1/a.7z"_s), "a");
    Write(fOutbox + u"x.7z"_s, "x");
    const QString injected = Remote(u"LJ 1/x.7z\r\nDELE "_s) + Remote(u"LJ 1/a.7z"_s);
    EXPECT_FALSE(fFtp->PutFile(fOutbox + u"x.7z"_s, injected));
    EXPECT_FALSE(fFtp->DeleteFile(injected));
    EXPECT_FALSE(fFtp->CreateDir(u"a\nMKD b"_s));
    EXPECT_FALSE(fFtp->GetFile(injected, fInbox + u"x.7z"_s));
    EXPECT_TRUE(fFtp->LastErrorText().contains(u"quebra de linha"_s)) << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(FolderEntries(OnServer(u"LJ 1"_s)), QStringList{u"a.7z"_s});
}

// Two files to three folders where one folder refuses the second file: one file reached
// them all; nothing half-sent stays under the final name.
TEST_P(FtpTransporterTest, PartialDelivery)
{
    Write(fOutbox + u"a.7z"_s, "a");
    Write(fOutbox + u"b.7z"_s, "b");
    ASSERT_TRUE(QDir().mkpath(fFolder.LocalPath + u"/SEDE/b.7z"_s));
    QStringList errors;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    EXPECT_FALSE(fFtp->PutFile(fOutbox + u"a.7z"_s, QStringList()));
    EXPECT_EQ(fFtp->PutFiles({fOutbox + u"a.7z"_s, fOutbox + u"b.7z"_s},
                             {Remote(u"LJ 1"_s), Remote(u"SEDE"_s), Remote(u"LJ.2"_s)}),
              1);
    EXPECT_EQ(FolderEntries(OnServer(u"SEDE"_s)), (QStringList{u"a.7z"_s, u"b.7z"_s}));
    EXPECT_TRUE(QFileInfo(OnServer(u"SEDE/b.7z"_s)).isDir());
    EXPECT_EQ(FolderEntries(OnServer(u"LJ.2"_s)), (QStringList{u"a.7z"_s, u"b.7z"_s}));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"SEDE"_s)) << errors[0].toStdString();
    // A folder that is not there is not made.
    EXPECT_FALSE(fFtp->PutFile(fOutbox + u"a.7z"_s, Remote(u"falta/a.7z"_s)));
    EXPECT_FALSE(QFileInfo::exists(OnServer(u"falta"_s)));
}

// The listing's times: a file changed at 10:00 local time is listed at 18:00, as the sites'
// servers have always been read. MLSD carries exact times; LIST only minutes, in the server's
// own time, which these servers write in UTC.
TEST_P(FtpTransporterTest, ListedTimes)
{
    Write(OnServer(u"LJ 1/a.7z"_s), "a");
    const QDateTime tenLocal(QDate::currentDate().addDays(-3), QTime(10, 0));
    utimbuf times{tenLocal.toSecsSinceEpoch(), tenLocal.toSecsSinceEpoch()};
    ASSERT_EQ(::utime(QFile::encodeName(OnServer(u"LJ 1/a.7z"_s)).constData(), &times), 0);
    const auto list = fFtp->GetDirList(Remote(u"LJ 1"_s), false);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1);
    const QDateTime expected = GetParam().ListOnly
                                   ? QDateTime(tenLocal.toUTC().date(), tenLocal.toUTC().time()).addSecs(8 * 3600)
                                   : tenLocal.addSecs(8 * 3600);
    EXPECT_EQ(list->Items(0)->ModifiedAt, expected) << list->Items(0)->ModifiedAt.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(list->Items(0)->CreatedAt, expected);
}

INSTANTIATE_TEST_SUITE_P(FtpTransporter, FtpTransporterTest,
                         ::testing::Values(TServerCase{"mlsd_passive", false, true},
                                           TServerCase{"mlsd_active", false, false},
                                           TServerCase{"list_passive", true, true},
                                           TServerCase{"list_active", true, false}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Title); });

// ---------------------------------------------------------------- servers that fail

namespace {

class FtpTransporterFaults : public ::testing::Test
{
protected:
    void Start(const QStringList &AFaults)
    {
        fServer = std::make_unique<TFtpServer>(AFaults);
        ASSERT_TRUE(fServer->IsRunning()) << fServer->Log().toStdString();
        ASSERT_TRUE(QDir().mkpath(fServer->Endpoint().Root + u"/LJ 1"_s));
        fOutbox = fTemp.filePath(u"sai/"_s);
        fInbox = fTemp.filePath(u"entra/"_s);
        ASSERT_TRUE(QDir().mkpath(fOutbox));
        ASSERT_TRUE(QDir().mkpath(fInbox));
        fFtp = MakeTransporter(fServer->Endpoint().Port, true);
    }
    QString OnServer(const QString &AName) const { return fServer->Endpoint().Root + u"/LJ 1/"_s + AName; }

    TTempFolder fTemp;
    std::unique_ptr<TFtpServer> fServer;
    QString fOutbox, fInbox;
    std::unique_ptr<TtlChilkatFtpTransporter> fFtp;
};

} // namespace

// The server goes away in the middle of the second upload: the others arrive whole, the
// second is not under its name, and a receiver never takes half of it.
TEST_F(FtpTransporterFaults, ConnectionLostDuringAnUpload)
{
    Start({u"--drop-stor"_s, u"2"_s});
    for (const QString &name : {u"1.7z"_s, u"2.7z"_s, u"3.7z"_s})
        ASSERT_TRUE(WriteFileBytes(fOutbox + name, QByteArray(2000000, name.at(0).toLatin1())));
    EXPECT_EQ(fFtp->PutFiles({fOutbox + u"1.7z"_s, fOutbox + u"2.7z"_s, fOutbox + u"3.7z"_s}, {u"/LJ 1"_s}), 2);
    const QStringList onServer = FolderEntries(fServer->Endpoint().Root + u"/LJ 1"_s);
    EXPECT_TRUE(onServer.contains(u"1.7z"_s));
    EXPECT_FALSE(onServer.contains(u"2.7z"_s));
    EXPECT_TRUE(onServer.contains(u"3.7z"_s));
    // What arrived of the second is removed once the server answers again.
    EXPECT_FALSE(onServer.contains(u"2.7z.tmp"_s));
    EXPECT_EQ(ReadFileBytes(OnServer(u"3.7z"_s)), QByteArray(2000000, '3'));
    EXPECT_EQ(FolderEntries(fOutbox), (QStringList{u"1.7z"_s, u"2.7z"_s, u"3.7z"_s}));

    auto receiver = MakeTransporter(fServer->Endpoint().Port, true);
    std::unique_ptr<TtlFileList> list;
    ASSERT_TRUE(receiver->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(Names(list.get()), (QStringList{u"1.7z"_s, u"3.7z"_s}));
}

// Three listed files of which the second cannot be downloaded: True, the first and the third,
// and nothing of the second on the disk.
TEST_F(FtpTransporterFaults, ConnectionLostDuringADownload)
{
    Start({u"--drop-retr"_s, u"2"_s});
    for (const QString &name : {u"1.7z"_s, u"2.7z"_s, u"3.7z"_s})
        ASSERT_TRUE(WriteFileBytes(OnServer(name), QByteArray(100000, name.at(0).toLatin1())));
    QStringList errors;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    std::unique_ptr<TtlFileList> list;
    ASSERT_TRUE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(Names(list.get()), (QStringList{u"1.7z"_s, u"3.7z"_s}));
    EXPECT_EQ(FolderEntries(fInbox), (QStringList{u"1.7z"_s, u"3.7z"_s}));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"2.7z"_s));
}

// A server that sends half a file and reports success: the size check catches it and the
// half file is not kept under the archive's name.
TEST_F(FtpTransporterFaults, ShortDownloadIsNotAccepted)
{
    Start({u"--truncate-retr"_s, u"1"_s});
    ASSERT_TRUE(WriteFileBytes(OnServer(u"1.7z"_s), QByteArray(100000, '1')));
    ASSERT_TRUE(WriteFileBytes(OnServer(u"2.7z"_s), QByteArray(100000, '2')));
    std::unique_ptr<TtlFileList> list;
    ASSERT_TRUE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(Names(list.get()), QStringList{u"2.7z"_s});
    EXPECT_EQ(FolderEntries(fInbox), QStringList{u"2.7z"_s});
    EXPECT_TRUE(fFtp->GetFile(u"/LJ 1/1.7z"_s, fInbox + u"1.7z"_s));
}

TEST_F(FtpTransporterFaults, NothingArrives)
{
    Start({u"--deny-retr"_s, u".7z"_s});
    ASSERT_TRUE(WriteFileBytes(OnServer(u"1.7z"_s), "1"));
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_TRUE(fFtp->LastErrorText().contains(u"550"_s)) << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(FolderEntries(fInbox), QStringList());
}

// ---------------------------------------------------------------- the bounds of a transfer

namespace {

using tltest::TSilentListener;

// Short bounds, so that a hostile server is given up on quickly.
TtlFtpLimits ShortLimits()
{
    TtlFtpLimits limits;
    limits.ConnectTimeoutSecs = 2;
    limits.StallTimeoutSecs = 2;
    limits.TransferTimeoutSecs = 3;
    limits.MinRate = 1 << 30;
    return limits;
}

} // namespace

TEST(FtpTransporterLimits, ReadFromTheSettingsFile)
{
    {
        const QString saved = GIniFileName;
        GIniFileName.clear();
        const TtlFtpLimits none = ReadFtpLimits();
        GIniFileName = saved;
        EXPECT_EQ(none.ConnectTimeoutSecs, 30);
        EXPECT_EQ(none.StallTimeoutSecs, 60);
        EXPECT_EQ(none.TransferTimeoutSecs, 300);
        EXPECT_EQ(none.MinRate, 4096);
        EXPECT_EQ(none.MaxFilesPerRun, 1000);
        // 300 s and a second for every 4096 bytes.
        EXPECT_EQ(none.TransferSecs(100 * 4096), 400);
        EXPECT_EQ(none.TransferSecs(std::int64_t(1) << 62), 7 * 24 * 3600);
    }
    // Keys in any case; a value that is not a positive whole number keeps the default.
    TSettingsFile settings("[Trovelink]\r\nftp_connect_timeout=5\r\nFTP_STALL_TIMEOUT=-1\r\n"
                           "FTP_TRANSFER_TIMEOUT=0\r\nFTP_MIN_RATE=muito\r\nFTP_MAX_FILES= 25 \r\n");
    const TtlFtpLimits limits = ReadFtpLimits();
    EXPECT_EQ(limits.ConnectTimeoutSecs, 5);
    EXPECT_EQ(limits.StallTimeoutSecs, 60);
    EXPECT_EQ(limits.TransferTimeoutSecs, 300);
    EXPECT_EQ(limits.MinRate, 4096);
    EXPECT_EQ(limits.MaxFilesPerRun, 25);
    EXPECT_EQ(TtlChilkatFtpTransporter().Limits().MaxFilesPerRun, 25);
}

// A server that trickles a file: the transfer ends at its time limit (here, from the settings
// file), the run is told why, and nothing of the file stays.
TEST_F(FtpTransporterFaults, ATricklingServerIsGivenUpAtTheTimeLimit)
{
    Start({u"--trickle-retr"_s, u"4000"_s});
    ASSERT_TRUE(WriteFileBytes(OnServer(u"1.7z"_s), QByteArray(1000000, '1')));
    TSettingsFile settings("[Trovelink]\nFTP_TRANSFER_TIMEOUT=2\nFTP_MIN_RATE=1000000000\n");
    fFtp = MakeTransporter(fServer->Endpoint().Port, true);
    ASSERT_EQ(fFtp->Limits().TransferTimeoutSecs, 2);
    QStringList errors;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"não terminou no tempo limite de 2 s"_s)) << errors[0].toStdString();
    EXPECT_EQ(FolderEntries(fInbox), QStringList());
    // A get of a name not listed: the same limit, and the size the server announces in the text.
    EXPECT_FALSE(fFtp->GetFile(u"/LJ 1/1.7z"_s, fInbox + u"1.7z"_s));
    EXPECT_TRUE(
        fFtp->LastErrorText().contains(u"A transferência de 1000000 bytes não terminou no tempo limite de 2 s"_s))
        << fFtp->LastErrorText().toStdString();
    EXPECT_EQ(FolderEntries(fInbox), QStringList());
}

// A server that lists a file and answers SIZE with 10^12 bytes, then sends two bytes a second:
// no size it claims lengthens the time limit, which grows only with the bytes that arrive
// (the server ends itself after a minute, should the limit follow the claim).
TEST_F(FtpTransporterFaults, AClaimedSizeDoesNotLengthenTheTimeLimit)
{
    Start({u"--trickle-retr"_s, u"2"_s, u"--list-size"_s, u"1000000000000"_s, u"--size-reply"_s,
           u"1000000000000"_s, u"--lifetime"_s, u"60"_s});
    ASSERT_TRUE(WriteFileBytes(OnServer(u"1.7z"_s), QByteArray(1000, '1')));
    TSettingsFile settings("[Trovelink]\nFTP_TRANSFER_TIMEOUT=2\n");
    fFtp = MakeTransporter(fServer->Endpoint().Port, true);
    QStringList errors;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    EXPECT_LT(clock.elapsed(), 8000) << "past the limit of the settings";
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"A transferência de 1000000000000 bytes não terminou no tempo limite de 2 s"_s))
        << errors[0].toStdString();
    EXPECT_EQ(FolderEntries(fInbox), QStringList());
}

// A folder of a million names cut to the run's bound: the oldest names come, in seconds (the
// listing, last name first, is put in order once and only the bound's names become entries).
TEST_F(FtpTransporterFaults, AMillionNamesAreCutToTheBoundInLinearTime)
{
    Start({u"--no-mlsd"_s, u"--fake-listing"_s, u"1000000"_s, u"--lifetime"_s, u"300"_s});
    for (const QString &name : {u"n0000000.7z"_s, u"n0000001.7z"_s})
        ASSERT_TRUE(WriteFileBytes(OnServer(name), "1"));
    TSettingsFile settings("[Trovelink]\nFTP_MAX_FILES=2\n");
    fFtp = MakeTransporter(fServer->Endpoint().Port, true);
    QStringList errors;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<TtlFileList> list;
    EXPECT_TRUE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    // Seconds in a plain build, a few minutes under the sanitizers on a busy machine; entry by
    // entry into the middle of the list, or a scan of it for each name cut, it takes hours and
    // runs into the test's time-out. No bound on the clock here: load makes it say nothing.
    std::cout << "a million names listed and cut in " << clock.elapsed() << " ms\n";
    EXPECT_EQ(Names(list.get()), (QStringList{u"n0000000.7z"_s, u"n0000001.7z"_s}));
    EXPECT_EQ(FolderEntries(fInbox), (QStringList{u"n0000000.7z"_s, u"n0000001.7z"_s}));
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].contains(u"tem 1000000 ficheiros *.7z e descarregam-se 2 por execução: 999998 ficam para a "
                                   "próxima."_s))
        << errors[0].toStdString();
}

// SIGTERM during a download: it gives up at once, nothing of the file stays, and no new
// connection is opened once the program ends.
TEST_F(FtpTransporterFaults, AStopEndsADownloadAtOnce)
{
    TStopRequest request;
    Start({u"--trickle-retr"_s, u"100"_s});
    ASSERT_TRUE(WriteFileBytes(OnServer(u"1.7z"_s), QByteArray(1000000, '1')));
    QStringList errors;
    fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
    QElapsedTimer clock;
    clock.start();
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        request.Ask();
    });
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
    stop.join();
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(TransferStoppedText())) << errors[0].toStdString();
    EXPECT_EQ(FolderEntries(fInbox), QStringList());
    clock.restart();
    EXPECT_FALSE(fFtp->DeleteFile(u"/LJ 1/1.7z"_s));
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_TRUE(QFile::exists(OnServer(u"1.7z"_s)));
}

// A file listed small of which the server sends more than the listing says: the download
// stops at the listed size and is not kept; the same when the server's SIZE too is larger.
TEST_F(FtpTransporterFaults, ADownloadStopsAtTheListedSize)
{
    struct TCase
    {
        const char *Title;
        QStringList Faults;
        QString Reason;
    };
    const TCase cases[] = {
        {"more data than listed",
         {u"--flood-retr"_s},
         u"não terminou o ficheiro /LJ 1/1.7z nos 1000 bytes anunciados"_s},
        {"a larger SIZE and more data",
         {u"--flood-retr"_s, u"--size-reply"_s, u"1000000000000"_s},
         u"anuncia um ficheiro maior do que o da listagem"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        Start(c.Faults);
        ASSERT_TRUE(WriteFileBytes(OnServer(u"1.7z"_s), QByteArray(1000, '1')));
        fFtp->SetLimits(ShortLimits());
        QStringList errors;
        fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
        std::unique_ptr<TtlFileList> list;
        EXPECT_FALSE(fFtp->GetFiles(u"/LJ 1"_s, fInbox, u"*.7z"_s, list));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(c.Reason)) << errors[0].toStdString();
        EXPECT_EQ(FolderEntries(fInbox), QStringList());
    }
}

// More files than a run takes: the oldest names come, over every fetch of the run together;
// the rest stay on the server for the next run, and the run is told.
TEST_F(FtpTransporterFaults, ARunTakesAtMostItsBoundOfFiles)
{
    Start({});
    const QStringList names{u"20240105_1.7z"_s, u"20240105_2.7z"_s, u"20240105_3.7z"_s, u"20240105_4.xsv"_s,
                            u"20240105_5.xsv"_s};
    for (const QString &name : names)
        ASSERT_TRUE(WriteFileBytes(OnServer(name), name.toUtf8()));
    TSettingsFile settings("[Trovelink]\nFTP_MAX_FILES=2\n");
    for (const int run : {1, 2, 3}) {
        SCOPED_TRACE(run);
        auto ftp = MakeTransporter(fServer->Endpoint().Port, true); // one transporter a run
        QStringList errors;
        ftp->SetOnFileError([&](const QString &AText) { errors << AText; });
        QStringList fetched;
        for (const QString &pattern : {u"*.7z"_s, u"*.xsv"_s}) {
            std::unique_ptr<TtlFileList> list;
            ftp->GetFiles(u"/LJ 1"_s, fInbox, pattern, list);
            ASSERT_TRUE(list);
            fetched << Names(list.get());
        }
        EXPECT_EQ(fetched, names.mid((run - 1) * 2, 2));
        EXPECT_EQ(FolderEntries(fInbox), fetched);
        const qsizetype left = names.size() - run * 2;
        if (left > 0) {
            ASSERT_FALSE(errors.isEmpty());
            EXPECT_TRUE(errors.last().contains(u"descarregam-se 2 por execução"_s)
                        && errors.last().endsWith(u"ficam para a próxima."_s))
                << errors.join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        }
        // The importer takes them.
        for (const QString &name : std::as_const(fetched)) {
            ASSERT_TRUE(ftp->DeleteFile(u"/LJ 1/"_s + name));
            ASSERT_TRUE(QFile::remove(fInbox + name));
        }
    }
    EXPECT_EQ(FolderEntries(fServer->Endpoint().Root + u"/LJ 1"_s), QStringList());
}

// A fetch that cannot list its folder says why through the run's error log, in words of what
// happened: a folder the server refuses, a data port where another service or nobody listens.
TEST_F(FtpTransporterFaults, AListingThatFailsIsReportedWithItsReason)
{
    TSilentListener otherService;
    ASSERT_GT(otherService.Port(), 0);
    struct TCase
    {
        const char *Title;
        QStringList Faults;
        QString Folder;
        QString Reason;
    };
    const TCase cases[] = {
        {"a folder the server refuses", {}, u"/falta"_s, u"550"_s},
        {"a data port of another service",
         {u"--pasv-port"_s, QString::number(otherService.Port())},
         u"/LJ 1"_s,
         u"sem responder nem transferir dados"_s},
        {"a data port nobody listens on",
         {u"--pasv-port"_s, QString::number(UnusedLoopbackPort())},
         u"/LJ 1"_s,
         u"Não foi possível abrir a ligação de dados"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        Start(c.Faults);
        ASSERT_TRUE(WriteFileBytes(OnServer(u"1.7z"_s), "1"));
        fFtp->SetLimits(ShortLimits());
        QStringList errors;
        fFtp->SetOnFileError([&](const QString &AText) { errors << AText; });
        std::unique_ptr<TtlFileList> list;
        EXPECT_FALSE(fFtp->GetFiles(c.Folder, fInbox, u"*.7z"_s, list));
        EXPECT_FALSE(list);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(u"Não foi possível ler a pasta %1 do servidor: "_s.arg(c.Folder)))
            << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(c.Reason)) << errors[0].toStdString();
        EXPECT_FALSE(errors[0].contains(u"inet_ntop"_s)) << errors[0].toStdString();
        EXPECT_EQ(FolderEntries(fInbox), QStringList());
    }
}

// Something listens on the port but never greets: the connection is given up, with the reason.
TEST(FtpTransporterConnect, AServerThatNeverGreetsIsGivenUp)
{
    TSilentListener silent;
    ASSERT_GT(silent.Port(), 0);
    auto ftp = MakeTransporter(silent.Port(), true);
    ftp->SetLimits(ShortLimits());
    EXPECT_FALSE(ftp->Connect());
    EXPECT_TRUE(ftp->LastErrorText().contains(u"2 s sem responder"_s)) << ftp->LastErrorText().toStdString();
}

// The wait for a greeting that never comes turns the run's pump all along (the window answers).
TEST(FtpTransporterConnect, TheWaitForAGreetingTurnsTheRunsPump)
{
    TSilentListener silent;
    ASSERT_GT(silent.Port(), 0);
    auto ftp = MakeTransporter(silent.Port(), true);
    ftp->SetLimits(ShortLimits());
    tltest::TTurnWatch pump;
    {
        const TtlTransferWaitPump turning(pump);
        EXPECT_FALSE(ftp->Connect());
    }
    EXPECT_GE(pump.Turns, 20) << "a wait of 2 s";
    EXPECT_LT(pump.LongestGapMsecs, 250);
}
