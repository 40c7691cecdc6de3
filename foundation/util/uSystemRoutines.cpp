/*
 * Looks up facts about the host computer and converts Windows file times. The network check runs
 * in two steps: IsInternetConnected reads the kernel's two routing tables, and HasDefaultRoute
 * judges their texts without touching the system. A failed lookup or read comes back as an empty
 * result, not as an exception.
 */
#include "foundation/util/uSystemRoutines.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpochMsecs = 11644473600000LL;
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

QByteArray ReadProcFile(const char *AName)
{
    // An unreadable table gives empty text, in which HasDefaultRoute finds no route.
    QFile file(QString::fromLatin1(AName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

QString GetTempFolder()
{
    const QString temp = QDir::tempPath();
    return temp.endsWith(u'/') ? temp : temp + u'/';
}

QString GetLocalIPAddress()
{
    char host[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, because a truncated host name may come without a terminator.
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    // The address lies inside the found list, so it is turned into text before the list is freed.
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? QString::fromLatin1(text) : QString();
}

QString ExtractLastPathItem(const QString &AText)
{
    // With no separator, last stays -1 and mid(0) returns the whole text; a text ending in a
    // separator gives an empty item.
    qsizetype last = -1;
    for (QChar c : {QChar(u'\\'), QChar(u'/'), QChar(u';')})
        last = std::max(last, AText.lastIndexOf(c));
    return AText.mid(last + 1);
}

QDateTime FileTimeToLocalDateTime(std::int64_t AFileTime)
{
    // 10000 steps of 100 nanoseconds make a millisecond: 116444736000000000 becomes
    // 11644473600000, and less the offset 0, which is 1970-01-01 UTC.
    return QDateTime::fromMSecsSinceEpoch(AFileTime / 10000 - kFileTimeEpochMsecs, Qt::UTC).toLocalTime();
}

QDateTime FileTimeToLocalDateTime(const QDateTime &AUtcTime)
{
    return AUtcTime.toLocalTime();
}

std::int64_t DateTimeToFileTime(const QDateTime &AValue)
{
    // Counts from the UTC instant, so the time zone AValue is expressed in does not change the
    // result.
    return (AValue.toMSecsSinceEpoch() + kFileTimeEpochMsecs) * 10000;
}

bool HasDefaultRoute(const QByteArray &AIpv4Routes, const QByteArray &AIpv6Routes)
{
    auto usable = [](const QByteArray &AFlags) {
        bool ok = false;
        const unsigned flags = AFlags.toUInt(&ok, 16);
        // The flags are hexadecimal text: "0003" is usable, while "0201" is up but rejects its
        // traffic.
        return ok && (flags & kRouteUp) && !(flags & kRouteReject);
    };
    // Iface Destination Gateway Flags ... Mask ...: the default route has destination and
    // mask 0; the first line is the header.
    const QList<QByteArray> lines4 = AIpv4Routes.split('\n');
    for (qsizetype i = 1; i < lines4.size(); ++i) {
        const QList<QByteArray> f = lines4.at(i).simplified().split(' ');
        if (f.size() >= 8 && f.at(1) == "00000000" && f.at(7) == "00000000" && usable(f.at(3)))
            return true;
    }
    // Destination, prefix length, source, source length, next hop, metric, refs, use,
    // flags, interface; no header.
    for (const QByteArray &line : AIpv6Routes.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // A default entry on the loopback interface does not lead off the computer, so it does not
        // count.
        if (f.size() >= 10 && f.at(0) == QByteArray(32, '0') && f.at(1) == "00" && f.at(9) != "lo" && usable(f.at(8)))
            return true;
    }
    return false;
}

bool IsInternetConnected()
{
    return HasDefaultRoute(ReadProcFile("/proc/net/route"), ReadProcFile("/proc/net/ipv6_route"));
}
