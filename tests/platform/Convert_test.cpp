// The one conversion helper: scaled decimals, shortest decimal texts, wall-clock date-times and
// the Boolean words.

#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The limits of the 64-bit raw value. They are not symmetric: the negative side reaches one unit
// further, which is why several cases below test the two ends with different last digits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One text with the scale asked for and the outcome. Raw counts units of ten to the power of minus
// Scale, so 29 at scale 2 means 0.29. It is compared just when Status is Ok.
struct TScaleCase
{
    const char16_t *Text;
    int Scale;
    TDecimalStatus Status;
    std::int64_t Raw;
};

TEST(Convert, DecimalTextsScaleOnTheirOwnDigits)
{
    // Binary doubles would give 28, 100 and 832 for the first three.
    const TScaleCase cases[] = {
        {u"0.285", 2, TDecimalStatus::Ok, 29},
        {u"1.005", 2, TDecimalStatus::Ok, 101},
        {u"8.325", 2, TDecimalStatus::Ok, 833},
        {u"-0.285", 2, TDecimalStatus::Ok, -29},
        {u"0.284999", 2, TDecimalStatus::Ok, 28},
        {u"0.005", 2, TDecimalStatus::Ok, 1},
        {u"0.0049", 2, TDecimalStatus::Ok, 0},
        {u"12345678901234.565", 2, TDecimalStatus::Ok, 1234567890123457},
        {u" +7 ", 0, TDecimalStatus::Ok, 7},
        {u".5", 0, TDecimalStatus::Ok, 1},
        {u"-.5", 0, TDecimalStatus::Ok, -1},
        {u"1e-3", 3, TDecimalStatus::Ok, 1},
        {u"2.5E2", 0, TDecimalStatus::Ok, 250},
        {u"0000012.50", 1, TDecimalStatus::Ok, 125},
        {u"1e-400", 2, TDecimalStatus::Ok, 0},
        {u"92233720368547758.07", 2, TDecimalStatus::Ok, kMax},
        {u"-92233720368547758.08", 2, TDecimalStatus::Ok, kMin},
        {u"92233720368547758.075", 2, TDecimalStatus::OutOfRange, 0},
        {u"92233720368547758.08", 2, TDecimalStatus::OutOfRange, 0},
        {u"1e400", 0, TDecimalStatus::OutOfRange, 0},
        {u"", 2, TDecimalStatus::NotANumber, 0},
        {u"-", 2, TDecimalStatus::NotANumber, 0},
        {u".", 2, TDecimalStatus::NotANumber, 0},
        {u"1.2.3", 2, TDecimalStatus::NotANumber, 0},
        {u"1e", 2, TDecimalStatus::NotANumber, 0},
        {u"1,5", 2, TDecimalStatus::NotANumber, 0},
        {u"nan", 2, TDecimalStatus::NotANumber, 0},
        {u"inf", 2, TDecimalStatus::NotANumber, 0},
    };
    for (const TScaleCase &c : cases) {
        const QString text = QString::fromUtf16(c.Text);
        // No expected value is -42, so a conversion that reports Ok without writing its result
        // fails the comparison.
        std::int64_t raw = -42;
        EXPECT_EQ(ScaleDecimalText(text, c.Scale, raw), c.Status) << text.toStdString();
        if (c.Status == TDecimalStatus::Ok) {
            EXPECT_EQ(raw, c.Raw) << text.toStdString();
        }
    }
}

TEST(Convert, DoublesScaleByTheirShortestText)
{
    const struct
    {
        double Value;
        int Scale;
        TDecimalStatus Status;
        std::int64_t Raw;
    } cases[] = {
        {0.285, 2, TDecimalStatus::Ok, 29},
        {1.005, 2, TDecimalStatus::Ok, 101},
        {8.325, 2, TDecimalStatus::Ok, 833},
        {2.675, 2, TDecimalStatus::Ok, 268},
        {-1.005, 2, TDecimalStatus::Ok, -101},
        {1234567.125, 3, TDecimalStatus::Ok, 1234567125},
        {12345678901234.56, 2, TDecimalStatus::Ok, 1234567890123456},
        {1e-7, 6, TDecimalStatus::Ok, 0},
        {5e-7, 6, TDecimalStatus::Ok, 1},
        {1e19, 0, TDecimalStatus::OutOfRange, 0},
        {std::nan(""), 2, TDecimalStatus::NotANumber, 0},
        {std::numeric_limits<double>::infinity(), 2, TDecimalStatus::NotANumber, 0},
    };
    for (const auto &c : cases) {
        std::int64_t raw = -42;
        EXPECT_EQ(ScaleDouble(c.Value, c.Scale, raw), c.Status) << c.Value;
        if (c.Status == TDecimalStatus::Ok) {
            EXPECT_EQ(raw, c.Raw) << c.Value;
        }
    }
}

// Here the text sets the scale. Trailing zeros of the fraction are dropped, so "12.50" becomes 125
// at scale 1 and " 0.000 " becomes 0 at scale 0. A positive exponent is multiplied out, "1.5E3"
// being 1500 at scale 0. Nothing is rounded: 19 decimals are reported as Inexact.
TEST(Convert, DecimalTextsReadExactlyAtTheirOwnScale)
{
    const struct
    {
        const char16_t *Text;
        TDecimalStatus Status;
        std::int64_t Raw;
        int Scale;
    } cases[] = {
        {u"12.50", TDecimalStatus::Ok, 125, 1},
        {u"-0.000000000000000005", TDecimalStatus::Ok, -5, 18},
        {u"99999999999999.9999", TDecimalStatus::Ok, 999999999999999999, 4},
        {u"9.223372036854775807E18", TDecimalStatus::Ok, kMax, 0},
        {u"-9223372036854775808", TDecimalStatus::Ok, kMin, 0},
        {u"1E-5", TDecimalStatus::Ok, 1, 5},
        {u"1.5E3", TDecimalStatus::Ok, 1500, 0},
        {u" 0.000 ", TDecimalStatus::Ok, 0, 0},
        {u"9223372036854775808", TDecimalStatus::OutOfRange, 0, 0},
        {u"1E19", TDecimalStatus::OutOfRange, 0, 0},
        {u"0.0000000000000000001", TDecimalStatus::Inexact, 0, 0}, // 19 decimals
        {u"1.0000000000000000000000000001", TDecimalStatus::Inexact, 0, 0},
        {u"nan", TDecimalStatus::NotANumber, 0, 0},
        {u"inf", TDecimalStatus::NotANumber, 0, 0},
        {u"1.2.3", TDecimalStatus::NotANumber, 0, 0},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.Text);
        // Seeded with a pair that no case expects, so a field left unwritten on success is
        // noticed.
        TDecimal d{-7, 7};
        EXPECT_EQ(ParseDecimal(text, d), c.Status) << text.toStdString();
        if (c.Status == TDecimalStatus::Ok) {
            EXPECT_EQ(d.Raw, c.Raw) << text.toStdString();
            EXPECT_EQ(d.Scale, c.Scale) << text.toStdString();
        }
    }

    std::int64_t raw = 0;
    EXPECT_EQ(RescaleDecimal({125, 1}, 4, raw), TDecimalStatus::Ok);
    EXPECT_EQ(raw, 125000);
    EXPECT_EQ(RescaleDecimal({125000, 4}, 1, raw), TDecimalStatus::Ok);
    EXPECT_EQ(raw, 125);
    // 1.25 cannot be held with one decimal, and rescaling refuses where ScaleDecimalText would
    // round. Dropping digits is accepted just when they are zeros, as with 125000 at scale 4
    // above.
    EXPECT_EQ(RescaleDecimal({125, 2}, 1, raw), TDecimalStatus::Inexact);
    EXPECT_EQ(RescaleDecimal({kMax, 0}, 1, raw), TDecimalStatus::OutOfRange);
    EXPECT_EQ(RescaleDecimal({kMin, 17}, 18, raw), TDecimalStatus::OutOfRange);

    bool negative = false;
    QByteArray digits;
    int exponent = 0;
    // The value is -123.450. The trailing zero goes, and the exponent belongs to the first digit:
    // 1.2345 times ten to the power of 2. The sign is given separately.
    DecimalDigits({-123450, 3}, negative, digits, exponent);
    EXPECT_TRUE(negative);
    EXPECT_EQ(digits, QByteArray("12345"));
    EXPECT_EQ(exponent, 2);
    // The magnitude of kMin does not fit a signed 64-bit integer, so simply negating the raw value
    // would overflow. The digits must still come out whole.
    DecimalDigits({kMin, 18}, negative, digits, exponent);
    EXPECT_EQ(digits, QByteArray("9223372036854775808"));
    EXPECT_EQ(exponent, 0);

    // Equal values hash alike whatever their scale.
    EXPECT_EQ(qHash(TDecimal{150, 2}), qHash(TDecimal{15, 1}));
    // The scales differ by 18, and bringing both sides to one scale would overflow 64 bits. The
    // next check has equal raw values, so there the scale alone must decide.
    EXPECT_TRUE((TDecimal{kMin, 0} < TDecimal{kMax, 18}));
    EXPECT_FALSE((TDecimal{kMax, 0} < TDecimal{kMax, 18}));
}

TEST(Convert, ScaledValuesAsDoublesAndTexts)
{
    double d = 0;
    EXPECT_TRUE(ScaledToDouble(1234567890123456, 2, d));
    EXPECT_EQ(FormatDecimal(d), QStringLiteral("12345678901234.56"));
    // Sixteen and more significant digits do not survive a double: refused, not rounded.
    EXPECT_FALSE(ScaledToDouble(9999999999999999, 2, d));
    // Above two to the power of 53 a double can no longer hold each odd integer, so this value has
    // none of its own and the conversion reports false.
    EXPECT_FALSE(ScaledToDouble((std::int64_t(1) << 53) + 1, 0, d));
    EXPECT_TRUE(ScaledToDouble(std::int64_t(1) << 60, 0, d)); // a power of two is exact
    EXPECT_TRUE(ScaledToDouble(-5, 18, d));
    EXPECT_EQ(FormatDecimal(d), QStringLiteral("-0.000000000000000005"));

    // Trailing zeros go, and with them the decimal point when nothing follows it, as 1200 at scale
    // 2 shows. Small values get the zeros they need in front: -5 at scale 2 is "-0.05".
    EXPECT_EQ(ScaledToText(1250, 2), QStringLiteral("12.5"));
    EXPECT_EQ(ScaledToText(1200, 2), QStringLiteral("12"));
    EXPECT_EQ(ScaledToText(-5, 2), QStringLiteral("-0.05"));
    EXPECT_EQ(ScaledToText(0, 4), QStringLiteral("0"));
    EXPECT_EQ(ScaledToText(kMin, 0), QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(ScaledToText(kMax, 18), QStringLiteral("9.223372036854775807"));

    // Positional form only, and the shortest one that reads back.
    EXPECT_EQ(FormatDecimal(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(FormatDecimal(1e20), QStringLiteral("100000000000000000000"));
    EXPECT_EQ(FormatDecimal(1e-8), QStringLiteral("0.00000001"));
    EXPECT_EQ(FormatDecimal(-2.5), QStringLiteral("-2.5"));
    // The sum is not the double nearest to 0.3, and its shortest exact text would be
    // 0.30000000000000004. FormatFloat therefore settles for fewer digits than FormatDecimal, and
    // its text need not read back to the same double.
    EXPECT_EQ(FormatFloat(0.1 + 0.2), QStringLiteral("0.3"));
}

TEST(Convert, WallClockTimesInsideTheSummerGap)
{
    // The guard must exist before the local date-time is built, since whether 01:30 exists on that
    // day depends on the time zone in force. The assertion on `local` confirms that the setting
    // took effect.
    tltest::TTimeZoneGuard lisbon;
    const QDate day(2024, 3, 31);
    const QTime gap(1, 30);
    const QDateTime local(day, gap); // no such local time: Qt calls it invalid
    ASSERT_FALSE(local.isValid());

    // Keeps the date and time as written and drops the tie to local time, so the value is valid
    // although that hour was skipped. The formatting and day-number calls below accept either form
    // and must agree.
    const QDateTime wall = ToWallClock(local);
    EXPECT_TRUE(wall.isValid());
    EXPECT_EQ(wall.date(), day);
    EXPECT_EQ(wall.time(), gap);
    EXPECT_EQ(FormatSQLDateTime(local), QStringLiteral("2024-03-31 01:30:00"));
    EXPECT_EQ(FormatSQLDateTime(wall), QStringLiteral("2024-03-31 01:30:00"));

    // 45382 is 2024-03-31; 0.0625 of a day is 01:30.
    EXPECT_DOUBLE_EQ(DateTimeToDelphi(local), 45382.0625);
    const QDateTime fromDelphi = DateTimeFromDelphi(45382.0625);
    EXPECT_TRUE(fromDelphi.isValid());
    EXPECT_EQ(fromDelphi, wall);

    const struct
    {
        const char *Text;
        QDateTime Expected;
    } texts[] = {
        {"2024-03-31 01:30:00", wall},        {" 2024-03-31T01:30:00.250 ", WallClock(day, QTime(1, 30, 0, 250))},
        {"2024-03-31 01:30", wall},           {"2024-03-31", WallClock(day)},
        {"2024-02-30 01:30:00", QDateTime()}, {"2024-03-31 25:00:00", QDateTime()},
        {"31/03/2024", QDateTime()},
    };
    for (const auto &t : texts)
        EXPECT_EQ(ParseSQLDateTime(QString::fromLatin1(t.Text)), t.Expected) << t.Text;
    // A time may come alone or behind a date, which is then ignored.
    EXPECT_EQ(ParseSQLTime(QStringLiteral("01:30")), gap);
    EXPECT_EQ(ParseSQLTime(QStringLiteral("2024-03-31 01:30:00")), gap);
    EXPECT_EQ(FormatSQLTime(gap, false), QStringLiteral("01:30"));
    // Day number zero gives no date at all. An infinite number and one that is finite but far
    // outside the calendar also end as invalid values and not as exceptions.
    EXPECT_FALSE(DateTimeFromDelphi(0).isValid());
    EXPECT_FALSE(DateTimeFromDelphi(std::numeric_limits<double>::infinity()).isValid());
    EXPECT_FALSE(DateTimeFromDelphi(1e300).isValid());
}

// Words are matched without regard to case or surrounding blanks, and with or without the accent
// in "Não". An empty text counts as a valid false, whereas the number 2 is not taken as true.
TEST(Convert, BooleanWords)
{
    const struct
    {
        const char16_t *Text;
        bool Ok, Value;
    } cases[] = {
        {u"Sim", true, true},    {u" s ", true, true},  {u"TRUE", true, true}, {u"-1", true, true},
        {u"yes", true, true},    {u"Não", true, false}, {u"NAO", true, false}, {u"n", true, false},
        {u"false", true, false}, {u"0", true, false},   {u"", true, false},    {u"talvez", false, false},
        {u"2", false, false},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of what is expected, so the call must set the flag itself in both
        // directions.
        bool ok = !c.Ok;
        const bool value = ParseBoolText(QString::fromUtf16(c.Text), ok);
        EXPECT_EQ(ok, c.Ok) << QString::fromUtf16(c.Text).toStdString();
        EXPECT_EQ(value, c.Value) << QString::fromUtf16(c.Text).toStdString();
    }
}

TEST(Convert, CheckedWindows1252)
{
    QByteArray bytes;
    ASSERT_TRUE(TryToAnsi(QStringLiteral("10 € ção"), bytes));
    EXPECT_EQ(bytes.toHex(), QByteArray("3130208020e7e36f"));
    // The buffer still holds the bytes of the successful call above, so the checks that follow
    // prove that a failure empties it. The position is the index of the first character that
    // cannot be converted: 3 in "ab Ω".
    qsizetype at = -1;
    EXPECT_FALSE(TryToAnsi(QStringLiteral("ab Ω"), bytes, &at));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(at, 3);
    EXPECT_EQ(DescribeCharAt(QStringLiteral("ab Ω"), at), QStringLiteral("'Ω' (U+03A9)"));
    // The emoji takes two UTF-16 units, which together form one character. DescribeCharAt must
    // read the pair from the reported position to name U+1F600; mid(1) takes both units for the
    // expected text.
    const QString emoji = QString::fromUtf16(u"x\U0001F600");
    EXPECT_FALSE(TryToAnsi(emoji, bytes, &at));
    EXPECT_EQ(DescribeCharAt(emoji, at), QStringLiteral("'%1' (U+1F600)").arg(emoji.mid(1)));
    // The old form still stands in with "?" for its callers.
    EXPECT_EQ(ToAnsi(QStringLiteral("Ω")), QByteArray("?"));
}

} // namespace
