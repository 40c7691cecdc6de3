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
// Import: the mailbox is read first (each data message stored whole, then confirmed and
// deleted on the server); then every received row of the task not read yet is one unit of the
// unit loop, in the order of the exchange's own UTC stamp (its attachment names), the message's
// Date only between equal stamps. A unit's files are written back from the logs database, read
// whole into emptied in-memory tables (each file by the converter of its extension) and
// written; its row is marked read only once its rows are committed. A unit that fails for a
// passing cause (a lost connection, a full disk) stays unread and stops the loop, so that
// nothing older lands after something newer; one that can never be stored as it is (it does
// not unpack or read, rows of it were refused) stays unread with an error line, is read again
// by the next run, and the loop goes on.

#include "engine/tlTaskExecuter.h"
#include "exchange/tlMailTransporter.h"
#include "exchange/tlTaskMailers.h"
#include "exchange/tlTaskPacker.h"

#include <memory>
#include <vector>

class TtlConverterRegistry;

class TtlEMAILExecuter : public TtlTaskExecuter
{
public:
    // The mailer over the program's mail transporter (libcurl and GMime).
    explicit TtlEMAILExecuter(TtlSyncTask &ASyncTask);
    TtlEMAILExecuter(TtlSyncTask &ASyncTask, const TtlMailTransporterClass &AMailerClass);
    ~TtlEMAILExecuter() override;

    // Under "EMAIL".
    static void Register(TtlTaskExecuterRegistry &ARegistry);
    static void UnRegister(TtlTaskExecuterRegistry &ARegistry);

    // The base's run; it leaves no folder of an archive it read in the temporary folder.
    bool Execute(TtlTaskType AExecuteType) override;
    // The unit loop over the stored messages, after the mailbox was read. False when the
    // mailbox could not be read, or a message stayed unread.
    bool ExecuteImport() override;
    // Reads the mailbox (TtlTaskMailer::Receive).
    bool ImportDeliverTask() override;
    // Reads the current message of the loop into the in-memory tables; False when it did not
    // read whole (UnitRead says why).
    bool ImportConvertTask() override;
    // The base's export, then both resends; the result is the export's.
    bool ExecuteExport() override;
    bool ExportConvertTask() override;
    bool ExportDeliverTask() override;

    // The first row that fails to go out ends the loop; true when every row went.
    bool ResendUnsentMessages();
    // Rows stored before now less ResendAfterHours, to the recipients still missing.
    bool ResendUnconfirmedMessages();

    TtlTaskMailer &TaskMailer() const { return *fTaskMailer; }
    // The converters by extension (the program's formats unless set; not owned).
    void SetConverters(const TtlConverterRegistry &ARegistry) { fConverters = &ARegistry; }
    TtlUnitRead UnitRead() const { return fUnitRead; }

private:
    const TtlConverterRegistry &Converters() const;
    bool HasPassword() const;
    // The stored rows of a resend loop, each restored, sent and its files removed again.
    bool Resend(const std::vector<TtlStoredMessage> &ARows, bool AUnconfirmed);
    void RemoveFiles(const QStringList &AFiles) const;
    // The folders of archives read by a run that was stopped half-way.
    void RemoveUnitFolders() const;
    static QString UnitName(const TtlStoredMessage &ARow);

    std::unique_ptr<TtlTaskMailer> fTaskMailer;
    const TtlConverterRegistry *fConverters = nullptr;
    std::vector<TtlStoredMessage> fUnits; // in stamp order
    qsizetype fCurrentUnit = -1;
    TtlUnitRead fUnitRead = TtlUnitRead::Read;
};
