// The mail transporter against mail servers of one test that misbehave on purpose
// (scripts/hostilemail): every wait on a server ends within its bounds, with memory that stays
// small; a message past the ceiling is not read; a stop of the program ends a transfer at once.

#include "exchange/tlMailTransporter_Curl.h"
#include "exchange/tlTransferBounds.h"

#include "engine/TrovelinkDM.h"
#include "tests/common/TestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/MailTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using tltest::THostileMailServer;

namespace {

QByteArray MessageFrom(const QByteArray &AFrom, qsizetype ABodyBytes = 0)
{
    QByteArray raw = "From: " + AFrom + "\r\nTo: siteb@trovelink.test\r\nSubject: Trovelink - MESSAGE, "
                     "{0F8FAD5B-D9CB-469F-A165-70867728950E}\r\nDate: Mon, 16 Dec 2024 12:00:00 +0000\r\n\r\n"
                     "{182CFA37-4BA3-466A-A0E1-0E77FDA778A0}\r\n";
    while (raw.size() < ABodyBytes)
        raw += QByteArray(76, 'x') + "\r\n";
    return raw;
}

// The bounds of these tests, from the settings file: seconds, not minutes.
const QByteArray kShortBounds = "[Trovelink]\r\nMAIL_CONNECT_TIMEOUT=2\r\nMAIL_STALL_TIMEOUT=2\r\n"
                                "MAIL_TRANSFER_TIMEOUT=2\r\nMAIL_MAX_MESSAGE_MB=1\r\n";

class MailBounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fTemp.isValid());
        fFolder = fTemp.filePath(u"Temp {task}.d"_s);
        ASSERT_TRUE(QDir().mkpath(fFolder));
    }

    std::unique_ptr<TtlCurlMailTransporter> Transporter(const THostileMailServer &AServer) const
    {
        auto transporter = std::make_unique<TtlCurlMailTransporter>();
        transporter->SetPOP3Info(u"127.0.0.1"_s, u"siteb@trovelink.test"_s, u"senha"_s, AServer.Port(), 0);
        transporter->SetSMTPInfo(u"127.0.0.1"_s, u"siteb@trovelink.test"_s, u"senha"_s, AServer.Port(), 0);
        transporter->SetTempFolder(fFolder);
        return transporter;
    }
    QStringList FolderEntries() const { return QDir(fFolder).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir fTemp{QDir::tempPath() + u"/mail bounds.XXXXXX"_s};
    QString fFolder;
    tltest::TSettingsFile fSettings{kShortBounds};
};

} // namespace

TEST(MailLimits, ReadFromTheSettingsFile)
{
    {
        const tltest::TSettingsFile none("");
        GIniFileName.clear();
        const TtlMailLimits limits = ReadMailLimits();
        EXPECT_EQ(limits.ConnectTimeoutSecs, 30);
        EXPECT_EQ(limits.StallTimeoutSecs, 60);
        EXPECT_EQ(limits.TransferTimeoutSecs, 300);
        EXPECT_EQ(limits.MinRate, 4096);
        EXPECT_EQ(limits.MaxMessagesPerRun, 1000);
        EXPECT_EQ(limits.MaxMessageMB, 64);
        EXPECT_EQ(limits.MaxMessageBytes(), std::int64_t(64) << 20);
        EXPECT_EQ(limits.TransferSecs(100 * 4096), 400);
        EXPECT_EQ(limits.TransferSecs(std::int64_t(1) << 62), 7 * 24 * 3600);
    }
    // Keys in any case; a value that is not a positive whole number keeps the default.
    const tltest::TSettingsFile settings("[Trovelink]\r\nmail_connect_timeout=5\r\nMAIL_STALL_TIMEOUT=-1\r\n"
                                         "MAIL_TRANSFER_TIMEOUT=7\r\nMAIL_MIN_RATE=muito\r\n"
                                         "MAIL_MAX_MESSAGES= 25 \r\nMAIL_MAX_MESSAGE_MB=3\r\n");
    const TtlMailLimits limits = ReadMailLimits();
    EXPECT_EQ(limits.ConnectTimeoutSecs, 5);
    EXPECT_EQ(limits.StallTimeoutSecs, 60);
    EXPECT_EQ(limits.TransferTimeoutSecs, 7);
    EXPECT_EQ(limits.MinRate, 4096);
    EXPECT_EQ(limits.MaxMessagesPerRun, 25);
    EXPECT_EQ(limits.MaxMessageMB, 3);
    EXPECT_EQ(TtlCurlMailTransporter().Limits().MaxMessageMB, 3);
    // The largest message has a cap of its own, whatever the setting.
    for (const auto &[value, megabytes] : {std::pair{"4096", 4096}, std::pair{"4097", 4096}, std::pair{"100000", 4096}}) {
        const tltest::TSettingsFile capped("[Trovelink]\r\nMAIL_MAX_MESSAGE_MB=" + QByteArray(value) + "\r\n");
        EXPECT_EQ(ReadMailLimits().MaxMessageMB, megabytes) << value;
    }
}

// A server that lists without end, sends a message without end or a line now and then, or lies
// about a message's size: each read ends within its bound, says why, keeps memory small and
// leaves nothing of the message in the folder. A message past the ceiling is refused for
// good (it can never be read), one cut by time is not (it may come whole next time).
TEST_F(MailBounds, AHostileServerIsGivenUpWithinItsBounds)
{
    struct TCase
    {
        const char *Title;
        QStringList Faults;
        qsizetype MessageBytes;
        bool ReadsTheCount; // else the count already fails
        bool Refused;
        QString Reason;
        bool Retrieved; // the server was asked RETR
    };
    const TCase cases[] = {
        {"a list without end", {u"--endless-uidl"_s}, 0, false, false, u"no tempo limite de 2 s"_s, false},
        {"a message without end", {u"--endless-retr"_s}, 0, true, true, u"MAIL_MAX_MESSAGE_MB"_s, true},
        {"a line a second", {u"--trickle"_s, u"1"_s}, 2000, true, false, u"não chegou no tempo limite de 2 s"_s,
         true},
        {"a size listed past the ceiling", {u"--list-size"_s, u"2000000"_s}, 0, true, true,
         u"o servidor indica 2000000 bytes"_s, false},
        {"a size listed small of a message past the ceiling", {u"--list-size"_s, u"10"_s}, 1500000, true, true,
         u"chegaram mais de 1048576 bytes"_s, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        THostileMailServer server(u"pop3"_s, c.Faults);
        ASSERT_GT(server.Port(), 0);
        server.Drop(u"0001"_s, MessageFrom("sitea@trovelink.test", c.MessageBytes));
        auto transporter = Transporter(server);
        const tltest::TPeakMemory peak;
        QElapsedTimer clock;
        clock.start();
        const int count = transporter->GetMessageCount();
        bool read = false;
        if (c.ReadsTheCount) {
            ASSERT_EQ(count, 1) << transporter->LastErrorText().toStdString();
            TtlMailMessage message;
            read = transporter->GetMessage(1, &message);
            EXPECT_EQ(transporter->LastMessageRefused(), c.Refused);
        } else {
            EXPECT_EQ(count, 0);
        }
        const qint64 elapsed = clock.elapsed();
        EXPECT_FALSE(read);
        EXPECT_TRUE(transporter->LastErrorText().startsWith(u"Erro: [POP3] "_s)) << transporter->LastErrorText().toStdString();
        EXPECT_TRUE(transporter->LastErrorText().contains(c.Reason)) << transporter->LastErrorText().toStdString();
        EXPECT_LT(elapsed, 6000) << "past its bound";
        if (peak.Measurable()) {
            EXPECT_LT(peak.Grown(), tltest::kPeakBound) << "the memory grew with what the server sent";
        }
        EXPECT_EQ(server.Log().contains(u"POP3 RETR"_s), c.Retrieved) << server.Log().toStdString();
        EXPECT_EQ(FolderEntries(), QStringList());
        transporter.reset();
        EXPECT_EQ(server.Mailbox(), QStringList{u"0001"_s}) << "nothing is deleted that was not read";
    }
}

// The stall bound holds apart from the transfer bound: a server silent for longer than
// MAIL_STALL_TIMEOUT is given up then, long before MAIL_TRANSFER_TIMEOUT would end it.
TEST_F(MailBounds, AServerSilentPastTheStallBoundIsGivenUpThen)
{
    const tltest::TSettingsFile settings("[Trovelink]\r\nMAIL_CONNECT_TIMEOUT=2\r\nMAIL_STALL_TIMEOUT=1\r\n"
                                         "MAIL_TRANSFER_TIMEOUT=60\r\n");
    THostileMailServer server(u"pop3"_s, {u"--trickle"_s, u"4"_s});
    server.Drop(u"0001"_s, MessageFrom("sitea@trovelink.test", 2000));
    auto transporter = Transporter(server);
    ASSERT_EQ(transporter->GetMessageCount(), 1) << transporter->LastErrorText().toStdString();
    QElapsedTimer clock;
    clock.start();
    TtlMailMessage message;
    EXPECT_FALSE(transporter->GetMessage(1, &message));
    EXPECT_TRUE(transporter->LastErrorText().contains(u"O servidor esteve 1 s sem responder nem transferir dados."_s))
        << transporter->LastErrorText().toStdString();
    EXPECT_LT(clock.elapsed(), 20000) << "the transfer bound ended it, not the stall bound";
    EXPECT_FALSE(transporter->LastMessageRefused());
    EXPECT_EQ(FolderEntries(), QStringList());
}

// A message tried again in a new session (the first lost on the way) gets what is left of its
// one transfer bound, not a second one; its header's transfer counts too. Against a server that
// trickles each line within the stall bound, the header and the message end within one
// MAIL_TRANSFER_TIMEOUT, the message asked for once.
TEST_F(MailBounds, AMessageHasOneTransferBoundWhateverSessionsItTakes)
{
    const tltest::TSettingsFile settings("[Trovelink]\r\nMAIL_CONNECT_TIMEOUT=2\r\nMAIL_STALL_TIMEOUT=2\r\n"
                                         "MAIL_TRANSFER_TIMEOUT=3\r\n");
    for (const bool header : {false, true}) {
        SCOPED_TRACE(header ? "header first" : "message alone");
        THostileMailServer server(u"pop3"_s, {u"--trickle"_s, u"0.5"_s});
        server.Drop(u"0001"_s, MessageFrom("sitea@trovelink.test", 4000));
        auto transporter = Transporter(server);
        ASSERT_EQ(transporter->GetMessageCount(), 1) << transporter->LastErrorText().toStdString();
        QElapsedTimer clock;
        clock.start();
        TtlMailMessage message;
        if (header) {
            ASSERT_TRUE(transporter->GetMessageHeader(1, &message)) << transporter->LastErrorText().toStdString();
        }
        EXPECT_FALSE(transporter->GetMessage(1, &message));
        EXPECT_LT(clock.elapsed(), 4500) << "past one transfer bound";
        EXPECT_TRUE(transporter->LastErrorText().contains(u"não chegou no tempo limite de 3 s"_s))
            << transporter->LastErrorText().toStdString();
        EXPECT_EQ(server.Log().count(u"POP3 RETR"_s), 1) << server.Log().toStdString();
        EXPECT_EQ(FolderEntries(), QStringList());
    }
}

// Headers that no mail has are the message's own fault: it is refused for good, from TOP alone.
TEST_F(MailBounds, HeadersBeyondAnyMailAreRefusedFromTheHeadersAlone)
{
    THostileMailServer server(u"pop3"_s, {});
    QByteArray raw = "From: sitea@trovelink.test\r\n";
    while (raw.size() < 2 * 1024 * 1024)
        raw += "X-Filler: " + QByteArray(990, 'h') + "\r\n";
    server.Drop(u"0001"_s, raw + "\r\nbody\r\n");
    auto transporter = Transporter(server);
    ASSERT_EQ(transporter->GetMessageCount(), 1) << transporter->LastErrorText().toStdString();
    TtlMailMessage message;
    EXPECT_FALSE(transporter->GetMessageHeader(1, &message));
    EXPECT_TRUE(transporter->LastMessageRefused());
    EXPECT_TRUE(transporter->LastErrorText().contains(u"cabeçalhos"_s)) << transporter->LastErrorText().toStdString();
    EXPECT_FALSE(server.Log().contains(u"POP3 RETR"_s));
    EXPECT_EQ(FolderEntries(), QStringList());
}

// The headers come alone, from TOP; a server without TOP gives them from the start of RETR,
// whose rest is never read, and the message is read whole afterwards all the same.
TEST_F(MailBounds, TheHeadersComeAloneAlsoFromAServerWithoutTOP)
{
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "TOP" : "no TOP");
        THostileMailServer server(u"pop3"_s, top ? QStringList() : QStringList{u"--no-top"_s});
        server.Drop(u"0001"_s, MessageFrom("\"Site A\" <sitea@trovelink.test>", 200000));
        server.Drop(u"0002"_s, MessageFrom("sitec@trovelink.test"));
        auto transporter = Transporter(server);
        ASSERT_EQ(transporter->GetMessageCount(), 2) << transporter->LastErrorText().toStdString();
        TtlMailMessage header;
        ASSERT_TRUE(transporter->GetMessageHeader(1, &header)) << transporter->LastErrorText().toStdString();
        EXPECT_EQ(header.From, u"sitea@trovelink.test"_s);
        EXPECT_EQ(header.UID, u"0001"_s);
        EXPECT_TRUE(header.Body.isEmpty());
        EXPECT_EQ(FolderEntries(), QStringList()) << "nothing of it is written";
        ASSERT_TRUE(transporter->GetMessageHeader(2, &header)) << transporter->LastErrorText().toStdString();
        EXPECT_EQ(header.From, u"sitec@trovelink.test"_s);
        TtlMailMessage message;
        ASSERT_TRUE(transporter->GetMessage(1, &message)) << transporter->LastErrorText().toStdString();
        EXPECT_EQ(message.Body.value(0), u"{182CFA37-4BA3-466A-A0E1-0E77FDA778A0}"_s);
        ASSERT_TRUE(transporter->DeleteMessage(2)) << transporter->LastErrorText().toStdString();
        EXPECT_TRUE(transporter->ClosePOP3Connection()) << transporter->LastErrorText().toStdString();
        EXPECT_EQ(server.Mailbox(), QStringList{u"0001"_s});
    }
}

// A session reads the mailbox's first messages up to its bound; the rest wait for the next.
TEST_F(MailBounds, ASessionReadsAtMostItsBoundOfMessages)
{
    THostileMailServer server(u"pop3"_s, {});
    for (int i = 1; i <= 5; ++i)
        server.Drop(u"000%1"_s.arg(i), MessageFrom("sitea@trovelink.test"));
    const tltest::TSettingsFile settings(kShortBounds + "MAIL_MAX_MESSAGES=2\r\n");
    auto transporter = Transporter(server);
    ASSERT_EQ(transporter->GetMessageCount(), 2) << transporter->LastErrorText().toStdString();
    EXPECT_EQ(transporter->MessagesLeftForLater(), 3);
    TtlMailMessage message;
    ASSERT_TRUE(transporter->GetMessageHeader(2, &message));
    EXPECT_EQ(message.UID, u"0002"_s);
    EXPECT_FALSE(transporter->GetMessageHeader(3, &message));
}

// SIGTERM during a transfer: the transfer gives up at once, a new one does not start; the
// deletions and QUIT of a session still answering are made.
TEST_F(MailBounds, AStopEndsATransferAtOnceAndStillClosesTheSession)
{
    const auto stopSoon = [](tltest::TStopRequest &ARequest) {
        return std::thread([&ARequest] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ARequest.Ask();
        });
    };
    {
        SCOPED_TRACE("POP3");
        // Before the transporter, so that it outlives it.
        tltest::TStopRequest request;
        THostileMailServer server(u"pop3"_s, {u"--trickle"_s, u"0.5"_s});
        server.Drop(u"0001"_s, MessageFrom("sitea@trovelink.test", 2000));
        const tltest::TSettingsFile settings("[Trovelink]\r\nMAIL_TRANSFER_TIMEOUT=60\r\n");
        auto transporter = Transporter(server);
        ASSERT_EQ(transporter->GetMessageCount(), 1);
        QElapsedTimer clock;
        clock.start();
        std::thread stop = stopSoon(request);
        TtlMailMessage message;
        EXPECT_FALSE(transporter->GetMessage(1, &message));
        const qint64 elapsed = clock.elapsed();
        stop.join();
        EXPECT_LT(elapsed, 2000);
        EXPECT_TRUE(transporter->LastErrorText().contains(TransferStoppedText())) << transporter->LastErrorText().toStdString();
        EXPECT_FALSE(transporter->GetMessageHeader(1, &message)) << "no new session once the program ends";
        EXPECT_EQ(FolderEntries(), QStringList());
    }
    {
        SCOPED_TRACE("SMTP");
        tltest::TStopRequest request;
        THostileMailServer server(u"smtp"_s, {u"--stall-data"_s});
        ASSERT_TRUE(tltest::WriteFileBytes(fFolder + u"/a.7z"_s, QByteArray(8 * 1024 * 1024, 'a')));
        const tltest::TSettingsFile settings("[Trovelink]\r\nMAIL_TRANSFER_TIMEOUT=60\r\n");
        auto transporter = Transporter(server);
        TtlMailMessage message = [] {
            TtlMailMessage m;
            m.From = u"siteb@trovelink.test"_s;
            m.ToList = {u"sitea@trovelink.test"_s};
            m.Subject = u"x"_s;
            m.FileList = {u"a.7z"_s};
            return m;
        }();
        QElapsedTimer clock;
        clock.start();
        std::thread stop = stopSoon(request);
        EXPECT_FALSE(transporter->SendMessage(&message, false));
        const qint64 elapsed = clock.elapsed();
        stop.join();
        EXPECT_LT(elapsed, 2000);
        EXPECT_TRUE(transporter->LastErrorText().startsWith(u"Erro: [SMTP] "_s + TransferStoppedText()))
            << transporter->LastErrorText().toStdString();
    }
    {
        SCOPED_TRACE("closing");
        tltest::TStopRequest request;
        THostileMailServer server(u"pop3"_s, {});
        server.Drop(u"0001"_s, MessageFrom("sitea@trovelink.test"));
        server.Drop(u"0002"_s, MessageFrom("sitea@trovelink.test"));
        auto transporter = Transporter(server);
        ASSERT_EQ(transporter->GetMessageCount(), 2);
        request.Ask();
        TtlMailMessage message;
        EXPECT_FALSE(transporter->GetMessage(2, &message));
        EXPECT_TRUE(transporter->LastErrorText().contains(TransferStoppedText()));
        EXPECT_TRUE(transporter->DeleteMessage(1)) << transporter->LastErrorText().toStdString();
        EXPECT_TRUE(transporter->ClosePOP3Connection()) << transporter->LastErrorText().toStdString();
        EXPECT_EQ(server.Mailbox(), QStringList{u"0002"_s});
        EXPECT_EQ(Transporter(server)->GetMessageCount(), 0) << "no new session once the program ends";
    }
}

// The line that says a message did not arrive in time counts the bytes that did, over every
// transfer of it: a header that trickles past the bound (its session then lost, and the message
// not asked for again in a new one) says what came of it, its status line and header lines
// included, not the nothing of the session that found the bound used up.
TEST_F(MailBounds, TheTimeLimitLineCountsTheBytesThatArrived)
{
    const tltest::TSettingsFile settings("[Trovelink]\r\nMAIL_CONNECT_TIMEOUT=2\r\nMAIL_STALL_TIMEOUT=2\r\n"
                                         "MAIL_TRANSFER_TIMEOUT=2\r\n");
    THostileMailServer server(u"pop3"_s, {u"--trickle"_s, u"0.8"_s});
    ASSERT_GT(server.Port(), 0);
    const QByteArray raw = MessageFrom("sitea@trovelink.test", 2000);
    server.Drop(u"0001"_s, raw);
    auto transporter = Transporter(server);
    ASSERT_EQ(transporter->GetMessageCount(), 1) << transporter->LastErrorText().toStdString();
    TtlMailMessage message;
    EXPECT_FALSE(transporter->GetMessageHeader(1, &message));
    const QString text = transporter->LastErrorText();
    static const QRegularExpression said(u"não chegou no tempo limite de 2 s: chegaram (\\d+) bytes"_s);
    const QRegularExpressionMatch header = said.match(text);
    ASSERT_TRUE(header.hasMatch()) << text.toStdString();
    // "+OK" and at least the first header line, which came 0.8 s after it.
    const qsizetype firstLine = raw.indexOf('\n') + 1;
    EXPECT_GE(header.captured(1).toLongLong(), 5 + firstLine) << text.toStdString();
    EXPECT_LT(header.captured(1).toLongLong(), raw.indexOf("\r\n\r\n") + 5) << text.toStdString();
    // The whole message: its bound is the one its header used up, and so are the bytes said.
    EXPECT_FALSE(transporter->GetMessage(1, &message));
    const QRegularExpressionMatch whole = said.match(transporter->LastErrorText());
    ASSERT_TRUE(whole.hasMatch()) << transporter->LastErrorText().toStdString();
    EXPECT_EQ(whole.captured(1), header.captured(1)) << transporter->LastErrorText().toStdString();
    EXPECT_EQ(FolderEntries(), QStringList());
}

// The waits for a greeting that never comes turn the run's pump all along (the window
// answers), for a send and for a fetch.
TEST_F(MailBounds, TheWaitForAGreetingTurnsTheRunsPump)
{
    tltest::TSilentListener silent;
    ASSERT_GT(silent.Port(), 0);
    TtlCurlMailTransporter transporter;
    transporter.SetPOP3Info(u"127.0.0.1"_s, u"siteb@trovelink.test"_s, u"senha"_s, silent.Port(), 0);
    transporter.SetSMTPInfo(u"127.0.0.1"_s, u"siteb@trovelink.test"_s, u"senha"_s, silent.Port(), 0);
    transporter.SetTempFolder(fFolder);
    {
        SCOPED_TRACE("POP3");
        tltest::TTurnWatch pump;
        {
            const TtlTransferWaitPump turning(pump);
            EXPECT_LT(transporter.GetMessageCount(), 1);
        }
        EXPECT_GE(pump.Turns, 20) << "a wait of 2 s";
        EXPECT_LT(pump.LongestGapMsecs, 250);
    }
    {
        SCOPED_TRACE("SMTP");
        TtlMailMessage message;
        message.From = u"siteb@trovelink.test"_s;
        message.ToList = {u"sitea@trovelink.test"_s};
        message.Subject = u"x"_s;
        tltest::TTurnWatch pump;
        {
            const TtlTransferWaitPump turning(pump);
            EXPECT_FALSE(transporter.SendMessage(&message, false));
        }
        EXPECT_GE(pump.Turns, 20) << "a wait of 2 s";
        EXPECT_LT(pump.LongestGapMsecs, 250);
    }
}
