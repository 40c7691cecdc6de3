#include "shell/tlProcessSetup.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::atomic<bool> gEndRequested{false};
// The pipe through which a request wakes the event loop: a signal handler may write to it.
std::atomic<int> gWakeRead{-1};
std::atomic<int> gWakeWrite{-1};

void OpenWakePipe()
{
    if (gWakeWrite.load() >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the request is still kept; only the running loop does not see it at once
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
}

extern "C" void OnEndSignal(int)
{
    RequestEnd();
}

} // namespace

void SetUpProcess()
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    OpenWakePipe();
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // The database library, once it loads, keeps these handlers in its own chain.
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void RequestEnd() noexcept
{
    const int savedErrno = errno;
    gEndRequested = true;
    const int fd = gWakeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool EndRequested() noexcept
{
    return gEndRequested.load();
}

void WatchEndRequests(QObject &AContext, std::function<void()> AOnRequest)
{
    OpenWakePipe();
    const int fd = gWakeRead.load();
    if (fd < 0)
        return;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &AContext);
    QObject::connect(notifier, &QSocketNotifier::activated, &AContext, [fd, onRequest = std::move(AOnRequest)] {
        char bytes[64];
        while (::read(fd, bytes, sizeof bytes) > 0) {
        }
        onRequest();
    });
}

void CloseModalDialogs()
{
    // A dialog closed may open none: one round over what is shown now is enough.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
}

TtlStartWait::TtlStartWait(const QString &AReason, const QString &ALockFile, int ACode)
    : fReason(AReason.isEmpty() ? QByteArray() : AReason.toLocal8Bit() + '\n'),
      fLockFile(ALockFile.isEmpty() ? QByteArray() : QFile::encodeName(ALockFile)), fCode(ACode),
      fWatcher([this] { Watch(); })
{}

TtlStartWait::~TtlStartWait()
{
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        fOver = true;
    }
    fChanged.notify_all();
    fWatcher.join();
}

void TtlStartWait::Watch()
{
    using namespace std::chrono;
    std::optional<steady_clock::time_point> asked;
    std::unique_lock<std::mutex> lock(fMutex);
    while (!fOver) {
        fChanged.wait_for(lock, milliseconds(100));
        if (fOver || !EndRequested())
            continue;
        if (!asked)
            asked = steady_clock::now();
        if (steady_clock::now() - *asked < seconds(kStartWaitGraceSecs))
            continue;
        // The wait goes on: the program ends here, from this thread, as nothing else can end
        // it. No destructor runs, so what they would do is done here.
        if (!fReason.isEmpty()) {
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, fReason.constData(),
                                                             size_t(fReason.size()));
        }
        if (!fLockFile.isEmpty())
            ::unlink(fLockFile.constData());
        ::_exit(fCode);
    }
}
