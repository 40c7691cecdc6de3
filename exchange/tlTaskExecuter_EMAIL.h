#pragma once

// The exchange executer of the e-mail transport ("EMAIL"), over the task mailer
// (tlTaskMailers.h).
//
// Export: the in-memory tables become exchange files (XSV, packed when the task packs) that go
// out in one data message to the task's recipients and are stored as a sent row; then the rows
// that did not go out are sent again, and, after ResendAfterHours, the rows not every recipient
// confirmed, to the missing ones only. A resend first writes every file of the row back from
// the logs database.
//
// Import: the exchange executer's loop (tlExchangeExecuter.h) over the mailbox as a unit source
// (TtlMailboxSource). The mailbox is read first (each data message stored whole, by identifier
// and content, then deleted on the server); then every received row of the task not read yet
// is one unit, in the order of the exchange's own UTC stamp (its attachment names), the
// message's Date only between equal stamps. While a message stays on the server (it did not
// download, its row was not stored) none is read: it may be older than they are. A unit's files
// are written back from the logs database; its row is marked read, and confirmed to its
// sender, only once its rows are committed. A unit kept for a passing cause stays unread and
// unconfirmed; one that can never be stored as it is is set aside (MESSAGES.SET_ASIDE_AT) with
// an error line and confirmed, and is not read again until a person brings it back; one that
// does not read whole is set aside unconfirmed, so that its sender's resend comes and is read.
// A message whose exchange was applied before is marked read and confirmed unwritten.

#include "exchange/tlExchangeExecuter.h"
#include "exchange/tlMailTransporter.h"
#include "exchange/tlTaskMailers.h"

#include <QHash>

#include <memory>
#include <vector>

class TtlEMAILExecuter;

// The task's received messages as a unit source: the mailbox read into MESSAGES, then the rows
// not read yet and not set aside, oldest exchange first. A stored or already applied unit is
// marked read; a refused one is set aside, a kept one stays unread, each with its line.
class TtlMailboxSource : public TtlUnitSource
{
public:
    explicit TtlMailboxSource(TtlEMAILExecuter &AExecuter);

    TtlUnitListing ListUnits(bool AArchivesOnly) override;
    TtlUnitRead Restore(const TtlExchangeUnit &AUnit, const QString &AFolder) override;
    bool Finish(const TtlExchangeUnit &AUnit, const TtlUnitOutcome &AOutcome) override;

private:
    TtlEMAILExecuter &fExecuter;
    // The rows of the last listing, by their ID (their unit's handle).
    QHash<qint64, TtlStoredMessage> fRows;
};

class TtlEMAILExecuter : public TtlExchangeExecuter
{
public:
    // The mailer over the program's mail transporter (libcurl and GMime).
    explicit TtlEMAILExecuter(TtlSyncTask &ASyncTask);
    TtlEMAILExecuter(TtlSyncTask &ASyncTask, const TtlMailTransporterClass &AMailerClass);
    ~TtlEMAILExecuter() override;

    // Under "EMAIL".
    static void Register(TtlTaskExecuterRegistry &ARegistry);
    static void UnRegister(TtlTaskExecuterRegistry &ARegistry);

    // The base's export, then both resends; the result is the export's.
    TtlExecution ExecuteExport() override;
    // Sends the files (names in the task's temporary folder) in one message to the task's
    // recipients.
    bool ExportDeliverTask(const QStringList &AFiles) override;

    // The first row that fails to go out ends the loop; true when every row went.
    bool ResendUnsentMessages();
    // Rows stored before now less ResendAfterHours, to the recipients still missing.
    bool ResendUnconfirmedMessages();

    TtlTaskMailer &TaskMailer() const { return *fTaskMailer; }

protected:
    TtlUnitSource &UnitSource() override { return *fMailbox; }

private:
    // The stored rows of a resend loop, each restored, sent and its files removed again.
    bool Resend(const std::vector<TtlStoredMessage> &ARows, bool AUnconfirmed);

    // The mailer (and its connections) go before the base's connection; the mailbox before
    // the mailer it reads.
    std::unique_ptr<TtlTaskMailer> fTaskMailer;
    std::unique_ptr<TtlMailboxSource> fMailbox;
};
