#pragma once

// The async runtime: tasks as C++20 coroutines over our own small executors (no asio).
//
// - Task<T> is lazy: nothing runs until it is awaited (`co_await makeTask()`), handed to spawn()
//   / TaskOwner::spawn() (detached, with a TaskHandle), to a TaskGroup, or to a SharedTask.
// - Every task runs on an executor: the main executor (GLibMainExecutor in the application,
//   ManualExecutor in tests), an Actor (a serial executor), or the ThreadPool. An awaited child
//   starts on its parent's executor; `co_await hopTo(executor)` moves the running task, and
//   `co_await on(executor, task)` runs a child elsewhere. When a child ends on another executor
//   than its parent's, the parent is posted back to its own executor, so awaiting an actor's
//   operation from the main executor resumes on the main executor. Hops never block a thread,
//   so main <-> actor ping-pong cannot deadlock.
// - Actors are reentrant like Swift actors: while an operation is suspended (awaiting the main
//   executor, another actor, a sleep), the actor runs its next queued job; operations start in
//   FIFO order and two jobs of one actor never overlap.
// - Cancellation is a CancellationToken per task. Awaited children share their parent's token;
//   a task group's children, and tasks started with spawn() under a parent token (a TaskOwner's),
//   get a source derived from it, so cancelling reaches every descendant. Each resumption makes the task's token current on the thread, so synchronous
//   code sees its task's cancellation through checkCancellation(). Sleeps end early with
//   Cancelled; hops and other awaits do not throw.
// - Sleeps use the clock of the task's executor (Executor::timers()); ManualExecutor's clock is
//   virtual, so timer tests run in microseconds and in a fixed order.
//
// Where things are: executor.h (Executor, TimerService, Job), manual_executor.h (tests),
// glib_main_executor.h (the application's main executor), thread_pool.h (ThreadPool,
// parallelChunks), actor.h, task_handle.h (spawn, TaskHandle, TaskOwner, SharedTask),
// task_group.h (TaskGroup, mapBounded), debouncer.h, property.h (observation), cancellation.h.
//
// Keep coroutine code plain for GCC 12: await named tasks or direct calls, and never make a
// lambda with captures a coroutine unless spawn()/TaskGroup::add() keep the lambda alive (they
// do when handed the lambda itself rather than the task it returns). A coroutine keeps reference
// parameters as references: pass by value whatever may not outlive the task (a temporary string).

#include "base/async/cancellation.h"
#include "base/async/executor.h"

#include <cassert>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillary {

template <class T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
    ExecutorRef executor;  // where the task runs now; set when it starts, changed by hopTo
    CancellationToken token;
    std::coroutine_handle<> continuation;
    TaskPromiseBase* awaiter = nullptr;  // the promise of `continuation`
    std::exception_ptr error;
};

template <class P>
TaskPromiseBase& basePromise(std::coroutine_handle<P> handle) noexcept {
    static_assert(std::is_base_of_v<TaskPromiseBase, P>, "Only tasks of the async runtime can await this");
    return handle.promise();
}

struct InitialAwaiter {
    TaskPromiseBase* promise;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept { enterTask(promise); }
};

// Hands control back to the awaiting task: directly when it runs on the same executor, by a post
// to its executor otherwise. When that executor has ended meanwhile, the awaiting task is left
// suspended for good (the post is dropped): nothing of the ended executor is touched.
struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) const noexcept {
        TaskPromiseBase& task = basePromise(handle);
        TaskPromiseBase* parent = task.awaiter;
        std::coroutine_handle<> continuation = task.continuation;
        if (parent->executor == task.executor) {
            enterTask(parent);
            return continuation;
        }
        parent->executor.post(continuation);  // the parent may destroy this frame at once
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

template <class T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;
    InitialAwaiter initial_suspend() noexcept { return {this}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
    template <class U = T>
        requires std::is_convertible_v<U&&, T>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    InitialAwaiter initial_suspend() noexcept { return {this}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
    void return_void() noexcept {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

// Links a child to the task that awaits it; the child inherits what it was not given.
inline std::coroutine_handle<> startChild(TaskPromiseBase& child, std::coroutine_handle<> childHandle,
                                          TaskPromiseBase& parent, std::coroutine_handle<> parentHandle) noexcept {
    child.continuation = parentHandle;
    child.awaiter = &parent;
    if (!child.token) child.token = parent.token;
    if (!child.executor) child.executor = parent.executor;
    if (child.executor == parent.executor) return childHandle;
    child.executor.post(childHandle);
    return std::noop_coroutine();
}

template <class T>
struct TaskAwaiter {
    std::coroutine_handle<TaskPromise<T>> child;
    TaskPromiseBase* parent = nullptr;

    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
        parent = &basePromise(handle);
        return startChild(child.promise(), child, *parent, handle);
    }
    T await_resume() {
        enterTask(parent);
        return child.promise().take();
    }
};

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {
    using Value = T;
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Value = T;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    // False for a default or moved-from task.
    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

    // Runs the task as a child of the awaiting task and gives its result or rethrows its error.
    detail::TaskAwaiter<T> operator co_await() && noexcept {
        assert(handle_ && "awaiting an empty task");
        return {handle_};
    }

    // Lets the runtime start the task with its executor and token set beforehand.
    detail::TaskPromiseBase& promise() noexcept { return handle_.promise(); }
    std::coroutine_handle<promise_type> handle() const noexcept { return handle_; }

private:
    friend struct detail::TaskPromise<T>;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    void reset() noexcept {
        if (handle_) std::exchange(handle_, {}).destroy();
    }

    std::coroutine_handle<promise_type> handle_;
};

template <class T>
Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> detail::TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// `co_await on(executor, task)`: runs the task on `executor`; the awaiting task resumes on its own.
template <class T>
Task<T> on(Executor& executor, Task<T> task) {
    task.promise().executor = executor;
    return task;
}

class HopAwaiter {
public:
    explicit HopAwaiter(Executor& target) noexcept : target_(&target) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        detail::TaskPromiseBase& promise = detail::basePromise(handle);
        promise_ = &promise;
        if (promise.executor == target_ && target_->isCurrent()) return false;
        promise.executor = *target_;
        target_->post(handle);  // may resume on another thread before this returns
        return true;
    }
    void await_resume() const noexcept { detail::enterTask(promise_); }

private:
    Executor* target_;
    detail::TaskPromiseBase* promise_ = nullptr;
};

// `co_await hopTo(executor)`: the rest of the task runs on `executor` (a no-op when it already does).
inline HopAwaiter hopTo(Executor& executor) noexcept { return HopAwaiter(executor); }

class SleepAwaiter {
public:
    SleepAwaiter(TimerService::Duration duration, TimerService* timers) noexcept
        : duration_(duration), timers_(timers) {}
    SleepAwaiter(SleepAwaiter&&) noexcept = default;
    ~SleepAwaiter();

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        return suspend(handle, detail::basePromise(handle));
    }
    void await_resume();

private:
    struct State;
    bool suspend(std::coroutine_handle<> handle, detail::TaskPromiseBase& promise);

    TimerService::Duration duration_;
    TimerService* timers_;
    detail::TaskPromiseBase* promise_ = nullptr;
    std::shared_ptr<State> state_;
    std::unique_ptr<CancellationCallback> onCancel_;
    TimerService::TimerID timer_ = 0;
};

// `co_await sleepFor(duration)`: waits on the clock of the task's executor (or the given timers).
// Throws Cancelled when the task is cancelled before, during or right after the wait.
template <class Rep, class Period>
SleepAwaiter sleepFor(std::chrono::duration<Rep, Period> duration, TimerService* timers = nullptr) {
    return SleepAwaiter(std::chrono::ceil<TimerService::Duration>(duration), timers);
}

}  // namespace quillary
