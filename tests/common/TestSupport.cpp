/*
 * Helpers that give a test its own port, folder, time zone or small disk, plus whole-file reading
 * and writing. The classes tie each change to an object's lifetime: the constructor makes it and
 * the destructor undoes it. The small disk relies on Linux mount calls and reports why it is not
 * available instead of failing the test.
 */
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tltest {

std::string Dump(const QStringList &ALines)
{
    return ALines.join(u'\n').toStdString();
}

int UnusedLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(probe, 0) << "cannot open a socket";
    // The zeroed address has port 0, which asks the system to choose a free one; getsockname then
    // writes the chosen port into the same structure.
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

// fHad tells an unset TZ from an empty one, so the destructor can restore either. The C library
// keeps its own copy of the zone, hence tzset after each change.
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

namespace {

QString SystemError(const char *ACall)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(ACall), QString::fromLocal8Bit(std::strerror(errno)));
}

// For 512 this gives "size=512k", where tmpfs counts k as 1024 bytes.
QByteArray SizeOption(qint64 AKiB)
{
    return "size=" + QByteArray::number(AKiB) + 'k';
}

} // namespace

// Each early return leaves fMounted false with the reason in fWhyNot, and the destructor then
// unmounts nothing.
TSmallDisk::TSmallDisk(const QString &AFolder, qint64 AKiB) : fFolder(AFolder)
{
    if (::geteuid() != 0) {
        fWhyNot = QStringLiteral("only root can mount the small disk of this test (a tmpfs)");
        return;
    }
    if (!QDir().mkpath(fFolder)) {
        fWhyNot = QStringLiteral("cannot make ") + fFolder;
        return;
    }
    const QByteArray folder = QFile::encodeName(fFolder);
    if (::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, SizeOption(AKiB).constData()) != 0) {
        fWhyNot = SystemError("mount");
        return;
    }
    fMounted = true;
}

TSmallDisk::~TSmallDisk()
{
    if (!fMounted)
        return;
    const QByteArray folder = QFile::encodeName(fFolder);
    // A plain unmount fails while a file is still open. The detaching one takes the folder out of
    // the tree now and lets the system finish when the last user is gone.
    if (::umount2(folder.constData(), 0) != 0)
        ::umount2(folder.constData(), MNT_DETACH);
}

bool TSmallDisk::Resize(qint64 AKiB)
{
    const QByteArray folder = QFile::encodeName(fFolder);
    // Remounting changes the size and keeps the files. The other flags are repeated because a
    // remount sets them anew.
    if (!fMounted
        || ::mount("tmpfs", folder.constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                   SizeOption(AKiB).constData())
               != 0) {
        fWhyNot = SystemError("mount -o remount");
        return false;
    }
    return true;
}

qint64 TSmallDisk::UsedKiB() const
{
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(fFolder).constData(), &disk) != 0)
        return -1;
    // Blocks in use times block size, in KiB: 256 blocks with 156 free at 4096 bytes give 100 *
    // 4096 / 1024 = 400.
    return qint64(disk.f_blocks - disk.f_bfree) * qint64(disk.f_frsize) / 1024;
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
