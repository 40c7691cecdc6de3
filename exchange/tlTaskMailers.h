#pragma once

// The task mailer: the e-mail protocol between the sites and its bookkeeping in MESSAGES of
// the logs database. A data message carries one export (subject "Trovelink - MESSAGE, {id}",
// a body line holding the data marker, the exchange files attached); a confirmation answers
// it (subject "Trovelink - GUID, {id}", a body line holding the confirmation marker) and goes
// to the sender's bare address as the receiver's sender list has it.
//
// A row of MESSAGES is one task's message in one direction (TASK_ID, IN_OUT, GUID, and for a
// received one its content, DIGEST): a sent row ("O") goes from unsent (TASK_OK 0) to sent (1)
// to complete (TASK_COMPLETE 1, every recipient confirmed); a received row ("I") from stored (0)
// to read (1, once its rows are committed in the ERP). Every attachment of a row is kept in
// MESSAGE_FILES, and STORAGE still holds the content of a single one.
//
// A received data message is deleted on the server only once it is committed whole in the logs
// database: from then on the stored copy is the source of its import. It is confirmed once its
// rows are committed or it is set aside for good (the e-mail executer's mailbox source), never
// before: one that did not come whole is sent again. A second message under an identifier
// already stored, with other content, is stored beside the first and set aside for a person,
// unless every row stored under it did not read whole (then it is a resend, and is read).

#include "exchange/tlFileNames.h"
#include "exchange/tlMailMessage.h"
#include "exchange/tlMailTransporter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TpFIBDatabase;
class TtlSyncTask;
class TtlTaskExecuter;

// The two markers that prove a message is the program's own: braced GUIDs of 38 characters,
// the same at every site. trovelink.ini, section [Trovelink], MAIL_DATA_MARKER and
// MAIL_CONFIRMATION_MARKER give other values (sites of another installation's markers); a
// value that is no braced GUID, or both the same, keeps the defaults.
struct TtlMailMarkers
{
    QString Data;
    QString Confirmation;

    static const TtlMailMarkers &Defaults();
    static TtlMailMarkers FromIniFile(const QString &AIniFileName);
};
inline const QString kMailDataMarkerKey = QStringLiteral("MAIL_DATA_MARKER");
inline const QString kMailConfirmationMarkerKey = QStringLiteral("MAIL_CONFIRMATION_MARKER");

// The texts of the protocol.
inline const QString kDataSubjectPrefix = QStringLiteral("Trovelink - MESSAGE, ");
inline const QString kConfirmationSubjectPrefix = QStringLiteral("Trovelink - GUID, ");

// AGUID between braces unless it already holds a "{".
QString GetBracedGUID(const QString &AGUID);
// True for "{" + 36 characters of a GUID + "}".
bool IsBracedGUID(const QString &AText);
// The address of a From or a list entry without display name, angle brackets or quotes:
// "Site A" <a@x> and <a@x> give a@x.
QString BareAddress(const QString &AAddress);
// The addresses of the comma text ATaskTo, in order, whose bare form is not among those of
// ADeliveredTo (without regard to case), joined by ", "; with AWithCaption and at least one
// missing, prefixed "Confirmações em Falta [n]: ".
QString GetMissingConfirmations(const QString &ADeliveredTo, const QString &ATaskTo, bool AWithCaption);
// Every bare address of ATaskTo is among those of ADeliveredTo (also for none).
bool IsDeliveryComplete(const QString &ADeliveredTo, const QString &ATaskTo);
// ADeliveredTo with the bare AAddress appended after a ",", unless already there.
QString AddToCommaText(const QString &AAddress, const QString &ADeliveredTo);

// A name an exchange attachment may have: a bare file name that ends in .7z, .xsv or .xml and
// that the logs database can store; empty when it may, else why not.
QString AttachmentNameFault(const QString &AName);

// Why a received message was rejected, or 0 when it is taken.
enum TtlMessageCheck : int {
    tlmcAccepted = 0,
    tlmcNotOurs = 1,        // neither kind, a bad identifier or bad attachments
    tlmcUnlistedSender = 3, // not from an address of the task's sender list
};

// How a received data message was taken into MESSAGES.
enum class TtlReceived : std::uint8_t {
    Stored,        // a row of its own, to be read
    AgainAnswered, // stored before with this content, and read or set aside for good: it is
                   // confirmed again (its sender lacks the confirmation)
    AgainWaiting,  // stored before with this content, not read yet (or it did not read whole)
    Duplicate,     // its identifier is stored with other content: kept beside it, set aside
    Failed,        // not stored (a line says why): it stays on the server
};

// A row of MESSAGES as the executer reads it back.
struct TtlStoredMessage
{
    qint64 ID = 0;
    QString GUID; // without braces
    QDateTime At; // AT_DATE + AT_TIME (received rows: UTC)
    QString From;
    QString TaskTo;
    QString DeliveredTo;
    QStringList Files;
    QStringList Body;
};

// How the files of a stored row came back into a folder.
enum class TtlRestore : std::uint8_t {
    Restored, // every file is there
    Refused,  // a stored name may not become a path, or a file has no stored content
    Later,    // the logs database or the folder failed: not the message's fault
};

class TtlTaskMailer
{
public:
    // Makes the transporter with AMailerClass (passing itself) and gives it the task's
    // temporary folder.
    TtlTaskMailer(TtlTaskExecuter &ATaskExecuter, const TtlMailTransporterClass &AMailerClass);
    virtual ~TtlTaskMailer();
    TtlTaskMailer(const TtlTaskMailer &) = delete;
    TtlTaskMailer &operator=(const TtlTaskMailer &) = delete;

    // Sends one data message with AFiles (names in the temporary folder) to AEmails (comma
    // text; the task's SMTPEmailsList when empty), identified by AGUID; with ASaveMessage it is
    // stored as a sent row, sent or not (TASK_OK says which). True when it went out.
    virtual bool Send(const QStringList &AFiles, const QString &AGUID, const QString &AEmails, bool ASaveMessage);
    // Reads the mailbox: stores each data message from a listed sender and hands it over in
    // AMessages (one stored before with this content is not, and is confirmed again once read),
    // books the confirmations, and deletes on the server every message it stored, booked or
    // rejected. A message is judged by its sender from its headers first:
    // of one from an address not listed nothing is read further or written. A message whose
    // row could not be stored stays on the server; one that can never be read (past the
    // transporter's size ceiling) is rejected and deleted, and fails the receive. False
    // without POP3 settings (an error line), or when a message stays on the server for the next
    // run; EAbort when the mailbox cannot be counted (after its lines).
    virtual bool Receive(std::vector<std::unique_ptr<TtlMailMessage>> &AMessages);
    // Writes AMessage's IsOk into every received row of its identifier; false when that could
    // not be written.
    bool UpdateMessageOkStatus(const TtlMailMessage &AMessage);
    // The same for the one received row ARow.
    bool UpdateMessageOkStatus(const TtlStoredMessage &ARow, bool AIsOk);
    // Sets the received row ARow aside for a person, with AReason: it is not read again until
    // its SET_ASIDE_AT is NULL again. AUnreadable: it did not read whole, and a resend of it
    // with other content is read. False (a line says why) when the row could not be written.
    bool SetMessageAside(const TtlStoredMessage &ARow, const QString &AReason, bool AUnreadable);
    // Sends the confirmation of the received row ARow to its sender (nothing for a message
    // without attachments); false when it did not go (its sender's resend brings it again).
    bool ConfirmReceived(const TtlStoredMessage &ARow);

    // The code of a received message (logged by Receive).
    int CheckMessage(const TtlMailMessage &AMessage) const;
    bool IsDataMessage(const TtlMailMessage &AMessage) const;
    bool IsConfirmationMessage(const TtlMailMessage &AMessage) const;
    // The braced identifier of a subject: from the first "{" to the first "}", else the text
    // after ", " between braces; empty for an empty subject.
    static QString GetMessageGUID(const TtlMailMessage &AMessage);

    // Stores AMessage with every file of its FileList as a row of direction AInOut ("O" sent,
    // "I" received) in one transaction; false (nothing stored) when the logs database does not
    // open, refuses a statement, or a listed file cannot be read. A sent row is one by its
    // identifier; a received one by its identifier and content (StoreMessage).
    bool SaveMessage(const TtlMailMessage &AMessage, const QString &AInOut);
    // The same, saying how a received message was taken.
    TtlReceived StoreMessage(const TtlMailMessage &AMessage, const QString &AInOut);
    // Books a confirmation from ASender (bare) for the sent row AGUID; false when the logs
    // database could not take it (the confirmation then stays on the server).
    bool ConfirmDelivery(const QString &AGUID, const QString &ASender);
    bool SendConfirmation(const QString &AGUID, const QString &ARecipient);

    // --- the executer's reads of MESSAGES, rows of this task in the order of their ID
    // Sent rows not complete, with TASK_OK AIsOk; with AStoredBefore valid only those stored
    // before it.
    std::vector<TtlStoredMessage> SentRows(bool AIsOk, const QDateTime &AStoredBefore = {});
    // Received rows not read, not set aside, that have a body.
    std::vector<TtlStoredMessage> PendingRows();
    // Writes the files of a stored row into AFolder (ending with "/"), each checked before it
    // touches a path; a line says why one is refused, or why they could not be written.
    TtlRestore RestoreFiles(const TtlStoredMessage &ARow, const QString &AFolder);

    TtlTaskExecuter &TaskExecuter() const { return fTaskExecuter; }
    TtlCustomMailTransporter &Mailer() const { return *fMailer; }
    const TtlMailMarkers &Markers() const { return fMarkers; }
    void SetMarkers(const TtlMailMarkers &AValue) { fMarkers = AValue; }
    const QString &LastErrorText() const { return fLastErrorText; }

private:
    TtlSyncTask &Task() const;
    void WriteEventLog(const QString &AText) const;
    void WriteErrorLog(const QString &AText) const;
    // The logs database of the task, open; nullptr when it does not open.
    TpFIBDatabase *LogsDatabase() const;
    // The bare address of the task's sender list that AFrom is, or empty.
    QString ListedSender(const QString &AFrom) const;
    void SetSMTPInfo();
    std::vector<TtlStoredMessage> ReadRows(const QString &ACondition, const QVariantList &AParams);
    // Sets ASet ("COLUMN = ?, ...", with AValues) on the task's received rows where AWhere
    // ("COLUMN = ?") holds for AKey, in a transaction of its own; false after the error line
    // AFailure (%1 the identifier AGUID) and why.
    bool UpdateReceivedRows(const QString &AWhere, const QVariant &AKey, const QString &AGUID, const QString &ASet,
                            QVariantList AValues, const QString &AFailure);

    TtlTaskExecuter &fTaskExecuter;
    TtlMailTransporterClass fMailerClass;
    std::unique_ptr<TtlCustomMailTransporter> fMailer;
    TtlMailMarkers fMarkers;
    QString fLastErrorText;
};
