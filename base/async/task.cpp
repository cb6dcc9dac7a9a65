#include "base/async/task.h"

#include <atomic>

namespace quillary {

// A sleep ends once, by its timer or by cancellation, whichever comes first. While the awaiter
// is still arming both (phase `arming`), the winner only records the outcome and the awaiter
// does not suspend; afterwards the winner posts the task back to its executor.
struct SleepAwaiter::State {
    enum Phase : int { arming, waiting, elapsed, cancelled };

    std::atomic<int> phase{arming};
    std::coroutine_handle<> handle;
    ExecutorRef executor;

    void finish(Phase outcome) {
        int expected = waiting;
        if (phase.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel)) {
            executor.post(handle);
            return;
        }
        if (expected == arming) phase.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel);
    }
};

SleepAwaiter::~SleepAwaiter() = default;

bool SleepAwaiter::suspend(std::coroutine_handle<> handle, detail::TaskPromiseBase& promise) {
    promise_ = &promise;
    if (promise.token.isCancelled()) return false;
    if (!timers_) timers_ = &promise.executor.timers();

    auto state = std::make_shared<State>();
    state->handle = handle;
    state->executor = promise.executor;
    state_ = state;
    onCancel_ = std::make_unique<CancellationCallback>(promise.token, [state] { state->finish(State::cancelled); });
    timer_ = timers_->startTimer(timers_->now() + duration_, [state] { state->finish(State::elapsed); });

    int expected = State::arming;
    // Once waiting, the task may run again on another thread before this returns.
    if (state->phase.compare_exchange_strong(expected, State::waiting, std::memory_order_acq_rel)) return true;
    return false;  // ended while arming: go on at once
}

void SleepAwaiter::await_resume() {
    detail::enterTask(promise_);
    onCancel_.reset();
    if (state_ && state_->phase.load(std::memory_order_acquire) == State::cancelled) {
        timers_->cancelTimer(timer_);  // so that a virtual clock does not run on to it
        throw Cancelled();
    }
    // Cancelled after the timer fired but before the task ran again.
    if (promise_->token.isCancelled()) throw Cancelled();
}

}  // namespace quillary
