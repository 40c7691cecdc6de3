/*
 * Checks the text and hex helpers by their results on ordinary and edge-case input: empty text,
 * null buffers, unpaired quotes, odd digit counts and characters outside ASCII. The tests share no
 * state, so they can run in any order. The hex helpers come in two byte orders, which must not be
 * mixed: HexToBytes, AnsiToHex and HexToAnsi follow the text from left to right, while
 * BufferToHexStr and HexStrToBuffer treat the buffer as a number with its least significant byte
 * first. They also differ on bad digits, where some refuse and others put a zero.
 */
#include "foundation/util/StrUnit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::StringLiterals;

TEST(StrUnit, StrStartsWithFoldsOnlyAsciiLetters)
{
    EXPECT_TRUE(StrStartsWith(u"INI=Loja2"_s, u"ini="_s, true));
    EXPECT_FALSE(StrStartsWith(u"INI=Loja2"_s, u"ini="_s, false));
    EXPECT_FALSE(StrStartsWith(u"in"_s, u"ini="_s, true));
    EXPECT_TRUE(StrStartsWith(u"anything"_s, QString(), false));
    EXPECT_TRUE(StrStartsWith(QString(), QString(), true));
    // É and é differ only in case but lie outside ASCII, so even the case-blind comparison keeps
    // them apart.
    EXPECT_FALSE(StrStartsWith(u"Éx"_s, u"éx"_s, true));
    EXPECT_TRUE(StrStartsWith(u"a=1"_s, u"A="_s, true));
    // '[' and '{' lie beside the letters; only a-z fold.
    EXPECT_FALSE(StrStartsWith(u"["_s, u"{"_s, true));
}

TEST(StrUnit, PadLeftNeverShortens)
{
    EXPECT_EQ(PadLeft(u"42"_s, 5, u'0'), u"00042"_s);
    // The width is a minimum: five characters asked to fit in four come back whole, not cut.
    EXPECT_EQ(PadLeft(u"12345"_s, 4, u'0'), u"12345"_s);
    EXPECT_EQ(PadLeft(QString(), 2, u' '), u"  "_s);
}

TEST(StrUnit, DigitTests)
{
    // Empty text counts as all digits, so a caller that needs a number must test for emptiness as
    // well.
    EXPECT_TRUE(IsAllDigits(QString()));
    EXPECT_FALSE(HasNonDigit(QString()));
    EXPECT_TRUE(HasNonDigit(u"12a"_s));
    EXPECT_TRUE(IsAllDigits(u"0123"_s));
    EXPECT_TRUE(IsAllDigits(u"٣"_s)); // an Arabic-Indic digit is a decimal digit
    // DigitsOnly is narrower than IsAllDigits: it drops the Arabic-Indic digit that IsAllDigits
    // accepts.
    EXPECT_EQ(DigitsOnly(u"a1-2 ٣x3"_s), u"123"_s);
    EXPECT_EQ(RemoveSpaces(u" a b\tc "_s), u"ab\tc"_s);
    EXPECT_TRUE(IsHexText(QString()));
    EXPECT_TRUE(IsHexText(u"09afAF"_s));
    EXPECT_FALSE(IsHexText(u"0G"_s));
    EXPECT_EQ(HexToInt(QByteArray()), 0);
}

TEST(StrUnit, StripQuotes)
{
    EXPECT_EQ(StripQuotes(u"\"a,b\""_s), u"a,b"_s);
    EXPECT_EQ(StripQuotes(u"'x'"_s), u"x"_s);
    EXPECT_EQ(StripQuotes(u"'x"_s), u"'x"_s);
    // A lone quote mark gives empty text, while an unclosed or mismatched pair is left as it is.
    EXPECT_EQ(StripQuotes(u"\""_s), QString());
    EXPECT_EQ(StripQuotes(u"'x\""_s), u"'x\""_s);
    EXPECT_EQ(StripQuotes(QString()), QString());
}

TEST(StrUnit, SplitTextKeepsQuotedDelimitersAndAppends)
{
    QStringList list{u"kept"_s};
    // With no delimiters given, both ';' and ',' split. The blank item between the two commas is
    // dropped, and so is the space before the quote.
    SplitText(u"a;b,, \"c;d\""_s, {}, list);
    EXPECT_EQ(list, (QStringList{u"kept"_s, u"a"_s, u"b"_s, u"c;d"_s}));

    QStringList none;
    SplitText(QString(), {}, none);
    EXPECT_TRUE(none.isEmpty());

    QStringList own;
    // A given delimiter replaces the default ones, so ';' stays inside "y;z".
    SplitText(u"x|y;z||"_s, {u'|'}, own);
    EXPECT_EQ(own, (QStringList{u"x"_s, u"y;z"_s}));
}

TEST(StrUnit, SplitCommaTextReadsQuotedAndEmptyItems)
{
    EXPECT_EQ(SplitCommaText(QStringLiteral(" A, B ,C")),
              (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(SplitCommaText(QStringLiteral("A,,B")),
              (QStringList{QStringLiteral("A"), QString(), QStringLiteral("B")}));
    // Unlike SplitText, empty items count here: a trailing comma adds one last empty item.
    EXPECT_EQ(SplitCommaText(QStringLiteral("A,")), (QStringList{QStringLiteral("A"), QString()}));
    EXPECT_EQ(SplitCommaText(QStringLiteral("\"x \"\"y\"\", z\"")), QStringList{QStringLiteral("x \"y\", z")});
    EXPECT_TRUE(SplitCommaText(QString()).isEmpty());
}

TEST(StrUnit, HexToBytesStopsAtTheFirstBadDigit)
{
    std::uint8_t buffer[3] = {7, 7, 7};
    // The size counts bytes, not digits: four digits fill two bytes.
    EXPECT_TRUE(HexToBytes("0aFF", buffer, 2));
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(buffer[1], 255);

    std::uint8_t one[1] = {7};
    EXPECT_FALSE(HexToBytes("0G", one, 1));
    EXPECT_FALSE(HexToBytes("G0", one, 1));
    EXPECT_EQ(one[0], 7);

    std::uint8_t partial[3] = {7, 7, 7};
    // Pairs are stored as they are read: 41 is already in the buffer when "zz" stops the work, so
    // a false result can leave the buffer partly filled.
    EXPECT_FALSE(HexToBytes("41zz43", partial, 3));
    EXPECT_EQ(partial[0], 0x41);
    EXPECT_EQ(partial[1], 7);

    EXPECT_FALSE(HexToBytes(nullptr, buffer, 1));
    EXPECT_FALSE(HexToBytes("00", nullptr, 1));
    EXPECT_TRUE(HexToBytes("", buffer, 0));
    // A text shorter than asked stops at its end instead of reading past it.
    EXPECT_FALSE(HexToBytes("4", buffer, 1));
}

TEST(StrUnit, HexToInt)
{
    EXPECT_EQ(HexToInt("FF"), 255);
    EXPECT_EQ(HexToInt("7fffffff"), 0x7fffffff);
    EXPECT_EQ(HexToInt("80000000"), std::int32_t(0x80000000u));
    EXPECT_EQ(HexToInt("FFFFFFFF"), -1);
    EXPECT_EQ(HexToInt("000000001"), 1);
    // The value needs 33 bits and gives 0, as do "1G" and empty text, so a 0 does not prove that
    // the text was valid.
    EXPECT_EQ(HexToInt("100000000"), 0);
    EXPECT_EQ(HexToInt("1G"), 0);
}

TEST(StrUnit, IntAndBufferToHex)
{
    EXPECT_EQ(IntToHexStr(255), QByteArray("FF"));
    EXPECT_EQ(IntToHexStr(256), QByteArray("100"));
    // Leading zeros are never written, which leaves nothing at all for zero.
    EXPECT_EQ(IntToHexStr(0), QByteArray());
    EXPECT_EQ(IntToHexStr(-1), QByteArray("FFFFFFFF"));
    const std::uint8_t bytes[3] = {0xAB, 0x01, 0x00};
    // The last byte is the most significant: AB 01 00 reads as 0001AB, and without its leading
    // zeros as "1AB".
    EXPECT_EQ(BufferToHexStr(bytes, 3), QByteArray("1AB"));
}

TEST(StrUnit, HexStrToBufferIsTheReverseOfBufferToHexStr)
{
    std::uint8_t buffer[4] = {9, 9, 9, 9};
    // The last pair, 34, goes to the first byte and 12 to the second; the bytes left over are set
    // to zero.
    EXPECT_TRUE(HexStrToBuffer("1234", buffer, 4));
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 4), QByteArray("\x34\x12\0\0", 4));

    std::uint8_t odd[2] = {9, 9};
    // A size of 0 takes the length from the text, so the buffer must have room for it: three
    // digits need two bytes.
    EXPECT_TRUE(HexStrToBuffer("ABC", odd, 0));
    EXPECT_EQ(odd[0], 0xBC);
    EXPECT_EQ(odd[1], 0x0A);
    EXPECT_EQ(BufferToHexStr(odd, 2), QByteArray("ABC"));

    // A Size below the number of pairs keeps the least significant bytes only.
    std::uint8_t small[2] = {9, 9};
    EXPECT_TRUE(HexStrToBuffer("AABBCC", small, 1));
    EXPECT_EQ(small[0], 0xCC);
    EXPECT_EQ(small[1], 9);

    std::uint8_t bad[2] = {9, 9};
    // A bad pair becomes a zero byte and the call still succeeds, unlike HexToBytes.
    EXPECT_TRUE(HexStrToBuffer("zz01", bad, 2));
    EXPECT_EQ(bad[0], 1);
    EXPECT_EQ(bad[1], 0);
}

TEST(StrUnit, AnsiHexRoundTrip)
{
    EXPECT_EQ(AnsiToHex("abc"), QByteArray("616263"));
    EXPECT_EQ(AnsiToHex(QByteArray()), QByteArray());
    EXPECT_EQ(HexToAnsi("616263"), QByteArray("abc"));
    // An odd count of digits is read as if a 0 stood in front: 0A BC.
    EXPECT_EQ(HexToAnsi("ABC"), QByteArray("\x0A\xBC"));
    EXPECT_EQ(HexToAnsi("41zz"), QByteArray("A\0", 2));

    QByteArray untouched("keep");
    EXPECT_FALSE(TryHexToAnsi(QByteArray(), untouched));
    EXPECT_EQ(untouched, QByteArray("keep"));

    // Passwords stored as hex use the Windows-1252 bytes: "€" is 80.
    EXPECT_EQ(TextToHex(u"€ã"_s), u"80E3"_s);
    // A character that Windows-1252 lacks becomes "?", which is 3F, so the original text cannot be
    // recovered.
    EXPECT_EQ(TextToHex(u"中"_s), u"3F"_s);
}

TEST(StrUnit, ItemCodeAndQuoting)
{
    EXPECT_EQ(ExtractItemCode(u"01 - Loja"_s), u"01"_s);
    EXPECT_EQ(ExtractItemCode(u"A-B"_s), u"A-B"_s);
    EXPECT_EQ(ExtractItemCode(u" - x"_s), QString());
    EXPECT_EQ(ExtractItemCode(u"1 - a - b"_s), u"1"_s);
    EXPECT_EQ(QuoteText(u"FT"_s), u"'FT'"_s);
    // Every quote is doubled, also those already doubled: the two before the s become four.
    EXPECT_EQ(QuoteText(u"O'Neil''s"_s), u"'O''Neil''''s'"_s);
    EXPECT_EQ(QuoteText(QString()), u"''"_s);
}

TEST(StrUnit, HexDigitValuesTable)
{
    int digits = 0;
    for (std::size_t b = 0; b < 256; ++b)
        if (HexDigitValues[b] != 255)
            ++digits;
    // Ten digits and six letters in two cases make 22; 255 marks every other byte.
    EXPECT_EQ(digits, 22);
    EXPECT_EQ(HexDigitValues['f'], 15);
    EXPECT_EQ(HexDigitValues['F'], 15);
    EXPECT_EQ(HexDigitValues['9'], 9);
}
