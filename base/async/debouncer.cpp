/*
 * Holds one task handle at a time: trigger() cancels the old task and spawns one that sleeps, then
 * awaits the action.
 */
#include "base/async/debouncer.h"

namespace quillary {

namespace {

// Parameters are taken by value so that the coroutine frame owns them.
Task<void> waitThenAct(TimerService::Duration delay, std::function<Task<void>()> action) {
    co_await sleepFor(delay);
    co_await action();
}

}  // namespace

Task<void> Debouncer::callSynchronously(std::function<void()> action) {
    action();
    co_return;
}

Debouncer::~Debouncer() { cancel(); }

void Debouncer::trigger() {
    cancel();
    pending_ = spawn(executor_, waitThenAct(delay_, action_));
}

void Debouncer::cancel() {
    pending_.cancel();
    pending_ = {};
}

bool Debouncer::isPending() const { return pending_.isValid() && !pending_.isDone(); }

}  // namespace quillary
