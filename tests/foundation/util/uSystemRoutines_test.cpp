/*
 * Checks the version texts and the small system helpers: path splitting, the temporary folder,
 * file time conversion, default route detection and the local address. Most expectations are fixed
 * texts, while the folder and address tests depend on the computer and so check only the form of
 * the answer. The file time test depends on the time zone and sets it through a guard that
 * restores the old one at the end of its scope.
 */
#include "foundation/util/uAppVersion.h"
#include "foundation/util/uSystemRoutines.h"

#include <QDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Runs a test in another time zone and puts the old one back.
class TimeZoneGuard
{
public:
    // Both members are read before the body changes TZ. fHad is needed because qgetenv gives an
    // empty value both for an unset and for an empty variable.
    explicit TimeZoneGuard(const char *AZone) : fOld(qgetenv("TZ")), fHad(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", AZone);
        ::tzset();
    }
    ~TimeZoneGuard()
    {
        // An unset TZ means the zone of the system, which an empty value does not, so the two are
        // restored differently. The tzset call then makes the C library take up the change.
        if (fHad)
            qputenv("TZ", fOld);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray fOld;
    bool fHad;
};

} // namespace

TEST(AppVersion, VersionTexts)
{
    // The flag pads the two middle parts to two digits. The last part has at least four digits
    // either way, and a longer one such as 12345 is not cut.
    EXPECT_EQ(VersionToStr(AppVersion, false), u"22.1.4.0520"_s);
    EXPECT_EQ(VersionToStr(AppVersion, true), u"22.01.04.0520"_s);
    EXPECT_EQ(VersionToStr({3, 10, 0, 7}, false), u"3.10.0.0007"_s);
    EXPECT_EQ(VersionToStr({3, 10, 0, 7}, true), u"3.10.00.0007"_s);
    EXPECT_EQ(VersionToStr({1, 2, 3, 12345}, true), u"1.02.03.12345"_s);
    EXPECT_EQ(ExecutableVersion(), u"22.0.0"_s);
}

TEST(SystemRoutines, ExtractLastPathItem)
{
    // Backslash, slash and semicolon all end an item. Without any of them the whole text comes
    // back, and after a trailing one nothing is left.
    EXPECT_EQ(ExtractLastPathItem(u"C:\\dados\\lg_geral.fdb"_s), u"lg_geral.fdb"_s);
    EXPECT_EQ(ExtractLastPathItem(u"server:/dados/empresa.fdb"_s), u"empresa.fdb"_s);
    EXPECT_EQ(ExtractLastPathItem(u"a;b"_s), u"b"_s);
    EXPECT_EQ(ExtractLastPathItem(u"plain"_s), u"plain"_s);
    EXPECT_EQ(ExtractLastPathItem(u"dados/"_s), QString());
}

TEST(SystemRoutines, TempFolderEndsWithTheDelimiter)
{
    const QString temp = GetTempFolder();
    EXPECT_TRUE(temp.endsWith(u'/'));
    EXPECT_TRUE(QDir(temp).exists());
}

TEST(SystemRoutines, FileTimeToLocalDateTime)
{
    // 2024-01-01 00:00:00.500 UTC as a Windows file time.
    const std::int64_t fileTime = (1704067200500LL + 11644473600000LL) * 10000;
    {
        TimeZoneGuard zone("Europe/Lisbon");
        // Lisbon is on UTC in winter and UTC+1 in summer: the offset is the one of the date.
        EXPECT_EQ(FileTimeToLocalDateTime(fileTime).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s),
                  u"2024-01-01 00:00:00.500"_s);
        const std::int64_t summer = (1719792000000LL + 11644473600000LL) * 10000; // 2024-07-01
        EXPECT_EQ(FileTimeToLocalDateTime(summer).toString(u"yyyy-MM-dd HH:mm"_s), u"2024-07-01 01:00"_s);
    }
    {
        TimeZoneGuard zone("Etc/GMT-1"); // POSIX signs are reversed: this is UTC+1
        const QDateTime local = FileTimeToLocalDateTime(fileTime);
        EXPECT_EQ(local.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s), u"2024-01-01 01:00:00.500"_s);
        // Has to run while the guard is active, as the way back needs the same zone. The half
        // second must survive it.
        EXPECT_EQ(DateTimeToFileTime(local), fileTime);
    }
}

TEST(SystemRoutines, DefaultRoutes)
{
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // A default route has an all-zero destination and the lowest bit of Flags set, which marks it
    // as up. Flags 0003 qualifies, 0002 does not, and v4Local is up but has a destination of its
    // own.
    const QByteArray v4Default = header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const QByteArray v4Local = header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const QByteArray v4Down = header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
    const QByteArray zeros(32, '0');
    const QByteArray v6Default = zeros + " 00 " + zeros
                                 + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003 eth0\n";
    // Its destination is all zeros as well, but flags 00200200 lack the bit for up.
    const QByteArray v6Unreachable = zeros + " 00 " + zeros + " 00 " + zeros
                                     + " ffffffff 00000001 00000000 00200200 lo\n";
    EXPECT_TRUE(HasDefaultRoute(v4Default, {}));
    EXPECT_FALSE(HasDefaultRoute(v4Local, {}));
    EXPECT_FALSE(HasDefaultRoute(v4Down, v6Unreachable));
    EXPECT_TRUE(HasDefaultRoute(v4Local, v6Default));
    EXPECT_FALSE(HasDefaultRoute({}, {}));
}

TEST(SystemRoutines, LocalIPAddressIsDottedOrEmpty)
{
    const QString address = GetLocalIPAddress();
    if (address.isEmpty())
        GTEST_SKIP() << "the host name of this computer does not resolve";
    // inet_pton returns 1 only for a well-formed dotted IPv4 address.
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address.toLatin1().constData(), &parsed), 1) << address.toStdString();
}
