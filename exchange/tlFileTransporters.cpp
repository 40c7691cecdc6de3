/*
 * Moves exchange files through two transporters with the same operations: one copies between
 * folders of the file system, the other speaks FTP through libcurl. A fetch lists the folder by
 * mask, takes the names in sorted order and brings one file at a time under a temporary name,
 * which is renamed once the file is whole. Each fetch run begins fRunBudget, and the bytes that
 * arrive count against it. FTP requests share one session that Perform resets, so results have to
 * be read from it before the next request. FTP listings are kept in fListings and corrected after
 * a successful delete, move, creation or upload. Failures return false or null with their text in
 * fLastErrorText, except that a folder copy throws EStreamError when it cannot open its source or
 * create its part file.
 */
#include "exchange/tlFileTransporters.h"

#include "engine/TrovelinkDM.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlFtpListing.h"
#include "exchange/tlTransferBounds.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Block size of a put, and for both directions the step after which CopyFile says its progress
// again.
constexpr qint64 kCopyBlockSize = 1024 * 1024;
// A fetch reads a share in smaller blocks, so that its bounds are looked at often where the
// share trickles (64 KiB at 4,096 bytes a second: 16 s).
constexpr qint64 kFetchBlockSize = 64 * 1024;
// Counted over the whole listing in OnBody, not over the line still pending, so a server that
// sends short lines without end is cut off too.
constexpr qint64 kMaxListingBytes = 64 * 1024 * 1024;
// Shared by folder puts, fetch part files and FTP uploads. A mask ending in another extension,
// such as "*.7z", therefore passes over files still on their way.
const QString kPartSuffix = u".tmp"_s;

// Reads errno at the moment of the call, so it has to be called before anything else that may set
// errno, a cleanup call for instance.
QString SystemErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// rename puts the new file in the place of an existing one in a single step, where QFile::rename
// would refuse a name already taken. It works within one file system, which holds here because the
// part files are made in the target's folder. On failure errno is left for SystemErrorText.
bool ReplaceFile(const QString &AFrom, const QString &ATo)
{
    return std::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()) == 0;
}

// 64 random bits as exactly 16 lower-case hex digits, filled with zeros on the left: the value 255
// gives "00000000000000ff". CreatePartFile takes the first 8 of them.
QString RandomHex()
{
    return u"%1"_s.arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
}

// Makes a temporary file anew, never through a link and never over a file that is there (the
// folders are group-writable: anyone of the group may have put a link under the name), under
// the name ANameOf gives for each attempt. AFile is open for writing on success; False with
// errno set otherwise.
bool CreateNewPartFile(const std::function<QString(int AAttempt)> &ANameOf, QFile &AFile, QString &APart)
{
    // A name that is taken costs one attempt. After 16 of them the function gives up with the
    // errno of the last open, and APart still holds the last name tried, which the callers put in
    // their message.
    for (int attempt = 0; attempt < 16; ++attempt) {
        APart = ANameOf(attempt);
        // O_CREAT with O_EXCL makes the check and the creation one step and fails on a link as
        // well, even one that points nowhere. The mode 0666 is cut by the process's umask.
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        const int fd = ::open(QFile::encodeName(APart).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // AutoCloseHandle gives the descriptor to AFile: from here on closing or destroying
            // AFile closes it, and the caller must not.
            if (AFile.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
                return true;
            ::close(fd);
            ::unlink(QFile::encodeName(APart).constData());
            // close and unlink may have changed errno, so it gets a defined value for the caller's
            // message.
            errno = EIO;
            return false;
        }
        // Another name helps only where this one is taken. A missing folder, a full disk or a lack
        // of rights would fail again under the next name too.
        if (errno != EEXIST && errno != ELOOP)
            return false;
    }
    return false;
}

// What a put publishes goes through "<ATarget>.tmp" (or "<ATarget>.<hex>.tmp" when that name
// is taken), which no receiver fetches.
bool CreatePartFile(const QString &ATarget, QFile &AFile, QString &APart)
{
    // The lambda refers to ATarget and runs only while this call lasts, so capturing by reference
    // is enough.
    return CreateNewPartFile(
        [&](int AAttempt) {
            // For "lote.7z" the first attempt is "lote.7z.tmp" and a later one looks like
            // "lote.7z.1a2b3c4d.tmp". The three values go into one arg call, which fills the
            // places in a single pass: a "%2" within the target's own name stays as it is.
            return AAttempt == 0 ? ATarget + kPartSuffix
                                 : u"%1.%2%3"_s.arg(ATarget, RandomHex().left(8), kPartSuffix);
        },
        AFile, APart);
}

// What a fetch brings goes through a name made here, beside ATarget: a name of 255 bytes, which
// a peer may give, leaves no room for anything added to it.
bool CreateFetchPartFile(const QString &ATarget, QFile &AFile, QString &APart)
{
    // The folder of the target, so that the final rename stays on one file system. For a bare name
    // path() gives ".", the working folder.
    const QString folder = QFileInfo(ATarget).path();
    // The name has 30 bytes whatever the target's length: 10 for ".recebido-", 16 hex digits and 4
    // for ".tmp". The attempt number is not needed, since each call draws a new random name.
    return CreateNewPartFile([&](int) { return JoinPath(folder, u".recebido-"_s + RandomHex() + kPartSuffix); }, AFile,
                             APart);
}

// A rename puts the new file in the place of what is at ATarget: only ever a regular file,
// never a link, a folder or a special file.
bool MayReplace(const QString &ATarget)
{
    // lstat judges the entry itself, so a link is refused even when it points to a regular file.
    // The check comes just before the rename in both CopyFile and Download.
    struct stat st
    {};
    // Nothing under the name is fine. Another error, such as a folder that may not be searched,
    // leaves unknown what is there and counts as a refusal.
    if (::lstat(QFile::encodeName(ATarget).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// One text for the folder copy and the FTP download, which both refuse through MayReplace.
QString NotReplacedText(const QString &ATarget)
{
    return u"O ficheiro %1 não foi substituído: o que está com esse nome não é um ficheiro comum."_s.arg(ATarget);
}

// AName without its control characters, for matching it against a mask.
QString WithoutControlCharacters(const QString &AName)
{
    // Drops U+0000 to U+001F and U+007F. A name such as "lote\n1.7z" is then matched as
    // "lote1.7z", so an entry that would have suited the mask but for such a character can still
    // be reported as left out.
    QString result;
    for (const QChar c : AName)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            result += c;
    return result;
}

// Folder paths accept both separators.
QString LocalPath(const QString &APath)
{
    // Works on a copy, because replace changes the text it is called on. Callers use the result
    // for every later step, so that "in\a.7z" and "in/a.7z" mean the same file throughout.
    return QString(APath).replace(u'\\', u'/');
}

// With AFollowLinks a link is judged by what it points to; without it the link itself is looked at
// and is no regular file. A path that cannot be examined counts as not regular.
bool IsRegularFile(const QString &APath, bool AFollowLinks)
{
    struct stat st
    {};
    const QByteArray path = QFile::encodeName(APath);
    const int rc = AFollowLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    return rc == 0 && S_ISREG(st.st_mode);
}

} // namespace

// ================================================================ the FTP limits

TtlFtpLimits ReadFtpLimits()
{
    TtlFtpLimits limits;
    // Without settings to open, the limits go back as TtlFtpLimits itself builds them. The keys
    // shared with folder copies are read first under the FTP prefix, then the two that bound a
    // run's number of files and a file's size.
    if (const std::unique_ptr<TMyIniFile> ini = OpenProgramSettings()) {
        ReadTransferLimits(*ini, kFtpLimitsPrefix, limits);
        limits.MaxFilesPerRun = ReadPositiveKey(*ini, kFtpMaxFilesKey, limits.MaxFilesPerRun);
        limits.MaxFileMB = ReadMegabytesKey(*ini, kFtpMaxFileMBKey, limits.MaxFileMB);
    }
    return limits;
}

// The FTP counterpart of this value is part of ReadFtpLimits; for folder copies the count, the
// size and the time limits are read by separate functions. Without settings the default applies.
int ReadNetMaxFiles()
{
    const std::unique_ptr<TMyIniFile> ini = OpenProgramSettings();
    return ini ? ReadPositiveKey(*ini, kNetMaxFilesKey, kDefaultMaxFilesPerRun) : kDefaultMaxFilesPerRun;
}

// Fills the same kind of time limits as ReadFtpLimits, from keys with the folder-copy prefix.
// Without settings the values TtlTransferLimits starts with are returned.
TtlTransferLimits ReadNetLimits()
{
    TtlTransferLimits limits;
    if (const std::unique_ptr<TMyIniFile> ini = OpenProgramSettings())
        ReadTransferLimits(*ini, kNetLimitsPrefix, limits);
    return limits;
}

// In MiB, not bytes: CopyFile and GetFiles convert with MegabytesToBytes where they compare.
int ReadNetMaxFileMB()
{
    const std::unique_ptr<TMyIniFile> ini = OpenProgramSettings();
    return ini ? ReadMegabytesKey(*ini, kNetMaxFileMBKey, kDefaultMaxFileMB) : kDefaultMaxFileMB;
}

// ================================================================ TtlFileList

TtlFileListItem::TtlFileListItem(const QString &AName, const QDateTime &ACreatedAt, const QDateTime &AModifiedAt,
                                 std::int64_t ASize, std::int32_t AAttr, bool AIsDir)
    : CreatedAt(ACreatedAt), ModifiedAt(AModifiedAt), Size(ASize), Attr(AAttr), Name(AName), IsDirectory(AIsDir)
{}

// Sorted, without regard to case, and ignoring duplicates: "A.7z" and "a.7z" are one name here,
// and the first one added stays. The fetches rely on this order, because names that begin with a
// time stamp come out oldest first and KeepFirst then keeps the oldest.
TtlFileList::TtlFileList() : TStringList<TtlFileListItem>(true)
{
    SetCaseSensitive(false);
    SetDuplicates(dupIgnore);
    SetSorted(true);
}

// The name serves as the list's sort key besides being kept in the item, so Strings(i) and
// Items(i)->Name give the same text. Name must not be changed once the item is in the list. The
// item is handed over: callers pass a pointer from new or release().
int TtlFileList::Add(TtlFileListItem *AFileListItem)
{
    return AddObject(AFileListItem->Name, AFileListItem);
}

int TtlFileList::Add(const QString &AName, const QDateTime &ACreatedAt, const QDateTime &AModifiedAt,
                     std::int64_t ASize, std::int32_t AAttr, bool AIsDir)
{
    return Add(new TtlFileListItem(AName, ACreatedAt, AModifiedAt, ASize, AAttr, AIsDir));
}

// Makes new items rather than sharing pointers, so that the two lists do not hold the same
// objects. Id is not among the values carried over. A null or empty source adds nothing and gives
// 0.
int TtlFileList::CopyFrom(const TtlFileList *AFileList)
{
    if (!AFileList || AFileList->Count() == 0)
        return 0;
    // The result is the growth of the list, not the length of the source: a list of "a" and "b"
    // that receives "b" and "c" grows from 2 to 3 and gives 1.
    const int before = Count();
    for (int i = 0; i < AFileList->Count(); ++i) {
        const TtlFileListItem *item = AFileList->Items(i);
        Add(item->Name, item->CreatedAt, item->ModifiedAt, item->Size, item->Attr, item->IsDirectory);
    }
    return Count() - before;
}

// ================================================================ TtlCustomFileTransporter

bool TtlCustomFileTransporter::PutFile(const QString &ALocalFileName, const QStringList &ARemoteFolders)
{
    // No folder means nothing was delivered, so it is not reported as a success.
    if (ARemoteFolders.isEmpty())
        return false;
    const QString name = ExtractFileNamePart(ALocalFileName);
    bool result = true;
    // A folder that fails does not keep the file from the others. Each failure is reported at
    // once, because the next put may replace the last error text; the result is true when every
    // folder has the file.
    for (const QString &folder : ARemoteFolders) {
        if (!PutFile(ALocalFileName, JoinPath(folder, name))) {
            ReportFileError(u"O ficheiro %1 não chegou a %2: %3"_s.arg(name, folder, LastErrorText()));
            result = false;
        }
    }
    return result;
}

// Counts the files that reached all the folders. One that reached two of three is not counted,
// though its two copies stay.
int TtlCustomFileTransporter::PutFiles(const QStringList &ALocalFiles, const QStringList &ARemoteFolders)
{
    int count = 0;
    for (const QString &file : ALocalFiles)
        if (PutFile(file, ARemoteFolders))
            ++count;
    return count;
}

void TtlCustomFileTransporter::ReportProgress(const QString &AFileName, std::int64_t ADone, std::int64_t ATotal) const
{
    if (fOnProgress)
        fOnProgress(fOperationKind, AFileName, ADone, ATotal);
}

void TtlCustomFileTransporter::ReportFileError(const QString &AText) const
{
    if (fOnFileError)
        fOnFileError(AText);
}

// Tells the user what the last listing passed over, restricted to entries that the mask would have
// taken, so that unrelated files in a folder cause no notices. It has to follow the listing it
// speaks of, since each listing starts fLeftOut anew.
void TtlCustomFileTransporter::ReportLeftOut(const QString &AFolder, const QString &APattern)
{
    for (const TLeftOut &entry : std::as_const(fLeftOut)) {
        // "." and ".." are in every folder and worth no notice. The mask sees the name without
        // control characters, while the text below shows them as escapes.
        if (!fOnNotice || entry.Name == u"."_s || entry.Name == u".."_s
            || !MatchesFileMask(WithoutControlCharacters(entry.Name), APattern))
            continue;
        const QString name = EscapeControlCharacters(entry.Name);
        const QString folder = EscapeControlCharacters(AFolder);
        // NotAFile tells the two reasons apart: true for a link, a folder or a special entry,
        // false for a name that cannot be used.
        fOnNotice(entry.NotAFile
                      ? u"A entrada %1 da pasta %2 não é um ficheiro e foi ignorada."_s.arg(name, folder)
                      : u"O nome %1 da pasta %2 não é um nome de ficheiro válido e foi ignorado."_s.arg(name, folder));
    }
    // Emptied even when no callback is set, so that a later call does not say the same entries
    // again.
    fLeftOut.clear();
}

// ================================================================ TtlFileTransporter

QString TtlFileTransporter::CurrentDir()
{
    // Taken from the process once, at first use, and then kept: a later change of the process's
    // working folder is not followed, ChangeToDir is.
    if (fCurrentDir.isEmpty())
        fCurrentDir = QDir::currentPath();
    return fCurrentDir;
}

// Copies into a part file beside the target, then checks the length and renames. APut chooses
// between the two directions: a put uses large blocks and fsync and has no size bound; a fetch
// uses small blocks, looks at its bounds after each read and counts towards the run. Failures
// before the part file exists are thrown as EStreamError, the later ones give false with
// fLastErrorText, so a caller has to expect both.
bool TtlFileTransporter::CopyFile(const QString &ASource, const QString &ATarget, bool APut)
{
    // GetFiles reads these two flags after a failed copy to choose how to go on, so they must not
    // carry over from the file before.
    fLastErrorText.clear();
    fLastTooLarge = false;
    fLastRunBound = false;
    // A pipe or a device would block or never end: only plain files are copied.
    if (!IsRegularFile(ASource, true))
        throw EStreamError(u"Não foi possível abrir o ficheiro %1: não é um ficheiro."_s.arg(ASource));
    QFile source(ASource);
    if (!source.open(QIODevice::ReadOnly))
        throw EStreamError(u"Não foi possível abrir o ficheiro %1: %2"_s.arg(ASource, source.errorString()));
    // Taken once, before the first read. A file that grows or shrinks during the copy no longer
    // agrees with it and is refused after the loop.
    const qint64 size = source.size();
    QString part;
    QFile target;
    // On failure part holds the last name tried, and errno is still that of the attempt.
    if (!(APut ? CreatePartFile(ATarget, target, part) : CreateFetchPartFile(ATarget, target, part)))
        throw EStreamError(u"Não foi possível criar o ficheiro %1: %2"_s.arg(part, SystemErrorText()));
    // Set after the rename succeeded. Until then each way out, an exception included, removes the
    // part file, so a failed copy leaves the target as it was.
    bool done = false;
    auto removePart = Finally([&] {
        if (!done)
            QFile::remove(part);
    });

    const QString name = ExtractFileNamePart(ATarget);
    // A fetch brings no more than the bound, counted in what it reads, not in what the folder
    // says of the file (a file may grow while it is read): Temp never holds more of one.
    const qint64 maxBytes = APut ? std::numeric_limits<qint64>::max() : MegabytesToBytes(fMaxFileMB);
    QByteArray block;
    qint64 copied = 0;
    // What a fetch reads counts against the run's bounds, whole or not.
    auto counted = Finally([&] {
        if (!APut)
            fRunBudget.Count(copied);
    });
    // Measures the whole copy for the minimum rate; the time of a single read is measured apart
    // from it, for the stall limit.
    QElapsedTimer clock;
    clock.start();
    // Said before the first read, so that a listener learns the name and size even of an empty
    // file.
    ReportProgress(name, 0, size);
    // Progress is said a MiB at a time, whatever the block read.
    qint64 reported = 0;
    for (;;) {
        // Time waited in this one read. A share that gives nothing for long shows up here, while
        // one that trickles shows up in the total.
        const qint64 readFrom = clock.elapsed();
        // Read first, judged next, written last: a block that goes past a bound is not written to
        // the part file. The bytes passed to the check include this block, which copied does not
        // yet.
        block = ReadBlock(source, APut ? kCopyBlockSize : kFetchBlockSize);
        if (!APut && !FetchWithinBounds(ASource, clock.elapsed() - readFrom, clock.elapsed(), copied + block.size()))
            return false;
        // An empty block is the end of the file or a read error; source.error() after the loop
        // tells which.
        if (block.isEmpty())
            break;
        // A block at a time, so that a file of any size gives way to the program's end (a file
        // read to its end is whole, and stays).
        if (RunStopRequested()) {
            // Leaves through the same path as a failure: the part file goes and the source stays
            // whole for another run.
            fLastErrorText = TransferStoppedText();
            return false;
        }
        // Compares with what is left instead of adding, so the sum cannot overflow when a put has
        // the largest qint64 as its bound. With a bound of 1 MiB, 16 blocks of 64 KiB bring copied
        // to 1,048,576 and nothing is left: a further byte is refused, while a file of exactly 1
        // MiB passes.
        if (block.size() > maxBytes - copied) {
            fLastTooLarge = true;
            fLastErrorText = u"O ficheiro %1 passa dos %2 MiB que um ficheiro recebido pode ter (NET_MAX_FILE_MB): "
                             "não é copiado e fica onde está."_s.arg(ASource)
                                 .arg(fMaxFileMB);
            return false;
        }
        // QFile buffers, so a full disk may show up here or at the flush after the loop; both are
        // checked.
        if (target.write(block) != block.size()) {
            fLastErrorText = u"Falha ao escrever o ficheiro %1: %2"_s.arg(part, target.errorString());
            return false;
        }
        copied += block.size();
        // A put with full blocks reports after each one, a fetch after 16 blocks of 64 KiB.
        if (copied - reported >= kCopyBlockSize) {
            reported = copied;
            ReportProgress(name, copied, size);
        }
    }
    // The rest that did not fill a whole step: a file of 2.5 MiB is reported at 1, 2 and then 2.5
    // MiB. Nothing is said twice when the last step fell on the end.
    if (copied != reported)
        ReportProgress(name, copied, size);
    // Looked at before the lengths are compared, so that a read error is told as such and not as a
    // wrong size.
    if (source.error() != QFileDevice::NoError) {
        fLastErrorText = u"Falha ao ler o ficheiro %1: %2"_s.arg(ASource, source.errorString());
        return false;
    }
    // The copy must have the length the file had at the start. Otherwise a file still being
    // written by its sender could pass as complete.
    if (copied != size) {
        fLastErrorText = u"O ficheiro %1 tem %2 bytes em vez de %3."_s.arg(ASource).arg(copied).arg(size);
        return false;
    }
    // flush hands QFile's buffer to the system, and fsync waits until it is on the disk. The order
    // matters: a sync before the flush would miss the buffered end of the file.
    if (!target.flush() || (APut && ::fsync(target.handle()) != 0)) {
        fLastErrorText = u"Falha ao escrever o ficheiro %1: %2"_s.arg(part, SystemErrorText());
        return false;
    }
    // Closed before the rename, so the file has its final content when it appears under the
    // target's name.
    target.close();
    if (!MayReplace(ATarget)) {
        fLastErrorText = NotReplacedText(ATarget);
        return false;
    }
    if (!ReplaceFile(part, ATarget)) {
        fLastErrorText = u"Não foi possível dar o nome %1 ao ficheiro: %2"_s.arg(ATarget, SystemErrorText());
        return false;
    }
    // The part name no longer exists after the rename, so the cleanup is called off.
    done = true;
    return true;
}

// Three bounds in order: one read that took too long, the run's own bounds, and the average rate
// since the start. It is asked after a read returns, so it does not interrupt a read that hangs. A
// breach of the first or third fails this file alone; the second also sets fLastRunBound, on which
// GetFiles ends the run.
bool TtlFileTransporter::FetchWithinBounds(const QString &ASource, qint64 AReadMsecs, qint64 AElapsedMsecs,
                                           qint64 ABytes)
{
    const QString stays = u": não é copiado e fica onde está."_s;
    // With StallTimeoutSecs at 60, a read of 60,000 ms is refused and one of 59,999 ms passes. The
    // product is made in 64 bits, so a large setting does not overflow an int.
    if (AReadMsecs >= std::int64_t(fLimits.StallTimeoutSecs) * 1000) {
        fLastErrorText = u"A pasta esteve %1 s sem dar dados do ficheiro %2 (NET_STALL_TIMEOUT)"_s.arg(
                             fLimits.StallTimeoutSecs)
                             .arg(ASource)
                         + stays;
        return false;
    }
    // ABytes holds this file's bytes, which the budget has not counted yet: CopyFile adds them
    // when it ends.
    if (fRunBudget.TimeSpent() || ABytes > fRunBudget.BytesLeft()) {
        fLastRunBound = true;
        NoteRunBound(fRunBudget.SpentText(ABytes));
        fLastErrorText = RunBoundReason() + u": o ficheiro %1 não é copiado e fica onde está."_s.arg(ASource);
        return false;
    }
    // The time allowed is worked out from the bytes that came, not from the size the folder lists,
    // so a large size alone gives a slow copy no more time.
    if (const std::int64_t limit = fLimits.TransferSecs(ABytes); AElapsedMsecs >= limit * 1000) {
        fLastErrorText = u"A cópia do ficheiro %1 não terminou no tempo limite de %2 s: chegaram %3 bytes, menos de %4 "
                         "por segundo (NET_MIN_RATE)"_s.arg(ASource)
                             .arg(limit)
                             .arg(ABytes)
                             .arg(fLimits.MinRate)
                         + stays;
        return false;
    }
    return true;
}

bool TtlFileTransporter::PutFile(const QString &ALocalFileName, const QString &ARemoteFileName)
{
    // Progress callbacks are told this kind. It goes back to none when the method ends, also when
    // CopyFile throws.
    fOperationKind = tfokUpload;
    auto idle = Finally([this] { fOperationKind = tfokNone; });
    // The delivered file is made durable before it gets its name.
    return CopyFile(LocalPath(ALocalFileName), LocalPath(ARemoteFileName), true);
}

// Besides a successful copy it asks that the target exists, so true means that there is a file to
// open at that path.
bool TtlFileTransporter::GetFile(const QString &ARemoteFileName, const QString &ALocalFileName)
{
    fOperationKind = tfokDownload;
    auto idle = Finally([this] { fOperationKind = tfokNone; });
    const QString local = LocalPath(ALocalFileName);
    return CopyFile(LocalPath(ARemoteFileName), local, false) && QFileInfo::exists(local);
}

bool TtlFileTransporter::GetFiles(const QString &ARemoteFolder, const QString &ALocalFolder, const QString &APattern,
                                  std::unique_ptr<TtlFileList> &ARetrievedFiles)
{
    // Emptied first, so that an early false leaves the caller with null and not with the list of
    // an earlier fetch.
    ARetrievedFiles.reset();
    const QString remote = LocalPath(ARemoteFolder);
    const QString local = LocalPath(ALocalFolder);
    // Both folders have to exist beforehand; a fetch creates neither. The message names the one
    // that is missing, the remote one first.
    if (!QFileInfo(remote).isDir() || !QFileInfo(local).isDir()) {
        fLastErrorText = u"A pasta %1 não existe."_s.arg(QFileInfo(remote).isDir() ? local : remote);
        return false;
    }
    // The budget is prepared with the largest file size and begun before the listing, so the time
    // the listing takes falls within the run.
    fRunBudget.AtLeast(fMaxFileMB);
    fRunBudget.Begin();
    ARetrievedFiles = GetDirList(remote, APattern, false);
    // Right after the listing and before anything else lists a folder, because fLeftOut belongs to
    // the latest listing.
    ReportLeftOut(remote, APattern);
    // The oldest first (the names begin with the sender's time); the rest wait for the next run.
    const int allowed = FetchesLeft(fMaxFilesPerRun);
    // With 120 matching files and 100 allowed, the first 100 names of the sorted list stay and the
    // message says that 20 wait.
    if (const int count = ARetrievedFiles->Count(); count > allowed) {
        ReportFileError(u"A pasta %1 tem %2 ficheiros %3 e copiam-se %4 por execução: %5 ficam para a próxima."_s
                            .arg(EscapeControlCharacters(remote))
                            .arg(count)
                            .arg(APattern)
                            .arg(fMaxFilesPerRun)
                            .arg(count - allowed));
        ARetrievedFiles->KeepFirst(allowed);
    }
    // Told the number about to be tried, before the first copy, so a file that fails has used up
    // its place too.
    CountFetched(ARetrievedFiles->Count());
    bool result = true;
    for (int i = 0; i < ARetrievedFiles->Count(); ++i) {
        // The program ends: the files not copied stay for the next run.
        if (RunStopRequested()) {
            // Said once for the run, not for each file still waiting.
            ReportFileError(TransferStoppedText());
            return false;
        }
        const QString name = ARetrievedFiles->Strings(i);
        // Past the run's bounds: this file and the ones after it wait for the next run. A size
        // past the largest file counts as that (the copy stops there), so that no size holds
        // the inbox for good.
        const std::int64_t coming = std::min<std::int64_t>(ARetrievedFiles->Items(i)->Size, MegabytesToBytes(fMaxFileMB));
        // Asked before the copy starts, so a file that would not fit is not begun and thrown away
        // halfway. KeepFirst(i) leaves the files before this one in the list.
        if (fRunBudget.Spent(coming)) {
            NoteRunBound(fRunBudget.SpentText(coming));
            ARetrievedFiles->KeepFirst(i);
            return false;
        }
        if (!GetFile(JoinPath(remote, name), JoinPath(local, name))) {
            // The copy itself stops when the program ends and returns false. That is told as a
            // stop of the run, not as a fault of this file.
            if (RunStopRequested()) {
                ReportFileError(TransferStoppedText());
                return false;
            }
            // The size fitted when it was checked above, but the time ran out or more bytes came
            // than the folder listed. The files after this one would meet the same bound, so the
            // run ends here.
            if (fLastRunBound) {
                ReportFileError(u"O ficheiro %1 não foi copiado: %2"_s.arg(name, fLastErrorText));
                ARetrievedFiles->KeepFirst(i);
                return false;
            }
            // A file over the size limit stays where it is, so it is noted apart from failures
            // that another try may cure.
            if (fLastTooLarge)
                NoteTooLarge(name);
            // A single failure does not end the run; the files after it are still tried, and the
            // result becomes false.
            ReportFileError(u"O ficheiro %1 não foi copiado: %2"_s.arg(name, fLastErrorText));
            result = false;
        }
    }
    return result;
}

bool TtlFileTransporter::DeleteFile(const QString &AFileName)
{
    // A bare name belongs to the current folder. Anything with a separator is taken as the path it
    // is, and a relative one is then resolved by the system against the process's working folder,
    // not against fCurrentDir.
    const QString path = AFileName.contains(u'/') || AFileName.contains(u'\\') ? LocalPath(AFileName)
                                                                               : JoinPath(CurrentDir(), AFileName);
    if (QFile::remove(path))
        return true;
    fLastErrorText = u"Não foi possível eliminar o ficheiro %1."_s.arg(path);
    return false;
}

bool TtlFileTransporter::DeleteFiles(const QString &ADirectoryName, const QString &APattern)
{
    const QString folder = LocalPath(ADirectoryName);
    if (!QFileInfo(folder).isDir()) {
        fLastErrorText = u"A pasta %1 não existe."_s.arg(folder);
        return false;
    }
    // Goes through the same listing as a fetch, so folders, links and names that are not
    // acceptable stay. A folder with nothing to delete gives true, as no deletion failed; the FTP
    // version gives false there.
    const std::unique_ptr<TtlFileList> files = GetDirList(folder, APattern, false);
    bool result = true;
    for (int i = 0; i < files->Count(); ++i)
        if (!DeleteFile(JoinPath(folder, files->Strings(i))))
            result = false;
    return result;
}

bool TtlFileTransporter::MoveFileToFolder(const QString &AFileName, const QString &AFolder)
{
    // One name allowed: when the folder already has a file of that name the move fails and nothing
    // is renamed. The name used is of no interest to this caller.
    QString movedAs;
    return MoveInto(AFileName, AFolder, 1, movedAs);
}

bool TtlFileTransporter::MoveFileAside(const QString &AFileName, const QString &AFolder, QString &AMovedAs)
{
    // Tries numbered names until one is free and gives back the one used, since it may differ from
    // the original.
    return MoveInto(AFileName, AFolder, kMaxAsideNames, AMovedAs);
}

// Makes the folder if needed and then tries NumberedFileName from 1 up to AMaxNames. AMovedAs is
// empty unless the move succeeded.
bool TtlFileTransporter::MoveInto(const QString &AFileName, const QString &AFolder, int AMaxNames, QString &AMovedAs)
{
    fLastErrorText.clear();
    AMovedAs.clear();
    const QString source = LocalPath(AFileName);
    const QString folder = LocalPath(AFolder);
    const QString name = ExtractFileNamePart(source);
    const QByteArray folderName = QFile::encodeName(folder);
    struct stat st
    {};
    // lstat, so a link under the folder's name is refused below even if it leads to a folder;
    // files are not carried off to wherever it points.
    if (::lstat(folderName.constData(), &st) != 0) {
        // Just the last level is created, and just when nothing is there. mkdir's mode is cut by
        // the umask, so the chmod after it sets 02770 in full: owner and group may do everything,
        // and the setgid bit gives new files the folder's group.
        if (errno != ENOENT || ::mkdir(folderName.constData(), S_IRWXU | S_IRWXG) != 0) {
            fLastErrorText = u"Não foi possível criar a pasta %1: %2"_s.arg(folder, SystemErrorText());
            return false;
        }
        ::chmod(folderName.constData(), S_ISGID | S_IRWXU | S_IRWXG);
    } else if (!S_ISDIR(st.st_mode)) {
        fLastErrorText = u"%1 não é uma pasta."_s.arg(folder);
        return false;
    }
    // renameat2 with RENAME_NOREPLACE: the check and the move are one step, so nothing that
    // appears meanwhile under the name is replaced.
    for (int number = 1; number <= AMaxNames; ++number) {
        // For "bad.7z" the names tried are "bad.7z", "bad (2).7z", "bad (3).7z" and so on.
        const QString target = NumberedFileName(name, number);
        if (::renameat2(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD,
                        QFile::encodeName(JoinPath(folder, target)).constData(), RENAME_NOREPLACE)
            == 0) {
            AMovedAs = target;
            return true;
        }
        // EEXIST means this name is taken and the next one is tried. Other errors, such as a
        // folder on another file system (EXDEV), would meet the other names as well.
        if (errno != EEXIST) {
            fLastErrorText = u"Não foi possível mover o ficheiro %1 para %2: %3"_s.arg(source, folder, SystemErrorText());
            return false;
        }
    }
    // Reached when every name allowed was taken. The text gives the plain name, not the last
    // numbered one.
    fLastErrorText = u"A pasta %1 já tem um ficheiro %2."_s.arg(folder, name);
    return false;
}

// Makes one level and fails when the folder already exists, as QDir::mkdir does. MoveInto, in
// contrast, accepts a folder that is there.
bool TtlFileTransporter::CreateDir(const QString &ADirectoryName)
{
    if (QDir().mkdir(LocalPath(ADirectoryName)))
        return true;
    fLastErrorText = u"Não foi possível criar a pasta %1."_s.arg(ADirectoryName);
    return false;
}

bool TtlFileTransporter::ChangeToDir(const QString &ADirectoryName)
{
    // Kept without looking whether the folder exists; the FTP version asks the server first. A
    // path that leads nowhere shows up as an empty listing.
    fCurrentDir = LocalPath(ADirectoryName);
    return true;
}

std::unique_ptr<TtlFileList> TtlFileTransporter::GetCurrDirList(const QString &APattern, bool AIncludeDirs)
{
    return GetDirList(CurrentDir(), APattern, AIncludeDirs);
}

// Reads the folder in two passes: readdir collects the names as raw bytes, then each entry is
// examined and either listed or put into fLeftOut. Entries that merely fail the mask are dropped
// silently. Links are left out in any case, folders unless AIncludeDirs is set.
std::unique_ptr<TtlFileList> TtlFileTransporter::GetDirList(const QString &ADirectoryName, const QString &APattern,
                                                            bool AIncludeDirs)
{
    auto list = std::make_unique<TtlFileList>();
    fLeftOut.clear();
    // "*.*" is meant as every file, but the matcher takes the dot literally and would pass over
    // names without an extension.
    const QString pattern = APattern == u"*.*"_s ? u"*"_s : APattern;
    const QString folder = LocalPath(ADirectoryName);
    // The names as the folder holds them, bytes and all: one that is not UTF-8 is said, and
    // left where it is.
    QFileInfoList entries;
    // A folder that cannot be opened gives an empty list, not null, so callers can use the result
    // without a check.
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        auto close = Finally([dir] { ::closedir(dir); });
        while (const dirent *entry = ::readdir(dir)) {
            // A name that is not UTF-8 comes back in an escaped form that does not exist on disk,
            // so it goes straight to fLeftOut and no QFileInfo is made of it.
            bool isText = true;
            const QString name = FileNameOfBytes(entry->d_name, isText);
            if (!isText)
                fLeftOut.append({name, false});
            else if (AIncludeDirs || (name != u"."_s && name != u".."_s))
                entries << QFileInfo(JoinPath(folder, name));
        }
    }
    for (const QFileInfo &entry : std::as_const(entries)) {
        const QString name = entry.fileName();
        // "." and ".." get this far only with AIncludeDirs. They skip the name check and the mask,
        // neither of which is meant for them.
        const bool dotEntry = name == u"."_s || name == u".."_s;
        // isFile and isDir follow links, so the link is asked about first. What is neither file
        // nor folder, such as a pipe, a device or an entry that vanished since readdir, is left
        // out as well.
        if (entry.isSymLink() || !(entry.isFile() || entry.isDir()) || (entry.isDir() && !AIncludeDirs)) {
            fLeftOut.append({name, true});
            continue;
        }
        if (!dotEntry && !IsSafeFileName(name)) {
            fLeftOut.append({name, false});
            continue;
        }
        if (!dotEntry && !MatchesFileMask(name, pattern))
            continue;
        // Not every file system records a creation time; the time of the last change then stands
        // in for it.
        const QDateTime created = entry.birthTime().isValid() ? entry.birthTime() : entry.lastModified();
        auto item = std::make_unique<TtlFileListItem>(name, created, entry.lastModified(),
                                                      entry.isDir() ? 0 : entry.size(), 0, entry.isDir());
        // The position in which the folder gave the entry, not its place in the sorted list.
        item->Id = list->Count();
        list->Add(item.release());
    }
    return list;
}

// ================================================================ TtlChilkatFtpTransporter

// The libcurl handle and what its callbacks fill. One handle keeps the connection.
struct TtlChilkatFtpTransporter::TSession
{
    // Both handles are owned here and released in the destructor. A null Curl makes the
    // transporter drop the whole session, and Connect then fails with a text.
    CURL *Curl = nullptr;
    // libcurl writes to this buffer during a request, so it lives in the session next to the
    // handle and not on the stack of Perform.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    // The last line from the server that began with a reply digit. FailureText reads from it how
    // far the request had got, and quotes it.
    QByteArray LastReply;
    // A listing is taken line by line as it comes (Line), never held whole; Pending is the
    // line not ended yet.
    std::function<void(QByteArrayView)> Line;
    // Holds bytes, not text: a block may end in the middle of a character, and decoding waits
    // until the line is complete.
    QByteArray Pending;
    std::int64_t BodyBytes = 0;
    // Tells an oversized listing from a server that refuses MLSD; FolderEntries must not go on to
    // LIST after the former.
    bool BodyTooLarge = false;
    // Borrowed from Download or PutFile, whose local object it is. It is valid for that one
    // request.
    QFile *File = nullptr;
    // A local read or write failed. To libcurl this looks like an aborted transfer, so the cause
    // is kept here.
    bool FileFailed = false;
    // Bytes a download may bring (-1: the size the server announces, when it does).
    std::int64_t Limit = -1;
    // Bytes a download brings at most, whatever the file's size (FTP_MAX_FILE_MB).
    std::int64_t MaxBytes = -1;
    bool TooLarge = false;
    // Bytes accepted in this request, compared with Limit, MaxBytes and the run's rest before each
    // block is written.
    std::int64_t Written = 0;
    // The size of the file an upload moves: it lengthens the request's time limit. A
    // download's limit grows only with the bytes that arrived, never with a size the server
    // lists or announces (TransferBytes is then only for the texts).
    std::int64_t TransferBytes = 0;
    // Chooses who watches the time: OnProgress for a download, CURLOPT_TIMEOUT for other requests.
    bool IsDownload = false;
    // No size was listed for the download, so FailureText uses the one the server announced, if it
    // did.
    bool SizeUnknown = false;
    const TtlFtpLimits *Limits = nullptr;
    // The run's bounds, which a download stops at too.
    const TtlRunFetchBudget *RunBudget = nullptr;
    bool RunBound = false;
    // Started just before the request runs, so the time between requests does not count against a
    // download.
    QElapsedTimer Clock;
    bool TimedOut = false;
    bool TooLong = false;
    // Handed to RunCurlRequest by reference. When set, the failure is told as a stop and the
    // connection is given up.
    bool Stopped = false;
    CURLcode LastCode = CURLE_OK;
    // The function set here refers to local variables of the caller, so Perform clears it before
    // the next request.
    std::function<void(std::int64_t, std::int64_t)> Progress;

    // The handle runs through a multi handle of its own, which keeps the connection between
    // requests.
    CURLM *Multi = nullptr;

    TSession()
    {
        // curl_global_init belongs once in a process, before other libcurl use. call_once keeps
        // this true when several sessions are made at once from different threads.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        Curl = curl_easy_init();
        Multi = curl_multi_init();
    }
    ~TSession()
    {
        // The connection is kept by the multi handle, so its cleanup is where the connection ends.
        if (Multi)
            curl_multi_cleanup(Multi);
        if (Curl)
            curl_easy_cleanup(Curl);
    }

    // The request set up on Curl, to its end (see RunCurlRequest).
    CURLcode Run(TtlOnStop AOnStop) { return RunCurlRequest(Multi, Curl, AOnStop, Stopped); }
    // Not copyable: two copies would free the same handles, and libcurl holds the address of the
    // session for its callbacks.
    TSession(const TSession &) = delete;
    TSession &operator=(const TSession &) = delete;

    // Receives the server's reply lines. Those that begin with 1 to 5 carry a reply code and are
    // kept, cut to 512 bytes; text lines within a longer reply do not push the code out. AData has
    // no ending zero, hence the copy with its length. Returning less than the full length would
    // end the request.
    static size_t OnReply(char *AData, size_t ASize, size_t ACount, void *ASession)
    {
        auto *session = static_cast<TSession *>(ASession);
        QByteArray line(AData, qsizetype(ASize * ACount));
        line = line.trimmed();
        if (!line.isEmpty() && line.at(0) >= '1' && line.at(0) <= '5')
            session->LastReply = line.left(512);
        return ASize * ACount;
    }
    static size_t OnBody(char *AData, size_t ASize, size_t ACount, void *ASession)
    {
        auto *session = static_cast<TSession *>(ASession);
        const auto length = qint64(ASize * ACount);
        // Returning 0 makes libcurl end the transfer with a write error; the flag records why.
        if (session->BodyBytes + length > kMaxListingBytes) {
            session->BodyTooLarge = true;
            return 0;
        }
        session->BodyBytes += length;
        session->Pending.append(AData, qsizetype(length));
        // The complete lines up to the last break are handed over and the rest waits for the next
        // block. Blocks "one\ntw" and "o\n" give the lines "one" and then "two". The view points
        // into Pending, so the lines must be handled before the remove.
        const qsizetype end = session->Pending.lastIndexOf('\n');
        if (end >= 0) {
            ForEachListingLine(QByteArrayView(session->Pending).first(end), session->Line);
            session->Pending.remove(0, end + 1);
        }
        return ASize * ACount;
    }
    // The last line of a listing that ended without a line break.
    void EndListing()
    {
        // To be called only after a listing that succeeded: what is pending after a broken one is
        // half a line and could pass for a shorter name.
        if (!Pending.isEmpty() && Line)
            Line(Pending);
        Pending.clear();
    }
    static size_t OnWriteFile(char *AData, size_t ASize, size_t ACount, void *ASession)
    {
        auto *session = static_cast<TSession *>(ASession);
        const qint64 length = qint64(ASize * ACount);
        // No listed size: the one the server announced takes its place, asked for while blocks
        // arrive. If the server announced none either, Limit stays below zero and the other two
        // bounds still hold.
        if (session->Limit < 0) {
            curl_off_t announced = -1;
            curl_easy_getinfo(session->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced >= 0)
                session->Limit = announced;
        }
        // More than the file has: the server is not sending that file, and it stops here.
        if (session->Limit >= 0 && session->Written + length > session->Limit) {
            session->TooLong = true;
            return 0;
        }
        // Past the largest file a fetch brings, whatever size was listed or announced.
        if (session->MaxBytes >= 0 && length > session->MaxBytes - session->Written) {
            session->TooLarge = true;
            return 0;
        }
        // The budget is charged when Download ends, so this file's own bytes so far are taken off
        // here. With 100 bytes left and 80 written, a block of 20 passes and one of 21 stops.
        if (session->RunBudget && length > session->RunBudget->BytesLeft() - session->Written) {
            session->RunBound = true;
            return 0;
        }
        session->Written += length;
        if (session->File->write(AData, length) != length) {
            // Returning 0 ends the transfer; there is no use in receiving what cannot be stored.
            session->FileFailed = true;
            return 0;
        }
        return ASize * ACount;
    }
    static size_t OnReadFile(char *AData, size_t ASize, size_t ACount, void *ASession)
    {
        auto *session = static_cast<TSession *>(ASession);
        // A result of 0 tells libcurl that the file has ended. A negative one must not be returned
        // as it is, since converted to size_t it would be an enormous length.
        const qint64 length = session->File->read(AData, qint64(ASize * ACount));
        if (length < 0) {
            session->FileFailed = true;
            return CURL_READFUNC_ABORT;
        }
        return size_t(length);
    }
    // libcurl calls this regularly even while no data comes, which lets a trickling server be
    // stopped between blocks. A result other than 0 ends the request as aborted by the callback;
    // the flag set beforehand tells FailureText and Download the true reason.
    static int OnProgress(void *ASession, curl_off_t ADlTotal, curl_off_t ADlNow, curl_off_t AUlTotal,
                          curl_off_t AUlNow)
    {
        auto *session = static_cast<TSession *>(ASession);
        // The bytes that arrived, no more than the largest file: no transfer goes on past the
        // time of that size at the minimum rate.
        const std::int64_t arrived = std::clamp<std::int64_t>(
            ADlNow, 0, session->MaxBytes >= 0 ? session->MaxBytes : std::numeric_limits<std::int64_t>::max());
        // Counted in whole seconds: with a limit of 60 s, 59,999 ms still pass as 59. Uploads do
        // not come in here, their limit is set in Perform.
        if (session->IsDownload && session->Limits
            && session->Clock.elapsed() / 1000 >= session->Limits->TransferSecs(arrived)) {
            session->TimedOut = true;
            return 1;
        }
        if (session->IsDownload && session->RunBudget && session->RunBudget->TimeSpent()) {
            session->RunBound = true;
            return 1;
        }
        if (session->Progress) {
            // libcurl gives both directions in one call. Figures for an upload mean that this is
            // one; otherwise the download's are passed on.
            if (AUlTotal > 0 || AUlNow > 0)
                session->Progress(AUlNow, AUlTotal);
            else
                session->Progress(ADlNow, ADlTotal);
        }
        return 0;
    }
    // The default for requests that want no body. Without it libcurl would print the data to
    // standard output.
    static size_t OnDiscard(char *, size_t ASize, size_t ACount, void *) { return ASize * ACount; }
};

namespace {

// The code of ConnectFailReason for a libcurl result.
int ConnectFailCode(CURLcode ACode)
{
    // Reduces libcurl's results to the numbers that ConnectFailReason has texts for; results
    // without one of their own become 5.
    switch (ACode) {
    case CURLE_OK: return 0;
    case CURLE_URL_MALFORMAT: return 1;
    case CURLE_COULDNT_RESOLVE_HOST: return 2;
    case CURLE_ABORTED_BY_CALLBACK: return 4;
    case CURLE_OPERATION_TIMEDOUT: return 6;
    case CURLE_COULDNT_CONNECT: return 7;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR: return 200;
    case CURLE_LOGIN_DENIED: return 301;
    default: return 5;
    }
}

// Failures after which the connection is gone, not just one command refused.
bool LosesConnection(CURLcode ACode)
{
    // After these Perform clears fConnected, and the next operation logs in again. A refusal, such
    // as a missing file or a denied folder, is not among them: the connection is still good.
    switch (ACode) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_LOGIN_DENIED:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE: return true;
    default: return false;
    }
}

bool IsValidHost(const QString &AHost)
{
    static const QRegularExpression name(u"^[A-Za-z0-9._-]+$"_s);
    static const QRegularExpression ipv6(u"^[0-9A-Fa-f:.]+$"_s);
    return name.match(AHost).hasMatch() || (AHost.contains(u':') && ipv6.match(AHost).hasMatch());
}

// "%2F" makes the path absolute for libcurl; every segment is percent-encoded, so no
// character of a name can change the URL (";type=", "?", "#"), and goes as the server's bytes.
QByteArray PathForUrl(const QString &APath, bool AFolder)
{
    // "/in/a b.7z" becomes "%2Fin/a%20b.7z" and the folder "/in" becomes "%2Fin/". Empty parts
    // fall away, so the root as a folder is "%2F/". The "/" at the end is what tells libcurl that
    // a folder is meant.
    QByteArrayList segments;
    for (const QString &segment : APath.split(u'/', Qt::SkipEmptyParts))
        segments << NameToServerBytes(segment).toPercentEncoding();
    QByteArray result = "%2F" + segments.join('/');
    if (AFolder)
        result += '/';
    return result;
}

} // namespace

// The limits are read once, here, and hold for the life of the transporter.
TtlChilkatFtpTransporter::TtlChilkatFtpTransporter() : fFtp(std::make_unique<TSession>()), fLimits(ReadFtpLimits())
{
    // A null fFtp means from here on that there is no FTP client. Connect checks it, and an
    // operation has to pass Connect before it calls Perform.
    if (!fFtp->Curl)
        fFtp.reset();
    fOperationKind = tfokNone;
    fPort = 21;
    fPassiveMode = false;
}

// Defined here and not in the header, because deleting the session through its unique_ptr needs
// the full definition of TSession.
TtlChilkatFtpTransporter::~TtlChilkatFtpTransporter() = default;

void TtlChilkatFtpTransporter::Fail(const QString &AText)
{
    fLastErrorText = AText;
}

QString TtlChilkatFtpTransporter::ConnectFailReason() const
{
    if (!fFtp)
        return {};
    // The codes come from fConnectFailCode as Connect leaves it. A code without a text gives an
    // empty one, and so does a transporter without a session.
    switch (fConnectFailCode) {
    case 0: return u"Successo."_s;
    case 1: return u"Nome do servidor não indicado."_s;
    case 2: return u"Falha na pesquisa de DNS ao nome do servidor."_s;
    case 3: return u"Fim de espera pelo resultado da pesquisa de DNS."_s;
    case 4: return u"Abortado pelo programa."_s;
    case 5: return u"Falha interna."_s;
    case 6: return u"Fim de espera pela tentativa de ligação."_s;
    case 7: return u"Ligação rejeitada (ou falhou por um outro motivo)."_s;
    case 100: return u"Falha interna no canal de somunicação seguro."_s;
    case 101: return u"Falha ao criar credenciais."_s;
    case 102: return u"Falha ao enviar mensagem inicial para o proxy."_s;
    case 103: return u"Falha no cumprimento de inicio de protocolo."_s;
    case 104: return u"Falha ao obter o certificado remoto."_s;
    case 105: return u"Falha ao verificar o certificado do servidor."_s;
    case 200: return u"Ligado, mas falhou ao receber a saudação do servidor."_s;
    case 201: return u"Falha ao tentar autenticação AUTH TLS ou AUTH SSL."_s;
    case 300: return u"Outra operação em progresso."_s;
    case 301: return u"Falha no inicio de sessão: username e/ou password inválidos."_s;
    default: return {};
    }
}

// The last measured rate of the direction under way. Outside a transfer fOperationKind is none and
// the result is 0, though the rate fields keep their last values.
std::int64_t TtlChilkatFtpTransporter::TransferRate() const
{
    switch (fOperationKind) {
    case tfokUpload: return fUploadRate;
    case tfokDownload: return fDownloadRate;
    default: return 0;
    }
}

bool TtlChilkatFtpTransporter::Connect()
{
    if (!fFtp) {
        Fail(u"O cliente de FTP não foi criado."_s);
        return false;
    }
    // What the last request left known; the server is not asked again. Perform clears the flag
    // when the connection is lost, so the next call here logs in anew.
    if (fConnected)
        return true;
    // A copy of the settings for this connection. Perform uses the copy, so a change of the host
    // or user properties takes effect at the next login and cannot split one session between two
    // servers.
    fSettingsInUse = {fHostname, fUsername, fPassword, fPort, fPassiveMode};
    if (fHostname.isEmpty()) {
        fConnectFailCode = 1;
        Fail(ConnectFailReason());
        return false;
    }
    if (!IsValidHost(fHostname)) {
        fConnectFailCode = 2;
        Fail(u"O nome do servidor de FTP não é válido: %1"_s.arg(fHostname));
        return false;
    }
    // The request has an empty path and no body: it connects and logs in without listing or
    // transferring anything.
    int code = CURLE_OK;
    if (!Perform(
            QByteArray(), [](TSession &ASession) { curl_easy_setopt(ASession.Curl, CURLOPT_NOBODY, 1L); }, &code)) {
        fConnectFailCode = ConnectFailCode(CURLcode(code));
        return false;
    }
    char *entry = nullptr;
    // The folder the server puts this user in after login. The text belongs to the curl handle, so
    // it is converted at once, before another request can change it. A server that gives none
    // counts as starting at "/".
    curl_easy_getinfo(fFtp->Curl, CURLINFO_FTP_ENTRY_PATH, &entry);
    fEntryPath = entry && *entry ? NameFromServerBytes(entry) : u"/"_s;
    fConnectFailCode = 0;
    fConnected = true;
    return true;
}

bool TtlChilkatFtpTransporter::Disconnect()
{
    if (!fFtp)
        return false;
    if (fConnected) {
        // Cleaning the handle up sends QUIT and closes the connection.
        fFtp = std::make_unique<TSession>();
        // The session is replaced and not merely closed, so that Connect can be called again. If
        // no new handle can be had, fFtp becomes null as in the constructor.
        if (!fFtp->Curl)
            fFtp.reset();
        fConnected = false;
    }
    return true;
}

// Runs one request: resets the session, sets the common options, lets ASetup add its own, and
// turns a failure into text. It uses *fFtp without a check, so callers go through Connect first,
// and Connect itself checks. The session's fields describe this request until the next call.
bool TtlChilkatFtpTransporter::Perform(const QByteArray &AUrlPath, const std::function<void(TSession &)> &ASetup,
                                       int *ACurlCode, TtlOnStop AOnStop)
{
    TSession &session = *fFtp;
    CURL *curl = session.Curl;
    // Options go, the connection stays.
    curl_easy_reset(curl);
    // Whatever an earlier request left must not decide this one: a flag such as TooLarge would
    // fail a good download, and File or Progress would refer to objects that are gone. A new field
    // for one request has to be reset here as well.
    session.ErrorBuffer[0] = 0;
    session.LastReply.clear();
    session.Line = nullptr;
    session.Pending.clear();
    session.BodyBytes = 0;
    session.BodyTooLarge = false;
    session.File = nullptr;
    session.FileFailed = false;
    session.Limit = -1;
    session.MaxBytes = -1;
    session.TooLarge = false;
    session.Written = 0;
    session.TransferBytes = 0;
    session.IsDownload = false;
    session.SizeUnknown = false;
    session.Limits = &fLimits;
    session.RunBudget = nullptr;
    session.RunBound = false;
    session.TimedOut = false;
    session.TooLong = false;
    session.Stopped = false;
    session.Progress = nullptr;

    const TConnectSettings &s = fSettingsInUse;
    // An IPv6 address needs brackets, as its colons would otherwise run into the port: "::1" with
    // port 21 gives "[::1]:21".
    const QByteArray host = s.Hostname.contains(u':') ? '[' + s.Hostname.toLatin1() + ']' : s.Hostname.toLatin1();
    const QByteArray url = "ftp://" + host + ':' + QByteArray::number(s.Port) + '/' + AUrlPath;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Without a user name libcurl logs in as anonymous. It copies the texts it is given, so the
    // temporary byte arrays may go at the end of each line.
    if (!s.Username.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, s.Username.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.Password.toUtf8().constData());
    }
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, session.ErrorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TSession::OnReply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &session);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TSession::OnDiscard);
    // Keeps libcurl from using signals for its timeouts, which a program with several threads
    // cannot bear.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A server that does not answer, stops sending or trickles ends the request: by the time
    // to connect, the time without a reply or a byte, and the time of the whole request.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(fLimits.ConnectTimeoutSecs));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(fLimits.StallTimeoutSecs));
    // For active mode: how long to wait for the server to open the data connection. This option is
    // in milliseconds, the ones around it in seconds.
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, long(fLimits.ConnectTimeoutSecs) * 1000L);
    // Together with LOW_SPEED_TIME: less than 1 byte a second for StallTimeoutSecs ends the
    // request as timed out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(fLimits.StallTimeoutSecs));
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // One CWD with the whole path, instead of one for each level, which would fail where a level
    // in between may not be entered.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // An upload into a folder that does not exist fails; it does not create the folder.
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    // Active mode: the server connects back to the address of the control connection.
    curl_easy_setopt(curl, CURLOPT_FTPPORT, s.Passive ? nullptr : "-");
    // After the common options, so that ASetup may replace them (the write function, for one), and
    // before the time limit, which depends on the IsDownload and TransferBytes it sets.
    if (ASetup)
        ASetup(session);
    // A download's limit is looked at as its bytes arrive (OnProgress).
    curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                     session.IsDownload ? 0L : long(fLimits.TransferSecs(session.TransferBytes)));
    session.Clock.start();

    const CURLcode rc = session.Run(AOnStop);
    session.LastCode = rc;
    if (ACurlCode)
        *ACurlCode = rc;
    if (rc == CURLE_OK)
        return true;
    // Worked out while the session still holds this request's reply, times and flags. The next
    // Perform clears them.
    Fail(FailureText(rc));
    // A request cut off by a stop leaves its connection in no known state.
    if (LosesConnection(rc) || session.Stopped)
        fConnected = false;
    return false;
}

QString TtlChilkatFtpTransporter::FailureText(int ACurlCode) const
{
    const TSession &session = *fFtp;
    // A stop comes first: the code libcurl returns for it would otherwise read like a fault of the
    // server.
    if (session.Stopped)
        return TransferStoppedText();
    std::int64_t transferBytes = session.TransferBytes;
    if (session.SizeUnknown) {
        curl_off_t announced = -1;
        curl_easy_getinfo(session.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // libcurl gives -1 where the server announced no size; that becomes 0, which the texts
        // treat as no size.
        transferBytes = std::max<std::int64_t>(announced, 0);
    }
    // The last reply says which step it was: after "227"/"229" the data connection.
    const bool afterPassiveReply = session.LastReply.startsWith("227") || session.LastReply.startsWith("229");
    QString text;
    // A download that OnProgress ended for its time limit reaches here as aborted by a callback,
    // and has to be told as a timeout.
    if (session.TimedOut)
        ACurlCode = CURLE_OPERATION_TIMEDOUT;
    switch (CURLcode(ACurlCode)) {
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t total = 0, connect = 0, received = 0;
        curl_easy_getinfo(session.Curl, CURLINFO_TOTAL_TIME_T, &total);
        curl_easy_getinfo(session.Curl, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(session.Curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        // The same limit the request ran under: from the bytes received for a download, from the
        // file's size for an upload. curl gives times in microseconds, so limit * 950000 is 95% of
        // it: for 60 s, a total from 57 s on is told as the whole request's limit and a shorter
        // one as a stall.
        const std::int64_t limit = fLimits.TransferSecs(session.IsDownload ? std::int64_t(received) : transferBytes);
        if (!fConnected && connect == 0)
            text = u"O servidor %1 não aceitou a ligação em %2 s."_s.arg(fSettingsInUse.Hostname)
                       .arg(fLimits.ConnectTimeoutSecs);
        else if (session.TimedOut && session.IsDownload)
            text = u"A transferência de %1 bytes não terminou no tempo limite de %2 s: chegaram %3 bytes, menos de "
                   "%4 por segundo."_s.arg(transferBytes)
                       .arg(limit)
                       .arg(received)
                       .arg(fLimits.MinRate);
        else if (session.TimedOut || total >= limit * 950000) // the whole request's limit, not the stall's
            text = transferBytes > 0
                       ? u"A transferência de %1 bytes não terminou no tempo limite de %2 s."_s.arg(transferBytes)
                             .arg(limit)
                       : u"O servidor não terminou a operação no tempo limite de %1 s."_s.arg(limit);
        else
            text = u"O servidor esteve %1 s sem responder nem transferir dados."_s.arg(fLimits.StallTimeoutSecs);
        break;
    }
    // One code for two connections: after a reply to passive mode it was the data connection that
    // failed, before that the one to the server itself.
    case CURLE_COULDNT_CONNECT:
        text = afterPassiveReply ? u"Não foi possível abrir a ligação de dados no endereço que o servidor indicou."_s
                                 : u"O servidor %1 recusou a ligação na porta %2."_s.arg(fSettingsInUse.Hostname)
                                       .arg(fSettingsInUse.Port);
        break;
    case CURLE_COULDNT_RESOLVE_HOST: text = u"Falha na pesquisa de DNS ao nome do servidor."_s; break;
    case CURLE_LOGIN_DENIED: text = u"Falha no inicio de sessão: username e/ou password inválidos."_s; break;
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT: text = u"O servidor não abriu a ligação de dados (modo ativo)."_s; break;
    case CURLE_FTP_PORT_FAILED: text = u"O servidor recusou o modo ativo."_s; break;
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST: text = u"O servidor indicou uma ligação de dados que não é válida."_s; break;
    case CURLE_REMOTE_ACCESS_DENIED: text = u"O servidor recusou o acesso à pasta ou ao ficheiro."_s; break;
    case CURLE_REMOTE_FILE_NOT_FOUND: text = u"O ficheiro ou a pasta não existe no servidor."_s; break;
    case CURLE_FTP_COULDNT_RETR_FILE: text = u"O servidor recusou enviar o ficheiro."_s; break;
    case CURLE_UPLOAD_FAILED: text = u"O servidor recusou receber o ficheiro."_s; break;
    case CURLE_QUOTE_ERROR: text = u"O servidor recusou o comando."_s; break;
    case CURLE_PARTIAL_FILE: text = u"A transferência terminou antes do fim do ficheiro."_s; break;
    case CURLE_WRITE_ERROR: text = u"A transferência foi interrompida ao escrever o ficheiro."_s; break;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: text = u"A transferência foi interrompida ao ler o ficheiro."_s; break;
    case CURLE_FILESIZE_EXCEEDED: text = u"O servidor anuncia um ficheiro maior do que o da listagem."_s; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: text = u"A ligação ao servidor foi interrompida."_s; break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_BAD_FILE_LIST: text = u"O servidor respondeu de forma inesperada."_s; break;
    default:
        text = u"Falha na operação de FTP (%1)."_s.arg(QString::fromUtf8(curl_easy_strerror(CURLcode(ACurlCode))));
        break;
    }
    // The reply is text from outside, so its control characters are escaped before it joins a
    // message that may become a log line.
    if (!session.LastReply.isEmpty())
        text += u" Última resposta do servidor: %1"_s.arg(
            EscapeControlCharacters(QString::fromUtf8(session.LastReply)));
    return text;
}

// Sends the commands in order on the control connection, with no transfer. A refused command ends
// the request and the ones after it are not sent, unless it begins with "*", which tells libcurl
// to go on. So RNTO does not follow a refused RNFR.
bool TtlChilkatFtpTransporter::SendCommands(const QStringList &ACommands)
{
    // libcurl keeps the pointer to this list and does not copy it, so it may be freed only after
    // Perform has returned. It does copy the text of each command.
    curl_slist *commands = nullptr;
    auto freeCommands = Finally([&] { curl_slist_free_all(commands); });
    for (const QString &command : ACommands)
        commands = curl_slist_append(commands, NameToServerBytes(command).constData());
    // A deletion or a rename that closes what a run did is still made while the program ends.
    return Perform(
        QByteArray(),
        [commands](TSession &ASession) {
            curl_easy_setopt(ASession.Curl, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(ASession.Curl, CURLOPT_QUOTE, commands);
        },
        nullptr, fConnected ? TtlOnStop::Grace : TtlOnStop::Abort);
}

// To be called on a name before it goes into a command: a line break would end the command, and
// the rest would be read as another one. The text of the refusal shows spaces in place of the
// breaks.
bool TtlChilkatFtpTransporter::CheckName(const QString &AName)
{
    if (!HasLineBreakOrNul(AName))
        return true;
    Fail(u"O nome \"%1\" tem uma quebra de linha e não pode ser enviado ao servidor."_s.arg(
        QString(AName).replace(u'\n', u' ').replace(u'\r', u' ')));
    return false;
}

QString TtlChilkatFtpTransporter::CurrentDir()
{
    // Starts as the folder given at login, which needs a connection. If that fails the result is
    // empty, and the next call tries again.
    if (fCurrentDir.isEmpty() && Connect())
        fCurrentDir = fEntryPath;
    return fCurrentDir;
}

QString TtlChilkatFtpTransporter::RemotePath(const QString &AName)
{
    // With the current folder "/in", "a.7z" gives "/in/a.7z"; an absolute "/out//a.7z" gives
    // "/out/a.7z". One form for each path matters beyond the server, because the listings are
    // looked up by it.
    QString path = AName.startsWith(u'/') ? AName : JoinPath(CurrentDir(), AName);
    static const QRegularExpression repeated(u"/{2,}"_s);
    path.replace(repeated, u"/"_s);
    // Covers an entry path that does not begin with "/", and an empty current folder.
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    return path;
}

bool TtlChilkatFtpTransporter::ChangeToDir(const QString &ADirectoryName)
{
    if (!Connect() || !CheckName(ADirectoryName))
        return false;
    const QString path = RemotePath(ADirectoryName);
    // A folder URL without a body makes libcurl change into the folder and list nothing.
    // fCurrentDir changes only once the server has accepted it, so a failure leaves the old one in
    // force.
    if (!Perform(PathForUrl(path, true),
                 [](TSession &ASession) { curl_easy_setopt(ASession.Curl, CURLOPT_NOBODY, 1L); }))
        return false;
    fCurrentDir = path;
    return true;
}

bool TtlChilkatFtpTransporter::CreateDir(const QString &ADirectoryName)
{
    if (!Connect() || !CheckName(ADirectoryName) || !SendCommands({u"MKD "_s + RemotePath(ADirectoryName)}))
        return false;
    // The parent's kept listing learns of the new folder, so that GetDirNames shows it without
    // asking the server again.
    NoteListed(RemotePath(ADirectoryName), true);
    return true;
}

bool TtlChilkatFtpTransporter::DeleteFile(const QString &AFileName)
{
    if (!Connect() || !CheckName(AFileName) || !SendCommands({u"DELE "_s + RemotePath(AFileName)}))
        return false;
    // Once the server has deleted it, the kept listing must drop the name too, or a later
    // ListFolder would offer a file that is gone.
    ForgetListed(RemotePath(AFileName));
    return true;
}

bool TtlChilkatFtpTransporter::DeleteFiles(const QString &ADirectoryName, const QString &APattern)
{
    if (!Connect() || !ChangeToDir(ADirectoryName))
        return false;
    // A list of its own with copies of the names, so that DeleteFile can strike entries from the
    // kept listing while this loop runs.
    const std::unique_ptr<TtlFileList> files = ListFolder(fCurrentDir, APattern, false);
    if (!files)
        return false;
    int deleted = 0;
    for (int i = 0; i < files->Count(); ++i)
        if (DeleteFile(JoinPath(fCurrentDir, files->Strings(i))))
            ++deleted;
    // True when at least one file went, even if others failed. Nothing to delete gives false,
    // unlike the folder transporter.
    return deleted > 0;
}

bool TtlChilkatFtpTransporter::MoveFileToFolder(const QString &AFileName, const QString &AFolder)
{
    // One name allowed, as in the folder transporter: a file of that name already there makes the
    // move fail.
    QString movedAs;
    return MoveInto(AFileName, AFolder, 1, movedAs);
}

bool TtlChilkatFtpTransporter::MoveFileAside(const QString &AFileName, const QString &AFolder, QString &AMovedAs)
{
    return MoveInto(AFileName, AFolder, kMaxAsideNames, AMovedAs);
}

// FTP has no rename that refuses an existing target, so a free name is looked for in the folder's
// listing before the rename is sent.
bool TtlChilkatFtpTransporter::MoveInto(const QString &AFileName, const QString &AFolder, int AMaxNames,
                                        QString &AMovedAs)
{
    AMovedAs.clear();
    if (!Connect() || !CheckName(AFileName) || !CheckName(AFolder))
        return false;
    const QString source = RemotePath(AFileName);
    const QString folder = RemotePath(AFolder);
    const QString name = ExtractFileNamePart(source);
    // "*": a folder already there is no failure.
    if (!SendCommands({u"*MKD "_s + folder}))
        return false;
    NoteListed(folder, true);
    // Looked up in the folder's listing, not listed anew a file at a time.
    const TtlFtpFolderListing *present = FolderEntries(folder);
    // Without the listing it is not known which names are taken, and a rename could replace a
    // file; so nothing is moved.
    if (!present)
        return false;
    QString target;
    // Compared without regard to case, since the server may treat such names as one: with "BAD.7z"
    // in the folder, "bad.7z" counts as taken and "bad (2).7z" is tried next. The loop ends at the
    // first free name.
    for (int number = 1; number <= AMaxNames && target.isEmpty(); ++number)
        if (const QString candidate = NumberedFileName(name, number);
            !present->Contains(candidate, Qt::CaseInsensitive, true))
            target = candidate;
    if (target.isEmpty()) {
        Fail(u"A pasta %1 já tem um ficheiro %2."_s.arg(folder, name));
        return false;
    }
    // Both commands go in one request, because RNTO has to follow its RNFR directly.
    if (!SendCommands({u"RNFR "_s + source, u"RNTO "_s + JoinPath(folder, target)}))
        return false;
    // Both kept listings are brought up to date. The new name has to be known at once, so that the
    // next file moved aside under the same name gets another number.
    ForgetListed(source);
    NoteListed(JoinPath(folder, target), false);
    AMovedAs = target;
    return true;
}

std::unique_ptr<TtlFileList> TtlChilkatFtpTransporter::GetCurrDirList(const QString &APattern, bool AIncludeDirs)
{
    if (!fFtp || !Connect())
        return nullptr;
    // One more than a run takes, so that a caller can tell a full folder from one that holds more:
    // with 100 files a run, up to 101 come back.
    return ListFolder(CurrentDir(), APattern, AIncludeDirs, fLimits.MaxFilesPerRun + 1);
}

std::unique_ptr<TtlFileList> TtlChilkatFtpTransporter::GetDirList(const QString &ADirectoryName,
                                                                  const QString &APattern, bool AIncludeDirs)
{
    // Changes the current folder as a side effect, and it stays changed after the listing.
    if (!ChangeToDir(ADirectoryName))
        return nullptr;
    return GetCurrDirList(APattern, AIncludeDirs);
}

namespace {

// A folder's path as the listings are kept by: no "/" at its end but the root's.
QString FolderKey(const QString &APath)
{
    // "/in//" becomes "/in" and "/" stays "/". The size check keeps the root from becoming an
    // empty text.
    QString key = APath;
    while (key.size() > 1 && key.endsWith(u'/'))
        key.chop(1);
    return key;
}

QString ParentKey(const QString &APath)
{
    const QString key = FolderKey(APath);
    const qsizetype slash = key.lastIndexOf(u'/');
    // "/in/a.7z" gives "/in", and "/in" gives "/". A path without any "/" also falls to the root.
    return slash <= 0 ? u"/"_s : key.left(slash);
}

} // namespace

// Gives the folder's listing, from fListings when it is there and from the server otherwise; null
// when the server's could not be read. The pointer leads into fListings and must not be kept past
// a change of that entry. A kept listing does not show what other programs changed on the server
// since.
const TtlFtpFolderListing *TtlChilkatFtpTransporter::FolderEntries(const QString &APath, bool AFiles)
{
    const QString key = FolderKey(APath);
    // A listing that holds files answers both kinds of question. One made for folders alone does
    // not do when files are wanted, and the folder is then listed again.
    if (const auto found = fListings.find(key); found != fListings.end() && (found->second.HoldsFiles || !AFiles))
        return &found->second.Entries;
    // What no later use asks for is not kept: beside the folders, names of the listing masks,
    // and those only when files are asked for.
    TListed folder;
    folder.HoldsFiles = AFiles;
    TtlFtpFolderListing &entries = folder.Entries;
    // Folders are kept in any case. Files need AFiles and a match with one of the masks, or no
    // masks at all.
    const auto keep = [&](const TtlFtpListEntry &AEntry) {
        if (AEntry.IsDirectory
            || (AFiles
                && (fListingMasks.isEmpty()
                    || std::any_of(fListingMasks.cbegin(), fListingMasks.cend(), [&](const QString &AMask) {
                           // Matched without control characters, so that a bad name is still kept
                           // and ListFolder can report it as left out.
                           return MatchesFileMask(WithoutControlCharacters(AEntry.Name), AMask);
                       }))))
            entries.Add(AEntry);
    };
    // One listing, its lines parsed as they come; ARequest in place of the LIST that a folder
    // URL makes libcurl send.
    const auto list = [&](const char *ARequest, const auto &AParse) {
        const bool ok = Perform(PathForUrl(key, true), [&](TSession &ASession) {
            if (ARequest)
                curl_easy_setopt(ASession.Curl, CURLOPT_CUSTOMREQUEST, ARequest);
            curl_easy_setopt(ASession.Curl, CURLOPT_WRITEFUNCTION, &TSession::OnBody);
            curl_easy_setopt(ASession.Curl, CURLOPT_WRITEDATA, &ASession);
            // Called for each complete line while the transfer runs. It refers to local variables
            // of this method, which is sound because the request and EndListing both end before
            // the method does.
            ASession.Line = [&](QByteArrayView ALine) {
                TtlFtpListEntry entry;
                if (AParse(ALine, entry))
                    keep(entry);
            };
        });
        // The last line may have come without a line break. After a failure it could be half a
        // line, so it is not parsed.
        if (ok)
            fFtp->EndListing();
        return ok;
    };
    bool listed = false;
    // fMlsd remembers what the server can do: -1 not known yet, 1 MLSD works, 0 use LIST. It is
    // found out at the first listing and spares the other folders the attempt.
    if (fMlsd != 0) {
        const bool ok = list(
            "MLSD", [](QByteArrayView ALine, TtlFtpListEntry &AEntry) { return ParseMlsdLine(ALine, AEntry); });
        long reply = 0;
        // Read before a LIST can replace it. While support is unknown, 500, 501, 502 and 504 say
        // that the command itself is not understood or not offered. Another reply, 550 for a
        // refused folder say, is a real failure, and so is a refusal after MLSD has once worked.
        curl_easy_getinfo(fFtp->Curl, CURLINFO_RESPONSE_CODE, &reply);
        if (ok) {
            fMlsd = 1;
            listed = true;
        } else if (fMlsd == -1 && !fFtp->BodyTooLarge
                   && (reply == 500 || reply == 501 || reply == 502 || reply == 504)) {
            fMlsd = 0; // a server without MLSD: LIST from now on
            // Entries that the failed attempt may have added must not mix with those of LIST.
            entries = TtlFtpFolderListing();
        } else {
            return nullptr;
        }
    }
    if (!listed) {
        // Taken once for the whole listing, since lines of LIST often give a date without its
        // year. All lines are then judged from the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        if (!list(nullptr,
                  [&now](QByteArrayView ALine, TtlFtpListEntry &AEntry) { return ParseListLine(ALine, now, AEntry); }))
            return nullptr;
    }
    // Kept only when the listing is complete; a failed one has returned before. It replaces a
    // listing without files, and the pointer goes to the stored copy, not to the local one moved
    // from.
    return &fListings.insert_or_assign(key, std::move(folder)).first->second.Entries;
}

void TtlChilkatFtpTransporter::ForgetListed(const QString &APath)
{
    // The entry stands in its parent's listing. If that folder was never listed there is nothing
    // to correct, and a later listing comes fresh from the server.
    const auto found = fListings.find(ParentKey(APath));
    if (found == fListings.end())
        return;
    found->second.Entries.Forget(ExtractFileNamePart(FolderKey(APath)));
}

void TtlChilkatFtpTransporter::NoteListed(const QString &APath, bool AIsDirectory)
{
    const auto found = fListings.find(ParentKey(APath));
    // A listing made without files takes no file either: a few single files in it would look like
    // the folder's content.
    if (found == fListings.end() || (!AIsDirectory && !found->second.HoldsFiles))
        return;
    TtlFtpListEntry entry;
    entry.Name = ExtractFileNamePart(FolderKey(APath));
    entry.IsDirectory = AIsDirectory;
    entry.IsFile = !AIsDirectory;
    // This computer's time, not the server's, and no size is set: enough to know that the name is
    // taken.
    entry.ModifiedAt = QDateTime::currentDateTimeUtc();
    // The name may be there already, for instance when MoveInto asked for a folder that existed.
    if (!found->second.Entries.Contains(entry.Name))
        found->second.Entries.Add(entry);
}

QStringList TtlChilkatFtpTransporter::GetDirNames(const QString &ADirectoryName)
{
    QStringList names;
    if (!Connect() || !CheckName(ADirectoryName))
        return names;
    // Asked without files, so that a large folder costs little memory. Entries struck off since
    // the listing, and names that cannot be a folder of ours, are passed over. A failure and a
    // folder without subfolders both give an empty list.
    if (const TtlFtpFolderListing *entries = FolderEntries(RemotePath(ADirectoryName), false))
        for (qsizetype i = 0; i < entries->Count(); ++i)
            if (!entries->IsForgotten(i) && entries->IsDirectory(i) && IsSafeFileName(entries->Name(i)))
                names << entries->Name(i).toString();
    return names;
}

// Turns the kept listing into a list for the caller: filters by kind, name and mask, sorts, and
// stops filling at AMaxItems (below 0: no limit). ATotal receives the number of distinct names
// that matched, also those past the limit. Null when the folder could not be listed.
std::unique_ptr<TtlFileList> TtlChilkatFtpTransporter::ListFolder(const QString &APath, const QString &APattern,
                                                                  bool AIncludeDirs, int AMaxItems, int *ATotal)
{
    const TtlFtpFolderListing *listing = FolderEntries(APath);
    if (!listing)
        return nullptr;
    const TtlFtpFolderListing &entries = *listing;

    fLeftOut.clear();
    const QString pattern = APattern.isEmpty() ? u"*"_s : APattern;
    std::vector<std::uint32_t> taken; // a listing has fewer entries than 2^32
    for (qsizetype i = 0; i < entries.Count(); ++i) {
        if (entries.IsForgotten(i))
            continue;
        // A view into the kept listing, not a text of its own; what outlives this method is made
        // with toString.
        const QAnyStringView name = entries.Name(i);
        if (!entries.IsFile(i) && !(entries.IsDirectory(i) && AIncludeDirs)) {
            fLeftOut.append({name.toString(), true});
            continue;
        }
        // A name with a folder part, or one that cannot be a file name, is no entry of this
        // folder: it is left out rather than reduced to a name the server does not have.
        if (!IsSafeFileName(name)) {
            fLeftOut.append({name.toString(), false});
            continue;
        }
        // Positions are collected and not items, so that a file past the limit costs four bytes
        // and no item is built for it.
        if (MatchesFileMask(name, pattern))
            taken.push_back(std::uint32_t(i));
    }
    // Into the list in its own order, each at its end: a listing in any order is put in order
    // once, not entry by entry into the middle of the list. Of names equal without regard to
    // case the first listed stays, as the list itself keeps it.
    std::stable_sort(taken.begin(), taken.end(), [&entries](std::uint32_t A, std::uint32_t B) {
        return QAnyStringView::compare(entries.Name(A), entries.Name(B), Qt::CaseInsensitive) < 0;
    });
    auto list = std::make_unique<TtlFileList>();
    if (ATotal)
        *ATotal = 0;
    std::optional<QAnyStringView> previous;
    for (const std::uint32_t i : taken) {
        const QAnyStringView name = entries.Name(i);
        // After the sort equal names stand next to each other, so looking at the one before is
        // enough. Dropping them here keeps ATotal at what the list could really hold.
        if (previous && QAnyStringView::compare(*previous, name, Qt::CaseInsensitive) == 0)
            continue;
        previous = name;
        if (ATotal)
            ++*ATotal;
        // Goes on counting without adding: with 120 names and a limit of 100 the list gets 100 and
        // ATotal becomes 120, from which GetFiles says that 20 wait.
        if (AMaxItems >= 0 && list->Count() >= AMaxItems)
            continue;
        // Local time plus a fixed shift. The creation time below gets the same shift, so the two
        // stay comparable.
        const QDateTime modified = entries.ModifiedAt(i).toLocalTime().addSecs(kListTimeShiftMinutes * 60);
        const QDateTime createdAt = entries.CreatedAt(i);
        const QDateTime created = createdAt.isValid() ? createdAt.toLocalTime().addSecs(kListTimeShiftMinutes * 60)
                                                      : modified;
        const bool isDirectory = entries.IsDirectory(i);
        auto item = std::make_unique<TtlFileListItem>(name.toString(), created, modified,
                                                      isDirectory ? 0 : entries.Size(i), 0, isDirectory);
        // The entry's position in the server's listing, which the sort does not change.
        item->Id = std::int32_t(i);
        list->Add(item.release());
    }
    return list;
}

// Brings one file to a part file and renames it when every check has passed. AExpectedSize is the
// size from the listing, or -1 when there is none. The flags fLastTooLarge and fLastRunBound tell
// GetFiles why a download failed.
bool TtlChilkatFtpTransporter::Download(const QString &ARemoteFileName, const QString &ALocalFileName,
                                        std::int64_t AExpectedSize)
{
    fLastTooLarge = false;
    fLastRunBound = false;
    if (!Connect() || !CheckName(ARemoteFileName))
        return false;
    const QString remote = RemotePath(ARemoteFileName);
    QString part;
    QFile file;
    if (!CreateFetchPartFile(ALocalFileName, file, part)) {
        Fail(u"Não foi possível criar o ficheiro %1: %2"_s.arg(part, SystemErrorText()));
        return false;
    }
    // Set after the rename; all earlier exits remove the part file.
    bool done = false;
    auto removePart = Finally([&] {
        if (!done)
            QFile::remove(part);
    });
    fOperationKind = tfokDownload;
    auto idle = Finally([this] { fOperationKind = tfokNone; });
    const QString name = ExtractFileNamePart(remote);
    const bool ok = Perform(PathForUrl(remote, false), [&](TSession &ASession) {
        ASession.File = &file;
        // -1 lets OnWriteFile take the announced size. A listed size of 0 refuses the first byte
        // there, and that is why no MAXFILESIZE is set for it further down: libcurl reads 0 in
        // that option as no limit.
        ASession.Limit = AExpectedSize;
        ASession.MaxBytes = fLimits.MaxFileBytes();
        ASession.RunBudget = &fRunBudget;
        // Used for the texts alone; the time a download gets depends on what arrived.
        ASession.TransferBytes = std::max<std::int64_t>(AExpectedSize, 0);
        ASession.IsDownload = true;
        ASession.SizeUnknown = AExpectedSize < 0;
        // A size the server announces above the listed one is refused before any byte comes.
        if (AExpectedSize > 0)
            curl_easy_setopt(ASession.Curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(AExpectedSize));
        // Runs from OnProgress during the request, so capturing local variables by reference holds
        // for as long as it is used.
        ASession.Progress = [&](std::int64_t ADone, std::int64_t ATotal) {
            curl_off_t speed = 0;
            curl_easy_getinfo(ASession.Curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
            fDownloadRate = speed;
            ReportProgress(name, ADone, ATotal);
        };
        curl_easy_setopt(ASession.Curl, CURLOPT_WRITEFUNCTION, &TSession::OnWriteFile);
        curl_easy_setopt(ASession.Curl, CURLOPT_WRITEDATA, &ASession);
        curl_easy_setopt(ASession.Curl, CURLOPT_XFERINFOFUNCTION, &TSession::OnProgress);
        curl_easy_setopt(ASession.Curl, CURLOPT_XFERINFODATA, &ASession);
        curl_easy_setopt(ASession.Curl, CURLOPT_NOPROGRESS, 0L);
    });
    // Asked right after the request, before another one resets the handle. received counts what
    // came over the network, also when the transfer broke off.
    curl_off_t received = 0, announced = -1, speed = 0;
    curl_easy_getinfo(fFtp->Curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(fFtp->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(fFtp->Curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    fDownloadRate = speed;
    // Data may still sit in the file's buffer; a disk that is full shows up at this flush and not
    // at the last write.
    const bool written = file.flush() && !fFtp->FileFailed;
    file.close();
    fLastTooLarge = fFtp->TooLarge;
    // What arrived counts against the run's bounds, whole or not.
    const QString runBound = fFtp->RunBound ? fRunBudget.SpentText(std::int64_t(received) + 1) : QString();
    // The text above is made before this call, while the budget still lacks this file's bytes, and
    // with one byte more than arrived, because it was the next byte that did not fit.
    fRunBudget.Count(received);
    // The reasons the callbacks recorded are looked at before libcurl's own result. For libcurl
    // they are all write errors or aborts, and the text from Perform would not say what happened.
    if (fFtp->RunBound) {
        fLastRunBound = true;
        NoteRunBound(runBound);
        Fail(runBound + u": a transferência foi interrompida e o ficheiro fica no servidor."_s);
        return false;
    }
    if (fFtp->TooLarge) {
        Fail(u"O ficheiro %1 passa dos %2 MiB que um ficheiro recebido pode ter (FTP_MAX_FILE_MB): a transferência foi "
             "interrompida e o ficheiro fica no servidor."_s.arg(remote)
                 .arg(fLimits.MaxFileMB));
        return false;
    }
    // libcurl itself stops reading at the size the server announced: the server that goes on
    // sending then ends the transfer as aborted.
    if (fFtp->TooLong || (fFtp->LastCode == CURLE_PARTIAL_FILE && fFtp->Limit > 0 && received >= fFtp->Limit)) {
        Fail(u"O servidor não terminou o ficheiro %1 nos %2 bytes anunciados: a transferência foi interrompida."_s
                 .arg(remote)
                 .arg(fFtp->Limit));
        return false;
    }
    if (!ok)
        return false;
    // libcurl may call the transfer a success although the end of the file never reached the disk.
    if (!written) {
        Fail(u"Falha ao escrever o ficheiro %1: %2"_s.arg(part, file.errorString()));
        return false;
    }
    // Complete, or not at all: the size the server announced and the size it listed.
    const std::int64_t expected = AExpectedSize >= 0 ? AExpectedSize : std::int64_t(announced);
    // Listed 1,000 bytes, announced 900 and received 900: complete for the server, but refused
    // because the file is no longer the one listed. When neither size is known there is nothing to
    // compare, and the file passes.
    if ((expected >= 0 && received != expected) || (announced >= 0 && received != announced)) {
        Fail(u"O ficheiro %1 chegou com %2 bytes em vez de %3."_s.arg(remote).arg(received).arg(
            expected >= 0 ? expected : announced));
        return false;
    }
    // Checked at the end, close to the rename, since something may have appeared under the name
    // during a long download.
    if (!MayReplace(ALocalFileName)) {
        Fail(NotReplacedText(ALocalFileName));
        return false;
    }
    if (!ReplaceFile(part, ALocalFileName)) {
        Fail(u"Não foi possível dar o nome %1 ao ficheiro: %2"_s.arg(ALocalFileName, SystemErrorText()));
        return false;
    }
    done = true;
    return true;
}

bool TtlChilkatFtpTransporter::GetFile(const QString &ARemoteFileName, const QString &ALocalFileName)
{
    // No listing was read for this file, so its size is unknown and the announced one takes its
    // place.
    return Download(ARemoteFileName, ALocalFileName, -1);
}

bool TtlChilkatFtpTransporter::GetFiles(const QString &ARemoteFolder, const QString &ALocalFolder,
                                        const QString &APattern, std::unique_ptr<TtlFileList> &ARetrievedFiles)
{
    // The oldest first (the names begin with the sender's time); the rest wait for the next run.
    const int allowed = FetchesLeft(fLimits.MaxFilesPerRun);
    // Begun before the folder is entered and listed, so that the time a slow listing takes counts
    // in the run.
    fRunBudget.AtLeast(fLimits.MaxFileMB);
    fRunBudget.Begin();
    // Receives all the names that matched, while the list itself holds no more than allowed.
    int count = 0;
    if (ChangeToDir(ARemoteFolder))
        ARetrievedFiles = ListFolder(fCurrentDir, APattern, false, allowed, &count);
    else
        ARetrievedFiles.reset();
    if (!ARetrievedFiles) {
        // Said here: a fetch that fails and an empty inbox both give False.
        ReportFileError(u"Não foi possível ler a pasta %1 do servidor: %2"_s.arg(EscapeControlCharacters(ARemoteFolder),
                                                                                 fLastErrorText));
        return false;
    }
    // A copy, so that the paths below stay in this folder whatever becomes of fCurrentDir.
    const QString folder = fCurrentDir;
    ReportLeftOut(folder, APattern);
    if (count > allowed)
        ReportFileError(u"A pasta %1 do servidor tem %2 ficheiros %3 e descarregam-se %4 por execução: %5 ficam para a "
                        "próxima."_s.arg(EscapeControlCharacters(folder))
                            .arg(count)
                            .arg(APattern)
                            .arg(fLimits.MaxFilesPerRun)
                            .arg(count - allowed));
    // Told before the downloads, as in the folder fetch: the count is of files taken on, not of
    // files that arrived.
    CountFetched(ARetrievedFiles->Count());
    // Names of the server that differ only in bytes that are no UTF-8 make one local file name:
    // the later one waits for the next run, when the first is gone, instead of replacing it.
    QSet<QByteArray> localNames;
    int i = 0;
    // i moves on only when a file has arrived. One that failed is deleted from the list and the
    // next moves into its place, so the files before i are exactly those that arrived.
    while (i < ARetrievedFiles->Count()) {
        // The program ends: what did not arrive stays on the server for the next run.
        if (RunStopRequested()) {
            ReportFileError(TransferStoppedText());
            ARetrievedFiles->KeepFirst(i);
            break;
        }
        // Belongs to the list: after Delete(i) or KeepFirst(i) it may no longer be used, and the
        // texts below are made before those calls.
        const TtlFileListItem *item = ARetrievedFiles->Items(i);
        // Past the run's bounds: this file and the ones after it wait for the next run. A listed
        // size past the largest file counts as that (the download stops there): no size a
        // server lists holds the inbox for good.
        const std::int64_t coming = std::min(item->Size, fLimits.MaxFileBytes());
        // Asked before the download, so that no transfer is begun that the run has no room for.
        if (fRunBudget.Spent(coming)) {
            NoteRunBound(fRunBudget.SpentText(coming));
            ARetrievedFiles->KeepFirst(i);
            break;
        }
        const QByteArray localName = QFile::encodeName(JoinPath(ALocalFolder, item->Name));
        if (localNames.contains(localName)) {
            ReportFileError(u"O ficheiro %1 não foi descarregado: o seu nome dá o mesmo ficheiro local que o de outro, "
                            "e fica para a próxima execução."_s.arg(EscapeControlCharacters(item->Name)));
            ARetrievedFiles->Delete(i);
            continue;
        }
        // Noted before the download, so the name stays reserved even if this file fails.
        localNames.insert(localName);
        if (Download(JoinPath(folder, item->Name), JoinPath(ALocalFolder, item->Name), item->Size)) {
            ++i;
            continue;
        }
        if (fLastTooLarge)
            NoteTooLarge(item->Name);
        ReportFileError(u"O ficheiro %1 não foi descarregado: %2"_s.arg(item->Name, fLastErrorText));
        // Taken out, as the list given back must hold just the files that arrived. The next run
        // lists the server again and finds this one.
        ARetrievedFiles->Delete(i);
        // The files from i on would meet the same bound. Cutting the list here also ends the loop,
        // as i then equals the count.
        if (fLastRunBound)
            ARetrievedFiles->KeepFirst(i);
    }
    // True when at least one file arrived, even if others failed; which ones is in the list, and
    // each failure has been reported.
    return ARetrievedFiles->Count() > 0;
}

// Uploads to "<name>.tmp" on the server and renames it there. Every failure after the upload began
// takes the part file away again.
bool TtlChilkatFtpTransporter::PutFile(const QString &ALocalFileName, const QString &ARemoteFileName)
{
    if (!Connect() || !CheckName(ARemoteFileName))
        return false;
    QFile file(ALocalFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(u"Não foi possível abrir o ficheiro %1: %2"_s.arg(ALocalFileName, file.errorString()));
        return false;
    }
    const qint64 size = file.size();
    const QString remote = RemotePath(ARemoteFileName);
    // A fixed name, without a random part: what an interrupted upload of the same file left there
    // is written over by the next one.
    const QString part = remote + kPartSuffix;
    fOperationKind = tfokUpload;
    auto idle = Finally([this] { fOperationKind = tfokNone; });
    const QString name = ExtractFileNamePart(remote);
    bool ok = Perform(PathForUrl(part, false), [&](TSession &ASession) {
        ASession.File = &file;
        // Gives the request time in proportion to the file; with 0 it would get the limit of a
        // plain command.
        ASession.TransferBytes = size;
        ASession.Progress = [&](std::int64_t ADone, std::int64_t ATotal) {
            curl_off_t speed = 0;
            curl_easy_getinfo(ASession.Curl, CURLINFO_SPEED_UPLOAD_T, &speed);
            fUploadRate = speed;
            ReportProgress(name, ADone, ATotal);
        };
        curl_easy_setopt(ASession.Curl, CURLOPT_UPLOAD, 1L);
        // The size as it was on opening. libcurl compares what it sent with this figure, and the
        // check after the request does so again.
        curl_easy_setopt(ASession.Curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        curl_easy_setopt(ASession.Curl, CURLOPT_READFUNCTION, &TSession::OnReadFile);
        curl_easy_setopt(ASession.Curl, CURLOPT_READDATA, &ASession);
        curl_easy_setopt(ASession.Curl, CURLOPT_XFERINFOFUNCTION, &TSession::OnProgress);
        curl_easy_setopt(ASession.Curl, CURLOPT_XFERINFODATA, &ASession);
        curl_easy_setopt(ASession.Curl, CURLOPT_NOPROGRESS, 0L);
    });
    curl_off_t sent = 0, speed = 0;
    curl_easy_getinfo(fFtp->Curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(fFtp->Curl, CURLINFO_SPEED_UPLOAD_T, &speed);
    fUploadRate = speed;
    // The file may have been cut short or become unreadable during the upload. Then the part file
    // must not get the final name.
    if (ok && (fFtp->FileFailed || sent != size)) {
        Fail(u"O ficheiro %1 foi enviado com %2 bytes em vez de %3."_s.arg(ALocalFileName).arg(sent).arg(size));
        ok = false;
    }
    // Only a whole file gets the name receivers look for.
    if (ok)
        ok = SendCommands({u"RNFR "_s + part, u"RNTO "_s + remote});
    // Only after the rename, when the file is on the server under this name.
    if (ok)
        NoteListed(remote, false);
    if (!ok) {
        // SendCommands sets the last error anew when it fails, so the text that explains the
        // upload's failure is saved and put back. The result of the deletion is not looked at:
        // there may be no part file, or no connection.
        const QString error = fLastErrorText;
        SendCommands({u"DELE "_s + part});
        Fail(error);
    }
    return ok;
}
