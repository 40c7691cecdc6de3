#pragma once

// The mail transporter: the program's only door to mail servers. It sends a TtlMailMessage
// over SMTP and, over POP3, counts the messages of the mailbox, reads one with its attachments
// and deletes one. TtlCustomMailTransporter keeps the server settings and declares the
// operations; TtlCurlMailTransporter (tlMailTransporter_Curl.h) implements them.
//
// Connection modes (SMTPSSL, POP3SSL): 0 no encryption, 1 implicit TLS (smtps://, pop3s://),
// 2 STARTTLS / STLS on the plain port. Certificates are always verified.
//
// Message numbers are 1-based positions in the mailbox as it was when the transporter first
// counted or read it (the snapshot); they keep naming the same messages until
// ClosePOP3Connection, whatever else changes the mailbox meanwhile.
//
// Every operation answers with a Boolean (or a count of 0) on failure and LastErrorText says
// why; missing settings fail the connects without a text. No text ever holds a password.

#include "exchange/tlMailMessage.h"
#include "exchange/tlTransferBounds.h"

#include <QString>

#include <functional>
#include <memory>

class TtlTaskMailer;

class TtlCustomMailTransporter
{
public:
    // ATaskMailer: the mailer the transporter serves, not owned; absent for the task
    // editor's test.
    explicit TtlCustomMailTransporter(TtlTaskMailer *ATaskMailer = nullptr);
    virtual ~TtlCustomMailTransporter();
    TtlCustomMailTransporter(const TtlCustomMailTransporter &) = delete;
    TtlCustomMailTransporter &operator=(const TtlCustomMailTransporter &) = delete;

    // Server name, user name and password all set.
    virtual bool HasPOP3Info() const;
    virtual bool HasSMTPInfo() const;

    virtual bool CloseSMTPConnection() = 0;
    // Ends the session (the deletions of the session take effect) and forgets the snapshot.
    virtual bool ClosePOP3Connection() = 0;
    // With the stored settings; true at once while connected.
    virtual bool POP3Connect() = 0;
    virtual bool SMTPConnect() = 0;
    // Connects and logs in with these settings (which need not be the stored ones).
    virtual bool POP3Connect(const QString &AServerName, const QString &AUserName, const QString &APassword,
                             int AServerPort, int ASSL) = 0;
    virtual bool SMTPConnect(const QString &AServerName, const QString &AUserName, const QString &APassword,
                             int AServerPort, int ASSL) = 0;

    // The number of messages of the snapshot (taken now when there is none); 0 on failure,
    // with LastErrorText set when the server refused.
    virtual int GetMessageCount() = 0;
    // Sends AMessage; its FileList names files of TempFolder, every one of which must exist.
    // APopFirst logs in to POP3 first.
    virtual bool SendMessage(TtlMailMessage *AMessage, bool APopFirst) = 0;
    // Reads the headers of message AMsgNumber of the snapshot into AMessage (its addresses,
    // subject, date, UID; no body and no file), so that a message is judged by its sender
    // before anything of it is read further or written.
    virtual bool GetMessageHeader(int AMsgNumber, TtlMailMessage *AMessage) = 0;
    // Reads message AMsgNumber of the snapshot into AMessage (IsOk set) and saves its
    // attachments into TempFolder (see TtlMailMessage::AttachmentFault, SavedFiles).
    virtual bool GetMessage(int AMsgNumber, TtlMailMessage *AMessage) = 0;
    // Deletes message AMsgNumber of the snapshot: only when the server still gives it the
    // snapshot's identifier; it is gone once the session ends (ClosePOP3Connection).
    virtual bool DeleteMessage(int AMsgNumber) = 0;
    // Connect and log in, then close again; the stored connections are left alone.
    virtual bool TestSMTPConnect(const QString &AServerName, const QString &AUserName, const QString &APassword,
                                 int AServerPort, int ASSL) = 0;
    virtual bool TestPOP3Connect(const QString &AServerName, const QString &AUserName, const QString &APassword,
                                 int AServerPort, int ASSL) = 0;
    // ClosePOP3Connection, then CloseSMTPConnection.
    virtual void Disconnect() = 0;

    // Store user name, password and server name, the port only when above 0, always the mode.
    void SetSMTPInfo(const QString &AServerName, const QString &AUserName, const QString &APassword, int AServerPort,
                     int ASSL);
    void SetPOP3Info(const QString &AServerName, const QString &AUserName, const QString &APassword, int AServerPort,
                     int ASSL);
    // A new empty message, the caller's.
    std::unique_ptr<TtlMailMessage> CreateMessageObject() const;

    TtlTaskMailer *TaskMailer() const { return fTaskMailer; }

    const QString &SMTPUserName() const { return fSMTPUserName; }
    void SetSMTPUserName(const QString &AValue) { fSMTPUserName = AValue; }
    const QString &SMTPPassword() const { return fSMTPPassword; }
    void SetSMTPPassword(const QString &AValue) { fSMTPPassword = AValue; }
    const QString &SMTPServerName() const { return fSMTPServerName; }
    void SetSMTPServerName(const QString &AValue) { fSMTPServerName = AValue; }
    int SMTPServerPort() const { return fSMTPServerPort; }
    // 0 stores 25.
    void SetSMTPServerPort(int AValue) { fSMTPServerPort = AValue == 0 ? 25 : AValue; }
    int SMTPSSL() const { return fSMTPSSL; }
    void SetSMTPSSL(int AValue) { fSMTPSSL = AValue; }

    const QString &POP3UserName() const { return fPOP3UserName; }
    void SetPOP3UserName(const QString &AValue) { fPOP3UserName = AValue; }
    const QString &POP3Password() const { return fPOP3Password; }
    void SetPOP3Password(const QString &AValue) { fPOP3Password = AValue; }
    const QString &POP3ServerName() const { return fPOP3ServerName; }
    void SetPOP3ServerName(const QString &AValue) { fPOP3ServerName = AValue; }
    int POP3ServerPort() const { return fPOP3ServerPort; }
    // 0 stores 110.
    void SetPOP3ServerPort(int AValue) { fPOP3ServerPort = AValue == 0 ? 110 : AValue; }
    int POP3SSL() const { return fPOP3SSL; }
    void SetPOP3SSL(int AValue) { fPOP3SSL = AValue; }

    const QString &LastErrorText() const { return fLastErrorText; }
    // The last GetMessageHeader or GetMessage failed because of the message itself (larger
    // than a message may be, headers no mail has): it can never be read, and LastErrorText
    // says why.
    bool LastMessageRefused() const { return fLastMessageRefused; }
    // Messages of the mailbox that the snapshot leaves for a later session (the transporter
    // reads at most so many a session).
    int MessagesLeftForLater() const { return fMessagesLeftForLater; }
    // Always with a trailing "/" (empty stays empty: attachments then cannot be saved).
    const QString &TempFolder() const { return fTempFolder; }
    void SetTempFolder(const QString &AValue);
    // The working message.
    TtlMailMessage *MailMessage() const { return fMESSAGE.get(); }
    // What one run reads of the mailbox at most (tlTransferBounds.h), all its messages
    // together: the task mailer stops reading once it is spent, and a message under way stops
    // at it. A transporter is made for one run.
    TtlRunFetchBudget &FetchBudget() { return fFetchBudget; }

protected:
    TtlTaskMailer *fTaskMailer;
    QString fSMTPUserName, fSMTPPassword, fSMTPServerName;
    int fSMTPServerPort = 0;
    int fSMTPSSL = 0;
    QString fPOP3UserName, fPOP3Password, fPOP3ServerName;
    int fPOP3ServerPort = 0;
    int fPOP3SSL = 0;
    QString fLastErrorText;
    bool fLastMessageRefused = false;
    int fMessagesLeftForLater = 0;
    QString fTempFolder;
    std::unique_ptr<TtlMailMessage> fMESSAGE;
    TtlRunFetchBudget fFetchBudget;
};

// What the task mailer is made with: it makes the transporter, the mailer passing itself.
using TtlMailTransporterClass = std::function<std::unique_ptr<TtlCustomMailTransporter>(TtlTaskMailer *ATaskMailer)>;
