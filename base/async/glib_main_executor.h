#pragma once

// The application's main executor: jobs and timers on a GLib main context (the default one
// unless told otherwise), so tasks on the main executor run on the GTK main thread between
// events. GLib stays out of this header.

#include "base/async/executor.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace quillary {

class GLibMainExecutor final : public Executor, public TimerService {
public:
    // `context` null: the global default main context.
    explicit GLibMainExecutor(GMainContext* context = nullptr);
    // Jobs still queued are dropped.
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
    struct TimerData;
    friend struct JobSource;
    friend struct TimerData;

    bool hasJobs();
    void runJobs();
    void timerFired(TimerID id);

    GMainContext* context_;
    GSource* jobSource_;
    std::mutex mutex_;
    std::deque<Job> jobs_;
    std::unordered_map<TimerID, GSource*> timers_;
    TimerID lastTimerID_ = 0;
};

}  // namespace quillary
