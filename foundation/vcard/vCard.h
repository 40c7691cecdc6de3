#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/core/tlErrors.h"

#include <initializer_list>
#include <memory>
#include <vector>

class QIODevice;

// Electronic business cards (vCard 2.1, 3.0 and 4.0): a card owns contacts, each contact owns
// its lists. The reader is in vCardReader.cpp, the writer and the XML lists in vCardWriter.cpp.

enum TvCardVersion : quint8 { vvNone, vv21, vv30, vv40 };
enum TvPhoneType : quint8 { ptText, ptVoice, ptFax, ptCell, ptVideo, ptPager, ptTextPhone };
enum TvFieldType : quint8 { ftHome, ftWork, ftOther };
enum TvFileEncoding : quint8 { feExternalURL, feInternalBase64 };
enum TvImageType : quint8 { itGIF, itJPEG, itPNG };

// Days since 1899-12-30 plus the fraction of the day (DateTimeToDelphi); 0 means "not set".
using TDateTime = double;

// Set of phone types in one byte: bit n stands for the type of ordinal n.
class TvPhoneTypes
{
public:
    TvPhoneTypes() = default;
    TvPhoneTypes(std::initializer_list<TvPhoneType> ATypes);
    bool Contains(TvPhoneType AType) const { return fBits & (1u << AType); }
    void Include(TvPhoneType AType) { fBits = quint8(fBits | (1u << AType)); }
    void Exclude(TvPhoneType AType) { fBits = quint8(fBits & ~(1u << AType)); }
    bool IsEmpty() const { return fBits == 0; }
    quint8 Bits() const { return fBits; }
    bool operator==(const TvPhoneTypes &) const = default;

private:
    quint8 fBits = 0;
};

// Text that is not a well-formed list document, or that carries a DTD. The unit's other
// errors are the utilities' own: EConvertError, EStringListError, EStreamError.
class EXmlParseError : public EUtilError
{
    using EUtilError::EUtilError;
};

// Picture formats told apart by their first bytes. Nothing is decoded: a graphic keeps the
// bytes it was loaded from and saves exactly those, so every recognised format survives a
// read and a write unchanged.
enum class TGraphicKind : quint8 { None, Bitmap, TIFF, JPEG, PNG, Metafile, EnhMetafile, GIF, Icon };
TGraphicKind DetectPictureClass(const QByteArray &AData);

// A picture holding at most one graphic.
class TPicture
{
public:
    bool HasGraphic() const { return fKind != TGraphicKind::None; }
    bool IsEmpty() const { return fData.isEmpty(); }
    TGraphicKind Kind() const { return fKind; }
    // The graphic's bytes in its own format.
    const QByteArray &SaveToBytes() const { return fData; }
    void LoadFromBytes(TGraphicKind AKind, const QByteArray &AData);
    void Clear();
    bool operator==(const TPicture &) const = default;

private:
    TGraphicKind fKind = TGraphicKind::None;
    QByteArray fData;
};

// Base of the classes that copy themselves with Assign. A source of another class is ignored.
class TvPersistent
{
public:
    virtual ~TvPersistent() = default;
    virtual void Assign(const TvPersistent *ASource) = 0;
};

// A scalar property: a getter named after it, a setter Set<Name> and the field f<Name>.
#define TV_PROPERTY(Type, Name)        \
public:                                \
    Type Name() const                  \
    {                                  \
        return f##Name;                \
    }                                  \
    void Set##Name(const Type &AValue) \
    {                                  \
        f##Name = AValue;              \
    }                                  \
                                       \
private:                               \
    Type f##Name{};

// Items created, owned and freed by one collection; the collection answers its owner.
template <class TItem, class TOwner> class TvOwnedCollection
{
public:
    explicit TvOwnedCollection(TOwner *AOwner) : fOwner(AOwner) {}
    TvOwnedCollection(const TvOwnedCollection &) = delete;
    TvOwnedCollection &operator=(const TvOwnedCollection &) = delete;

    TOwner *GetOwner() const { return fOwner; }
    int Count() const { return int(fItems.size()); }
    TItem *Add()
    {
        fItems.push_back(std::make_unique<TItem>());
        return fItems.back().get();
    }
    TItem *Insert(int AIndex)
    {
        CheckIndex(AIndex, Count() + 1);
        return fItems.insert(fItems.begin() + AIndex, std::make_unique<TItem>())->get();
    }
    TItem *GetItem(int AIndex) const
    {
        CheckIndex(AIndex, Count());
        return fItems[size_t(AIndex)].get();
    }
    void SetItem(int AIndex, const TItem *AValue) { GetItem(AIndex)->Assign(AValue); }
    void Delete(int AIndex)
    {
        CheckIndex(AIndex, Count());
        fItems.erase(fItems.begin() + AIndex);
    }
    void Clear() { fItems.clear(); }
    // Clears this collection and appends a copy of every item of ASource.
    void Assign(const TvOwnedCollection &ASource)
    {
        if (&ASource == this)
            return;
        Clear();
        for (const auto &item : ASource.fItems)
            Add()->Assign(item.get());
    }

private:
    static void CheckIndex(int AIndex, int ACount);

    TOwner *fOwner;
    std::vector<std::unique_ptr<TItem>> fItems;
};

[[noreturn]] void RaiseListIndexError(int AIndex);

template <class TItem, class TOwner> void TvOwnedCollection<TItem, TOwner>::CheckIndex(int AIndex, int ACount)
{
    if (AIndex < 0 || AIndex >= ACount)
        RaiseListIndexError(AIndex);
}

class TvContact;
class TvCard;

class TvEmail : public TvPersistent
{
    TV_PROPERTY(QString, EmailAddress)
    TV_PROPERTY(TvFieldType, EmailType)
    TV_PROPERTY(bool, Preferred)
public:
    TvEmail() : fEmailType(ftHome), fPreferred(false) {}
    void Assign(const TvPersistent *ASource) override;
};

class TvPhone : public TvPersistent
{
    TV_PROPERTY(QString, PhoneNumber)
    TV_PROPERTY(TvPhoneTypes, PhoneType)
    TV_PROPERTY(bool, Preferred)
    TV_PROPERTY(TvFieldType, FieldType)
public:
    TvPhone() : fPreferred(false), fFieldType(ftHome) {}
    void Assign(const TvPersistent *ASource) override;
};

class TvAddress : public TvPersistent
{
    TV_PROPERTY(QString, Street)
    TV_PROPERTY(QString, Country)
    TV_PROPERTY(QString, Number) // the extended address, second component of ADR
    TV_PROPERTY(QString, PostCode)
    TV_PROPERTY(QString, City)
    TV_PROPERTY(QString, POBox)
    TV_PROPERTY(QString, Region)
    TV_PROPERTY(TvFieldType, AddressType)
public:
    TvAddress() : fAddressType(ftHome) {}
    const QStringList &MailingLabel() const { return fMailingLabel; }
    QStringList &MailingLabel() { return fMailingLabel; }
    void SetMailingLabel(const QStringList &AValue) { fMailingLabel = AValue; }
    bool Preferred() const { return fPreferred; }
    void SetPreferred(bool AValue) { fPreferred = AValue; }
    void Assign(const TvPersistent *ASource) override;

private:
    QStringList fMailingLabel;
    bool fPreferred = false;
};

class TvSocialItem : public TvPersistent
{
    TV_PROPERTY(QString, Service)
    TV_PROPERTY(QString, URI)
    TV_PROPERTY(QString, User)
public:
    void Assign(const TvPersistent *ASource) override;
};

class TvGeoLocation : public TvPersistent
{
    TV_PROPERTY(double, Latitude)
    TV_PROPERTY(double, Longitude)
public:
    TvGeoLocation() : fLatitude(0), fLongitude(0) {}
    void Assign(const TvPersistent *ASource) override;
};

// The lists that have an XML form: ToXml gives the document text (lines joined with CR LF),
// LoadFromXml empties the list and appends the items of a document (EXmlParseError on text
// that is not well-formed or carries a DTD, EConvertError on a bad Boolean).
class TvEmailCollection : public TvOwnedCollection<TvEmail, TvContact>
{
public:
    using TvOwnedCollection::TvOwnedCollection;
    TvEmail *GetEmail(int AIndex) const { return GetItem(AIndex); }
    void SetEmail(int AIndex, const TvEmail *AValue) { SetItem(AIndex, AValue); }
    QString ToXml() const;
    void LoadFromXml(const QString &AXml);
};

class TvPhoneCollection : public TvOwnedCollection<TvPhone, TvContact>
{
public:
    using TvOwnedCollection::TvOwnedCollection;
    QString ToXml() const;
    void LoadFromXml(const QString &AXml);
};

class TvAddressCollection : public TvOwnedCollection<TvAddress, TvContact>
{
public:
    using TvOwnedCollection::TvOwnedCollection;
    QString ToXml() const;
    void LoadFromXml(const QString &AXml);
};

class TvSocialProfile : public TvOwnedCollection<TvSocialItem, TvContact>
{
public:
    using TvOwnedCollection::TvOwnedCollection;
};

class TvContact : public TvPersistent
{
    TV_PROPERTY(QString, ID)
    TV_PROPERTY(QString, FirstName)
    TV_PROPERTY(QString, LastName)
    TV_PROPERTY(QString, MiddleName)
    TV_PROPERTY(QString, NamePrefix)
    TV_PROPERTY(QString, NameSuffix)
    TV_PROPERTY(QString, FullName)
    TV_PROPERTY(QString, NickName)
    TV_PROPERTY(QString, Company)
    TV_PROPERTY(QString, JobTitle)
    TV_PROPERTY(TDateTime, BirthDay)
    TV_PROPERTY(QString, Profession)
    TV_PROPERTY(QString, WebsiteURL)
    TV_PROPERTY(TvCardVersion, vCardVersion)
    TV_PROPERTY(TDateTime, Updated)
    TV_PROPERTY(QString, Source)
    TV_PROPERTY(QString, PhotoURL)
    TV_PROPERTY(TvFileEncoding, PhotoEncoding)
    TV_PROPERTY(TvImageType, PhotoType)
    TV_PROPERTY(QString, ProdID)
    TV_PROPERTY(QString, SortString)
    TV_PROPERTY(QString, TimeZone)
    // Base64 text of the photo, filled by the reader and by EncodePhoto.
    TV_PROPERTY(QString, PhotoStr)

public:
    TvContact();
    ~TvContact() override;

    // Owned parts. The setters copy the given content into the contact's own object.
    TvEmailCollection &Emails() { return fEmails; }
    const TvEmailCollection &Emails() const { return fEmails; }
    void SetEmails(const TvEmailCollection &AValue) { fEmails.Assign(AValue); }
    TvPhoneCollection &PhoneNumbers() { return fPhoneNumbers; }
    const TvPhoneCollection &PhoneNumbers() const { return fPhoneNumbers; }
    void SetPhoneNumbers(const TvPhoneCollection &AValue) { fPhoneNumbers.Assign(AValue); }
    TvAddressCollection &Addresses() { return fAddresses; }
    const TvAddressCollection &Addresses() const { return fAddresses; }
    void SetAddresses(const TvAddressCollection &AValue) { fAddresses.Assign(AValue); }
    TvSocialProfile &SocialProfile() { return fSocialProfile; }
    const TvSocialProfile &SocialProfile() const { return fSocialProfile; }
    void SetSocialProfile(const TvSocialProfile &AValue) { fSocialProfile.Assign(AValue); }
    QStringList &Categories() { return fCategories; }
    const QStringList &Categories() const { return fCategories; }
    void SetCategories(const QStringList &AValue) { fCategories = AValue; }
    QStringList &Note() { return fNote; }
    const QStringList &Note() const { return fNote; }
    void SetNote(const QStringList &AValue) { fNote = AValue; }
    TvGeoLocation &GeoLocation() { return fGeoLocation; }
    const TvGeoLocation &GeoLocation() const { return fGeoLocation; }
    void SetGeoLocation(const TvGeoLocation &AValue) { fGeoLocation.Assign(&AValue); }

    const TPicture &Photo() const { return fPhoto; }
    // Copies the picture (null clears it) and, for a JPEG, GIF or PNG graphic, sets PhotoType.
    void SetPhoto(const TPicture *AValue);

    // Copies everything but the social profile and PhotoStr from another contact.
    void Assign(const TvPersistent *ASource) override;

    // PhotoStr := Base64 of the graphic's bytes; kept as it is when there is no graphic.
    void EncodePhoto();
    // Photo := the graphic PhotoStr carries; left as it is when no format is recognised.
    void DecodePhoto();

private:
    TvEmailCollection fEmails{this};
    TvPhoneCollection fPhoneNumbers{this};
    TvAddressCollection fAddresses{this};
    QStringList fCategories;
    TvGeoLocation fGeoLocation;
    QStringList fNote;
    TPicture fPhoto;
    TvSocialProfile fSocialProfile{this};
};

class TvContactsCollection : public TvOwnedCollection<TvContact, TvCard>
{
public:
    using TvOwnedCollection::TvOwnedCollection;
    TvContact *GetvContact(int AIndex) const { return GetItem(AIndex); }
    void SetvContact(int AIndex, const TvContact *AValue) { SetItem(AIndex, AValue); }
};

// A line list with a read cursor (fp) and a pending line (cache) for the reader and the writer.
class TFileStringList : public QStringList
{
public:
    void Reset();
    // The next line; EStringListError past the last one.
    QString ReadLn();
    bool Eof() const { return fp >= size(); }
    void Write(const QString &AText) { cache += AText; }
    void WriteLn(const QString &AText);
    // Every line followed by CR LF.
    QString Text() const;

    qsizetype fp = 0;
    QString cache;
};

// Parameter tests shared by the reader and the XML lists (substring tests, any case).
bool HasPref(const QString &AParams);
TvFieldType TextToFieldType(const QString &AText);
TvPhoneTypes TextToPhoneTypes(const QString &AText);

// Sets the lines of AList from a text: lines end at CR LF, CR or LF; a final line break adds
// no empty line.
void SetTextLines(QStringList &AList, const QString &AText);

// A card: a set of contacts read from and written to vCard text.
class TvCard
{
public:
    TvCard();
    TvCard(const TvCard &) = delete;
    TvCard &operator=(const TvCard &) = delete;

    TvContactsCollection &vContacts() { return fvContacts; }
    const TvContactsCollection &vContacts() const { return fvContacts; }
    void SetvContacts(const TvContactsCollection &AValue) { fvContacts.Assign(AValue); }
    QString ProdID() const { return fProdID; }
    void SetProdID(const QString &AValue) { fProdID = AValue; }

    // Reading. Load* clear the contacts first, Insert* append to them. EStreamError when the
    // file cannot be opened.
    void LoadFromFile(const QString &AFileName);
    void LoadFromStream(QIODevice &AStream);
    void InsertFromFile(const QString &AFileName);
    void InsertFromStream(QIODevice &AStream);
    // What the last read mended or skipped (folded lines, bad dates, unknown photo formats),
    // one Portuguese line each.
    const QStringList &ReadNotes() const { return fReadNotes; }

    // Writing. SaveToStream and SaveToFile write UTF-8 without a byte order mark, each contact
    // followed by CR LF; SaveToString ends each contact with LF. SaveToFile writes a new file
    // that replaces the old one, or the old file itself in a folder where no file can be made;
    // EStreamError when neither can be done or the file is read-only. EConvertError for a line
    // break in a value that has no form for it (UID, PRODID, a social profile, a photo address).
    void SaveToFile(const QString &AFileName) const;
    void SaveToStream(QIODevice &AStream) const;
    QString SaveToString() const;
    // One contact as a Windows-1252 text file. EConvertError for a character the code page lacks,
    // EStreamError when the file cannot be written.
    void SaveToFile(const QString &AFileName, TvContact &AContact) const;
    QString ContactToString(TvContact &AContact) const;

private:
    TvContactsCollection fvContacts{this};
    QString fProdID;
    QStringList fReadNotes;
};

#undef TV_PROPERTY
