#pragma once

// The task executer of the two file-based transports, a shared folder ("NET") and an FTP
// server ("FTP"). Export: the in-memory tables become exchange files (XSV, packed into a 7z
// archive when the task packs) that go into every destination folder. Import: the exchange
// files waiting in the site's own inbox are fetched and imported one unit at a time, in the
// order of their names (the sender's UTC stamp first): one archive, or the bare files of the
// fetch. Each unit is read whole into emptied in-memory tables, written, and deleted at the
// source only once every table of it was written.
//
// The inbox is FTPPath + IDLocal; the destinations are FTPPath + each entry of FTPFolderList.
// The import takes the exchange files a sender can deliver: archives ("*.7z") and, from a
// sender whose packing is off, bare XSV files ("*.xsv"); a task with packing and a password
// takes only archives whose every file is encrypted. Files still being written carry a ".tmp"
// name (the transporters rename them when whole) and are never fetched.
//
// A unit that can never be stored as it is (it does not unpack or read, a table or rows of it
// were refused, it came without the task's password) goes into the folder "recusados" inside
// the inbox, with an error line, and the import goes on with the next. One that fails for a
// passing cause (a download cut short, a lost connection, a full disk) stays in the inbox and
// stops the import, so that an older exchange never lands after a newer one.

#include "engine/tlTaskExecuter.h"
#include "exchange/tlTaskPacker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class TtlCustomFileTransporter;
class TtlChilkatFtpTransporter;
class TtlFileList;
class TtlFileTransporter;

class TtlFTPExecuter : public TtlTaskExecuter
{
public:
    explicit TtlFTPExecuter(TtlSyncTask &ASyncTask);
    ~TtlFTPExecuter() override;

    // Under "FTP" and "NET".
    static void Register(TtlTaskExecuterRegistry &ARegistry);
    static void UnRegister(TtlTaskExecuterRegistry &ARegistry);

    // The base's run; it leaves no folder of an archive it read, nor (a task with a password)
    // any plain XSV file, in the task's temporary folder when it ends.
    bool Execute(TtlTaskType AExecuteType) override;
    // The unit loop. False when a unit stayed for a passing cause or was set aside, or the
    // inbox could not be read; raises a lost connection after its line (the unit stays).
    bool ExecuteImport() override;
    // Sets aside what a password task never reads, fetches the exchange files of the inbox
    // into the temporary folder and makes the units of what arrived whole, in name order, up
    // to the first file that did not arrive. False over FTP when nothing was fetched.
    bool ImportDeliverTask() override;
    // Reads the current unit of the loop into the in-memory tables; False when it did not
    // read whole (UnitRead says why).
    bool ImportConvertTask() override;
    bool ExportConvertTask() override;
    bool ExportDeliverTask() override;

    // The FTP transporter for an FTP task (made with the task's server settings), the folder
    // transporter otherwise; made on first call, kept for the executer's life.
    TtlCustomFileTransporter &CurrentTransporter();

    // The inbox files fetched by the current import.
    const TtlFileList &SourceFileList() const { return *fSourceFileList; }
    // How the last ImportConvertTask ended.
    TtlUnitRead UnitRead() const { return fUnitRead; }

    // The name patterns of the exchange files an import fetches, in fetch order.
    static const QStringList &ExchangeFilePatterns();
    // The folder inside the inbox that takes the units that can never be stored as they are;
    // a person looks at what arrives there.
    static const QString &RefusedFolderName();

private:
    // One exchange unit: an archive, or the bare files of the fetch (names in the inbox and
    // in the temporary folder alike).
    struct TUnit
    {
        QStringList Files;
    };

    // Connects an FTP transporter; false after the two log lines of a failed connection.
    bool ConnectTransporter();
    // The run's log takes the transporter's per-file failures, its event pump the progress.
    void AttachTransporter(TtlCustomFileTransporter &ATransporter);
    bool HasPassword() const;
    // Moves a file of the inbox into the refused folder, with the line that says so and why.
    bool SetAside(const QString &AName, const QString &AReason);
    void SetAside(const TUnit &AUnit);
    // A password task sets aside the bare files of the inbox unfetched.
    void SetAsideUnencrypted(const QString &APattern);
    // Says that the unit stays in the inbox for a passing cause.
    void Keep(const TUnit &AUnit);
    // Deletes the unit's files at the source; false when one stays (said in the error log).
    bool Acknowledge(const TUnit &AUnit);
    void RemoveFetchedFiles(const TUnit &AUnit) const;
    // The folders of the archives read, and with a password every plain XSV file, out of the
    // temporary folder.
    void RemoveReadFiles() const;

    std::unique_ptr<TtlFileList> fSourceFileList;
    std::unique_ptr<TtlFileTransporter> fTaskFileTransporter;
    std::unique_ptr<TtlChilkatFtpTransporter> fTaskFtpTransporter;
    QString fInbox;
    QList<TUnit> fUnits;    // fetched whole, in name order
    bool fFetchCut = false; // a file after them did not arrive
    bool fSetAsideUnread = false;
    qsizetype fCurrentUnit = -1;
    TtlUnitRead fUnitRead = TtlUnitRead::Read;
};
