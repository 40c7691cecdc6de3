#include "exchange/tlSevenZip.h"

#include "exchange/tlFileNames.h"
#include "exchange/tlSevenZipHeader.h"
#include "platform/core/tlScopeGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStorageInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMaxCommandOutput = 1024 * 1024;
constexpr qint64 kMaxListingOutput = 32 * 1024 * 1024;
constexpr qint64 kMaxErrorOutput = 64 * 1024;
constexpr int kWaitStepMsecs = 50;
constexpr int kWatchStepMsecs = 10;

// The attribute text of a listing: Windows letters ("D" folder, "L" reparse point), then,
// for archives made on Unix, the mode as "ls -l" shows it.
void ReadAttributes(const QString &AValue, TSevenZipItem &AItem)
{
    const QStringList tokens = AValue.split(u' ', Qt::SkipEmptyParts);
    if (!tokens.isEmpty()) {
        const QString &letters = tokens.first();
        if (letters.contains(u'D'))
            AItem.IsDirectory = true;
        if (letters.contains(u'L'))
            AItem.IsLink = true;
    }
    for (const QString &token : tokens) {
        if (token.size() != 10)
            continue;
        bool isMode = true;
        for (qsizetype i = 1; i < token.size() && isMode; ++i)
            isMode = QStringView(u"rwxsStT-").contains(token.at(i));
        if (!isMode)
            continue;
        switch (token.at(0).unicode()) {
        case u'd': AItem.IsDirectory = true; break;
        case u'l': AItem.IsLink = true; break;
        case u'c':
        case u'b':
        case u'p':
        case u's': AItem.IsSpecial = true; break;
        default: break;
        }
    }
}

QString FirstLines(const QByteArray &AText)
{
    QStringList lines;
    for (const QByteArray &line : AText.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty())
            lines << text;
        if (lines.size() == 6)
            break;
    }
    return lines.join(u' ');
}

QString SystemErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool RenameFile(const QString &AFrom, const QString &ATo)
{
    return std::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()) == 0;
}

QString NewPartName(const QString &AFileName)
{
    // An extension of its own: 7zz adds ".7z" to an archive name without one.
    for (;;) {
        const QString name = u"%1.%2.part"_s.arg(AFileName).arg(qulonglong(QRandomGenerator::global()->generate()), 8,
                                                                16, QChar(u'0'));
        if (!QFileInfo::exists(name))
            return name;
    }
}

} // namespace

namespace {

bool ParseListing(const QByteArray &AText, QList<TSevenZipItem> &AItems, QString &AError)
{
    AError.clear();
    TSevenZipItem item;
    QSet<QString> keys;
    const auto finish = [&]() -> bool {
        if (keys.isEmpty())
            return true;
        if (!keys.contains(u"Path"_s) || !keys.contains(u"Size"_s)) {
            AError = u"a listagem tem um membro sem nome ou sem tamanho"_s;
            return false;
        }
        AItems << item;
        item = TSevenZipItem();
        keys.clear();
        return true;
    };
    for (QByteArray line : AText.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            if (!finish())
                return false;
            continue;
        }
        // "Key = Value", or "Key =" for an empty value. Other lines (the password prompt)
        // are not fields.
        const qsizetype sep = line.indexOf(" =");
        if (sep <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(sep));
        QByteArray rawValue = line.mid(sep + 2);
        if (rawValue.startsWith(' '))
            rawValue.remove(0, 1);
        const QString value = QString::fromUtf8(rawValue);
        if (keys.contains(key)) {
            AError = u"a listagem repete o campo \"%1\""_s.arg(key);
            return false;
        }
        keys.insert(key);
        if (key == u"Path"_s) {
            item.Path = value;
        } else if (key == u"Size"_s) {
            bool ok = false;
            item.Size = value.isEmpty() ? 0 : value.toLongLong(&ok);
            if ((!value.isEmpty() && !ok) || item.Size < 0) {
                AError = u"a listagem tem um tamanho que não é um número: \"%1\""_s.arg(value);
                return false;
            }
        } else if (key == u"Attributes"_s) {
            ReadAttributes(value, item);
        } else if (key == u"Folder"_s) {
            if (value == u"+"_s)
                item.IsDirectory = true;
        } else if (key == u"Encrypted"_s) {
            item.IsEncrypted = value == u"+"_s;
        } else if (key.contains(u"Link"_s) && !value.isEmpty()) {
            item.IsLink = true;
        }
    }
    return finish();
}

} // namespace

QStringList SevenZipExtractedPaths(const QByteArray &AOutput)
{
    QStringList paths;
    for (QByteArray line : AOutput.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("- "))
            paths << QString::fromUtf8(line.mid(2));
    }
    return paths;
}

QStringList SevenZipErrorMessages(const QByteArray &AErrors)
{
    QStringList messages;
    for (QByteArray line : AErrors.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith("ERROR: "))
            continue;
        line.remove(0, 7);
        // What follows " : " names the member or the file; 7zz writes its message first.
        if (const qsizetype named = line.indexOf(" : "); named >= 0)
            line.truncate(named);
        messages << QString::fromUtf8(line.trimmed());
    }
    return messages;
}

bool ParseSevenZipListing(const QByteArray &AText, QList<TSevenZipItem> &AItems, QString &AError)
{
    AItems.clear();
    if (ParseListing(AText, AItems, AError))
        return true;
    AItems.clear();
    return false;
}

// ================================================================ TSevenZip

TSevenZip::TSevenZip(const QString &AProgram) : fProgram(AProgram.isEmpty() ? FindProgram() : AProgram)
{
    if (fProgram.isEmpty() || !QFileInfo(fProgram).isExecutable())
        throw ESevenZipError(u"O programa 7zz não foi encontrado."_s);
}

QString TSevenZip::FindProgram()
{
    return QStandardPaths::findExecutable(u"7zz"_s);
}

int TSevenZip::FileCount() const
{
    int count = 0;
    for (const TSevenZipItem &item : fItems)
        if (!item.IsDirectory)
            ++count;
    return count;
}

int TSevenZip::Fail(int ACode, const QString &AText)
{
    fErrorText = AText;
    return ACode == kResultOK ? kResultRefused : ACode;
}

int TSevenZip::FailLocally(int ACode, const QString &AText)
{
    fFailedLocally = true;
    return Fail(ACode, AText);
}

int TSevenZip::FailRun(const TRun &ARun, const QString &AWhat)
{
    const QString detail = FirstLines(ARun.Errors);
    if (!ARun.Started)
        return FailLocally(kResultNotRun,
                           u"O 7zz não arrancou ao %1 o arquivo %2. %3"_s.arg(AWhat, fArchiveName, detail).trimmed());
    if (ARun.ExitCode == kResultNotRun)
        return Fail(kResultNotRun,
                    u"O 7zz não chegou ao fim ao %1 o arquivo %2. %3"_s.arg(AWhat, fArchiveName, detail).trimmed());
    return Fail(ARun.ExitCode, u"O 7zz terminou com o código %1 ao %2 o arquivo %3. %4"_s.arg(ARun.ExitCode)
                                   .arg(AWhat, fArchiveName, detail)
                                   .trimmed());
}

QString TSevenZip::ArchiveTitle() const
{
    return QFileInfo(fArchiveName).fileName();
}

void TSevenZip::TakeDetail(const TRun &ARun, const QString &AWhat)
{
    // The path once, at the start; in 7zz's own words the archive goes by its name.
    const QString path = QFileInfo(fArchiveName).absoluteFilePath();
    QString words = FirstLines(ARun.Errors);
    words.replace(path, ArchiveTitle());
    fErrorDetail = u"O 7zz terminou com o código %1 ao %2 o arquivo %3: %4"_s.arg(ARun.ExitCode)
                       .arg(AWhat, path, words.isEmpty() ? u"(sem mensagem)"_s : words);
}

int TSevenZip::FailRead(const TRun &ARun, TSevenZipHeader AHeader)
{
    if (!ARun.Started || ARun.ExitCode == kResultNotRun)
        return FailRun(ARun, u"ler"_s);
    TakeDetail(ARun, u"ler"_s);
    // 7zz's own word for a method it does not have, whatever the header: the archive may be
    // whole, but it does not read here. Read from its error lines, where a member's name comes
    // after the message: a member named so is no such word.
    if (SevenZipErrorMessages(ARun.Errors).contains(u"Unsupported Method"_s)) {
        QString method;
        for (const TSevenZipItem &item : std::as_const(fItems))
            if (method.isEmpty())
                method = item.MissingMethod;
        return FailMissingMethod(ARun.ExitCode, method);
    }
    const bool encryptedContent = std::any_of(fItems.cbegin(), fItems.cend(),
                                              [](const TSevenZipItem &AItem) { return AItem.IsEncrypted; });
    QString why;
    if (AHeader == TSevenZipHeader::Unknown && !IsSevenZipFile(fArchiveName)) {
        why = u"não é um arquivo 7z"_s;
    } else if (!HasPassword() && (AHeader == TSevenZipHeader::Encrypted || encryptedContent)) {
        why = u"está cifrado com uma senha, e a tarefa não tem senha"_s;
    } else if (AHeader == TSevenZipHeader::Encrypted) {
        // The header opens only with the password it was encrypted with: once it opens, what
        // fails after it is damage.
        QStringList args{u"l"_s, u"-t7z"_s, u"-ba"_s, u"-bsp0"_s, u"-bso0"_s, u"-spd"_s};
        QByteArray input;
        AddReadPassword(args, input);
        args << u"--"_s << QFileInfo(fArchiveName).absoluteFilePath();
        why = Run(args, input, 0, kMaxCommandOutput).ExitCode == kResultOK
                  ? u"está danificado (abre com a senha da tarefa, mas o seu conteúdo não se lê)"_s
                  : u"não abre com a senha da tarefa: foi feito com outra senha, ou o seu cabeçalho está danificado"_s;
    } else if (encryptedContent) {
        // Only the content is encrypted: nothing in the archive tells the two apart.
        why = u"não se lê com a senha da tarefa: foi feito com outra senha, ou está danificado"_s;
    } else {
        why = u"está danificado"_s;
    }
    return Fail(ARun.ExitCode, u"O arquivo %1 %2."_s.arg(ArchiveTitle(), why));
}

int TSevenZip::FailStopped()
{
    fStopped = true;
    return Fail(kResultStopped,
                u"O 7zz foi interrompido no arquivo %1: o programa vai terminar."_s.arg(ArchiveTitle()));
}

int TSevenZip::FailMissingMethod(int ACode, const QString &AMethod)
{
    fMethodMissing = true;
    return Fail(
        ACode, AMethod.isEmpty()
                   ? u"O arquivo %1 usa um método de compressão que o 7zz não tem."_s.arg(ArchiveTitle())
                   : u"O arquivo %1 usa um método de compressão que o 7zz não tem: %2."_s.arg(ArchiveTitle(), AMethod));
}

bool TSevenZip::BeginOperation()
{
    fErrorText.clear();
    fErrorDetail.clear();
    fFailedLocally = false;
    fMethodMissing = false;
    fStopped = false;
    fItems.clear();
    fExtractedFiles.clear();
    // The password travels as one line of the standard input.
    if (fPassword.contains(u'\n') || fPassword.contains(QChar(0))) {
        fErrorText = u"A senha do arquivo tem uma quebra de linha, que o 7zz não pode receber."_s;
        return false;
    }
    return true;
}

void TSevenZip::AddReadPassword(QStringList &AArguments, QByteArray &AStdin) const
{
    if (fPassword.isEmpty())
        AArguments << u"-p"_s;
    else
        AStdin = fPassword.toUtf8() + '\n';
}

TSevenZip::TRun TSevenZip::Run(const QStringList &AArguments, const QByteArray &AStdin, std::int64_t AFileSizeLimit,
                               qint64 AMaxOutput, const std::function<QString(const TRun &)> &AWatch)
{
    TRun run;
    QProcess process;
    process.setProgram(fProgram);
    process.setArguments(AArguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Names reach 7zz as UTF-8 and must be read back so.
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(env);
    // 7zz ends with the program: one killed while it packs or unpacks leaves no 7zz behind,
    // writing on into its folders. The signal follows the thread that starts 7zz, which waits
    // here for it to end.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([AFileSizeLimit, parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the program ended before the signal was asked for
            ::_exit(127);
        if (AFileSizeLimit > 0) {
            const rlimit size{rlim_t(AFileSizeLimit), rlim_t(AFileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        const rlimit core{0, 0};
        ::setrlimit(RLIMIT_CORE, &core);
    });
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        run.Errors = process.errorString().toUtf8();
        return run;
    }
    run.Started = true;
    if (!AStdin.isEmpty())
        process.write(AStdin);
    process.closeWriteChannel();

    bool tooMuch = false;
    const auto stopAsked = [&] { return fStopCheck && fStopCheck(); };
    const auto collect = [&] {
        run.Output += process.readAllStandardOutput();
        const QByteArray errors = process.readAllStandardError();
        if (run.Errors.size() < kMaxErrorOutput)
            run.Errors += errors.left(kMaxErrorOutput - run.Errors.size());
        if (run.Output.size() > AMaxOutput && !tooMuch) {
            tooMuch = true;
            process.kill();
        }
    };
    // A watch looks at what the run has written as it goes, often enough to stop it soon after
    // it should.
    const int step = AWatch ? kWatchStepMsecs : kWaitStepMsecs;
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(step)) {
        collect();
        if (AWatch && run.Stopped.isEmpty()) {
            run.Stopped = AWatch(run);
            if (!run.Stopped.isEmpty())
                process.kill();
        }
        if (fEventPump)
            fEventPump();
        if (run.Stopped.isEmpty() && stopAsked()) {
            // Asked to end, 7zz removes what it was writing; one that does not answer is killed.
            // It is waited for either way: no 7zz goes on writing after the program.
            run.Stopped = kStopAsked;
            process.terminate();
            if (!process.waitForFinished(kStopGraceMsecs)) {
                process.kill();
                process.waitForFinished(-1);
            }
        }
    }
    collect();
    if (run.Stopped.isEmpty() && (process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0)
        && stopAsked())
        run.Stopped = kStopAsked;
    if (tooMuch) {
        run.Errors = "a saída do 7zz excede o limite";
        return run;
    }
    if (!run.Stopped.isEmpty())
        return run;
    if (process.exitStatus() == QProcess::CrashExit)
        return run;
    run.ExitCode = process.exitCode();
    return run;
}

int TSevenZip::Compress()
{
    if (!BeginOperation())
        return kResultRefused;
    if (fFiles.isEmpty())
        return Fail(kResultRefused, u"Não há ficheiros para o arquivo %1."_s.arg(fArchiveName));
    const QString partName = NewPartName(QFileInfo(fArchiveName).absoluteFilePath());
    auto removePart = Finally([&] { QFile::remove(partName); });

    QStringList args{u"a"_s, u"-t7z"_s};
    const int level = std::clamp(fCompressionLevel, 0, 9);
    // "-mx=0" with LZMA still compresses: storing is the Copy method.
    if (level == 0)
        args << u"-m0=Copy"_s;
    else
        args << u"-m0=LZMA"_s << u"-mx=%1"_s.arg(level);
    args << u"-ms=off"_s;
    QByteArray input;
    if (!fPassword.isEmpty()) {
        args << u"-mhe=on"_s << u"-p"_s;
        input = fPassword.toUtf8() + '\n';
    }
    // -spd: names are names, not wildcards. Absolute paths store the file names only.
    args << u"-y"_s << u"-bso0"_s << u"-bsp0"_s << u"-spd"_s << u"--"_s << partName;
    for (const QString &file : std::as_const(fFiles))
        args << QFileInfo(file).absoluteFilePath();

    const TRun run = Run(args, input, 0, kMaxCommandOutput);
    if (run.Stopped == kStopAsked)
        return FailStopped();
    if (run.ExitCode != kResultOK)
        return FailRun(run, u"criar"_s);
    if (!RenameFile(partName, fArchiveName))
        return Fail(kResultRefused,
                    u"Não foi possível dar o nome %1 ao arquivo: %2"_s.arg(fArchiveName, SystemErrorText()));
    return kResultOK;
}

int TSevenZip::List()
{
    if (!BeginOperation())
        return kResultRefused;
    if (!QFileInfo(fArchiveName).isFile())
        return Fail(kResultRefused, u"O arquivo %1 não existe."_s.arg(fArchiveName));
    QStringList args{u"l"_s, u"-t7z"_s, u"-ba"_s, u"-slt"_s, u"-bsp0"_s, u"-spd"_s};
    QByteArray input;
    AddReadPassword(args, input);
    args << u"--"_s << QFileInfo(fArchiveName).absoluteFilePath();
    const TRun run = Run(args, input, 0, kMaxListingOutput);
    if (run.Stopped == kStopAsked)
        return FailStopped();
    if (run.ExitCode != kResultOK)
        return FailRead(run, SevenZipHeaderKind(fArchiveName));
    QString error;
    if (!ParseSevenZipListing(run.Output, fItems, error))
        return Fail(kResultRefused, u"O arquivo %1 não foi aceite: %2."_s.arg(ArchiveTitle(), error));
    return kResultOK;
}

int TSevenZip::CheckMembers(std::int64_t AArchiveSize, QStringList &ANames, std::int64_t &AMaxFileSize,
                            std::int64_t &ATotal)
{
    ANames.clear();
    AMaxFileSize = 0;
    ATotal = 0;
    if (fItems.size() > fMaxMembers)
        return FailMembers(fItems.size());
    QSet<QString> seen;
    std::int64_t total = 0;
    for (const TSevenZipItem &item : std::as_const(fItems)) {
        // 7zz would name it after the archive: no name of an exchange file.
        if (item.Path.isEmpty() && !item.IsDirectory)
            return Fail(kResultRefused,
                        u"O arquivo %1 tem um membro sem nome: um ficheiro de troca vem sempre com o seu nome, e o "
                        "arquivo não é extraído."_s.arg(ArchiveTitle()));
        if (item.IsLink)
            return Fail(kResultRefused,
                        u"O arquivo %1 tem uma ligação simbólica (%2): não é extraído."_s.arg(ArchiveTitle(), item.Path));
        if (item.IsSpecial)
            return Fail(kResultRefused,
                        u"O arquivo %1 tem um ficheiro especial (%2): não é extraído."_s.arg(ArchiveTitle(), item.Path));
        if (item.IsDirectory)
            continue;
        if (fRequireEncryption && !item.IsEncrypted)
            return Fail(
                kResultRefused,
                u"O arquivo %1 tem um membro sem cifra (%2): uma tarefa com senha só lê arquivos cifrados com ela."_s
                    .arg(ArchiveTitle(), item.Path));
        if (!item.MissingMethod.isEmpty())
            return FailMissingMethod(kResultRefused, item.MissingMethod);
        const QString name = ExtractSafeFileName(item.Path);
        if (name.isEmpty())
            return Fail(kResultRefused,
                        u"O arquivo %1 tem um membro cujo nome não serve de nome de ficheiro: \"%2\"."_s.arg(
                            ArchiveTitle(), item.Path));
        if (seen.contains(name))
            return Fail(kResultRefused, u"O arquivo %1 tem dois membros com o nome %2."_s.arg(ArchiveTitle(), name));
        seen.insert(name);
        ANames << name;
        total += item.Size;
        AMaxFileSize = std::max(AMaxFileSize, item.Size);
        if (total < 0)
            total = std::numeric_limits<std::int64_t>::max();
    }
    const std::int64_t limit = UnpackLimit(AArchiveSize);
    ATotal = total;
    if (total >= limit)
        return FailCeiling(total, limit);
    return kResultOK;
}

std::int64_t TSevenZip::UnpackLimit(std::int64_t AArchiveSize) const
{
    const std::int64_t byRatio = AArchiveSize > std::numeric_limits<std::int64_t>::max() / std::max(fMaxUnpackRatio, 1)
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : AArchiveSize * fMaxUnpackRatio;
    // The ratio rule lets a larger archive unpack to more, never past the ceiling; reaching the
    // limit is refused, so that a limit of N bytes lets through less than N.
    return std::min(fMaxUnpackTotal, std::max(fMinUnpackLimit, byRatio));
}

int TSevenZip::FailCeiling(std::int64_t ATotal, std::int64_t ALimit)
{
    return Fail(kResultRefused,
                u"O arquivo %1 descompacta para %2 bytes, o que atinge o limite de %3 bytes: não é extraído."_s
                    .arg(ArchiveTitle())
                    .arg(ATotal)
                    .arg(ALimit));
}

int TSevenZip::FailMembers(qsizetype ACount)
{
    return Fail(kResultRefused, u"O arquivo %1 tem %2 membros, mais do que os %3 permitidos."_s.arg(ArchiveTitle())
                                    .arg(ACount)
                                    .arg(fMaxMembers));
}

namespace {

// The bytes of the plain files in AFolder, and the largest of them.
std::int64_t FolderBytes(const QString &AFolder, std::int64_t *ALargest = nullptr)
{
    std::int64_t total = 0;
    QDir dir(AFolder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        total += info.size();
        if (ALargest)
            *ALargest = std::max(*ALargest, std::int64_t(info.size()));
    }
    return total;
}

} // namespace

void TSevenZip::TakeExtractedItems(const QByteArray &AOutput, const QString &AStaging, bool AEncrypted)
{
    fItems.clear();
    for (const QString &path : SevenZipExtractedPaths(AOutput)) {
        TSevenZipItem item;
        item.IsDirectory = path.endsWith(u'/');
        item.Path = item.IsDirectory ? path.chopped(1) : path;
        item.IsEncrypted = AEncrypted;
        const QString name = ExtractSafeFileName(item.Path);
        struct stat st
        {};
        if (!item.IsDirectory && !name.isEmpty()
            && ::lstat(QFile::encodeName(JoinPath(AStaging, name)).constData(), &st) == 0) {
            item.Size = std::int64_t(st.st_size);
            item.IsLink = S_ISLNK(st.st_mode);
            item.IsSpecial = !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
        }
        fItems << item;
    }
}

int TSevenZip::Extract()
{
    if (!BeginOperation())
        return kResultRefused;
    if (!QFileInfo(fArchiveName).isFile())
        return Fail(kResultRefused, u"O arquivo %1 não existe."_s.arg(fArchiveName));
    const std::int64_t archiveSize = QFileInfo(fArchiveName).size();
    const std::int64_t limit = UnpackLimit(archiveSize);
    // One start of 7zz for each extraction. An archive with a plain header, which anyone could
    // have made, is listed in the program (by 7zz only when the reading does not know its
    // header) and refused before anything of it is written. One whose header is encrypted was
    // made with the password that opens it: 7zz extracts it into a private folder and names
    // the members, and what it wrote is checked there before anything reaches the extraction
    // folder (the members, their names and kinds, and the unpacked bytes, which are also
    // watched while it writes); its members count as encrypted.
    const TSevenZipHeader header = SevenZipHeaderKind(fArchiveName);
    const bool listFirst = !HasPassword() || header != TSevenZipHeader::Encrypted;
    QStringList names;
    std::int64_t maxFileSize = 0;
    std::int64_t total = 0;
    if (listFirst) {
        QString unread;
        bool read = false;
        try {
            read = header == TSevenZipHeader::Plain && ReadSevenZipPlainHeader(fArchiveName, fItems, unread);
        } catch (const ESevenZipHeaderError &e) {
            return Fail(kResultRefused, u"O arquivo %1 não é extraído: %2."_s.arg(ArchiveTitle(), e.Message()));
        }
        // Not even the start of a 7z archive: nothing for 7zz to say.
        if (header == TSevenZipHeader::Unknown && !IsSevenZipFile(fArchiveName))
            return Fail(kResultRefused, u"O arquivo %1 não é um arquivo 7z."_s.arg(ArchiveTitle()));
        if (!read) {
            const int listed = List();
            if (listed != kResultOK)
                return listed;
            if (fRequireEncryption)
                return Fail(kResultRefused,
                            u"O arquivo %1 tem um cabeçalho de uma forma que o programa não lê: não se vê se os seus "
                            "membros vêm cifrados com a senha da tarefa, e não é extraído."_s.arg(ArchiveTitle()));
        }
        const int checked = CheckMembers(archiveSize, names, maxFileSize, total);
        if (checked != kResultOK)
            return checked;
    }
    if (!QFileInfo(fExtractFolder).isDir())
        return FailLocally(kResultRefused, u"A pasta %1 não existe."_s.arg(fExtractFolder));

    // A private folder beside the target: what 7zz writes is checked there first.
    QTemporaryDir staging(JoinPath(fExtractFolder, u".unpack-XXXXXX"_s));
    if (!staging.isValid())
        return FailLocally(kResultRefused,
                           u"Não foi possível criar uma pasta em %1: %2"_s.arg(fExtractFolder, staging.errorString()));
    // A disk without room for the files is no fault of the archive.
    const auto noRoom = [&](std::int64_t ANeeded) {
        const QStorageInfo storage(staging.path());
        return storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < ANeeded;
    };
    if (listFirst && noRoom(total))
        return FailLocally(
            kResultRefused,
            u"Não há espaço em %1 para os %2 bytes do arquivo %3."_s.arg(fExtractFolder).arg(total).arg(fArchiveName));
    QStringList args{u"e"_s, u"-t7z"_s, u"-o"_s + staging.path(), u"-aoa"_s, u"-y"_s, u"-bsp0"_s, u"-spd"_s};
    // Without a listing, the extraction names each member it writes.
    args << (listFirst ? u"-bso0"_s : u"-bb1"_s);
    QByteArray input;
    AddReadPassword(args, input);
    args << u"--"_s << QFileInfo(fArchiveName).absoluteFilePath();
    // Unlisted, no file may reach the limit, nor may the files together or their number.
    const auto watch = [&](const TRun &ARun) -> QString {
        if (SevenZipExtractedPaths(ARun.Output).size() > fMaxMembers)
            return u"members"_s;
        if (FolderBytes(staging.path()) >= limit)
            return u"bytes"_s;
        return {};
    };
    const TRun run = listFirst ? Run(args, input, std::max<std::int64_t>(maxFileSize, 1), kMaxCommandOutput)
                               : Run(args, input, limit, kMaxCommandOutput, watch);
    if (run.Stopped == kStopAsked)
        return FailStopped();
    if (!listFirst) {
        TakeExtractedItems(run.Output, staging.path(), header == TSevenZipHeader::Encrypted);
        std::int64_t largest = 0;
        const std::int64_t written = FolderBytes(staging.path(), &largest);
        // Stopped at a limit, or cut by the bound on a file's size: the archive is refused.
        if (run.Stopped == u"members"_s || fItems.size() > fMaxMembers)
            return FailMembers(std::max<qsizetype>(fItems.size(), fMaxMembers + 1));
        if (run.Stopped == u"bytes"_s || written >= limit || largest >= limit)
            return FailCeiling(std::max(written, limit), limit);
        if (run.ExitCode == kResultOK) {
            const int checked = CheckMembers(archiveSize, names, maxFileSize, total);
            if (checked != kResultOK)
                return checked;
        }
    }
    if (run.ExitCode != kResultOK) {
        if (noRoom(listFirst ? total : 1024 * 1024)) {
            TakeDetail(run, u"extrair"_s);
            return FailLocally(run.ExitCode, u"Não há espaço em %1 para extrair o arquivo %2."_s.arg(
                                                 fExtractFolder, ArchiveTitle()));
        }
        return FailRead(run, header);
    }

    // Exactly the listed files, each a plain file of its listed size; 7zz also makes the
    // listed folders, empty, which stay behind.
    QHash<QString, std::int64_t> expected;
    QSet<QString> folders;
    for (const TSevenZipItem &item : std::as_const(fItems)) {
        if (item.IsDirectory)
            folders.insert(ExtractFileNamePart(item.Path));
        else
            expected.insert(ExtractSafeFileName(item.Path), item.Size);
    }
    const QStringList found =
        QDir(staging.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const auto mismatch = [&](const QString &AName) {
        return Fail(kResultRefused,
                    u"O arquivo %1 não descompactou o que a sua listagem indica (%2)."_s.arg(ArchiveTitle(), AName));
    };
    qsizetype files = 0;
    for (const QString &name : found) {
        struct stat st
        {};
        if (::lstat(QFile::encodeName(JoinPath(staging.path(), name)).constData(), &st) != 0)
            return mismatch(name);
        if (S_ISDIR(st.st_mode) && folders.contains(name) && !expected.contains(name))
            continue;
        if (!expected.contains(name) || !S_ISREG(st.st_mode) || st.st_nlink != 1
            || std::int64_t(st.st_size) != expected.value(name))
            return mismatch(name);
        ++files;
    }
    if (files != expected.size())
        return mismatch(found.join(u", "_s));
    for (const QString &name : std::as_const(names)) {
        const QString from = JoinPath(staging.path(), name);
        // Plain data files: no mode bits of the archive's choosing (execute, set-user-ID).
        ::chmod(QFile::encodeName(from).constData(), S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
        if (!RenameFile(from, JoinPath(fExtractFolder, name)))
            return FailLocally(kResultRefused, u"Não foi possível escrever o ficheiro %1 em %2: %3"_s.arg(
                                                   name, fExtractFolder, SystemErrorText()));
        fExtractedFiles << name;
    }
    return kResultOK;
}
