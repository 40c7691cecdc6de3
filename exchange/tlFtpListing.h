#pragma once

// The listings FTP servers send: MLSD lines (RFC 3659, exact names and UTC times) and, from
// servers without MLSD, LIST lines in the Unix "ls -l" form or the Windows form. Outside
// text: nothing here trusts a length, a name or a number it is given.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <QAnyStringView>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct TtlFtpListEntry
{
    QString Name; // the server's bytes as NameFromServerBytes takes them
    std::int64_t Size = -1; // -1: not given
    QDateTime ModifiedAt;   // invalid: not given
    QDateTime CreatedAt;
    bool IsDirectory = false;
    bool IsFile = false; // neither for links, "." and ".." and the like
};

// One MLSD line ("type=file;size=6;modify=20240105093015; a b.7z"), its line break or not;
// False when it is none.
bool ParseMlsdLine(QByteArrayView ALine, TtlFtpListEntry &AEntry);
// Every entry of an MLSD listing, in its order; lines that are not entries are skipped.
QList<TtlFtpListEntry> ParseMlsdListing(const QByteArray &AText);
// An MLSD time, "YYYYMMDDHHMMSS[.sss]", as a UTC date-time; invalid when it is none.
QDateTime ParseMlsdTime(const QByteArray &AText);
// One LIST line: "-rw-r--r-- 1 owner group 6 Jan 05 09:30 a b.7z" (the group may be missing)
// or "01-05-24  09:30AM  6 a b.7z" / "... <DIR> name". False for other lines ("total 8").
bool ParseListLine(QByteArrayView ALine, const QDateTime &ANow, TtlFtpListEntry &AEntry);
// Calls ALine for each line of AText, without its line break.
void ForEachListingLine(QByteArrayView AText, const std::function<void(QByteArrayView)> &ALine);
QList<TtlFtpListEntry> ParseListListing(const QByteArray &AText, const QDateTime &ANow);
// The time text of a LIST line, in the server's own time, taken as local time: "Jan 05 09:30"
// (within the last months: the year is the one that puts it no later than a day after ANow),
// "Jan 05  2024", or the Windows form "01-05-24  09:30AM". Invalid when it is none of them.
QDateTime ParseListTime(const QString &AText, const QDateTime &ANow);

// The entries of one folder's listing as a transporter keeps them for a run, in some 35 bytes
// an entry of a short name where a TtlFtpListEntry of its own takes some 150: the names one
// after the other in one block (a byte a character when every character is Latin-1, else
// UTF-16), the rest of an entry in 24 bytes (the time a file was made, which few servers give,
// beside them only when given). An entry forgotten is marked, not moved; a name is found
// through an index made on the first search of a large listing. A listing is read up to
// 64 MiB: nothing here needs more than 32 bits for a place in it.
class TtlFtpFolderListing
{
public:
    // The entries ever added, forgotten ones included (IsForgotten), in the order added.
    qsizetype Count() const { return fItems.size(); }
    bool IsForgotten(qsizetype AIndex) const { return fItems.at(AIndex).Flags & kForgotten; }
    // Valid until the next Add.
    QAnyStringView Name(qsizetype AIndex) const;
    bool IsDirectory(qsizetype AIndex) const { return fItems.at(AIndex).Flags & kDirectory; }
    bool IsFile(qsizetype AIndex) const { return fItems.at(AIndex).Flags & kFile; }
    std::int64_t Size(qsizetype AIndex) const { return fItems.at(AIndex).Size; }
    // The instants the listing gave (in UTC); invalid when not given.
    QDateTime ModifiedAt(qsizetype AIndex) const;
    QDateTime CreatedAt(qsizetype AIndex) const;

    // False, and nothing added, for a name longer than 2^27 characters or one that would take
    // the names past 2^32 bytes (no listing the program reads has such).
    bool Add(const TtlFtpListEntry &AEntry);
    // An entry not forgotten of this name (ACase: exactly, or without regard to case as
    // QString::compare has it); with AFilesOrFolders, a file or a folder only.
    bool Contains(QAnyStringView AName, Qt::CaseSensitivity ACase = Qt::CaseSensitive,
                  bool AFilesOrFolders = false) const;
    // Every entry of exactly this name.
    void Forget(QAnyStringView AName);

private:
    static constexpr std::uint32_t kDirectory = 1, kFile = 2, kForgotten = 4, kWide = 8;
    static constexpr std::int64_t kNoTime = INT64_MIN;
    struct TItem
    {
        std::uint32_t NameStart = 0;       // in bytes
        std::uint32_t NameLength : 28 = 0; // in characters (UTF-16 code units)
        std::uint32_t Flags : 4 = 0;
        std::int64_t Size = -1;
        std::int64_t ModifiedMs = kNoTime; // since the epoch
    };
    static_assert(sizeof(TItem) == 24);

    // Calls AFound(index) for each entry of this name (ACase), forgotten ones included, until
    // it returns false.
    template <class TFound> void ForEachNamed(QAnyStringView AName, Qt::CaseSensitivity ACase, TFound AFound) const;
    void IndexEntry(qsizetype AIndex) const;

    QByteArray fNames;
    QList<TItem> fItems;
    std::vector<std::pair<std::uint32_t, std::int64_t>> fCreatedMs; // by entry, in order
    // Open addressing: entry + 1 in a slot, 0 for none; empty until a search needs it.
    mutable std::vector<std::uint32_t> fIndex;
};
