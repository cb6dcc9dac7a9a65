#pragma once

// Executors and timers of the async runtime (see base/async/task.h for the whole picture).

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>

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

// Runs jobs. enqueue() is thread-safe; the jobs posted from one thread start in the order posted.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void enqueue(Job job) = 0;
    virtual TimerService& timers() = 0;

    void post(std::coroutine_handle<> handle) { enqueue(Job::resume(handle)); }
    // True while the calling thread runs a job of this executor.
    bool isCurrent() const noexcept { return current() == this; }
    // The executor whose job the calling thread runs, or null outside any.
    static Executor* current() noexcept;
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
