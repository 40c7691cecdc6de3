#pragma once

// The FTP servers of the tests, all real (pyftpdlib through scripts/ftpserver):
// - the two that ctest starts for the whole run (fixture ftpserver), one with MLSD and one
//   that lists with LIST only, each serving a folder the tests reach on disk too;
// - servers that a fault test starts for itself, scripted to fail (drop a connection in the
//   middle of a transfer, send half a file): the only stand-ins, for faults no sound server
//   makes on demand.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TtlChilkatFtpTransporter;

namespace tltest {

// The test user of every test server and its password (a test setting).
QString TestFtpUser();
QString TestFtpPassword();

struct TFtpEndpoint
{
    int Port = 0;
    QString Root; // the served folder on disk, "/" on the server
};

// The program's FTP transporter set for the test server on APort, as the test user.
std::unique_ptr<TtlChilkatFtpTransporter> MakeTransporter(int APort, bool APassive);

// The run's servers: with MLSD (on the port of TROVELINK_TEST_FTP_PORT) or LIST only (on the
// next port).
TFtpEndpoint SharedFtpServer(bool AListOnly);

// A folder of its own on a shared server for one test, with blanks and dots in its name:
// its path on the server ("/...") and on disk.
struct TFtpTestFolder
{
    QString RemotePath;
    QString LocalPath;
};
TFtpTestFolder MakeFtpTestFolder(const TFtpEndpoint &AServer, const QString &ATestName);

// A server of one test, run with the fault switches of scripts/ftpserver.
class TFtpServer
{
public:
    explicit TFtpServer(const QStringList &AFaults);
    ~TFtpServer();
    TFtpServer(const TFtpServer &) = delete;
    TFtpServer &operator=(const TFtpServer &) = delete;

    bool IsRunning() const { return fEndpoint.Port > 0; }
    const TFtpEndpoint &Endpoint() const { return fEndpoint; }
    QString Log() const;

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    TFtpEndpoint fEndpoint;
};

} // namespace tltest
