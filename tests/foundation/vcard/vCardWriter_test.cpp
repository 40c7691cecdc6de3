/*
 * Checks the text that TvCard writes for a contact, the bytes it saves to streams and files, and
 * the XML form of a contact's lists. The first tests fill a fresh contact, pass it through
 * ContactToString and compare single lines. The file tests save and then compare bytes, inodes and
 * thrown errors, and the round trips load saved text into a second card and compare the two. Saves
 * that must meet folder or file rights go through SaveOutcomeWithoutRoot, which may run them in a
 * child process, so just an exit code and the files themselves come back. SaveRights sets those
 * rights up before each test and loosens them afterwards.
 */
#include "foundation/util/MyUtils.h"
#include "foundation/vcard/vCard.h"
#include "foundation/vcard/vCardBase64.h"
#include "platform/core/Win1252.h"
#include "tests/common/TestSupport.h"
#include "tests/foundation/vcard/vCardTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vcardtest;

// Decodes a literal as UTF-8, so that accented names and paths in the tests arrive as the right
// characters; QLatin1String would turn each byte of "ê" into a character of its own.
QString S(const char *AUtf8)
{
    return QString::fromUtf8(AUtf8);
}

// The LF-ended lines of a contact's text.
QStringList Lines(TvCard &ACard, TvContact &AContact)
{
    // Splitting at the LF alone leaves a CR on the end of any line that the writer closes with
    // CRLF. The external photo line further down is therefore expected with a trailing "\r".
    return ACard.ContactToString(AContact).split(u'\n');
}

// The line of a contact's text that starts with APrefix; empty when there is none.
QString LineStarting(TvCard &ACard, TvContact &AContact, const QString &APrefix)
{
    // The first match wins, so a prefix must be long enough to be unique: "N:" finds the name
    // line, while a bare "N" could also stop at NOTE.
    for (const QString &line : Lines(ACard, AContact))
        if (line.startsWith(APrefix))
            return line;
    return {};
}

// The contact has no update time, so REV comes from the clock and can be matched by its shape
// alone. The split gives seven items with END:VCARD last, which also shows that ContactToString
// puts no line end after the final line.
TEST(vCardWriter, WritesTheLinesOfANewContactInOrder)
{
    TvCard card;
    TvContact c;
    c.SetFullName(S("Ana Silva"));
    const QStringList lines = Lines(card, c);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.mid(0, 4), (QStringList{S("BEGIN:VCARD"), S("VERSION:3.0"), S("N:;;;;"), S("FN:Ana Silva")}));
    EXPECT_TRUE(QRegularExpression(S("^REV:\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(lines[4]).hasMatch())
        << lines[4].toStdString();
    EXPECT_EQ(lines.mid(5), (QStringList{S("SORT-STRING:Ana Silva"), S("END:VCARD")}));

    // A full name of blanks counts as missing, and FN is then put together from the first and last
    // names.
    c.SetFullName(S("  "));
    c.SetFirstName(S("Ana"));
    c.SetLastName(S("Silva"));
    EXPECT_EQ(LineStarting(card, c, S("FN:")), S("FN:Ana Silva"));
    // With both names empty, just the joining space is left, so the line is "FN: " and is still
    // written.
    TvContact nameless;
    EXPECT_EQ(LineStarting(card, nameless, S("FN:")), S("FN: "));
    c.SetCompany(S("Lopes, Lda."));
    EXPECT_EQ(LineStarting(card, c, S("ORG")), S("ORG:Lopes\\, Lda."));
    // The clock time goes out unshifted although the line ends in Z: 05:06:07 in the local
    // QDateTime is expected as 05:06:07Z.
    c.SetUpdated(DateTimeToDelphi(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))));
    // A year below 1000 is padded to four digits, 980 becoming 0980, since the date has no
    // separators to tell the year from the month.
    c.SetBirthDay(DateTimeToDelphi(QDateTime(QDate(980, 4, 5), QTime())));
    EXPECT_EQ(LineStarting(card, c, S("REV")), S("REV:2021-03-04T05:06:07Z"));
    EXPECT_EQ(LineStarting(card, c, S("BDAY")), S("BDAY:09800405"));
}

// One row of the phone table: the version, types and preference to set on a phone, and the
// complete TEL line expected for them.
struct TPhoneCase
{
    TvCardVersion version;
    TvPhoneTypes types;
    bool preferred;
    const char *line;
};

class PhoneLines : public testing::TestWithParam<TPhoneCase>
{};

// The contact has a single phone, so the first line starting with TEL is the one under test.
TEST_P(PhoneLines, FollowTheVersion)
{
    TvCard card;
    TvContact c;
    c.SetvCardVersion(GetParam().version);
    TvPhone *p = c.PhoneNumbers().Add();
    p->SetPhoneNumber(S("123"));
    p->SetPhoneType(GetParam().types);
    p->SetPreferred(GetParam().preferred);
    EXPECT_EQ(LineStarting(card, c, S("TEL")), QLatin1String(GetParam().line));
}

// Version 2.1 takes bare type names and a bare PREF; 3.0 puts TYPE= before the list and gives PREF
// a TYPE parameter of its own. An empty set of types leaves the parameter out altogether, giving
// "TEL:123".
INSTANTIATE_TEST_SUITE_P(vCardWriter, PhoneLines,
                         testing::Values(TPhoneCase{vv21, {ptVoice, ptCell}, true, "TEL;VOICE,CELL;PREF:123"},
                                         TPhoneCase{vv30, {ptVoice, ptCell}, true, "TEL;TYPE=VOICE,CELL;TYPE=PREF:123"},
                                         TPhoneCase{vv30, {}, false, "TEL:123"},
                                         TPhoneCase{
                                             vv40, {ptText, ptTextPhone}, false, "TEL;TYPE=TEXT,TEXTPHONE:123"}));

// The type ftOther has no name to write and leaves an empty "TYPE=" behind, while an email whose
// type was never set goes out as HOME. Both lines are compared as a list, so their order and
// number count as well.
TEST(vCardWriter, WritesEmailsWithTheirTypeParameter)
{
    TvCard card;
    TvContact c;
    TvEmail *other = c.Emails().Add();
    other->SetEmailAddress(S("a@example.pt"));
    other->SetEmailType(ftOther);
    c.Emails().Add()->SetEmailAddress(S("b@example.pt"));
    QStringList emails = Lines(card, c).filter(QRegularExpression(S("^EMAIL")));
    EXPECT_EQ(emails, (QStringList{S("EMAIL;TYPE=INTERNET;TYPE=:a@example.pt"),
                                   S("EMAIL;TYPE=INTERNET;TYPE=HOME:b@example.pt")}));
    // In 2.1 the same parameters lose their "TYPE=" and the preference stands between INTERNET and
    // the type.
    c.SetvCardVersion(vv21);
    c.Emails().GetItem(1)->SetPreferred(true);
    emails = Lines(card, c).filter(QRegularExpression(S("^EMAIL")));
    EXPECT_EQ(emails[1], S("EMAIL;INTERNET;PREF;HOME:b@example.pt"));
}

TEST(vCardWriter, WritesAddressComponentsAsQuotedPrintable)
{
    TvCard card;
    TvContact c;
    TvAddress *a = c.Addresses().Add();
    // 76 letters and the "a" fill the 77 characters before the soft break, so both spaces of "a b
    // c" land after it and are expected as =20.
    const QString street = QString(76, u'r') + S("a b c");
    a->SetStreet(street);
    // An equals sign starts an escape in quoted-printable text, so a literal one has to go out as
    // =3D.
    a->SetCity(S("x=y"));
    a->SetCountry(S("Espanha"));
    const QString text = card.ContactToString(c);
    // A soft break after the 77th character; a space after it is escaped, one before it not.
    const QString expectedStreet = QString(76, u'r') + S("a=\r\n=20b=20c");
    EXPECT_TRUE(text.contains(S("ADR;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE;TYPE=HOME:;;") + expectedStreet
                              + S(";x=3Dy;;;Espanha\n")))
        << text.toStdString();

    // The semicolon inside the street becomes =3B; left bare it would be taken for the separator
    // between address components and push the city one place on. "ã" fits Windows-1252 and goes
    // out as the single byte E3.
    a->SetStreet(S("Rua a=b; 1"));
    a->SetCity(S("São Paulo"));
    EXPECT_TRUE(card.ContactToString(c).contains(S(":;;Rua a=3Db=3B 1;S=E3o Paulo;")));
    // "Ł" and "ź" have no place in Windows-1252, so the charset of the whole line changes to UTF-8
    // and each accented letter takes two bytes: Ł is C5 81, ó is C3 B3 and ź is C5 BA.
    a->SetCity(S("Łódź"));
    EXPECT_TRUE(card.ContactToString(c).contains(
        S("ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE;TYPE=HOME:;;Rua a=3Db=3B 1;=C5=81=C3=B3d=C5=BA;")));

    // Before 4.0 the mailing label is a line of its own, with a CRLF, written =0D=0A, after each
    // label line including the last.
    a->MailingLabel() << S("Rua A") << S("Lisboa");
    EXPECT_EQ(LineStarting(card, c, S("LABEL")), S("LABEL;ENCODING=QUOTED-PRINTABLE:Rua A=0D=0ALisboa=0D=0A"));
    // In 4.0 the label moves into a quoted parameter of ADR, its line ends written as \n, and the
    // separate LABEL line must be gone so that the label is not given twice.
    c.SetvCardVersion(vv40);
    EXPECT_TRUE(LineStarting(card, c, S("ADR")).contains(S(";LABEL=\"Rua A\\nLisboa\\n\":")));
    EXPECT_TRUE(LineStarting(card, c, S("LABEL")).isEmpty());
}

// One row of the value table. The fill function sets a single property on an empty contact, prefix
// picks its line out of the text, and line is the exact result expected.
struct TLineCase
{
    TvCardVersion version;
    void (*fill)(TvContact &);
    const char *prefix;
    const char *line;
};

// "=3D" and "0A" are plain characters of the address here; a writer or reader that took them for
// escapes would alter the link.
void UrlWithEscapeLookalikes(TvContact &c)
{
    c.SetWebsiteURL(S("http://x/?a=3D&b=0A"));
}
void FullNameWithEscapeLookalikes(TvContact &c)
{
    c.SetFullName(S("Soma=3D=0D"));
}
void EmailWithEquals(TvContact &c)
{
    c.Emails().Add()->SetEmailAddress(S("a=3D@example.pt"));
}
void FullNameOnTwoLines(TvContact &c)
{
    c.SetFullName(S("Ana\r\nSilva"));
}
void CompanyWithBackslash(TvContact &c)
{
    c.SetCompany(S("A\\B, Lda."));
}
// Semicolons part the components of N, so one inside the last name needs a backslash, and a
// backslash has to be doubled to stay distinct from that escape.
void NameWithSeparators(TvContact &c)
{
    c.SetLastName(S("Silva; Costa\\"));
}
void UrlOnTwoLines(TvContact &c)
{
    c.SetWebsiteURL(S("http://x/\n=y"));
}
// Covers the characters that matter inside a quoted parameter: the quote would end it and the
// caret is its escape sign, so they become ^' and ^^. Colon, semicolon and equals sign may stay
// bare between the quotes.
void LabelWithPunctuation(TvContact &c)
{
    c.Addresses().Add()->MailingLabel() << S("Caixa: 5; Piso=2") << S("Rua \"A\" ^ C:\\novo");
}

// GoogleTest finds this overload by its argument type and uses it to name the case in its output;
// without it the struct would be printed as raw bytes.
void PrintTo(const TLineCase &ACase, std::ostream *AOut)
{
    *AOut << ACase.line;
}

class OrdinaryLines : public testing::TestWithParam<TLineCase>
{};

// Values go out as they are; only a line break, which would end the line, is escaped: "\n"
// in 3.0 and 4.0, a line marked quoted-printable in 2.1.
TEST_P(OrdinaryLines, KeepTheirValuesAsTheyAre)
{
    TvCard card;
    TvContact c;
    c.SetvCardVersion(GetParam().version);
    GetParam().fill(c);
    EXPECT_EQ(LineStarting(card, c, S(GetParam().prefix)), S(GetParam().line));
}

// The same full name with a CRLF gives "Ana\nSilva" with a backslash escape in 3.0 and =0D=0A in
// 2.1. The URL line goes over to quoted-printable in 3.0 as well, and then its own equals sign
// must be escaped too: a line feed followed by "=y" becomes =0A=3Dy.
INSTANTIATE_TEST_SUITE_P(
    vCardWriter, OrdinaryLines,
    testing::Values(TLineCase{vv30, UrlWithEscapeLookalikes, "URL", "URL;WORK:http://x/?a=3D&b=0A"},
                    TLineCase{vv21, UrlWithEscapeLookalikes, "URL", "URL;WORK:http://x/?a=3D&b=0A"},
                    TLineCase{vv40, FullNameWithEscapeLookalikes, "FN", "FN:Soma=3D=0D"},
                    TLineCase{vv30, EmailWithEquals, "EMAIL", "EMAIL;TYPE=INTERNET;TYPE=HOME:a=3D@example.pt"},
                    TLineCase{vv30, FullNameOnTwoLines, "FN", "FN:Ana\\nSilva"},
                    TLineCase{vv21, FullNameOnTwoLines, "FN", "FN;ENCODING=QUOTED-PRINTABLE:Ana=0D=0ASilva"},
                    TLineCase{vv30, CompanyWithBackslash, "ORG", "ORG:A\\\\B\\, Lda."},
                    TLineCase{vv40, NameWithSeparators, "N:", "N:Silva\\; Costa\\\\;;;;"},
                    TLineCase{vv30, UrlOnTwoLines, "URL", "URL;WORK;ENCODING=QUOTED-PRINTABLE:http://x/=0A=3Dy"},
                    TLineCase{vv40, LabelWithPunctuation, "ADR",
                              "ADR;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE;TYPE=HOME;"
                              "LABEL=\"Caixa: 5; Piso=2\\nRua ^'A^' ^^ C:\\\\novo\\n\":;;;;;;"}));

// A raw line break in these values would start a new property, such as the TEL:1 hidden in the
// link, or close the card early. Each bad value is made good before the next is set, so every
// throw can come from one field alone.
TEST(vCardWriter, RefusesLineBreaksWhereAValueHasNoFormForThem)
{
    TvCard card;
    TvContact c;
    c.SetID(S("a\nb"));
    EXPECT_THROW(card.ContactToString(c), EConvertError);
    c.SetID(S("ab"));
    TvSocialItem *s = c.SocialProfile().Add();
    s->SetURI(S("https://x/\r\nTEL:1"));
    EXPECT_THROW(card.ContactToString(c), EConvertError);
    s->SetURI(S("https://x/"));
    card.SetProdID(S("-//A\n//B"));
    EXPECT_THROW(card.ContactToString(c), EConvertError);
    card.SetProdID(S("-//A//B"));
    c.SetPhotoEncoding(feExternalURL);
    c.SetPhotoURL(S("https://x/a.jpg\nEND:VCARD"));
    EXPECT_THROW(card.ContactToString(c), EConvertError);
}

TEST(vCardWriter, WritesNotesCategoriesAndPositions)
{
    TvCard card;
    TvContact c;
    // Each note line is closed by its own line break, the last one too, so two lines give two "\n"
    // marks.
    c.Note() << S("a") << S("b");
    EXPECT_EQ(LineStarting(card, c, S("NOTE")), S("NOTE:a\\nb\\n"));
    c.SetvCardVersion(vv21);
    EXPECT_EQ(LineStarting(card, c, S("NOTE")), S("NOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab=0D=0A"));

    // An entry with a space or a quote is wrapped in quotes and its inner quotes are doubled, so
    // a"b becomes "a""b"; a single plain word such as Porto stays bare.
    c.Categories() << S("Clientes VIP") << S("Porto") << S("a\"b");
    EXPECT_EQ(LineStarting(card, c, S("CATEGORIES")), S("CATEGORIES:\"Clientes VIP\",Porto,\"a\"\"b\""));

    // Portuguese writes decimals with a comma. Under this locale the test shows that coordinates
    // keep the point, without which "38,5" could not be told from two numbers.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    c.GeoLocation().SetLatitude(38.5);
    // A latitude without a longitude is no position, so no GEO line is written until both are set.
    EXPECT_TRUE(LineStarting(card, c, S("GEO")).isEmpty());
    c.GeoLocation().SetLongitude(-9.25);
    c.SetvCardVersion(vv30);
    EXPECT_EQ(LineStarting(card, c, S("GEO")), S("GEO:38.5;-9.25"));
    // 4.0 writes a geo: URI with a comma between the numbers in place of the semicolon.
    c.SetvCardVersion(vv40);
    EXPECT_EQ(LineStarting(card, c, S("GEO")), S("GEO:geo:38.5,-9.25"));
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}

TEST(vCardWriter, WritesThePhotoInLinesOf74Characters)
{
    TvCard card;
    TvContact c;
    // 150 characters split into 74, 74 and 2. Each piece follows a CRLF and one leading space,
    // which marks it as a continuation; the space is not part of the 74.
    const QString data = QString(150, u'A');
    c.SetPhotoStr(data);
    QString text = card.ContactToString(c);
    const QString header = S("PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n");
    ASSERT_TRUE(text.contains(header)) << text.toStdString();
    const QString body = text.mid(text.indexOf(header) + header.size());
    EXPECT_EQ(body, S(" ") + data.left(74) + S("\r\n ") + data.mid(74, 74) + S("\r\n AA\r\nEND:VCARD"));

    // In 4.0 an extra LF stands between the header and the first data line.
    c.SetvCardVersion(vv40);
    EXPECT_TRUE(card.ContactToString(c).contains(S("PHOTO;ENCODING=BASE64;TYPE=JPEG:\n\r\n A")));
    c.SetvCardVersion(vv21);
    // A real picture names its own type and uses "b" as the name of the encoding. Latin-1 maps
    // each picture byte to one character, so the expected Base64 is made from the unchanged bytes.
    TPicture png;
    png.LoadFromBytes(TGraphicKind::PNG, FixtureBytes("photo.png"));
    c.SetPhoto(&png);
    text = card.ContactToString(c);
    EXPECT_TRUE(text.contains(S("PHOTO;ENCODING=b;TYPE=PNG:\r\n ")
                              + Base64Encode(QString::fromLatin1(png.SaveToBytes())).left(74)));

    // With an external photo the address replaces the data on the header line, and the CR of its
    // line end stays on after the split.
    c.SetPhotoEncoding(feExternalURL);
    c.SetPhotoURL(S("https://example.pt/a.png"));
    EXPECT_EQ(LineStarting(card, c, S("PHOTO")), S("PHOTO;VALUE=URL;TYPE=PNG:https://example.pt/a.png\r"));
}

TEST(vCardWriter, PhotoTextOfAnUnknownFormatComesBackAsItWas)
{
    // Text that is no picture stays for the writer; in 4.0 its lines follow an empty line, and
    // one holding a colon once read back as a property of its own (here a second card).
    for (const TvCardVersion version : {vv21, vv30, vv40}) {
        TvCard card;
        TvContact &c = *card.vContacts().Add();
        c.SetvCardVersion(version);
        // 16 and 80 characters come before "m1.BEGIN:VCARD", so with 74 to a line that ending
        // falls in the second line, where a reader that misses the continuation would see a colon
        // and a property name.
        c.SetPhotoStr(S("UklGRjQAAABXRUJQ") + QString(80, u'A') + S("m1.BEGIN:VCARD"));
        TvCard back;
        InsertBytes(back, card.SaveToString().toUtf8());
        ASSERT_EQ(back.vContacts().Count(), 1) << version;
        EXPECT_EQ(back.vContacts().GetItem(0)->PhotoStr(), c.PhotoStr()) << version;
    }
}

// The string form holds LF alone, while streams and files close each card with CRLF but keep LF
// between the property lines. A card without contacts gives an empty text, and saving it to a
// stream still has to remove what the stream held.
TEST(vCardWriter, SavesCardsToStringsStreamsAndFiles)
{
    TvCard card;
    EXPECT_TRUE(card.SaveToString().isEmpty());
    QBuffer empty;
    empty.open(QIODevice::ReadWrite);
    empty.write("old");
    card.SaveToStream(empty);
    EXPECT_TRUE(empty.data().isEmpty());

    card.SetProdID(S("-//Trovelink//PT"));
    card.vContacts().Add()->SetFullName(S("Inês"));
    card.vContacts().Add()->SetFullName(S("Rui"));
    const QString text = card.SaveToString();
    EXPECT_EQ(text.count(S("END:VCARD\n")), 2);
    EXPECT_EQ(text.count(S("PRODID:-//Trovelink//PT\n")), 2);
    EXPECT_FALSE(text.contains(u'\r'));
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    // The older text must be gone after the save. Comparing the stream with a newly made file
    // below would show anything left over.
    stream.write("a longer text that was there before the card was written");
    card.SaveToStream(stream);
    EXPECT_FALSE(stream.data().startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(stream.data().endsWith("END:VCARD\r\n"));
    EXPECT_EQ(stream.data().count("END:VCARD\r\n"), 2);
    EXPECT_TRUE(stream.data().contains(S("FN:Inês\n").toUtf8()));

    tltest::TTempFolder folder;
    const QString path = folder.filePath(S("cartões.vcf"));
    card.SaveToFile(path);
    EXPECT_EQ(tltest::ReadFileBytes(path), stream.data());
    EXPECT_THROW(card.SaveToFile(folder.filePath(S("no/such/folder.vcf"))), EStreamError);

    // Saving a single contact uses Windows-1252, so "ê" is the one byte EA, whereas the whole-card
    // save above writes it as UTF-8 without a byte order mark.
    const QString one = folder.filePath(S("um.vcf"));
    card.SaveToFile(one, *card.vContacts().GetItem(0));
    const QByteArray ansi = tltest::ReadFileBytes(one);
    EXPECT_TRUE(ansi.contains("FN:In\xEAs\n"));
    EXPECT_TRUE(ansi.endsWith("END:VCARD\r\n"));
    // A file that cannot be made is reported by the one-contact save too (it once returned
    // quietly, as if the card had been saved).
    EXPECT_THROW(card.SaveToFile(folder.filePath(S("no/such/folder.vcf")), *card.vContacts().GetItem(0)), EStreamError);
}

// How a save ended, as a child process can report it in its exit code.
enum TSaveOutcome { kSaved = 0, kStreamError = 1, kConvertError = 2, kOtherError = 3, kNoChild = 4 };

// Turns the way a save ended into a small number that fits an exit code. The last handler takes in
// everything else, because an exception leaving this function in the forked child would unwind
// into a second copy of the test run.
int SaveOutcome(const std::function<void()> &ASave)
{
    try {
        ASave();
        return kSaved;
    } catch (const EStreamError &) {
        return kStreamError;
    } catch (const EConvertError &) {
        return kConvertError;
    } catch (...) {
        return kOtherError;
    }
}

// Root may make files in any folder, so under root the save runs in a child process that has
// dropped to the "nobody" account, for which the folder's rights hold; as any other user it
// runs here. No file system call is faked.
int SaveOutcomeWithoutRoot(const std::function<void()> &ASave)
{
    // The effective user decides what the file system permits, so that is the one asked for here.
    if (::geteuid() != 0)
        return SaveOutcome(ASave);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: once the user is changed the process may no longer change its groups,
        // so setuid comes last, and a failed step stops the chain. The child leaves through _exit,
        // which skips exit handlers, static destructors and the flushing of output buffers copied
        // from the parent.
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped ? SaveOutcome(ASave) : kNoChild);
    }
    int status = 0;
    // A child that was killed by a signal has no exit code of its own. It is reported as kNoChild,
    // so that a crash cannot pass for one of the save results.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return kNoChild;
    return WEXITSTATUS(status);
}

// Tells a file rewritten in place from one replaced by a new file of the same name: the first
// keeps its inode number. Gives 0 when the path cannot be examined.
ino_t Inode(const QString &APath)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(APath).constData(), &info) == 0 ? info.st_ino : 0;
}

// Each set names both owner and others. An ordinary user runs the save as the owner of the files,
// while a child that gave up root meets them as one of the others, and both must face the same
// rights.
const QFile::Permissions kEveryone = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther;
const QFile::Permissions kReadOnly = QFile::ReadOwner | QFile::ReadOther;
// Without the write right on a folder, the files in it can be reached and opened, but none can be
// created, renamed or removed.
const QFile::Permissions kNoCreate = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions kOpen = kNoCreate | QFile::WriteOwner | QFile::WriteOther;

// Gives each test a card with one contact and folders whose rights are set on purpose. SetUp first
// proves that an unprivileged save works where it is permitted, so a later refusal can be put down
// to the rights under test.
class SaveRights : public testing::Test
{
protected:
    void SetUp() override
    {
        // The unprivileged child has to pass through this outer folder to reach the ones inside,
        // so others get the right to read and enter it but not to write.
        ASSERT_TRUE(QFile::setPermissions(fFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                              | QFile::ReadOther | QFile::ExeOther));
        fCard.vContacts().Add()->SetFullName(S("Inês Gonçalves"));
        // A fixed time keeps REV the same at each write; with the clock, two saves a second apart
        // would differ and the byte comparisons would fail.
        fCard.vContacts().GetItem(0)->SetUpdated(45000.25);
        // Where new files may be made, the unprivileged save works as ever.
        const QString open = Folder(S("aberta"), kOpen, {}, {}) + S("/novo.vcf");
        // The assertion is fatal, so when this trial save does not work the test body is not run
        // at all.
        ASSERT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(open); }), kSaved)
            << "the temporary folder must be reachable for the unprivileged user";
        EXPECT_EQ(tltest::ReadFileBytes(open), CardBytes());
    }
    void TearDown() override
    {
        // The folders must be writable again for the temporary folder to go.
        for (const QString &path : fMade)
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A folder with the given rights for everyone, holding the given files (contents "antes"
    // and a good deal more, so that a shorter text must cut it).
    QString Folder(const QString &AName, QFile::Permissions AFolderRights, const QStringList &AFiles,
                   QFile::Permissions AFileRights)
    {
        const QString path = fFolder.filePath(AName);
        EXPECT_TRUE(QDir().mkpath(path));
        for (const QString &name : AFiles) {
            // The files are written before any right is taken away, and the folder's own rights
            // come last, because a folder without the write right would not let its owner make
            // them.
            EXPECT_TRUE(tltest::WriteFileBytes(path + u'/' + name, "antes" + QByteArray(4000, '.')));
            EXPECT_TRUE(QFile::setPermissions(path + u'/' + name, AFileRights));
        }
        EXPECT_TRUE(QFile::setPermissions(path, AFolderRights));
        // Remembered for TearDown, which gives the owner full rights again, starting with the
        // folder made last.
        fMade.prepend(path);
        return path;
    }
    // The bytes that a whole-card save to a file must produce, taken from the stream form. It runs
    // in the test process and needs no rights on disk.
    QByteArray CardBytes() const
    {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        fCard.SaveToStream(buffer);
        return buffer.data();
    }

    tltest::TTempFolder fFolder;
    TvCard fCard;
    // Paths of the folders whose rights TearDown has to restore before fFolder is destroyed.
    QStringList fMade;
};

TEST_F(SaveRights, AFolderWithoutCreateRightsGetsTheWritableFileRewrittenInPlace)
{
    // The folder's name has a dot and spaces and the file's an accent, so the path handling is
    // tried along with the rights.
    const QString folder = Folder(S("pasta v2.1 sem criação"), kNoCreate, {S("cartões.vcf"), S("um.vcf")}, kEveryone);
    const QString cards = folder + S("/cartões.vcf");
    const QString one = folder + S("/um.vcf");
    const ino_t cardsInode = Inode(cards);
    TvContact &contact = *fCard.vContacts().GetItem(0);

    // The old file holds 4005 bytes. Equal contents afterwards mean that it was cut to the new
    // length, and an equal inode that it is still the same file.
    EXPECT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(cards); }), kSaved);
    EXPECT_EQ(tltest::ReadFileBytes(cards), CardBytes());
    EXPECT_EQ(Inode(cards), cardsInode);
    EXPECT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(one, contact); }), kSaved);
    EXPECT_EQ(tltest::ReadFileBytes(one), ToAnsi(fCard.ContactToString(contact) + S("\r\n")));
    // Nothing else was left in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // A value that cannot be written leaves the old text as it was.
    const QByteArray before = tltest::ReadFileBytes(cards);
    // The line break in the ID makes the writer throw. With no room for a second file, an old text
    // cut before the new one was complete would be lost.
    contact.SetID(S("a\nb"));
    EXPECT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(cards); }), kConvertError);
    EXPECT_EQ(tltest::ReadFileBytes(cards), before);
    // The contact must be writable again, or the next saves would end with a conversion error and
    // hide the stream error they are meant to show.
    contact.SetID(QString());

    // A file that is not there cannot be made: reported, not skipped.
    EXPECT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(folder + S("/novo.vcf")); }), kStreamError);
    EXPECT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(folder + S("/novo.vcf"), contact); }), kStreamError);
    EXPECT_FALSE(QFile::exists(folder + S("/novo.vcf")));
}

TEST_F(SaveRights, AReadOnlyFileIsRefusedNotReplaced)
{
    // In a folder open to everyone a save could swap in a new file and so get past the read-only
    // right of the old one. Both ways of saving must refuse instead.
    const QString folder = Folder(S("pasta.aberta"), kOpen, {S("só leitura.vcf")}, kReadOnly);
    const QString name = folder + S("/só leitura.vcf");
    const QByteArray before = tltest::ReadFileBytes(name);
    EXPECT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(name); }), kStreamError);
    EXPECT_EQ(SaveOutcomeWithoutRoot([&] { fCard.SaveToFile(name, *fCard.vContacts().GetItem(0)); }), kStreamError);
    EXPECT_EQ(tltest::ReadFileBytes(name), before);
}

TEST_F(SaveRights, AWindows1252FileRefusesACharacterItCannotCarry)
{
    const QString name = fFolder.filePath(S("um contacto.vcf"));
    TvContact &contact = *fCard.vContacts().GetItem(0);
    contact.SetCompany(S("Łódź Sp. z o.o."));
    // Rights play no part here, so the save runs in this process. The missing file afterwards
    // shows that a refused character leaves no empty or partial file behind.
    EXPECT_EQ(SaveOutcome([&] { fCard.SaveToFile(name, contact); }), kConvertError);
    EXPECT_FALSE(QFile::exists(name));
    // The UTF-8 card carries it.
    fCard.SaveToFile(name);
    TvCard back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.vContacts().GetItem(0)->Company(), S("Łódź Sp. z o.o."));
}

// Builds a contact with every field that the writer writes and the reader reads back.
void FillContact(TvContact &c, TvCardVersion AVersion)
{
    // The version has to suit the test that calls this, since it decides how the values below are
    // escaped; the values themselves are the same for each version.
    c.SetvCardVersion(AVersion);
    c.SetLastName(S("Conceição"));
    c.SetFirstName(S("João"));
    c.SetMiddleName(S("Maria\\Rosa"));
    c.SetFullName(S("João Maria Conceição"));
    c.SetCompany(S("Padaria São Jorge, Lda.; Vendas"));
    // A line break inside a single-line field must survive as \n or as quoted-printable, depending
    // on the version.
    c.SetJobTitle(S("Gerente\nde loja"));
    c.SetNickName(S("Joca; o padeiro"));
    c.SetSortString(S("Conceição: João; \"Joca\""));
    // Text that reads like quoted-printable or backslash escapes, in lines of every kind.
    c.SetWebsiteURL(S("https://example.pt/?a=3D&b=0A&c=0D"));
    c.SetID(S("4fbe8971"));
    c.SetBirthDay(DateTimeToDelphi(QDateTime(QDate(1980, 4, 15), QTime())));
    // REV is written in whole seconds, so the time has no fraction that would be lost and make the
    // comparison fail.
    c.SetUpdated(DateTimeToDelphi(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    c.Note() << S("Entregas à terça; pagamento = 30 dias.") << S("Pasta C:\\notas\\novo =0A");
    c.Categories() << S("Clientes VIP") << S("Porto");
    c.GeoLocation().SetLatitude(41.1579);
    c.GeoLocation().SetLongitude(-8.6291);
    TvEmail *e = c.Emails().Add();
    e->SetEmailAddress(S("joao@example.pt"));
    e->SetEmailType(ftWork);
    e->SetPreferred(true);
    c.Emails().Add()->SetEmailAddress(S("casa@example.pt"));
    TvPhone *p = c.PhoneNumbers().Add();
    p->SetPhoneNumber(S("+351 912 345 678"));
    p->SetPhoneType({ptCell, ptVoice});
    p->SetPreferred(true);
    c.PhoneNumbers().Add()->SetPhoneNumber(S("213 456 789"));
    TvAddress *a = c.Addresses().Add();
    // At 87 characters the street is longer than the 77 that fit before a soft break, so reading
    // it back also joins the broken line again, accents and comma included.
    a->SetStreet(S("Rua António José de Almeida, nº 12, 2º Esq. (entrada pelas traseiras, junto à farmácia)"));
    a->SetNumber(S("Bloco B\\2"));
    a->SetCity(S("Setúbal"));
    a->SetPostCode(S("2900-123"));
    a->SetCountry(S("Portugal"));
    a->SetRegion(S("Setúbal"));
    a->SetPOBox(S("Apartado 7"));
    a->SetAddressType(ftWork);
    a->SetPreferred(true);
    a->MailingLabel() << S("Rua António José de Almeida") << S("2900-123 Setúbal")
                      << S("Caixa: 5; Piso=2 \"B\" ^ C:\\novo");
    // A label whose words hold PREF and HOME, on an address that is neither.
    TvAddress *other = c.Addresses().Add();
    // Its label lines go into a parameter in 4.0, where a plain search for PREF or HOME in the
    // parameters would wrongly mark this address as preferred or as a home address.
    other->SetStreet(S("Praça da Sé 1"));
    other->SetAddressType(ftOther);
    other->MailingLabel() << S("Prefeitura Municipal") << S("Homestead Road");
    TvSocialItem *s = c.SocialProfile().Add();
    s->SetService(S("twitter"));
    s->SetUser(S("joca"));
    s->SetURI(S("https://twitter.com/joca"));
    TPicture photo;
    photo.LoadFromBytes(TGraphicKind::JPEG, FixtureBytes("photo.jpg"));
    c.SetPhoto(&photo);
}

class RoundTrip : public testing::TestWithParam<TvCardVersion>
{};

// Saves two contacts to a file, loads them into an empty card and compares field by field. The
// second contact shows that the first one ended where it should and passed nothing on.
TEST_P(RoundTrip, ReadsBackWhatWasWritten)
{
    TvCard card;
    card.SetProdID(S("-//Trovelink//PT"));
    FillContact(*card.vContacts().Add(), GetParam());
    TvContact &w = *card.vContacts().GetItem(0);
    card.vContacts().Add()->SetFullName(S("Segundo"));
    tltest::TTempFolder folder;
    const QString path = folder.filePath(S("ida-e-volta.vcf"));
    card.SaveToFile(path);

    TvCard back;
    back.LoadFromFile(path);
    // Stops the test on a wrong count, because the items fetched below would otherwise not be
    // there to compare.
    ASSERT_EQ(back.vContacts().Count(), 2);
    EXPECT_TRUE(back.ReadNotes().isEmpty()) << back.ReadNotes().join(u'\n').toStdString();
    const TvContact &r = *back.vContacts().GetItem(0);
    EXPECT_EQ(r.vCardVersion(), GetParam());
    // These getters share one signature, so their member pointers fit one list and are called on
    // both contacts; fields of other types are compared one by one below.
    for (auto field :
         {&TvContact::LastName, &TvContact::FirstName, &TvContact::MiddleName, &TvContact::FullName,
          &TvContact::Company, &TvContact::JobTitle, &TvContact::NickName, &TvContact::WebsiteURL, &TvContact::ID})
        EXPECT_EQ((r.*field)(), (w.*field)());
    EXPECT_EQ(r.ProdID(), S("-//Trovelink//PT"));
    // 4.0 writes the sort string as a parameter of N, which is not read.
    if (GetParam() != vv40) {
        EXPECT_EQ(r.SortString(), w.SortString());
    }
    EXPECT_EQ(r.BirthDay(), w.BirthDay());
    EXPECT_EQ(r.Updated(), w.Updated());
    EXPECT_EQ(r.Note(), w.Note());
    EXPECT_EQ(r.Categories(), w.Categories());
    // The numbers are compared exactly, so the text must hold enough digits to give the same
    // double back.
    EXPECT_EQ(r.GeoLocation().Latitude(), w.GeoLocation().Latitude());
    EXPECT_EQ(r.GeoLocation().Longitude(), w.GeoLocation().Longitude());
    ASSERT_EQ(r.Emails().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.Emails().GetItem(i)->EmailAddress(), w.Emails().GetItem(i)->EmailAddress());
        EXPECT_EQ(r.Emails().GetItem(i)->EmailType(), w.Emails().GetItem(i)->EmailType());
        EXPECT_EQ(r.Emails().GetItem(i)->Preferred(), w.Emails().GetItem(i)->Preferred());
        EXPECT_EQ(r.PhoneNumbers().GetItem(i)->PhoneNumber(), w.PhoneNumbers().GetItem(i)->PhoneNumber());
        EXPECT_EQ(r.PhoneNumbers().GetItem(i)->PhoneType(), w.PhoneNumbers().GetItem(i)->PhoneType());
        EXPECT_EQ(r.PhoneNumbers().GetItem(i)->Preferred(), w.PhoneNumbers().GetItem(i)->Preferred());
        // The field type of a phone is not written.
        EXPECT_EQ(r.PhoneNumbers().GetItem(i)->FieldType(), ftOther);
    }
    ASSERT_EQ(r.Addresses().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TvAddress &ra = *r.Addresses().GetItem(i);
        const TvAddress &wa = *w.Addresses().GetItem(i);
        // Compares the seven text parts one at a time, so a part that slipped into its neighbour's
        // place shows up.
        for (auto field : {&TvAddress::Street, &TvAddress::Number, &TvAddress::City, &TvAddress::PostCode,
                           &TvAddress::Country, &TvAddress::Region, &TvAddress::POBox})
            EXPECT_EQ((ra.*field)(), (wa.*field)()) << i;
        EXPECT_EQ(ra.AddressType(), wa.AddressType()) << i;
        EXPECT_EQ(ra.Preferred(), wa.Preferred()) << i;
        EXPECT_EQ(ra.MailingLabel(), wa.MailingLabel()) << i;
    }
    ASSERT_EQ(r.SocialProfile().Count(), 1);
    EXPECT_EQ(r.SocialProfile().GetItem(0)->User(), S("joca"));
    EXPECT_EQ(r.Photo(), w.Photo());
    EXPECT_EQ(back.vContacts().GetItem(1)->FullName(), S("Segundo"));
}

INSTANTIATE_TEST_SUITE_P(vCardWriter, RoundTrip, testing::Values(vv21, vv30, vv40),
                         [](const testing::TestParamInfo<TvCardVersion> &AInfo) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names, so each version becomes a plain tag such as V21.
                             return std::string(AInfo.param == vv21 ? "V21" : AInfo.param == vv30 ? "V30" : "V40");
                         });

TEST(vCardWriter, FixturesSurviveAWriteAndARead)
{
    for (const char *name : {"contacts-21.vcf", "contacts-21-ansi.vcf", "contacts-30.vcf", "contacts-40.vcf",
                             "phone-21-qp.vcf", "address-book-30.vcf", "address-book-40.vcf"}) {
        TvCard first;
        // Each fixture goes through read, write and read. What is compared is the text of the two
        // readings, not the fixture itself, whose layout may differ from the writer's.
        first.LoadFromFile(FixturePath(name));
        // A contact without REV would be stamped with the clock at each write.
        for (int i = 0; i < first.vContacts().Count(); ++i)
            if (first.vContacts().GetItem(i)->Updated() == 0)
                first.vContacts().GetItem(i)->SetUpdated(45000.25);
        TvCard second;
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        first.SaveToStream(buffer);
        // Reading has to start again at the first byte, as the save has moved the position in the
        // buffer.
        buffer.seek(0);
        second.LoadFromStream(buffer);
        ASSERT_EQ(second.vContacts().Count(), first.vContacts().Count()) << name;
        for (int i = 0; i < first.vContacts().Count(); ++i) {
            // Both lists have the same length by now, so one index reaches the matching contact in
            // each card.
            TvContact &a = *first.vContacts().GetItem(i);
            TvContact &b = *second.vContacts().GetItem(i);
            // The text is written a second time from what was read back: it must not change.
            EXPECT_EQ(first.ContactToString(a), second.ContactToString(b)) << name << " " << i;
            EXPECT_EQ(a.PhotoStr(), b.PhotoStr()) << name << " " << i;
        }
    }
}

TEST(vCardXmlLists, EmailsGoToXmlAndBack)
{
    TvContact c;
    TvEmail *e = c.Emails().Add();
    e->SetEmailAddress(S("rui@example.pt"));
    e->SetEmailType(ftWork);
    e->SetPreferred(true);
    const QString xml = c.Emails().ToXml();
    // The list is wrapped in a collection element with four spaces of indent for each level and
    // CRLF line ends, and a true Boolean is written as -1.
    EXPECT_TRUE(xml.contains(S("<webdavcollection>\r\n    <emails>\r\n        <email>\r\n"
                               "            <emailaddress>rui@example.pt</emailaddress>\r\n"
                               "            <emailtype>WORK</emailtype>\r\n"
                               "            <preferred>-1</preferred>\r\n")))
        << xml.toStdString();
    EXPECT_FALSE(xml.contains(S("\n\n")));
    TvContact other;
    // Two empty items stand in the list beforehand; a count of one after loading proves that the
    // load replaces the list and does not add to it.
    other.Emails().Add();
    other.Emails().Add();
    other.Emails().LoadFromXml(xml);
    ASSERT_EQ(other.Emails().Count(), 1);
    EXPECT_EQ(other.Emails().GetItem(0)->EmailAddress(), S("rui@example.pt"));
    EXPECT_EQ(other.Emails().GetItem(0)->EmailType(), ftWork);
    EXPECT_TRUE(other.Emails().GetItem(0)->Preferred());
}

TEST(vCardXmlLists, PhonesAndAddressesKeepEveryField)
{
    TvContact c;
    TvPhone *p = c.PhoneNumbers().Add();
    p->SetPhoneNumber(S("912"));
    // Seven phone types are shared out over two phones with none in common, so a type that is lost
    // or carried over to the next phone makes the sets differ.
    p->SetPhoneType({ptText, ptFax, ptTextPhone});
    p->SetFieldType(ftOther);
    c.PhoneNumbers().Add()->SetPhoneType({ptVoice, ptCell, ptVideo, ptPager});
    TvAddress *a = c.Addresses().Add();
    a->SetPOBox(S("Apartado 7"));
    // The angle brackets and the ampersand are markup in XML and must be escaped on the way out to
    // come back as the same text.
    a->SetStreet(S("Rua <A> & Filhos"));
    a->SetCountry(S("Portugal"));
    a->SetAddressType(ftOther);
    a->MailingLabel() << S("Rua A") << S("Lisboa");

    TvContact back;
    back.PhoneNumbers().LoadFromXml(c.PhoneNumbers().ToXml());
    ASSERT_EQ(back.PhoneNumbers().Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(back.PhoneNumbers().GetItem(i)->PhoneType(), c.PhoneNumbers().GetItem(i)->PhoneType());
    EXPECT_EQ(back.PhoneNumbers().GetItem(0)->FieldType(), ftOther);
    EXPECT_EQ(back.PhoneNumbers().GetItem(0)->PhoneNumber(), S("912"));
    back.Addresses().LoadFromXml(c.Addresses().ToXml());
    ASSERT_EQ(back.Addresses().Count(), 1);
    EXPECT_EQ(back.Addresses().GetItem(0)->POBox(), S("Apartado 7"));
    EXPECT_EQ(back.Addresses().GetItem(0)->Street(), S("Rua <A> & Filhos"));
    EXPECT_EQ(back.Addresses().GetItem(0)->AddressType(), ftOther);
    EXPECT_EQ(back.Addresses().GetItem(0)->MailingLabel(), a->MailingLabel());
}

// The steps share one contact, and each load starts from what the one before left in the list, so
// their order matters for the counts.
TEST(vCardXmlLists, LoadingChecksNamesBooleansAndWellFormedness)
{
    TvContact c;
    c.Emails().Add();
    // An empty text is no error: it simply leaves the list empty.
    c.Emails().LoadFromXml(QString());
    EXPECT_EQ(c.Emails().Count(), 0);
    // Element names are matched by case, so "Emails" is not the list being looked for and its item
    // is passed over.
    c.Emails().LoadFromXml(S("<r><Emails><email><emailaddress>a</emailaddress></email></Emails></r>"));
    EXPECT_EQ(c.Emails().Count(), 0);
    // The name of the root element does not matter and the unknown "other" element is skipped.
    // "Sim", Portuguese for yes, counts as true and 0 as false.
    c.Emails().LoadFromXml(S("<x><emails><email><preferred>Sim</preferred></email>"
                             "<email><preferred>0</preferred><other>z</other></email></emails></x>"));
    ASSERT_EQ(c.Emails().Count(), 2);
    EXPECT_TRUE(c.Emails().GetItem(0)->Preferred());
    EXPECT_FALSE(c.Emails().GetItem(1)->Preferred());
    // Case is ignored for the words, the accented letter included, so "NÃO" is read as no.
    c.Emails().LoadFromXml(S("<x><emails><email><preferred>NÃO</preferred></email></emails></x>"));
    EXPECT_FALSE(c.Emails().GetItem(0)->Preferred());

    // A bad Boolean stops the load; the items before it stay.
    EXPECT_THROW(c.Emails().LoadFromXml(S("<x><emails><email><emailaddress>a</emailaddress></email>"
                                          "<email><preferred>yes</preferred></email></emails></x>")),
                 EConvertError);
    // The second item is in the list before its Boolean is read, so it stays there too and the
    // count is two.
    EXPECT_EQ(c.Emails().Count(), 2);
    EXPECT_EQ(c.Emails().GetItem(0)->EmailAddress(), S("a"));

    // The list held two items until now. It is emptied even though the text cannot be parsed, so a
    // failed load does not keep the old items.
    EXPECT_THROW(c.Emails().LoadFromXml(S("<x><emails><email>")), EXmlParseError);
    EXPECT_EQ(c.Emails().Count(), 0);
    // This text is well formed, but it declares an entity of its own and uses it in a value, and
    // the load refuses it with the same error as broken XML.
    EXPECT_THROW(c.Emails().LoadFromXml(S("<!DOCTYPE x [<!ENTITY e \"a\">]><x><emails><email><emailaddress>&e;"
                                          "</emailaddress></email></emails></x>")),
                 EXmlParseError);
    EXPECT_EQ(c.Emails().Count(), 0);
}

} // namespace
