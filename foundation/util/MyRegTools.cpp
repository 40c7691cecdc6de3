/*
 * Keeps an INI file in memory as an ordered list of sections with their key lines, plus an index
 * from case-folded section name to position. Loading parses the text and remembers its encoding
 * and line break, so that a save writes both back. Changes stay in memory until UpdateFile, which
 * WriteKey calls itself; it writes the whole text to a side file and renames that over the old
 * one. Comment lines are not kept and so vanish with the first save. The functions at the end
 * choose the program's own INI file and manage its one global object.
 */
#include "foundation/util/MyRegTools.h"

#include "platform/core/tlErrors.h"
#include "foundation/util/StrUnit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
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
    // A line break inside a name or value would start a new line in the file and be read back as
    // another key. CR LF goes first so that it becomes one space, not two.
    AText.replace(u"\r\n"_s, u" "_s);
    AText.replace(u'\r', u' ');
    AText.replace(u'\n', u' ');
    return AText;
}

QString NewFileName(const QString &AFileName)
{
    // In the same folder as the file itself, since a rename is atomic only within one file system.
    return AFileName + u".new"_s;
}

// The file a save replaces: the target of a symbolic link, so that the link stays.
QString SaveTarget(const QString &AFileName)
{
    const QFileInfo info(AFileName);
    return info.isSymLink() ? info.symLinkTarget() : AFileName;
}

bool RenameOver(const QString &AFrom, const QString &ATo)
{
    // The system call replaces an existing target in one step, whereas QFile::rename refuses when
    // the target exists.
    return std::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()) == 0;
}

// A save that broke off left "<file>.new" behind. The rename is atomic, so while the file
// itself exists it is intact and the new file may be half-written: drop it. Without the
// file, the new one is all there is.
void RecoverNewFile(const QString &AFileName)
{
    const QString newFile = NewFileName(AFileName);
    if (!QFileInfo::exists(newFile))
        return;
    if (QFileInfo::exists(AFileName))
        QFile::remove(newFile);
    else
        RenameOver(newFile, AFileName);
}

bool WriteWholeFile(const QString &AFileName, const QByteArray &AData)
{
    const QString target = SaveTarget(AFileName);
    const QString newFile = NewFileName(target);
    QFile file(newFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Flush passes Qt's buffer to the system and fsync puts it on disk. Both come before the
    // rename; otherwise a power cut could leave the name pointing at an incomplete file.
    bool ok = file.write(AData) == AData.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    // The new file starts with default permissions and would lose those of the file it replaces.
    if (ok && QFileInfo::exists(target))
        file.setPermissions(QFile::permissions(target));
    // The error test also catches a failure in close. Until the rename succeeds the old file is
    // untouched, so a failed save only costs the new one.
    ok = ok && file.error() == QFileDevice::NoError && RenameOver(newFile, target);
    if (!ok)
        QFile::remove(newFile);
    return ok;
}

// Position of the last "\\", "/" or ":" of a name; -1 when it names no folder.
qsizetype LastFolderChar(const QString &AName)
{
    qsizetype last = -1;
    // For "C:\erp\a.ini" the colon is at 1 and the last backslash at 6, so the result is 6.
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
    // A save writes beside the link's target, so a leftover is looked for there too. This must
    // precede the test below, as it may bring the file back.
    RecoverNewFile(SaveTarget(fIniFileName));
    // A missing file is no error: the object stays empty and the first save creates the file.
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
    // The pointer returned leads into fSections and is valid only until a section is added or
    // removed.
    const auto it = fSectionIndex.constFind(AName.toCaseFolded());
    return it == fSectionIndex.cend() ? nullptr : &fSections.at(*it);
}

TMyIniFile::TSection *TMyIniFile::FindSection(const QString &AName)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(AName));
}

TMyIniFile::TSection &TMyIniFile::AddSection(const QString &AName)
{
    // The size before the append is the new section's position. Callers first check that the name
    // is absent, as a second insert would redirect the index.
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
    // The first matching key counts; a missing section or key gives an empty text.
    if (const TSection *section = FindSection(SectionName(AIniSection)))
        for (const TKeyLine &line : section->fKeys)
            if (SameName(line.fKey, AKey))
                return line.fValue;
    return {};
}

bool TMyIniFile::KeyExists(const QString &AKey, const QString &AIniSection) const
{
    // A key that is present with an empty value counts as not existing.
    return !ReadKey(AKey, AIniSection).isEmpty();
}

void TMyIniFile::WriteKey(const QString &AKey, const QString &AValue, const QString &AIniSection)
{
    // Each call rewrites the whole file; for several keys, SetKey for each and one UpdateFile do
    // the same with a single write.
    SetKey(AKey, AValue, AIniSection);
    UpdateFile();
}

void TMyIniFile::SetKey(const QString &AKey, const QString &AValue, const QString &AIniSection)
{
    const QString key = SingleLine(AKey).trimmed();
    const QString value = SingleLine(AValue);
    const QString name = SingleLine(SectionName(AIniSection)).trimmed();
    TSection *section = FindSection(name);
    if (!section)
        section = &AddSection(name);
    // Replaces the first match, the same line ReadKey finds, and keeps its place; an unknown key
    // goes to the end of the section.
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
    if (fIniFileName.isEmpty())
        return false;
    TTextFile file;
    file.SetText(GetText());
    // The text is encoded in memory first, so the file gets finished bytes in one write.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    file.SaveToStream(buffer, fEncoding);
    return WriteWholeFile(fIniFileName, buffer.data());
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
    // A removal shifts the sections behind it, so their indexed positions have to be rebuilt.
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
        // A line loaded without "=" has an empty value and is written back as "key=".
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
    // In "a\r\nb" the first newline is at 2 with a CR before it, so CR LF is kept; "a\nb" gives
    // the bare newline. At position 0 there is no character before it to look at.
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
            // The first section of a name wins: the keys under a repeated header are skipped up to
            // the next new one.
            current = FindSection(name) ? nullptr : &AddSection(name);
            continue;
        }
        if (!current)
            continue;
        // Only the first "=" divides, so "path=a=b" is key "path" with value "a=b".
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
        // A bare name belongs to the program's folder; one with a folder, such as "conf/test", is
        // left as given.
        if (LastFolderChar(name) < 0)
            name.prepend(exeDir);
        // Only the file name's own extension: a dot in a folder (~/.local, app-22.1) stays.
        const qsizetype dot = name.lastIndexOf(u'.');
        // With "/opt/app" and "ini=test.cfg" the name becomes "/opt/app/test.cfg", then
        // "/opt/app/test", then "/opt/app/test.ini".
        if (dot > LastFolderChar(name))
            name.truncate(dot);
        name += u".ini"_s;
    }
    // The default name is not checked for existence, as TMyIniFile accepts a missing file.
    if (name.isEmpty() || !QFileInfo(name).isFile())
        name = exeDir + u"Ledgora.ini"_s;
    return name;
}

void CreateErpIniFile(const QStringList &AParams, const QString &AExeDir)
{
    // Deletes the earlier object, so pointers taken from GErpIniFile before this call are no
    // longer valid.
    FreeErpIniFile();
    GErpIniFileName = ChooseErpIniFileName(AParams, AExeDir);
    GErpIniFile = new TMyIniFile(GErpIniFileName, u"Ledgora"_s);
}

void CreateErpIniFile()
{
    // The first argument is the program's own name. The application object must exist by now for
    // both calls to give their values.
    CreateErpIniFile(QCoreApplication::arguments().mid(1), QCoreApplication::applicationDirPath());
}

void FreeErpIniFile()
{
    // The destructor does not save, so changes made with SetKey need UpdateFile first. Calling
    // this twice is harmless, as the pointer is null by then.
    delete GErpIniFile;
    GErpIniFile = nullptr;
    GErpIniFileName.clear();
}
