#pragma once

// The header of a 7z archive read in the program, so that an extraction needs one start of 7zz
// and not a listing first: the header's kind from its first bytes (plain, or encrypted with the
// archive's password), and the members of a plain header as a listing gives them (path, size,
// folder, link or special file, whether the password encrypts its content). The header is
// outside input: every count and size is bounded by the bytes there are; a header that
// contradicts itself (cut short, a checksum that does not match, a count or size past what its
// bytes hold) is damaged and refused, and what this reading does not know (additional streams,
// a header packed other than by Copy, LZMA or LZMA2, anti-items, external data) it leaves to
// 7zz's listing. A member whose name the archive does not store (7zz a -si) has an empty path.
// A member counts as encrypted when its bytes come out of the AES coder whatever way they take
// through the coders of their folder; a header, when its own bytes do.

#include "exchange/tlExchangeFileError.h"
#include "exchange/tlSevenZip.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

// The kind of the header whose first bytes (the format's "next header"; its first few hundred
// bytes are enough) are ANextHeader.
TSevenZipHeader SevenZipNextHeaderKind(QByteArrayView ANextHeader);
// The kind of the header of the archive file AFileName.
TSevenZipHeader SevenZipHeaderKind(const QString &AFileName);
// The file AFileName begins as a 7z archive does (its signature), whatever follows.
bool IsSevenZipFile(const QString &AFileName);

// Gives up to ASize bytes of the archive from AOffset (fewer where the archive ends).
using TSevenZipBytes = std::function<QByteArray(std::uint64_t AOffset, qsizetype ASize)>;
// A 7z header that cannot be read as it is: the archive is damaged or made to deceive.
class ESevenZipHeaderError : public EtlExchangeFileError
{
public:
    using EtlExchangeFileError::EtlExchangeFileError;
};

// The members of the plain header of the archive of AArchiveSize bytes that ARead reads; false,
// with the reason in AError and no items, for an archive of a form this reading does not know.
// ESevenZipHeaderError for a header that is damaged.
bool ReadSevenZipPlainHeader(const TSevenZipBytes &ARead, std::uint64_t AArchiveSize, QList<TSevenZipItem> &AItems,
                             QString &AError);
bool ReadSevenZipPlainHeader(const QString &AFileName, QList<TSevenZipItem> &AItems, QString &AError);

// The kind of the header of the archive of AArchiveSize bytes that ARead reads, as far as it can
// be told without the password: Unknown, with why in ADamage, when the header cannot be reached
// or read (the archive cut short, its bytes changed after the signature: the next header's
// place, size or checksum does not hold, or it begins as no header does), or when it is plain and
// damaged. Only a plain header that reads (or is of a form the reading leaves to 7zz) is Plain.
// ADamage stays empty for a file that is no 7z archive at all.
TSevenZipHeader CheckedSevenZipHeaderKind(const TSevenZipBytes &ARead, std::uint64_t AArchiveSize, QString &ADamage);
TSevenZipHeader CheckedSevenZipHeaderKind(const QString &AFileName, QString &ADamage);
