#pragma once

// Steps of an operation that tests may follow: crash tests end the process at one, others change
// the world between two. An operation names its steps with an enumeration (or a small struct) and
// calls reachedStep(Step::…) after each; a test sets one function per step type for the whole
// process with test_hooks::setStepHook. Without one a step costs an atomic load.

#include <atomic>

namespace quillary {

namespace detail {
template <class Step>
inline std::atomic<void (*)(Step)> stepHook{nullptr};
}  // namespace detail

namespace test_hooks {
// Called with every step of type Step from now on, on the thread that reaches it; nullptr turns
// it off.
template <class Step>
void setStepHook(void (*hook)(Step)) noexcept {
    detail::stepHook<Step>.store(hook, std::memory_order_release);
}
}  // namespace test_hooks

template <class Step>
void reachedStep(Step step) {
    if (auto hook = detail::stepHook<Step>.load(std::memory_order_acquire)) hook(step);
}

}  // namespace quillary
