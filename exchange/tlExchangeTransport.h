#pragma once

// The transport of the exchange executer: the way exchange files travel between the sites, in
// four verbs over one inbox (the site's own folder, mailbox, ...) and the destinations of an
// export: list the inbox, get its files, put files into the destinations, acknowledge a file
// of the inbox (delete it once stored, or move it aside into the refused folder). The
// executer holds the unit loop; a transport only moves files and says why when it cannot.
//
// The shared folder ("NET") and the FTP server ("FTP") are the folder and FTP transporters
// behind this interface (TtlNetTransport, TtlFtpTransport).

#include "engine/tlTaskClasses.h"
#include "exchange/tlFileTransporters.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// What becomes of a file of the inbox once its unit is done with.
enum class TtlAcknowledge : std::uint8_t {
    Delete,   // stored: it goes
    SetAside, // it can never be stored as it is: into the refused folder of the inbox, for a person
};

class TtlExchangeTransport
{
public:
    TtlExchangeTransport() = default;
    virtual ~TtlExchangeTransport() = default;
    TtlExchangeTransport(const TtlExchangeTransport &) = delete;
    TtlExchangeTransport &operator=(const TtlExchangeTransport &) = delete;

    // Connects where there is a connection; False with LastErrorText.
    virtual bool Open() = 0;
    // The inbox the verbs below work on; Inbox() gives it as the transport names it (an FTP
    // server's full path once a get went there).
    virtual void SetInbox(const QString &AInbox) = 0;
    virtual QString Inbox() const = 0;

    // The files of the inbox that match APattern, in name order; none when the inbox cannot
    // be read (LastErrorText).
    virtual std::unique_ptr<TtlFileList> List(const QString &APattern) = 0;
    // Copies the inbox files that match APattern into ALocalFolder, each whole under its own
    // name or not at all; AArrived lists what arrived (or is none). False when the fetch fell
    // short for a reason that the inbox's listing does not show (LastErrorText says it,
    // empty when already said); files that did not arrive are found by comparing the listing.
    virtual bool Get(const QString &APattern, const QString &ALocalFolder, std::unique_ptr<TtlFileList> &AArrived) = 0;
    // Puts the local files into every destination; how many reached all of them.
    virtual int Put(const QStringList &ALocalFiles, const QStringList &ADestinations) = 0;
    // ATo for one file of the inbox (a bare name). Moving aside never replaces a file there: a
    // file of that name in the refused folder keeps it, and the one set aside takes a name of
    // its own beside it (SetAsideAs).
    virtual bool Acknowledge(const QString &AName, TtlAcknowledge ATo) = 0;
    // The name in the refused folder of the last file set aside.
    const QString &SetAsideAs() const { return fSetAsideAs; }

    virtual QString LastErrorText() const = 0;
    // Why the fetches of the run stopped at its bounds (RUN_FETCH_TIMEOUT, RUN_MAX_FETCH_MB),
    // leaving what waits beyond them for the next run; empty while they were not reached.
    virtual QString FetchBoundReason() const = 0;
    // Per-file failures of a several-file verb, and the progress of a transfer.
    virtual void SetOnFileError(TtlTransporterLog AValue) = 0;
    virtual void SetOnProgress(TtlTransferProgress AValue) = 0;
    // An entry of the inbox that is not fetched (a link, a pipe, a folder, a name that is no
    // plain file name): it stays where it is and fails nothing.
    virtual void SetOnNotice(TtlTransporterLog AValue) = 0;

    // The folders inside AFolder (TtlFolderNames), through which the sites' folders are found
    // whatever their letter case; none when it cannot be read.
    virtual QStringList FolderNames(const QString &AFolder) = 0;

    // The folder inside the inbox that takes the units that can never be stored as they are.
    static const QString &RefusedFolderName();
    // Where a file set aside goes, as the log says it: the refused folder of the inbox in
    // whatever letter case it is there, else as RefusedFolderName spells it.
    QString RefusedFolder();

protected:
    QString fSetAsideAs;

private:
    QString fRefusedFolder;
    QString fRefusedFolderOf; // the inbox it was found in
};

// A transport over a file transporter (a folder, an FTP server).
class TtlTransporterTransport : public TtlExchangeTransport
{
public:
    explicit TtlTransporterTransport(std::unique_ptr<TtlCustomFileTransporter> ATransporter);

    bool Open() override { return true; }
    void SetInbox(const QString &AInbox) override { fInbox = AInbox; }
    QString Inbox() const override { return fInbox; }
    std::unique_ptr<TtlFileList> List(const QString &APattern) override;
    bool Get(const QString &APattern, const QString &ALocalFolder, std::unique_ptr<TtlFileList> &AArrived) override;
    int Put(const QStringList &ALocalFiles, const QStringList &ADestinations) override;
    bool Acknowledge(const QString &AName, TtlAcknowledge ATo) override;
    QString LastErrorText() const override;
    QString FetchBoundReason() const override { return fTransporter->RunBoundReason(); }
    void SetOnFileError(TtlTransporterLog AValue) override { fTransporter->SetOnFileError(std::move(AValue)); }
    void SetOnProgress(TtlTransferProgress AValue) override { fTransporter->SetOnProgress(std::move(AValue)); }
    void SetOnNotice(TtlTransporterLog AValue) override { fTransporter->SetOnNotice(std::move(AValue)); }
    // The transporter's listing of the folder's folders.
    QStringList FolderNames(const QString &AFolder) override;

    TtlCustomFileTransporter &Transporter() const { return *fTransporter; }

protected:
    std::unique_ptr<TtlCustomFileTransporter> fTransporter;
    QString fInbox;
    std::optional<QString> fLastErrorText; // of this layer (empty: already said); the transporter's otherwise
};

// A local or shared folder. A file that cannot be opened (another site still holds it) fails
// the get or put it is part of, with its reason.
class TtlNetTransport : public TtlTransporterTransport
{
public:
    TtlNetTransport();
    explicit TtlNetTransport(std::unique_ptr<TtlFileTransporter> ATransporter);

    bool Get(const QString &APattern, const QString &ALocalFolder, std::unique_ptr<TtlFileList> &AArrived) override;
    int Put(const QStringList &ALocalFiles, const QStringList &ADestinations) override;
    QStringList FolderNames(const QString &AFolder) override { return LocalFolderNames(AFolder); }
};

// An FTP server, with the task's server settings; it disconnects when it goes.
class TtlFtpTransport : public TtlTransporterTransport
{
public:
    TtlFtpTransport(const QString &AHostname, int APort, const QString &AUsername, const QString &APassword,
                    bool APassive);

    bool Open() override;
    // The server's full path of the inbox, once a get went there.
    QString Inbox() const override { return fServerInbox.isEmpty() ? fInbox : fServerInbox; }
    void SetInbox(const QString &AInbox) override;
    // False when the inbox could not be read; a file that did not arrive shows in the listing.
    bool Get(const QString &APattern, const QString &ALocalFolder, std::unique_ptr<TtlFileList> &AArrived) override;
    // The listing leaves the current folder where it was: relative names keep their meaning.
    QStringList FolderNames(const QString &AFolder) override;
    // The names the import asks for (file masks): a listing keeps no others but folders.
    void SetFetchPatterns(const QStringList &APatterns) { Ftp().SetListingMasks(APatterns); }

    TtlChilkatFtpTransporter &Ftp() const { return static_cast<TtlChilkatFtpTransporter &>(*fTransporter); }

private:
    QString fServerInbox;
};
