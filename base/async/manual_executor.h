#pragma once

// The main executor of tests: a loop that the test drives on its own thread, with a virtual clock.
// Nothing happens until the test runs the loop; timers fire in due order (ties in start order)
// as the test moves the clock, so timer tests run in microseconds and always in the same order.

#include "base/async/executor.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

namespace quillary {

class ManualExecutor final : public Executor, public TimerService {
public:
    ManualExecutor() = default;
    // Jobs still queued are dropped; later posts through references are dropped too.
    ~ManualExecutor() override { endPosts(); }
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    // Executor
    void enqueue(Job job) override;
    TimerService& timers() override { return *this; }

    // TimerService
    TimePoint now() const override;
    TimerID startTimer(TimePoint due, std::function<void()> fire) override;
    void cancelTimer(TimerID id) override;

    // Runs jobs until none is ready; the clock stands still. Returns the number of jobs run.
    std::size_t runReady();
    // Moves the clock forward by `duration`, firing the timers due on the way in order and running
    // the work each one causes before the next.
    void advance(Duration duration);
    // Runs until no job is ready and no timer is pending, moving the clock to each next timer.
    // Throws std::logic_error after `maxTimers` timers (a periodic timer never lets it end).
    void run(std::size_t maxTimers = 1'000'000);
    // Runs jobs, waiting for jobs posted from other threads, until `done()` holds (checked after
    // each job and while waiting). The clock stands still.
    void runUntil(const std::function<bool()>& done);
    // Runs `body` as one job of this executor, as code bound to it expects, after the jobs
    // already queued; returns when it has run.
    void runAsJob(const std::function<void()>& body);

    // Time since the loop was made, on the virtual clock.
    Duration elapsed() const;
    std::size_t pendingTimers() const;

private:
    using TimerQueue = std::map<std::pair<TimePoint, TimerID>, std::function<void()>>;

    bool runOne();
    bool fireNextTimerDueBy(TimePoint limit);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Job> jobs_;
    TimerQueue timers_;
    std::unordered_map<TimerID, TimerQueue::iterator> timerIndex_;
    TimerID lastTimerID_ = 0;
    TimePoint now_{};
};

}  // namespace quillary
