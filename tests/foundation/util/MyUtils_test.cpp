/*
 * Checks helper functions with fixed inputs: dates as text and as Delphi numbers, yes/no words and
 * flags, byte shifting, text reversal, decimal rounding, GS1 check digits and session queries.
 * Rules with many cases sit in tables that drive one parameterised test. Some tests change
 * process-wide state, the default locale or the TZ variable, and put it back, since later tests in
 * the same process would otherwise run with it. Session cases supply their own environment, so a
 * remote login can be checked on a local machine.
 */
#include "foundation/util/MyUtils.h"

#include "platform/core/tlErrors.h"
#include "tests/common/TestSupport.h"

#include <QLocale>
#include <QMap>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Sets a default locale for one test and puts the previous one back.
class LocaleGuard
{
public:
    // The member is set before the body runs, so it still sees the old default.
    explicit LocaleGuard(const QLocale &ALocale) : fPrevious(QLocale()) { QLocale::setDefault(ALocale); }
    ~LocaleGuard() { QLocale::setDefault(fPrevious); }

private:
    QLocale fPrevious;
};

} // namespace

TEST(MyUtilsDates, FixedLayouts)
{
    const QDateTime stamp(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    EXPECT_EQ(FormatDateTimeStamp(stamp), u"2024-03-05 14:07:09:045"_s);
    EXPECT_EQ(FormatDateYMD(stamp.date()), u"20240305"_s);
    EXPECT_EQ(FormatDateISO(stamp.date()), u"2024-03-05"_s);
    EXPECT_EQ(FormatTimeHMS(stamp.time()), u"140709"_s);
}

TEST(MyUtilsDates, LocaleNeverLeaksIn)
{
    const QDateTime stamp(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    // German and Portuguese write a decimal comma, Egyptian Arabic and Persian have their own
    // digits: a helper that formats or parses with the default locale would fail for one of them.
    for (const char *name : {"de_DE", "pt_PT", "ar_EG", "fa_IR"}) {
        LocaleGuard guard{QLocale(QString::fromLatin1(name))};
        EXPECT_EQ(FormatDateTimeStamp(stamp), u"2024-03-05 14:07:09:045"_s) << name;
        EXPECT_EQ(FormatDateISO(stamp.date()), u"2024-03-05"_s) << name;
        EXPECT_EQ(CommaToPoint(u"1,5"_s), u"1.5"_s);
        bool value = false;
        EXPECT_TRUE(TryStrToBool(u"0.5"_s, value)) << name;
        EXPECT_TRUE(value);
        EXPECT_EQ(TextToDateYMD(u"20240229"_s), QDate(2024, 2, 29)) << name;
    }
}

TEST(MyUtilsDates, DelphiDoubleConversion)
{
    // Delphi dates are wall-clock values (the UTC spec as a plain carrier, whatever TZ says).
    EXPECT_FALSE(DateTimeFromDelphi(0).isValid());
    // Day 0, which would be 1899-12-30, stands for no date in both directions.
    EXPECT_EQ(DateTimeToDelphi(QDateTime()), 0.0);
    EXPECT_EQ(DateTimeFromDelphi(1), WallClock(QDate(1899, 12, 31), QTime(0, 0)));
    // 45356 is 2024-03-05; a quarter of a day is 06:00.
    EXPECT_EQ(DateTimeFromDelphi(45356.25), WallClock(QDate(2024, 3, 5), QTime(6, 0)));
    // Before the epoch the fraction still counts forward from midnight.
    EXPECT_EQ(DateTimeFromDelphi(-1.25), WallClock(QDate(1899, 12, 29), QTime(6, 0)));
    // The whole part -1 is 1899-12-29 and the .25 adds six hours to it; plain arithmetic would
    // take -1.25 as a quarter of a day before that midnight.
    EXPECT_DOUBLE_EQ(DateTimeToDelphi(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    const QDateTime stamp = WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    EXPECT_EQ(DateTimeFromDelphi(DateTimeToDelphi(stamp)), stamp);
    EXPECT_FALSE(DateTimeFromDelphi(std::nan("")).isValid());
    // A fraction that rounds to a whole day is the next midnight.
    EXPECT_EQ(DateTimeFromDelphi(1.9999999999), WallClock(QDate(1900, 1, 1), QTime(0, 0)));
}

TEST(MyUtilsDates, DelphiFractionIsWallClockTime)
{
    // Lisbon moved its clocks from 01:00 to 02:00 on 2024-03-31: noon is still noon.
    const QByteArray old = qgetenv("TZ");
    // qgetenv returns empty text both for an unset and for an empty variable, so this decides
    // whether to restore or to remove it.
    const bool had = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Lisbon");
    ::tzset();
    // Both conversions run while the zone is Lisbon and are compared after the old one is back.
    // Midnight to noon lasts 11 hours that day, so counting elapsed time would give .4583 in place
    // of .5.
    const QDateTime noon = DateTimeFromDelphi(45382.5);
    const double back = DateTimeToDelphi(QDateTime(QDate(2024, 3, 31), QTime(12, 0)));
    if (had)
        qputenv("TZ", old);
    else
        qunsetenv("TZ");
    ::tzset();
    EXPECT_EQ(noon.date(), QDate(2024, 3, 31));
    EXPECT_EQ(noon.time(), QTime(12, 0));
    EXPECT_DOUBLE_EQ(back, 45382.5);
}

TEST(MyUtilsDates, TimesInsideTheSummerGapStayWallClockTimes)
{
    tltest::TTimeZoneGuard lisbon;
    const QDateTime local(QDate(2024, 3, 31), QTime(1, 30)); // no such local time
    // 0.0625 of a day is 1.5 hours, that is 01:30, which the clocks skipped that night. A
    // conversion through local time would move it to an existing hour.
    const QDateTime fromDelphi = DateTimeFromDelphi(45382.0625);
    ASSERT_TRUE(fromDelphi.isValid());
    EXPECT_EQ(fromDelphi.date(), QDate(2024, 3, 31));
    EXPECT_EQ(fromDelphi.time(), QTime(1, 30));
    EXPECT_DOUBLE_EQ(DateTimeToDelphi(local), 45382.0625);
    EXPECT_DOUBLE_EQ(DateTimeToDelphi(fromDelphi), 45382.0625);
    EXPECT_EQ(FormatDateTimeStamp(local), u"2024-03-31 01:30:00:000"_s);
    EXPECT_EQ(FormatDateTimeStamp(fromDelphi), u"2024-03-31 01:30:00:000"_s);
    EXPECT_EQ(FormatDateTimeStamp(QDateTime()), QString());
}

struct DateCase
{
    const char16_t *text;
    int year, month, day; // 0 = today's
};

class TextToDateYMDCases : public ::testing::TestWithParam<DateCase>
{};

TEST_P(TextToDateYMDCases, Reads)
{
    const DateCase c = GetParam();
    const QDate today = QDate::currentDate();
    // Fills the zero fields from the current date. The case where the day alone is unread uses
    // January, which has 31 days, so the expected date exists whatever the day of the run.
    const QDate expected(c.year ? c.year : today.year(), c.month ? c.month : today.month(),
                         c.day ? c.day : today.day());
    EXPECT_EQ(TextToDateYMD(QString::fromUtf16(c.text)), expected) << QString::fromUtf16(c.text).toStdString();
}

// Parts out of range are pulled to the nearest valid one: month 13 becomes 12, month 00 becomes 1,
// 31 February 2023 becomes the 28th. A part with letters, such as 3x, falls back to today's
// instead. Two-digit years are not expanded, so 24 is the year 24.
INSTANTIATE_TEST_SUITE_P(MyUtilsDates, TextToDateYMDCases,
                         ::testing::Values(DateCase{u"20240229", 2024, 2, 29}, DateCase{u"20230231", 2023, 2, 28},
                                           DateCase{u"2024-13-05", 2024, 12, 5}, DateCase{u"240105", 24, 1, 5},
                                           DateCase{u"24-01-05", 24, 1, 5}, DateCase{u"2024AB01", 2024, 0, 1},
                                           DateCase{u"20240001", 2024, 1, 1}, DateCase{u"20240400", 2024, 4, 1},
                                           DateCase{u"20240431", 2024, 4, 30}, DateCase{u"2024-01-3x", 2024, 1, 0},
                                           DateCase{u"", 0, 0, 0}));

TEST(MyUtilsDates, YearZeroIsAConversionError)
{
    // Year 0 is readable, so it does not fall back to the current year, nor is it raised to 1 as
    // month 00 is.
    EXPECT_THROW(TextToDateYMD(u"00000101"_s), EConvertError);
    EXPECT_THROW(TextToDateYMD(u"000101"_s), EConvertError);
}

TEST(MyUtilsBooleans, TextToBoolWords)
{
    for (const QString &t : {u"sim"_s, u"Sim"_s, u"y"_s, u"yes"_s, u"t"_s, u"true"_s, u"1"_s, u"-1"_s, u"s"_s})
        EXPECT_TRUE(TextToBool(t)) << t.toStdString();
    // Text is compared as it stands: surrounding blanks make it fail, and 2 is false although it
    // is not zero, unlike the 0.5 that TryStrToBool takes as true.
    for (const QString &t : {u"Não"_s, u"no"_s, u"0"_s, u"2"_s, QString(), u" sim"_s, u"sim "_s})
        EXPECT_FALSE(TextToBool(t)) << t.toStdString();
}

TEST(MyUtilsBooleans, WordsRoundTrip)
{
    EXPECT_EQ(BoolToSimNao(true), u"Sim"_s);
    EXPECT_EQ(BoolToSimNao(false), u"Não"_s);
    EXPECT_EQ(BoolToInt(true), 1);
    EXPECT_TRUE(TextToBool(BoolToSimNao(true)));
    EXPECT_FALSE(TextToBool(BoolToSimNao(false)));
    EXPECT_EQ(BoolToStr(true, true), u"Sim"_s);
    EXPECT_EQ(BoolToStr(false), u"0"_s);

    bool value = true;
    EXPECT_TRUE(TryStrToBool(u"NÃO"_s, value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(TryStrToBool(u"sIM"_s, value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(TryStrToBool(u"-1"_s, value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(TryStrToBool(u"0"_s, value));
    EXPECT_FALSE(value);
    EXPECT_FALSE(TryStrToBool(u"talvez"_s, value));
}

TEST(MyUtilsBooleans, Flags)
{
    EXPECT_TRUE(HasFlag(6, 2));
    // 6 is 110 and 3 is 011 in binary; they share one bit, but the whole mask has to be set. Mask
    // 0 asks for no bit, so it is contained in 6.
    EXPECT_FALSE(HasFlag(6, 3));
    EXPECT_TRUE(HasFlag(6, 0));
    EXPECT_TRUE(HasFlag(-1, std::int32_t(0x80000000u)));
    std::int32_t v = 4;
    IncludeFlag(v, 3);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(IIf(true, u"a"_s, u"b"_s), u"a"_s);
    EXPECT_EQ(IIf(false, 1, 2), 2);
}

TEST(MyUtilsScramble, ShiftsEachByteByTwiceItsPosition)
{
    EXPECT_EQ(ScrambleText("abc"), QByteArray("cfi"));
    EXPECT_EQ(UnscrambleText("cfi"), QByteArray("abc"));
    // The sum wraps within the byte: 0xFF + 2 is 0x101, of which 0x01 remains.
    EXPECT_EQ(ScrambleText("\xFF"), QByteArray("\x01"));
    EXPECT_EQ(UnscrambleText("\x01"), QByteArray("\xFF"));
    EXPECT_EQ(ScrambleText(QByteArray()), QByteArray());
    // Position 128 shifts by 256, that is not at all; position 200 by 400 - 256 = 144.
    QByteArray long200(200, '\x10');
    const QByteArray scrambled = ScrambleText(long200);
    EXPECT_EQ(scrambled.at(127), '\x10');
    EXPECT_EQ(static_cast<unsigned char>(scrambled.at(199)), 0x10 + 144);
    EXPECT_EQ(static_cast<unsigned char>(scrambled.at(0)), 0x12);
}

TEST(MyUtilsScramble, EveryByteReadsBack)
{
    QByteArray all;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
    const QByteArray scrambled = ScrambleText(all);
    EXPECT_EQ(scrambled.size(), all.size());
    EXPECT_NE(scrambled, all);
    EXPECT_EQ(UnscrambleText(scrambled), all);
}

TEST(MyUtilsTexts, Reverse)
{
    EXPECT_EQ(ReverseText(u"abç"_s), u"çba"_s);
    // The emoji takes two UTF-16 units, which have to keep their order; reversing unit by unit
    // would break the pair.
    EXPECT_EQ(ReverseText(QString::fromUcs4(U"a\U0001F600b")), QString::fromUcs4(U"b\U0001F600a"));
    // The literal is split because the letters b and a are hexadecimal digits and would otherwise
    // be read as part of the \x80 escape.
    EXPECT_EQ(ReverseAnsiText("ab\x80"), QByteArray("\x80"
                                                    "ba"));
    EXPECT_EQ(ReverseText(QString()), QString());
}

struct RoundCase
{
    double value;
    int decimals;
    double expected;
};

class RoundValueCases : public ::testing::TestWithParam<RoundCase>
{};

TEST_P(RoundValueCases, Rounds)
{
    const RoundCase c = GetParam();
    EXPECT_DOUBLE_EQ(RoundValue(c.value, c.decimals), c.expected) << c.value << " / " << c.decimals;
}

// The sign does not matter to the rule: -2.345 goes to -2.35 and -2.5 to -3, away from zero.
// Without decimals the limit is below one half, which is why 2.495 becomes 3.
INSTANTIATE_TEST_SUITE_P(MyUtilsTexts, RoundValueCases,
                         ::testing::Values(RoundCase{2.345, 2, 2.35}, RoundCase{2.3449, 2, 2.34},
                                           RoundCase{-2.345, 2, -2.35}, RoundCase{7, 2, 7}, RoundCase{2.5, 0, 3},
                                           RoundCase{2.4, 0, 2}, RoundCase{2.495, 0, 3}, RoundCase{-2.5, 0, -3},
                                           RoundCase{0.49, 0, 0}, RoundCase{1.23456, 3, 1.235},
                                           RoundCase{1.2344, 3, 1.234}, RoundCase{10.005, 2, 10.01}));

// The rule applies to the digits the value is written with, at every magnitude: a binary
// rule rounds 2.49 up and 16.49 down, and 0.12499 up but 1.12499 down.
TEST(MyUtilsTexts, RoundValueReadsDecimalDigits)
{
    struct Pattern
    {
        const char *fraction; // of the value
        int decimals;
        const char *result; // fraction of the result
        bool carry;         // the whole part goes up by one
    };
    // The limits depend on the decimals. With none, .49 stays down and .4900001 goes up. With two,
    // .12498 goes to .12 and .12499 to .13, a rest of .499 of the last place.
    const Pattern patterns[] = {
        {".49", 0, "", false},       {".4900001", 0, "", true},   {".491", 0, "", true},
        {".5", 0, "", true},         {".4899", 0, "", false},     {".01", 0, "", false},
        {".99", 0, "", true},        {".495", 2, ".50", false},   {".345", 2, ".35", false},
        {".3449", 2, ".34", false},  {".12499", 2, ".13", false}, {".12498", 2, ".12", false},
        {".1249", 2, ".12", false},  {".995", 2, "", true},       {".9949", 2, ".99", false},
        {".00499", 2, ".01", false}, {".0049", 2, "", false},     {".2345", 3, ".235", false},
        {".2344", 3, ".234", false}, {".4999", 3, ".5", false},   {".9995", 3, "", true},
    };
    const long long wholes[] = {0,   1,   2,   3,    4,    5,    6,    7,     8,     9,     10,    16,    99,   100,
                                128, 255, 999, 1000, 1024, 4095, 9999, 10000, 12345, 32767, 65535, 99998, 99999};
    for (const Pattern &p : patterns)
        for (const long long whole : wholes)
            for (const char *sign : {"", "-"}) {
                // Put together as text so that both numbers come from decimal digits: whole 99,
                // .995 and 2 decimals give 99.995 and, with the carry, 100. For -0.49 the expected
                // text is -0, which compares equal to 0.
                const std::string value = sign + std::to_string(whole) + p.fraction;
                const std::string expected = sign + std::to_string(whole + (p.carry ? 1 : 0)) + p.result;
                EXPECT_EQ(RoundValue(std::stod(value), p.decimals), std::stod(expected))
                    << value << " to " << p.decimals << " decimals";
            }
}

TEST(MyUtilsTexts, RoundValueEdges)
{
    // Values already within the decimals, whole numbers and infinities come back as they are.
    EXPECT_EQ(RoundValue(2.34, 2), 2.34);
    // The sum is 0.30000000000000004 as a double; rounding has to give exactly the double that 0.3
    // is read as.
    EXPECT_EQ(RoundValue(0.1 + 0.2, 2), 0.3);
    EXPECT_EQ(RoundValue(1e300, 2), 1e300);
    EXPECT_EQ(RoundValue(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
    EXPECT_EQ(RoundValue(1e-300, 2), 0.0);
    EXPECT_EQ(RoundValue(123456789012.345, 2), 123456789012.35);
    EXPECT_EQ(RoundValue(4503599627370495.5, 0), 4503599627370496.0);
    // Negative decimals round to tens, hundreds: 4.99 of the last place rounds up.
    EXPECT_EQ(RoundValue(124.99, -1), 130.0);
    EXPECT_EQ(RoundValue(124.98, -1), 120.0);
    EXPECT_EQ(RoundValue(-49.9, -2), -100.0);
    EXPECT_EQ(RoundValue(-49.8, -2), 0.0);
    EXPECT_EQ(RoundValue(950.5, -3), 1000.0);
    EXPECT_EQ(RoundValue(950.5, -4), 0.0);
    // The smallest int has no positive counterpart, so its sign cannot simply be turned. Rounding
    // to so large a place gives 0.
    EXPECT_EQ(RoundValue(950.5, std::numeric_limits<int>::min()), 0.0);
    EXPECT_EQ(RoundValue(950.5, std::numeric_limits<int>::max()), 950.5);
}

TEST(MyUtilsTexts, RoundValueKeepsNaN)
{
    EXPECT_TRUE(std::isnan(RoundValue(std::nan(""), 2)));
}

TEST(MyUtilsTexts, GS1CheckDigit)
{
    // Digits are weighted 3, 1, 3 and so on from the right; the sum here is 89, and 1 completes it
    // to 90.
    EXPECT_EQ(GS1CheckDigit(u"400638133393"_s), 1);
    EXPECT_EQ(GS1CheckDigit(u"9638507"_s), 4);
    // Ten digits is no accepted length. The weighted sum 85 would give 5, so the 0 means refusal;
    // as 0 is also a real check digit, the result alone does not tell them apart.
    EXPECT_EQ(GS1CheckDigit(u"1234567890"_s), 0);
    EXPECT_EQ(GS1CheckDigit(u"40063813339a"_s), 0);
    // Text that cannot get a check digit, for its length or a letter, comes back unchanged rather
    // than with a 0 added.
    EXPECT_EQ(AddGS1CheckDigit(u"12345"_s), u"12345"_s);
    EXPECT_EQ(AddGS1CheckDigit(u"400638133393"_s), u"4006381333931"_s);
    EXPECT_EQ(AddGS1CheckDigit(u"963850x"_s), u"963850x"_s);
    // SSCC body: 17 digits.
    EXPECT_EQ(GS1CheckDigit(u"00000000000000000"_s), 0);
    EXPECT_EQ(GS1CheckDigit(u"00000000000000001"_s), 7);
}

TEST(MyUtilsSession, PathDelimiterAndFolders)
{
    EXPECT_EQ(GetPathDelimiter(true), u"/"_s);
    EXPECT_EQ(GetPathDelimiter(false), u"\\"_s);
    for (const QString &folder : {GetLocalAppDataFolder(), GetDesktopFolder(), GetCommonAppDataFolder()}) {
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_TRUE(folder.endsWith(u'/')) << folder.toStdString();
    }
    EXPECT_NE(GetLocalAppDataFolder(), GetCommonAppDataFolder());
}

struct SessionCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    QMap<QString, QString> environment;
    QString loginctl;
    bool remote;
    QString clientName;
};

class SessionCases : public ::testing::TestWithParam<SessionCase>
{
protected:
    TSessionSource Source() const
    {
        // The functions capture copies, as they are called after this local case is gone. A name
        // missing from the map gives empty text, like an unset variable.
        const SessionCase c = GetParam();
        return {[env = c.environment](const QString &AName) { return env.value(AName); },
                [r = c.loginctl] { return r; }, [] { return u"host1"_s; }};
    }
};

TEST_P(SessionCases, RemoteAndClientName)
{
    const TSessionSource source = Source();
    EXPECT_EQ(IsRemoteSession(source), GetParam().remote);
    EXPECT_EQ(GetClientComputerName(source), GetParam().clientName);
}

// A session is remote when SSH_CONNECTION or XRDP_SESSION is set or loginctl answers yes; a no
// from loginctl does not overrule SSH. CLIENTNAME counts in remote sessions when it is not empty;
// otherwise COMPUTERNAME gives the name, and without it the host name.
INSTANTIATE_TEST_SUITE_P(
    MyUtilsSession, SessionCases,
    ::testing::Values(
        SessionCase{"local", {}, u"no"_s, false, u"host1"_s},
        SessionCase{"localIgnoresClientName", {{u"CLIENTNAME"_s, u"pc7"_s}}, QString(), false, u"host1"_s},
        SessionCase{"computerNameSetByHand", {{u"COMPUTERNAME"_s, u"CAIXA1"_s}}, u"no"_s, false, u"CAIXA1"_s},
        // Over SSH without CLIENTNAME: the computer name, not the client's address.
        SessionCase{"ssh", {{u"SSH_CONNECTION"_s, u"10.0.0.5 51000 10.0.0.1 22"_s}}, u"no"_s, true, u"host1"_s},
        SessionCase{"sshComputerNameSetByHand",
                    {{u"SSH_CONNECTION"_s, u"10.0.0.5 51000 10.0.0.1 22"_s}, {u"COMPUTERNAME"_s, u"CAIXA1"_s}},
                    u"no"_s,
                    true,
                    u"CAIXA1"_s},
        SessionCase{"sshEmptyClientName",
                    {{u"SSH_CONNECTION"_s, u"10.0.0.5 51000 10.0.0.1 22"_s}, {u"CLIENTNAME"_s, QString()}},
                    u"no"_s,
                    true,
                    u"host1"_s},
        SessionCase{"sshWithClientName",
                    {{u"SSH_CONNECTION"_s, u"10.0.0.5 51000 10.0.0.1 22"_s}, {u"CLIENTNAME"_s, u"pc7"_s}},
                    QString(),
                    true,
                    u"pc7"_s},
        SessionCase{"xrdp", {{u"XRDP_SESSION"_s, u"1"_s}}, QString(), true, u"host1"_s},
        SessionCase{"xrdpWithClientName",
                    {{u"XRDP_SESSION"_s, u"1"_s}, {u"CLIENTNAME"_s, u"pc7"_s}},
                    QString(),
                    true,
                    u"pc7"_s},
        SessionCase{"loginctlRemote", {}, u"yes"_s, true, u"host1"_s}),
    [](const auto &AInfo) { return std::string(AInfo.param.name); });

TEST(MyUtilsSession, EnvironmentNames)
{
    const QMap<QString, QString> env = {{u"USER"_s, u"ana"_s}, {u"USERDOMAIN"_s, u"LOJA"_s}};
    const TSessionSource source{[env](const QString &AName) { return env.value(AName); }, [] { return QString(); },
                                [] { return u"host1"_s; }};
    EXPECT_EQ(GetEnvUserName(source), u"ana"_s);
    EXPECT_EQ(GetEnvUserDomain(source), u"LOJA"_s);
    EXPECT_EQ(GetEnvComputerName(source), u"host1"_s);
    // Without a variable these stay empty; the computer name above has the host name to fall back
    // on.
    EXPECT_EQ(GetEnvLogonServer(source), QString());
    EXPECT_EQ(GetEnvSessionName(source), QString());
    // The real session of the tests: no answer from loginctl is not a remote session.
    EXPECT_FALSE(GetEnvComputerName().isEmpty());
}
