/*
 * Carries a task's exchange files by e-mail and keeps each exchange as a row of MESSAGES, with its
 * files in MESSAGE_FILES. Going out, Send builds the message, hands it to the transporter and
 * stores it as an "O" row. Coming in, Receive judges each message from its headers, then stores it
 * as an "I" row or books it as a confirmation on the "O" row with its GUID, and deletes what it
 * handled only after the loop. Later PendingRows or SentRows list the rows, RestoreFiles writes
 * their files back, and the status methods mark, set aside or confirm them. The task's ID and the
 * GUID, both without braces, tie all of this together.
 */
#include "exchange/tlTaskMailers.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlDBUtils.h"
#include "engine/tlTaskExecuter.h"
#include "exchange/tlAppliedUnits.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlTransferBounds.h"
#include "foundation/util/StrUnit.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The values of MESSAGES.IN_OUT. The queries below also write 'I' and 'O' as literals, so a change
// here must be made there too.
const QString kIn = u"I"_s;
const QString kOut = u"O"_s;
// Why a second message under an identifier already stored waits for a person.
const QString kDuplicateReason = u"tem o identificador de outra mensagem já recebida, com outro conteúdo"_s;

// GUIDs are stored and looked up without braces, while subjects and log lines carry them with
// braces. Every GUID that goes into a query passes through here, or the comparison finds no row;
// GetBracedGUID is the way back.
QString WithoutBraces(const QString &AGUID)
{
    return QString(AGUID).remove(u'{').remove(u'}');
}

// A text from outside kept whole in a column of the logs database.
QString StorableText(const QString &AText)
{
    return WithCodesOutsideAnsi(AText);
}

// Tests each UTF-16 unit, so a character made of two surrogates is tested as two. Attachment names
// are refused on this test rather than altered by StorableText, because a file has to come back
// under the very name it was sent with.
bool IsStorable(const QString &AText)
{
    for (const QChar c : AText)
        if (ToAnsiChar(c.unicode()) < 0)
            return false;
    return true;
}

// Entries that reduce to nothing are dropped, so an empty result means that there is no usable
// address; Send relies on that to detect a task without recipients.
QStringList BareAddresses(const QString &ACommaText)
{
    QStringList result;
    for (const QString &entry : SplitCommaText(ACommaText))
        if (const QString bare = BareAddress(entry); !bare.isEmpty())
            result << bare;
    return result;
}

// AList must hold bare addresses already: only AAddress is reduced here.
bool ContainsAddress(const QStringList &AList, const QString &AAddress)
{
    return AList.contains(BareAddress(AAddress), Qt::CaseInsensitive);
}

// AContent into AFolder under AName, whole or not at all: written under a name made here and
// renamed once complete (a name of 255 characters, which a sender may give, leaves no room for
// anything added to it).
bool WriteFileWhole(const QString &AFolder, const QString &AName, const QByteArray &AContent, QString &AWhy)
{
    // The part file lies in the target folder itself, so the rename below stays within one file
    // system and replaces the name in a single step.
    const QString part = JoinPath(AFolder, u".anexo-%1.tmp"_s.arg(QRandomGenerator::global()->generate64(), 0, 16));
    // O_EXCL makes the open fail if the name exists already, even as a symbolic link, so an
    // existing file is never written through.
    const int fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0640);
    if (fd < 0) {
        // errno is read at once, before another call can overwrite it.
        AWhy = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    bool done = false;
    // Covers each way out after the open: until done is set, the part file is removed.
    auto removePart = Finally([&] {
        if (!done)
            QFile::remove(part);
    });
    QFile file;
    // AutoCloseHandle passes the descriptor to the QFile, which closes it on the early returns
    // too.
    file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    // QFile buffers its writes, so a full disk may show only at the flush. It is forced here
    // because close() reports nothing that the code looks at.
    if (file.write(AContent) != AContent.size() || !file.flush()) {
        AWhy = file.errorString();
        return false;
    }
    file.close();
    // std::rename replaces a file that already has the final name, where QFile::rename would
    // refuse. A unit restored a second time therefore overwrites its earlier copy.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(JoinPath(AFolder, AName)).constData()) != 0) {
        AWhy = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    done = true;
    return true;
}

// The files of the temporary folder that hold a message's attachments: where the transporter
// saved a received one, the names themselves for one to send.
QStringList SavedFilesOf(const TtlMailMessage &AMessage)
{
    // The result has as many entries as FileList in either case, so callers may use one index for
    // both lists.
    return AMessage.SavedFiles.size() == AMessage.FileList.size() && !AMessage.SavedFiles.isEmpty()
               ? AMessage.SavedFiles
               : AMessage.FileList;
}

// A short transaction of its own on the logs database: the log lines, written on the task's
// logs transaction meanwhile, neither commit nor undo it.
struct TLogsWork
{
    // Opens the transaction at once. The user of the struct must call Tr.Commit() after its last
    // statement; leaving the scope in another way, by a return or an exception, undoes the work.
    explicit TLogsWork(TpFIBDatabase &ADatabase)
    {
        Tr.SetDefaultDatabase(&ADatabase);
        Tr.TRParams() = FIBWriteNoWaitParams();
        Q.SetDatabase(&ADatabase);
        Q.SetTransaction(&Tr);
        Tr.StartTransaction();
    }
    // The transaction's destructor rolls back what was not committed.
    TpFIBTransaction Tr;
    // Declared after Tr, so that the query is destroyed before the transaction it runs on.
    TpFIBQuery Q;
};

} // namespace

// ---------------------------------------------------------------- markers and texts

const TtlMailMarkers &TtlMailMarkers::Defaults()
{
    static const TtlMailMarkers markers{u"{182CFA37-4BA3-466A-A0E1-0E77FDA778A0}"_s,
                                        u"{A6DF7673-C280-467A-96F5-0FABED81EC97}"_s};
    return markers;
}

// The two markers are taken as a pair or not at all. A key left empty takes its default first, and
// then both must be braced GUIDs and differ. For example, a data key set to the default
// confirmation marker, with no confirmation key, gives two equal markers, and both defaults stay
// in force.
TtlMailMarkers TtlMailMarkers::FromIniFile(const QString &AIniFileName)
{
    TtlMailMarkers markers = Defaults();
    if (AIniFileName.isEmpty())
        return markers;
    try {
        const TMyIniFile ini(AIniFileName, kTrovelinkIniSection);
        const QString data = ini.ReadKey(kMailDataMarkerKey).trimmed();
        const QString confirmation = ini.ReadKey(kMailConfirmationMarkerKey).trimmed();
        TtlMailMarkers read{data.isEmpty() ? markers.Data : data,
                            confirmation.isEmpty() ? markers.Confirmation : confirmation};
        // The comparison ignores letter case because the message bodies are matched that way;
        // markers differing only in case would not tell the two kinds apart.
        if (IsBracedGUID(read.Data) && IsBracedGUID(read.Confirmation)
            && read.Data.compare(read.Confirmation, Qt::CaseInsensitive) != 0)
            markers = read;
    } catch (const EStreamError &) {
        // An unreadable settings file leaves the defaults.
    }
    return markers;
}

// A text that already has an opening brace comes back unchanged, so it can be applied twice
// without doubling the braces.
QString GetBracedGUID(const QString &AGUID)
{
    return AGUID.contains(u'{') ? AGUID : u'{' + AGUID + u'}';
}

// The length is 32 hexadecimal digits, 4 hyphens and 2 braces, 38 in all. \z is used rather than
// $, which would also accept a line break at the end.
bool IsBracedGUID(const QString &AText)
{
    static const QRegularExpression guid(
        u"\\A\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}\\z"_s);
    return AText.size() == 38 && guid.match(AText).hasMatch();
}

// Reduces an address to the form in which all comparisons here are made; letter case is kept and
// left to the comparison. "Name" <a@x> gives a@x, and so does 'a@x'. An address that is blank or
// has empty brackets gives an empty text, which callers treat as no address.
QString BareAddress(const QString &AAddress)
{
    QString text = AAddress.trimmed();
    // "Name" <a@x>: the part between the last angle brackets.
    const qsizetype open = text.lastIndexOf(u'<');
    if (open >= 0) {
        // With no closing bracket the length is -1, which takes everything to the end: "Name <a@x"
        // still gives a@x.
        const qsizetype close = text.indexOf(u'>', open);
        text = text.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    while (text.startsWith(u'<'))
        text.remove(0, 1);
    // A closing bracket without an opening one, as in "a@x>", was not touched by the step above.
    while (text.endsWith(u'>'))
        text.chop(1);
    text = text.trimmed();
    // The size is tested first: front() may not be called on an empty text, and a single quote
    // mark would otherwise count as both ends of a pair.
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
        text = text.mid(1, text.size() - 2).trimmed();
    return text;
}

// Compares bare addresses but returns the task's own spelling of the missing ones. With ATaskTo
// "a@x,b@x" and ADeliveredTo "A@x" the result is "b@x", or "Confirmações em Falta [1]: b@x" with
// the caption. An empty result means that nobody is missing.
QString GetMissingConfirmations(const QString &ADeliveredTo, const QString &ATaskTo, bool AWithCaption)
{
    const QStringList delivered = BareAddresses(ADeliveredTo);
    QStringList missing;
    for (const QString &entry : SplitCommaText(ATaskTo))
        if (!entry.trimmed().isEmpty() && !ContainsAddress(delivered, entry))
            missing << entry.trimmed();
    if (missing.isEmpty())
        return {};
    const QString text = missing.join(u", "_s);
    return AWithCaption ? u"Confirmações em Falta [%1]: "_s.arg(missing.size()) + text : text;
}

// A row without recipients has nobody missing and so counts as complete.
bool IsDeliveryComplete(const QString &ADeliveredTo, const QString &ATaskTo)
{
    return GetMissingConfirmations(ADeliveredTo, ATaskTo, false).isEmpty();
}

// A repeated confirmation from one address changes nothing, whatever its letter case: "a@x" plus
// "A@x" stays "a@x", while "a@x" plus "b@x" becomes "a@x,b@x".
QString AddToCommaText(const QString &AAddress, const QString &ADeliveredTo)
{
    const QString bare = BareAddress(AAddress);
    if (bare.isEmpty() || ContainsAddress(BareAddresses(ADeliveredTo), bare))
        return ADeliveredTo;
    return ADeliveredTo.isEmpty() ? bare : ADeliveredTo + u',' + bare;
}

// Returns the reason for refusing the name, or an empty text when it can be used. Length is
// limited both in characters and in encoded bytes: 200 letters "ã" are within 255 characters but
// take 400 bytes in UTF-8. The test for a plain name comes first because its message escapes
// control characters, while the one for the extension shows the name as it is.
QString AttachmentNameFault(const QString &AName)
{
    // It becomes a file of that name when the message is read from storage.
    if (!IsSafeFileName(AName) || AName.size() > 255 || QFile::encodeName(AName).size() > 255)
        return u"O anexo %1 não tem um nome de ficheiro simples"_s.arg(EscapeControlCharacters(AName));
    const QString extension = ExtractFileExt(AName).toLower();
    if (extension != u".7z"_s && extension != u".xsv"_s && extension != u".xml"_s)
        return u"O anexo %1 não é um ficheiro de troca (.7z, .xsv ou .xml)"_s.arg(AName);
    if (!IsStorable(AName))
        return u"O nome do anexo %1 tem caracteres que não podem ser guardados"_s.arg(StorableText(AName));
    return {};
}

// ---------------------------------------------------------------- the mailer

TtlTaskMailer::TtlTaskMailer(TtlTaskExecuter &ATaskExecuter, const TtlMailTransporterClass &AMailerClass)
    : fTaskExecuter(ATaskExecuter), fMailerClass(AMailerClass), fMailer(AMailerClass(this)),
      fMarkers(TtlMailMarkers::FromIniFile(GIniFileName))
{
    fMailer->SetTempFolder(Task().TempFolder());
}

TtlTaskMailer::~TtlTaskMailer() = default;

TtlSyncTask &TtlTaskMailer::Task() const
{
    return fTaskExecuter.SyncTask();
}

void TtlTaskMailer::WriteEventLog(const QString &AText) const
{
    fTaskExecuter.Context().Log().WriteEventLog(AText);
}

void TtlTaskMailer::WriteErrorLog(const QString &AText) const
{
    fTaskExecuter.Context().Log().WriteErrorLog(AText);
}

TpFIBDatabase *TtlTaskMailer::LogsDatabase() const
{
    // Null when the database does not open. Callers must test for it before building a TLogsWork,
    // which takes a reference.
    return Task().OpenSyncDB() ? Task().tlLogsDB() : nullptr;
}

// Returns the address as the task lists it, not as the message spells it, so confirmations and
// DELIVERED_TO use the task's spelling. A message from "Name <A@X>" with a@x in the list gives
// a@x; an empty result means that the sender is not listed.
QString TtlTaskMailer::ListedSender(const QString &AFrom) const
{
    const QString from = BareAddress(AFrom);
    if (from.isEmpty())
        return {};
    for (const QString &entry : Task().POP3EmailsList())
        if (const QString listed = BareAddress(entry); listed.compare(from, Qt::CaseInsensitive) == 0)
            return listed;
    return {};
}

// Reads the settings from the task at each call. SendConfirmation does not call this itself, so it
// works with what the last Send or Receive set.
void TtlTaskMailer::SetSMTPInfo()
{
    const TtlSyncTask &task = Task();
    fMailer->SetTempFolder(task.TempFolder());
    fMailer->SetSMTPInfo(task.SMTPServer(), task.SMTPUserName(), task.SMTPPassWord(), task.SMTPPort(), task.SMTPSsl());
}

// ---------------------------------------------------------------- sending

bool TtlTaskMailer::Send(const QStringList &AFiles, const QString &AGUID, const QString &AEmails, bool ASaveMessage)
{
    fLastErrorText.clear();
    // Without files there is nothing to exchange: no message, no row and no error text, only
    // false.
    if (AFiles.isEmpty())
        return false;
    SetSMTPInfo();
    // AEmails narrows the message to some of the recipients, as when it is sent again to those who
    // did not confirm; empty means all of the task's recipients.
    const QString recipients = AEmails.isEmpty() ? ToCommaText(Task().SMTPEmailsList()) : AEmails;
    std::unique_ptr<TtlMailMessage> message = fMailer->CreateMessageObject();
    message->From = BareAddress(Task().LocalEmailAddress());
    message->ToList = BareAddresses(recipients);
    for (const QString &file : AFiles)
        message->FileList << ExtractFileNamePart(file);
    // The receiving side recognises a data message only when it finds both the subject prefix and
    // the body marker, and it takes the exchange's identifier from this subject.
    message->Subject = kDataSubjectPrefix + GetBracedGUID(AGUID);
    message->Body = QStringList{fMarkers.Data};
    // IsOk is stored as TASK_OK. It stays false on each path where the message does not go out,
    // which is how SentRows(false) finds the row again.
    message->IsOk = false;
    if (!fMailer->HasSMTPInfo()) {
        fLastErrorText = u"Faltam dados do servidor de SMTP da tarefa (servidor, utilizador ou palavra-passe): a "
                         "mensagem não foi enviada."_s;
        WriteErrorLog(fLastErrorText);
    } else if (message->ToList.isEmpty()) {
        fLastErrorText = u"A tarefa não tem destinatários de email: a mensagem não foi enviada."_s;
        WriteErrorLog(fLastErrorText);
    } else if (fMailer->SendMessage(message.get(), false)) {
        message->IsOk = true;
    } else {
        fLastErrorText = fMailer->LastErrorText();
        WriteErrorLog(fLastErrorText.isEmpty() ? u"Erro: [SMTP] a mensagem não foi enviada."_s : fLastErrorText);
    }
    // Sent or not: an unsent row goes again with the next export. A message that went out
    // without its row is never confirmed nor resent: that fails the send too.
    if (ASaveMessage && !SaveMessage(*message, kOut)) {
        // An error from the sending itself is kept, being the earlier cause; this text is set only
        // when the storing alone failed.
        if (fLastErrorText.isEmpty())
            fLastErrorText = u"A mensagem %1 não foi guardada."_s.arg(GetBracedGUID(AGUID));
        return false;
    }
    return message->IsOk;
}

// Stores nothing: if the confirmation does not go out, the other site's row stays incomplete. When
// its data message comes again, StoreMessage recognises the content and Receive answers it once
// more.
bool TtlTaskMailer::SendConfirmation(const QString &AGUID, const QString &ARecipient)
{
    if (AGUID.isEmpty())
        return false;
    std::unique_ptr<TtlMailMessage> message = fMailer->CreateMessageObject();
    message->From = BareAddress(Task().LocalEmailAddress());
    message->ToList = QStringList{BareAddress(ARecipient)};
    message->Subject = kConfirmationSubjectPrefix + GetBracedGUID(AGUID);
    message->Body = QStringList{fMarkers.Confirmation};
    if (fMailer->HasSMTPInfo() && fMailer->SendMessage(message.get(), false)) {
        WriteEventLog(u"Enviada mensagem de confirmação GUID: "_s + AGUID);
        return true;
    }
    WriteEventLog(u"Erro ao enviar a mensagem de confirmação GUID: "_s + AGUID);
    WriteErrorLog(fMailer->HasSMTPInfo()
                      ? fMailer->LastErrorText()
                      : u"Faltam dados do servidor de SMTP da tarefa (servidor, utilizador ou palavra-passe)."_s);
    return false;
}

// ---------------------------------------------------------------- receiving

bool TtlTaskMailer::IsDataMessage(const TtlMailMessage &AMessage) const
{
    // The prefix may stand anywhere in the subject, so "Re: " before it does no harm. The marker
    // has to be a whole line of the body, because contains() on a string list compares complete
    // entries.
    return AMessage.Subject.contains(kDataSubjectPrefix) && AMessage.Body.contains(fMarkers.Data, Qt::CaseInsensitive);
}

bool TtlTaskMailer::IsConfirmationMessage(const TtlMailMessage &AMessage) const
{
    return AMessage.Subject.contains(kConfirmationSubjectPrefix)
           && AMessage.Body.contains(fMarkers.Confirmation, Qt::CaseInsensitive);
}

// Takes the text from the first "{" to the first "}", braces included. Without such a pair it
// takes what follows the first ", ", or else all but the first character, and adds braces: "abc,
// 123" gives "{123}". The result may be no GUID at all, so CheckMessage tests it with
// IsBracedGUID.
QString TtlTaskMailer::GetMessageGUID(const TtlMailMessage &AMessage)
{
    const QString &subject = AMessage.Subject;
    if (subject.isEmpty())
        return {};
    const qsizetype open = subject.indexOf(u'{');
    const qsizetype close = subject.indexOf(u'}');
    // A "}" standing before the "{" would give a length of zero or less, so it does not count as a
    // pair.
    if (open >= 0 && close > open)
        return subject.mid(open, close - open + 1);
    const qsizetype comma = subject.indexOf(u", "_s);
    return u'{' + (comma >= 0 ? subject.mid(comma + 2) : subject.mid(1)) + u'}';
}

namespace {

// Why a received data message cannot be taken as an exchange (empty when it can).
QString ExchangeFault(const TtlMailMessage &AMessage, bool APasswordTask)
{
    // A fault that the transporter found comes first, since the list of attachments may then not
    // tell the whole story.
    if (!AMessage.AttachmentFault.isEmpty())
        return AMessage.AttachmentFault;
    QSet<QString> seen;
    for (const QString &name : AMessage.FileList) {
        if (const QString fault = AttachmentNameFault(name); !fault.isEmpty())
            return fault;
        if (seen.contains(name.toLower()))
            return u"Dois anexos da mensagem têm o nome %1"_s.arg(name);
        // Names are compared in lower case because RestoreFiles finds contents by the lower-case
        // name: "A.7z" and "a.7z" would be one entry there, and one file would be lost.
        seen.insert(name.toLower());
        // Anyone who can mail the site could send such a file: only archives are taken.
        if (APasswordTask && ExtractFileExt(name).toLower() != u".7z"_s)
            return u"O ficheiro %1 não vem num arquivo cifrado com a senha da tarefa"_s.arg(name);
    }
    return {};
}

} // namespace

// The order of the tests matters: a message from an unlisted sender is given that code whatever
// else is wrong with it. The GUID is required of both kinds of message, the attachment rules apply
// to data messages alone, and a data message without attachments passes.
int TtlTaskMailer::CheckMessage(const TtlMailMessage &AMessage) const
{
    if (ListedSender(AMessage.From).isEmpty())
        return tlmcUnlistedSender;
    if (!IsDataMessage(AMessage) && !IsConfirmationMessage(AMessage))
        return tlmcNotOurs;
    if (!IsBracedGUID(GetMessageGUID(AMessage)))
        return tlmcNotOurs;
    if (IsDataMessage(AMessage)
        && !ExchangeFault(AMessage, Task().ZipActive() && !Task().ZipPassword().isEmpty()).isEmpty())
        return tlmcNotOurs;
    return tlmcAccepted;
}

// Fills AMessages with the newly stored data messages only. False means that something stayed on
// the server, was refused from a listed sender or was set aside as a duplicate; a mailbox that
// cannot be read at all ends in EAbort instead.
bool TtlTaskMailer::Receive(std::vector<std::unique_ptr<TtlMailMessage>> &AMessages)
{
    fLastErrorText.clear();
    const TtlSyncTask &task = Task();
    if (task.TempFolder().isEmpty()) {
        fLastErrorText = u"A tarefa não tem pasta temporária: não foram lidas mensagens."_s;
        WriteErrorLog(fLastErrorText);
        return false;
    }
    fMailer->SetTempFolder(task.TempFolder());
    fMailer->SetPOP3Info(task.POP3Server(), task.POP3UserName(), task.POP3PassWord(), task.POP3Port(), task.POP3Ssl());
    // Confirmations may go out while the mailbox is being read, so the sending side has to be set
    // up as well.
    SetSMTPInfo();
    if (!fMailer->HasPOP3Info()) {
        fLastErrorText = u"Faltam dados do servidor de POP3 da tarefa (servidor, utilizador ou palavra-passe): não "
                         "foram lidas mensagens."_s;
        WriteErrorLog(fLastErrorText);
        return false;
    }
    WriteEventLog(u"A ligar ao servidor de email [POP3]."_s);
    TtlRunFetchBudget &budget = fMailer->FetchBudget();
    budget.Begin();
    const int count = fMailer->GetMessageCount();
    // Disconnects on each way out, the EAbort below included. In POP3 deletions take effect when
    // the session ends, so this has to come after the delete loop at the end.
    auto done = Finally([&] {
        WriteEventLog(u"Recebidas (%1) mensagens."_s.arg(count));
        fMailer->Disconnect();
    });
    // Failure is told by the error text, as a count of zero may also mean an empty mailbox.
    if (!fMailer->LastErrorText().isEmpty()) {
        fLastErrorText = fMailer->LastErrorText();
        WriteEventLog(u"Erro ao obter mensagens do servidor!"_s);
        WriteErrorLog(fLastErrorText);
        throw EAbort();
    }
    WriteEventLog(u"Existem (%1) mensagens no servidor."_s.arg(count));
    // count covers only what this run reads. With count 50 and later 20, the line reports 70
    // messages, 50 read and 20 left.
    if (const int later = fMailer->MessagesLeftForLater(); later > 0)
        WriteErrorLog(u"A caixa de correio tem %1 mensagens e lêem-se %2 por execução: %3 ficam para a próxima."_s
                          .arg(count + later)
                          .arg(count)
                          .arg(later));
    // This must stay the same condition as in CheckMessage, or a message refused there for a file
    // that is no archive would be logged below without its reason.
    const bool passwordTask = task.ZipActive() && !task.ZipPassword().isEmpty();
    // A message left on the server for the next run is an import that fell short.
    bool result = true;
    // The numbers of the messages that are finished with: stored, booked or turned away. A number
    // missing from this list keeps its message on the server for the next run.
    QList<int> handled;
    for (int i = 1; i <= count; ++i) {
        if (RunStopRequested()) {
            WriteErrorLog(u"O programa vai terminar: as mensagens a partir da número %1 ficam no servidor para a "
                          "próxima execução."_s.arg(i));
            result = false;
            // Leaves only the loop, so that the messages already handled are still deleted below.
            break;
        }
        if (budget.Spent()) {
            // Messages that failed to download stay too, so the number comes from handled and not
            // from i. With count 10, i = 6 and one failure among the first five, handled has 4
            // entries and 6 messages stay.
            WriteErrorLog(u"%1: ficam %2 mensagens no servidor para a próxima execução."_s.arg(budget.SpentText())
                              .arg(count - handled.size()));
            result = false;
            break;
        }
        WriteEventLog(u"A receber a mensagem (%1)."_s.arg(i));
        std::unique_ptr<TtlMailMessage> message = fMailer->CreateMessageObject();
        // The sender first, from the headers alone: of a message from an address the task does
        // not list nothing is read further, written to disk or stored.
        if (!fMailer->GetMessageHeader(i, message.get())) {
            // A refused message would fail in the same way each time, so it is deleted; any other
            // failure leaves it for the next run.
            if (fMailer->LastMessageRefused()) {
                // Not mail at all: it goes, as mail that is not the program's own does.
                WriteErrorLog(u"Mensagem número %1 rejeitada: %2"_s.arg(i).arg(fMailer->LastErrorText()));
                WriteEventLog(u"Mensagem rejeitada @%1. De:"_s.arg(int(tlmcNotOurs)));
                handled << i;
                continue;
            }
            WriteEventLog(u"Erro ao descarregar a mensagem: %1"_s.arg(i));
            WriteErrorLog(fMailer->LastErrorText());
            result = false;
            // One message that cannot be read does not hold back the ones after it.
            continue;
        }
        // As a log line may show it: nothing from outside starts a line of its own.
        const QString from = StorableText(EscapeControlCharacters(message->From));
        if (ListedSender(message->From).isEmpty()) {
            WriteEventLog(u"Mensagem rejeitada @%1. De:%2"_s.arg(int(tlmcUnlistedSender)).arg(from));
            handled << i;
            continue;
        }
        if (!fMailer->GetMessage(i, message.get())) {
            if (fMailer->LastMessageRefused()) {
                // It can never be stored here: it goes, as mail that cannot be an exchange does,
                // rather than fail every run. Its sender, never confirmed, sends it again.
                WriteErrorLog(u"Mensagem de %1 rejeitada: %2"_s.arg(from, fMailer->LastErrorText()));
                WriteEventLog(u"Mensagem rejeitada @%1. De:%2"_s.arg(int(tlmcNotOurs)).arg(from));
                handled << i;
                // Unlike mail from unknown senders, this came from a listed one, so the run counts
                // as short of an exchange.
                result = false;
                continue;
            }
            // It stays on the server and is read again next time.
            WriteEventLog(u"Erro ao descarregar a mensagem: %1"_s.arg(i));
            WriteErrorLog(fMailer->LastErrorText());
            result = false;
            continue;
        }
        // What the transporter saved is not left in the temporary folder: the stored copy is
        // the source from here on.
        auto removeSaved = Finally([&task, saved = SavedFilesOf(*message)] {
            // The names are copied into the capture because message may have been moved into
            // AMessages, and be null, by the time this runs. Each name is tested so that the
            // removal cannot reach outside the temporary folder.
            for (const QString &name : saved)
                if (IsSafeFileName(name))
                    QFile::remove(JoinPath(task.TempFolder(), name));
        });
        const int code = CheckMessage(*message);
        if (code != tlmcAccepted) {
            if (code == tlmcNotOurs) {
                // A message that carries the program's own marks gets an error line with the
                // reason. Other mail from a listed sender is turned away with the event line
                // alone.
                if (IsDataMessage(*message) || IsConfirmationMessage(*message)) {
                    const QString guid = GetMessageGUID(*message);
                    const QString why = !IsBracedGUID(guid)
                                            ? u"O identificador %1 da mensagem não é um GUID entre "
                                              "chavetas"_s.arg(StorableText(EscapeControlCharacters(guid)))
                                            : ExchangeFault(*message, passwordTask);
                    WriteErrorLog(u"Mensagem de %1 rejeitada: %2."_s.arg(from, why));
                }
            }
            WriteEventLog(u"Mensagem rejeitada @%1. De:%2"_s.arg(code).arg(from));
            handled << i;
            continue;
        }
        const QString guid = GetMessageGUID(*message);
        WriteEventLog(u"Mensagem recebida. De: %1 em %2"_s.arg(from, message->DateStr()));
        const QString sender = ListedSender(message->From);
        if (IsDataMessage(*message)) {
            // Stored as TASK_OK = 0, the state in which PendingRows lists a received row.
            message->IsOk = false;
            // Confirmed once its rows are written or it is set aside for good (the mailbox
            // source finishes it), so that a copy damaged on its way is sent again.
            switch (StoreMessage(*message, kIn)) {
            // The continue skips the line after the switch that marks the message as handled,
            // while each case ending in break reaches it and the message is deleted.
            case TtlReceived::Failed:
                result = false; // it stays on the server
                    continue;
            case TtlReceived::AgainAnswered:
                // Its sender lacks the confirmation it was given: it goes again.
                if (!message->FileList.isEmpty())
                    SendConfirmation(guid, sender);
                break;
            // The row is still to be read, or its copy did not read whole, so no confirmation is
            // due yet.
            case TtlReceived::AgainWaiting: break;
            // The message is stored and set aside, so it leaves the server, but the run is
            // reported as short because a person has to look at it.
            case TtlReceived::Duplicate: result = false; break;
            case TtlReceived::Stored: AMessages.push_back(std::move(message)); break;
            }
            handled << i;
            continue;
        }
        // ConfirmDelivery also succeeds for an identifier that has no sent row here, so such a
        // confirmation is deleted instead of coming back with each run.
        if (ConfirmDelivery(guid, sender))
            handled << i;
        else
            result = false;
    }
    // Deletion comes last, when the rows are already committed. If it fails, the message comes
    // again and StoreMessage recognises it by identifier and content, so it is not stored twice.
    for (const int i : std::as_const(handled))
        if (!fMailer->DeleteMessage(i)) {
            WriteErrorLog(fMailer->LastErrorText());
            WriteErrorLog(u"Erro ao eliminar a mensagem número #%1"_s.arg(i));
            result = false;
        }
    return result;
}

// ---------------------------------------------------------------- MESSAGES

bool TtlTaskMailer::SaveMessage(const TtlMailMessage &AMessage, const QString &AInOut)
{
    // Each outcome but Failed leaves the content in the database, whether stored now or found
    // there.
    return StoreMessage(AMessage, AInOut) != TtlReceived::Failed;
}

namespace {

// The content of a message as one digest: each attachment's name and bytes, in order.
QString ContentDigest(const QStringList &ANames, const QList<QByteArray> &AContents)
{
    // Names and contents go in with their lengths: a file a.7z with the bytes xyz adds
    // "4:a.7z3:xyz". Without the lengths, bytes could move between a name and its content, or
    // between two files, and give the same digest. Changing the algorithm or this layout would
    // make contents already stored look different, and their resends would be set aside as
    // duplicates.
    QCryptographicHash hash(kContentDigest);
    for (qsizetype i = 0; i < AContents.size(); ++i) {
        const QByteArray name = ExtractFileNamePart(ANames.value(i)).toUtf8();
        hash.addData(QByteArray::number(name.size()) + ':' + name + QByteArray::number(AContents.at(i).size()) + ':');
        hash.addData(AContents.at(i));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Reads the files into memory, looks up a received message among the rows of its GUID, then writes
// the row and its files in one transaction. A received message whose content is already there is
// only reported, as AgainAnswered or AgainWaiting, and writes nothing. A Duplicate is written as
// well, but already set aside.
TtlReceived TtlTaskMailer::StoreMessage(const TtlMailMessage &AMessage, const QString &AInOut)
{
    const QString guid = GetMessageGUID(AMessage);
    WriteEventLog(u"A criar/actualizar a tarefa no controlo de confirmações. GUID: "_s + guid);
    TtlSyncTask &task = Task();
    // Every file whole before anything is written; a received one from where the transporter
    // saved it, under the name its sender gave it.
    QList<QByteArray> contents;
    // Runs parallel to FileList: the file is opened under its local name and stored under the name
    // its sender gave it.
    const QStringList local = SavedFilesOf(AMessage);
    for (qsizetype i = 0; i < AMessage.FileList.size(); ++i) {
        const QString &name = AMessage.FileList.at(i);
        QFile file(JoinPath(task.TempFolder(), ExtractFileNamePart(local.at(i))));
        if (!IsSafeFileName(local.at(i)) || !file.open(QIODevice::ReadOnly)) {
            WriteErrorLog(u"A mensagem %1 não foi guardada: não foi possível ler o anexo %2 (%3)."_s.arg(
                guid, StorableText(EscapeControlCharacters(name)), file.errorString()));
            return TtlReceived::Failed;
        }
        contents << file.readAll();
    }
    TpFIBDatabase *db = LogsDatabase();
    if (!db) {
        WriteErrorLog(u"A mensagem %1 não foi guardada: a base de dados de logs não abre."_s.arg(guid));
        return TtlReceived::Failed;
    }
    // A sent row is dated by the task's own clock, a received one by the message's Date in UTC, or
    // by the current time when that is not valid.
    QDateTime at;
    if (AInOut == kOut)
        at = DateTimeFromDelphi(task.Now());
    else
        at = AMessage.Date.isValid() ? AMessage.Date.toUTC() : QDateTime::currentDateTimeUtc();
    // A sent row is one by its identifier; a received one by its identifier and content.
    const QString digest = AInOut == kIn ? ContentDigest(AMessage.FileList, contents) : QString();
    TtlReceived received = TtlReceived::Stored;
    QString firstAt;
    try {
        TLogsWork work(*db);
        TpFIBQuery &q = work.Q;
        if (AInOut == kIn) {
            q.SetSQL(u"SELECT DIGEST, TASK_OK, SET_ASIDE_AT, SET_ASIDE_UNREADABLE, AT_DATE, AT_TIME FROM MESSAGES "
                     "WHERE TASK_ID = ? AND IN_OUT = 'I' AND GUID = ? ORDER BY ID"_s);
            q.ExecWP({task.IDWithoutBraces(), WithoutBraces(guid)});
            // Goes through all the rows of this GUID, since several contents may stand beside each
            // other. Equal content ends the search even if an earlier row had already made it a
            // Duplicate.
            for (; !q.Eof(); q.Next()) {
                const QString stored = q.Fields()[0]->AsString();
                const bool read = q.Fields()[1]->AsInteger() == 1;
                const bool aside = !q.Fields()[2]->IsNull();
                const bool unreadable = q.Fields()[3]->AsInteger() == 1;
                const QString when = q.Fields()[4]->AsDateTime().date().toString(u"yyyy-MM-dd"_s) + u' '
                                     + q.Fields()[5]->Value().toTime().toString(u"HH:mm:ss"_s);
                // A row stored before contents were told apart is taken as this content.
                if (stored.isEmpty() || stored == digest) {
                    // A row that was read, or set aside although readable, has had its answer, so
                    // the confirmation may be repeated. A row still pending, or set aside as
                    // unreadable, gives AgainWaiting and no confirmation.
                    received = read || (aside && !unreadable) ? TtlReceived::AgainAnswered : TtlReceived::AgainWaiting;
                    firstAt = when;
                    break;
                }
                // Other content under its identifier: a resend of a copy that did not read whole
                // takes its place; anything else waits for a person beside the first.
                if (!(aside && unreadable && !read) && received == TtlReceived::Stored) {
                    received = TtlReceived::Duplicate;
                    // Only the first differing row gets here, because received is no longer Stored
                    // afterwards; in ID order that is the earliest one, whose time the error line
                    // reports.
                    firstAt = when;
                }
            }
            q.Close();
            if (received == TtlReceived::AgainAnswered || received == TtlReceived::AgainWaiting) {
                work.Tr.Commit();
                WriteEventLog(u"A mensagem %1 já foi recebida a %2 com este conteúdo: não é guardada de novo."_s.arg(
                    guid, firstAt));
                return received;
            }
        }
        // A sent row has the same digest each time, so storing it again updates the row instead of
        // adding one. DELIVERED_TO is not among the columns, so confirmations already booked
        // survive a resend. RETURNING gives the ID in both cases, for the files below.
        q.SetSQL(u"UPDATE OR INSERT INTO MESSAGES (TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, IN_OUT, TASK_FROM, "
                 "TASK_TO, GUID, DIGEST, TASK_OK, FILES, TEXT, STORAGE) VALUES (:TASK_ID, :PROCESS_ID, :AT_DATE, "
                 ":AT_TIME, :IN_OUT, :TASK_FROM, :TASK_TO, :GUID, :DIGEST, :TASK_OK, :FILES, :TEXT, :STORAGE) "
                 "MATCHING (TASK_ID, IN_OUT, GUID, DIGEST) RETURNING ID"_s);
        q.ParamByName(u"TASK_ID"_s)->SetAsString(task.IDWithoutBraces());
        q.ParamByName(u"PROCESS_ID"_s)->SetAsString(WithoutBraces(task.ExecuteID()));
        q.ParamByName(u"AT_DATE"_s)->SetAsDate(at.date());
        q.ParamByName(u"AT_TIME"_s)->SetAsTime(at.time());
        q.ParamByName(u"IN_OUT"_s)->SetAsString(AInOut);
        q.ParamByName(u"TASK_FROM"_s)->SetAsString(StorableText(AMessage.From));
        q.ParamByName(u"TASK_TO"_s)->SetAsString(StorableText(ToCommaText(AMessage.ToList)));
        q.ParamByName(u"GUID"_s)->SetAsString(WithoutBraces(guid));
        q.ParamByName(u"DIGEST"_s)->SetAsString(digest);
        // In a sent row this says that the message went out, in a received one that its exchange
        // has been read.
        q.ParamByName(u"TASK_OK"_s)->SetAsInteger(AMessage.IsOk ? 1 : 0);
        q.ParamByName(u"FILES"_s)->SetAsString(ToCommaText(AMessage.FileList));
        q.ParamByName(u"TEXT"_s)->SetAsString(StorableText(AMessage.Body.join(u"\r\n"_s)));
        // A single file is kept here as well as in MESSAGE_FILES; with none or several the column
        // is null, as it can hold only one content.
        if (contents.size() == 1)
            q.ParamByName(u"STORAGE"_s)->SetAsBytes(contents.constFirst());
        else
            q.ParamByName(u"STORAGE"_s)->Clear();
        q.ExecQuery();
        const qint64 id = q.Fields()[0]->AsInt64();
        q.Close();
        // Done in the same transaction as the row itself, so PendingRows cannot see the duplicate
        // as a message waiting to be read.
        if (received == TtlReceived::Duplicate) {
            q.SetSQL(u"UPDATE MESSAGES SET SET_ASIDE_AT = CURRENT_TIMESTAMP, SET_ASIDE_REASON = :REASON WHERE ID = :ID"_s);
            q.ParamByName(u"REASON"_s)->SetAsString(kDuplicateReason);
            q.ParamByName(u"ID"_s)->SetAsInt64(id);
            q.ExecQuery();
        }
        // When the statement above updated an existing row, its earlier files are still there and
        // would be joined by the new ones.
        q.SetSQL(u"DELETE FROM MESSAGE_FILES WHERE MESSAGE_ID = :MESSAGE_ID"_s);
        q.ParamByName(u"MESSAGE_ID"_s)->SetAsInt64(id);
        q.ExecQuery();
        q.SetSQL(u"INSERT INTO MESSAGE_FILES (MESSAGE_ID, FILE_ORDER, FILE_NAME, CONTENT) VALUES (:MESSAGE_ID, "
                 ":FILE_ORDER, :FILE_NAME, :CONTENT)"_s);
        for (qsizetype i = 0; i < contents.size(); ++i) {
            q.ParamByName(u"MESSAGE_ID"_s)->SetAsInt64(id);
            q.ParamByName(u"FILE_ORDER"_s)->SetAsInteger(int(i));
            q.ParamByName(u"FILE_NAME"_s)->SetAsString(ExtractFileNamePart(AMessage.FileList.at(i)));
            q.ParamByName(u"CONTENT"_s)->SetAsBytes(contents.at(i));
            q.ExecQuery();
        }
        // The row and its files become visible together; an error before this point leaves
        // neither.
        work.Tr.Commit();
    } catch (const EFIBError &e) {
        WriteErrorLog(u"A mensagem %1 não foi guardada: %2"_s.arg(guid, e.Message()));
        return TtlReceived::Failed;
    } catch (const EValueError &e) {
        // Caught here as well, since an exception passing through Receive would skip its delete
        // loop.
        WriteErrorLog(u"A mensagem %1 não foi guardada: %2"_s.arg(guid, e.Message()));
        return TtlReceived::Failed;
    }
    // Logged after the commit, so that the line speaks only of a row that is really stored.
    if (received == TtlReceived::Duplicate)
        WriteErrorLog(u"A mensagem %1 de %2 tem o identificador de uma mensagem recebida a %3, com outro conteúdo: é "
                      "guardada à parte e fica posta de parte, sem tomar o lugar da primeira."_s.arg(
                          guid, StorableText(EscapeControlCharacters(AMessage.From)), firstAt));
    return received;
}

// Works by GUID and so changes each received row of the task that has this identifier; the
// overload for a stored row changes just that one, by its ID.
bool TtlTaskMailer::UpdateMessageOkStatus(const TtlMailMessage &AMessage)
{
    const QString guid = GetMessageGUID(AMessage);
    WriteEventLog(u"A actualizar o estado da mensagem recebida. GUID: "_s + guid);
    return UpdateReceivedRows(u"GUID = ?"_s, WithoutBraces(guid), guid, u"TASK_OK = ?"_s, {AMessage.IsOk ? 1 : 0},
                              u"O estado da mensagem %1 não foi guardado"_s);
}

bool TtlTaskMailer::UpdateMessageOkStatus(const TtlStoredMessage &ARow, bool AIsOk)
{
    const QString guid = GetBracedGUID(ARow.GUID);
    WriteEventLog(u"A actualizar o estado da mensagem recebida. GUID: "_s + guid);
    return UpdateReceivedRows(u"ID = ?"_s, ARow.ID, guid, u"TASK_OK = ?"_s, {AIsOk ? 1 : 0},
                              u"O estado da mensagem %1 não foi guardado"_s);
}

// Takes the row out of PendingRows. AUnreadable decides what a resend does: with it, the same
// content is not confirmed and other content is stored as a fresh message; without it, the same
// content is confirmed again and other content becomes a duplicate.
bool TtlTaskMailer::SetMessageAside(const TtlStoredMessage &ARow, const QString &AReason, bool AUnreadable)
{
    return UpdateReceivedRows(u"ID = ?"_s, ARow.ID, GetBracedGUID(ARow.GUID),
                              u"SET_ASIDE_AT = CURRENT_TIMESTAMP, SET_ASIDE_REASON = ?, SET_ASIDE_UNREADABLE = ?"_s,
                              {StorableText(AReason), AUnreadable ? 1 : 0}, u"A mensagem %1 não foi posta de parte"_s);
}

bool TtlTaskMailer::ConfirmReceived(const TtlStoredMessage &ARow)
{
    // A message without files gets no confirmation, as in Receive, and that counts as success.
    if (ARow.Files.isEmpty())
        return true;
    // Its sender was listed when it was stored.
    const QString listed = ListedSender(ARow.From);
    // The task's list may have changed since then; in that case the confirmation goes to the
    // address in the row.
    return SendConfirmation(GetBracedGUID(ARow.GUID), listed.isEmpty() ? BareAddress(ARow.From) : listed);
}

// AWhere and ASet are joined into the statement, so they must be fixed texts of this code, with
// each value as a placeholder. AFailure needs a %1 for the GUID. True means that the statement
// ran, even if it matched no row.
bool TtlTaskMailer::UpdateReceivedRows(const QString &AWhere, const QVariant &AKey, const QString &AGUID,
                                       const QString &ASet, QVariantList AValues, const QString &AFailure)
{
    TpFIBDatabase *db = LogsDatabase();
    if (!db) {
        WriteErrorLog(AFailure.arg(AGUID) + u": a base de dados de logs não abre."_s);
        return false;
    }
    try {
        TLogsWork work(*db);
        work.Q.SetSQL(u"UPDATE MESSAGES SET "_s + ASet + u" WHERE TASK_ID = ? AND IN_OUT = 'I' AND "_s + AWhere);
        // The order follows the placeholders: first those of ASet, then the task, then the key.
        // Setting a row aside gives the reason, the unreadable flag, the task's ID and the row's
        // ID.
        AValues << Task().IDWithoutBraces() << AKey;
        work.Q.ExecWP(AValues);
        work.Tr.Commit();
    } catch (const EFIBError &e) {
        WriteErrorLog(AFailure.arg(AGUID) + u": "_s + e.Message());
        return false;
    }
    return true;
}

// True lets Receive delete the confirmation; false keeps it on the server, to be booked by a later
// run.
bool TtlTaskMailer::ConfirmDelivery(const QString &AGUID, const QString &ASender)
{
    if (AGUID.isEmpty())
        return true;
    WriteEventLog(u"Recebida mensagem de confirmação GUID: "_s + AGUID);
    TpFIBDatabase *db = LogsDatabase();
    if (!db) {
        WriteErrorLog(u"A confirmação %1 não foi registada: a base de dados de logs não abre."_s.arg(AGUID));
        return false;
    }
    try {
        TLogsWork work(*db);
        TpFIBQuery &q = work.Q;
        q.SetSQL(u"SELECT ID, DELIVERED_TO, TASK_TO FROM MESSAGES WHERE TASK_ID = :TASK_ID AND IN_OUT = 'O' AND "
                 "GUID = :GUID"_s);
        q.ParamByName(u"TASK_ID"_s)->SetAsString(Task().IDWithoutBraces());
        q.ParamByName(u"GUID"_s)->SetAsString(WithoutBraces(AGUID));
        q.ExecQuery();
        if (q.Eof()) {
            // No row of ours: nothing to book.
            q.Close();
            work.Tr.Commit();
            return true;
        }
        // The values are copied out before Close, as the same query object then runs the update.
        const qint64 id = q.Fields()[0]->AsInt64();
        const QString delivered = AddToCommaText(ASender, q.Fields()[1]->AsString());
        const QString taskTo = q.Fields()[2]->AsString();
        q.Close();
        q.SetSQL(u"UPDATE MESSAGES SET DELIVERED_TO = :DELIVERED_TO, TASK_COMPLETE = :TASK_COMPLETE WHERE ID = :ID"_s);
        q.ParamByName(u"DELIVERED_TO"_s)->SetAsString(StorableText(delivered));
        // With TASK_TO "a@x,b@x" and DELIVERED_TO "a@x", a confirmation from b@x gives "a@x,b@x"
        // and TASK_COMPLETE = 1, after which SentRows no longer lists the row.
        q.ParamByName(u"TASK_COMPLETE"_s)->SetAsInteger(IsDeliveryComplete(delivered, taskTo) ? 1 : 0);
        q.ParamByName(u"ID"_s)->SetAsInt64(id);
        q.ExecQuery();
        work.Tr.Commit();
    } catch (const EFIBError &e) {
        WriteErrorLog(u"A confirmação %1 não foi registada: %2"_s.arg(AGUID, e.Message()));
        return false;
    }
    return true;
}

// ACondition is joined into the statement and must be a fixed text; AParams fill its placeholders,
// after the task's ID. The rows are read in full and the transaction ends before the return, so a
// caller may update or send while going through them. A database that does not open gives an empty
// list, while a failing query throws to the caller.
std::vector<TtlStoredMessage> TtlTaskMailer::ReadRows(const QString &ACondition, const QVariantList &AParams)
{
    std::vector<TtlStoredMessage> rows;
    TpFIBDatabase *db = LogsDatabase();
    if (!db)
        return rows;
    TLogsWork work(*db);
    TpFIBQuery &q = work.Q;
    q.SetSQL(u"SELECT ID, GUID, AT_DATE, AT_TIME, TASK_FROM, TASK_TO, DELIVERED_TO, FILES, TEXT FROM MESSAGES "
             "WHERE TASK_ID = ? AND "_s
             + ACondition + u" ORDER BY ID"_s);
    QVariantList params{Task().IDWithoutBraces()};
    params << AParams;
    q.ExecWP(params);
    for (; !q.Eof(); q.Next()) {
        TtlStoredMessage row;
        row.ID = q.Fields()[0]->AsInt64();
        row.GUID = q.Fields()[1]->AsString();
        const QDate date = q.Fields()[2]->AsDateTime().date();
        const QTime time = q.Fields()[3]->IsNull() ? QTime(0, 0) : q.Fields()[3]->Value().toTime();
        row.At = QDateTime(date, time);
        row.From = q.Fields()[4]->AsString();
        row.TaskTo = q.Fields()[5]->AsString();
        row.DeliveredTo = q.Fields()[6]->AsString();
        row.Files = SplitCommaText(q.Fields()[7]->AsString());
        // Undoes the join with which StoreMessage wrote the body.
        row.Body = q.Fields()[8]->AsString().split(u"\r\n"_s);
        rows.push_back(std::move(row));
    }
    q.Close();
    work.Tr.Commit();
    return rows;
}

// False lists the rows that did not go out, true those that went out but are not confirmed by
// every recipient. An invalid AStoredBefore sets no limit of age.
std::vector<TtlStoredMessage> TtlTaskMailer::SentRows(bool AIsOk, const QDateTime &AStoredBefore)
{
    QString condition = u"IN_OUT = 'O' AND TASK_COMPLETE = 0 AND TASK_OK = ?"_s;
    QVariantList params{AIsOk ? 1 : 0};
    if (AStoredBefore.isValid()) {
        // Date and time are separate columns, so "before" takes two cases. With a limit of the 2nd
        // at 10:00, a row of the 1st at 23:00 passes by its date and one of the 2nd at 09:59 by
        // its time, while one of the 2nd at 10:00 does not.
        condition += u" AND ((AT_DATE < ?) OR (AT_DATE = ? AND AT_TIME < ?))"_s;
        params << AStoredBefore.date() << AStoredBefore.date() << AStoredBefore.time();
    }
    return ReadRows(condition, params);
}

std::vector<TtlStoredMessage> TtlTaskMailer::PendingRows()
{
    return ReadRows(u"IN_OUT = 'I' AND TASK_OK = 0 AND SET_ASIDE_AT IS NULL AND TEXT IS NOT NULL"_s, {});
}

// Refused means that another try would end the same way: a name that cannot be used or a file that
// is not stored. Later stands for a passing cause, in the database or on the disk. Files written
// before a failure stay in AFolder.
TtlRestore TtlTaskMailer::RestoreFiles(const TtlStoredMessage &ARow, const QString &AFolder)
{
    const QString guid = GetBracedGUID(ARow.GUID);
    // Every name checked before one of them touches a path.
    QSet<QString> seen;
    // The check on receipt does not cover every row: sent ones are stored without it, so the names
    // are tested again here.
    for (const QString &name : ARow.Files) {
        QString fault = AttachmentNameFault(name);
        if (fault.isEmpty() && seen.contains(name.toLower()))
            fault = u"Dois anexos da mensagem têm o nome %1"_s.arg(name);
        if (!fault.isEmpty()) {
            WriteErrorLog(u"A mensagem %1 não pode ser lida: %2."_s.arg(guid, fault));
            return TtlRestore::Refused;
        }
        seen.insert(name.toLower());
    }
    TpFIBDatabase *db = LogsDatabase();
    if (!db) {
        WriteErrorLog(u"A mensagem %1 não pode ser lida: a base de dados de logs não abre."_s.arg(guid));
        return TtlRestore::Later;
    }
    // The contents are all read before the first file is written, so the transaction is not held
    // open during the disk work. Keys are lower-case names, which the check above has shown to be
    // distinct.
    QMap<QString, QByteArray> contents;
    try {
        TLogsWork work(*db);
        TpFIBQuery &q = work.Q;
        q.SetSQL(u"SELECT FILE_NAME, CONTENT FROM MESSAGE_FILES WHERE MESSAGE_ID = ? ORDER BY FILE_ORDER"_s);
        q.ExecWP({ARow.ID});
        for (; !q.Eof(); q.Next())
            contents.insert(q.Fields()[0]->AsString().toLower(), q.Fields()[1]->AsBytes());
        q.Close();
        // A row stored before its files had a table of their own: its single file is in STORAGE.
        if (contents.isEmpty() && ARow.Files.size() == 1) {
            // STORAGE holds bytes without a name, so it can stand in only when the row lists
            // exactly one file.
            q.SetSQL(u"SELECT STORAGE FROM MESSAGES WHERE ID = ?"_s);
            q.ExecWP({ARow.ID});
            if (!q.Eof() && !q.Fields()[0]->IsNull())
                contents.insert(ARow.Files.constFirst().toLower(), q.Fields()[0]->AsBytes());
            q.Close();
        }
        work.Tr.Commit();
    } catch (const EFIBError &e) {
        WriteErrorLog(u"A mensagem %1 não pode ser lida: %2"_s.arg(guid, e.Message()));
        return TtlRestore::Later;
    }
    for (const QString &name : ARow.Files) {
        const auto found = contents.constFind(name.toLower());
        // The row names a file that the database does not hold, and reading it again would not
        // bring it back.
        if (found == contents.constEnd()) {
            WriteErrorLog(u"A mensagem %1 não pode ser lida: o anexo %2 não está guardado."_s.arg(guid, name));
            return TtlRestore::Refused;
        }
        QString why;
        if (!WriteFileWhole(AFolder, name, *found, why)) {
            // A full disk, a folder that cannot be written.
            WriteErrorLog(u"Não foi possível escrever o anexo %1 da mensagem %2: %3"_s.arg(JoinPath(AFolder, name),
                                                                                           guid, why));
            return TtlRestore::Later;
        }
    }
    return TtlRestore::Restored;
}
