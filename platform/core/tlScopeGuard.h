#pragma once

// The "finally" steps of a block (close, commit when active, free) as one object:
//
//     auto closeQuery = Finally([&] { query.Close(); });
//     auto undo = OnFailure([&] { transaction.Rollback(); });
//
// Finally runs its step however the block ends; OnFailure only when an exception leaves it.
// A step that throws on the normal path propagates, as a finally block's error would; one that
// throws while another exception unwinds the block is dropped, so the first error is the one
// the caller sees. Dismiss() cancels the step.

#include <exception>
#include <type_traits>
#include <utility>

template <class TStep, bool OnlyOnFailure> class TScopeGuard
{
public:
    explicit TScopeGuard(TStep step) : fStep(std::move(step)), fUncaught(std::uncaught_exceptions()) {}
    TScopeGuard(const TScopeGuard &) = delete;
    TScopeGuard &operator=(const TScopeGuard &) = delete;

    // NOLINTNEXTLINE(bugprone-exception-escape): a failing step outside unwinding is the caller's error.
    ~TScopeGuard() noexcept(false)
    {
        if (!fActive)
            return;
        const bool unwinding = std::uncaught_exceptions() > fUncaught;
        if (OnlyOnFailure && !unwinding)
            return;
        if (unwinding) {
            try {
                fStep();
            } catch (...) {
                // the error already in flight is the one that counts
            }
        } else {
            fStep();
        }
    }

    void Dismiss() noexcept { fActive = false; }

private:
    TStep fStep;
    int fUncaught;
    bool fActive = true;
};

template <class TStep> [[nodiscard]] auto Finally(TStep &&step)
{
    return TScopeGuard<std::decay_t<TStep>, false>(std::forward<TStep>(step));
}

template <class TStep> [[nodiscard]] auto OnFailure(TStep &&step)
{
    return TScopeGuard<std::decay_t<TStep>, true>(std::forward<TStep>(step));
}
