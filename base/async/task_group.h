#pragma once

// Task groups: children awaited together, failing fast, with an optional bound on how many run
// at once; and mapBounded(), the ordered, bounded, fail-fast transform built on them.

#include "base/async/task.h"
#include "base/async/task_handle.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quillary {

// Children start in the order added, at most `maxRunning` at a time, on the group's executor and
// under a cancellation derived from the group's parent. The first child that fails cancels the
// group: running children see the cancellation, children not started yet are dropped, and wait()
// rethrows that first error once every started child has ended. Adding to a cancelled group
// drops the child and makes wait() fail with Cancelled. Always `co_await group.wait()` before
// the group goes away; a group destroyed earlier cancels its children and does not wait.
class TaskGroup {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    // Inside a task: the children run on the task's current executor and are cancelled with it.
    explicit TaskGroup(std::size_t maxRunning = unbounded);
    TaskGroup(Executor& executor, const CancellationToken& parent, std::size_t maxRunning = unbounded);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void add(Task<void> child);
    // Same, with a function that makes the child; it lives as long as the child.
    template <detail::TaskFactory F>
    void add(F factory) {
        add(detail::invokeKeepingAlive(std::move(factory)));
    }

    // Cancels the running children and drops the waiting ones.
    void cancel();
    bool isCancelled() const;

    struct State;
    class WaitAwaiter {
    public:
        explicit WaitAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool await_ready() const noexcept { return false; }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> handle) {
            return suspend(handle, detail::basePromise(handle));
        }
        void await_resume();

    private:
        bool suspend(std::coroutine_handle<> handle, detail::TaskPromiseBase& promise);
        std::shared_ptr<State> state_;
        detail::TaskPromiseBase* promise_ = nullptr;
    };

    // Waits until every child has ended; rethrows the first failure.
    [[nodiscard]] WaitAwaiter wait() { return WaitAwaiter(state_); }

private:
    std::shared_ptr<State> state_;
};

namespace detail {

template <class F, class Input>
using MapResult = typename IsTask<std::invoke_result_t<F&, const Input&>>::Value;

template <class F, class Input, class R>
Task<void> mapOne(F& transform, const Input& input, std::optional<R>& slot) {
    checkCancellation();
    R value = co_await transform(input);
    slot.emplace(std::move(value));
}

}  // namespace detail

// Awaits transform(input) for every input, at most `maxRunning` at once, starting them in input
// order, and gives the results in input order. The first failure cancels the others and is
// rethrown. Throws std::invalid_argument when `maxRunning` is 0.
template <class Input, class F>
Task<std::vector<detail::MapResult<F, Input>>> mapBounded(std::vector<Input> inputs, std::size_t maxRunning,
                                                          F transform) {
    using R = detail::MapResult<F, Input>;
    if (maxRunning == 0) throw std::invalid_argument("mapBounded needs a bound above zero");
    checkCancellation();
    std::vector<std::optional<R>> slots(inputs.size());
    {
        TaskGroup group(maxRunning);
        for (std::size_t i = 0; i < inputs.size(); ++i) group.add(detail::mapOne(transform, inputs[i], slots[i]));
        co_await group.wait();
    }
    checkCancellation();
    std::vector<R> results;
    results.reserve(slots.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    co_return results;
}

}  // namespace quillary
