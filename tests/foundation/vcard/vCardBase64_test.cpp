/*
 * Checks that Base64 encoding and decoding undo each other, and how decoding ends on foreign
 * characters. Text goes into the encoder as a QString whose characters stand for single bytes, so
 * the tests build it with fromLatin1, which maps each byte to the code point of the same number.
 */
#include "foundation/vcard/vCardBase64.h"

#include <gtest/gtest.h>

namespace {

struct TBase64Case
{
    const char *plain;
    const char *encoded;
};

class Base64Pairs : public testing::TestWithParam<TBase64Case>
{};

TEST_P(Base64Pairs, EncodesAndDecodes)
{
    const QByteArray plain = GetParam().plain;
    EXPECT_EQ(Base64Encode(QString::fromLatin1(plain)), QLatin1String(GetParam().encoded));
    EXPECT_EQ(Base64Decode(GetParam().encoded), plain);
}

INSTANTIATE_TEST_SUITE_P(vCardBase64, Base64Pairs,
                         testing::Values(TBase64Case{"abc", "YWJj"}, TBase64Case{"ab", "YWI="},
                                         TBase64Case{"a", "YQ=="}, TBase64Case{"", ""},
                                         TBase64Case{"abcdef", "YWJjZGVm"}));

TEST(vCardBase64, EncodesTheExtremeBytes)
{
    EXPECT_EQ(Base64Encode(QString(QChar(0))), QLatin1String("AA=="));
    EXPECT_EQ(Base64Encode(QString(QChar(0xFF))), QLatin1String("/w=="));
    // Only the low 8 bits of a character count.
    EXPECT_EQ(Base64Encode(QString(QChar(0x1FF))), QLatin1String("/w=="));
}

TEST(vCardBase64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet)
{
    // The carriage return ends decoding, so the second group "ZGVm" adds nothing; a caller with
    // folded text has to remove line breaks first.
    EXPECT_EQ(Base64Decode("YWJj\r\nZGVm"), QByteArray("abc"));
    EXPECT_EQ(Base64Decode(" YWJj"), QByteArray());
    EXPECT_EQ(Base64Decode("YW=Jj"), QByteArray("a"));
}

TEST(vCardBase64, EveryByteStringComesBack)
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    // Lengths 1 to 5 cover every remainder modulo 3, hence each padding form; 255 ends on a full
    // group and 256 leaves one byte over.
    for (int length : {1, 2, 3, 4, 5, 255, 256}) {
        const QByteArray part = bytes.left(length);
        const QString encoded = Base64Encode(QString::fromLatin1(part));
        EXPECT_EQ(encoded.size() % 4, 0);
        EXPECT_EQ(Base64Decode(encoded.toLatin1()), part) << length;
    }
}

} // namespace
