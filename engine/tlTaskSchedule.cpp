#include "engine/tlTaskSchedule.h"

#include "engine/tlTaskClasses.h"
#include "foundation/util/MyUtils.h"

#include <cmath>

bool TtlTaskSchedule::IsTaskScheduledNow() const
{
    const TtlSyncTask &task = fTask;
    const double now = task.Now();
    if (task.ExecuteExpireAt() > 0 && now > task.ExecuteExpireAt())
        return false;
    if (task.ExecuteFirstRun() > now)
        return false;
    const int weekDay = DateTimeFromDelphi(now).date().dayOfWeek(); // Monday 1 ... Sunday 7
    const bool dayAllowed = task.ExecuteWeekDays() > 0 && weekDay >= 1
                            && HasFlag(task.ExecuteWeekDays(), 1 << (weekDay - 1));
    if (task.ExecuteRepeatEvery() > 0)
        return now >= fExecuteNextRun;
    // A task that runs once is switched off by its own scheduled run, and the scheduler asks
    // only active tasks. The last run is not asked: a manual run records it too, and must not
    // take the place of the scheduled one.
    return dayAllowed && now >= task.ExecuteFirstRun();
}

void TtlTaskSchedule::UpdateSchedule()
{
    const double now = fTask.Now();
    const double every = fTask.ExecuteRepeatEvery();
    if (fTask.ExecuteExpireAt() > 0 && now > fTask.ExecuteExpireAt()) {
        fTask.SetActive(false);
        return;
    }
    if (every <= 0 && fExecuteLastRun > 0) {
        fTask.SetActive(false);
        return;
    }
    if (fExecuteNextRun == 0)
        fExecuteNextRun = fTask.ExecuteFirstRun();
    if (every <= 0) {
        // Without an interval there is no grid to move along.
        if (now >= fExecuteNextRun)
            fExecuteNextRun = now;
        return;
    }
    if (now >= fExecuteNextRun) {
        // Missed intervals are skipped in one step, not made up one by one.
        const double missed = std::floor((now - fExecuteNextRun) / every);
        fExecuteNextRun += missed * every;
        while (now >= fExecuteNextRun)
            fExecuteNextRun += every;
    }
}
