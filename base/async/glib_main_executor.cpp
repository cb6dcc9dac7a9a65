#include "base/async/glib_main_executor.h"

#include <glib.h>

#include <algorithm>

namespace quillary {

// One source for all jobs: ready while the queue holds jobs; each dispatch runs the jobs queued
// so far, so work posted meanwhile waits for the next turn of the loop and events keep flowing.
struct GLibMainExecutor::JobSource {
    GSource base;
    GLibMainExecutor* owner;

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<JobSource*>(source)->owner->hasJobs();
    }
    static gboolean check(GSource* source) { return reinterpret_cast<JobSource*>(source)->owner->hasJobs(); }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<JobSource*>(source)->owner->runJobs();
        return G_SOURCE_CONTINUE;
    }
    static GSourceFuncs funcs;
};

GSourceFuncs GLibMainExecutor::JobSource::funcs = {&JobSource::prepare, &JobSource::check, &JobSource::dispatch,
                                                   nullptr, nullptr, nullptr};

struct GLibMainExecutor::TimerData {
    GLibMainExecutor* owner;
    TimerID id;
    std::function<void()> fire;

    static gboolean run(gpointer data) {
        auto* timer = static_cast<TimerData*>(data);
        timer->owner->timerFired(timer->id);
        detail::runJob(*timer->owner, Job::function(std::move(timer->fire)));
        return G_SOURCE_REMOVE;
    }
    static void destroy(gpointer data) { delete static_cast<TimerData*>(data); }
};

GLibMainExecutor::GLibMainExecutor(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      jobSource_(g_source_new(&JobSource::funcs, sizeof(JobSource))) {
    reinterpret_cast<JobSource*>(jobSource_)->owner = this;
    g_source_set_priority(jobSource_, G_PRIORITY_DEFAULT);
    g_source_set_name(jobSource_, "quillary-jobs");
    g_source_attach(jobSource_, context_);
}

GLibMainExecutor::~GLibMainExecutor() {
    g_source_destroy(jobSource_);
    g_source_unref(jobSource_);
    std::unordered_map<TimerID, GSource*> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
    }
    for (auto& [id, source] : timers) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_context_unref(context_);
}

bool GLibMainExecutor::hasJobs() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
}

void GLibMainExecutor::enqueue(Job job) {
    // The wakeup happens under the lock: once the job can run, the executor may be torn down at
    // any moment. GLib calls prepare() and check() without its context lock, so the lock order
    // is always ours, then the context's.
    std::lock_guard lock(mutex_);
    bool wasEmpty = jobs_.empty();
    jobs_.push_back(job);
    // With jobs already queued the loop is not asleep on our account: it either dispatches them
    // or is about to see them in prepare().
    if (wasEmpty) g_main_context_wakeup(context_);
}

void GLibMainExecutor::runJobs() {
    std::deque<Job> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(jobs_);
    }
    for (Job job : batch) detail::runJob(*this, job);
}

TimerService::TimePoint GLibMainExecutor::now() const {
    return TimePoint(std::chrono::microseconds(g_get_monotonic_time()));
}

TimerService::TimerID GLibMainExecutor::startTimer(TimePoint due, std::function<void()> fire) {
    auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - now()).count();
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<decltype(delay)>(delay, 0)));
    TimerID id;
    {
        // Known before it is attached, in case it fires at once on the context's thread.
        std::lock_guard lock(mutex_);
        id = ++lastTimerID_;
        timers_.emplace(id, source);
    }
    g_source_set_callback(source, &TimerData::run, new TimerData{this, id, std::move(fire)}, &TimerData::destroy);
    g_source_attach(source, context_);
    return id;
}

void GLibMainExecutor::timerFired(TimerID id) {
    GSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto found = timers_.find(id);
        if (found == timers_.end()) return;
        source = found->second;
        timers_.erase(found);
    }
    g_source_unref(source);  // the context keeps its own reference until the callback returns
}

void GLibMainExecutor::cancelTimer(TimerID id) {
    GSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto found = timers_.find(id);
        if (found == timers_.end()) return;
        source = found->second;
        timers_.erase(found);
    }
    g_source_destroy(source);
    g_source_unref(source);
}

}  // namespace quillary
