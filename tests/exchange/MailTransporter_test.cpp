// The mail transporter against the real servers of scripts/mailserver (aiosmtpd and Dovecot,
// TLS through a test CA), and its settings and message without a server.

#include "exchange/tlMailTransporter_Curl.h"

#include "engine/TrovelinkDM.h"
#include "tests/exchange/MailTestServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using tltest::TMailTestServer;

namespace {

QByteArray ReadAll(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &APath, const QByteArray &AData)
{
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(AData), AData.size());
}

// What the process writes to its standard error while AStep runs.
template <class TStep> QByteArray CaptureStderr(TStep AStep)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stderr"_s);
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
    ::dup2(::fileno(file), 2);
    AStep();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(file);
    return ReadAll(path);
}

class MailTransporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Server().IsUp()) << "the mail servers of the fixture mailserver are not running";
        ASSERT_TRUE(fTemp.isValid());
        fFolder = fTemp.filePath(u"Temp {task}.d"_s);
        ASSERT_TRUE(QDir().mkpath(fFolder));
        for (const QString &user : Server().Users())
            Server().EmptyMailbox(user);
    }
    void TearDown() override
    {
        for (const QString &user : Server().Users())
            Server().EmptyMailbox(user);
    }

    static const TMailTestServer &Server() { return TMailTestServer::Shared(); }
    static QString SiteA() { return Server().User(0); }
    static QString SiteB() { return Server().User(1); }

    std::unique_ptr<TtlCurlMailTransporter> Transporter(const QString &AUser, int ASmtpMode = 0, int APop3Mode = 0)
    {
        auto transporter = std::make_unique<TtlCurlMailTransporter>();
        Server().Configure(*transporter, AUser, ASmtpMode, APop3Mode);
        transporter->SetTempFolder(fFolder);
        return transporter;
    }

    QTemporaryDir fTemp{QDir::tempPath() + u"/mail transporter.XXXXXX"_s};
    QString fFolder;
};

// ---------------------------------------------------------------- the connection modes

class MailTransporterModes : public MailTransporterTest, public ::testing::WithParamInterface<std::tuple<int, int>>
{
};

// A message with an attachment goes out in every SMTP mode and comes back in every POP3 mode;
// POP3 mode 2 is STLS on the plain port (implicit TLS there never connects).
TEST_P(MailTransporterModes, SendsAndReceivesAMessageWithItsAttachment)
{
    const auto [smtpMode, pop3Mode] = GetParam();
    auto sender = Transporter(SiteA(), smtpMode);
    const QByteArray archive = QByteArray("7z\xbc\xaf\x27\x1c", 6) + QByteArray(70000, '\x01') + "\r\n.\r\nend";
    WriteAll(fFolder + u"/20261216100000_0001_A_Task.7z"_s, archive);
    TtlMailMessage message;
    message.From = SiteA();
    message.ToList = {SiteB()};
    message.Subject = u"Trovelink - MESSAGE, {0F8FAD5B-D9CB-469F-A165-70867728950E}"_s;
    message.Body = {u"{11111111-2222-3333-4444-555555555555}"_s, u"Sincronização: ação"_s};
    message.FileList = {u"20261216100000_0001_A_Task.7z"_s};
    ASSERT_TRUE(sender->SendMessage(&message, false)) << sender->LastErrorText().toStdString();
    QFile::remove(fFolder + u"/20261216100000_0001_A_Task.7z"_s);

    auto receiver = Transporter(SiteB(), 0, pop3Mode);
    ASSERT_EQ(receiver->GetMessageCount(), 1) << receiver->LastErrorText().toStdString();
    TtlMailMessage received;
    ASSERT_TRUE(receiver->GetMessage(1, &received)) << receiver->LastErrorText().toStdString();
    EXPECT_TRUE(received.IsOk);
    EXPECT_EQ(received.From, SiteA());
    EXPECT_EQ(received.ToList, QStringList{SiteB()});
    EXPECT_EQ(received.Subject, message.Subject);
    EXPECT_EQ(received.Body, message.Body);
    EXPECT_FALSE(received.UID.isEmpty());
    EXPECT_TRUE(received.IsMime);
    EXPECT_TRUE(received.AttachmentFault.isEmpty());
    ASSERT_EQ(received.FileList, message.FileList);
    EXPECT_EQ(ReadAll(fFolder + u'/' + received.FileList[0]), archive);
    // Only the attachment is left in the folder.
    EXPECT_EQ(QDir(fFolder).entryList(QDir::Files | QDir::Hidden), message.FileList);

    ASSERT_TRUE(receiver->DeleteMessage(1)) << receiver->LastErrorText().toStdString();
    EXPECT_EQ(Server().Mailbox(SiteB()).size(), 1) << "a deletion takes effect when the session ends";
    EXPECT_TRUE(receiver->ClosePOP3Connection());
    EXPECT_TRUE(Server().Mailbox(SiteB()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(SmtpByPop3, MailTransporterModes,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 1, 2)));

} // namespace
