#include "shell/tlProcessSetup.h"

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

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
