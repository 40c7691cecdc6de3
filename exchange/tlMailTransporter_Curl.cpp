#include "exchange/tlMailTransporter_Curl.h"

#include "engine/TrovelinkDM.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlMailMime.h"
#include "exchange/tlTransferBounds.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// A status line of POP3 longer than this is no server's answer.
constexpr qsizetype kMaxStatusLine = 64 * 1024;
// One line of a message: far above the 998 characters mail allows.
constexpr qsizetype kMaxMessageLine = 4 * 1024 * 1024;
// The headers of a message: far above what mail programs write.
constexpr qsizetype kMaxHeaderBytes = 1024 * 1024;
// The whole UIDL answer (some 30 bytes a message): a mailbox beyond this is no real one.
constexpr qsizetype kMaxListingBytes = 64 * 1024 * 1024;
// How long a wait on a socket lasts at most before the bounds and a stop are looked at again.
constexpr int kWaitSliceMsecs = 100;

const QString kSmtpTag = u"[SMTP] "_s;
const QString kPop3Tag = u"[POP3] "_s;
const QString kSmtpError = u"Erro: [SMTP] "_s;
const QString kPop3Error = u"Erro: [POP3] "_s;
const QString kRawSuffix = u".eml.tmp"_s;

void InitLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A bare addr-spec: no display name, no angle brackets, no blanks or line breaks.
bool IsBareAddress(const QString &AAddress)
{
    static const QRegularExpression re(uR"(^[^\s<>()\[\]\\,;:"@]+@[^\s<>()\[\]\\,;:"@]+$)"_s);
    return re.match(AAddress).hasMatch();
}

QString SystemErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The words of libcurl for a failure, its error buffer and the server's last reply code.
QString CurlText(const QString &ATag, CURLcode ACode, const char *AErrorBuffer, long AReplyCode)
{
    QString text = ATag + QString::fromUtf8(curl_easy_strerror(ACode));
    const QString detail = QString::fromUtf8(AErrorBuffer).trimmed();
    if (!detail.isEmpty() && detail != QString::fromUtf8(curl_easy_strerror(ACode)))
        text += u", "_s + EscapeControlCharacters(detail);
    return text + u':' + QString::number(AReplyCode);
}

// A file made new for writing (never through a link, never over something there).
int CreateNewFile(const QString &APath)
{
    return ::open(QFile::encodeName(APath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
}

QString NewPartName(const QString &AFolder, const QString &AName)
{
    return AFolder + u'.' + AName + u'.' +
           QString::number(QRandomGenerator::global()->generate64(), 16) + u".tmp"_s;
}

struct TCurlHandle
{
    CURL *Curl = nullptr;
    // The connection of a login (ConnectOnly) stays in it, where curl_easy_send and
    // curl_easy_recv find it.
    CURLM *Multi = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    TCurlHandle()
    {
        InitLibraries();
        Curl = curl_easy_init();
    }
    ~TCurlHandle() { Close(); }
    TCurlHandle(const TCurlHandle &) = delete;
    TCurlHandle &operator=(const TCurlHandle &) = delete;
    void Close()
    {
        if (Multi && Curl)
            curl_multi_remove_handle(Multi, Curl);
        if (Curl)
            curl_easy_cleanup(Curl);
        Curl = nullptr;
        if (Multi)
            curl_multi_cleanup(Multi);
        Multi = nullptr;
    }
    long ReplyCode() const
    {
        long code = 0;
        if (Curl)
            curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

struct TServerSettings
{
    QString ServerName, UserName, Password;
    int Port = 0;
    int Mode = 0;
};

// Sets the options every connection of ours shares; false (AText) when the settings cannot
// make a URL. The credentials go through their own options, never into the URL.
// A login or a send that goes on while the program ends is given up.
int OnCurlProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    PumpTransferWait();
    return RunStopRequested() ? 1 : 0;
}

bool SetupConnection(TCurlHandle &AHandle, bool APop3, const TServerSettings &ASettings, const QString &ACAFile,
                     const TtlMailLimits &ALimits, QString &AText)
{
    const QString &tag = APop3 ? kPop3Tag : kSmtpTag;
    if (ASettings.Mode < 0 || ASettings.Mode > 2) {
        AText = tag + u"Modo de ligação desconhecido: "_s + QString::number(ASettings.Mode);
        return false;
    }
    if (!AHandle.Curl) {
        AText = tag + u"A biblioteca libcurl não está disponível."_s;
        return false;
    }
    CURL *curl = AHandle.Curl;
    const char *scheme = APop3 ? (ASettings.Mode == 1 ? "pop3s" : "pop3") : (ASettings.Mode == 1 ? "smtps" : "smtp");
    CURLU *url = curl_url();
    auto freeUrl = Finally([&] { curl_url_cleanup(url); });
    const QByteArray host = ASettings.ServerName.trimmed().toUtf8();
    if (!url || curl_url_set(url, CURLUPART_SCHEME, scheme, 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_HOST, host.constData(), 0) != CURLUE_OK ||
        (ASettings.Port > 0 &&
         curl_url_set(url, CURLUPART_PORT, QByteArray::number(ASettings.Port).constData(), 0) != CURLUE_OK)) {
        AText = tag + u"Servidor inválido: "_s + EscapeControlCharacters(ASettings.ServerName);
        return false;
    }
    char *text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK) {
        AText = tag + u"Servidor inválido: "_s + EscapeControlCharacters(ASettings.ServerName);
        return false;
    }
    const QByteArray urlText(text);
    curl_free(text);
    curl_easy_setopt(curl, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, ASettings.UserName.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, ASettings.Password.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(ASettings.Mode == 2 ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ACAFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, QFile::encodeName(ACAFile).constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, AHandle.ErrorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(ALimits.ConnectTimeoutSecs));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(ALimits.StallTimeoutSecs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(ALimits.StallTimeoutSecs));
    // A login, however slowly the server answers; a send sets its own.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(ALimits.TransferSecs(0)));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnCurlProgress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    return true;
}

// The words of libcurl for a failure, or the stop's.
QString FailureText(const QString &ATag, CURLcode ACode, const char *AErrorBuffer, long AReplyCode)
{
    if (ACode == CURLE_ABORTED_BY_CALLBACK && RunStopRequested())
        return ATag + TransferStoppedText();
    return CurlText(ATag, ACode, AErrorBuffer, AReplyCode);
}

// Connects and logs in (nothing more) on AHandle; the connection stays for curl_easy_send.
bool ConnectOnly(TCurlHandle &AHandle, bool APop3, const TServerSettings &ASettings, const QString &ACAFile,
                 const TtlMailLimits &ALimits, QString &AText)
{
    const QString &tag = APop3 ? kPop3Tag : kSmtpTag;
    if (RunStopRequested()) {
        AText = tag + TransferStoppedText();
        return false;
    }
    if (!SetupConnection(AHandle, APop3, ASettings, ACAFile, ALimits, AText))
        return false;
    curl_easy_setopt(AHandle.Curl, CURLOPT_CONNECT_ONLY, 1L);
    AHandle.ErrorBuffer[0] = 0;
    // Through the multi interface, whose waits are short: the run's pump turns while the
    // server keeps the login waiting (curl_easy_perform calls back once a second only).
    if (!AHandle.Multi)
        AHandle.Multi = curl_multi_init();
    bool stopped = false;
    const CURLcode code = RunCurlRequest(AHandle.Multi, AHandle.Curl, TtlOnStop::Abort, stopped, true);
    if (code != CURLE_OK) {
        AText = FailureText(tag, code, AHandle.ErrorBuffer, AHandle.ReplyCode());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- building a message

struct TUpload
{
    QByteArray Data;
    qsizetype Done = 0;
};

size_t ReadUpload(char *ABuffer, size_t ASize, size_t ACount, void *AUser)
{
    auto *upload = static_cast<TUpload *>(AUser);
    const qsizetype n = std::min<qsizetype>(qsizetype(ASize * ACount), upload->Data.size() - upload->Done);
    std::memcpy(ABuffer, upload->Data.constData() + upload->Done, size_t(n));
    upload->Done += n;
    return size_t(n);
}

} // namespace

// ================================================================ the sessions

struct TtlCurlMailTransporter::TSmtp
{
    // The multi handle keeps the connection between sends; it goes first (saying QUIT).
    TCurlHandle Handle;
    CURLM *Multi = curl_multi_init();
    TServerSettings InUse;
    bool Used = false; // a transfer ran on the handle: its connection may be kept

    TSmtp() = default;
    ~TSmtp()
    {
        if (Multi)
            curl_multi_cleanup(Multi);
    }
    TSmtp(const TSmtp &) = delete;
    TSmtp &operator=(const TSmtp &) = delete;
};

// What a POP3 command is, for its bounds.
enum class TPop3Step : std::uint8_t {
    Command,  // one status line: TransferTimeoutSecs
    Listing,  // UIDL: TransferTimeoutSecs for the whole answer
    Transfer, // RETR, TOP: TransferTimeoutSecs and a second for every MinRate bytes that came
    Closing,  // DELE, its UIDL check, QUIT: as a command, and still made while the program ends
};

// One POP3 session, spoken over the connection libcurl opened and logged in.
struct TtlCurlMailTransporter::TPop3
{
    TCurlHandle Handle;
    TServerSettings InUse;
    bool Connected = false;
    QByteArray Buffer; // received, not yet read
    QString LastReply; // the server's last status line, escaped
    const TtlMailLimits *Limits = nullptr;
    // The run's bounds, which a message under way stops at too.
    const TtlRunFetchBudget *Budget = nullptr;

    // The step under way: its clock, the bytes that came for it, its kind.
    QElapsedTimer StepClock;
    std::int64_t StepBytes = 0;
    TPop3Step Step = TPop3Step::Command;
    QElapsedTimer SinceStop;

    // The snapshot: the identifiers of the mailbox's first messages, by number, as first
    // listed (at most Limits->MaxMessagesPerRun).
    bool HasSnapshot = false;
    QStringList Snapshot;
    int LeftForLater = 0;
    // The numbers of this session (the snapshot's own session, or one opened after it was
    // lost) by identifier.
    bool SessionListed = false;
    QHash<QString, int> SessionNumbers;
    // Identifiers deleted in this session: gone only once its QUIT is answered.
    QStringList Deleted;
    // A message has one transfer bound, whatever sessions it takes: what its transfers took so
    // far (its header's, one cut by a session lost on the way) and the most bytes one of them
    // brought, by identifier, carried into the next one; the clock of the message under way.
    struct TSpent
    {
        qint64 Msecs = 0;
        std::int64_t Bytes = 0;
    };
    QHash<QString, TSpent> TransferSpent;
    QString MessageId;
    TSpent MessageCarried;
    QElapsedTimer MessageClock;

    void BeginMessage(const QString &AId)
    {
        MessageId = AId;
        MessageCarried = TransferSpent.value(AId);
        MessageClock.start();
    }
    void EndMessage()
    {
        if (MessageClock.isValid())
            TransferSpent[MessageId] = {MessageCarried.Msecs + MessageClock.elapsed(),
                                        std::max(MessageCarried.Bytes, StepBytes)};
        MessageClock.invalidate();
    }
    // The time the transfer step under way counts against its bound, and the bound in seconds:
    // the earlier transfers of its message count in both.
    qint64 TransferElapsed() const
    {
        return MessageClock.isValid() ? MessageCarried.Msecs + MessageClock.elapsed() : StepClock.elapsed();
    }
    // The bytes of the message that arrived: the most one of its transfers brought (a second
    // one brings the same bytes again), its status lines, headers and lines included.
    std::int64_t TransferBytes() const
    {
        return MessageClock.isValid() ? std::max(MessageCarried.Bytes, StepBytes) : StepBytes;
    }
    std::int64_t TransferLimit() const { return Limits->TransferSecs(TransferBytes()); }
    QString TransferLimitText(std::int64_t ALimit) const
    {
        return kPop3Error
               + u"A mensagem não chegou no tempo limite de %1 s: chegaram %2 bytes, menos de %3 por "
                 "segundo."_s.arg(ALimit)
                     .arg(TransferBytes())
                     .arg(Limits->MinRate);
    }
    // True (AText saying so) when the transfer step under way has used up its bound.
    bool TransferOverdue(QString &AText) const
    {
        const std::int64_t limit = TransferLimit();
        if (TransferElapsed() < limit * 1000)
            return false;
        AText = TransferLimitText(limit);
        return true;
    }

    void Drop()
    {
        Handle.Close();
        Connected = false;
        Buffer.clear();
        SessionListed = false;
        SessionNumbers.clear();
    }

    void BeginStep(TPop3Step AStep)
    {
        Step = AStep;
        StepBytes = 0;
        StepClock.start();
    }

    // False (the session lost, AText) when a bound of the step has passed or the program ends.
    bool WithinBounds(QString &AText)
    {
        if (RunStopRequested()) {
            if (!SinceStop.isValid())
                SinceStop.start();
            if (Step != TPop3Step::Closing || SinceStop.elapsed() >= kStopGraceSecs * 1000) {
                AText = kPop3Error + TransferStoppedText();
                Drop();
                return false;
            }
        }
        bool overdue = false;
        if (Step == TPop3Step::Transfer && Budget && Budget->TimeSpent()) {
            AText = kPop3Error + Budget->SpentText() + u'.';
            overdue = true;
        } else if (Step == TPop3Step::Transfer) {
            overdue = TransferOverdue(AText);
        } else if (const std::int64_t limit = Limits->TransferSecs(0); StepClock.elapsed() >= limit * 1000) {
            AText = kPop3Error + u"O servidor não terminou a resposta no tempo limite de %1 s."_s.arg(limit);
            overdue = true;
        }
        if (overdue)
            Drop();
        return !overdue;
    }

    bool Wait(bool AForRead, QString &AText)
    {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(Handle.Curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
            AText = kPop3Error + u"A ligação ao servidor perdeu-se."_s;
            Drop();
            return false;
        }
        QElapsedTimer idle;
        idle.start();
        for (;;) {
            if (!WithinBounds(AText))
                return false;
            if (idle.elapsed() >= std::int64_t(Limits->StallTimeoutSecs) * 1000) {
                AText = kPop3Error + u"O servidor esteve %1 s sem responder nem transferir dados."_s.arg(
                                         Limits->StallTimeoutSecs);
                Drop();
                return false;
            }
            PumpTransferWait();
            pollfd fd{socket, short(AForRead ? POLLIN : POLLOUT), 0};
            const int rc = ::poll(&fd, 1, kWaitSliceMsecs);
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR) {
                AText = kPop3Error + SystemErrorText();
                Drop();
                return false;
            }
        }
    }

    // False (the session lost, AText) when the line cannot go out whole.
    bool Send(const QByteArray &ALine, QString &AText)
    {
        const QByteArray data = ALine + "\r\n";
        qsizetype done = 0;
        while (done < data.size()) {
            if (!WithinBounds(AText))
                return false;
            size_t sent = 0;
            const CURLcode code = curl_easy_send(Handle.Curl, data.constData() + done, size_t(data.size() - done), &sent);
            if (code == CURLE_AGAIN) {
                if (!Wait(false, AText))
                    return false;
                continue;
            }
            if (code != CURLE_OK) {
                AText = CurlText(kPop3Error, code, "", 0);
                Drop();
                return false;
            }
            done += qsizetype(sent);
        }
        return true;
    }

    // One line without its line break; false (the session lost, AText) when none comes.
    bool ReadLine(QByteArray &ALine, qsizetype AMax, QString &AText)
    {
        for (;;) {
            const qsizetype end = Buffer.indexOf('\n');
            if (end >= 0) {
                ALine = Buffer.left(end);
                if (ALine.endsWith('\r'))
                    ALine.chop(1);
                Buffer.remove(0, end + 1);
                return true;
            }
            if (Buffer.size() > AMax) {
                AText = kPop3Error + u"O servidor enviou uma linha longa demais."_s;
                Drop();
                return false;
            }
            if (!WithinBounds(AText))
                return false;
            char chunk[16384];
            size_t got = 0;
            const CURLcode code = curl_easy_recv(Handle.Curl, chunk, sizeof chunk, &got);
            if (code == CURLE_AGAIN) {
                if (!Wait(true, AText))
                    return false;
                continue;
            }
            if (code != CURLE_OK || got == 0) {
                AText = code != CURLE_OK ? CurlText(kPop3Error, code, "", 0)
                                         : kPop3Error + u"O servidor fechou a ligação."_s;
                Drop();
                return false;
            }
            StepBytes += std::int64_t(got);
            Buffer.append(chunk, qsizetype(got));
        }
    }

    // A command and its status line; true for "+OK". AStatus gets the text after "+OK ".
    bool Command(const QByteArray &ACommand, QByteArray &AStatus, QString &AText, TPop3Step AStep = TPop3Step::Command)
    {
        // Once the program ends nothing new starts; the session stays for what closes it.
        if (AStep != TPop3Step::Closing && RunStopRequested()) {
            AText = kPop3Error + TransferStoppedText();
            return false;
        }
        BeginStep(AStep);
        // A message whose bound its earlier transfers used up is not asked for again; the
        // session stays.
        if (AStep == TPop3Step::Transfer && TransferOverdue(AText))
            return false;
        if (!Send(ACommand, AText))
            return false;
        QByteArray line;
        if (!ReadLine(line, kMaxStatusLine, AText))
            return false;
        LastReply = EscapeControlCharacters(QString::fromUtf8(line));
        if (line.startsWith("+OK")) {
            AStatus = line.mid(3).trimmed();
            return true;
        }
        AText = kPop3Error + QString::fromLatin1(ACommand.left(ACommand.indexOf(' ') < 0 ? ACommand.size()
                                                                                         : ACommand.indexOf(' '))) +
                u": "_s + LastReply;
        return false;
    }

    // The lines of a multi-line answer up to its "." line, dot-stuffing undone, each passed
    // on; ALine answers false to stop reading (the session is then dropped: what else the
    // server sends is never read). False (the session lost, AText) when the answer breaks off
    // or is stopped.
    bool ReadBody(const std::function<bool(const QByteArray &)> &ALine, QString &AText)
    {
        QByteArray line;
        for (;;) {
            if (!ReadLine(line, kMaxMessageLine, AText))
                return false;
            if (line == ".")
                return true;
            if (line.startsWith('.'))
                line.remove(0, 1);
            if (!ALine(line)) {
                Drop();
                return false;
            }
        }
    }

    // UIDL: the session's first AMax identifiers by number, in order; ATotal how many the
    // mailbox lists.
    bool ListIdentifiers(QStringList &AIds, int AMax, int &ATotal, QString &AText)
    {
        QByteArray status;
        if (!Command("UIDL", status, AText, TPop3Step::Listing))
            return false;
        AIds.clear();
        ATotal = 0;
        bool ordered = true;
        qsizetype bytes = 0;
        QString why;
        const bool ok = ReadBody(
            [&](const QByteArray &ALine) {
                bytes += ALine.size() + 2;
                if (bytes > kMaxListingBytes) {
                    why = kPop3Error + u"A lista UIDL do servidor passa de %1 MiB."_s.arg(kMaxListingBytes >> 20);
                    return false;
                }
                const QList<QByteArray> fields = ALine.simplified().split(' ');
                bool isNumber = false;
                const int n = fields.size() == 2 ? fields[0].toInt(&isNumber) : 0;
                if (!isNumber || n != ATotal + 1)
                    ordered = false;
                ++ATotal;
                if (ordered && AIds.size() < AMax)
                    AIds << QString::fromLatin1(fields[1]);
                return true;
            },
            AText);
        if (!why.isEmpty())
            AText = why;
        if (ok && !ordered) {
            AText = kPop3Error + u"A lista UIDL do servidor não está em ordem."_s;
            return false;
        }
        return ok;
    }
};

// ================================================================ the settings

QString ReadMailCAFile()
{
    const std::unique_ptr<TMyIniFile> ini = OpenProgramSettings();
    return ini ? ini->ReadKey(kMailCAFileKey).trimmed() : QString();
}

TtlMailLimits ReadMailLimits()
{
    TtlMailLimits limits;
    if (const std::unique_ptr<TMyIniFile> ini = OpenProgramSettings()) {
        ReadTransferLimits(*ini, kMailLimitsPrefix, limits);
        limits.MaxMessagesPerRun = ReadPositiveKey(*ini, kMailMaxMessagesKey, limits.MaxMessagesPerRun);
        // Whole MiB, and no more than a blob of the logs database can sensibly hold.
        limits.MaxMessageMB = std::min(ReadPositiveKey(*ini, kMailMaxMessageMBKey, limits.MaxMessageMB), 4096);
    }
    return limits;
}

// ================================================================ the transporter

TtlCurlMailTransporter::TtlCurlMailTransporter(TtlTaskMailer *ATaskMailer)
    : TtlCustomMailTransporter(ATaskMailer), fCAFile(ReadMailCAFile()), fLimits(ReadMailLimits())
{
    InitLibraries();
    fFetchBudget.AtLeast(fLimits.MaxMessageMB);
}

TtlCurlMailTransporter::~TtlCurlMailTransporter()
{
    Disconnect();
}

TtlMailTransporterClass TtlCurlMailTransporter::Class()
{
    return [](TtlTaskMailer *ATaskMailer) { return std::make_unique<TtlCurlMailTransporter>(ATaskMailer); };
}

bool TtlCurlMailTransporter::CloseSMTPConnection()
{
    if (!fSmtp)
        return false;
    const bool used = fSmtp->Used;
    fSmtp.reset(); // libcurl says QUIT on a connection it kept
    return used;
}

bool TtlCurlMailTransporter::ClosePOP3Connection()
{
    if (!fPop3)
        return false;
    bool ok = fPop3->Connected;
    if (fPop3->Connected) {
        QByteArray status;
        QString text;
        ok = fPop3->Command("QUIT", status, text, TPop3Step::Closing);
        // Lost before QUIT was answered: the deletions are made again in a new session.
        if (!ok && !fPop3->Connected && !fPop3->Deleted.isEmpty() && POP3Connect())
            ok = fPop3->Command("QUIT", status, text, TPop3Step::Closing);
        if (!ok && !fPop3->Deleted.isEmpty())
            fLastErrorText = text.isEmpty() ? fLastErrorText : text;
    }
    fPop3.reset();
    return ok;
}

bool TtlCurlMailTransporter::POP3Connect()
{
    if (!HasPOP3Info()) {
        fLastErrorText = kPop3Tag + u"Faltam o servidor, o utilizador ou a palavra-passe de POP3."_s;
        return false;
    }
    return POP3Connect(fPOP3ServerName, fPOP3UserName, fPOP3Password, fPOP3ServerPort, fPOP3SSL);
}

bool TtlCurlMailTransporter::SMTPConnect()
{
    if (!HasSMTPInfo()) {
        fLastErrorText = kSmtpTag + u"Faltam o servidor, o utilizador ou a palavra-passe de SMTP."_s;
        return false;
    }
    return SMTPConnect(fSMTPServerName, fSMTPUserName, fSMTPPassword, fSMTPServerPort, fSMTPSSL);
}

bool TtlCurlMailTransporter::POP3Connect(const QString &AServerName, const QString &AUserName,
                                         const QString &APassword, int AServerPort, int ASSL)
{
    if (fPop3 && fPop3->Connected)
        return true;
    if (AServerName.isEmpty() || AUserName.isEmpty() || APassword.isEmpty())
        return false;
    if (!fPop3)
        fPop3 = std::make_unique<TPop3>();
    TPop3 &pop3 = *fPop3;
    pop3.Drop();
    pop3.Limits = &fLimits;
    pop3.Budget = &fFetchBudget;
    pop3.Handle.Curl = (InitLibraries(), curl_easy_init());
    pop3.InUse = {AServerName, AUserName, APassword, AServerPort, ASSL};
    QString text;
    if (!ConnectOnly(pop3.Handle, true, pop3.InUse, fCAFile, fLimits, text)) {
        fLastErrorText = text;
        pop3.Drop();
        return false;
    }
    pop3.Connected = true;
    if (!pop3.HasSnapshot)
        return true;
    // A session opened after the snapshot's was lost: its numbers are looked up again, and
    // what the lost session deleted (never done, since it never said QUIT) is deleted again.
    // New mail comes after the snapshot's messages, and deletions only move them forward.
    QStringList ids;
    int total = 0;
    if (!pop3.ListIdentifiers(ids, int(pop3.Snapshot.size()), total, text)) {
        fLastErrorText = text;
        return false;
    }
    for (int i = 0; i < ids.size(); ++i)
        pop3.SessionNumbers.insert(ids[i], i + 1);
    pop3.SessionListed = true;
    const QStringList deleted = pop3.Deleted;
    pop3.Deleted.clear();
    for (const QString &id : deleted) {
        const int number = pop3.SessionNumbers.value(id);
        if (number == 0)
            continue; // gone already
        QByteArray status;
        if (!pop3.Command("UIDL " + QByteArray::number(number), status, text, TPop3Step::Closing) ||
            QString::fromLatin1(status.simplified().split(' ').value(1)) != id ||
            !pop3.Command("DELE " + QByteArray::number(number), status, text, TPop3Step::Closing)) {
            fLastErrorText = text.isEmpty() ? kPop3Error + u"A mensagem mudou no servidor."_s : text;
            return false;
        }
        pop3.Deleted << id;
    }
    return true;
}

bool TtlCurlMailTransporter::SMTPConnect(const QString &AServerName, const QString &AUserName,
                                         const QString &APassword, int AServerPort, int ASSL)
{
    return TestSMTPConnect(AServerName, AUserName, APassword, AServerPort, ASSL);
}

int TtlCurlMailTransporter::GetMessageCount()
{
    fLastErrorText.clear();
    if (!POP3Connect())
        return 0;
    TPop3 &pop3 = *fPop3;
    if (!pop3.HasSnapshot) {
        QString text;
        QStringList ids;
        int total = 0;
        if (!pop3.ListIdentifiers(ids, fLimits.MaxMessagesPerRun, total, text)) {
            fLastErrorText = text;
            return 0;
        }
        pop3.Snapshot = ids;
        pop3.HasSnapshot = true;
        pop3.LeftForLater = total - int(ids.size());
        for (int i = 0; i < ids.size(); ++i)
            pop3.SessionNumbers.insert(ids[i], i + 1);
        pop3.SessionListed = true;
    }
    fMessagesLeftForLater = pop3.LeftForLater;
    return int(pop3.Snapshot.size());
}

bool TtlCurlMailTransporter::SendMessage(TtlMailMessage *AMessage, bool APopFirst)
{
    fLastErrorText.clear();
    if (!AMessage)
        return false;
    if (!HasSMTPInfo()) {
        fLastErrorText = kSmtpTag + u"Faltam o servidor, o utilizador ou a palavra-passe de SMTP."_s;
        return false;
    }
    if (APopFirst && !POP3Connect())
        return false;
    const QStringList recipients = AMessage->ToList + AMessage->CcList + AMessage->BccList;
    const QStringList addresses = recipients + QStringList{AMessage->From};
    for (const QString &address : addresses) {
        if (!IsBareAddress(address)) {
            fLastErrorText = kSmtpError + u"Endereço de email inválido: "_s + EscapeControlCharacters(address);
            return false;
        }
    }
    if (!AMessage->ReplyTo.isEmpty() && !IsBareAddress(AMessage->ReplyTo)) {
        fLastErrorText = kSmtpError + u"Endereço de email inválido: "_s + EscapeControlCharacters(AMessage->ReplyTo);
        return false;
    }
    if (recipients.isEmpty()) {
        fLastErrorText = kSmtpError + u"A mensagem não tem destinatários."_s;
        return false;
    }
    TUpload upload;
    if (!BuildMailMime(*AMessage, fTempFolder, upload.Data, fLastErrorText))
        return false;

    const TServerSettings settings{fSMTPServerName, fSMTPUserName, fSMTPPassword, fSMTPServerPort, fSMTPSSL};
    // The connection of the last send is kept while the settings stay.
    if (fSmtp && (fSmtp->InUse.ServerName != settings.ServerName || fSmtp->InUse.UserName != settings.UserName ||
                  fSmtp->InUse.Password != settings.Password || fSmtp->InUse.Port != settings.Port ||
                  fSmtp->InUse.Mode != settings.Mode))
        fSmtp.reset();
    if (!fSmtp)
        fSmtp = std::make_unique<TSmtp>();
    TSmtp &smtp = *fSmtp;
    smtp.InUse = settings;
    QString text;
    if (!SetupConnection(smtp.Handle, false, settings, fCAFile, fLimits, text)) {
        fLastErrorText = kSmtpError + text.mid(kSmtpTag.size());
        return false;
    }
    CURL *curl = smtp.Handle.Curl;
    const QByteArray from = '<' + AMessage->From.toUtf8() + '>';
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_slist *rcpt = nullptr;
    auto freeRcpt = Finally([&] { curl_slist_free_all(rcpt); });
    for (const QString &address : recipients)
        rcpt = curl_slist_append(rcpt, ('<' + address.toUtf8() + '>').constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.Data.size()));
    // The message is ours: its size, not the server's word, sets the time it may take.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(fLimits.TransferSecs(upload.Data.size())));
    smtp.Handle.ErrorBuffer[0] = 0;
    bool stopped = false;
    const CURLcode code = RunCurlRequest(smtp.Multi, curl, TtlOnStop::Abort, stopped);
    smtp.Used = true;
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    if (code != CURLE_OK) {
        fLastErrorText = stopped ? kSmtpError + TransferStoppedText()
                                 : FailureText(kSmtpError, code, smtp.Handle.ErrorBuffer, smtp.Handle.ReplyCode());
        // A send cut off leaves its connection in no known state.
        if (stopped || RunStopRequested())
            fSmtp.reset();
        return false;
    }
    return true;
}

int TtlCurlMailTransporter::SessionNumber(int AMsgNumber)
{
    if (GetMessageCount() == 0 && !fLastErrorText.isEmpty())
        return 0;
    if (!fPop3 || !fPop3->HasSnapshot)
        return 0;
    TPop3 &pop3 = *fPop3;
    if (AMsgNumber < 1 || AMsgNumber > pop3.Snapshot.size()) {
        fLastErrorText = kPop3Error + u"Não existe a mensagem número "_s + QString::number(AMsgNumber) + u'.';
        return 0;
    }
    if (!POP3Connect())
        return 0;
    const int number = pop3.SessionNumbers.value(pop3.Snapshot[AMsgNumber - 1]);
    if (number == 0)
        fLastErrorText = kPop3Error + u"A mensagem número "_s + QString::number(AMsgNumber) +
                         u" já não está no servidor."_s;
    return number;
}

bool TtlCurlMailTransporter::GetMessageHeader(int AMsgNumber, TtlMailMessage *AMessage)
{
    fLastErrorText.clear();
    fLastMessageRefused = false;
    if (!AMessage)
        return false;
    QByteArray header;
    bool whole = false;
    // A session lost on the way: once more in a new one.
    for (int attempt = 0; attempt < 2 && !whole; ++attempt) {
        const int number = SessionNumber(AMsgNumber);
        if (number == 0)
            return false;
        TPop3 &pop3 = *fPop3;
        pop3.BeginMessage(pop3.Snapshot[AMsgNumber - 1]);
        auto charged = Finally([&pop3] { pop3.EndMessage(); });
        header.clear();
        bool ended = false;
        bool tooLong = false;
        const auto take = [&](const QByteArray &ALine) {
            if (ended)
                return true; // TOP n 0 sends the empty line, and nothing after it
            if (ALine.isEmpty()) {
                ended = true;
                return true;
            }
            header += ALine + "\r\n";
            tooLong = header.size() > kMaxHeaderBytes;
            return !tooLong;
        };
        QByteArray status;
        QString text;
        bool ok = pop3.Command("TOP " + QByteArray::number(number) + " 0", status, text, TPop3Step::Transfer);
        if (ok) {
            ok = pop3.ReadBody(take, text);
        } else if (pop3.Connected) {
            // No TOP on this server: the headers of RETR, and the session is closed after them
            // rather than read to the end of a message that may never be read.
            ok = pop3.Command("RETR " + QByteArray::number(number), status, text, TPop3Step::Transfer)
                 && pop3.ReadBody([&](const QByteArray &ALine) { return take(ALine) && !ended; }, text);
            if (!ok && ended && !tooLong)
                ok = true;
        }
        if (tooLong) {
            fLastErrorText = kPop3Error + u"A mensagem número %1 tem cabeçalhos de mais de %2 KiB: não é uma "
                                          "mensagem de email."_s.arg(AMsgNumber).arg(kMaxHeaderBytes >> 10);
            fLastMessageRefused = true;
            return false;
        }
        if (!ok) {
            fLastErrorText = text;
            if (pop3.Connected)
                return false; // the server refused: no second try
            if (RunStopRequested())
                return false;
            continue;
        }
        whole = true;
    }
    if (!whole)
        return false;
    QString text;
    if (!ReadMailHeader(header, *AMessage, text)) {
        fLastErrorText = kPop3Error + u"Mensagem número "_s + QString::number(AMsgNumber) + u": "_s + text;
        fLastMessageRefused = true;
        return false;
    }
    AMessage->UID = fPop3->Snapshot[AMsgNumber - 1];
    return true;
}

bool TtlCurlMailTransporter::GetMessage(int AMsgNumber, TtlMailMessage *AMessage)
{
    fLastErrorText.clear();
    fLastMessageRefused = false;
    if (!AMessage)
        return false;
    if (fTempFolder.isEmpty()) {
        fLastErrorText = kPop3Error + u"Não há pasta temporária para a mensagem."_s;
        return false;
    }
    const std::int64_t ceiling = fLimits.MaxMessageBytes();
    const auto refuse = [&](std::int64_t ASize, bool AListed) {
        fLastErrorText = kPop3Error
                         + u"A mensagem número %1 passa dos %2 MiB que uma mensagem pode ter (MAIL_MAX_MESSAGE_MB): "
                           "não é lida (%3 %4 bytes)."_s.arg(AMsgNumber)
                               .arg(fLimits.MaxMessageMB)
                               .arg(AListed ? u"o servidor indica"_s : u"chegaram mais de"_s)
                               .arg(ASize);
        fLastMessageRefused = true;
        return false;
    };

    // The message goes into a file of its own in the temporary folder, never whole into memory.
    const QString rawName = NewPartName(fTempFolder, u"mail"_s) + kRawSuffix;
    const int fd = CreateNewFile(rawName);
    if (fd < 0) {
        fLastErrorText = kPop3Error + u"Não foi possível criar "_s + rawName + u": "_s + SystemErrorText();
        return false;
    }
    auto removeRaw = Finally([&] { QFile::remove(rawName); });
    {
        QFile raw;
        raw.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
        // A session lost on the way: once more in a new one.
        bool fetched = false;
        for (int attempt = 0; attempt < 2 && !fetched; ++attempt) {
            const int number = SessionNumber(AMsgNumber);
            if (number == 0)
                return false;
            TPop3 &pop3 = *fPop3;
            pop3.BeginMessage(pop3.Snapshot[AMsgNumber - 1]);
            auto charged = Finally([&pop3] { pop3.EndMessage(); });
            // The size the server lists first: a message past the ceiling is not read at all.
            QByteArray status;
            QString text;
            if (!pop3.Command("LIST " + QByteArray::number(number), status, text)) {
                fLastErrorText = text;
                if (pop3.Connected || RunStopRequested())
                    return false;
                continue;
            }
            const std::int64_t listed = status.simplified().split(' ').value(1).toLongLong();
            if (listed > ceiling)
                return refuse(listed, true);
            bool written = raw.seek(0) && raw.resize(0);
            std::int64_t size = 0;
            bool runBound = false;
            // What came counts against the run's bounds, whole or not.
            auto counted = Finally([&] { fFetchBudget.Count(size); });
            fetched = pop3.Command("RETR " + QByteArray::number(number), status, text, TPop3Step::Transfer)
                      && pop3.ReadBody(
                          [&](const QByteArray &ALine) {
                              // Whatever the list said: the ceiling holds for the bytes that come.
                              size += ALine.size() + 2;
                              if (size > ceiling)
                                  return false;
                              if (size > fFetchBudget.BytesLeft()) {
                                  runBound = true;
                                  return false;
                              }
                              written = written && raw.write(ALine) == ALine.size() && raw.write("\r\n", 2) == 2;
                              return true;
                          },
                          text);
            if (size > ceiling)
                return refuse(ceiling, false);
            if (runBound) {
                fLastErrorText = kPop3Error + fFetchBudget.SpentText(size) + u": a mensagem fica no servidor."_s;
                pop3.Drop(); // the rest of it is not read
                return false;
            }
            if (!fetched) {
                fLastErrorText = text;
                if (pop3.Connected || RunStopRequested() || fFetchBudget.TimeSpent())
                    return false; // the server refused, the program ends or the run's time is up: no second try
                continue;
            }
            if (!written || !raw.flush()) {
                fLastErrorText = kPop3Error + u"Não foi possível escrever "_s + rawName + u": "_s + raw.errorString();
                return false;
            }
        }
        if (!fetched)
            return false;
        fLastErrorText.clear();
    }

    TtlMailMessage &work = *fMESSAGE;
    work.Clear();
    QString text;
    if (!ReadMailMime(rawName, fTempFolder, work, text)) {
        fLastErrorText = kPop3Error + u"Mensagem número "_s + QString::number(AMsgNumber) + u": "_s + text;
        return false;
    }
    work.UID = fPop3->Snapshot[AMsgNumber - 1];

    AMessage->CopyFrom(&work);
    AMessage->IsOk = true;
    return true;
}

bool TtlCurlMailTransporter::DeleteMessage(int AMsgNumber)
{
    fLastErrorText.clear();
    if (!POP3Connect()) {
        const QString why = fLastErrorText;
        fLastErrorText = u"Erro: [POP3]. Falha ao efectuar ligação ao servidor de POP3."_s;
        if (!why.isEmpty())
            fLastErrorText += u' ' + why;
        return false;
    }
    if (GetMessageCount() == 0 && !fLastErrorText.isEmpty())
        return false;
    TPop3 &pop3 = *fPop3;
    if (AMsgNumber < 1 || AMsgNumber > pop3.Snapshot.size()) {
        fLastErrorText = kPop3Error + u"Não existe a mensagem número "_s + QString::number(AMsgNumber) + u'.';
        return false;
    }
    const QString id = pop3.Snapshot[AMsgNumber - 1];
    // A session lost on the way: once more in a new one (which makes the lost session's
    // deletions again).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 && !POP3Connect())
            return false;
        if (pop3.Deleted.contains(id))
            return true;
        const int number = pop3.SessionNumbers.value(id);
        if (number == 0) {
            fLastErrorText = kPop3Error + u"A mensagem número "_s + QString::number(AMsgNumber) +
                             u" já não está no servidor."_s;
            return false;
        }
        // The number must still name the message of the snapshot in this session.
        QByteArray status;
        QString text;
        if (!pop3.Command("UIDL " + QByteArray::number(number), status, text, TPop3Step::Closing)) {
            fLastErrorText = text;
            if (pop3.Connected)
                return false;
            continue;
        }
        const QList<QByteArray> fields = status.simplified().split(' ');
        if (fields.size() != 2 || fields[0].toInt() != number || QString::fromLatin1(fields[1]) != id) {
            fLastErrorText = kPop3Error + u"A mensagem número "_s + QString::number(AMsgNumber) +
                             u" mudou no servidor: não foi eliminada."_s;
            return false;
        }
        if (!pop3.Command("DELE " + QByteArray::number(number), status, text, TPop3Step::Closing)) {
            fLastErrorText = text;
            if (pop3.Connected)
                return false;
            continue;
        }
        pop3.Deleted << id;
        fLastErrorText.clear();
        return true;
    }
    return false;
}

bool TtlCurlMailTransporter::TestSMTPConnect(const QString &AServerName, const QString &AUserName,
                                             const QString &APassword, int AServerPort, int ASSL)
{
    if (AServerName.isEmpty() || AUserName.isEmpty() || APassword.isEmpty())
        return false;
    TCurlHandle handle;
    QString text;
    if (!ConnectOnly(handle, false, {AServerName, AUserName, APassword, AServerPort, ASSL}, fCAFile, fLimits, text)) {
        fLastErrorText = text;
        return false;
    }
    return true;
}

bool TtlCurlMailTransporter::TestPOP3Connect(const QString &AServerName, const QString &AUserName,
                                             const QString &APassword, int AServerPort, int ASSL)
{
    if (AServerName.isEmpty() || AUserName.isEmpty() || APassword.isEmpty())
        return false;
    TCurlHandle handle;
    QString text;
    if (!ConnectOnly(handle, true, {AServerName, AUserName, APassword, AServerPort, ASSL}, fCAFile, fLimits, text)) {
        fLastErrorText = text;
        return false;
    }
    return true;
}

void TtlCurlMailTransporter::Disconnect()
{
    ClosePOP3Connection();
    CloseSMTPConnection();
}
