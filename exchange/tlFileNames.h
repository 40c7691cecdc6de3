#pragma once

// Names of exchange files that come from outside the program: archive members, FTP and folder
// listings, received files. Every such name passes ExtractSafeFileName before it is joined to
// a folder, so that no name can reach outside the folder it is meant for.

#include <QString>

// The last name component of AName (after the last "/" or "\"), or an empty text when that
// component cannot be a file name of ours: empty, "." or "..", or holding a control character
// (a line break would also end an FTP command).
QString ExtractSafeFileName(const QString &AName);
// True when AName is already a bare file name that ExtractSafeFileName keeps unchanged.
bool IsSafeFileName(const QString &AName);
// True when AName holds a character that may not reach an FTP command line or a C string.
bool HasLineBreakOrNul(const QString &AName);

// AName as a log line may show it: line breaks, tabs and other control characters (the Unicode
// line and paragraph separators too) written as escapes ("\n", "\r", "\t", "\x01", "\u2028"),
// so that no name read from outside can start a line of its own.
QString EscapeControlCharacters(const QString &AName);

// File-name wildcard matching without regard to case: "*" any run of characters, "?" one
// character, everything else itself. An empty mask matches everything.
bool MatchesFileMask(const QString &AName, const QString &AMask);

// The name part of a path (after the last "/" or "\"), unchecked.
QString ExtractFileNamePart(const QString &APath);
// The extension of the name part, from its last "." on (".7z"); empty when it has none.
QString ExtractFileExt(const QString &APath);
// AFolder joined to AName with one "/" between them.
QString JoinPath(const QString &AFolder, const QString &AName);

// The parts of an exchange file's name as GetUniqueFileName makes it,
// "yyyymmdd_hhnnsszzz-N-IDLocal-Name.ext": the sender's UTC stamp, and the sending site (up to
// the next "-": a site whose IDLocal holds one is cut there). Empty when the name has none.
QString ExchangeStampOf(const QString &AFileName);
QString ExchangeSenderOf(const QString &AFileName);
// The sending site that the names a site of this IDLocal makes carry, as ExchangeSenderOf
// reads it back: blanks become "_", and it ends before a "-".
QString ExchangeSiteOf(const QString &AIdLocal);
