/*
 * Feeds vCard text of versions 2.1, 3.0 and 4.0 to the reader and compares the resulting contacts
 * with what the text says. Short cases pass the lines of a card to ReadOne, which leaves just the
 * cards of that text in the card object; InsertBytes adds to the contacts already there, and
 * LoadFromFile drops them first. A reference from ReadOne is therefore checked before the same
 * card object reads again. ValueEscapes pairs card bodies with accessor functions, so a single
 * test body covers many fields. For unreadable input the tests look at the unset field and at
 * ReadNotes.
 */
#include "foundation/util/MyUtils.h"
#include "foundation/vcard/vCard.h"
#include "foundation/vcard/vCardBase64.h"
#include "tests/foundation/vcard/vCardTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vcardtest;

// Accented literals must go through here: the argument is decoded as UTF-8, while QLatin1String
// would turn each byte of a multi-byte character into a character of its own.
QString S(const char *AUtf8)
{
    return QString::fromUtf8(AUtf8);
}

// The time defaults to midnight, which is what a property holding a bare date is expected to give.
QDateTime When(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return WallClock(QDate(y, m, d), QTime(h, n, s)); // Delphi dates are wall-clock values
}

TEST(vCardReader, RecognisesCardsAndNamesAsTheirLinesAreWritten)
{
    TvCard card;
    // The three cards differ in spelling. BEGIN and END are matched whatever their case and with
    // blanks around the colon, but a property name in lower case is not: the second card exists,
    // yet its "fn:" line leaves FullName empty. The third shows that a parameter after the name
    // does not hide the property.
    InsertBytes(card, "begin:vcard\nFN:Ana\nend:vcard\nBEGIN : VCARD\nfn:Ana\nEND:VCARD\n"
                      "BEGIN:VCARD\nFN;CHARSET=UTF-8:Ana\nEND:VCARD\n");
    ASSERT_EQ(card.vContacts().Count(), 3);
    EXPECT_EQ(card.vContacts().GetItem(0)->FullName(), QLatin1String("Ana"));
    EXPECT_TRUE(card.vContacts().GetItem(1)->FullName().isEmpty());
    EXPECT_EQ(card.vContacts().GetItem(2)->FullName(), QLatin1String("Ana"));

    EXPECT_EQ(ReadOne(card, S("N:Silva;Ana;;;")).FirstName(), QLatin1String("Ana"));
    // Desktop mail programs leave the trailing separators out: the last component counts too
    // (it was once dropped for want of a ";" after it).
    const TvContact &partial = ReadOne(card, S("N:Silva;Ana"));
    EXPECT_EQ(partial.LastName(), QLatin1String("Silva"));
    EXPECT_EQ(partial.FirstName(), QLatin1String("Ana"));
    // With no CHARSET on the line the decoded bytes are taken as Windows-1252: E7 is "ç" and E3 is
    // "ã".
    const TvContact &qp = ReadOne(card, S("VERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:Concei=E7=E3o;Ana;;;"));
    EXPECT_EQ(qp.LastName(), S("Conceição"));
    // Lines outside a card change nothing.
    InsertBytes(card, "FN:Solto\nEND:VCARD\nTEL:1\n");
    // The count is 1 although three cards were inserted at the start, because ReadOne has replaced
    // them since; the stray lines add no contact.
    EXPECT_EQ(card.vContacts().Count(), 1);
}

TEST(vCardReader, ReadsTheVersionAndTheGeoSeparatorOfIt)
{
    TvCard card;
    // Without a VERSION line the contact counts as 3.0, and the two coordinates are split at a
    // semicolon. Many cases below leave VERSION out and so run under the 3.0 rules.
    const TvContact &none = ReadOne(card, S("GEO:38.5;-9.25"));
    EXPECT_EQ(none.vCardVersion(), vv30);
    EXPECT_EQ(none.GeoLocation().Latitude(), 38.5);
    EXPECT_EQ(none.GeoLocation().Longitude(), -9.25);
    EXPECT_EQ(ReadOne(card, S("VERSION:2.1")).vCardVersion(), vv21);
    // A version number the reader does not know falls back to 2.1, unlike a missing one, which
    // gives 3.0.
    EXPECT_EQ(ReadOne(card, S("VERSION:5")).vCardVersion(), vv21);
    // Version 4.0 writes the position as a URI: the "geo:" prefix has to be removed and the split
    // made at the comma, giving 38.5 and -9.25.
    const TvContact &v4 = ReadOne(card, S("VERSION:4.0\r\nGEO:geo:38.5,-9.25"));
    EXPECT_EQ(v4.vCardVersion(), vv40);
    EXPECT_EQ(v4.GeoLocation().Latitude(), 38.5);
    EXPECT_EQ(v4.GeoLocation().Longitude(), -9.25);
    // One number without a separator is no position, so the latitude stays 0 instead of taking the
    // 38.5.
    EXPECT_EQ(ReadOne(card, S("GEO:38.5")).GeoLocation().Latitude(), 0);
}

TEST(vCardReader, ReadsTheSimpleProperties)
{
    TvCard card;
    // Several values here hold more than the field keeps. UID loses its "urn:uuid:" prefix, and
    // ORG keeps its first component, where the escaped comma is part of the text. In NOTE the
    // escape "\n" starts a second list item, while the bare semicolon ends the value, so "fim" is
    // dropped.
    const TvContact &c = ReadOne(card, S("UID:urn:uuid:1234\r\n"
                                         "PRODID:-//Ex//Book//EN\r\n"
                                         "NOTE:primeira linha\\nsegunda;fim\r\n"
                                         "ORG:Lopes\\, Lda.;Vendas\r\n"
                                         "TZ:+01:00\r\n"
                                         "TIMEZONE:+01:00\r\n"
                                         "NICKNAME:Aninhas\r\nTITLE:Gerente\r\nROLE:Vendas\r\nSOURCE:ldap://x\r\n"
                                         "SORT-STRING:Silva\r\nURL:https://example.pt/\r\n"
                                         "CATEGORIES:Fornecedores,\"Clientes VIP\",Porto Norte,"));
    EXPECT_EQ(c.ID(), QLatin1String("1234"));
    EXPECT_EQ(c.ProdID(), QLatin1String("-//Ex//Book//EN"));
    EXPECT_EQ(c.Note(), (QStringList{S("primeira linha"), S("segunda")}));
    EXPECT_EQ(c.Company(), QLatin1String("Lopes, Lda."));
    EXPECT_EQ(c.TimeZone(), QLatin1String("+01:00"));
    EXPECT_EQ(c.NickName(), QLatin1String("Aninhas"));
    EXPECT_EQ(c.JobTitle(), QLatin1String("Gerente"));
    EXPECT_EQ(c.Profession(), QLatin1String("Vendas"));
    EXPECT_EQ(c.Source(), QLatin1String("ldap://x"));
    EXPECT_EQ(c.SortString(), QLatin1String("Silva"));
    EXPECT_EQ(c.WebsiteURL(), QLatin1String("https://example.pt/"));
    // Items are split at blanks as well as commas, so "Porto Norte" becomes two, while the quotes
    // hold "Clientes VIP" together. The comma at the end yields one more, empty item; the null
    // QString in the expected list compares equal to it.
    EXPECT_EQ(c.Categories(), (QStringList{S("Fornecedores"), S("Clientes VIP"), S("Porto"), S("Norte"), QString()}));
    // TZ alone sets nothing: the time zone checked above came from the TIMEZONE line.
    EXPECT_TRUE(ReadOne(card, S("TZ:+01:00")).TimeZone().isEmpty());
    // A NUL character is a blank between items (it once made the split loop for ever).
    EXPECT_EQ(ReadOne(card, S("CATEGORIES:a,b") + QChar(0) + S(",c")).Categories(),
              (QStringList{S("a"), S("b"), S("c")}));
}

TEST(vCardReader, ReadsDatesAndSkipsTheInvalidOnes)
{
    TvCard card;
    // The extended and the basic form of a timestamp must give the same value. The trailing Z
    // causes no shift: 05:06:07 in the text is 05:06:07 in the result.
    for (const char *rev : {"REV:2021-03-04T05:06:07Z", "REV:20210304T050607Z"})
        EXPECT_EQ(DateTimeFromDelphi(ReadOne(card, S(rev)).Updated()), When(2021, 3, 4, 5, 6, 7)) << rev;
    EXPECT_EQ(DateTimeFromDelphi(ReadOne(card, S("BDAY:1980-04-15")).BirthDay()), When(1980, 4, 15));
    EXPECT_EQ(DateTimeFromDelphi(ReadOne(card, S("BDAY:19800415")).BirthDay()), When(1980, 4, 15));

    // A year-less 4.0 birthday, a month 13 or a bad position no longer end the read: the field
    // stays unset, the note says so, and the rest of the file is read.
    const TvContact &c = ReadOne(card, S("BDAY:--0415\r\nREV:2021-13-01\r\nGEO:x;y\r\nFN:Ana"));
    // Zero is the value of a date that was not set. FN comes last in the card on purpose of the
    // check below: it is read only if none of the three bad lines before it stopped the reader.
    // Each of them adds one note, hence the 3.
    EXPECT_EQ(c.BirthDay(), 0);
    EXPECT_EQ(c.Updated(), 0);
    EXPECT_EQ(c.GeoLocation().Latitude(), 0);
    EXPECT_EQ(c.FullName(), QLatin1String("Ana"));
    EXPECT_EQ(card.ReadNotes().size(), 3);
}

TEST(vCardReader, ReadsPhonesEmailsAndSocialProfiles)
{
    TvCard card;
    const TvContact &c = ReadOne(card, S("TEL;TYPE=TEXTPHONE:123\r\n"
                                         "TEL;CELL;PREF;HOME:456\r\n"
                                         "EMAIL;TYPE=INTERNET;TYPE=pref;TYPE=WORK:ana@example.pt\r\n"
                                         "X-SOCIALPROFILE;type=twitter;x-user=ana:https://twitter.com/ana"));
    ASSERT_EQ(c.PhoneNumbers().Count(), 2);
    // TEXTPHONE gives two kinds, since the word also contains TEXT.
    EXPECT_EQ(c.PhoneNumbers().GetItem(0)->PhoneType(), (TvPhoneTypes{ptText, ptTextPhone}));
    const TvPhone &cell = *c.PhoneNumbers().GetItem(1);
    // Parameters without "TYPE=" count too. CELL is a kind of phone, while PREF and HOME go to
    // Preferred and FieldType and must not show up in the set.
    EXPECT_EQ(cell.PhoneType(), TvPhoneTypes{ptCell});
    EXPECT_TRUE(cell.Preferred());
    EXPECT_EQ(cell.FieldType(), ftHome);
    // TYPE may be repeated on one line: each occurrence is looked at, so the last one does not
    // wipe out the preference given by the one before.
    const TvEmail &e = *c.Emails().GetItem(0);
    EXPECT_TRUE(e.Preferred());
    EXPECT_EQ(e.EmailType(), ftWork);
    EXPECT_EQ(e.EmailAddress(), QLatin1String("ana@example.pt"));
    const TvSocialItem &s = *c.SocialProfile().GetItem(0);
    EXPECT_EQ(s.Service(), QLatin1String("twitter"));
    EXPECT_EQ(s.User(), QLatin1String("ana"));
    EXPECT_EQ(s.URI(), QLatin1String("https://twitter.com/ana"));
}

TEST(vCardReader, ReadsAddressesAndTheirLabels)
{
    TvCard card;
    // ADR components have fixed places: street third, city fourth, post code sixth, country
    // seventh. The "item1." group prefix must be skipped to recognise the property. The second
    // address names no type and so becomes ftOther.
    const TvContact &c = ReadOne(card, S("item1.ADR;type=HOME:;;Rua A;Lisboa;;1000-001;Portugal\r\n"
                                         "ADR;ENCODING=QUOTED-PRINTABLE:;;Calle B;Madrid;;28001;Espa=F1a\r\n"
                                         "VERSION:2.1\r\n"
                                         "ADR;WORK:;;Rua C;Porto;;;\r\n"
                                         "LABEL;ENCODING=QUOTED-PRINTABLE:Rua C=0D=0APorto\r\n"
                                         "LABEL:ignorado"));
    ASSERT_EQ(c.Addresses().Count(), 3);
    const TvAddress &home = *c.Addresses().GetItem(0);
    EXPECT_EQ(home.AddressType(), ftHome);
    EXPECT_EQ(home.Street(), QLatin1String("Rua A"));
    EXPECT_EQ(home.City(), QLatin1String("Lisboa"));
    EXPECT_EQ(home.PostCode(), QLatin1String("1000-001"));
    EXPECT_EQ(home.Country(), QLatin1String("Portugal"));
    EXPECT_EQ(c.Addresses().GetItem(1)->Country(), S("España"));
    EXPECT_EQ(c.Addresses().GetItem(1)->AddressType(), ftOther);
    // A LABEL line belongs to the address read last, here the third. The second LABEL neither
    // replaces nor extends the text that address already has.
    EXPECT_EQ(c.Addresses().GetItem(2)->MailingLabel(), (QStringList{S("Rua C"), S("Porto")}));

    // A label never lands on an address of the card before.
    const TvContact &first = ReadOne(card, S("VERSION:2.1\r\nADR:;;Rua X;;;;\r\nEND:VCARD\r\n"
                                             "BEGIN:VCARD\r\nVERSION:2.1\r\nLABEL:outro cartão"));
    EXPECT_EQ(card.vContacts().Count(), 2);
    EXPECT_TRUE(first.Addresses().GetItem(0)->MailingLabel().isEmpty());

    // In 4.0 the label comes from the LABEL parameter of ADR, and a separate LABEL line leaves it
    // as it is.
    const TvContact &v4 = ReadOne(card, S("VERSION:4.0\r\nADR;LABEL=\"Rua A\\nLisboa\":;;Rua A;Lisboa;;;\r\n"
                                          "LABEL:sem efeito em 4.0"));
    EXPECT_EQ(v4.Addresses().GetItem(0)->MailingLabel(), (QStringList{S("Rua A"), S("Lisboa")}));
}

// One row of the table: the card lines to read, the accessor that picks the field to compare, and
// the expected text. Both strings are UTF-8 and pass through S, so rows may hold accented letters.
struct TValueCase
{
    const char *body;
    QString (*field)(const TvContact &);
    const char *expected;
};

// Takes the first address without checking that there is one, so a row that uses this accessor,
// City or Country needs an ADR line in its body.
QString Street(const TvContact &c)
{
    return c.Addresses().GetItem(0)->Street();
}
QString City(const TvContact &c)
{
    return c.Addresses().GetItem(0)->City();
}
QString Country(const TvContact &c)
{
    return c.Addresses().GetItem(0)->Country();
}
QString Last(const TvContact &c)
{
    return c.LastName();
}
QString First(const TvContact &c)
{
    return c.FirstName();
}
QString Middle(const TvContact &c)
{
    return c.MiddleName();
}
QString Company(const TvContact &c)
{
    return c.Company();
}
QString Full(const TvContact &c)
{
    return c.FullName();
}
QString Title(const TvContact &c)
{
    return c.JobTitle();
}
QString Url(const TvContact &c)
{
    return c.WebsiteURL();
}
// Joins the note lines with "|" so that a list fits the single expected string; a row whose note
// itself holds that character could not tell it from a line break.
QString NoteText(const TvContact &c)
{
    return c.Note().join(u'|');
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TValueCase. Without it a failing row would be shown as the raw bytes of the struct, mostly
// pointers.
void PrintTo(const TValueCase &ACase, std::ostream *AOut)
{
    *AOut << ACase.body;
}

class ValueEscapes : public testing::TestWithParam<TValueCase>
{};

// Backslash escapes are undone in the values that have them, in every component; "=XX" only
// in lines marked quoted-printable.
TEST_P(ValueEscapes, AreUndoneWhereTheLineHasThem)
{
    TvCard card;
    const TvContact &c = ReadOne(card, S(GetParam().body));
    EXPECT_EQ(GetParam().field(c), S(GetParam().expected)) << GetParam().body;
}

// Splitting has to respect escapes. For "Rua A\; porta 2;Lisboa" the two rows check street and
// city: a split at the escaped semicolon would put " porta 2" in the city. A double backslash must
// be consumed as a pair, from left to right: "b\\n" in the card text is a backslash followed by n,
// not a backslash and a line break. URL differs from the text fields: "\:" loses its backslash
// there, but "\n" stays as written.
INSTANTIATE_TEST_SUITE_P(
    vCardReader, ValueEscapes,
    testing::Values(TValueCase{"VERSION:3.0\r\nitem1.ADR;type=HOME:;;Street4\\nBuilding 6;Springfield;;;", Street,
                               "Street4\nBuilding 6"},
                    TValueCase{"VERSION:3.0\r\nADR:;;Silicon Alley 5\\,;New York;;;", Street, "Silicon Alley 5,"},
                    TValueCase{"VERSION:4.0\r\nADR:;;Rua A\\; porta 2;Lisboa;;;", Street, "Rua A; porta 2"},
                    TValueCase{"VERSION:4.0\r\nADR:;;Rua A\\; porta 2;Lisboa;;;", City, "Lisboa"},
                    TValueCase{"VERSION:3.0\r\nADR:;;Rua A;Lisboa;;;Portugal\\nUE", Country, "Portugal\nUE"},
                    TValueCase{"ADR:;;Rua A;Lisboa", City, "Lisboa"},
                    TValueCase{"VERSION:3.0\r\nN:Doe\\, Jr.;John\\;Paul;;;", Last, "Doe, Jr."},
                    TValueCase{"VERSION:3.0\r\nN:Doe\\, Jr.;John\\;Paul;;;", First, "John;Paul"},
                    TValueCase{"VERSION:2.1\r\nN:Doe;John", First, "John"},
                    TValueCase{"N:Doe;John;Paul", Middle, "Paul"},
                    TValueCase{"VERSION:3.0\r\nORG:ABC\\, Inc.\\nNorte;Marketing", Company, "ABC, Inc.\nNorte"},
                    TValueCase{"VERSION:3.0\r\nFN:Pasta C:\\\\novo", Full, "Pasta C:\\novo"},
                    TValueCase{"VERSION:4.0\r\nTITLE:Chefe\\Nde vendas", Title, "Chefe\nde vendas"},
                    TValueCase{"VERSION:4.0\r\nNOTE:a\\Nb\\\\n", NoteText, "a|b\\n"},
                    // Version 2.1 has no line break escape.
                    TValueCase{"VERSION:2.1\r\nFN:a\\nb", Full, "a\\nb"},
                    // A line not marked quoted-printable keeps every "=XX" it holds.
                    TValueCase{"URL:http://x/?a=3D&b=0A", Url, "http://x/?a=3D&b=0A"},
                    TValueCase{"FN:Soma=3D=0D=0A", Full, "Soma=3D=0D=0A"},
                    TValueCase{"VERSION:3.0\r\nURL:file://srv/a\\nb", Url, "file://srv/a\\nb"},
                    TValueCase{"VERSION:3.0\r\nitem2.URL;type=pref:http\\://www.example.pt", Url,
                               "http://www.example.pt"},
                    TValueCase{"VERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:Soma=3D1=0A=5Cn", Full, "Soma=1\n\\n"}));

TEST(vCardReader, ReadsLabelParametersWithoutTakingThemForTypes)
{
    TvCard card;
    // A colon inside a quoted parameter does not end the parameters.
    const TvContact &c = ReadOne(card,
                                 S("VERSION:4.0\r\n"
                                   "ADR;TYPE=work;GEO=\"geo:12.3457,78.910\";LABEL=\"Mail Drop: TNE QB\\n"
                                   "Any Town\\, CA\":;;123 Main Street;Any Town;CA;91921-1234;U.S.A.\r\n"
                                   "ADR;LABEL=\"Prefeitura\\nHomestead Road ^'7^' ^^\";TYPE=work:;;Rua B;Recife;;;"));
    ASSERT_EQ(c.Addresses().Count(), 2);
    const TvAddress &work = *c.Addresses().GetItem(0);
    // The quoted value must survive whole: its colon, the comma escape and the fold in the middle
    // of the text. The fold's line break falls directly before the ADR value continues, so a
    // parser that ended the parameters at the first colon would also shift every address
    // component.
    EXPECT_EQ(work.MailingLabel(), (QStringList{S("Mail Drop: TNE QB"), S("Any Town, CA")}));
    EXPECT_EQ(work.Street(), S("123 Main Street"));
    EXPECT_EQ(work.Country(), S("U.S.A."));
    EXPECT_EQ(work.AddressType(), ftWork);
    // "Prefeitura" holds PREF and "Homestead" HOME: the label's words are no parameters.
    const TvAddress &other = *c.Addresses().GetItem(1);
    // Inside a parameter value the caret is an escape as well: "^'" stands for a double quote,
    // which could not appear there as itself, and "^^" for a single caret. So "^'7^' ^^" reads as
    // "7" in quotes, a blank and one caret.
    EXPECT_EQ(other.MailingLabel(), (QStringList{S("Prefeitura"), S("Homestead Road \"7\" ^")}));
    EXPECT_FALSE(other.Preferred());
    // TYPE follows LABEL on this line, so the type is found only if parsing goes on after the
    // closing quote.
    EXPECT_EQ(other.AddressType(), ftWork);
    EXPECT_EQ(other.City(), S("Recife"));
}

TEST(vCardReader, UnfoldsContinuationLinesAndSoftLineBreaks)
{
    TvCard card;
    const TvContact &c = ReadOne(card,
                                 S("VERSION:3.0\r\nNOTE:Uma nota muito \r\n  longa\\; com ponto e v\r\n\tírgula\r\n"
                                   "ORG:Lopes\r\n , Lda."));
    // In 3.0 unfolding removes the line break and exactly one blank or tab. "muito " followed by a
    // line that starts with two blanks keeps two of the three, and the tab inside "vírgula"
    // vanishes.
    EXPECT_EQ(c.Note(), QStringList{S("Uma nota muito  longa; com ponto e vírgula")});
    EXPECT_EQ(c.Company(), S("Lopes, Lda."));
    const TvContact &v21 = ReadOne(card, S("VERSION:2.1\r\nFN:Ana\r\n Silva\r\n"
                                           "ADR;ENCODING=QUOTED-PRINTABLE:;;Rua com um nome compr=\r\nido;Faro;;;"));
    // In 2.1 the blank that starts the continuation line is part of the text, so the two names
    // stay apart; under the 3.0 rule they would run together. A quoted-printable soft break is
    // different again: the "=" and the line break go and nothing is put in their place.
    EXPECT_EQ(v21.FullName(), S("Ana Silva"));
    EXPECT_EQ(v21.Addresses().GetItem(0)->Street(), S("Rua com um nome comprido"));
    EXPECT_EQ(v21.Addresses().GetItem(0)->City(), S("Faro"));
}

TEST(vCardReader, DecodesQuotedPrintableInTheCharsetOfTheLine)
{
    TvCard card;
    const TvContact &c = ReadOne(card, S("VERSION:2.1\r\n"
                                         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Jo=C3=A3o\r\n"
                                         "ORG;ENCODING=QUOTED-PRINTABLE:Caf=E9 =80\r\n"
                                         "NOTE;CHARSET=utf-8;encoding=quoted-printable:a=3D41=0D=0Ab=\r\n"
                                         "c=3B d"));
    EXPECT_EQ(c.FullName(), S("João"));
    // Byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so this value
    // shows which of the two is used when the line has no CHARSET.
    EXPECT_EQ(c.Company(), S("Café €"));
    // Decoding must run once: "=3D41" becomes "=41", and a second pass would turn that into "A".
    // The semicolon written as "=3B" is text and does not end the note, as a bare one would.
    EXPECT_EQ(c.Note(), (QStringList{S("a=41"), S("bc; d")}));
}

TEST(vCardReader, ReadsPhotosByValueByAddressAndAsDataUris)
{
    const QByteArray jpeg = FixtureBytes("photo.jpg");
    // With an empty fixture the comparisons below would compare nothing with nothing, so the test
    // stops here instead.
    ASSERT_FALSE(jpeg.isEmpty());
    const QString data = Base64Encode(QString::fromLatin1(jpeg));
    TvCard card;
    // The data is cut in three: the second piece is folded with a blank, the third starts at the
    // margin with no fold mark at all. The reader has to join both and still see X-FOO as a new
    // property.
    const TvContact &split = ReadOne(card, S("PHOTO;ENCODING=b;TYPE=GIF:") + data.left(20) + S("\r\n ")
                                               + data.mid(20, 20) + S("\r\n") + data.mid(40) + S("\r\nX-FOO:bar"));
    EXPECT_EQ(split.PhotoStr(), data);
    // PhotoType repeats what the line declares, while the kind of the graphic comes from the
    // bytes; GIF and JPEG differ here to prove that neither is derived from the other.
    EXPECT_EQ(split.PhotoType(), itGIF);
    EXPECT_EQ(split.Photo().Kind(), TGraphicKind::JPEG);
    EXPECT_EQ(split.Photo().SaveToBytes(), jpeg);

    const TvContact &uri = ReadOne(card, S("PHOTO;VALUE=uri;TYPE=PNG:https://example.pt/a.png"));
    EXPECT_EQ(uri.PhotoEncoding(), feExternalURL);
    EXPECT_EQ(uri.PhotoURL(), QLatin1String("https://example.pt/a.png"));
    EXPECT_EQ(uri.PhotoType(), itPNG);
    // A photo given by address has no inline data, so PhotoStr stays empty and the address is kept
    // in PhotoURL.
    EXPECT_TRUE(uri.PhotoStr().isEmpty());

    const TvContact &dataUri = ReadOne(card, S("VERSION:4.0\r\nPHOTO:data:image/gif;base64,") + data);
    EXPECT_EQ(dataUri.PhotoEncoding(), feInternalBase64);
    EXPECT_EQ(dataUri.PhotoType(), itGIF);
    EXPECT_EQ(dataUri.Photo().SaveToBytes(), jpeg);

    // A photo far longer than one line of 65535 characters arrives whole.
    const QByteArray big = jpeg + QByteArray(100000, 'x');
    const TvContact &large = ReadOne(card, S("PHOTO;ENCODING=b;TYPE=JPEG:") + Base64Encode(QString::fromLatin1(big)));
    EXPECT_EQ(large.Photo().SaveToBytes(), big);
}

TEST(vCardReader, InsertingKeepsTheContactsAlreadyThere)
{
    TvCard card;
    InsertBytes(card, "BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n");
    // Sets the Base64 text by hand on a contact that is already there. The check after the insert
    // expects it to be still without a graphic: inserting decodes the photos of the cards it adds
    // and leaves earlier contacts alone.
    card.vContacts().GetItem(0)->SetPhotoStr(Base64Encode(QString::fromLatin1(FixtureBytes("photo.jpg"))));
    InsertBytes(card, FixtureBytes("contacts-30.vcf"));
    // Two contacts from before plus the four of the fixture; index 2 is therefore the first one
    // from the file.
    ASSERT_EQ(card.vContacts().Count(), 6);
    EXPECT_FALSE(card.vContacts().GetItem(0)->Photo().HasGraphic());
    EXPECT_EQ(card.vContacts().GetItem(2)->Photo().Kind(), TGraphicKind::JPEG);

    card.LoadFromFile(FixturePath("contacts-21.vcf"));

    // A label never lands on an address of the card before.
    const TvContact &first = ReadOne(card, S("VERSION:2.1\r\nADR:;;Rua X;;;;\r\nEND:VCARD\r\n"
                                             "BEGIN:VCARD\r\nVERSION:2.1\r\nLABEL:outro cartão"));
    EXPECT_EQ(card.vContacts().Count(), 2);
    EXPECT_TRUE(first.Addresses().GetItem(0)->MailingLabel().isEmpty());
    // A load that fails still empties the list: the two contacts counted just before are gone, so
    // a caller cannot count on the old contents after the exception.
    EXPECT_THROW(card.LoadFromFile(FixturePath("missing.vcf")), EStreamError);
    EXPECT_EQ(card.vContacts().Count(), 0);
}

TEST(vCardReader, ReadsAPhoneExportOfVersion21)
{
    TvCard card;
    card.LoadFromFile(FixturePath("contacts-21.vcf"));
    // ASSERT ends the test at once when the count is wrong; the lines after it dereference items
    // by index.
    ASSERT_EQ(card.vContacts().Count(), 2);
    const TvContact &c = *card.vContacts().GetItem(0);
    EXPECT_EQ(c.vCardVersion(), vv21);
    EXPECT_EQ(c.LastName(), S("Conceição"));
    EXPECT_EQ(c.FirstName(), S("João"));
    EXPECT_EQ(c.MiddleName(), S("Maria"));
    EXPECT_EQ(c.FullName(), S("João Maria Conceição"));
    EXPECT_EQ(c.Company(), S("Padaria São Jorge"));
    ASSERT_EQ(c.PhoneNumbers().Count(), 3);
    EXPECT_TRUE(c.PhoneNumbers().GetItem(0)->Preferred());
    EXPECT_EQ(c.PhoneNumbers().GetItem(2)->PhoneType(), TvPhoneTypes{ptFax});
    EXPECT_EQ(c.Emails().GetItem(0)->EmailAddress(), QLatin1String("joao.conceicao@example.pt"));
    ASSERT_EQ(c.Addresses().Count(), 1);
    const TvAddress &a = *c.Addresses().GetItem(0);
    EXPECT_EQ(a.Street(), S("Rua António José de Almeida, nº 12, 2º Esq."));
    EXPECT_EQ(a.City(), S("Setúbal"));
    EXPECT_EQ(a.PostCode(), S("2900-123"));
    EXPECT_EQ(a.Country(), S("Portugal"));
    EXPECT_EQ(a.MailingLabel(), (QStringList{S("Rua António José de Almeida"), S("2900-123 Setúbal")}));
    EXPECT_EQ(c.Note(), (QStringList{S("Cliente desde 2019."), S("Entregas à terça.")}));
    EXPECT_EQ(DateTimeFromDelphi(c.BirthDay()), When(1980, 4, 15));
    EXPECT_EQ(c.Photo().SaveToBytes(), FixtureBytes("photo.jpg"));
    EXPECT_EQ(card.vContacts().GetItem(1)->Emails().GetItem(0)->EmailType(), ftWork);
    // A file that reads without trouble leaves no notes; the streamed text shows them if there are
    // some.
    EXPECT_TRUE(card.ReadNotes().isEmpty()) << card.ReadNotes().join(u'\n').toStdString();
}

TEST(vCardReader, ReadsAWindows1252FileWithoutCharset)
{
    TvCard card;
    card.LoadFromFile(FixturePath("contacts-21-ansi.vcf"));
    ASSERT_EQ(card.vContacts().Count(), 1);
    const TvContact &c = *card.vContacts().GetItem(0);
    EXPECT_EQ(c.LastName(), S("Gonçalves"));
    EXPECT_EQ(c.FullName(), S("Inês Gonçalves"));
    EXPECT_EQ(c.Company(), S("Café Central, Lda."));
    EXPECT_EQ(c.Addresses().GetItem(0)->Street(), S("Praça do Comércio 1"));
    EXPECT_EQ(c.Addresses().GetItem(0)->AddressType(), ftWork);
    // The euro sign tells Windows-1252 from Latin-1, which has no such character; the accented
    // letters are the same in both.
    EXPECT_EQ(c.Note(), QStringList{S("Preço especial: 5 € por caixa.")});
    EXPECT_EQ(DateTimeFromDelphi(c.Updated()), When(2024, 1, 2, 3, 4, 5));
}

TEST(vCardReader, ReadsAnAddressBookExportOfVersion30)
{
    TvCard card;
    card.LoadFromFile(FixturePath("contacts-30.vcf"));
    ASSERT_EQ(card.vContacts().Count(), 4);
    const TvContact &c = *card.vContacts().GetItem(0);
    EXPECT_EQ(c.ProdID(), QLatin1String("-//Example Corp.//Address Book 14.0//EN"));
    EXPECT_EQ(c.Company(), S("Lopes, Lda."));
    EXPECT_EQ(c.JobTitle(), S("Diretor técnico"));
    ASSERT_EQ(c.Emails().Count(), 2);
    EXPECT_EQ(c.Emails().GetItem(0)->EmailAddress(), QLatin1String("rui.lopes@example.pt"));
    EXPECT_TRUE(c.Emails().GetItem(0)->Preferred());
    EXPECT_EQ(c.Emails().GetItem(1)->EmailType(), ftHome);
    ASSERT_EQ(c.Addresses().Count(), 1);
    EXPECT_EQ(c.Addresses().GetItem(0)->Number(), S("Edifício B"));
    EXPECT_EQ(c.Addresses().GetItem(0)->Street(), S("Avenida da Boavista 1234"));
    EXPECT_TRUE(c.Addresses().GetItem(0)->Preferred());
    EXPECT_EQ(c.Note(),
              (QStringList{S("Reunião mensal na primeira segunda-feira."),
                           S("Ligar antes das 10h; portaria fecha às 18h."), S("Levar os catálogos novos.")}));
    EXPECT_EQ(c.Categories(), (QStringList{S("Fornecedores"), S("Clientes VIP"), S("Porto")}));
    // EXPECT_EQ allows no tolerance on floating-point values, so the text has to be parsed to the
    // very double the compiler makes of this literal.
    EXPECT_EQ(c.GeoLocation().Latitude(), 41.1579);
    EXPECT_EQ(c.ID(), QLatin1String("4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"));
    EXPECT_EQ(c.SocialProfile().Count(), 1);
    EXPECT_EQ(c.Photo().SaveToBytes(), FixtureBytes("photo.jpg"));
    EXPECT_EQ(DateTimeFromDelphi(c.BirthDay()), When(1975, 11, 30));

    EXPECT_EQ(card.vContacts().GetItem(1)->PhotoURL(), QLatin1String("https://photos.example.com/carla.jpg"));
    EXPECT_EQ(card.vContacts().GetItem(1)->PhoneNumbers().GetItem(0)->PhoneNumber(), QLatin1String("225 000 444"));
    // TIFF is recognised and kept as its bytes; WebP is not: its text stays for the writer.
    EXPECT_EQ(card.vContacts().GetItem(2)->Photo().Kind(), TGraphicKind::TIFF);
    const TvContact &webp = *card.vContacts().GetItem(3);
    EXPECT_FALSE(webp.Photo().HasGraphic());
    EXPECT_TRUE(webp.PhotoStr().startsWith(QLatin1String("UklGR")));
    // Notes number contacts from 1, so the contact at index 3 appears as number 4. The TIFF
    // contact before it leaves no note.
    ASSERT_EQ(card.ReadNotes().size(), 1);
    EXPECT_TRUE(card.ReadNotes().at(0).startsWith(QLatin1String("Contacto 4:")));
}

TEST(vCardReader, ReadsAFileOfVersion40)
{
    TvCard card;
    card.LoadFromFile(FixturePath("contacts-40.vcf"));
    ASSERT_EQ(card.vContacts().Count(), 2);
    const TvContact &c = *card.vContacts().GetItem(0);
    EXPECT_EQ(c.vCardVersion(), vv40);
    EXPECT_EQ(c.LastName(), S("Almeida"));
    EXPECT_EQ(c.Company(), S("Almeida & Filhos"));
    const TvPhone &phone = *c.PhoneNumbers().GetItem(0);
    EXPECT_EQ(phone.PhoneNumber(), QLatin1String("+351-930-000-555"));
    // One phone can have several kinds at once; they are compared as a set, while the preference
    // is kept apart from it.
    EXPECT_EQ(phone.PhoneType(), (TvPhoneTypes{ptCell, ptVoice}));
    EXPECT_TRUE(phone.Preferred());
    EXPECT_EQ(c.Emails().GetItem(0)->EmailType(), ftWork);
    EXPECT_EQ(c.Addresses().GetItem(0)->MailingLabel(), (QStringList{S("Rua das Flores 7"), S("3000-001 Coimbra")}));
    EXPECT_EQ(c.Addresses().GetItem(0)->City(), S("Coimbra"));
    EXPECT_EQ(c.GeoLocation().Longitude(), -8.4103);
    // Zero means that no birthday was set.
    EXPECT_EQ(c.BirthDay(), 0);
    EXPECT_EQ(c.PhotoType(), itPNG);
    EXPECT_EQ(c.Photo().SaveToBytes(), FixtureBytes("photo.png"));
    const TvContact &bruno = *card.vContacts().GetItem(1);
    EXPECT_EQ(bruno.PhotoEncoding(), feExternalURL);
    EXPECT_EQ(bruno.PhotoURL(), QLatin1String("https://photos.example.com/bruno.jpg"));
    EXPECT_EQ(card.ReadNotes().size(), 1);
}

TEST(vCardReader, FallsBackToByteOrderMarksAndWindows1252)
{
    TvCard card;
    const QString text = S("BEGIN:VCARD\r\nFN:Inês\r\nEND:VCARD\r\n");
    // The byte order mark FF FE announces little-endian UTF-16, so the loop appends the low byte
    // of each unit before the high one. ASCII letters then have a zero high byte, which is why the
    // text is built and passed as a QByteArray and not as a C string.
    QByteArray utf16le("\xFF\xFE");
    for (const QChar c : text)
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    InsertBytes(card, utf16le);
    InsertBytes(card, "\xEF\xBB\xBF" + text.toUtf8());
    // EA followed by "s" is not valid UTF-8, and there is no byte order mark, so the reader has to
    // fall back to Windows-1252, where EA is "ê". The hex escape ends before the "s" because that
    // is no hex digit.
    InsertBytes(card, "BEGIN:VCARD\r\nFN:In\xEAs\r\nEND:VCARD\r\n");
    ASSERT_EQ(card.vContacts().Count(), 3);
    // InsertBytes adds up, so the three encodings of the same card stand at indexes 0 to 2 and
    // must give the same name.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(card.vContacts().GetItem(i)->FullName(), S("Inês")) << i;
}

TEST(vCardReader, ReadsAPhoneExportWithQuotedPrintableUtf8Names)
{
    TvCard card;
    card.LoadFromFile(FixturePath("phone-21-qp.vcf"));
    ASSERT_EQ(card.vContacts().Count(), 2);
    const TvContact &c = *card.vContacts().GetItem(0);
    EXPECT_EQ(c.LastName(), S("Álvares"));
    EXPECT_EQ(c.FirstName(), S("José"));
    EXPECT_EQ(c.MiddleName(), S("António"));
    EXPECT_EQ(c.FullName(), S("José António Álvares"));
    const TvAddress &a = *c.Addresses().GetItem(0);
    EXPECT_EQ(a.Street(), S("Travessa do Cais 3, 1.º Dto."));
    EXPECT_EQ(a.Region(), S("Açores"));
    EXPECT_EQ(a.Country(), S("Portugal"));
    EXPECT_EQ(c.Note(), (QStringList{S("Entregar às 9h."), S("Não tocar à campainha.")}));
    // "=3D" and "=0D" are part of the address here and must come through undecoded, even in a card
    // whose names are quoted-printable.
    EXPECT_EQ(c.WebsiteURL(), S("https://loja.example.pt/cliente?ref=3D0A12&ver=0D"));
    EXPECT_TRUE(c.PhoneNumbers().GetItem(0)->Preferred());
    // Soft line breaks that split the bytes of one character.
    const TvContact &greek = *card.vContacts().GetItem(1);
    // Each Greek letter takes two bytes in UTF-8. The lines must be joined and turned into bytes
    // before the charset is applied; decoding line by line would spoil each letter that a break
    // cuts in half.
    EXPECT_EQ(greek.LastName(), S("Παπαδόπουλος"));
    EXPECT_EQ(greek.FirstName(), S("Γιώργος"));
    EXPECT_EQ(greek.FullName(), S("Γιώργος Παπαδόπουλος"));
    EXPECT_TRUE(card.ReadNotes().isEmpty()) << card.ReadNotes().join(u'\n').toStdString();
}

TEST(vCardReader, ReadsAGroupedAddressBookExportOfVersion30)
{
    TvCard card;
    card.LoadFromFile(FixturePath("address-book-30.vcf"));
    ASSERT_EQ(card.vContacts().Count(), 2);
    const TvContact &c = *card.vContacts().GetItem(0);
    EXPECT_EQ(c.Company(), S("Doe, Smith & Partners"));
    EXPECT_EQ(c.JobTitle(), S("Head of R&D, EMEA"));
    ASSERT_EQ(c.Emails().Count(), 1);
    EXPECT_TRUE(c.Emails().GetItem(0)->Preferred());
    ASSERT_EQ(c.PhoneNumbers().Count(), 2);
    EXPECT_EQ(c.PhoneNumbers().GetItem(0)->PhoneNumber(), S("+1 555 0100"));
    ASSERT_EQ(c.Addresses().Count(), 2);
    const TvAddress &home = *c.Addresses().GetItem(0);
    // The line break lies inside a single component, so the city after it must still be found in
    // its own place.
    EXPECT_EQ(home.Street(), S("Street4\nBuilding 6"));
    EXPECT_EQ(home.City(), S("Springfield"));
    EXPECT_EQ(home.AddressType(), ftHome);
    EXPECT_TRUE(home.Preferred());
    const TvAddress &work = *c.Addresses().GetItem(1);
    EXPECT_EQ(work.Street(), S("Silicon Alley 5,"));
    EXPECT_EQ(work.Country(), S("United States"));
    EXPECT_EQ(work.AddressType(), ftWork);
    // The last item has to keep its backslashes: a reader that mistook part of an escaped pair for
    // another escape would damage the share path.
    EXPECT_EQ(c.Note(), (QStringList{S("First line"), S("Second line, with a comma; and a semicolon"),
                                     S("Share: \\\\fs01\\contacts")}));
    EXPECT_EQ(c.WebsiteURL(), S("https://example.com/profile?id=3D7&lang=0A"));
    EXPECT_EQ(c.Categories(), (QStringList{S("Work"), S("Friends")}));

    // The shape desktop mail programs write: no separators after the given name.
    const TvContact &jane = *card.vContacts().GetItem(1);
    EXPECT_EQ(jane.LastName(), S("Doe"));
    EXPECT_EQ(jane.FirstName(), S("Jane"));
    EXPECT_EQ(jane.Addresses().GetItem(0)->Street(), S("Rua do Ouro 12\n3.º andar"));
    EXPECT_EQ(jane.Addresses().GetItem(0)->PostCode(), S("1100-060"));
}

TEST(vCardReader, ReadsAnAddressBookExportOfVersion40)
{
    TvCard card;
    card.LoadFromFile(FixturePath("address-book-40.vcf"));
    ASSERT_EQ(card.vContacts().Count(), 1);
    const TvContact &c = *card.vContacts().GetItem(0);
    EXPECT_EQ(c.ID(), S("f81d4fae-7dec-11d0-a765-00a0c91e6bf6"));
    EXPECT_EQ(c.LastName(), S("Public"));
    EXPECT_EQ(c.MiddleName(), S("Quinlan"));
    EXPECT_EQ(c.FullName(), S("Mr. John Q. Public, Esq."));
    EXPECT_EQ(c.Company(), S("ABC, Inc."));
    EXPECT_EQ(c.PhoneNumbers().GetItem(0)->PhoneNumber(), S("+1-555-555-5555"));
    ASSERT_EQ(c.Addresses().Count(), 2);
    const TvAddress &work = *c.Addresses().GetItem(0);
    // Each line break in the label starts a new item, whereas commas stay inside their line, as do
    // the two blanks before the post code.
    EXPECT_EQ(work.MailingLabel(), (QStringList{S("Mr. John Q. Public, Esq."), S("Mail Drop: TNE QB"),
                                                S("123 Main Street"), S("Any Town, CA  91921-1234"), S("U.S.A.")}));
    EXPECT_EQ(work.Street(), S("123 Main Street"));
    EXPECT_EQ(work.PostCode(), S("91921-1234"));
    EXPECT_EQ(work.AddressType(), ftWork);
    const TvAddress &home = *c.Addresses().GetItem(1);
    EXPECT_EQ(home.MailingLabel(), (QStringList{S("Prefeitura Municipal"), S("Praça da Sé 1")}));
    // The label's first word contains PREF, so this fails if label text is searched for
    // parameters.
    EXPECT_FALSE(home.Preferred());
    EXPECT_EQ(home.AddressType(), ftHome);
    EXPECT_EQ(home.Number(), S("Bloco A\nSala 3"));
    EXPECT_EQ(home.City(), S("São Paulo"));
    // "\N" and "\n" both occur in this path as plain text. They stay intact only if each escaped
    // backslash is resolved together with its partner before the letter after it is looked at.
    EXPECT_EQ(c.Note(), (QStringList{S("Met at the conference."), S("Keeps notes in C:\\Notes\\new.")}));
    EXPECT_EQ(c.WebsiteURL(), S("https://example.com/?a=3D&b=0A"));
    EXPECT_EQ(DateTimeFromDelphi(c.Updated()), When(2024, 1, 15, 10, 15, 0));
}

} // namespace
