#pragma once

// The listings FTP servers send: MLSD lines (RFC 3659, exact names and UTC times) and, from
// servers without MLSD, LIST lines in the Unix "ls -l" form or the Windows form. Outside
// text: nothing here trusts a length, a name or a number it is given.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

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
