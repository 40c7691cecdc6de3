#pragma once

// The exchange executer of the two file-based transports, a shared folder ("NET") and an FTP
// server ("FTP"), over a transport (tlExchangeTransport.h) that it is given or makes: the inbox
// is FTPPath + IDLocal, the destinations FTPPath + each entry of FTPFolderList. Export puts the
// exchange files into every destination. Import is the exchange executer's loop
// (tlExchangeExecuter.h) over the inbox as a unit source (TtlInboxSource).
//
// The import takes the exchange files a sender can deliver: archives ("*.7z") and, from a
// sender whose packing is off, bare XSV files ("*.xsv"; XML comes in archives). Files still
// being written carry a ".tmp" name (the transports rename them when whole) and are never
// fetched. A unit that can never be stored as it is goes into the folder "recusados" inside the
// inbox, with an error line; one kept for a passing cause stays in the inbox.

#include "exchange/tlExchangeExecuter.h"
#include "exchange/tlExchangeTransport.h"

#include <QString>
#include <QStringList>

#include <memory>

class TtlFTPExecuter;

// The inbox as a unit source. The listing fetches what waits into the task's temporary folder,
// in the order of the names (the sender's UTC stamp first): every archive is a unit, the bare
// files of the fetch together are one, in the place of the first. A file that did not arrive
// stays in the inbox for the next run, and holds none of the others back. A stored unit's
// files are deleted in the inbox, a refused one's moved into the refused folder.
class TtlInboxSource : public TtlUnitSource
{
public:
    explicit TtlInboxSource(TtlFTPExecuter &AExecuter);
    ~TtlInboxSource() override;

    TtlUnitListing ListUnits(bool AArchivesOnly) override;
    TtlUnitRead Restore(const TtlExchangeUnit &AUnit, const QString &AFolder) override;
    bool Finish(const TtlExchangeUnit &AUnit, const TtlUnitOutcome &AOutcome) override;

    // The inbox files the last listing fetched.
    const TtlFileList &Fetched() const { return *fFetched; }

private:
    // Moves a file of the inbox into the refused folder, with the line that says so and why.
    bool SetAside(const QString &AName, const QString &AReason);
    // Deletes the unit's files at the source; false when one stays (said in the error log).
    bool Acknowledge(const TtlExchangeUnit &AUnit);
    void WriteEventLog(const QString &AText) const;
    void WriteErrorLog(const QString &AText) const;

    TtlFTPExecuter &fExecuter;
    std::unique_ptr<TtlFileList> fFetched;
};

// Where a task that imports over the folder or FTP takes its files from, in one form (the
// server and port, and the inbox FTPPath + IDLocal, without regard to letter case or to "\"
// and "/"); empty for a task that does not import so. Two tasks of one place take and set aside
// each other's archives: every archive of the inbox is fetched, whichever task made it.
QString InboxPlace(const TtlSyncTask &ATask);

class TtlFTPExecuter : public TtlExchangeExecuter
{
public:
    explicit TtlFTPExecuter(TtlSyncTask &ASyncTask);
    ~TtlFTPExecuter() override;

    // Under "FTP" and "NET".
    static void Register(TtlTaskExecuterRegistry &ARegistry);
    static void UnRegister(TtlTaskExecuterRegistry &ARegistry);

    // Puts the files (names in the task's temporary folder) into every destination.
    bool ExportDeliverTask(const QStringList &AFiles) override;

    // The transport of the run: the one given, else made by MakeTransport on first call and
    // kept for the executer's life.
    TtlExchangeTransport &Transport();
    void SetTransport(std::unique_ptr<TtlExchangeTransport> ATransport);
    // Opens the transport; false after the two log lines of a failed connection.
    bool OpenTransport();

    // The inbox files fetched by the current import.
    const TtlFileList &SourceFileList() const { return fInbox->Fetched(); }
    // The name patterns of the exchange files an import fetches, in fetch order: archives,
    // then the bare files of the kinds a sender leaves bare (XSV; XML travels in archives).
    QStringList ExchangeFilePatterns() const;
    // The folder inside the inbox that takes the units that can never be stored as they are;
    // a person looks at what arrives there.
    static const QString &RefusedFolderName() { return TtlExchangeTransport::RefusedFolderName(); }

protected:
    TtlUnitSource &UnitSource() override { return *fInbox; }
    // The FTP transport for an FTP task (made with the task's server settings), the folder
    // transport otherwise.
    virtual std::unique_ptr<TtlExchangeTransport> MakeTransport();

private:
    // The run's log takes the transport's per-file failures, its event pump the progress.
    void AttachTransport(TtlExchangeTransport &ATransport);

    // The inbox goes before the transport it works through; an FTP transport disconnects on
    // its way out, before the base's connection.
    std::unique_ptr<TtlExchangeTransport> fTransport;
    std::unique_ptr<TtlInboxSource> fInbox;
};
