#pragma once

// The application's main executor: jobs and timers on a GLib main context (the default one
// unless told otherwise), so tasks on the main executor run on the GTK main thread between
// events. GLib stays out of this header.
//
// Jobs share the loop. The job source is ready at G_PRIORITY_DEFAULT, above GTK's layout and paint
// (G_PRIORITY_HIGH_IDLE + 20) and idle callbacks, and GLib dispatches only the ready sources of
// the highest priority; so that a stream of jobs cannot keep redraws and idle callbacks from
// running, jobs hold the loop for at most `kJobSlice` at a time. A dispatch stops once the slice
// is spent (at least one job runs) and leaves the rest queued; and once jobs have been ready at
// every iteration for a whole slice, the source steps aside (reports not ready) until every other
// ready source has had its turn, which it learns from a source of its own at the lowest priority,
// or for at most `kJobSlice`, so a source that stays ready (frames that take longer to draw than a
// frame lasts) cannot starve the jobs in turn: after each turn of the others the jobs' slice is as
// long as that turn took, from `kJobSlice` up to `kLongestJobSlice`.

#include "base/async/executor.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace quillary {

class GLibMainExecutor final : public Executor, public TimerService {
public:
    // How long jobs hold the loop before lower-priority sources get a turn: half a frame at 60 Hz.
    static constexpr std::chrono::milliseconds kJobSlice{8};
    // The longest slice, after the others took a long turn (see below).
    static constexpr std::chrono::milliseconds kLongestJobSlice{50};

    // The monotonic clock, in microseconds, that the slices are measured on.
    using SliceClock = std::int64_t (*)();

    // `context` null: the global default main context. `sliceClock` null: GLib's monotonic clock
    // (tests give one that only their work moves on, so how the machine schedules the thread does
    // not change what they see); timers always use GLib's.
    explicit GLibMainExecutor(GMainContext* context = nullptr, SliceClock sliceClock = nullptr);
    // Jobs still queued are dropped, and so are later posts through references. A job may destroy
    // the executor that runs it: the jobs after it are dropped too.
    ~GLibMainExecutor() override;
    GLibMainExecutor(const GLibMainExecutor&) = delete;
    GLibMainExecutor& operator=(const GLibMainExecutor&) = delete;

    // Executor
    void enqueue(Job job) override;
    TimerService& timers() override { return *this; }

    // TimerService on GLib's monotonic clock; timers fire on the context's thread, to the millisecond.
    TimePoint now() const override;
    TimerID startTimer(TimePoint due, std::function<void()> fire) override;
    void cancelTimer(TimerID id) override;

private:
    struct JobSource;
    struct TurnSource;
    struct TimerData;
    friend struct JobSource;
    friend struct TurnSource;
    friend struct TimerData;

    // On the context's thread only.
    bool jobsReady(std::int64_t now, int* timeout);
    bool hasJobs();
    void runJobs();
    void othersHadTheirTurn();
    void endTurn(std::int64_t now);
    void timerFired(TimerID id);

    GMainContext* context_;
    SliceClock sliceClock_;
    GSource* jobSource_;
    GSource* turnSource_;
    std::mutex mutex_;
    std::deque<Job> jobs_;  // under mutex_: posted, not yet taken by a dispatch
    std::unordered_map<TimerID, GSource*> timers_;
    TimerID lastTimerID_ = 0;

    // The context's thread only (GLib calls prepare, check and dispatch there).
    std::deque<Job> running_;               // taken by a dispatch, left over when its slice ran out
    std::int64_t holdingSince_ = -1;        // monotonic µs: since when jobs were ready at every iteration; -1: not
    std::int64_t steppedAsideUntil_ = -1;   // monotonic µs; -1 while not stepping aside
    std::int64_t steppedAsideAt_ = 0;       // monotonic µs
    std::int64_t sliceMicroseconds_ = std::chrono::microseconds(kJobSlice).count();  // the jobs' slice now
    bool* destroyedWhileRunning_ = nullptr;  // set by the destructor when a job ends the executor
};

}  // namespace quillary
