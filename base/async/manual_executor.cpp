#include "base/async/manual_executor.h"

#include <stdexcept>

namespace quillary {

void ManualExecutor::enqueue(Job job) {
    // Notified under the lock: once the job can run, the loop may be torn down at any moment.
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
    posted_.notify_one();
}

TimerService::TimePoint ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

TimerService::TimerID ManualExecutor::startTimer(TimePoint due, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    TimerID id = ++lastTimerID_;
    auto position = timers_.emplace(std::pair(due, id), std::move(fire)).first;
    timerIndex_.emplace(id, position);
    return id;
}

void ManualExecutor::cancelTimer(TimerID id) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto found = timerIndex_.find(id);
    if (found == timerIndex_.end()) return;
    dropped = std::move(found->second->second);
    timers_.erase(found->second);
    timerIndex_.erase(found);
}

bool ManualExecutor::runOne() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = jobs_.front();
        jobs_.pop_front();
    }
    detail::runJob(*this, job);
    return true;
}

std::size_t ManualExecutor::runReady() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

bool ManualExecutor::fireNextTimerDueBy(TimePoint limit) {
    std::function<void()> fire;
    {
        std::lock_guard lock(mutex_);
        if (timers_.empty()) return false;
        auto first = timers_.begin();
        if (first->first.first > limit) return false;
        if (first->first.first > now_) now_ = first->first.first;
        fire = std::move(first->second);
        timerIndex_.erase(first->first.second);
        timers_.erase(first);
    }
    detail::runJob(*this, Job::function(std::move(fire)));
    return true;
}

void ManualExecutor::advance(Duration duration) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + duration;
    }
    runReady();
    while (fireNextTimerDueBy(target)) runReady();
    std::lock_guard lock(mutex_);
    if (now_ < target) now_ = target;
}

void ManualExecutor::run(std::size_t maxTimers) {
    runReady();
    std::size_t fired = 0;
    while (fireNextTimerDueBy(TimePoint::max())) {
        if (++fired > maxTimers) throw std::logic_error("ManualExecutor::run: timers keep coming");
        runReady();
    }
}

void ManualExecutor::runUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (runOne()) continue;
        std::unique_lock lock(mutex_);
        // Re-checks now and then, for a condition that another thread makes true without posting here.
        posted_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !jobs_.empty(); });
    }
}

void ManualExecutor::runAsJob(const std::function<void()>& body) {
    bool done = false;
    enqueue(Job::function([&] {
        body();
        done = true;
    }));
    runUntil([&] { return done; });
}

TimerService::Duration ManualExecutor::elapsed() const { return now() - TimePoint{}; }

std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace quillary
