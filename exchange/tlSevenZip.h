#pragma once

// 7z archives made and read by 7-Zip's own program, 7zz, run as a child process with an
// argument list (never a shell) and its exit code checked: 0 is success, anything else
// (1, a warning such as a missing input file, included) is a failure.
//
// The password never appears on a command line, where every user of the machine could read
// it in /proc: 7zz reads it from its standard input, which carries nothing else and is closed
// at once. Creating takes "-p" without a value (7zz then reads the password); extracting and
// listing leave "-p" out (7zz asks for it only when the archive is encrypted) and, without a
// password, pass an empty "-p" so that 7zz never waits for one.
//
// Extraction trusts nothing in the archive: only a 7z archive is opened; the listing is read
// first and refused when a member is a link or a special file, when two members reduce to one
// file name, when a member has no name or one that cannot be a file name, or when the archive
// unpacks to far more than its size or past a ceiling; with RequireEncryption, when a member
// is not encrypted; the files are written into a private folder with each file's size bounded
// by the system, checked there and only then moved into the extraction folder under their
// bare names.
//
// Encrypted means that a member's bytes come out of the AES coder with the password, whatever
// way they take through the coders of their folder; an AES coder beside that way (over no
// bytes, on one stream of several) encrypts nothing. A header that is itself encrypted so
// proves the password: 7zz opens it only with the password it was made with.

#include "platform/core/tlErrors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// 7zz cannot be run (not installed, not executable).
class ESevenZipError : public EtlError
{
public:
    using EtlError::EtlError;
};

// One member of an archive as its listing gives it.
struct TSevenZipItem
{
    QString Path; // as stored, folders included; empty when the archive stores no name (7zz a -si)
    std::int64_t Size = 0;
    bool IsDirectory = false;
    bool IsLink = false;      // a symbolic link
    bool IsSpecial = false;   // a device, pipe or socket
    bool IsEncrypted = false; // "Encrypted = +": the content needs the password
    // A method its bytes go through that 7zz does not have (Zstandard, Brotli, LZ4, LZS,
    // Lizard, which other packers write), by its name; empty when 7zz has them all (as far as
    // the header read in the program tells: 7zz's own listing does not say).
    QString MissingMethod;
};

// The members of a "7zz l -slt" listing; False, with AError, for a text that is not one
// (a field given twice in one member, a size that is no number), and no items.
bool ParseSevenZipListing(const QByteArray &AText, QList<TSevenZipItem> &AItems, QString &AError);

// How an archive keeps its header (the members' names, sizes and methods).
enum class TSevenZipHeader {
    Unknown,  // not a 7z archive, or not one this reading understands
    Plain,    // readable without the password (compressed or not)
    Encrypted // encrypted with the archive's password (7zz -mhe=on)
};
// The members an extraction ("7zz e -bb1") names on its output, in order: folders end with "/".
QStringList SevenZipExtractedPaths(const QByteArray &AOutput);
// The messages of 7zz's error lines ("ERROR: <message>", "ERROR: <message> : <name>"), in
// order: what 7zz says of a failure, never a name the archive holds (7zz writes a line break of
// a name as "_", so no name starts a line of its own).
QStringList SevenZipErrorMessages(const QByteArray &AErrors);

class TSevenZip
{
public:
    // Result codes besides 7zz's own exit codes.
    static constexpr int kResultOK = 0;
    static constexpr int kResultRefused = -1; // the archive or a setting was refused
    static constexpr int kResultNotRun = -2;  // 7zz did not start or was stopped
    static constexpr int kResultStopped = -3; // the stop check asked for the end (SetStopCheck)

    // AProgram empty: 7zz from the search path. ESevenZipError when it cannot be run.
    explicit TSevenZip(const QString &AProgram = QString());
    TSevenZip(const TSevenZip &) = delete;
    TSevenZip &operator=(const TSevenZip &) = delete;

    static QString FindProgram();

    const QString &ArchiveName() const { return fArchiveName; }
    void SetArchiveName(const QString &AValue) { fArchiveName = AValue; }
    const QString &ExtractFolder() const { return fExtractFolder; }
    void SetExtractFolder(const QString &AValue) { fExtractFolder = AValue; }
    // 0 stores without compressing; 1 to 9 are LZMA's levels.
    int CompressionLevel() const { return fCompressionLevel; }
    void SetCompressionLevel(int AValue) { fCompressionLevel = AValue; }
    // With a password the content and the member names (the archive header) are encrypted.
    void SetPassword(const QString &AValue) { fPassword = AValue; }
    bool HasPassword() const { return !fPassword.isEmpty(); }

    // The files that Compress packs, by path; stored under their file names only.
    QStringList &Files() { return fFiles; }
    void AddFile(const QString &AFileName) { fFiles << AFileName; }
    void ClearFiles() { fFiles.clear(); }

    // A refused extraction: as many unpacked bytes as min(MaxUnpackTotal, max(MinUnpackLimit,
    // MaxUnpackRatio x the archive's size)) or more, or more members than MaxMembers.
    std::int64_t MaxUnpackTotal() const { return fMaxUnpackTotal; }
    void SetMaxUnpackTotal(std::int64_t AValue) { fMaxUnpackTotal = AValue; }
    std::int64_t MinUnpackLimit() const { return fMinUnpackLimit; }
    void SetMinUnpackLimit(std::int64_t AValue) { fMinUnpackLimit = AValue; }
    int MaxUnpackRatio() const { return fMaxUnpackRatio; }
    void SetMaxUnpackRatio(int AValue) { fMaxUnpackRatio = AValue; }
    int MaxMembers() const { return fMaxMembers; }
    void SetMaxMembers(int AValue) { fMaxMembers = AValue; }
    // Extract refuses an archive with a file member that is not encrypted (a password task
    // reads nothing that was not made with its password), and one whose plain header is of a
    // form the program cannot read (7zz's listing does not say which way a member's bytes take).
    bool RequireEncryption() const { return fRequireEncryption; }
    void SetRequireEncryption(bool AValue) { fRequireEncryption = AValue; }

    // Called while 7zz runs, so that the caller's window stays alive.
    void SetEventPump(std::function<void()> AValue) { fEventPump = std::move(AValue); }
    // Asked while 7zz runs, as often as the event pump: once it answers true, 7zz is asked to
    // end (SIGTERM), killed when it has not within kStopGraceMsecs, and waited for, and the
    // operation fails with kResultStopped, leaving behind what a failure leaves (nothing). A
    // 7zz that failed while the check answers true (a Ctrl+C reaches the whole process group)
    // was stopped too, not refused by the archive.
    void SetStopCheck(std::function<bool()> AValue) { fStopCheck = std::move(AValue); }
    static constexpr int kStopGraceMsecs = 1000;

    // Makes ArchiveName from Files (a new archive; one of that name is replaced only once the
    // new one is complete). kResultOK on success; on failure nothing is left behind.
    int Compress();
    // Lists ArchiveName into Items().
    int List();
    // Lists, checks and extracts ArchiveName into ExtractFolder, replacing files of the same
    // name (give each archive a folder of its own). On success ExtractedFiles() holds the bare
    // names written; on failure nothing is written into ExtractFolder.
    int Extract();

    // The members of the last List or Extract.
    const QList<TSevenZipItem> &Items() const { return fItems; }
    // The files among Items() (no folders).
    int FileCount() const;
    const QStringList &ExtractedFiles() const { return fExtractedFiles; }
    // Why the last operation failed, in one line that names the archive by its file name:
    // refused by a rule above, damaged, or not opened by the password (told apart as far as
    // the archive allows: only a header encrypted with the password proves it); empty after
    // a success. Never holds the password.
    const QString &ErrorText() const { return fErrorText; }
    // What 7zz itself said of the last failure, with the archive's path, for the log; empty
    // when 7zz did not fail.
    const QString &ErrorDetail() const { return fErrorDetail; }
    // The last failure was none of the archive's: 7zz did not start, or the extraction folder
    // could not be made or written (a full disk among them). The same archive may read later.
    bool FailedLocally() const { return fFailedLocally; }
    // The last failure was that the archive, whole as it may be, uses a compression method 7zz
    // does not have: no copy of it reads here, and only its sender can pack it otherwise.
    bool MethodMissing() const { return fMethodMissing; }
    // The last operation was ended by the stop check (kResultStopped).
    bool Stopped() const { return fStopped; }

private:
    struct TRun
    {
        int ExitCode = kResultNotRun;
        bool Started = false;
        QByteArray Output;
        QByteArray Errors;
        QString Stopped; // why the watch or the stop check stopped the run (kStopAsked)
    };
    static inline const QString kStopAsked = QStringLiteral("stop");
    // Runs 7zz; AStdin goes to its standard input, which is then closed; AFileSizeLimit > 0
    // bounds the size of every file it writes. AWatch, when given, is asked while 7zz runs and
    // stops it with the reason it returns (non-empty).
    TRun Run(const QStringList &AArguments, const QByteArray &AStdin, std::int64_t AFileSizeLimit, qint64 AMaxOutput,
             const std::function<QString(const TRun &)> &AWatch = {});
    // The unpacked bytes at which an archive of AArchiveSize bytes is refused.
    std::int64_t UnpackLimit(std::int64_t AArchiveSize) const;
    // The members an extraction named on its output, as the staging folder AStaging holds them.
    void TakeExtractedItems(const QByteArray &AOutput, const QString &AStaging, bool AEncrypted);
    // The password switch and the standard input of a listing or extraction.
    void AddReadPassword(QStringList &AArguments, QByteArray &AStdin) const;
    // Forgets the last operation's results; false (with the reason) for a password 7zz cannot take.
    bool BeginOperation();
    int Fail(int ACode, const QString &AText);
    int FailLocally(int ACode, const QString &AText);
    int FailRun(const TRun &ARun, const QString &AWhat);
    int FailStopped();
    // A listing or an extraction that 7zz ended with an error: ErrorText says what that tells
    // of the archive of header AHeader.
    int FailRead(const TRun &ARun, TSevenZipHeader AHeader);
    // 7zz's words of ARun into ErrorDetail.
    void TakeDetail(const TRun &ARun, const QString &AWhat);
    QString ArchiveTitle() const;
    int CheckMembers(std::int64_t AArchiveSize, QStringList &ANames, std::int64_t &AMaxFileSize, std::int64_t &ATotal);
    int FailCeiling(std::int64_t ATotal, std::int64_t ALimit);
    int FailMembers(qsizetype ACount);
    // AMethod: the method's name, empty when 7zz did not name it.
    int FailMissingMethod(int ACode, const QString &AMethod);

    QString fProgram;
    QString fArchiveName;
    QString fExtractFolder;
    int fCompressionLevel = 5;
    QString fPassword;
    QStringList fFiles;
    std::int64_t fMaxUnpackTotal = std::int64_t(256) * 1024 * 1024;
    std::int64_t fMinUnpackLimit = std::int64_t(256) * 1024 * 1024;
    int fMaxUnpackRatio = 1000;
    int fMaxMembers = 10000;
    bool fRequireEncryption = false;
    std::function<void()> fEventPump;
    std::function<bool()> fStopCheck;
    QList<TSevenZipItem> fItems;
    QStringList fExtractedFiles;
    QString fErrorText;
    QString fErrorDetail;
    bool fFailedLocally = false;
    bool fMethodMissing = false;
    bool fStopped = false;
};
