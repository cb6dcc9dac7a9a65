#pragma once

// Tasks started on their own: spawn(), TaskHandle, TaskOwner and SharedTask.

#include "base/async/task.h"

#include <concepts>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace quillary {

namespace detail {

// The outcome of a task started on its own, awaited by any number of tasks on any executors.
template <class T>
class Completion {
public:
    explicit Completion(const CancellationToken& parent) : source(parent) {}

    CancellationSource source;  // the task's own cancellation

    template <class... Value>
    void setValue(Value&&... value) {
        std::unique_lock lock(mutex_);
        if constexpr (!std::is_void_v<T>) value_.emplace(std::forward<Value>(value)...);
        finish(lock);
    }
    void setError(std::exception_ptr error) {
        std::unique_lock lock(mutex_);
        error_ = std::move(error);
        finish(lock);
    }
    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // False when the task has ended already: the awaiter goes on without suspending.
    bool addWaiter(std::coroutine_handle<> handle, const ExecutorRef& executor) {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        waiters_.emplace_back(handle, executor);
        return true;
    }
    // The value (a copy, as there may be many awaiters) or the error. Only once done.
    T get() const {
        std::lock_guard lock(mutex_);
        assert(done_ && "the task has not ended");
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<T>) return *value_;
    }

private:
    void finish(std::unique_lock<std::mutex>& lock) {
        done_ = true;
        std::vector<std::pair<std::coroutine_handle<>, ExecutorRef>> waiters = std::move(waiters_);
        lock.unlock();
        for (auto& [handle, executor] : waiters) executor.post(handle);
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value_;
    std::exception_ptr error_;
    std::vector<std::pair<std::coroutine_handle<>, ExecutorRef>> waiters_;
};

template <class T>
struct CompletionAwaiter {
    std::shared_ptr<Completion<T>> completion;
    TaskPromiseBase* promise = nullptr;

    bool await_ready() const { return completion->isDone(); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        promise = &basePromise(handle);
        return completion->addWaiter(handle, promise->executor);
    }
    T await_resume() {
        if (promise) enterTask(promise);
        return completion->get();
    }
};

// The frame that drives a task started on its own; it frees itself when the task has ended.
struct Root {
    struct promise_type : TaskPromiseBase {
        Root get_return_object() noexcept { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        InitialAwaiter initial_suspend() noexcept { return {this}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class T>
Root runToCompletion(Task<T> task, std::shared_ptr<Completion<T>> completion) {
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            completion->setValue();
        } else {
            T value = co_await std::move(task);
            completion->setValue(std::move(value));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) completion->setError(std::move(error));
}

template <class T>
void startRoot(Executor& executor, Task<T> task, const std::shared_ptr<Completion<T>>& completion) {
    Root root = runToCompletion(std::move(task), completion);
    root.handle.promise().executor = executor;
    root.handle.promise().token = completion->source.token();
    executor.post(root.handle);
}

template <class F>
concept TaskFactory = std::invocable<F&> && IsTask<std::invoke_result_t<F&>>::value;

// Calls the factory inside a coroutine whose frame owns it, so a lambda's captures outlive the
// task it makes.
template <TaskFactory F>
    requires std::is_void_v<typename std::invoke_result_t<F&>::Value>
Task<void> invokeKeepingAlive(F factory) {
    co_await factory();
}
template <TaskFactory F>
    requires(!std::is_void_v<typename std::invoke_result_t<F&>::Value>)
std::invoke_result_t<F&> invokeKeepingAlive(F factory) {
    auto value = co_await factory();
    co_return std::move(value);
}

}  // namespace detail

// A task started on its own. Awaiting the handle gives the task's result (a copy) or rethrows
// its error; any number of tasks may await it. Dropping the handle does not cancel the task.
template <class T = void>
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::Completion<T>> completion) : completion_(std::move(completion)) {}

    bool isValid() const noexcept { return static_cast<bool>(completion_); }
    bool isDone() const { return completion_ && completion_->isDone(); }
    void cancel() const {
        if (completion_) completion_->source.cancel();
    }
    // The result of a task that has ended (rethrows its error).
    T result() const { return completion_->get(); }

    detail::CompletionAwaiter<T> operator co_await() const noexcept { return {completion_}; }

private:
    std::shared_ptr<detail::Completion<T>> completion_;
};

// Starts a task on `executor` (posted, so it begins after the caller's current job). The task is
// cancelled with `parent` and by TaskHandle::cancel().
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task, const CancellationToken& parent = {}) {
    auto completion = std::make_shared<detail::Completion<T>>(parent);
    detail::startRoot(executor, std::move(task), completion);
    return TaskHandle<T>(std::move(completion));
}

// Same, with a function that makes the task; the function (a lambda and its captures) lives as
// long as the task.
template <detail::TaskFactory F>
auto spawn(Executor& executor, F factory, const CancellationToken& parent = {}) {
    return spawn(executor, detail::invokeKeepingAlive(std::move(factory)), parent);
}

// Starts detached tasks and cancels them all when it goes away (or on cancelAll()). Cancelling
// does not wait: a cancelled task runs on to its next checkpoint or sleep. Use from one thread.
class TaskOwner {
public:
    TaskOwner() = default;
    ~TaskOwner() { source_.cancel(); }
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    template <class T>
    TaskHandle<T> spawn(Executor& executor, Task<T> task) {
        return quillary::spawn(executor, std::move(task), source_.token());
    }
    template <detail::TaskFactory F>
    auto spawn(Executor& executor, F factory) {
        return quillary::spawn(executor, std::move(factory), source_.token());
    }

    // Cancels every task started so far; later tasks start uncancelled.
    void cancelAll() {
        source_.cancel();
        source_ = CancellationSource();
    }
    CancellationToken token() const { return source_.token(); }

private:
    CancellationSource source_;
};

// One operation shared by everyone who awaits it: the first awaiter starts it on its own
// executor, later awaiters join it, and all get its result (or its error). The operation has its
// own cancellation (cancel()), not that of any one awaiter. Copies share the operation.
template <class T = void>
class SharedTask {
public:
    SharedTask() = default;
    explicit SharedTask(Task<T> operation) : state_(std::make_shared<State>(std::move(operation))) {}

private:
    struct State {
        explicit State(Task<T> task)
            : operation(std::move(task)), completion(std::make_shared<detail::Completion<T>>(CancellationToken())) {}
        std::mutex mutex;
        Task<T> operation;  // empty once started
        std::shared_ptr<detail::Completion<T>> completion;
    };

public:
    bool isValid() const noexcept { return static_cast<bool>(state_); }
    bool isStarted() const {
        std::lock_guard lock(state_->mutex);
        return !state_->operation;
    }
    bool isDone() const { return state_ && state_->completion->isDone(); }
    void cancel() const { state_->completion->source.cancel(); }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool await_ready() const { return state_->completion->isDone(); }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> handle) {
            promise_ = &detail::basePromise(handle);
            Task<T> operation;
            {
                std::lock_guard lock(state_->mutex);
                operation = std::move(state_->operation);
            }
            if (operation) detail::startRoot(*promise_->executor, std::move(operation), state_->completion);
            return state_->completion->addWaiter(handle, promise_->executor);
        }
        T await_resume() {
            if (promise_) detail::enterTask(promise_);
            return state_->completion->get();
        }

    private:
        std::shared_ptr<State> state_;
        detail::TaskPromiseBase* promise_ = nullptr;
    };

    Awaiter operator co_await() const { return Awaiter(state_); }

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillary
