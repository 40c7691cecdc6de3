#include "foundation/util/tlIniFile.h"

#include "platform/core/Win1252.h"
#include "platform/core/tlErrors.h"
#include "foundation/util/StrUnit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString GErpIniFileName;
TMyIniFile *GErpIniFile = nullptr;

namespace {

const QString kDefaultLineBreak = u"\r\n"_s;

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

QString SingleLine(QString AText)
{
    AText.replace(u"\r\n"_s, u" "_s);
    AText.replace(u'\r', u' ');
    AText.replace(u'\n', u' ');
    return AText;
}

QString NewFileName(const QString &AFileName)
{
    return AFileName + u".new"_s;
}

// The file a save replaces: the target of a symbolic link, so that the link stays.
QString SaveTarget(const QString &AFileName)
{
    const QFileInfo info(AFileName);
    return info.isSymLink() ? info.symLinkTarget() : AFileName;
}

bool IsWritableMode(const QString &APath, int AAccess)
{
    const QByteArray path = QFile::encodeName(APath);
    struct stat info
    {};
    // The mode bits count as well as access(): root may write anything, but a file or folder
    // that grants nobody write access was closed on purpose.
    return ::access(path.constData(), AAccess) == 0 && ::stat(path.constData(), &info) == 0
           && (info.st_mode & 0222) != 0;
}

// Writes the whole data from the start, cuts the file to it and forces it to the disk; the
// reason when any step fails.
QString WriteAndSync(QFile &AFile, const QByteArray &AData)
{
    if (AFile.write(AData) != AData.size() || !AFile.flush() || !AFile.resize(AData.size()))
        return AFile.errorString();
    if (::fsync(AFile.handle()) != 0)
        return qt_error_string(errno);
    return {};
}

QString WriteError(const QString &AFileName, const QString &AReason)
{
    return u"Não foi possível gravar o ficheiro %1: %2"_s.arg(AFileName, AReason);
}

// New file, fsync and rename: the file is either the old one or the new one, never half.
QString SaveThroughNewFile(const QString &ATarget, const QByteArray &AData)
{
    const QString newFile = NewFileName(ATarget);
    QFile file(newFile);
    // A settings file holds passwords (scrambled, not encrypted): a new one is the user's
    // alone from its first byte; one that exists keeps its mode.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        return WriteError(ATarget, file.errorString());
    file.setPermissions(QFileInfo::exists(ATarget) ? QFile::permissions(ATarget) : ownerOnly);
    QString reason = WriteAndSync(file, AData);
    file.close();
    if (reason.isEmpty() && file.error() != QFileDevice::NoError)
        reason = file.errorString();
    if (reason.isEmpty()
        && std::rename(QFile::encodeName(newFile).constData(), QFile::encodeName(ATarget).constData()) != 0)
        reason = qt_error_string(errno);
    if (reason.isEmpty())
        return {};
    QFile::remove(newFile);
    return WriteError(ATarget, reason);
}

// A folder where no file may be made: the writable file itself is rewritten. It is opened
// without cutting it, so a write that breaks off leaves the old text's tail, not nothing.
QString SaveInPlace(const QString &ATarget, const QByteArray &AData)
{
    QFile file(ATarget);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return WriteError(ATarget, file.errorString());
    QString reason = WriteAndSync(file, AData);
    file.close();
    if (reason.isEmpty() && file.error() != QFileDevice::NoError)
        reason = file.errorString();
    return reason.isEmpty() ? QString() : WriteError(ATarget, reason);
}

// Why the data could not be saved as the file; empty when it was.
QString SaveWholeFile(const QString &AFileName, const QByteArray &AData)
{
    const QString target = SaveTarget(AFileName);
    const QFileInfo info(target);
    if (info.exists() && !IsWritableMode(target, W_OK))
        return u"O ficheiro %1 é só de leitura: as alterações não foram gravadas."_s.arg(target);
    if (IsWritableMode(info.absolutePath(), W_OK | X_OK))
        return SaveThroughNewFile(target, AData);
    if (info.exists())
        return SaveInPlace(target, AData);
    return WriteError(target, u"não é possível criar ficheiros na pasta %1"_s.arg(info.absolutePath()));
}

// The first character of AText that Windows-1252 cannot hold, told with the place it stands
// in; empty when there is none.
QString FirstAnsiMisfit(const QString &AText, const QString &APlace, const QString &AFileName)
{
    for (qsizetype i = 0; i < AText.size(); ++i)
        if (ToAnsiChar(AText.at(i).unicode()) < 0) {
            const char32_t code = QStringView(AText).mid(i).toUcs4().value(0);
            const QString hex = QString::number(uint(code), 16).toUpper().rightJustified(4, u'0');
            return u"O carácter \"%1\" (U+%2) %3 não pode ser gravado no ficheiro %4 (Windows-1252)."_s.arg(
                QString::fromUcs4(&code, 1), hex, APlace, AFileName);
        }
    return {};
}

// Position of the last "\\", "/" or ":" of a name; -1 when it names no folder.
qsizetype LastFolderChar(const QString &AName)
{
    qsizetype last = -1;
    for (QChar c : u"\\/:"_s)
        last = std::max(last, AName.lastIndexOf(c));
    return last;
}

} // namespace

TMyIniFile::TMyIniFile(const QString &AIniFileName, const QString &AIniSection)
    : fIniFileName(AIniFileName), fSection(AIniSection), fLineBreak(kDefaultLineBreak)
{
    if (!fIniFileName.isEmpty())
        LoadFile();
}

TMyIniFile::~TMyIniFile() = default;

void TMyIniFile::LoadFile()
{
    if (!QFileInfo(fIniFileName).isFile())
        return;
    TTextFile file;
    file.LoadFromFile(fIniFileName);
    fEncoding = file.Encoding();
    SetText(file.Text());
}

const QString &TMyIniFile::SectionName(const QString &AIniSection) const
{
    return AIniSection.isEmpty() ? fSection : AIniSection;
}

const TMyIniFile::TSection *TMyIniFile::FindSection(const QString &AName) const
{
    const auto it = fSectionIndex.constFind(AName.toCaseFolded());
    return it == fSectionIndex.cend() ? nullptr : &fSections.at(*it);
}

TMyIniFile::TSection *TMyIniFile::FindSection(const QString &AName)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(AName));
}

TMyIniFile::TSection &TMyIniFile::AddSection(const QString &AName)
{
    fSectionIndex.insert(AName.toCaseFolded(), fSections.size());
    fSections.append({AName, {}});
    return fSections.last();
}

void TMyIniFile::IndexSections()
{
    fSectionIndex.clear();
    for (qsizetype i = 0; i < fSections.size(); ++i)
        fSectionIndex.insert(fSections.at(i).fName.toCaseFolded(), i);
}

QString TMyIniFile::ReadKey(const QString &AKey, const QString &AIniSection) const
{
    if (const TSection *section = FindSection(SectionName(AIniSection)))
        for (const TKeyLine &line : section->fKeys)
            if (SameName(line.fKey, AKey))
                return line.fValue;
    return {};
}

bool TMyIniFile::KeyExists(const QString &AKey, const QString &AIniSection) const
{
    return !ReadKey(AKey, AIniSection).isEmpty();
}

bool TMyIniFile::WriteKey(const QString &AKey, const QString &AValue, const QString &AIniSection)
{
    SetKey(AKey, AValue, AIniSection);
    return UpdateFile();
}

void TMyIniFile::SetKey(const QString &AKey, const QString &AValue, const QString &AIniSection)
{
    const QString key = SingleLine(AKey).trimmed();
    const QString value = SingleLine(AValue);
    const QString name = SingleLine(SectionName(AIniSection)).trimmed();
    TSection *section = FindSection(name);
    if (!section)
        section = &AddSection(name);
    for (TKeyLine &line : section->fKeys)
        if (SameName(line.fKey, key)) {
            line.fValue = value;
            return;
        }
    section->fKeys.append({key, value});
}

void TMyIniFile::DeleteKey(const QString &AKey, const QString &AIniSection)
{
    TSection *section = FindSection(SectionName(AIniSection));
    if (!section)
        return;
    for (qsizetype i = 0; i < section->fKeys.size(); ++i)
        if (SameName(section->fKeys.at(i).fKey, AKey)) {
            section->fKeys.removeAt(i);
            return;
        }
}

bool TMyIniFile::UpdateFile()
{
    fLastError.clear();
    if (fIniFileName.isEmpty()) {
        fLastError = u"Sem nome de ficheiro: nada foi gravado."_s;
        return false;
    }
    // The 8-bit code page would write a "?" in place of what it cannot hold.
    if (fEncoding == TTextEncoding::Ansi)
        fLastError = AnsiMisfit();
    if (!fLastError.isEmpty())
        return false;
    TTextFile file;
    file.SetText(GetText());
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    file.SaveToStream(buffer, fEncoding);
    fLastError = SaveWholeFile(fIniFileName, buffer.data());
    return fLastError.isEmpty();
}

QString TMyIniFile::AnsiMisfit() const
{
    for (const TSection &section : fSections) {
        const QString sectionPlace = u"no nome da secção [%1]"_s.arg(section.fName);
        QString misfit = FirstAnsiMisfit(section.fName, sectionPlace, fIniFileName);
        for (qsizetype i = 0; misfit.isEmpty() && i < section.fKeys.size(); ++i) {
            const TKeyLine &line = section.fKeys.at(i);
            const QString keyPlace = u"da chave %1 da secção [%2]"_s.arg(line.fKey, section.fName);
            misfit = FirstAnsiMisfit(line.fKey, u"no nome "_s + keyPlace, fIniFileName);
            if (misfit.isEmpty())
                misfit = FirstAnsiMisfit(line.fValue, u"no valor "_s + keyPlace, fIniFileName);
        }
        if (!misfit.isEmpty())
            return misfit;
    }
    return {};
}

QStringList TMyIniFile::ReadSections() const
{
    QStringList names;
    for (const TSection &section : fSections)
        names.append(section.fName);
    return names;
}

QStringList TMyIniFile::ReadSection(const QString &AIniSection) const
{
    QStringList keys;
    if (const TSection *section = FindSection(SectionName(AIniSection)))
        for (const TKeyLine &line : section->fKeys)
            keys.append(line.fKey);
    return keys;
}

bool TMyIniFile::SectionExists(const QString &AIniSection) const
{
    return FindSection(SectionName(AIniSection)) != nullptr;
}

void TMyIniFile::EraseSection(const QString &AIniSection)
{
    const QString name = SectionName(AIniSection);
    if (fSections.removeIf([&](const TSection &ASection) { return SameName(ASection.fName, name); }) > 0)
        IndexSections();
}

void TMyIniFile::Clear()
{
    fSections.clear();
    fSectionIndex.clear();
}

QString TMyIniFile::GetText() const
{
    QString text;
    for (const TSection &section : fSections) {
        text += u'[' + section.fName + u']' + fLineBreak;
        for (const TKeyLine &line : section.fKeys)
            text += line.fKey + u'=' + line.fValue + fLineBreak;
        text += fLineBreak;
    }
    return text;
}

void TMyIniFile::SetText(const QString &AText)
{
    Clear();
    // Written back with the line break the text came with; CR LF when it has none.
    const qsizetype firstBreak = AText.indexOf(u'\n');
    const bool bareNewLine = firstBreak == 0 || (firstBreak > 0 && AText.at(firstBreak - 1) != u'\r');
    fLineBreak = bareNewLine ? u"\n"_s : kDefaultLineBreak;
    TSection *current = nullptr; // null before the first header and in a repeated section
    QString text = AText;
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    const QStringList lines = text.split(u'\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            current = FindSection(name) ? nullptr : &AddSection(name);
            continue;
        }
        if (!current)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            current->fKeys.append({line, QString()});
        else
            current->fKeys.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
}

QString ChooseErpIniFileName(const QStringList &AParams, const QString &AExeDir)
{
    const QString exeDir = AExeDir.endsWith(u'/') ? AExeDir : AExeDir + u'/';
    QString name;
    for (const QString &param : AParams)
        if (StrStartsWith(param, u"ini="_s, true)) {
            // Linux file names are case-sensitive: the name keeps its own letters.
            name = param.mid(4);
            break;
        }
    if (!name.isEmpty()) {
        if (LastFolderChar(name) < 0)
            name.prepend(exeDir);
        // Only the file name's own extension: a dot in a folder (~/.local, app-22.1) stays.
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > LastFolderChar(name))
            name.truncate(dot);
        name += u".ini"_s;
    }
    if (name.isEmpty() || !QFileInfo(name).isFile())
        name = exeDir + u"Ledgora.ini"_s;
    return name;
}

void CreateErpIniFile(const QStringList &AParams, const QString &AExeDir)
{
    FreeErpIniFile();
    GErpIniFileName = ChooseErpIniFileName(AParams, AExeDir);
    GErpIniFile = new TMyIniFile(GErpIniFileName, u"Ledgora"_s);
}

void CreateErpIniFile()
{
    CreateErpIniFile(QCoreApplication::arguments().mid(1), QCoreApplication::applicationDirPath());
}

void FreeErpIniFile()
{
    delete GErpIniFile;
    GErpIniFile = nullptr;
    GErpIniFileName.clear();
}
