#include "base/async/actor.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace quillary {
namespace {

struct Observed {
    std::thread::id mainThread;
    std::thread::id actorThread;
    std::thread::id afterReturn;
    std::thread::id afterSleep;
    bool mainIsCurrent = false;
    int actorValue = 0;
};

Task<int> actorOperation(Actor& actor, Observed& observed) {
    co_await hopTo(actor);
    observed.actorThread = std::this_thread::get_id();
    co_return 41;
}

Task<void> hopThereAndBack(GLibMainExecutor& main, Actor& actor, Observed& observed, GMainLoop* loop) {
    observed.mainThread = std::this_thread::get_id();
    observed.actorValue = co_await actorOperation(actor, observed) + 1;
    observed.afterReturn = std::this_thread::get_id();
    co_await hopTo(actor);
    co_await hopTo(main);
    co_await sleepFor(5ms);
    observed.afterSleep = std::this_thread::get_id();
    observed.mainIsCurrent = main.isCurrent();
    g_main_loop_quit(loop);
}

gboolean giveUp(gpointer loop) {
    ADD_FAILURE() << "the main loop did not finish in time";
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

TEST(GLibMainExecutorTest, TaskHopsToAnActorAndBackToTheMainThread) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    Observed observed;
    {
        std::optional<ThreadPool> pool(std::in_place, 2);
        GLibMainExecutor main(context);
        Actor actor(*pool);
        auto handle = spawn(main, hopThereAndBack(main, actor, observed, loop));

        GSource* guard = g_timeout_source_new_seconds(30);
        g_source_set_callback(guard, &giveUp, loop, nullptr);
        g_source_attach(guard, context);
        g_main_loop_run(loop);
        g_source_destroy(guard);
        g_source_unref(guard);

        EXPECT_TRUE(handle.isDone());
        pool.reset();
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    EXPECT_EQ(observed.mainThread, std::this_thread::get_id());
    EXPECT_NE(observed.actorThread, observed.mainThread);
    EXPECT_EQ(observed.actorValue, 42);
    EXPECT_EQ(observed.afterReturn, observed.mainThread);
    EXPECT_EQ(observed.afterSleep, observed.mainThread);
    EXPECT_TRUE(observed.mainIsCurrent);
}

// The tests below drive a context of their own, one iteration at a time, as GTK's loop would.
class GLibMainExecutorTurnsTest : public ::testing::Test {
protected:
    GLibMainExecutorTurnsTest() { g_main_context_push_thread_default(context_); }
    ~GLibMainExecutorTurnsTest() override {
        for (GSource* source : sources_) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        main_.reset();
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Iterates the context until `done` answers true or `limit` has passed; the answer.
    bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            g_main_context_iteration(context_, FALSE);
        }
        return true;
    }

    // A source at `priority` that is always ready (an idle that never ends), or one that is ready
    // every `interval` (a frame clock); each dispatch adds one to `count`.
    void addCounter(int priority, int& count, std::optional<guint> interval = std::nullopt) {
        GSource* source = interval ? g_timeout_source_new(*interval) : g_idle_source_new();
        g_source_set_priority(source, priority);
        g_source_set_callback(
            source,
            +[](gpointer data) -> gboolean {
                ++*static_cast<int*>(data);
                return G_SOURCE_CONTINUE;
            },
            &count, nullptr);
        g_source_attach(source, context_);
        sources_.push_back(source);
    }

    // A job that posts itself again each time it runs, for as long as the executor lives.
    void startEndlessChain() { main_->enqueue(Job{&stepChain, this}); }
    static void stepChain(void* data) {
        auto* self = static_cast<GLibMainExecutorTurnsTest*>(data);
        ++self->chainSteps_;
        self->main_->enqueue(Job{&stepChain, self});
    }

    GMainContext* context_ = g_main_context_new();
    std::optional<GLibMainExecutor> main_{std::in_place, context_};
    std::vector<GSource*> sources_;
    int chainSteps_ = 0;
};

// A job source ready at every iteration while jobs keep coming would keep GLib from dispatching
// any source of lower priority: no redraw, no idle callback.
TEST_F(GLibMainExecutorTurnsTest, AJobThatPostsItselfForeverLeavesEveryLowerPriorityItsTurn) {
    for (int priority : {G_PRIORITY_DEFAULT + 1, G_PRIORITY_HIGH_IDLE + 20, G_PRIORITY_DEFAULT_IDLE, G_PRIORITY_LOW}) {
        SCOPED_TRACE("priority " + std::to_string(priority));
        main_.emplace(context_);
        chainSteps_ = 0;
        int runs = 0;
        addCounter(priority, runs);
        startEndlessChain();
        // Both sides keep moving: the always-ready source does not starve the jobs in turn.
        EXPECT_TRUE(iterateUntil([&] { return runs >= 20 && chainSteps_ >= 2000; }))
            << runs << " runs, " << chainSteps_ << " steps";
        g_source_destroy(sources_.back());
        g_source_unref(sources_.back());
        sources_.pop_back();
    }
}

TEST_F(GLibMainExecutorTurnsTest, FramesOneShotIdlesAndTheJobsAllMoveOn) {
    int frames = 0, idleRuns = 0;
    addCounter(G_PRIORITY_HIGH_IDLE + 20, frames, 16);
    addCounter(G_PRIORITY_DEFAULT_IDLE, idleRuns);
    startEndlessChain();
    bool closed = false;  // as an answered dialog closes: one idle callback, once
    GSource* once = g_idle_source_new();
    g_source_set_callback(
        once,
        +[](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &closed, nullptr);
    g_source_attach(once, context_);
    g_source_unref(once);
    EXPECT_TRUE(iterateUntil([&] { return closed; }));
    EXPECT_TRUE(iterateUntil([&] { return frames >= 10 && idleRuns >= 10 && chainSteps_ >= 2000; }))
        << frames << " frames, " << idleRuns << " idle runs, " << chainSteps_ << " steps";
    // A timer of the executor is not held up by the chain either, and never fires early.
    const auto due = main_->now() + 30ms;
    std::optional<TimerService::TimePoint> fired;
    main_->startTimer(due, [&] { fired = main_->now(); });
    ASSERT_TRUE(iterateUntil([&] { return fired.has_value(); }, std::chrono::seconds(5)));
    EXPECT_GE(*fired, due - 1ms);
}

void spinFor(int microseconds) {
    const gint64 end = g_get_monotonic_time() + microseconds;
    while (g_get_monotonic_time() < end) {
    }
}

// A clock that only the work below moves on: what a slice holds does not depend on how long the
// machine, busy with other work, lets this thread run.
std::int64_t glibTurnsVirtualMicroseconds = 0;
std::int64_t glibTurnsVirtualClock() { return glibTurnsVirtualMicroseconds; }

// A job that notes its name, posts its follower if it has one, and takes 1 ms of the virtual clock.
struct NamedJob {
    std::vector<std::string>* log;
    GLibMainExecutor* main;
    std::string name;
    std::unique_ptr<NamedJob> posts;
};

void runNamedJob(void* data) {
    auto* job = static_cast<NamedJob*>(data);
    job->log->push_back(job->name);
    if (job->posts) job->main->enqueue(Job{&runNamedJob, job->posts.get()});
    glibTurnsVirtualMicroseconds += 1000;
}

TEST_F(GLibMainExecutorTurnsTest, ALongBatchIsSplitAcrossTurnsInOrderWithLaterJobsAfterIt) {
    // On the real clock, a pause of this thread while the others have their turn would lengthen the
    // jobs' next slice (up to the longest) and the batch could end in fewer turns than it takes.
    main_.emplace(context_, &glibTurnsVirtualClock);
    std::vector<std::string> log;  // the jobs by name, and "idle" for each turn of an idle callback between them
    std::vector<std::unique_ptr<NamedJob>> jobs;
    // The first job posts one more while the batch runs; then 40 jobs of 1 ms each: several slices.
    jobs.push_back(std::make_unique<NamedJob>(NamedJob{&log, &*main_, "poster", nullptr}));
    jobs.back()->posts = std::make_unique<NamedJob>(NamedJob{&log, &*main_, "later", nullptr});
    for (int i = 0; i < 40; ++i) jobs.push_back(std::make_unique<NamedJob>(NamedJob{&log, &*main_, "job" + std::to_string(i), nullptr}));
    for (auto& job : jobs) main_->enqueue(Job{&runNamedJob, job.get()});
    GSource* watcher = g_idle_source_new();
    g_source_set_callback(
        watcher,
        +[](gpointer data) -> gboolean {
            auto* entries = static_cast<std::vector<std::string>*>(data);
            if (!entries->empty() && entries->back() != "idle") entries->push_back("idle");
            glibTurnsVirtualMicroseconds += 1000;  // each turn of the others takes 1 ms too
            return G_SOURCE_CONTINUE;
        },
        &log, nullptr);
    g_source_attach(watcher, context_);
    sources_.push_back(watcher);

    ASSERT_TRUE(iterateUntil([&] { return std::find(log.begin(), log.end(), "later") != log.end(); }));
    std::vector<std::string> ran;
    int idleTurns = 0;
    for (const std::string& entry : log) {
        if (entry == "idle")
            ++idleTurns;
        else
            ran.push_back(entry);
    }
    std::vector<std::string> expected{"poster"};
    for (int i = 0; i < 40; ++i) expected.push_back("job" + std::to_string(i));
    expected.push_back("later");
    EXPECT_EQ(ran, expected);
    // 41 ms of jobs in slices of 8 ms: the idle callback got through between them.
    EXPECT_GE(idleTurns, 3);
}

// Frames that take longer to draw than a frame lasts are due at every iteration: after each, the
// jobs get as long a slice as the frame took (not just the shortest slice), so neither starves.
TEST_F(GLibMainExecutorTurnsTest, AfterASlowFrameTheJobsGetAsLongASlice) {
    main_.emplace(context_, &glibTurnsVirtualClock);
    int frames = 0;
    GSource* drawing = g_idle_source_new();
    g_source_set_priority(drawing, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(
        drawing,
        +[](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            glibTurnsVirtualMicroseconds += 20'000;
            return G_SOURCE_CONTINUE;
        },
        &frames, nullptr);
    g_source_attach(drawing, context_);
    sources_.push_back(drawing);
    struct SlowChain {
        GLibMainExecutor* main;
        int steps = 0;
        static void step(void* data) {
            auto* chain = static_cast<SlowChain*>(data);
            ++chain->steps;
            glibTurnsVirtualMicroseconds += 1000;
            chain->main->enqueue(Job{&step, chain});
        }
    } chain{&*main_};
    main_->enqueue(Job{&SlowChain::step, &chain});
    EXPECT_TRUE(iterateUntil([&] { return frames >= 20; }));
    // 20 ms frames: about 20 jobs of 1 ms after each (8 with the shortest slice only).
    EXPECT_GE(chain.steps, 14 * frames) << chain.steps << " jobs, " << frames << " frames";
}

TEST_F(GLibMainExecutorTurnsTest, TeardownDropsJobsLeftOverFromASliceAndAJobMayEndTheExecutor) {
    struct Counted {
        int ran = 0;
        std::optional<GLibMainExecutor>* main = nullptr;
        int endsAt = -1;
    } counted{0, &main_, -1};
    auto job = Job{+[](void* data) {
                       auto* c = static_cast<Counted*>(data);
                       ++c->ran;
                       spinFor(1000);
                       if (c->ran == c->endsAt) c->main->reset();
                   },
                   &counted};
    for (int i = 0; i < 100; ++i) main_->enqueue(job);
    // One slice: some ran, the rest are left over.
    ASSERT_TRUE(iterateUntil([&] { return counted.ran > 0; }));
    EXPECT_LT(counted.ran, 100);
    main_.reset();
    const int ran = counted.ran;
    for (int i = 0; i < 10; ++i) g_main_context_iteration(context_, FALSE);
    EXPECT_EQ(counted.ran, ran);

    // A job that destroys the executor: the jobs after it in the same dispatch never run.
    main_.emplace(context_);
    counted.ran = 0;
    counted.endsAt = 2;
    for (int i = 0; i < 5; ++i) main_->enqueue(job);
    EXPECT_TRUE(iterateUntil([&] { return !main_.has_value(); }, std::chrono::seconds(5)));
    for (int i = 0; i < 10; ++i) g_main_context_iteration(context_, FALSE);
    EXPECT_EQ(counted.ran, 2);
}

TEST_F(GLibMainExecutorTurnsTest, JobsPostedFromOtherThreadsKeepTheirOrderAcrossSlices) {
    constexpr int perThread = 20000;
    std::vector<std::vector<int>> seen(3);
    struct Posted {
        std::vector<int>* into;
        int value;
    };
    std::vector<std::vector<Posted>> posted(3);
    for (int t = 0; t < 3; ++t) {
        posted[t].reserve(perThread);
        for (int i = 0; i < perThread; ++i) posted[t].push_back(Posted{&seen[t], i});
    }
    int idleRuns = 0;
    addCounter(G_PRIORITY_DEFAULT_IDLE, idleRuns);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (Posted& p : posted[t]) {
                main_->enqueue(Job{+[](void* data) {
                                       auto* job = static_cast<Posted*>(data);
                                       job->into->push_back(job->value);
                                       spinFor(2);
                                   },
                                   &p});
            }
        });
    }
    const bool done = iterateUntil([&] {
        return seen[0].size() == perThread && seen[1].size() == perThread && seen[2].size() == perThread;
    });
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(done);
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < perThread; ++i) {
            if (seen[t][i] != i) {
                ADD_FAILURE() << "thread " << t << ": job " << seen[t][i] << " at " << i;
                break;
            }
        }
    }
}

}  // namespace
}  // namespace quillary
