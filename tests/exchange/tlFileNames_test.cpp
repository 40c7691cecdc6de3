// Names that come from outside: what is kept of them and what is refused.

#include "exchange/tlFileNames.h"

#include "tests/exchange/ExchangeTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(SafeFileName, KeepsOnlyABareName)
{
    const std::pair<QString, QString> cases[] = {
        {u"20240105_093015123-0-LJ_2-Envio_diario.7z"_s, u"20240105_093015123-0-LJ_2-Envio_diario.7z"_s},
        {u"tabela ção €.xsv"_s, u"tabela ção €.xsv"_s},
        {u"..x.."_s, u"..x.."_s},
        {u"../../etc/passwd"_s, u"passwd"_s},
        {u"/etc/passwd"_s, u"passwd"_s},
        {u"C:\\Windows\\win.ini"_s, u"win.ini"_s},
        {u"..\\..\\x.xsv"_s, u"x.xsv"_s},
        {u"a/b/"_s, QString()},
        {u".."_s, QString()},
        {u"x/.."_s, QString()},
        {u"."_s, QString()},
        {QString(), QString()},
        {u"a\r\nDELE b"_s, QString()},
        {u"a"_s + QChar(0) + u"b"_s, QString()},
        {u"tab\there"_s, QString()},
    };
    for (const auto &[name, expected] : cases) {
        EXPECT_EQ(ExtractSafeFileName(name), expected) << name.toStdString();
        EXPECT_EQ(IsSafeFileName(name), !expected.isEmpty() && expected == name) << name.toStdString();
    }
}

TEST(FileMask, WildcardsWithoutRegardToCase)
{
    struct TCase
    {
        QString Name;
        QString Mask;
        bool Matches;
    };
    const TCase cases[] = {
        {u"a.7z"_s, u"*.7z"_s, true},      {u"A.7Z"_s, u"*.7z"_s, true},
        {u"a.7z.tmp"_s, u"*.7z"_s, false}, {u"a.7z.7z"_s, u"*.7z"_s, true},
        {u"semponto"_s, u"*"_s, true},     {u"semponto"_s, u"*.*"_s, false},
        {u"x.xsv"_s, u"?.xsv"_s, true},    {u"xy.xsv"_s, u"?.xsv"_s, false},
        {u"[a].xsv"_s, u"[a]*"_s, true},   {u"b.xsv"_s, u"[ab]*"_s, false},
        {u"ção.XSV"_s, u"ÇÃO.*"_s, true},  {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab"_s, u"*a*a*a*a*a*a*a*a*c"_s, false},
        {QString(), u"*"_s, true},         {u"x"_s, QString(), true},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(MatchesFileMask(c.Name, c.Mask), c.Matches) << c.Name.toStdString() << " " << c.Mask.toStdString();
}

TEST(EscapedFileName, NoNameBreaksALogLine)
{
    const std::pair<QString, QString> cases[] = {
        {u"20240105_093015123-0-LJ_2-Envio ção €.7z"_s, u"20240105_093015123-0-LJ_2-Envio ção €.7z"_s},
        {u"a\r\nERRORS: b.7z"_s, u"a\\r\\nERRORS: b.7z"_s},
        {u"tab\there"_s, u"tab\\there"_s},
        {u"a"_s + QChar(0) + QChar(0x1B) + QChar(0x7F) + QChar(0x85) + u"b"_s, u"a\\x00\\x1b\\x7f\\x85b"_s},
        {u"a"_s + QChar(0x2028) + QChar(0x2029) + u"b"_s, u"a\\u2028\\u2029b"_s},
        // A server's byte that is no UTF-8 shows as itself; a character beyond the BMP stays.
        {NameFromServerBytes("C\xe2mbios.7z"), u"C\\xe2mbios.7z"_s},
        {u"a\U0001F600b"_s, u"a\U0001F600b"_s},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(EscapeControlCharacters(name), expected) << expected.toStdString();
}

// A server's name comes back as its bytes whatever they are: UTF-8 as text, any other byte
// kept as it came, so that the name asked for is the name listed.
TEST(ServerFileName, TheBytesOfANameComeBackAsTheyWere)
{
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        QString Text; // empty: only the round trip
    } cases[] = {
        {"UTF-8", "20240105_093015123-0-LJ1-C\xc3\xa2mbios.7z", u"20240105_093015123-0-LJ1-Câmbios.7z"_s},
        {"Windows-1252", "20240105_093015123-0-LJ1-C\xe2mbios.7z",
         u"20240105_093015123-0-LJ1-C"_s + QChar(0xDCE2) + u"mbios.7z"_s},
        {"four bytes", "a\xf0\x9f\x98\x80.7z", u"a\U0001F600.7z"_s},
        {"a sequence cut short", "a\xe2\x82.7z", u"a"_s + QChar(0xDCE2) + QChar(0xDC82) + u".7z"_s},
        {"an overlong slash",
         "a\xc0\xaf"
         "b",
         u"a"_s + QChar(0xDCC0) + QChar(0xDCAF) + u"b"_s},
        {"an encoded surrogate",
         "a\xed\xb2\x80"
         "b",
         {}},
        {"past U+10FFFF", "\xf4\x90\x80\x80", {}},
        {"bytes never UTF-8", "\xff\xfe\x80\xc1", {}},
        {"a continuation first",
         "\x80"
         "abc",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString text = NameFromServerBytes(c.Bytes);
        if (!c.Text.isEmpty()) {
            EXPECT_EQ(text, c.Text);
        }
        EXPECT_EQ(NameToServerBytes(text), c.Bytes);
        EXPECT_FALSE(text.contains(QChar(0xFFFD)));
    }
    // A name of the program's own (no escaped byte) goes as UTF-8.
    EXPECT_EQ(NameToServerBytes(u"LJ 1/Câmbios \U0001F600.7z"_s), u"LJ 1/Câmbios \U0001F600.7z"_s.toUtf8());
}

// The names a file set aside takes beside one of its name: the number before the extension,
// within the 255 bytes of a file name however long the name, no character cut in half.
TEST(NumberedFileName, ANumberBeforeTheExtensionWithinTheBytesOfAName)
{
    EXPECT_EQ(NumberedFileName(u"bad.7z"_s, 1), u"bad.7z"_s);
    EXPECT_EQ(NumberedFileName(u"bad.7z"_s, 2), u"bad (2).7z"_s);
    EXPECT_EQ(NumberedFileName(u"a.b c.xsv"_s, 12), u"a.b c (12).xsv"_s);
    EXPECT_EQ(NumberedFileName(u"sem extensão"_s, 3), u"sem extensão (3)"_s);
    EXPECT_EQ(NumberedFileName(u".7z"_s, 2), u".7z (2)"_s);
    for (const QString &unit : {u"x"_s, u"ç"_s, u"日"_s, u"\U0001F600"_s}) {
        SCOPED_TRACE(unit.toStdString());
        QString name;
        while (name.toUtf8().size() + unit.toUtf8().size() + 3 <= 255)
            name += unit;
        name += u".7z"_s;
        const QString numbered = NumberedFileName(name, 999);
        EXPECT_LE(numbered.toUtf8().size(), 255);
        EXPECT_GT(numbered.toUtf8().size(), 255 - 4 - 6);
        EXPECT_TRUE(numbered.endsWith(u" (999).7z"_s)) << numbered.toStdString();
        EXPECT_TRUE(name.startsWith(numbered.chopped(9)));
        EXPECT_EQ(QString::fromUtf8(numbered.toUtf8()), numbered) << "no character cut in half";
    }
}
