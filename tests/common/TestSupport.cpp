#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tltest {

int UnusedLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(probe, 0) << "cannot open a socket";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length), 0);
    ::close(probe);
    return ntohs(address.sin_port);
}

TTempFolder::TTempFolder() : fDir(QDir::tempPath() + QStringLiteral("/trovelink-test-XXXXXX"))
{
    EXPECT_TRUE(fDir.isValid()) << "cannot create a temporary folder";
}

TTimeZoneGuard::TTimeZoneGuard(const char *AZone) : fOld(qgetenv("TZ")), fHad(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", AZone);
    ::tzset();
}

TTimeZoneGuard::~TTimeZoneGuard()
{
    if (fHad)
        qputenv("TZ", fOld);
    else
        qunsetenv("TZ");
    ::tzset();
}

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

} // namespace tltest
