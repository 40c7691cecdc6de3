#pragma once

// What the program sets for its own process before anything else runs: no core dumps (one
// would hold the database and server passwords in clear), and SIGTERM and SIGINT taken as a
// request to end that is kept until the program can act on it. A request that comes while
// the start-up is under way is acted on when the start-up gets to the main event loop (or to
// the run of "t="); one that comes while the loop runs ends it.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

// Called first in main(), before any other thread or library starts.
void SetUpProcess();

// Records a request to end. Safe in a signal handler and on any thread.
void RequestEnd() noexcept;
// True once a request to end came.
bool EndRequested() noexcept;

// Runs AOnRequest from AContext's event loop when requests to end have come (those that came
// before this call too).
void WatchEndRequests(QObject &AContext, std::function<void()> AOnRequest);

// Closes every modal dialog and box shown (each gives its safe answer, as Esc does): once the
// program is asked to end, nothing of its start-up waits for a person.
void CloseModalDialogs();

// While it lives, the start-up waits on something outside it that no event loop runs for (a
// database server opening a connection): a request to end that comes then, or came before,
// ends the program once the wait has gone on for kStartWaitGraceSecs after it. AReason (empty:
// nothing) goes to standard error, the lock file ALockFile (empty: none) is removed and the exit status is
// ACode. Nothing is written during such a wait that this could leave half done.
class TtlStartWait
{
public:
    static constexpr int kStartWaitGraceSecs = 2;

    TtlStartWait(const QString &AReason, const QString &ALockFile, int ACode);
    ~TtlStartWait();
    TtlStartWait(const TtlStartWait &) = delete;
    TtlStartWait &operator=(const TtlStartWait &) = delete;

private:
    void Watch();

    QByteArray fReason;
    QByteArray fLockFile;
    int fCode;
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fOver = false;
    std::thread fWatcher;
};
