/*
 * Gives the FTP tests a client and a server to talk to. For a shared server it only works out the
 * port and folder, starting nothing, while TFtpServer runs its own process until destroyed. Both
 * yield a TFtpEndpoint, whose port goes to MakeTransporter and whose root lets tests handle served
 * files on disk.
 */
#include "tests/exchange/FtpTestServer.h"

#include "exchange/tlFileTransporters.h"
#include "tests/common/TestPaths.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace tltest {

QString TestFtpUser()
{
    return u"trovelink"_s;
}

QString TestFtpPassword()
{
    const QString value = qEnvironmentVariable("TROVELINK_TEST_FTP_PASSWORD");
    return value.isEmpty() ? u"tl-test-ftp"_s : value;
}

std::unique_ptr<TtlChilkatFtpTransporter> MakeTransporter(int APort, bool APassive)
{
    auto ftp = std::make_unique<TtlChilkatFtpTransporter>();
    ftp->SetHostname(u"127.0.0.1"_s);
    ftp->SetPort(APort);
    ftp->SetUsername(TestFtpUser());
    ftp->SetPassword(TestFtpPassword());
    ftp->SetPassiveMode(APassive);
    return ftp;
}

TFtpEndpoint SharedFtpServer(bool AListOnly)
{
    const QString port = qEnvironmentVariable("TROVELINK_TEST_FTP_PORT");
    TFtpEndpoint endpoint;
    // With the variable unset, the LIST-only server gets 32050 + 1 = 32051, and its folder path
    // carries that number.
    endpoint.Port = (port.isEmpty() ? 32050 : port.toInt()) + (AListOnly ? 1 : 0);
    endpoint.Root = u"/tmp/trovelink-ftpserver-%1/root"_s.arg(endpoint.Port);
    return endpoint;
}

TFtpTestFolder MakeFtpTestFolder(const TFtpEndpoint &AServer, const QString &ATestName)
{
    // The random number, padded to eight hex digits, keeps repeated runs of one test apart.
    const QString name = u"%1 %2.d"_s.arg(ATestName).arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    TFtpTestFolder folder{u"/"_s + name, AServer.Root + u'/' + name};
    QDir().mkpath(folder.LocalPath);
    return folder;
}

TFtpServer::TFtpServer(const QStringList &AFaults)
{
    const QString root = fDir.filePath(u"root"_s);
    const QString portFile = fDir.filePath(u"port"_s);
    QDir().mkpath(root);
    fProcess.setProcessChannelMode(QProcess::MergedChannels);
    fProcess.setStandardOutputFile(fDir.filePath(u"server.log"_s));
    // Port 0 lets the system pick a free port, which comes back through the port file.
    fProcess.start(SystemPython(), QStringList{tltest::SourcePath(QStringLiteral("scripts/ftpserver")), u"serve"_s,
                                               u"--port"_s, u"0"_s, u"--port-file"_s, portFile, u"--root"_s, root}
                                       + AFaults);
    // If the process does not start, Port stays 0 and IsRunning() is false.
    if (fProcess.waitForStarted(-1))
        fEndpoint = {WaitForPortFile(fProcess, portFile), root};
}

TFtpServer::~TFtpServer()
{
    // A server of one test keeps nothing worth a clean stop.
    fProcess.kill();
    // The process must be gone before fDir, destroyed after fProcess, removes the folder it
    // serves.
    fProcess.waitForFinished(-1);
}

QString TFtpServer::Log() const
{
    QFile file(fDir.filePath(u"server.log"_s));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace tltest
