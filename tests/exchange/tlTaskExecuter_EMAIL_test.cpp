// Two sites of the stand-in ERP kept in step by e-mail: the EMAIL executer and the task mailer
// over the Firebird test server (the ERP databases and the logs database are real), 7zz and
// the XSV files.
//
// The roads themselves (a message sent, imported, confirmed and completed; the mailbox of four;
// a broken message; a logs database that refuses what arrives; crafted messages) run over the
// real mail servers and the program's transporter (MailServer*). The tests whose point is the
// bookkeeping alone (the unit loop and its order, which row a message matches, resends, a lost
// connection) run over the in-process hub of MailHub.h, which injects what a real server does
// not do on demand (a send that fails, a message dated after a newer one).

#include "engine/tlTableExecuter.h"
#include "exchange/tlMailTransporter_Curl.h"
#include "exchange/tlTaskExecuter_EMAIL.h"
#include "exchange/tlTaskMailers.h"
#include "foundation/util/StrUnit.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/MailHub.h"
#include "tests/exchange/MailTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <utility>

using namespace Qt::StringLiterals;
using tltest::Dump;
using tltest::ForgedSevenZip;
using tltest::Starting;
using tltest::TForgedSevenZip;
using tltest::TMailHub;
using tltest::TSite;

namespace {

const QString kA = u"sitea@trovelink.test"_s;
const QString kB = u"siteb@trovelink.test"_s;

bool HasLine(const QStringList &ALines, const QString &APart)
{
    for (const QString &line : ALines)
        if (line.contains(APart))
            return true;
    return false;
}

// A row of MESSAGES as the tests look at it.
struct TRow
{
    QString InOut, GUID, Files, DeliveredTo, TaskTo;
    int TaskOk = -1, Complete = -1;
    QDateTime At;
};

class MailRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fA = MakeSite(u"site a.fdb"_s, u"LJ1"_s, kA, kB);
        fB = MakeSite(u"site b.fdb"_s, u"LJ2"_s, kB, kA);
    }

    std::unique_ptr<TSite> MakeSite(const QString &AFile, const QString &AIdLocal, const QString &AAddress,
                                    const QString &APeer, const QStringList &ATables = {u"TAB_CAMBIOS"_s})
    {
        auto site = std::make_unique<TSite>(fInstall, fErp, AFile, AIdLocal, tlttBoth, fUnused, ATables);
        site->TaskExecuters().Clear();
        const TtlMailTransporterClass mailer = MailerClass();
        site->TaskExecuters().Register(&typeid(TtlEMAILExecuter), u"EMAIL"_s, [mailer](TtlSyncTask &ATask) {
            return std::unique_ptr<TtlTaskExecuter>(new TtlEMAILExecuter(ATask, mailer));
        });
        TtlSyncTask &task = site->Task();
        task.SetTransportKind(tltkEmail);
        task.SetLocalEmailAddress(AAddress);
        task.SetSMTPServer(u"127.0.0.1"_s);
        task.SetSMTPUserName(AAddress);
        task.SetSMTPPassWord(u"senha"_s);
        task.SetPOP3Server(u"127.0.0.1"_s);
        task.SetPOP3UserName(AAddress);
        task.SetPOP3PassWord(u"senha"_s);
        UseServers(task);
        task.POP3EmailsList() = QStringList{APeer};
        task.SMTPEmailsList() = QStringList{APeer};
        task.SetZipActive(true);
        return site;
    }

    // The mail transporter of the sites: the hub's here.
    virtual TtlMailTransporterClass MailerClass() { return fHub.Class(); }
    // The server settings of a site beyond the hub's (which takes any).
    virtual void UseServers(TtlSyncTask &) {}

    static void Insert(TSite &ASite, qint64 AId, const QString &ACodigo, const QString &ANome = {})
    {
        ASite.Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (?, ?, ?)"_s,
                           {AId, ACodigo, ANome.isEmpty() ? QVariant() : QVariant(ANome)});
    }

    static QString Ids(TSite &ASite)
    {
        return ASite.Value(u"SELECT LIST(ID) FROM (SELECT ID FROM TAB_CAMBIOS ORDER BY ID)"_s).toString();
    }

    QList<TRow> Messages(TSite &ASite) const
    {
        std::unique_ptr<TpFIBDatabase> logs = fInstall.Connect(u"trovelink_logs.fdb"_s);
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(logs.get());
        tr.SetTPBMode(tpbReadCommitted);
        tr.StartTransaction();
        TpFIBQuery q;
        q.SetDatabase(logs.get());
        q.SetTransaction(&tr);
        q.SetSQL(u"SELECT IN_OUT, GUID, FILES, DELIVERED_TO, TASK_TO, TASK_OK, TASK_COMPLETE, AT_DATE, AT_TIME "
                 "FROM MESSAGES WHERE TASK_ID = ? ORDER BY ID"_s);
        q.ExecWP({ASite.Task().IDWithoutBraces()});
        QList<TRow> rows;
        for (; !q.Eof(); q.Next())
            rows << TRow{q.Fields()[0]->AsString(),
                         q.Fields()[1]->AsString(),
                         q.Fields()[2]->AsString(),
                         q.Fields()[3]->AsString(),
                         q.Fields()[4]->AsString(),
                         q.Fields()[5]->AsInteger(),
                         q.Fields()[6]->AsInteger(),
                         QDateTime(q.Fields()[7]->AsDateTime().date(), q.Fields()[8]->Value().toTime())};
        q.Close();
        tr.Commit();
        return rows;
    }

    void LogsExecute(const QString &ASQL, const QVariantList &AParams = {}) const
    {
        fInstall.Connect(u"trovelink_logs.fdb"_s)->Execute(ASQL, AParams);
    }

    // The identifiers of the site's received messages set aside for a person, in ID order.
    QStringList SetAside(TSite &ASite) const
    {
        return fInstall.Connect(u"trovelink_logs.fdb"_s)
            ->QueryValue(u"SELECT LIST(GUID, ',') FROM (SELECT GUID FROM MESSAGES WHERE TASK_ID = ? AND IN_OUT = 'I' "
                         "AND SET_ASIDE_AT IS NOT NULL ORDER BY ID)"_s,
                         {ASite.Task().IDWithoutBraces()})
            .toString()
            .split(u',', Qt::SkipEmptyParts);
    }

    // A message as another site's program sends it: the data marker and one file per entry.
    TMailHub::TMail DataMail(const QString &AFrom, const QString &AGUID,
                             const QList<QPair<QString, QByteArray>> &AFiles) const
    {
        TMailHub::TMail mail;
        mail.Message.From = AFrom;
        mail.Message.Subject = kDataSubjectPrefix + AGUID;
        mail.Message.Body = {TtlMailMarkers::Defaults().Data};
        mail.Message.Date = QDateTime::currentDateTimeUtc();
        mail.Files = AFiles;
        return mail;
    }

    static QString NewGUID() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    tltest::TExchange fUnused; // the engine tests' transport, replaced here
    TMailHub fHub;
    std::unique_ptr<TSite> fA, fB;
};

// ---------------------------------------------------------------- one message, one unit

// A message counts read only when every attachment read: the bare XSV files of a sender that
// does not pack are one unit, and a second file that does not read keeps the first's rows out.
TEST_F(MailRoad, AMessageIsReadOnlyWhenEveryAttachmentReads)
{
    fA->Task().SetZipActive(false);
    fHub.OnDeliver = [](TMailHub::TMail &AMail) {
        if (!AMail.Files.isEmpty())
            AMail.Files << qMakePair(u"20240101_000000000-2-LJ1-Envio_LJ1.xsv"_s, QByteArray("not;an\nxsv"));
    };
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    fHub.OnDeliver = nullptr;
    ASSERT_EQ(fHub.Count(kB), 1);
    ASSERT_EQ(fHub.Mailbox(kB)[0].Files.size(), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), QString());
    const QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].TaskOk, 0);
    EXPECT_EQ(SplitCommaText(rows[0].Files).size(), 2);
}

// The units go in the order of the exchange's own stamp: a resend carries the time of the
// resend as its Date, and must not land an older export over a newer one.
TEST_F(MailRoad, MessagesAreReadInTheOrderOfTheirExchangeNotOfTheirDate)
{
    Insert(*fA, 1, u"USD"_s, u"velho"_s);
    fA->Run(tlttExport);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'novo' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(fHub.Count(kB), 2);
    // The older export arrives as a resend, dated after the newer one.
    fHub.Mailbox(kB)[0].Message.Date = QDateTime::currentDateTimeUtc().addSecs(3600);
    std::swap(fHub.Mailbox(kB)[0], fHub.Mailbox(kB)[1]);

    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"novo"_s);
}

// ---------------------------------------------------------------- storing

// A received message never becomes a sent row: not when its sender is the site's own address,
// nor when it carries the identifier of a row the site sent.
TEST_F(MailRoad, AReceivedMessageIsStoredAsReceived)
{
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QString guid = u'{' + Messages(*fA).value(0).GUID + u'}';
    const QString files = Messages(*fA).value(0).Files;
    // B takes messages from its own address too, and one comes back with A's identifier.
    fB->Task().SetLocalEmailAddress(kA);
    fB->Run(tlttImport);
    ASSERT_EQ(Messages(*fB).size(), 1);
    EXPECT_EQ(Messages(*fB)[0].InOut, u"I"_s);
    fB->Run(tlttExport);
    EXPECT_EQ(fHub.Count(kA), 1) << "the confirmation only";
    EXPECT_EQ(fHub.Count(kB), 0) << "nothing is sent again";

    fHub.Mailbox(kA).clear();
    Insert(*fB, 7, u"GBP"_s);
    fB->Task().SetLocalEmailAddress(kB);
    fB->Run(tlttExport);
    ASSERT_EQ(fHub.Count(kA), 1);
    fHub.Mailbox(kA)[0].Message.Subject = kDataSubjectPrefix + guid;
    fA->Run(tlttImport);
    const QList<TRow> rows = Messages(*fA);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].InOut, u"O"_s);
    EXPECT_EQ(rows[0].TaskOk, 1);
    EXPECT_EQ(rows[0].Files, files);
    EXPECT_EQ(rows[1].InOut, u"I"_s);
    EXPECT_EQ(Ids(*fA), u"1,7"_s);
}

// A message that does not download stays on the server, and the import falls short; the
// others are stored, deleted and read at once. It comes with the next run, older than they are
// (here it is), and writes only what is newer than what they wrote.
TEST_F(MailRoad, AMessageThatDoesNotDownloadStaysOnTheServerAndComesLaterWithoutHoldingTheOthers)
{
    for (int i = 1; i <= 3; ++i) {
        Insert(*fA, i, u"C%1"_s.arg(i));
        fA->Db().Execute(u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (100, 'X', ?)"_s,
                         {u"versão %1"_s.arg(i)});
        fA->Run(tlttExport);
    }
    ASSERT_EQ(fHub.Count(kB), 3);
    const QString first = fHub.Mailbox(kB)[0].UID;
    fHub.FailGetMessageAt = 1;
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(fB->Events().contains(u"Erro ao descarregar a mensagem: 1"_s)) << Dump(fB->Events());
    ASSERT_EQ(fHub.Count(kB), 1);
    EXPECT_EQ(fHub.Mailbox(kB)[0].UID, first);
    EXPECT_EQ(Messages(*fB).size(), 2);
    EXPECT_EQ(Ids(*fB), u"2,3,100"_s);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 100"_s).toString(), u"versão 3"_s);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fHub.Count(kB), 0);
    EXPECT_EQ(Ids(*fB), u"1,2,3,100"_s);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 100"_s).toString(), u"versão 3"_s);
}

// ---------------------------------------------------------------- settings

struct TMissingSetting
{
    const char *Name;
    void (*Clear)(TtlSyncTask &);
    TtlTaskType Direction;
    const char *Line;
};

class MailSettings : public MailRoad, public ::testing::WithParamInterface<TMissingSetting>
{};

TEST_P(MailSettings, AMissingServerSettingFailsTheRunWithALine)
{
    Insert(*fA, 1, u"USD"_s);
    GetParam().Clear(fA->Task());
    fA->Run(GetParam().Direction);
    EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(HasLine(fA->Errors(), QString::fromUtf8(GetParam().Line))) << Dump(fA->Errors());
}

INSTANTIATE_TEST_SUITE_P(Missing, MailSettings,
                         ::testing::Values(TMissingSetting{"POP3Server", [](TtlSyncTask &T) { T.SetPOP3Server({}); },
                                                           tlttImport, "Faltam dados do servidor de POP3"},
                                           TMissingSetting{"POP3Password",
                                                           [](TtlSyncTask &T) { T.SetPOP3PassWord({}); }, tlttImport,
                                                           "Faltam dados do servidor de POP3"},
                                           TMissingSetting{"SMTPUser", [](TtlSyncTask &T) { T.SetSMTPUserName({}); },
                                                           tlttExport, "Faltam dados do servidor de SMTP"}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- resends

// A message that did not go out is stored with every file, and the next export sends it again
// from storage, after the run's start emptied the temporary folder; it arrives whole.
TEST_F(MailRoad, AnUnsentMessageGoesAgainWithEveryFileFromStorage)
{
    fA = MakeSite(u"site a2.fdb"_s, u"LJ1"_s, kA, kB, {u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s});
    fB = MakeSite(u"site b2.fdb"_s, u"LJ2"_s, kB, kA, {u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s});
    fA->Task().SetZipActive(false); // two bare files: one STORAGE cannot hold them
    Insert(*fA, 1, u"USD"_s);
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (1, 'USD', 'x')"_s);
    fHub.FailSend = true;
    fA->Run(tlttExport);
    fHub.FailSend = false;
    EXPECT_TRUE(fA->Events().contains(u"Falha ao enviar a sincronização por email."_s)) << Dump(fA->Events());
    QList<TRow> rows = Messages(*fA);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].TaskOk, 0);
    EXPECT_EQ(SplitCommaText(rows[0].Files).size(), 2);
    EXPECT_EQ(fHub.Count(kB), 0);

    // The rows go again in a message of their own too (the failed export did not move the
    // window); the resend is the one under the stored identifier.
    const QString guid = u'{' + rows[0].GUID + u'}';
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Events().contains(u"A reenviar mensagens não enviadas anteriormente."_s)) << Dump(fA->Events());
    rows = Messages(*fA);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].TaskOk, 1);
    ASSERT_EQ(fHub.Count(kB), 2);
    const TMailHub::TMail &resent = fHub.Mailbox(kB)[1];
    EXPECT_EQ(resent.Message.Subject, kDataSubjectPrefix + guid);
    ASSERT_EQ(resent.Files.size(), 2);
    EXPECT_EQ(QStringList({resent.Files[0].first, resent.Files[1].first}).join(u','), rows[0].Files);
    EXPECT_FALSE(resent.Files[1].second.isEmpty());

    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS_LINHAS"_s).toInt(), 1);
}

} // namespace

namespace {

// Cuts the table executer's attachment on the server before the first row it writes while
// gCut is set, as a server restart would: the fault injected through the executer's hook.
class TMailCuttingExecuter : public TtlTableExecuter
{
public:
    using TtlTableExecuter::TtlTableExecuter;
    static inline TpFIBDatabase *gKiller = nullptr;
    static inline bool gCut = true;

protected:
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override
    {
        TtlTableExecuter::BeforeExecuteImportSQL(AQuery, AItem, AAccept);
        if (!gCut)
            return;
        const QVariant id = DBLocal()->QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);
        gKiller->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id});
    }
};

// A lost connection leaves the message unread, and the later ones wait for the next run: what
// cut one would cut them too.
TEST_F(MailRoad, AConnectionLostDuringAMessageLeavesItAndTheLaterOnesForTheNextRun)
{
    TMailCuttingExecuter::gKiller = &fB->Db();
    TMailCuttingExecuter::gCut = true;
    fB->TableExecuters().Register<TMailCuttingExecuter>(QStringList{u"TAB_CAMBIOS"_s});
    Insert(*fA, 1, u"USD"_s, u"velho"_s);
    fA->Run(tlttExport);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'novo' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(fHub.Count(kB), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 2) << "both stored before the import";
    EXPECT_EQ(rows[0].TaskOk, 0);
    EXPECT_EQ(rows[1].TaskOk, 0);
    EXPECT_EQ(Starting(fB->Errors(), u"A mensagem {"_s).filter(u"fica por ler para a próxima execução"_s).size(), 1)
        << Dump(fB->Errors());
    EXPECT_EQ(fHub.Count(kB), 0);

    TMailCuttingExecuter::gCut = false;
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    rows = Messages(*fB);
    EXPECT_EQ(rows[0].TaskOk, 1);
    EXPECT_EQ(rows[1].TaskOk, 1);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"novo"_s);
}

} // namespace

// ================================================================ over the real servers
//
// The same roads over the test mail servers (aiosmtpd and Dovecot, scripts/mailserver) and the
// program's transporter: STARTTLS and STLS with the test CA; crafted messages are dropped
// straight into the Maildirs.

namespace {

using tltest::TMailTestServer;

const TMailTestServer &Servers()
{
    return TMailTestServer::Shared();
}

// A message as a mail program writes it: a text part and a base64 part per file.
QByteArray RawMessage(const QByteArray &AFrom, const QByteArray &ATo, const QByteArray &ASubject,
                      const QByteArray &ABody, const QList<QPair<QByteArray, QByteArray>> &AFiles = {},
                      const QByteArray &ADate = "Mon, 16 Dec 2024 12:00:00 +0200")
{
    static int counter = 0;
    const QByteArray boundary = "=-tl-boundary-" + QByteArray::number(++counter);
    QByteArray raw = "From: " + AFrom + "\r\nTo: " + ATo + "\r\nSubject: " + ASubject + "\r\nDate: " + ADate
                     + "\r\nMessage-ID: <tl-" + QByteArray::number(counter)
                     + "@trovelink.test>\r\nMIME-Version: 1.0\r\n" + "Content-Type: multipart/mixed; boundary=\""
                     + boundary + "\"\r\n\r\n";
    raw += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + ABody + "\r\n";
    for (const auto &[name, content] : AFiles)
        raw += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
               + "filename=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + content.toBase64() + "\r\n";
    raw += "--" + boundary + "--\r\n";
    return raw;
}

QByteArray DataMarker()
{
    return TtlMailMarkers::Defaults().Data.toLatin1();
}

class MailServerRoad : public MailRoad
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Servers().IsUp()) << "the mail servers of the run (fixture mailserver)";
        for (const QString &user : Servers().Users())
            Servers().EmptyMailbox(user);
        MailRoad::SetUp();
    }
    void TearDown() override
    {
        for (const QString &user : Servers().Users())
            Servers().EmptyMailbox(user);
    }

    TtlMailTransporterClass MailerClass() override
    {
        return [](TtlTaskMailer *AMailer) -> std::unique_ptr<TtlCustomMailTransporter> {
            auto transporter = std::make_unique<TtlCurlMailTransporter>(AMailer);
            transporter->SetCAFile(Servers().CAFile());
            return transporter;
        };
    }
    void UseServers(TtlSyncTask &ATask) override
    {
        ATask.SetSMTPPort(Servers().SmtpPort(2));
        ATask.SetSMTPSsl(2);
        ATask.SetSMTPPassWord(Servers().Password());
        ATask.SetPOP3Port(Servers().Pop3Port(2));
        ATask.SetPOP3Ssl(2);
        ATask.SetPOP3PassWord(Servers().Password());
    }

    static int Count(const QString &AUser) { return int(Servers().Mailbox(AUser).size()); }

    // A file A's last export left in its temporary folder.
    static QByteArray ReadFileOf(TSite &ASite, const QString &AName)
    {
        QFile file(ASite.Task().TempFolder() + AName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The archive A's last export left in its temporary folder.
    QByteArray LastArchiveOf(TSite &ASite, QString *AName = nullptr) const
    {
        const QString folder = ASite.Task().TempFolder();
        const QStringList archives = QDir(folder).entryList({u"*.7z"_s}, QDir::Files, QDir::Name);
        EXPECT_FALSE(archives.isEmpty());
        if (AName)
            *AName = archives.value(archives.size() - 1);
        QFile file(folder + archives.value(archives.size() - 1));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A's export of a row, its message in B's mailbox as it arrives after bytes of its attachment
    // changed on the way: AMessage, with its identifier AGUID (in braces).
    void SendDamaged(QByteArray &AMessage, QString &AGUID)
    {
        Insert(*fA, 1, u"USD"_s, u"enviado"_s);
        fA->Run(tlttExport);
        ASSERT_EQ(Count(kB), 1);
        QString name;
        QByteArray garbled = LastArchiveOf(*fA, &name);
        ASSERT_GT(garbled.size(), 120);
        for (qsizetype i = 40; i < garbled.size() - 40 && i < 440; ++i)
            garbled[i] = char(garbled[i] ^ 0x5a);
        AGUID = u'{' + Messages(*fA).value(0).GUID + u'}';
        AMessage = RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                              kDataSubjectPrefix.toLatin1() + AGUID.toLatin1(), DataMarker(),
                              {{name.toUtf8(), garbled}});
        Servers().EmptyMailbox(kB);
        Servers().DropMessage(kB, AMessage);
    }
};

TEST_F(MailServerRoad, ASendsBImportsAndConfirmsAndARowCompletes)
{
    Insert(*fA, 1, u"USD"_s, u"Dólar"_s);
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    ASSERT_EQ(Count(kB), 1);
    QList<TRow> sent = Messages(*fA);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].TaskOk, 1);

    // The single archive is in STORAGE, as it always was, and in the table of the files.
    std::unique_ptr<TpFIBDatabase> logs = fInstall.Connect(u"trovelink_logs.fdb"_s);
    const QString sameContent = u"SELECT COUNT(*) FROM MESSAGES M JOIN MESSAGE_FILES F ON F.MESSAGE_ID = M.ID "
                                "WHERE M.TASK_ID = ? AND F.CONTENT = M.STORAGE AND OCTET_LENGTH(M.STORAGE) > 32"_s;
    EXPECT_EQ(logs->QueryValue(sameContent, {fA->Task().IDWithoutBraces()}).toInt(), 1);

    fB->Run(tlttBoth);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded);
    // The stored messages not read yet are taken with the new ones.
    const QStringList events = fB->Events();
    const qsizetype pending = events.indexOf(u"A processar mensagens não processadas anteriormente."_s);
    EXPECT_GE(pending, 0) << Dump(events);
    EXPECT_GT(events.indexOf(u"A verificar a existência de novas mensagens no servidor."_s), pending) << Dump(events);
    EXPECT_EQ(logs->QueryValue(sameContent, {fB->Task().IDWithoutBraces()}).toInt(), 1);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"Dólar"_s);
    ASSERT_EQ(Messages(*fB).size(), 1);
    EXPECT_EQ(Messages(*fB)[0].TaskOk, 1);
    EXPECT_EQ(Count(kB), 0);
    ASSERT_EQ(Count(kA), 1);
    EXPECT_TRUE(Servers().Mailbox(kA)[0].contains((u'{' + sent[0].GUID + u'}').toLatin1()));

    EXPECT_TRUE(QDir(fB->Task().TempFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    fA->Run(tlttImport);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    sent = Messages(*fA);
    EXPECT_EQ(sent[0].Complete, 1);
    EXPECT_EQ(sent[0].DeliveredTo, kB);
    EXPECT_EQ(Count(kA), 0);
    // No password and no credentials in any line of either site.
    for (const QString &line : fA->Events() + fA->Errors() + fB->Events() + fB->Errors())
        EXPECT_FALSE(line.contains(Servers().Password())) << line.toStdString();
}

TEST_F(MailServerRoad, TheMailboxOfFourIsHandledAndEmptied)
{
    Insert(*fB, 5, u"CHF"_s);
    fB->Run(tlttExport);
    Servers().EmptyMailbox(kA);
    const QByteArray own = "{" + Messages(*fB).value(0).GUID.toLatin1() + "}";
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 1);
    Servers().DropMessage(kB, RawMessage("\"Site A\" <sitea@trovelink.test>", "siteb@trovelink.test",
                                         kConfirmationSubjectPrefix.toLatin1() + own,
                                         TtlMailMarkers::Defaults().Confirmation.toLatin1()));
    Servers().DropMessage(kB, RawMessage("intruso@elsewhere.test", "siteb@trovelink.test",
                                         kDataSubjectPrefix.toLatin1() + NewGUID().toLatin1(), DataMarker(),
                                         {{"x.7z", "7z"}}));
    Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test", "Almoço", "Olá"));
    ASSERT_EQ(Count(kB), 4);

    fB->Run(tlttImport);
    const QStringList events = fB->Events();
    EXPECT_TRUE(events.contains(u"Mensagem rejeitada @3. De:intruso@elsewhere.test"_s)) << Dump(events);
    EXPECT_TRUE(events.contains(u"Mensagem rejeitada @1. De:"_s + kA)) << Dump(events);
    EXPECT_EQ(Count(kB), 0);
    EXPECT_EQ(Ids(*fB), u"1,5"_s);
    const QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Complete, 1);
    EXPECT_EQ(rows[0].DeliveredTo, kA);
}

TEST_F(MailServerRoad, OneBrokenMessageLosesNoneOfTheOthers)
{
    const QString broken = NewGUID();
    Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                         kDataSubjectPrefix.toLatin1() + broken.toLatin1(), DataMarker(),
                                         {{"20240101_000000000-1-LJ1-Envio_LJ1.7z", "not an archive"}}));
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].GUID, broken.mid(1, 36));
    EXPECT_EQ(rows[0].TaskOk, 0);
    EXPECT_EQ(rows[1].TaskOk, 1);
    EXPECT_EQ(Count(kB), 0);
    EXPECT_EQ(Count(kA), 1) << "the one read is confirmed; the broken one is not, so that its sender sends it again";

    // The broken one is set aside, not read again by the next run; what a run stopped half-way
    // left of an archive it read goes with the next.
    EXPECT_EQ(SetAside(*fB), QStringList{broken.mid(1, 36)});
    const QString left = fB->Task().TempFolder() + u".unit-AbC123"_s;
    ASSERT_TRUE(QDir().mkpath(left));
    QFile(left + u"/lido.xsv"_s).open(QIODevice::WriteOnly);
    fB->Run(tlttImport);
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_TRUE(Starting(fB->Events(), u"A processar (1) mensagens."_s).isEmpty()) << Dump(fB->Events());
    EXPECT_EQ(Messages(*fB)[0].TaskOk, 0);
}

// ---------------------------------------------------------------- applied once, never older over newer

// The same message delivered twice (a second delivery, a resend after a lost confirmation,
// anyone holding a copy) is applied once: it is not stored again, it is confirmed again and
// deleted, with an event line, and the receiver's later change stands.
TEST_F(MailServerRoad, TheSameMessageDeliveredTwiceIsAppliedOnce)
{
    Insert(*fA, 1, u"USD"_s, u"enviado"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 1);
    const QByteArray delivered = Servers().Mailbox(kB)[0];
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    ASSERT_EQ(Count(kA), 1);
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'mudado em B' WHERE ID = 1"_s);

    Servers().DropMessage(kB, delivered);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"mudado em B"_s);
    const QString guid = u'{' + Messages(*fA).value(0).GUID + u'}';
    EXPECT_EQ(Starting(fB->Events(), u"A mensagem %1 já foi recebida a "_s.arg(guid)).size(), 1)
        << Dump(fB->Events());
    EXPECT_EQ(Starting(fB->Events(), u"Importados ["_s).size(), 1) << "the first import's only";
    EXPECT_EQ(Count(kB), 0) << "deleted";
    EXPECT_EQ(Count(kA), 2) << "confirmed again";
    const QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].TaskOk, 1);
}

// A message that comes late, after a newer one from the same sender, is read like any other:
// its row, older than the one the newer message wrote, stands aside with one line and the run
// succeeds; stored and confirmed, it is not read again.
TEST_F(MailServerRoad, AnOlderMessageAfterANewerOneWritesNothingOlderAndTheRunSucceeds)
{
    Insert(*fA, 1, u"USD"_s, u"v8"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 1);
    const QByteArray older = Servers().Mailbox(kB)[0];
    Servers().EmptyMailbox(kB);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'v9' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 1);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v9"_s) << Dump(fB->Errors());

    Servers().DropMessage(kB, older);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v9"_s);
    EXPECT_TRUE(HasLine(fB->Events(), u"Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos: esta "
                                      "base de dados tem uma alteração mais recente de cada um"_s))
        << Dump(fB->Events());
    EXPECT_EQ(Count(kB), 0);
    EXPECT_EQ(Count(kA), 2) << "read, it is confirmed: its sender need not send it again";
    EXPECT_EQ(Messages(*fB).size(), 2);
    EXPECT_TRUE(SetAside(*fB).isEmpty());

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Events(), u"A processar (1) mensagens."_s).size(), 2) << "not read a third time";
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v9"_s);
}

// A message that can never be read as it is (here, under another password) is set aside: later
// runs do not read it again, and succeed. A person who mended the cause brings it back with one
// statement, and the next run reads it.
TEST_F(MailServerRoad, AMessageThatCannotBeReadIsSetAsideUntilAPersonBringsItBack)
{
    fA->Task().SetZipPassword(u"senha de A"_s);
    fB->Task().SetZipPassword(u"senha de B"_s);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), QString());
    const QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(SetAside(*fB), QStringList{rows[0].GUID});

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Events(), u"A processar (1) mensagens."_s).size(), 1) << Dump(fB->Events());

    fB->Task().SetZipPassword(u"senha de A"_s);
    LogsExecute(u"UPDATE MESSAGES SET SET_ASIDE_AT = NULL WHERE IN_OUT = 'I' AND GUID = ?"_s, {rows[0].GUID});
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_EQ(Messages(*fB).value(0).TaskOk, 1);
    EXPECT_TRUE(SetAside(*fB).isEmpty());
}

// Archives forged without the password, each with an AES coder that its member's bytes do not
// pass through, attached to mail from a listed sender: a password task sets each message aside
// with the reason and writes nothing of it, and the run fails.
TEST_F(MailServerRoad, AnArchiveForgedWithAnAesCoderThatEncryptsNothingWritesNothing)
{
    fB->Task().SetZipPassword(u"segredo"_s);
    fA->Task().SetZipActive(false);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    Servers().EmptyMailbox(kB);
    const QString folder = fA->Task().TempFolder();
    const QStringList bare = QDir(folder).entryList({u"*.xsv"_s}, QDir::Files, QDir::Name);
    ASSERT_EQ(bare.size(), 1);
    QFile file(folder + bare[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rows = file.readAll();
    QStringList guids;
    for (const TForgedSevenZip form : {TForgedSevenZip::CallStreamThroughAes, TForgedSevenZip::HeaderThroughDummyAes,
                                        TForgedSevenZip::SideStreamThroughAes}) {
        guids << NewGUID();
        const QByteArray name = QString(bare[0]).replace(u".xsv"_s, u".7z"_s).toUtf8();
        Servers().DropMessage(kB, RawMessage(kA.toUtf8(), kB.toUtf8(), (kDataSubjectPrefix + guids.last()).toUtf8(),
                                             DataMarker(), {{name, ForgedSevenZip(form, bare[0], rows)}}));
    }

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), QString());
    QStringList expected;
    for (const QString &guid : std::as_const(guids))
        expected << guid.mid(1, 36);
    QStringList aside = SetAside(*fB);
    aside.sort();
    expected.sort();
    EXPECT_EQ(aside, expected) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Errors(), u"O arquivo "_s).filter(u"não vem cifrado com a senha da tarefa"_s).size(), 3)
        << Dump(fB->Errors());
    EXPECT_EQ(HasLine(fB->Errors(), u"não vem num arquivo cifrado com a senha da tarefa)"_s), true) << Dump(fB->Errors());
}

// Messages that carry the exchange of an applied one, with or without a password.
class MailServerCopies : public MailServerRoad, public ::testing::WithParamInterface<const char *>
{};

INSTANTIATE_TEST_SUITE_P(Mail, MailServerCopies, ::testing::Values("", "s3nha"), [](const auto &AInfo) {
    return std::string(*AInfo.param ? "WithAPassword" : "WithoutAPassword");
});

// A message's identifier and its attachment's name are anybody's to change: what it carries
// tells the exchange. The archive of an applied message sent again under another identifier,
// whatever its name (another name, a second copy's, a later or a far-future stamp), writes
// nothing, and is read and confirmed; an older archive never applied, renamed into the far
// future, is read, and its row stands aside: the receiver's later change stays, and the next
// exchange applies.
TEST_P(MailServerCopies, ACopyUnderAnyIdentifierOrNameWritesNothingAndTheNextExchangeApplies)
{
    for (TSite *site : {fA.get(), fB.get()})
        site->Task().SetZipPassword(QString::fromUtf8(GetParam()));
    const auto exportAs = [&](const QString &ANome, QString &AName) {
        fA->Db().Execute(u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (1, 'USD', ?)"_s, {ANome});
        fA->Run(tlttExport);
        return LastArchiveOf(*fA, &AName);
    };
    QString v1, v2, v3;
    const QByteArray applied = exportAs(u"v1"_s, v1);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    const QByteArray held = exportAs(u"v2"_s, v2);
    exportAs(u"v3"_s, v3);
    Servers().EmptyMailbox(kB);
    Servers().EmptyMailbox(kA);
    fB->Run(tlttImport); // nothing: v2 and v3 never arrive by mail
    Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                         kDataSubjectPrefix.toLatin1() + NewGUID().toLatin1(), DataMarker(),
                                         {{v3.toUtf8(), ReadFileOf(*fA, v3)}}));
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v3"_s) << Dump(fB->Errors());
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'mudado em B' WHERE ID = 1"_s);
    Servers().EmptyMailbox(kA);

    const QStringList names{u"s11_copy.7z"_s, v1.chopped(3) + u" (1).7z"_s, v3.left(18) + v1.mid(18),
                            u"99991231_235959999"_s + v1.mid(18)};
    QStringList guids;
    for (const QString &name : names) {
        guids << NewGUID();
        Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                             kDataSubjectPrefix.toLatin1() + guids.last().toLatin1(), DataMarker(),
                                             {{name.toUtf8(), applied}}));
    }
    const QString older = NewGUID();
    Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                         kDataSubjectPrefix.toLatin1() + older.toLatin1(), DataMarker(),
                                         {{(u"99991231_235959999"_s + v2.mid(18)).toUtf8(), held}}));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"mudado em B"_s)
        << Dump(fB->Errors());
    for (const QString &guid : std::as_const(guids))
        EXPECT_EQ(Starting(fB->Events(), u"A sincronização %1 já foi importada a "_s.arg(guid)).size(), 1)
            << Dump(fB->Events());
    EXPECT_EQ(Starting(fB->Events(), u"O registo [TAB_CAMBIOS]: (ID=1) foi alterado nesta base de dados ("_s)
                  .filter(u"fica o valor desta base de dados, que segue com a próxima exportação."_s)
                  .size(),
              1)
        << Dump(fB->Events());
    EXPECT_TRUE(SetAside(*fB).isEmpty());
    EXPECT_EQ(Count(kA), 5) << "each is confirmed: each was read";
    EXPECT_EQ(Count(kB), 0);

    QString v4;
    exportAs(u"v4"_s, v4);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v4"_s);
}

// Two messages under one identifier, the second with other content (a listed peer's reuse, or
// anyone writing a listed address in From): the first is stored, read and confirmed; the
// second is kept beside it, set aside for a person, never over it, and writes nothing.
TEST_F(MailServerRoad, ASecondMessageUnderAnIdentifierAlreadyStoredIsSetAside)
{
    Insert(*fA, 1, u"USD"_s, u"genuino"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 1);
    const QString guid = u'{' + Messages(*fA).value(0).GUID + u'}';
    // An exchange file as A's program names it, stamped now, with another value.
    const auto forged = [&](const QByteArray &ANome) {
        const QByteArray name =
            QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd_HHmmsszzz"_s).toLatin1() + "-0-LJ1-Envio_LJ1.xsv";
        return RawMessage("\"Site A\" <sitea@trovelink.test>", "siteb@trovelink.test",
                          kDataSubjectPrefix.toLatin1() + guid.toLatin1(), DataMarker(),
                          {{name, "\\TTAB_CAMBIOS;3\n\\FID;0;25|CODIGO;10;1|NOME;60;1\n1|USD|" + ANome + "\n"}});
    };
    Servers().DropMessage(kB, forged("forjado 1"));
    ASSERT_EQ(Count(kB), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"genuino"_s)
        << Dump(fB->Errors());
    EXPECT_TRUE(HasLine(fB->Errors(), u"tem o identificador de uma mensagem recebida a "_s)) << Dump(fB->Errors());
    EXPECT_EQ(Count(kB), 0);
    EXPECT_EQ(Count(kA), 1) << "the first confirmed";
    QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].TaskOk, 1);
    EXPECT_EQ(rows[1].TaskOk, 0);
    EXPECT_EQ(SetAside(*fB), QStringList{guid.mid(1, 36)});

    // Once the first is applied, too.
    Servers().DropMessage(kB, forged("forjado 2"));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"genuino"_s);
    rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].TaskOk, 1);
    EXPECT_EQ(SetAside(*fB), (QStringList{guid.mid(1, 36), guid.mid(1, 36)}));
}

// A message damaged on its way (bytes of its attachment changed in the mailbox) does not read:
// it is set aside unconfirmed, so its sender sends it again after ResendAfterHours, and the
// resend, which reads, is applied and confirmed.
TEST_F(MailServerRoad, AGarbledAttachmentIsNotConfirmedAndItsResendIsApplied)
{
    TtlSyncTask &a = fA->Task();
    a.SetResendAfterHours(12);
    QDateTime now = QDateTime::currentDateTime();
    a.RunServices().Clock = [&now] { return now; };
    QByteArray damaged;
    QString guid;
    ASSERT_NO_FATAL_FAILURE(SendDamaged(damaged, guid));

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_EQ(SetAside(*fB), QStringList{guid.mid(1, 36)});
    EXPECT_EQ(Count(kA), 0) << "never confirmed";
    fA->Run(tlttImport);
    EXPECT_EQ(Messages(*fA).value(0).Complete, 0);

    now = now.addSecs(13 * 3600);
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Events().contains(u"A reenviar mensagens não confirmadas."_s)) << Dump(fA->Events());
    ASSERT_EQ(Count(kB), 1);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"enviado"_s);
    EXPECT_EQ(Count(kA), 1) << "the resend confirmed";
    fA->Run(tlttImport);
    EXPECT_EQ(Messages(*fA).value(0).Complete, 1);
}

// The same damaged message delivered again unchanged (a second delivery of the copy that was
// damaged on its way) is no resend that reads: it is not stored again, it is deleted from the
// server, and it is not confirmed either, so its sender still sends it again.
TEST_F(MailServerRoad, TheSameDamagedMessageDeliveredAgainIsNotConfirmed)
{
    QByteArray damaged;
    QString guid;
    ASSERT_NO_FATAL_FAILURE(SendDamaged(damaged, guid));
    fB->Run(tlttImport);
    ASSERT_EQ(SetAside(*fB), QStringList{guid.mid(1, 36)});
    ASSERT_EQ(Count(kA), 0) << "never confirmed";

    Servers().DropMessage(kB, damaged);
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_EQ(Starting(fB->Events(), u"A mensagem %1 já foi recebida a "_s.arg(guid)).size(), 1) << Dump(fB->Events());
    EXPECT_EQ(Count(kB), 0) << "deleted";
    EXPECT_EQ(Count(kA), 0) << "confirmed";
    EXPECT_EQ(Messages(*fB).size(), 1);
    EXPECT_EQ(SetAside(*fB), QStringList{guid.mid(1, 36)});
}

// Sites whose mail transporter reads messages of at most 1 MiB.
class MailServerSmallCeiling : public MailServerRoad
{
protected:
    TtlMailTransporterClass MailerClass() override
    {
        return [](TtlTaskMailer *AMailer) -> std::unique_ptr<TtlCustomMailTransporter> {
            auto transporter = std::make_unique<TtlCurlMailTransporter>(AMailer);
            transporter->SetCAFile(Servers().CAFile());
            TtlMailLimits limits = transporter->Limits();
            limits.MaxMessageMB = 1;
            transporter->SetLimits(limits);
            return transporter;
        };
    }
};

// A message past the size ceiling is rejected and deleted: none stays on the server that the
// stored ones would wait for, so they are read in the same run (which fails for the rejected).
TEST_F(MailServerSmallCeiling, AMessageRejectedForItsSizeDoesNotHoldTheOthersBack)
{
    QByteArray big = RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                kDataSubjectPrefix.toLatin1() + NewGUID().toLatin1(), DataMarker(),
                                {{"20240101_000000000-1-LJ1-Envio_LJ1.7z", "@"}});
    QByteArray lines;
    const QByteArray content = QByteArray(1536 * 1024, 'x').toBase64();
    for (qsizetype at = 0; at < content.size(); at += 76)
        lines += content.mid(at, 76) + "\r\n";
    big.replace(QByteArray("@").toBase64() + "\r\n", lines);
    Servers().DropMessage(kB, big);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(HasLine(fB->Errors(), u"(MAIL_MAX_MESSAGE_MB)"_s)) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(Count(kB), 0);
    EXPECT_EQ(Messages(*fB).size(), 1);
}

// Both resends over the servers: a message the server refused goes again with the next export,
// every file from storage; one not every recipient confirmed goes again after ResendAfterHours
// to the missing recipient only; its confirmation completes the row.
TEST_F(MailServerRoad, BothResendsGoFromStorageToWhoeverIsMissing)
{
    const QString kC = u"sitec@trovelink.test"_s;
    TtlSyncTask &a = fA->Task();
    a.SMTPEmailsList() = QStringList{kB, kC};
    a.SetResendAfterHours(12);
    QDateTime now = QDateTime::currentDateTime();
    a.RunServices().Clock = [&now] { return now; };
    const QString wrong = u"n\u00e3o \u00e9 esta"_s;
    a.SetSMTPPassWord(wrong);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    EXPECT_EQ(a.LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(HasLine(fA->Errors(), u"[SMTP] "_s)) << Dump(fA->Errors());
    for (const QString &line : fA->Events() + fA->Errors())
        EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
    ASSERT_EQ(Messages(*fA).size(), 1);
    EXPECT_EQ(Messages(*fA)[0].TaskOk, 0);
    EXPECT_EQ(Count(kB), 0);

    a.SetSMTPPassWord(Servers().Password());
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Events().contains(u"A reenviar mensagens não enviadas anteriormente."_s)) << Dump(fA->Events());
    QList<TRow> rows = Messages(*fA);
    ASSERT_EQ(rows.size(), 2) << "the resend, and the rows again under an identifier of their own";
    EXPECT_EQ(rows[0].TaskOk, 1);
    EXPECT_EQ(rows[1].TaskOk, 1);
    EXPECT_EQ(Count(kB), 2);
    EXPECT_EQ(Count(kC), 2);

    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    ASSERT_EQ(Messages(*fB).size(), 2);
    fA->Run(tlttImport);
    rows = Messages(*fA);
    for (const TRow &row : rows) {
        EXPECT_EQ(row.DeliveredTo, kB);
        EXPECT_EQ(row.Complete, 0);
    }

    now = now.addSecs(13 * 3600);
    fA->Run(tlttExport);
    EXPECT_EQ(Starting(fA->Events(), u"A reenviar mensagens não confirmadas."_s).size(), 2) << Dump(fA->Events());
    EXPECT_EQ(Count(kC), 4);
    EXPECT_EQ(Count(kB), 0) << "B confirmed: nothing goes to it again";
    rows = Messages(*fA);
    EXPECT_EQ(rows[0].TaskTo, kC);

    // C's confirmations complete the rows.
    a.POP3EmailsList() << kC;
    for (const TRow &row : rows)
        Servers().DropMessage(kA, RawMessage("\"Site C\" <SiteC@trovelink.test>", "sitea@trovelink.test",
                                             kConfirmationSubjectPrefix.toLatin1() + "{" + row.GUID.toLatin1() + "}",
                                             TtlMailMarkers::Defaults().Confirmation.toLatin1()));
    fA->Run(tlttImport);
    EXPECT_EQ(a.LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
    for (const TRow &row : Messages(*fA)) {
        EXPECT_EQ(row.Complete, 1);
        EXPECT_EQ(row.DeliveredTo, kB + u',' + kC);
    }
    EXPECT_EQ(Count(kA), 0);
}

struct TStoreFault
{
    const char *Name;
    const char *Trigger; // on the logs database, refusing what B stores
};

class MailServerStoreFaults : public MailServerRoad, public ::testing::WithParamInterface<TStoreFault>
{};

// A logs database that refuses the received message (its row, or one of its files) leaves it
// whole on the server, unconfirmed; once the database takes it, it is read.
TEST_P(MailServerStoreFaults, ALogsDatabaseFailureInSaveMessageLeavesTheMessageOnTheServer)
{
    LogsExecute(u"CREATE EXCEPTION E_TEST_REFUSED 'refused by the test'"_s);
    LogsExecute(QString::fromUtf8(GetParam().Trigger));
    fA->Task().SetZipActive(false); // bare files, one row of MESSAGE_FILES each
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Count(kB), 1);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(HasLine(fB->Errors(), u"não foi guardada"_s)) << Dump(fB->Errors());
    EXPECT_EQ(Count(kB), 1) << "still on the server";
    EXPECT_TRUE(Messages(*fB).isEmpty());
    EXPECT_EQ(Count(kA), 0) << "no confirmation of what was not stored";
    EXPECT_EQ(Ids(*fB), QString());

    LogsExecute(u"DROP TRIGGER TEST_REFUSE"_s);
    fB->Run(tlttImport);
    EXPECT_EQ(Count(kB), 0);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_EQ(Count(kA), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, MailServerStoreFaults,
    ::testing::Values(TStoreFault{"TheRow", "CREATE TRIGGER TEST_REFUSE FOR MESSAGES BEFORE INSERT OR UPDATE AS BEGIN "
                                            "IF (NEW.IN_OUT = 'I') THEN EXCEPTION E_TEST_REFUSED; END"},
                      TStoreFault{"ItsFile", "CREATE TRIGGER TEST_REFUSE FOR MESSAGE_FILES BEFORE INSERT AS BEGIN "
                                             "IF (EXISTS (SELECT 1 FROM MESSAGES M WHERE M.ID = NEW.MESSAGE_ID AND "
                                             "M.IN_OUT = 'I')) THEN EXCEPTION E_TEST_REFUSED; END"}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// A message that went out but whose row the logs database refused is never confirmed nor sent
// again: the run says it failed, with the reason.
TEST_F(MailServerRoad, ASentMessageWhoseRowIsNotStoredFailsTheRun)
{
    LogsExecute(u"CREATE EXCEPTION E_TEST_REFUSED 'refused by the test'"_s);
    LogsExecute(u"CREATE TRIGGER TEST_REFUSE FOR MESSAGES BEFORE INSERT OR UPDATE AS BEGIN IF (NEW.IN_OUT = 'O') "
                "THEN EXCEPTION E_TEST_REFUSED; END"_s);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(HasLine(fA->Errors(), u"não foi guardada"_s)) << Dump(fA->Errors());
    EXPECT_TRUE(Messages(*fA).isEmpty());
    EXPECT_EQ(Count(kB), 1) << "the message itself went out";
}

// What the task's temporary folder gets while a step runs: the names made there.
class TFolderWatch
{
public:
    explicit TFolderWatch(const QString &AFolder)
    {
        QDir().mkpath(AFolder);
        fFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fFd >= 0)
            fWatch = ::inotify_add_watch(fFd, QFile::encodeName(AFolder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~TFolderWatch()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    TFolderWatch(const TFolderWatch &) = delete;
    TFolderWatch &operator=(const TFolderWatch &) = delete;
    bool IsWatching() const { return fWatch >= 0; }
    QStringList Made() const
    {
        QStringList names;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fFd, buffer, sizeof buffer);
            if (n <= 0)
                return names;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    names << QString::fromUtf8(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fFd = -1;
    int fWatch = -1;
};

// The name of an exchange's attachment made ALength characters long, AFill making up the
// length after APrefix (a stamped name of the exchange it holds, without its extension).
QByteArray LongName(int ALength, const char *AFill = "x", const QByteArray &APrefix = "20241216_100000000-1-LJ1-Envio_LJ1")
{
    QByteArray name = APrefix + '-';
    const QByteArray fill(AFill);
    while (QString::fromUtf8(name).size() + 3 < ALength)
        name += fill;
    return name + ".7z";
}

// A stranger's messages, whatever their attachments are called (a name of 255 characters,
// one of 300): rejected from their headers alone and deleted, before anything of them is
// written into the temporary folder or the logs database; the run does not fail for them.
TEST_F(MailServerRoad, AStrangersMailIsRejectedBeforeAnythingOfItIsWritten)
{
    for (const int length : {255, 300})
        Servers().DropMessage(kB, RawMessage("intruso@elsewhere.test", "siteb@trovelink.test",
                                             kDataSubjectPrefix.toLatin1() + NewGUID().toLatin1(), DataMarker(),
                                             {{LongName(length), QByteArray(5000, 'z')}}));
    ASSERT_EQ(Count(kB), 2);
    const TFolderWatch watch(fB->Task().TempFolder());
    ASSERT_TRUE(watch.IsWatching());
    fB->Run(tlttImport);
    EXPECT_EQ(watch.Made(), QStringList()) << "written for a stranger";
    EXPECT_EQ(Starting(fB->Events(), u"Mensagem rejeitada @3. De:intruso@elsewhere.test"_s).size(), 2)
        << Dump(fB->Events());
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded);
    EXPECT_EQ(Count(kB), 0);
    EXPECT_TRUE(Messages(*fB).isEmpty());
    EXPECT_EQ(Count(kA), 0) << "no confirmation to a stranger";
}

// A listed sender's attachment names of every length: a name of 255 characters is stored as
// the sender gave it and read; one that cannot be a file name (300 characters, or 255 that take
// more than 255 bytes) gets the message rejected with the reason and deleted. None stays on
// the server to fail every later run.
TEST_F(MailServerRoad, NoAttachmentNameLeavesAMessageOnTheServer)
{
    struct TName
    {
        int Length;
        const char *Fill;
    };
    const TName names[] = {{255, "x"}, {300, "x"}, {255, "\xc3\xa7"}};
    // Each name holds the stamp of the archive it carries.
    const auto named = [&](int AIndex, const QString &AArchive) {
        return LongName(names[AIndex].Length, names[AIndex].Fill, AArchive.chopped(3).toUtf8());
    };
    const struct
    {
        const char *Title;
        int Name;
        bool Stored;
    } cases[] = {
        {"255 characters", 0, true},
        {"300 characters", 1, false},
        {"255 characters, more bytes", 2, false},
    };
    qint64 id = 0;
    qsizetype rejected = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Title);
        ++id;
        Insert(*fA, id, QStringList{u"USD"_s, u"EUR"_s, u"GBP"_s}.value(int(id) - 1));
        fA->Run(tlttExport);
        QString archiveName;
        const QByteArray archive = LastArchiveOf(*fA, &archiveName);
        const QByteArray name = named(c.Name, archiveName);
        Servers().EmptyMailbox(kB);
        Servers().EmptyMailbox(kA);
        const QString guid = NewGUID();
        Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                             kDataSubjectPrefix.toLatin1() + guid.toLatin1(), DataMarker(),
                                             {{name, archive}}));
        const qsizetype before = Messages(*fB).size();
        fB->Run(tlttImport);
        EXPECT_EQ(Count(kB), 0) << Dump(fB->Errors());
        const QList<TRow> rows = Messages(*fB);
        if (c.Stored) {
            EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
            ASSERT_EQ(rows.size(), before + 1);
            EXPECT_EQ(rows.last().GUID, guid.mid(1, 36));
            EXPECT_EQ(rows.last().Files, QString::fromUtf8(name)) << "stored as the sender named it";
            EXPECT_EQ(rows.last().TaskOk, 1);
            EXPECT_EQ(Count(kA), 1) << "confirmed";
        } else {
            EXPECT_EQ(rows.size(), before);
            // The lines of every run of the task so far.
            EXPECT_EQ(Starting(fB->Events(), u"Mensagem rejeitada @1. De:sitea@trovelink.test"_s).size(), ++rejected)
                << Dump(fB->Events());
            const QStringList errors = fB->Errors();
            EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                    [](const QString &ALine) {
                                        return ALine.contains(u"não tem um nome de ficheiro simples"_s);
                                    }),
                      rejected)
                << Dump(errors);
            EXPECT_EQ(Count(kA), 0);
        }
        EXPECT_EQ(Ids(*fB), u"1"_s) << "only the first was read";
        EXPECT_TRUE(QDir(fB->Task().TempFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A message past MAIL_MAX_MESSAGE_MB is not read: the logs database keeps nothing of it, it is
// deleted so that it does not fail every run, and the run that met it fails with the reason.
// Unconfirmed, it is sent again by its sender after ResendAfterHours.
TEST_F(MailServerRoad, AMessagePastTheCeilingIsRejectedAndNothingOfItIsStored)
{
    const tltest::TSettingsFile settings("[Trovelink]\r\nMAIL_MAX_MESSAGE_MB=1\r\n");
    Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                         kDataSubjectPrefix.toLatin1() + NewGUID().toLatin1(), DataMarker(),
                                         {{"20241216_100000000-1-LJ1-Envio_LJ1.7z", QByteArray(2 << 20, 'b')}}));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(HasLine(fB->Errors(), u"MAIL_MAX_MESSAGE_MB"_s)) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Events(), u"Mensagem rejeitada @1. De:sitea@trovelink.test"_s).size(), 1)
        << Dump(fB->Events());
    EXPECT_EQ(Count(kB), 0);
    EXPECT_TRUE(Messages(*fB).isEmpty());
    EXPECT_EQ(fInstall.Connect(u"trovelink_logs.fdb"_s)->QueryValue(u"SELECT COUNT(*) FROM MESSAGE_FILES"_s).toInt(), 0);
    EXPECT_EQ(Count(kA), 0) << "not confirmed";
    EXPECT_TRUE(QDir(fB->Task().TempFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The sites' mail over a hostile POP3 server that sends each line of a message 0.1 s after the
// one before (the SMTP side is the hub's).
class MailHostileRoad : public MailRoad
{
protected:
    TtlMailTransporterClass MailerClass() override
    {
        return [](TtlTaskMailer *AMailer) -> std::unique_ptr<TtlCustomMailTransporter> {
            return std::make_unique<TtlCurlMailTransporter>(AMailer);
        };
    }
    void UseServers(TtlSyncTask &ATask) override
    {
        ATask.SetPOP3Port(fServer.Port());
        ATask.SetPOP3Ssl(0);
    }

    tltest::THostileMailServer fServer{u"pop3"_s, {u"--trickle"_s, u"0.1"_s}};
};

// A mailbox of messages each just fast enough for its own bound (some 7 s a message here, and
// days for 1,000 of MAIL_MAX_MESSAGE_MB at twice MAIL_MIN_RATE): the run's time bound ends the
// reading, the message under way is cut and stays, one line says what stays on the server for
// the next run, nothing is deleted, and the run fails.
TEST_F(MailHostileRoad, AMailboxOfSlowMessagesEndsTheRunWithinItsBound)
{
    ASSERT_GT(fServer.Port(), 0);
    const tltest::TSettingsFile settings("[Trovelink]\r\nRUN_FETCH_TIMEOUT=2\r\n");
    QByteArray raw = "From: " + kA.toLatin1() + "\r\nTo: " + kB.toLatin1() + "\r\nSubject: "
                     + kDataSubjectPrefix.toLatin1() + "{0F8FAD5B-D9CB-469F-A165-70867728950E}\r\n"
                     "Date: Mon, 16 Dec 2024 12:00:00 +0000\r\n\r\n";
    for (int i = 0; i < 60; ++i)
        raw += QByteArray(76, 'x') + "\r\n";
    for (int i = 1; i <= 4; ++i)
        fServer.Drop(u"000%1"_s.arg(i), raw);

    QElapsedTimer clock;
    clock.start();
    fB->Run(tlttImport);
    EXPECT_LT(clock.elapsed(), 12000) << "the run's bound is 2 s of reading";
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fB->Errors().count(u"A execução chegou aos 2 s que pode levar a receber (RUN_FETCH_TIMEOUT): ficam 4 "
                                 "mensagens no servidor para a próxima execução."_s),
              1)
        << Dump(fB->Errors());
    EXPECT_EQ(fServer.Mailbox().size(), 4);
    EXPECT_TRUE(Messages(*fB).isEmpty());
}

// ---------------------------------------------------------------- the loop over the mailbox

// A fault to inject: the program's transporter over the real servers, failing its Nth call of
// the mailbox (the count, a download, a deletion) as a connection that drops at that step would.
class TFailingMailTransporter : public TtlCurlMailTransporter
{
public:
    using TtlCurlMailTransporter::TtlCurlMailTransporter;
    static inline int FailAt = 0; // 0: none
    static inline int Calls = 0;

    int GetMessageCount() override { return Pass() ? TtlCurlMailTransporter::GetMessageCount() : 0; }
    bool GetMessage(int AMsgNumber, TtlMailMessage *AMessage) override
    {
        return Pass() && TtlCurlMailTransporter::GetMessage(AMsgNumber, AMessage);
    }
    bool DeleteMessage(int AMsgNumber) override { return Pass() && TtlCurlMailTransporter::DeleteMessage(AMsgNumber); }

private:
    bool Pass()
    {
        if (++Calls != FailAt)
            return true;
        fLastErrorText = u"falha injetada"_s;
        return false;
    }
};

class MailServerFaults : public MailServerRoad
{
protected:
    TtlMailTransporterClass MailerClass() override
    {
        return [](TtlTaskMailer *AMailer) -> std::unique_ptr<TtlCustomMailTransporter> {
            auto transporter = std::make_unique<TFailingMailTransporter>(AMailer);
            transporter->SetCAFile(Servers().CAFile());
            return transporter;
        };
    }
};

// Whichever call of the mailbox fails, no message is gone from the server that was not stored,
// none is marked read whose rows were not written, the run does not succeed, and the next sound
// run brings every row and leaves nothing unread. (A message left on the server is read after
// the later ones: which of two versions of a row stands then is the exchange's own order's, not
// the mailbox's.) Two runs over the servers per call make it one of the longer tests.
TEST_F(MailServerFaults, WhicheverMailboxCallFailsNoMessageGoesThatWasNotStored)
{
    for (qint64 id = 1; id <= 2; ++id) {
        Insert(*fA, id, u"C%1"_s.arg(id));
        fA->Run(tlttExport);
    }
    const QList<QByteArray> sent = Servers().Mailbox(kB);
    ASSERT_EQ(sent.size(), 2);
    // Each export's identifier, and the row it alone carries.
    QMap<QString, qint64> rowOf;
    const QList<TRow> out = Messages(*fA);
    ASSERT_EQ(out.size(), 2);
    for (qsizetype i = 0; i < out.size(); ++i)
        rowOf.insert(out[i].GUID, i + 1);
    const auto restore = [&] {
        Servers().EmptyMailbox(kB);
        for (const QByteArray &raw : sent)
            Servers().DropMessage(kB, raw);
        fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
        LogsExecute(u"DELETE FROM MESSAGES WHERE IN_OUT = 'I'"_s);
        // As B was before any of them came.
        LogsExecute(u"DELETE FROM APPLIED_UNITS"_s);
    };
    const auto everything = [&] {
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
        EXPECT_EQ(Ids(*fB), u"1,2"_s);
        EXPECT_EQ(Count(kB), 0);
        for (const TRow &row : Messages(*fB))
            EXPECT_EQ(row.TaskOk, 1) << row.GUID.toStdString();
    };

    const auto nothingWentUnstored = [&] {
        QSet<QString> stored;
        for (const TRow &row : Messages(*fB)) {
            stored.insert(row.GUID);
            if (row.TaskOk == 1) {
                EXPECT_EQ(
                    fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE ID = ?"_s, {rowOf.value(row.GUID)}).toInt(), 1)
                    << row.GUID.toStdString() << " read without its row";
            }
        }
        const QList<QByteArray> left = Servers().Mailbox(kB);
        for (qsizetype i = 0; i < sent.size(); ++i) {
            if (!left.contains(sent[i])) {
                EXPECT_TRUE(stored.contains(out[i].GUID)) << out[i].GUID.toStdString() << " went without its row";
            }
        }
    };
    // At least: the count, two downloads, two deletions.
    tltest::FailEachCallInTurn(*fB, TFailingMailTransporter::FailAt, TFailingMailTransporter::Calls, 5, restore,
                               nothingWentUnstored, everything);
}

// The executer of the program with the converters that cut the run's own connection to the
// local database before the first file they read (tests/exchange/ExchangeTestSupport.h).
class MailServerCuts : public MailServerRoad, public ::testing::WithParamInterface<bool>
{
protected:
    void CutWhileReading(TSite &ASite)
    {
        ASite.TaskExecuters().Clear();
        const TtlMailTransporterClass mailer = MailerClass();
        ASite.TaskExecuters().Register(&typeid(TtlEMAILExecuter), u"EMAIL"_s, [mailer](TtlSyncTask &ATask) {
            auto executer = std::make_unique<TtlEMAILExecuter>(ATask, mailer);
            executer->SetConverters(tltest::ConvertersThatCut());
            tltest::TConnectionCut::Victim = executer->DBLocal();
            return std::unique_ptr<TtlTaskExecuter>(std::move(executer));
        });
    }
};

INSTANTIATE_TEST_SUITE_P(Reads, MailServerCuts, ::testing::Values(false, true),
                         [](const auto &AInfo) { return std::string(AInfo.param ? "Xml" : "Xsv"); });

// The connection lost while an attachment is read (its table looked up) is no fault of the
// message's: it stays unread, the run fails with the reason, and the next run imports every
// row once and marks it read.
TEST_P(MailServerCuts, AConnectionCutWhileAnAttachmentIsReadLeavesTheMessageUnread)
{
    CutWhileReading(*fB);
    if (GetParam()) {
        Servers().DropMessage(kB, RawMessage("sitea@trovelink.test", "siteb@trovelink.test",
                                             kDataSubjectPrefix.toLatin1() + NewGUID().toLatin1(), DataMarker(),
                                             {{"20241216_100000000-1-LJ1-Envio_LJ1.xml", tltest::ThreeRatesXml()}}));
    } else {
        tltest::ExportThreeRates(*fA);
    }
    ASSERT_EQ(Count(kB), 1);

    tltest::ImportWithConnectionCut(*fB);
    QList<TRow> rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 1) << "stored before it was read";
    EXPECT_EQ(rows[0].TaskOk, 0);
    EXPECT_EQ(Starting(fB->Errors(), u"A mensagem {"_s).filter(u"fica por ler para a próxima execução"_s).size(), 1)
        << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), QString());

    tltest::ImportThreeRatesOnce(*fB);
    rows = Messages(*fB);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].TaskOk, 1);
}

// Crafted messages, as a broken peer or an intruder sends them, carrying A's real archive.
struct TRawCase
{
    const char *Name;
    const char *SenderPassword;
    const char *ReceiverPassword;
    // From, Subject (with %1 for the identifier), Date; the files: "ARCHIVE" stands for A's
    // archive under its own name, a name ending in ".xml" for the row as XML, any other name
    // for that name with the archive's bytes.
    const char *From;
    const char *Subject;
    const char *Date;
    const char *Files;  // names separated by "|"
    int Code;           // -1 for a message taken
    int StoredTaskOk;   // -1 for no row
    const char *AtTime; // the stored time (UTC), or empty
};

class MailServerCrafted : public MailServerRoad, public ::testing::WithParamInterface<TRawCase>
{};

TEST_P(MailServerCrafted, EachMessageIsStoredRejectedOrReadAsItMustBe)
{
    const TRawCase &c = GetParam();
    fA->Task().SetZipPassword(QString::fromUtf8(c.SenderPassword));
    fB->Task().SetZipPassword(QString::fromUtf8(c.ReceiverPassword));
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    QString archiveName;
    const QByteArray archive = LastArchiveOf(*fA, &archiveName);
    Servers().EmptyMailbox(kB);
    QList<QPair<QByteArray, QByteArray>> files;
    // The XML form of the same row, as a peer that writes XML sends it.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><CORVANE><TABLE NAME=\"TAB_CAMBIOS\"><RECORD>"
        "<FIELD NAME=\"ID\">1</FIELD><FIELD NAME=\"CODIGO\">USD</FIELD><FIELD NAME=\"TL$FLAG\">1</FIELD>"
        "</RECORD></TABLE></CORVANE>";
    for (const QByteArray &name : QByteArray(c.Files).split('|'))
        if (!name.isEmpty())
            files << qMakePair(name == "ARCHIVE" ? archiveName.toUtf8() : name, name.endsWith(".xml") ? xml : archive);
    const QString guid = NewGUID();
    QByteArray subject(c.Subject);
    subject.replace("%1", guid.toLatin1());
    subject.replace("%B", (kDataSubjectPrefix + guid).toUtf8().toBase64());
    Servers().DropMessage(kB, RawMessage(c.From, "siteb@trovelink.test", subject, DataMarker(), files, c.Date));

    fB->Run(tlttImport);
    const QStringList events = fB->Events();
    if (c.Code >= 0) {
        EXPECT_EQ(Starting(events, u"Mensagem rejeitada @%1. De:"_s.arg(c.Code)).size(), 1) << Dump(events);
    } else {
        EXPECT_TRUE(Starting(events, u"Mensagem rejeitada"_s).isEmpty()) << Dump(events) << Dump(fB->Errors());
    }
    EXPECT_EQ(Count(kB), 0) << "handled or rejected, it goes";
    const QList<TRow> rows = Messages(*fB);
    if (c.StoredTaskOk < 0) {
        EXPECT_TRUE(rows.isEmpty());
    } else {
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].GUID, guid.mid(1, 36));
        EXPECT_EQ(rows[0].TaskOk, c.StoredTaskOk);
        if (*c.AtTime) {
            EXPECT_EQ(rows[0].At, QDateTime(QDate(2024, 12, 16), QTime::fromString(QString::fromLatin1(c.AtTime))));
        }
    }
    EXPECT_EQ(Ids(*fB), c.StoredTaskOk == 1 && !QByteArray(c.Files).isEmpty() ? u"1"_s : QString());
    EXPECT_FALSE(QFile::exists(fInstall.FilePath(u"x.7z"_s))); // "../../x.7z" of the temporary folder
    EXPECT_TRUE(QDir(fB->Task().TempFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << Dump(QDir(fB->Task().TempFolder()).entryList(QDir::Files | QDir::Hidden));
}

INSTANTIATE_TEST_SUITE_P(
    Mail, MailServerCrafted,
    ::testing::Values(TRawCase{"DisplayNameFrom", "", "", "\"Site A\" <SiteA@trovelink.test>",
                               "Trovelink - MESSAGE, %1", "Mon, 16 Dec 2024 12:00:00 +0200", "ARCHIVE", -1, 1,
                               "10:00:00"},
                      TRawCase{"AngleBracketFrom", "", "", "<sitea@trovelink.test>", "Trovelink - MESSAGE, %1",
                               "Mon, 16 Dec 2024 12:00:00 +0000", "ARCHIVE", -1, 1, "12:00:00"},
                      TRawCase{"NoAttachment", "", "", "sitea@trovelink.test", "Trovelink - MESSAGE, %1",
                               "Mon, 16 Dec 2024 12:00:00 +0200", "", -1, 1, ""},
                      TRawCase{"NameWithFolders", "", "", "sitea@trovelink.test", "Trovelink - MESSAGE, %1",
                               "Mon, 16 Dec 2024 12:00:00 +0200", "../../x.7z", 1, -1, ""},
                      TRawCase{"TwoPartsOneName", "", "", "sitea@trovelink.test", "Trovelink - MESSAGE, %1",
                               "Mon, 16 Dec 2024 12:00:00 +0200", "ARCHIVE|ARCHIVE", 1, -1, ""},
                      TRawCase{"FortyCharacterIdentifier", "", "", "sitea@trovelink.test",
                               "Trovelink - MESSAGE, {182CFA37-4BA3-466A-A0E1-0E77FDA778A0AB}",
                               "Mon, 16 Dec 2024 12:00:00 +0200", "ARCHIVE", 1, -1, ""},
                      TRawCase{"EncodedSubject", "", "", "sitea@trovelink.test",
                               "=?UTF-8?B?%B?=", "Mon, 16 Dec 2024 12:00:00 +0200", "ARCHIVE", -1, 1, "10:00:00"},
                      TRawCase{"BareXmlFile", "", "", "sitea@trovelink.test", "Trovelink - MESSAGE, %1",
                               "Mon, 16 Dec 2024 12:00:00 +0200", "20241216_100000000-1-LJ1-Envio_LJ1.xml", -1, 1, ""},
                      TRawCase{"BareXsvToAPasswordTask", "", "segredo", "sitea@trovelink.test",
                               "Trovelink - MESSAGE, %1", "Mon, 16 Dec 2024 12:00:00 +0200",
                               "20241216_100000000-1-LJ1-Envio_LJ1.xsv", 1, -1, ""},
                      TRawCase{"AnotherPassword", "outra", "segredo", "sitea@trovelink.test", "Trovelink - MESSAGE, %1",
                               "Mon, 16 Dec 2024 12:00:00 +0200", "ARCHIVE", -1, 0, ""},
                      TRawCase{"UnencryptedArchiveToAPasswordTask", "", "segredo", "sitea@trovelink.test",
                               "Trovelink - MESSAGE, %1", "Mon, 16 Dec 2024 12:00:00 +0200", "ARCHIVE", -1, 0, ""}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
