#include "shell/tlSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// What a later start sends, and what the running copy answers once it has acted.
constexpr char kComeForward[] = "show\n";
constexpr char kDone[] = "ok\n";

} // namespace

QString TtlSingleInstance::UserRuntimeFolder(const QString &ASessionRoot)
{
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt would fall back to a folder of its own in /tmp, where the copy on the desktop
        // keeps no lock.
        const uid_t user = ::geteuid();
        const QString session = ASessionRoot + u'/' + QString::number(user);
        struct stat info = {};
        if (::lstat(QFile::encodeName(session).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user
            && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            return session;
    }
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

TtlSingleInstance::TtlSingleInstance(const QString &AFolder, QObject *AOwner) : QObject(AOwner)
{
    const QDir folder(AFolder.isEmpty() ? UserRuntimeFolder() : AFolder);
    fLockFileName = folder.filePath(u"Trovelink"_s);
    fServerName = folder.filePath(u"Trovelink.socket"_s);
}

TtlSingleInstance::~TtlSingleInstance()
{
    if (fServer)
        fServer->close();
}

bool TtlSingleInstance::TryLock()
{
    if (fTried)
        return fLocked;
    fTried = true;
    fLock = std::make_unique<QLockFile>(fLockFileName);
    // A copy that runs for days keeps its lock: only a lock whose process is gone is stale.
    fLock->setStaleLockTime(0);
    fLocked = fLock->tryLock(0);
    return fLocked;
}

bool TtlSingleInstance::Listen()
{
    if (!fLocked)
        return false;
    if (!fServer) {
        fServer = new QLocalServer(this);
        fServer->setSocketOptions(QLocalServer::UserAccessOption);
        connect(fServer, &QLocalServer::newConnection, this, &TtlSingleInstance::ServeConnection);
    }
    if (fServer->isListening())
        return true;
    // The lock is ours, so a socket file left there belongs to a copy that is gone.
    QLocalServer::removeServer(fServerName);
    return fServer->listen(fServerName);
}

void TtlSingleInstance::ServeConnection()
{
    while (QLocalSocket *socket = fServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(64);
            if (line == kComeForward) {
                // Answer first: the window may ask for a password before it comes forward.
                socket->write(kDone);
                socket->flush();
                QMetaObject::invokeMethod(this, &TtlSingleInstance::comeForwardRequested, Qt::QueuedConnection);
            }
            socket->disconnectFromServer();
        });
    }
}

bool TtlSingleInstance::AskRunningToComeForward(int ATimeoutMilliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(fServerName);
    if (!socket.waitForConnected(ATimeoutMilliseconds))
        return false;
    socket.write(kComeForward);
    if (!socket.waitForBytesWritten(ATimeoutMilliseconds))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(ATimeoutMilliseconds))
            return false;
    return socket.readLine(64) == kDone;
}
