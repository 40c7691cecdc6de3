/*
 * Checks the contact model behind a vCard: its defaults, its copying of owned parts, and the
 * collections and string list it is used with. A photo lives in two forms that are kept apart, a
 * picture and a base64 text; EncodePhoto goes from the first to the second and DecodePhoto goes
 * back, and the tests call them explicitly because setting one form does not by itself renew the
 * other. The helpers at the top build byte blocks with a chosen head, so no real image is needed.
 */
#include "foundation/util/MyUtils.h"
#include "foundation/vcard/vCard.h"
#include "foundation/vcard/vCardBase64.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Puts the given head in front of a block filled with 0x11. The head must not be longer than
// ASize, because the loop writes by index into a block of fixed size. The default of 44 is the
// shortest length that detection accepts here: 43 bytes with a JPEG head give None.
QByteArray Bytes(std::initializer_list<int> AHead, int ASize = 44)
{
    QByteArray data(ASize, '\x11');
    int i = 0;
    for (const int b : AHead)
        data[i++] = char(b);
    return data;
}

// Latin-1 maps each byte to the character with the same number, so bytes such as 0xFF reach the
// encoder unchanged. A UTF-8 conversion would alter them before they were encoded.
QString PhotoText(const QByteArray &ABytes)
{
    return Base64Encode(QString::fromLatin1(ABytes));
}

TEST(vCardContact, NewContactHasTheDefaults)
{
    TvContact c;
    EXPECT_EQ(c.vCardVersion(), vv30);
    EXPECT_EQ(c.PhotoEncoding(), feInternalBase64);
    EXPECT_EQ(c.PhotoType(), itJPEG);
    EXPECT_TRUE(c.FullName().isEmpty());
    EXPECT_TRUE(c.ID().isEmpty());
    EXPECT_EQ(c.BirthDay(), 0);
    EXPECT_EQ(c.Updated(), 0);
    EXPECT_EQ(c.GeoLocation().Latitude(), 0);
    EXPECT_EQ(c.GeoLocation().Longitude(), 0);
    // A single sum covers four collections: counts are not negative, so the total is zero just
    // when each of them is empty.
    EXPECT_EQ(c.Emails().Count() + c.PhoneNumbers().Count() + c.Addresses().Count() + c.SocialProfile().Count(), 0);
    EXPECT_TRUE(c.Note().isEmpty());
    EXPECT_TRUE(c.Categories().isEmpty());
    EXPECT_FALSE(c.Photo().HasGraphic());
    TvEmail e;
    EXPECT_EQ(e.EmailType(), ftHome);
    EXPECT_FALSE(e.Preferred());
    TvPhone p;
    EXPECT_TRUE(p.PhoneType().IsEmpty());
    EXPECT_EQ(p.FieldType(), ftHome);
    EXPECT_EQ(TvAddress().AddressType(), ftHome);
}

struct TDetectCase
{
    const char *name;
    QByteArray data;
    TGraphicKind kind;
};

class PictureDetection : public testing::TestWithParam<TDetectCase>
{};

TEST_P(PictureDetection, RecognisesTheFirstBytes)
{
    EXPECT_EQ(DetectPictureClass(GetParam().data), GetParam().kind);
}

// This kind has its telling mark, the characters " EMF", at offset 40 and not at the start. The
// replacement swaps four bytes for four, filling offsets 40 to 43, so the block keeps its length
// of 44.
QByteArray EnhancedMetafile()
{
    QByteArray data = Bytes({0x01, 0x00, 0x00, 0x00});
    data.replace(40, 4, "\x20\x45\x4D\x46");
    return data;
}

// The near misses matter as much as the hits: swapped TIFF magic bytes, a PNG signature wrong in
// its eighth byte, and a JPEG head in 43 bytes must give None. The lambda turns each name into
// part of the test's name, so names must be unique and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    vCardContact, PictureDetection,
    testing::Values(TDetectCase{"TiffLittle", Bytes({'I', 'I', 0x2A, 0x00}), TGraphicKind::TIFF},
                    TDetectCase{"TiffLittleBadMagic", Bytes({'I', 'I', 0x00, 0x2A}), TGraphicKind::None},
                    TDetectCase{"Bitmap", Bytes({'B', 'M'}), TGraphicKind::Bitmap},
                    TDetectCase{"TiffBig", Bytes({'M', 'M', 0x00, 0x2A}), TGraphicKind::TIFF},
                    TDetectCase{"Jpeg", Bytes({0xFF, 0xD8, 0xFF}), TGraphicKind::JPEG},
                    TDetectCase{"Png", Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), TGraphicKind::PNG},
                    TDetectCase{"PngCorruptSignature", Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00}),
                                TGraphicKind::None},
                    TDetectCase{"Metafile", Bytes({0xD7, 0xCD, 0xC6, 0x9A}), TGraphicKind::Metafile},
                    TDetectCase{"EnhancedMetafile", EnhancedMetafile(), TGraphicKind::EnhMetafile},
                    TDetectCase{"Gif", Bytes({'G', 'I', 'F', '8', '9', 'a'}), TGraphicKind::GIF},
                    TDetectCase{"Icon", Bytes({0x00, 0x00, 0x01, 0x00}), TGraphicKind::Icon},
                    TDetectCase{"WebP", Bytes({'R', 'I', 'F', 'F'}), TGraphicKind::None},
                    TDetectCase{"JpegTooShort", Bytes({0xFF, 0xD8, 0xFF}, 43), TGraphicKind::None}),
    [](const testing::TestParamInfo<TDetectCase> &AInfo) { return std::string(AInfo.param.name); });

TEST(vCardContact, PhotoSetterTakesTheTypeOfJpegGifAndPngOnly)
{
    TvContact c;
    TPicture png;
    png.LoadFromBytes(TGraphicKind::PNG, Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    c.SetPhoto(&png);
    EXPECT_EQ(c.PhotoType(), itPNG);
    EXPECT_EQ(c.Photo(), png);

    TPicture bitmap;
    bitmap.LoadFromBytes(TGraphicKind::Bitmap, Bytes({'B', 'M'}));
    c.SetPhoto(&bitmap);
    // A bitmap has no matching photo type, so the earlier itPNG stays while the picture itself
    // changes. PhotoType may therefore disagree with Photo().Kind(), and code that needs the real
    // format should ask the picture.
    EXPECT_EQ(c.PhotoType(), itPNG);
    EXPECT_EQ(c.Photo().Kind(), TGraphicKind::Bitmap);

    // Null is a valid argument: it empties the picture and again leaves the type alone.
    c.SetPhoto(nullptr);
    EXPECT_FALSE(c.Photo().HasGraphic());
    EXPECT_EQ(c.PhotoType(), itPNG);
}

TEST(vCardContact, EncodePhotoKeepsTheTextWithoutAGraphic)
{
    TvContact c;
    c.SetPhotoStr(QStringLiteral("UklGRg=="));
    c.EncodePhoto();
    EXPECT_EQ(c.PhotoStr(), QLatin1String("UklGRg=="));

    // Fifty bytes are sixteen groups of three and two left over, so the encoding has to be padded.
    // The length check would catch missing padding, and the decode check proves the bytes survive.
    const QByteArray gif = Bytes({'G', 'I', 'F', '8', '9', 'a'}, 50);
    TPicture picture;
    picture.LoadFromBytes(TGraphicKind::GIF, gif);
    c.SetPhoto(&picture);
    c.EncodePhoto();
    EXPECT_EQ(c.PhotoStr().size() % 4, 0);
    EXPECT_EQ(Base64Decode(c.PhotoStr().toLatin1()), gif);
}

TEST(vCardContact, DecodePhotoBuildsOnlyRecognisedGraphics)
{
    // This picture must be loaded first, as the loop below compares against it to show that a
    // refused text leaves the old picture in place.
    const QByteArray jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0}, 64);
    TvContact c;
    c.SetPhotoStr(PhotoText(jpeg));
    c.DecodePhoto();
    EXPECT_EQ(c.Photo().Kind(), TGraphicKind::JPEG);
    EXPECT_EQ(c.Photo().SaveToBytes(), jpeg);

    // 43 bytes, or bytes of no known signature, leave the picture as it was.
    for (const QByteArray &unknown : {Bytes({0xFF, 0xD8}, 43), Bytes({'R', 'I', 'F', 'F'}, 60)}) {
        c.SetPhotoStr(PhotoText(unknown));
        c.DecodePhoto();
        EXPECT_EQ(c.Photo().SaveToBytes(), jpeg);
    }

    // An empty text is not treated like an unrecognised one: it clears the picture instead of
    // keeping it.
    c.SetPhotoStr(QString());
    c.DecodePhoto();
    EXPECT_FALSE(c.Photo().HasGraphic());
}

TEST(vCardContact, OwnedPartsAreCopiesThatOutliveTheirSource)
{
    TvContact target;
    {
        auto source = std::make_unique<TvContact>();
        TvPhone *phone = source->PhoneNumbers().Add();
        phone->SetPhoneNumber(QStringLiteral("912000111"));
        phone->SetPhoneType({ptCell, ptVoice});
        source->Addresses().Add()->MailingLabel() << QStringLiteral("Rua A") << QStringLiteral("Lisboa");
        source->GeoLocation().SetLatitude(38.5);
        target.SetPhoneNumbers(source->PhoneNumbers());
        target.SetAddresses(source->Addresses());
        target.SetGeoLocation(source->GeoLocation());
        // Changed after the copy on purpose: if the target merely shared the item, it would now
        // read "changed". The end of the block then destroys the source, so the later checks would
        // also expose a borrowed pointer.
        phone->SetPhoneNumber(QStringLiteral("changed"));
        EXPECT_EQ(target.PhoneNumbers().GetItem(0)->PhoneNumber(), QLatin1String("912000111"));
    }
    ASSERT_EQ(target.PhoneNumbers().Count(), 1);
    EXPECT_EQ(target.PhoneNumbers().GetItem(0)->PhoneType(), (TvPhoneTypes{ptCell, ptVoice}));
    // The copied collection must name its new contact as owner, not the destroyed source.
    EXPECT_EQ(target.PhoneNumbers().GetOwner(), &target);
    EXPECT_EQ(target.Addresses().GetItem(0)->MailingLabel(),
              (QStringList{QStringLiteral("Rua A"), QStringLiteral("Lisboa")}));
    EXPECT_EQ(target.GeoLocation().Latitude(), 38.5);
}

TEST(vCardContact, AssignCopiesAllButTheSocialProfileAndPhotoText)
{
    TvContact source;
    source.SetFullName(QStringLiteral("Ana Silva"));
    source.SetProdID(QStringLiteral("-//X//Y//EN"));
    source.SetBirthDay(30000.5);
    source.SetvCardVersion(vv40);
    source.Emails().Add()->SetEmailAddress(QStringLiteral("ana@example.pt"));
    source.SocialProfile().Add()->SetService(QStringLiteral("twitter"));
    source.SetPhotoStr(QStringLiteral("AAAA"));
    source.Note() << QStringLiteral("linha");

    TvContact target;
    // Gives the target a profile of its own, so the test can tell "left alone" from "cleared" and
    // from "copied": afterwards there must be one entry and it must still be "mine".
    target.SocialProfile().Add()->SetService(QStringLiteral("mine"));
    target.Assign(&source);
    EXPECT_EQ(target.FullName(), QLatin1String("Ana Silva"));
    EXPECT_EQ(target.ProdID(), QLatin1String("-//X//Y//EN"));
    EXPECT_EQ(target.BirthDay(), 30000.5);
    EXPECT_EQ(target.vCardVersion(), vv40);
    EXPECT_EQ(target.Emails().GetItem(0)->EmailAddress(), QLatin1String("ana@example.pt"));
    EXPECT_EQ(target.Note(), QStringList{QStringLiteral("linha")});
    ASSERT_EQ(target.SocialProfile().Count(), 1);
    EXPECT_EQ(target.SocialProfile().GetItem(0)->Service(), QLatin1String("mine"));
    EXPECT_TRUE(target.PhotoStr().isEmpty());

    // A source of another class changes nothing.
    TvEmail email;
    target.Assign(&email);
    EXPECT_EQ(target.FullName(), QLatin1String("Ana Silva"));
    TvPhone phone;
    phone.SetPhoneNumber(QStringLiteral("1"));
    phone.Assign(&email);
    EXPECT_EQ(phone.PhoneNumber(), QLatin1String("1"));
}

TEST(vCardContact, CollectionsAddInsertAndCopyItems)
{
    TvCard card;
    TvContactsCollection &contacts = card.vContacts();
    EXPECT_EQ(contacts.GetOwner(), &card);
    contacts.Add()->SetFullName(QStringLiteral("B"));
    contacts.Insert(0)->SetFullName(QStringLiteral("A"));
    ASSERT_EQ(contacts.Count(), 2);
    EXPECT_EQ(contacts.GetvContact(0)->FullName(), QLatin1String("A"));
    TvContact other;
    other.SetFullName(QStringLiteral("C"));
    // The contact is copied into the slot, so the caller keeps ownership of `other` and its
    // address must not turn up in the collection.
    contacts.SetvContact(1, &other);
    EXPECT_EQ(contacts.GetvContact(1)->FullName(), QLatin1String("C"));
    EXPECT_NE(contacts.GetvContact(1), &other);
    // With two items the valid indexes are 0 and 1, so 2 is already refused here. Insert is tried
    // with 3, which lies beyond even the position after the last item.
    EXPECT_THROW(contacts.GetItem(2), EStringListError);
    EXPECT_THROW(contacts.Insert(3), EStringListError);

    TvCard copy;
    // This item must vanish: setting the collection replaces what was there, giving two contacts
    // and not three.
    copy.vContacts().Add();
    copy.SetvContacts(contacts);
    ASSERT_EQ(copy.vContacts().Count(), 2);
    EXPECT_EQ(copy.vContacts().GetItem(1)->FullName(), QLatin1String("C"));
}

TEST(vCardContact, FileStringListReadsAndWrites)
{
    TFileStringList list;
    // Write gathers text without ending the line. WriteLn adds its own text, stores the whole as
    // one entry and empties the cache, so "a", "b" and "c" become the single line "abc".
    list.Write(QStringLiteral("a"));
    list.Write(QStringLiteral("b"));
    list.WriteLn(QStringLiteral("c"));
    EXPECT_EQ(list, QStringList{QStringLiteral("abc")});
    EXPECT_TRUE(list.cache.isEmpty());
    list << QStringLiteral("d") << QStringLiteral("e");
    EXPECT_EQ(list.ReadLn(), QLatin1String("abc"));
    EXPECT_EQ(list.ReadLn(), QLatin1String("d"));
    EXPECT_EQ(list.ReadLn(), QLatin1String("e"));
    EXPECT_TRUE(list.Eof());
    EXPECT_THROW(list.ReadLn(), EStringListError);
    // Reading moves a position and removes nothing, so after Reset the same lines can be read
    // again from the first.
    list.Reset();
    EXPECT_EQ(list.ReadLn(), QLatin1String("abc"));
    EXPECT_EQ(list.Text(), QLatin1String("abc\r\nd\r\ne\r\n"));
}

} // namespace
