#pragma once

// Runs an action once a quiet period has passed after the last trigger: each trigger cancels the
// pending wait and starts a new one ("0.4 s after the last opened file", "2 s after the last
// change"). The wait is a task sleep on the executor's clock.

#include "base/async/task_handle.h"

#include <concepts>
#include <functional>
#include <type_traits>

namespace quillary {

class Debouncer {
public:
    // `action` returns Task<void> (awaited) or anything else (called on the executor).
    template <class F>
        requires std::invocable<F&>
    Debouncer(Executor& executor, TimerService::Duration delay, F action)
        : executor_(executor), delay_(delay), action_(makeAction(std::move(action))) {}
    // Cancels the pending wait (and the action, if it is running).
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Starts the wait again from now.
    void trigger();
    // Drops the pending wait.
    void cancel();
    // A wait or its action has not ended yet.
    bool isPending() const;

private:
    static Task<void> callSynchronously(std::function<void()> action);
    template <class F>
    static std::function<Task<void>()> makeAction(F action) {
        if constexpr (std::is_same_v<std::invoke_result_t<F&>, Task<void>>) {
            return action;
        } else {
            return [action = std::function<void()>(std::move(action))] { return callSynchronously(action); };
        }
    }

    Executor& executor_;
    TimerService::Duration delay_;
    std::function<Task<void>()> action_;
    TaskHandle<void> pending_;
};

}  // namespace quillary
