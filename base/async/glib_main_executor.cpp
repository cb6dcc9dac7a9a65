#include "base/async/glib_main_executor.h"

#include <glib.h>

#include <algorithm>

namespace quillary {

namespace {

constexpr std::int64_t kSliceMicroseconds =
    std::chrono::duration_cast<std::chrono::microseconds>(GLibMainExecutor::kJobSlice).count();
constexpr std::int64_t kLongestSliceMicroseconds =
    std::chrono::duration_cast<std::chrono::microseconds>(GLibMainExecutor::kLongestJobSlice).count();

// A poll timeout in whole milliseconds that does not wake before `span` has passed.
int timeoutFor(std::int64_t span) { return static_cast<int>(std::max<std::int64_t>((span + 999) / 1000, 0)); }

}  // namespace

// One source for all jobs, ready while jobs are queued and the jobs have not held the loop for a
// whole slice; each dispatch runs the jobs queued so far (as many as the slice allows), so work
// posted meanwhile waits for the next turn of the loop and events keep flowing.
struct GLibMainExecutor::JobSource {
    GSource base;
    GLibMainExecutor* owner;

    static gboolean prepare(GSource* source, gint* timeout) {
        GLibMainExecutor& owner = *reinterpret_cast<JobSource*>(source)->owner;
        return owner.jobsReady(owner.sliceClock_(), timeout);
    }
    static gboolean check(GSource* source) {
        // prepare() said no: the queue was empty (jobs posted meanwhile are ready now), or the
        // jobs step aside.
        GLibMainExecutor& owner = *reinterpret_cast<JobSource*>(source)->owner;
        return owner.steppedAsideUntil_ < 0 && owner.hasJobs();
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<JobSource*>(source)->owner->runJobs();
        return G_SOURCE_CONTINUE;
    }
    static GSourceFuncs funcs;
};

GSourceFuncs GLibMainExecutor::JobSource::funcs = {&JobSource::prepare, &JobSource::check, &JobSource::dispatch,
                                                   nullptr, nullptr, nullptr};

// Ready while the jobs step aside, at the lowest priority there is: GLib dispatches it only once no
// other source is ready, so its dispatch tells that every source below the jobs has had its turn.
struct GLibMainExecutor::TurnSource {
    GSource base;
    GLibMainExecutor* owner;

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<TurnSource*>(source)->owner->steppedAsideUntil_ >= 0;
    }
    static gboolean check(GSource* source) {
        return reinterpret_cast<TurnSource*>(source)->owner->steppedAsideUntil_ >= 0;
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<TurnSource*>(source)->owner->othersHadTheirTurn();
        return G_SOURCE_CONTINUE;
    }
    static GSourceFuncs funcs;
};

GSourceFuncs GLibMainExecutor::TurnSource::funcs = {&TurnSource::prepare, &TurnSource::check, &TurnSource::dispatch,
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

GLibMainExecutor::GLibMainExecutor(GMainContext* context, SliceClock sliceClock)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      sliceClock_(sliceClock ? sliceClock : &g_get_monotonic_time),
      jobSource_(g_source_new(&JobSource::funcs, sizeof(JobSource))),
      turnSource_(g_source_new(&TurnSource::funcs, sizeof(TurnSource))) {
    reinterpret_cast<JobSource*>(jobSource_)->owner = this;
    g_source_set_priority(jobSource_, G_PRIORITY_DEFAULT);
    g_source_set_name(jobSource_, "quillary-jobs");
    g_source_attach(jobSource_, context_);
    reinterpret_cast<TurnSource*>(turnSource_)->owner = this;
    g_source_set_priority(turnSource_, G_MAXINT);
    g_source_set_name(turnSource_, "quillary-jobs-turn");
    g_source_attach(turnSource_, context_);
}

GLibMainExecutor::~GLibMainExecutor() {
    endPosts();
    if (destroyedWhileRunning_) *destroyedWhileRunning_ = true;
    g_source_destroy(jobSource_);
    g_source_unref(jobSource_);
    g_source_destroy(turnSource_);
    g_source_unref(turnSource_);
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
    if (!running_.empty()) return true;
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
}

bool GLibMainExecutor::jobsReady(std::int64_t now, int* timeout) {
    *timeout = -1;
    const bool queued = hasJobs();
    if (steppedAsideUntil_ >= 0) {
        if (queued && now < steppedAsideUntil_) {
            *timeout = timeoutFor(steppedAsideUntil_ - now);
            return false;
        }
        // Nothing left to run, or the turn source did not get through within a slice: some other
        // source stays ready. The jobs go on rather than wait for it.
        endTurn(now);
    }
    if (!queued) {
        holdingSince_ = -1;  // this iteration is the others'
        sliceMicroseconds_ = kSliceMicroseconds;
        return false;
    }
    if (holdingSince_ >= 0 && now - holdingSince_ >= sliceMicroseconds_) {
        steppedAsideAt_ = now;
        steppedAsideUntil_ = now + kSliceMicroseconds;
        *timeout = timeoutFor(kSliceMicroseconds);
        return false;
    }
    return true;
}

void GLibMainExecutor::othersHadTheirTurn() {
    if (steppedAsideUntil_ >= 0) endTurn(sliceClock_());
}

void GLibMainExecutor::endTurn(std::int64_t now) {
    steppedAsideUntil_ = -1;
    holdingSince_ = -1;
    // The jobs' next slice is as long as the others' turn took (frames slower to draw than a
    // frame lasts), within bounds, so neither side starves the other.
    sliceMicroseconds_ = std::clamp(now - steppedAsideAt_, kSliceMicroseconds, kLongestSliceMicroseconds);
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
    if (running_.empty()) {
        std::lock_guard lock(mutex_);
        running_.swap(jobs_);
    }
    // The slice starts with the first dispatch after an iteration the jobs left to the others.
    if (holdingSince_ < 0) holdingSince_ = sliceClock_();
    const std::int64_t sliceEnd = holdingSince_ + sliceMicroseconds_;
    bool destroyed = false;
    destroyedWhileRunning_ = &destroyed;
    // At least one job per dispatch, so the jobs always move on.
    while (!running_.empty()) {
        Job job = running_.front();
        running_.pop_front();
        detail::runJob(*this, job);
        if (destroyed) return;
        if (sliceClock_() >= sliceEnd) break;
    }
    destroyedWhileRunning_ = nullptr;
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
