#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

// Routines on the computer the program runs on.

// The temporary folder (QDir::tempPath(), which follows TMPDIR) with a trailing "/".
QString GetTempFolder();
// The first IPv4 address the computer's own host name resolves to, as dotted text; empty
// when it does not resolve.
QString GetLocalIPAddress();
// The text after the last "\", "/" or ";"; the whole text when it holds none of them.
QString ExtractLastPathItem(const QString &AText);
// A Windows file time (100-nanosecond steps since 1601-01-01 UTC) as local date-time,
// milliseconds kept, with the time-zone offset in force at that instant.
QDateTime FileTimeToLocalDateTime(std::int64_t AFileTime);
QDateTime FileTimeToLocalDateTime(const QDateTime &AUtcTime);
std::int64_t DateTimeToFileTime(const QDateTime &AValue);
// True when the computer has a default route (IPv4 or IPv6) that is up: the nearest a
// desktop gets to "connected to the internet" without asking a server.
bool IsInternetConnected();
// The same test on the texts of /proc/net/route and /proc/net/ipv6_route.
bool HasDefaultRoute(const QByteArray &AIpv4Routes, const QByteArray &AIpv6Routes);
