#pragma once

#include "foundation/util/uTextFile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// A key store over an INI file kept whole in memory. Section and key names compare without
// regard to case; sections and keys keep the order of the file. Comment lines, blank lines
// and keys of a section repeated later in the file are not kept. The file is read in the
// encoding its byte-order mark names (Windows-1252 without one) and written back in it.
// Opening only reads. Saving writes "<file>.new" and renames it over the file; in a folder
// where no file may be made it rewrites the file itself. A file that exists keeps its mode; a
// new one is made readable by its owner only (0600). A store without a file name is a
// plain INI text (SetText / GetText) and never touches the disk.
class TMyIniFile
{
public:
    // Reads the file at once; a missing file gives an empty store. Raises EStreamError when
    // the file exists but cannot be read. An empty section argument of any operation below
    // stands for AIniSection.
    explicit TMyIniFile(const QString &AIniFileName, const QString &AIniSection = QString());
    // Does not write: changes not yet saved are lost.
    ~TMyIniFile();

    TMyIniFile(const TMyIniFile &) = delete;
    TMyIniFile &operator=(const TMyIniFile &) = delete;

    const QString &FileName() const { return fIniFileName; }
    const QString &DefaultSection() const { return fSection; }
    TTextEncoding Encoding() const { return fEncoding; }

    // Empty when the key or section is missing.
    QString ReadKey(const QString &AKey, const QString &AIniSection = QString()) const;
    // True when the value is not empty: a key with an empty value counts as missing.
    bool KeyExists(const QString &AKey, const QString &AIniSection = QString()) const;
    // Sets the value and writes the whole file at once (UpdateFile); a failed write leaves
    // the file as it was and the value in memory. Line breaks in a value become spaces.
    bool WriteKey(const QString &AKey, const QString &AValue, const QString &AIniSection = QString());
    // Sets the value in memory only (for several keys before one UpdateFile).
    void SetKey(const QString &AKey, const QString &AValue, const QString &AIniSection = QString());
    // Removes the key in memory only; the file changes at the next UpdateFile or WriteKey.
    void DeleteKey(const QString &AKey, const QString &AIniSection = QString());
    // Writes the whole content to the file, replacing it. False, with the reason in
    // LastError() and the file unchanged, for a file made read-only, a folder where it can
    // neither be made nor rewritten, a character a Windows-1252 file cannot hold, a failed
    // write, and a store without a file name.
    bool UpdateFile();
    // Why the last UpdateFile failed; empty after one that did not.
    const QString &LastError() const { return fLastError; }

    QStringList ReadSections() const;
    // The keys of a section, in order.
    QStringList ReadSection(const QString &AIniSection = QString()) const;
    bool SectionExists(const QString &AIniSection) const;
    void EraseSection(const QString &AIniSection);
    void Clear();

    // The content as INI text, as it would be written to the file.
    QString GetText() const;
    // Replaces the content with that of an INI text.
    void SetText(const QString &AText);

private:
    struct TKeyLine
    {
        QString fKey;
        QString fValue;
    };
    struct TSection
    {
        QString fName;
        QList<TKeyLine> fKeys;
    };

    const QString &SectionName(const QString &AIniSection) const;
    const TSection *FindSection(const QString &AName) const;
    TSection *FindSection(const QString &AName);
    TSection &AddSection(const QString &AName);
    void IndexSections();
    void LoadFile();
    QString AnsiMisfit() const;

    QList<TSection> fSections;
    // Case-folded section name -> position in fSections: a load stays linear in the sections.
    QHash<QString, qsizetype> fSectionIndex;
    QString fIniFileName;
    QString fSection;
    TTextEncoding fEncoding = TTextEncoding::Ansi;
    QString fLineBreak;
    QString fLastError;
};

// The ERP settings file, chosen at program start ("ini=<name>" on the command line, else
// "Ledgora.ini" beside the executable), and its store with the default section "Ledgora".
extern QString GErpIniFileName;
extern TMyIniFile *GErpIniFile;

// The file chosen by the first "ini=" parameter (the prefix in any case), completed with
// AExeDir when it names no folder and given the extension ".ini"; the default file when
// there is none, it is empty or that file does not exist. AParams exclude the program path.
QString ChooseErpIniFileName(const QStringList &AParams, const QString &AExeDir);
// Sets GErpIniFileName and creates GErpIniFile on it. Without arguments: the program's own
// command line and folder.
void CreateErpIniFile(const QStringList &AParams, const QString &AExeDir);
void CreateErpIniFile();
// Frees GErpIniFile without writing and clears GErpIniFileName.
void FreeErpIniFile();
