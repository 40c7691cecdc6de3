#pragma once

// Names of exchange files that come from outside the program: archive members, FTP and folder
// listings, received files. Every such name passes ExtractSafeFileName before it is joined to
// a folder, so that no name can reach outside the folder it is meant for.

#include <QByteArrayView>
#include <QString>
#include <QAnyStringView>
#include <QStringView>

class QDateTime;

// The last name component of AName (after the last "/" or "\"), or an empty text when that
// component cannot be a file name of ours: empty, "." or "..", or holding a control character
// (a line break would also end an FTP command).
QString ExtractSafeFileName(const QString &AName);
// True when AName is already a bare file name that ExtractSafeFileName keeps unchanged.
bool IsSafeFileName(QAnyStringView AName);
// True when AName holds a character that may not reach an FTP command line or a C string.
bool HasLineBreakOrNul(const QString &AName);

// AName as a log line may show it: line breaks, tabs and other control characters (the Unicode
// line and paragraph separators too) written as escapes ("\n", "\r", "\t", "\x01", "\u2028"),
// so that no name read from outside can start a line of its own; a byte of a server's name that
// is no UTF-8 (below) as "\xe2".
QString EscapeControlCharacters(const QString &AName);

// A name's bytes as the program takes and shows them: UTF-8 as the text it is (AIsText true); a
// name that is not UTF-8 with every byte outside printable ASCII written "\xNN" (AIsText
// false), which is no file name of ours: such a name is left where it is, and said.
QString FileNameOfBytes(QByteArrayView ABytes, bool &AIsText);
// A name as a server's bytes have it, and back, byte for byte: UTF-8 where the bytes are UTF-8,
// and each byte that is none (a name written in Windows-1252, say) as the lone surrogate U+DC80
// to U+DCFF, which no UTF-8 text holds. So a name that is not UTF-8 is asked for again as the
// server listed it.
QString NameFromServerBytes(const QByteArray &ABytes);
QByteArray NameToServerBytes(const QString &AName);

// File-name wildcard matching without regard to case: "*" any run of characters, "?" one
// character, everything else itself. An empty mask matches everything.
bool MatchesFileMask(QAnyStringView AName, QStringView AMask);

// The name part of a path (after the last "/" or "\"), unchecked.
QString ExtractFileNamePart(const QString &APath);
// The extension of the name part, from its last "." on (".7z"); empty when it has none.
QString ExtractFileExt(const QString &APath);
// AFolder joined to AName with one "/" between them.
QString JoinPath(const QString &AFolder, const QString &AName);
// The ANumber-th name of a file of AName in a folder that holds it already: AName itself for 1,
// else " (ANumber)" before its extension ("bad (2).7z"), its stem cut where the name would pass
// the 255 bytes a file name may have.
QString NumberedFileName(const QString &AName, int ANumber);

// The parts of an exchange file's name as GetUniqueFileName makes it,
// "yyyymmdd_hhnnsszzz-N-IDLocal-Name.ext": the sender's UTC stamp, and the sending site (up to
// the next "-": a site whose IDLocal holds one is cut there). Empty when the name has none.
QString ExchangeStampOf(const QString &AFileName);
QString ExchangeSenderOf(const QString &AFileName);
// That stamp's form as QDateTime writes and reads it.
inline const QString kExchangeStampFormat = QStringLiteral("yyyyMMdd_HHmmsszzz");
// The stamp of a day after AAt, in AAt's own time: the caller chooses UTC or local.
QString ExchangeStampDayAfter(const QDateTime &AAt);
// The sending site that the names a site of this IDLocal makes carry, as ExchangeSenderOf
// reads it back: blanks become "_", and it ends before a "-".
QString ExchangeSiteOf(const QString &AIdLocal);
