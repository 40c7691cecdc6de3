#pragma once

// The file transporters: they move exchange files between the task's temporary folder and the
// place where the sites meet, a local or shared folder (TtlFileTransporter) or an FTP server
// (TtlChilkatFtpTransporter, over libcurl; the class keeps the name the task executer knows
// it by). Both implement TtlCustomFileTransporter; every operation answers with a Boolean, a
// count or a list that is absent on failure, and LastErrorText says why.
//
// What both guarantee, so that a receiver never reads half a file:
// - a put writes "<name>.tmp" beside the target and renames it to the target only once the
//   whole file is there (a failed put removes what it can of the ".tmp");
// - a get writes a file of a name made here (".recebido-<hex>.tmp") beside the local target and
//   renames it to the file's own name once the size is the listed size, so that a name of any
//   length up to 255 bytes arrives (the logs keep that name);
// - a local ".tmp" is always a file made new by this transfer, never opened through a link or
//   over something that is there (another name, "<name>.<hex>.tmp", when "<name>.tmp" is
//   taken), and the rename replaces only a regular file: the folders are group-writable;
// - every name that comes from a listing passes ExtractSafeFileName before it is joined to a
//   folder: entries whose names are not plain file names are left out of the listing, and a
//   fetch says which of them it left out (the name escaped, see EscapeControlCharacters).

#include "exchange/tlFtpListing.h"
#include "exchange/tlTransferBounds.h"
#include "foundation/util/Utils.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// How many names a file set aside may try in its folder before the move fails: its own and
// the numbered ones after it.
inline constexpr int kMaxAsideNames = 1000;

// Which transfer a transporter is performing.
enum TtlFtpOperationKind : std::uint8_t { tfokNone = 0, tfokUpload = 1, tfokDownload = 2 };

// One entry of a listing.
struct TtlFileListItem
{
    TtlFileListItem() = default;
    TtlFileListItem(const QString &AName, const QDateTime &ACreatedAt, const QDateTime &AModifiedAt, std::int64_t ASize,
                    std::int32_t AAttr, bool AIsDir);
    const QString &ToString() const { return Name; }

    QDateTime CreatedAt;   // local time
    QDateTime ModifiedAt;  // local time
    std::int64_t Size = 0; // bytes, wide enough for any file; -1 when a server did not say
    std::int32_t Attr = 0; // listings leave it 0
    QString Name;          // no folder part
    bool IsDirectory = false;
    std::int32_t Id = 0; // position in the listing that produced it
};

// The sorted list of a listing's entries: names compared without regard to case, a second
// entry of a name already present is not added (and freed); the list owns its items.
class TtlFileList : public TStringList<TtlFileListItem>
{
public:
    TtlFileList();

    TtlFileListItem *Items(int AIndex) const { return GetItem(AIndex); }
    virtual TtlFileListItem *GetItem(int AIndex) const { return GetObject(AIndex); }
    virtual void PutItem(int AIndex, TtlFileListItem *AObject) { PutObject(AIndex, AObject); }
    // Under the item's name; the position of the entry of that name.
    int Add(TtlFileListItem *AFileListItem);
    int Add(const QString &AName, const QDateTime &ACreatedAt, const QDateTime &AModifiedAt, std::int64_t ASize,
            std::int32_t AAttr, bool AIsDir);
    // Adds a copy of every item of AFileList (all but Id); how many entries the list grew by.
    virtual int CopyFrom(const TtlFileList *AFileList);
    // Keeps the first ACount entries (the ones a run takes); the rest wait for the next run.
    void KeepFirst(int ACount)
    {
        while (Count() > ACount)
            Delete(Count() - 1);
    }
};

// Progress of one transfer: bytes done of the total (0 when not known).
using TtlTransferProgress =
    std::function<void(TtlFtpOperationKind AKind, const QString &AFileName, std::int64_t ADone, std::int64_t ATotal)>;
// Why one file of a several-file operation failed (the operation goes on with the others).
using TtlTransporterLog = std::function<void(const QString &AText)>;

class TtlCustomFileTransporter
{
public:
    TtlCustomFileTransporter() = default;
    virtual ~TtlCustomFileTransporter() = default;
    TtlCustomFileTransporter(const TtlCustomFileTransporter &) = delete;
    TtlCustomFileTransporter &operator=(const TtlCustomFileTransporter &) = delete;

    virtual QString LastErrorText() const = 0;
    virtual QString CurrentDir() { return fCurrentDir; }

    virtual bool PutFile(const QString &ALocalFileName, const QString &ARemoteFileName) = 0;
    // The file into every folder under its own name; True when it reached all of them (False
    // for no folder).
    virtual bool PutFile(const QString &ALocalFileName, const QStringList &ARemoteFolders);
    // How many of the files reached every folder (0 for no file).
    virtual int PutFiles(const QStringList &ALocalFiles, const QStringList &ARemoteFolders);
    virtual bool GetFile(const QString &ARemoteFileName, const QString &ALocalFileName) = 0;
    bool GetFiles(const QString &ARemoteFolder, const QString &ALocalFolder,
                  std::unique_ptr<TtlFileList> &ARetrievedFiles)
    {
        return GetFiles(ARemoteFolder, ALocalFolder, QStringLiteral("*"), ARetrievedFiles);
    }
    // The files of ARemoteFolder that match APattern copied into ALocalFolder; ARetrievedFiles
    // receives the list (or none). What counts as success differs (see the transporters).
    virtual bool GetFiles(const QString &ARemoteFolder, const QString &ALocalFolder, const QString &APattern,
                          std::unique_ptr<TtlFileList> &ARetrievedFiles) = 0;
    virtual bool DeleteFile(const QString &AFileName) = 0;
    bool DeleteFiles(const QString &ADirectoryName) { return DeleteFiles(ADirectoryName, QStringLiteral("*")); }
    virtual bool DeleteFiles(const QString &ADirectoryName, const QString &APattern) = 0;
    // Moves the file AFileName into the folder AFolder under its own name, making the folder
    // (one level) when it is missing. Refused when the folder already holds that name: a
    // move never replaces a file.
    virtual bool MoveFileToFolder(const QString &AFileName, const QString &AFolder) = 0;
    // The same, except that a name the folder already holds holds nothing back: the file goes
    // under the first of NumberedFileName's names ("bad (2).7z", "bad (3).7z", ...) the folder
    // has not, and AMovedAs says which. No file there is ever replaced.
    virtual bool MoveFileAside(const QString &AFileName, const QString &AFolder, QString &AMovedAs) = 0;
    virtual bool CreateDir(const QString &ADirectoryName) = 0;
    virtual bool ChangeToDir(const QString &ADirectoryName) = 0;
    std::unique_ptr<TtlFileList> GetCurrDirList(bool AIncludeDirs)
    {
        return GetCurrDirList(QStringLiteral("*"), AIncludeDirs);
    }
    virtual std::unique_ptr<TtlFileList> GetCurrDirList(const QString &APattern, bool AIncludeDirs) = 0;
    std::unique_ptr<TtlFileList> GetDirList(const QString &ADirectoryName, bool AIncludeDirs)
    {
        return GetDirList(ADirectoryName, QStringLiteral("*"), AIncludeDirs);
    }
    virtual std::unique_ptr<TtlFileList> GetDirList(const QString &ADirectoryName, const QString &APattern,
                                                    bool AIncludeDirs) = 0;

    TtlFtpOperationKind OperationKind() const { return fOperationKind; }
    // Called during transfers (the caller may pump its window's events there).
    void SetOnProgress(TtlTransferProgress AValue) { fOnProgress = std::move(AValue); }
    void SetOnFileError(TtlTransporterLog AValue) { fOnFileError = std::move(AValue); }
    // What a fetch left where it is without it being a failure (an entry it does not take).
    void SetOnNotice(TtlTransporterLog AValue) { fOnNotice = std::move(AValue); }
    // The files the fetches of this transporter left where they are for being past the largest
    // file a fetch brings (NET_MAX_FILE_MB, FTP_MAX_FILE_MB), by their listed names. No later
    // run brings them either while the bound stays: each fails its run, and holds back none
    // of the files after it.
    const QStringList &TooLargeFiles() const { return fTooLargeFiles; }
    // What one run fetches at most (tlTransferBounds.h), all the fetches of this transporter
    // together; a transporter is made for one run.
    TtlRunFetchBudget &RunBudget() { return fRunBudget; }
    // Why a fetch of this transporter stopped at the run's bounds, leaving what waits beyond them
    // for the next run; empty while they were not reached.
    const QString &RunBoundReason() const { return fRunBoundReason; }

protected:
    void ReportProgress(const QString &AFileName, std::int64_t ADone, std::int64_t ATotal) const;
    void ReportFileError(const QString &AText) const;
    // One notice per entry that a fetch of APattern leaves out although its name, without its
    // control characters, matches: a link, a pipe, a folder, a name that is no plain file name.
    // Such an entry is no exchange file of a peer's: it stays where it is, nothing of it is
    // read or lost, and the fetch goes on as if it were not there.
    void ReportLeftOut(const QString &AFolder, const QString &APattern);
    // A transporter is made for one run, so its bound covers all of its fetches together.
    int FetchesLeft(int AMaxPerRun) const { return std::max(0, AMaxPerRun - fFilesFetched); }
    void CountFetched(int ACount) { fFilesFetched += ACount; }
    void NoteTooLarge(const QString &AName)
    {
        if (!fTooLargeFiles.contains(AName))
            fTooLargeFiles << AName;
    }
    // A fetch stops at the run's bounds for AReason.
    void NoteRunBound(const QString &AReason)
    {
        if (fRunBoundReason.isEmpty())
            fRunBoundReason = AReason;
    }

    TtlRunFetchBudget fRunBudget;

    struct TLeftOut
    {
        QString Name;
        bool NotAFile = false; // else the name is no plain file name
    };
    // Filled by the last listing.
    QList<TLeftOut> fLeftOut;

    TtlFtpOperationKind fOperationKind = tfokNone;
    QString fCurrentDir;

private:
    TtlTransferProgress fOnProgress;
    TtlTransporterLog fOnFileError;
    TtlTransporterLog fOnNotice;
    int fFilesFetched = 0; // files GetFiles has tried
    QStringList fTooLargeFiles;
    QString fRunBoundReason;
};

// ---------------------------------------------------------------- a local or shared folder

// NET_MAX_FILES of the program's settings file: files a folder transporter (made for one run)
// copies at most by GetFiles, all its fetches together, the first names; the rest stay in the
// folder for the next run. A missing or other value than a positive whole number keeps 1000.
inline const QString kNetMaxFilesKey = QStringLiteral("NET_MAX_FILES");
inline constexpr int kDefaultMaxFilesPerRun = 1000;
int ReadNetMaxFiles();
// NET_MAX_FILE_MB: the largest file, in whole MiB, a folder transporter copies by a fetch,
// counted in the bytes it reads (the size the folder shows may grow while it is read): one
// past it is not copied (nothing of it is left behind) and stays in the folder.
// kDefaultMaxFileMB without it (see ReadMegabytesKey).
inline const QString kNetMaxFileMBKey = QStringLiteral("NET_MAX_FILE_MB");
int ReadNetMaxFileMB();

// The bounds of a folder transporter's copies into the task's temporary folder, so that a share
// that trickles ends them as a server that does an FTP download: NET_STALL_TIMEOUT (seconds
// one read of the share may take), NET_TRANSFER_TIMEOUT and NET_MIN_RATE (the bytes copied
// must keep within the time they give), of the program's settings file; FTP's defaults.
inline const QString kNetLimitsPrefix = QStringLiteral("NET_");
TtlTransferLimits ReadNetLimits();

// Paths accept "\" as well as "/". Only plain files (and folders where asked) are listed:
// links and special files are not, so that a name in a shared folder cannot lead elsewhere
// and a pipe cannot stop the run. Opening a source that cannot be read, or creating a target
// that cannot be written, raises EStreamError; a copy that ends short gives False. A copy goes
// block by block, and gives up (False) once the program is asked to end, whatever the size; a
// fetch also at the bounds of ReadNetLimits and of the run (RunBudget).
class TtlFileTransporter : public TtlCustomFileTransporter
{
public:
    using TtlCustomFileTransporter::DeleteFiles;
    using TtlCustomFileTransporter::GetCurrDirList;
    using TtlCustomFileTransporter::GetDirList;
    using TtlCustomFileTransporter::GetFiles;
    using TtlCustomFileTransporter::PutFile;

    QString LastErrorText() const override { return fLastErrorText; }
    // The process's current folder when none was set.
    QString CurrentDir() override;
    bool PutFile(const QString &ALocalFileName, const QString &ARemoteFileName) override;
    bool GetFile(const QString &ARemoteFileName, const QString &ALocalFileName) override;
    // True when every listed file was copied (an empty listing included); failed items stay
    // in the list. A missing folder gives False and no list. At most what remains of
    // NET_MAX_FILES, the first names; the files left for later are said through the
    // file-error callback and are not in the list.
    bool GetFiles(const QString &ARemoteFolder, const QString &ALocalFolder, const QString &APattern,
                  std::unique_ptr<TtlFileList> &ARetrievedFiles) override;
    // A name with a folder part is deleted as it stands; a bare name inside CurrentDir.
    bool DeleteFile(const QString &AFileName) override;
    bool DeleteFiles(const QString &ADirectoryName, const QString &APattern) override;
    // A rename within the file system; a folder it makes is the program's group's (setgid).
    // A link in place of the folder is refused.
    bool MoveFileToFolder(const QString &AFileName, const QString &AFolder) override;
    bool MoveFileAside(const QString &AFileName, const QString &AFolder, QString &AMovedAs) override;
    bool CreateDir(const QString &ADirectoryName) override;
    // Stores the folder, unchecked.
    bool ChangeToDir(const QString &ADirectoryName) override;
    std::unique_ptr<TtlFileList> GetCurrDirList(const QString &APattern, bool AIncludeDirs) override;
    // Always a list (empty for a missing folder); "*.*" matches names without a dot too; with
    // folders, "." and ".." are listed as well.
    std::unique_ptr<TtlFileList> GetDirList(const QString &ADirectoryName, const QString &APattern,
                                            bool AIncludeDirs) override;

    // The limits of the fetches.
    const TtlTransferLimits &Limits() const { return fLimits; }
    void SetLimits(const TtlTransferLimits &AValue) { fLimits = AValue; }

protected:
    // One read of a file being copied, of at most AMaxSize bytes (QIODevice::read): what a
    // share gives at a time.
    virtual QByteArray ReadBlock(QFile &ASource, qint64 AMaxSize) { return ASource.read(AMaxSize); }

private:
    // Copies ASource to ATarget through a temporary file: a put's "<ATarget>.tmp", made durable
    // before it gets its name; a fetch's of a name made here, of at most fMaxFileMB, within
    // fLimits and the run's bounds.
    bool CopyFile(const QString &ASource, const QString &ATarget, bool APut);
    // False (fLastErrorText saying why) once a fetch of ASource is past a bound: its last read
    // took AReadMsecs, it has run AElapsedMsecs and brought ABytes.
    bool FetchWithinBounds(const QString &ASource, qint64 AReadMsecs, qint64 AElapsedMsecs, qint64 ABytes);
    // Moves AFileName into AFolder under the first free name of the first AMaxNames.
    bool MoveInto(const QString &AFileName, const QString &AFolder, int AMaxNames, QString &AMovedAs);

    QString fLastErrorText;
    int fMaxFilesPerRun = ReadNetMaxFiles();
    int fMaxFileMB = ReadNetMaxFileMB();
    TtlTransferLimits fLimits = ReadNetLimits();
    bool fLastTooLarge = false; // the last fetch stopped at fMaxFileMB
    bool fLastRunBound = false; // the last fetch stopped at the run's bounds
};

// ---------------------------------------------------------------- an FTP server

// The bounds of the FTP transporter, so that no server keeps a run going for ever: those of
// every transfer under the keys FTP_CONNECT_TIMEOUT, FTP_STALL_TIMEOUT, FTP_TRANSFER_TIMEOUT
// and FTP_MIN_RATE of the program's settings file (ReadFtpLimits), and the files of a run.
struct TtlFtpLimits : TtlTransferLimits
{
    // FTP_MAX_FILES: files a transporter (made for one run) downloads at most by GetFiles, all
    // its fetches together; the rest stay on the server for the next run.
    int MaxFilesPerRun = kDefaultMaxFilesPerRun;
    // FTP_MAX_FILE_MB: the largest file, in whole MiB, a download brings, counted in the bytes
    // that arrive whatever size the server lists or announces: a download past it stops there
    // (nothing of it is left behind) and the file stays on the server. It bounds the time of a
    // download too (TtlTransferLimits::MinRate).
    int MaxFileMB = kDefaultMaxFileMB;

    std::int64_t MaxFileBytes() const { return MegabytesToBytes(MaxFileMB); }
};

inline const QString kFtpLimitsPrefix = QStringLiteral("FTP_");
inline const QString kFtpMaxFilesKey = QStringLiteral("FTP_MAX_FILES");
inline const QString kFtpMaxFileMBKey = QStringLiteral("FTP_MAX_FILE_MB");

// The limits of the settings file GIniFileName; the defaults without one, or when it cannot
// be read.
TtlFtpLimits ReadFtpLimits();

class TtlCustomFtpTransporter : public TtlCustomFileTransporter
{
public:
    const QString &Account() const { return fAccount; }
    void SetAccount(const QString &AValue) { fAccount = AValue; }
    const QString &Hostname() const { return fHostname; }
    void SetHostname(const QString &AValue) { fHostname = AValue; }
    const QString &Username() const { return fUsername; }
    void SetUsername(const QString &AValue) { fUsername = AValue; }
    const QString &Password() const { return fPassword; }
    void SetPassword(const QString &AValue) { fPassword = AValue; }
    int Port() const { return fPort; }
    void SetPort(int AValue) { fPort = AValue; }
    bool PassiveMode() const { return fPassiveMode; }
    void SetPassiveMode(bool AValue) { fPassiveMode = AValue; }

    virtual QString ConnectFailReason() const = 0;
    virtual bool Connect() = 0;
    virtual bool Disconnect() = 0;

protected:
    QString fAccount; // kept, never sent
    QString fHostname;
    QString fUsername;
    QString fPassword;
    int fPort = 21;
    bool fPassiveMode = false;
};

// Plain FTP over libcurl, passive or active. It connects on the first remote operation and
// keeps the connection (and the settings it connected with) until Disconnect. Remote names
// use "/"; a relative name is taken inside CurrentDir (the login folder at first). A name
// with a line break is refused, since it would end the FTP command it is part of.
class TtlChilkatFtpTransporter : public TtlCustomFtpTransporter
{
public:
    using TtlCustomFileTransporter::DeleteFiles;
    using TtlCustomFileTransporter::GetCurrDirList;
    using TtlCustomFileTransporter::GetDirList;
    using TtlCustomFileTransporter::GetFiles;
    using TtlCustomFileTransporter::PutFile;

    TtlChilkatFtpTransporter();
    ~TtlChilkatFtpTransporter() override;

    QString LastErrorText() const override { return fLastErrorText; }
    // The folder of the last ChangeToDir, as a full remote path; the login folder at first.
    QString CurrentDir() override;
    QString ConnectFailReason() const override;
    // True at once while connected; otherwise connects and logs in with the settings of now.
    bool Connect() override;
    bool Disconnect() override;
    bool IsConnected() const { return fConnected; }

    bool PutFile(const QString &ALocalFileName, const QString &ARemoteFileName) override;
    bool GetFile(const QString &ARemoteFileName, const QString &ALocalFileName) override;
    // True when at least one file arrived; the files that did not are left out of the list.
    // At most what remains of Limits().MaxFilesPerRun, the first names; a listing that fails,
    // the files left for later and the entries left out are said through the file-error callback.
    bool GetFiles(const QString &ARemoteFolder, const QString &ALocalFolder, const QString &APattern,
                  std::unique_ptr<TtlFileList> &ARetrievedFiles) override;
    bool DeleteFile(const QString &AFileName) override;
    // True when at least one file was deleted.
    bool DeleteFiles(const QString &ADirectoryName, const QString &APattern) override;
    // RNFR/RNTO on the server, after a listing of the folder shows the name free.
    bool MoveFileToFolder(const QString &AFileName, const QString &AFolder) override;
    bool MoveFileAside(const QString &AFileName, const QString &AFolder, QString &AMovedAs) override;
    bool CreateDir(const QString &ADirectoryName) override;
    bool ChangeToDir(const QString &ADirectoryName) override;
    // No list when the listing fails, part-way included. Times are shifted by
    // kListTimeShiftMinutes, as the sites' servers have always been read. At most the first
    // Limits().MaxFilesPerRun names and one more: no run takes more, and the one more tells
    // that more wait.
    std::unique_ptr<TtlFileList> GetCurrDirList(const QString &APattern, bool AIncludeDirs) override;
    std::unique_ptr<TtlFileList> GetDirList(const QString &ADirectoryName, const QString &APattern,
                                            bool AIncludeDirs) override;
    // The folders inside ADirectoryName; none when it cannot be listed.
    QStringList GetDirNames(const QString &ADirectoryName);

    // A folder is listed once for the transporter's life (a run's), its lines read as they
    // come, and the listing kept up to date with what the transporter itself changes there
    // (deletes, moves, puts), so that no folder is listed twice. Beside the folders it keeps
    // only the names of AValue (file masks; none: every name), the names a run asks for; of a
    // folder asked only for its folders (GetDirNames), the folders alone, until its files are
    // asked for too, which lists it again.
    void SetListingMasks(const QStringList &AValue)
    {
        fListingMasks = AValue;
        fListings.clear();
    }

    // The limits of the settings file, read when the transporter is made.
    const TtlFtpLimits &Limits() const { return fLimits; }
    void SetLimits(const TtlFtpLimits &AValue) { fLimits = AValue; }

    // Bytes per second of the current (or last) transfer.
    std::int64_t UploadRate() const { return fUploadRate; }
    std::int64_t DownloadRate() const { return fDownloadRate; }
    std::int64_t TransferRate() const;

    static constexpr int kListTimeShiftMinutes = 480;

private:
    struct TSession;
    struct TConnectSettings
    {
        QString Hostname, Username, Password;
        int Port = 21;
        bool Passive = false;
    };

    // The full remote path of a name (absolute, or inside CurrentDir).
    QString RemotePath(const QString &AName);
    bool CheckName(const QString &AName);
    // One libcurl request on the connection's settings: AUrlPath after "ftp://host:port/",
    // ASetup adds the request's own options (and the size of a file it uploads, which
    // lengthens its time limit). False (LastErrorText set, in words of what happened) on
    // failure, a stop of the program's included (AOnStop).
    bool Perform(const QByteArray &AUrlPath, const std::function<void(TSession &)> &ASetup, int *ACurlCode = nullptr,
                 TtlOnStop AOnStop = TtlOnStop::Abort);
    QString FailureText(int ACurlCode) const;
    // Runs FTP commands (full paths) on the open connection.
    bool SendCommands(const QStringList &ACommands);
    bool Download(const QString &ARemoteFileName, const QString &ALocalFileName, std::int64_t AExpectedSize);
    // The entries of APath that match APattern; with AMaxItems >= 0 only the first AMaxItems
    // names (ATotal: how many there are).
    std::unique_ptr<TtlFileList> ListFolder(const QString &APath, const QString &APattern, bool AIncludeDirs,
                                            int AMaxItems = -1, int *ATotal = nullptr);
    // The entries of the folder APath (a full remote path) as its one listing gave them, with
    // the transporter's own changes since; none when it cannot be listed. Without AFiles, its
    // folders may be all it holds.
    const TtlFtpFolderListing *FolderEntries(const QString &APath, bool AFiles = true);
    // Moves AFileName into AFolder under the first name of the first AMaxNames that the
    // folder's listing does not hold (without regard to case).
    bool MoveInto(const QString &AFileName, const QString &AFolder, int AMaxNames, QString &AMovedAs);
    // The file or folder APath (a full remote path) went from its folder's listing, or came.
    void ForgetListed(const QString &APath);
    void NoteListed(const QString &APath, bool AIsDirectory);
    void Fail(const QString &AText);

    std::unique_ptr<TSession> fFtp;
    TtlFtpLimits fLimits;
    TConnectSettings fSettingsInUse;
    bool fConnected = false;
    int fConnectFailCode = 0;
    QString fEntryPath;
    QString fLastErrorText;
    int fMlsd = -1;        // -1 not known yet, 0 the server has no MLSD, 1 it has
    struct TListed
    {
        TtlFtpFolderListing Entries;
        bool HoldsFiles = true; // false: the folders alone
    };
    std::map<QString, TListed> fListings; // by folder path
    QStringList fListingMasks;
    std::int64_t fUploadRate = 0;
    std::int64_t fDownloadRate = 0;
    bool fLastTooLarge = false; // the last download stopped at Limits().MaxFileBytes()
    bool fLastRunBound = false; // the last download stopped at the run's bounds
};
