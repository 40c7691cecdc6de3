/*
 * Gives each test its own Firebird database file in a temporary folder and a way to open more
 * connections to it. The constructor fixes the connection string, creates the file with creation
 * settings, then puts the plain connection settings back. New connections take their name and
 * settings from the same two fields, so both must be set before the first one is made. The
 * destructor drops the database before the folder goes, since members are destroyed after its body
 * has run.
 */
#include "tests/platform/FBTestDatabase.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tltest {

QString TestFBPassword()
{
    const QString v = qEnvironmentVariable("TROVELINK_TEST_FB_PASSWORD");
    return v.isEmpty() ? QStringLiteral("tl-test-sysdba") : v;
}

QString TestFBServer()
{
    const QString port = qEnvironmentVariable("TROVELINK_TEST_FB_PORT");
    return QStringLiteral("127.0.0.1/") + (port.isEmpty() ? QStringLiteral("31050") : port);
}

// The probe is a bare TCP connect with no Firebird handshake, so it tells that something listens
// on the port. If no socket can be made, the connect on descriptor -1 fails and the result is
// false.
bool TestFBServerRunning()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(TestFBServer().section(QLatin1Char('/'), 1).toUShort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TTestDatabase::TTestDatabase(bool remote, const QString &charset)
    : fDir(QDir::tempPath() + QStringLiteral("/trovelink-fb-XXXXXX")), fCharset(charset)
{
    // The server runs as another user: let it into the folder.
    QFile::setPermissions(fDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther
                                           | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup);
    const QString file = fDir.filePath(QStringLiteral("test.fdb"));
    fDBName = remote ? TestFBServer() + QLatin1Char(':') + file : file;
    fDb = NewConnection();
    // Forced writes off: a test waits on no disk flush, and none is about what a power cut leaves.
    fDb->DBParams() << QStringLiteral("page_size=8192") << QStringLiteral("set_db_charset=") + fCharset
                    << QStringLiteral("force_write=0");
    fDb->CreateDatabase();
    // Page size, charset and forced writes belong to creation, so later opens of this object must
    // not carry them.
    fDb->DBParams() = Params();
}

TTestDatabase::~TTestDatabase()
{
    // An exception leaving a destructor would end the test program. The drop needs an attachment,
    // hence the Open when a test has closed the connection.
    try {
        if (!fDb->Connected())
            fDb->Open();
        fDb->DropDatabase();
    } catch (const std::exception &) {
        // the folder goes anyway
    }
}

QStringList TTestDatabase::Params() const
{
    return {QStringLiteral("lc_ctype=") + fCharset, QStringLiteral("password=") + TestFBPassword(),
            QStringLiteral("user_name=SYSDBA")};
}

std::unique_ptr<TpFIBDatabase> TTestDatabase::NewConnection() const
{
    auto db = std::make_unique<TpFIBDatabase>();
    db->SetDBName(fDBName);
    db->DBParams() = Params();
    return db;
}

void TTestDatabase::Exec(const QString &sql)
{
    fDb->Execute(sql);
}

} // namespace tltest
