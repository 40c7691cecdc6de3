#pragma once

// What the program sets for its own process before anything else runs: no core dumps (one
// would hold the database and server passwords in clear), and SIGTERM and SIGINT taken as a
// request to end that is kept until the program can act on it. A request that comes while
// the start-up is under way is acted on when the start-up gets to the main event loop (or to
// the run of "t="); one that comes while the loop runs ends it.

#include <functional>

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
