#pragma once

// Executors and timers of the async runtime (see base/async/task.h for the whole picture).

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

namespace quillary {

// One unit of work: a function pointer and its argument, so that queues hold plain values.
struct Job {
    void (*run)(void*) = nullptr;
    void* data = nullptr;

    static Job resume(std::coroutine_handle<> handle) noexcept { return {&resumeHandle, handle.address()}; }
    // Wraps a function; the job must run exactly once (it frees the copy when it runs).
    static Job function(std::function<void()> function);

    void operator()() const { run(data); }

private:
    static void resumeHandle(void* address) { std::coroutine_handle<>::from_address(address).resume(); }
};

// The clock of an executor, with one-shot timers. Tests use a virtual clock (ManualExecutor).
class TimerService {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;
    using TimerID = std::uint64_t;

    virtual ~TimerService() = default;
    virtual TimePoint now() const = 0;
    // Calls `fire` once, at or after `due`, on the service's own thread. Thread-safe.
    virtual TimerID startTimer(TimePoint due, std::function<void()> fire) = 0;
    // Drops a timer that has not fired yet; a timer that fired or is firing is left alone.
    virtual void cancelTimer(TimerID id) = 0;

    // Steady-clock timers served by one background thread, for executors without a loop of their own.
    static TimerService& system();
};

namespace detail {
struct ExecutorLife;
}  // namespace detail

// Runs jobs. enqueue() is thread-safe; the jobs posted from one thread start in the order posted.
//
// Work that may end after its executor (a task finishing on another thread, a timer, a waiter
// woken from elsewhere) posts through an ExecutorRef, never through a plain pointer: once the
// executor has ended, such a post is dropped instead of reaching freed memory.
class Executor {
public:
    Executor();
    virtual ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    virtual void enqueue(Job job) = 0;
    virtual TimerService& timers() = 0;

    void post(std::coroutine_handle<> handle) { enqueue(Job::resume(handle)); }
    // True while the calling thread runs a job of this executor.
    bool isCurrent() const noexcept { return current() == this; }
    // The executor whose job the calling thread runs, or null outside any.
    static Executor* current() noexcept;

protected:
    // Every executor calls this at the start of its destructor, while it can still take jobs: it
    // waits for the posts through ExecutorRefs already under way, and drops those that come after.
    // Calling it again does nothing.
    void endPosts() noexcept;

private:
    friend class ExecutorRef;
    std::shared_ptr<detail::ExecutorLife> life_;
};

// An executor held by work that may outlive it: posts through it reach the executor while it
// lives and are dropped (with a debug message) once it has ended. A dropped continuation is
// never resumed and its frame is not freed: resuming or destroying it on the posting thread
// would run the task's code where it does not belong.
class ExecutorRef {
public:
    ExecutorRef() = default;
    ExecutorRef(Executor& executor);  // NOLINT: taken as the executor it names
    ExecutorRef(Executor* executor);  // NOLINT: null makes an empty reference

    Executor* get() const noexcept { return executor_; }
    explicit operator bool() const noexcept { return executor_ != nullptr; }
    // Only while the executor lives (the code running on it, or its owner).
    Executor& operator*() const noexcept { return *executor_; }
    TimerService& timers() const { return executor_->timers(); }
    bool isCurrent() const noexcept { return executor_ && executor_->isCurrent(); }

    // Queues the job unless the executor has ended; false when it was dropped.
    bool enqueue(Job job) const;
    bool post(std::coroutine_handle<> handle) const { return enqueue(Job::resume(handle)); }

    friend bool operator==(const ExecutorRef& a, const ExecutorRef& b) noexcept { return a.executor_ == b.executor_; }
    friend bool operator==(const ExecutorRef& a, const Executor* b) noexcept { return a.executor_ == b; }

private:
    Executor* executor_ = nullptr;
    std::shared_ptr<detail::ExecutorLife> life_;
};

namespace detail {

struct TaskPromiseBase;

// Every executor runs its jobs through this: the job starts with no task and no cancellation
// token current on the thread, and the thread's previous state comes back afterwards.
void runJob(Executor& executor, Job job) noexcept;

// Makes a task (and its cancellation token) current on this thread; called on each resumption.
void enterTask(TaskPromiseBase* task) noexcept;
TaskPromiseBase* currentTask() noexcept;

}  // namespace detail

}  // namespace quillary
