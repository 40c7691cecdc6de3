/*
 * Implements the parts of the card model that need more than a getter and setter: copying, photos
 * and line lists. A photo travels from Base64 text to bytes, through DetectPictureClass to find
 * its format, and into a TPicture; EncodePhoto goes the other way. Each Assign checks the class of
 * its source and then copies it, and a contact's Assign passes its lists on to their collections.
 * The line list and SetTextLines turn text into lines and back.
 */
#include "foundation/vcard/vCard.h"

#include "platform/core/Win1252.h"
#include "foundation/vcard/vCardBase64.h"

namespace {

// The caller must make sure that AData reaches past the last byte compared, since at() does no
// bounds handling of its own.
bool StartsWithBytes(const QByteArray &AData, qsizetype AAt, std::initializer_list<unsigned char> ABytes)
{
    qsizetype i = AAt;
    for (const unsigned char b : ABytes)
        if (static_cast<unsigned char>(AData.at(i++)) != b)
            return false;
    return true;
}

} // namespace

TvPhoneTypes::TvPhoneTypes(std::initializer_list<TvPhoneType> ATypes)
{
    // Each type sets its own bit, so duplicates do no harm: ptVoice and ptCell give 2 | 8 = 10.
    for (const TvPhoneType t : ATypes)
        Include(t);
}

void RaiseListIndexError(int AIndex)
{
    // Shared by the index checks of the collections and by ReadLn, so both fail with the same
    // exception class.
    throw EStringListError(QStringLiteral("Índice da lista fora dos limites (%1)").arg(AIndex));
}

TGraphicKind DetectPictureClass(const QByteArray &AData)
{
    // The furthest test below reads bytes 40 to 43, so 44 bytes is the least that lets every test
    // run within bounds. Shorter data is reported as None, whatever it starts with.
    if (AData.size() < 44)
        return TGraphicKind::None;
    // Once the first two bytes match, the answer is final: if the next two do not fit, the result
    // is None and no later signature is tried.
    if (StartsWithBytes(AData, 0, {'I', 'I'}))
        return StartsWithBytes(AData, 2, {0x2A, 0x00}) ? TGraphicKind::TIFF : TGraphicKind::None;
    if (StartsWithBytes(AData, 0, {'B', 'M'}))
        return TGraphicKind::Bitmap;
    if (StartsWithBytes(AData, 0, {'M', 'M'}))
        return StartsWithBytes(AData, 2, {0x00, 0x2A}) ? TGraphicKind::TIFF : TGraphicKind::None;
    if (StartsWithBytes(AData, 0, {0xFF, 0xD8}))
        return TGraphicKind::JPEG;
    if (StartsWithBytes(AData, 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}))
        return TGraphicKind::PNG;
    if (StartsWithBytes(AData, 0, {0xD7, 0xCD, 0xC6, 0x9A}))
        return TGraphicKind::Metafile;
    if (StartsWithBytes(AData, 0, {0x01, 0x00, 0x00, 0x00}) && StartsWithBytes(AData, 40, {0x20, 0x45, 0x4D, 0x46}))
        return TGraphicKind::EnhMetafile;
    if (StartsWithBytes(AData, 0, {'G', 'I', 'F'}))
        return TGraphicKind::GIF;
    // Bytes 0 and 1 are not looked at, which makes this the loosest test; it comes last so that
    // the more specific signatures are tried first.
    if (StartsWithBytes(AData, 2, {0x01, 0x00}))
        return TGraphicKind::Icon;
    return TGraphicKind::None;
}

void TPicture::LoadFromBytes(TGraphicKind AKind, const QByteArray &AData)
{
    fKind = AKind;
    // Kind None never keeps bytes. The reverse can happen: a real kind with empty data has a
    // graphic and is still empty, which is why EncodePhoto tests both.
    fData = AKind == TGraphicKind::None ? QByteArray() : AData;
}

void TPicture::Clear()
{
    fKind = TGraphicKind::None;
    fData.clear();
}

void TvEmail::Assign(const TvPersistent *ASource)
{
    // The cast gives null both for a null source and for one of another class, and this item then
    // stays unchanged. The other item classes below work the same way.
    if (const auto *s = dynamic_cast<const TvEmail *>(ASource))
        *this = *s;
}

void TvPhone::Assign(const TvPersistent *ASource)
{
    if (const auto *s = dynamic_cast<const TvPhone *>(ASource))
        *this = *s;
}

void TvAddress::Assign(const TvPersistent *ASource)
{
    if (const auto *s = dynamic_cast<const TvAddress *>(ASource))
        *this = *s;
}

void TvSocialItem::Assign(const TvPersistent *ASource)
{
    if (const auto *s = dynamic_cast<const TvSocialItem *>(ASource))
        *this = *s;
}

void TvGeoLocation::Assign(const TvPersistent *ASource)
{
    if (const auto *s = dynamic_cast<const TvGeoLocation *>(ASource))
        *this = *s;
}

TvContact::TvContact()
    : fBirthDay(0), fvCardVersion(vv30), fUpdated(0), fPhotoEncoding(feInternalBase64), fPhotoType(itJPEG)
{}

TvContact::~TvContact() = default;

void TvContact::SetPhoto(const TPicture *AValue)
{
    if (!AValue) {
        fPhoto.Clear();
        return;
    }
    fPhoto = *AValue;
    switch (fPhoto.Kind()) {
    case TGraphicKind::JPEG: fPhotoType = itJPEG; break;
    case TGraphicKind::GIF: fPhotoType = itGIF; break;
    case TGraphicKind::PNG: fPhotoType = itPNG; break;
    // PhotoType has no value for the remaining kinds, so it keeps the one it had.
    default: break;
    }
}

void TvContact::Assign(const TvPersistent *ASource)
{
    const auto *s = dynamic_cast<const TvContact *>(ASource);
    // Assigning a contact to itself stops here, as does a null source or one of another class.
    if (!s || s == this)
        return;
    fID = s->fID;
    fFirstName = s->fFirstName;
    fLastName = s->fLastName;
    fMiddleName = s->fMiddleName;
    fNamePrefix = s->fNamePrefix;
    fNameSuffix = s->fNameSuffix;
    fFullName = s->fFullName;
    fNickName = s->fNickName;
    fCompany = s->fCompany;
    fJobTitle = s->fJobTitle;
    fBirthDay = s->fBirthDay;
    fProfession = s->fProfession;
    fWebsiteURL = s->fWebsiteURL;
    // The collections free their present items and create copies, so item pointers taken from this
    // contact earlier are no longer valid.
    fEmails.Assign(s->fEmails);
    fPhoneNumbers.Assign(s->fPhoneNumbers);
    fAddresses.Assign(s->fAddresses);
    fvCardVersion = s->fvCardVersion;
    fCategories = s->fCategories;
    fGeoLocation.Assign(&s->fGeoLocation);
    fNote = s->fNote;
    fUpdated = s->fUpdated;
    fSource = s->fSource;
    // SetPhoto may change fPhotoType to suit the graphic, so the source's own value has to be
    // copied after this call. A source holding a PNG graphic but marked itGIF is thus copied as
    // itGIF.
    SetPhoto(&s->fPhoto);
    fPhotoURL = s->fPhotoURL;
    fPhotoEncoding = s->fPhotoEncoding;
    fPhotoType = s->fPhotoType;
    fSortString = s->fSortString;
    fTimeZone = s->fTimeZone;
    fProdID = s->fProdID;
}

void TvContact::EncodePhoto()
{
    if (!fPhoto.HasGraphic() || fPhoto.IsEmpty())
        return;
    // One character per byte, as the codec expects.
    fPhotoStr = Base64Encode(QString::fromLatin1(fPhoto.SaveToBytes()));
}

void TvContact::DecodePhoto()
{
    if (fPhotoStr.isEmpty()) {
        fPhoto.Clear();
        return;
    }
    // The text goes back to one byte per character before it is decoded.
    const QByteArray bytes = Base64Decode(ToAnsi(fPhotoStr));
    if (bytes.isEmpty()) {
        fPhoto.Clear();
        return;
    }
    const TGraphicKind kind = DetectPictureClass(bytes);
    // Empty text or an empty decoding clears the photo above, but bytes of an unknown format leave
    // the earlier picture in place.
    if (kind != TGraphicKind::None)
        fPhoto.LoadFromBytes(kind, bytes);
}

void TFileStringList::Reset()
{
    // Only the cursor and the pending text are reset; the lines stay, so they can be read again
    // from the first.
    fp = 0;
    cache.clear();
}

QString TFileStringList::ReadLn()
{
    // At the end fp equals the number of lines, and that is the index the error reports.
    if (Eof())
        RaiseListIndexError(int(fp));
    return at(fp++);
}

void TFileStringList::WriteLn(const QString &AText)
{
    // Text gathered by Write starts the line: Write("a") and then WriteLn("b") append "ab".
    append(cache + AText);
    cache.clear();
}

QString TFileStringList::Text() const
{
    // Text still pending in cache is not included until WriteLn has made it a line.
    QString result;
    for (const QString &line : *this)
        result += line + QLatin1String("\r\n");
    return result;
}

void SetTextLines(QStringList &AList, const QString &AText)
{
    AList.clear();
    qsizetype start = 0;
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        AList.append(AText.mid(start, i - start));
        // CR LF counts as one break, so its LF is skipped. "a", CR LF, LF, "b" gives three lines:
        // "a", an empty one and "b".
        if (c == QLatin1Char('\r') && i + 1 < n && AText.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // After a final break start equals n and nothing is added; otherwise the unfinished last line
    // is kept.
    if (start < n)
        AList.append(AText.mid(start));
}

TvCard::TvCard() = default;
