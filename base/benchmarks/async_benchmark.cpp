// Costs of the async runtime: a main -> actor -> main round trip, and starting many small tasks.

#include "base/async/actor.h"
#include "base/async/glib_main_executor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

namespace quillary {
namespace {

constexpr int roundTripsPerIteration = 1000;
constexpr int smallTasks = 1'000'000;

Task<void> roundTrips(Executor& main, Actor& actor, int count) {
    for (int i = 0; i < count; ++i) {
        co_await hopTo(actor);
        co_await hopTo(main);
    }
}

// Single thread: the actor runs on the manual loop, so this is the runtime's own overhead.
void mainActorMainOnManualLoop(benchmark::State& state) {
    ManualExecutor main;
    Actor actor(main);
    for (auto _ : state) {
        (void)spawn(main, roundTrips(main, actor, roundTripsPerIteration));
        main.run();
    }
    state.SetItemsProcessed(state.iterations() * roundTripsPerIteration);
}
BENCHMARK(mainActorMainOnManualLoop);

Task<void> roundTripsThenQuit(Executor& main, Actor& actor, int count, GMainLoop* loop) {
    co_await roundTrips(main, actor, count);
    g_main_loop_quit(loop);
}

// As in the application: a GLib main loop, the actor on a thread pool.
void mainActorMainOnGLibAndPool(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
        ThreadPool pool(4);
        GLibMainExecutor main(context);
        Actor actor(pool);
        for (auto _ : state) {
            (void)spawn(main, roundTripsThenQuit(main, actor, roundTripsPerIteration, loop));
            g_main_loop_run(loop);
        }
        // Let the actor's last turn end before it goes.
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    state.SetItemsProcessed(state.iterations() * roundTripsPerIteration);
}
BENCHMARK(mainActorMainOnGLibAndPool)->UseRealTime();

Task<void> tiny(int& counter) {
    ++counter;
    co_return;
}

void spawnMillionTasksOnManualLoop(benchmark::State& state) {
    ManualExecutor main;
    for (auto _ : state) {
        int counter = 0;
        for (int i = 0; i < smallTasks; ++i) (void)spawn(main, tiny(counter));
        main.run();
        if (counter != smallTasks) state.SkipWithError("not every task ran");
    }
    state.SetItemsProcessed(state.iterations() * smallTasks);
}
BENCHMARK(spawnMillionTasksOnManualLoop)->Unit(benchmark::kMillisecond);

// The same million, run 1,000 at a time: the cost of a spawn without a million live frames.
void spawnMillionTasksInBatchesOnManualLoop(benchmark::State& state) {
    ManualExecutor main;
    for (auto _ : state) {
        int counter = 0;
        for (int batch = 0; batch < smallTasks / 1000; ++batch) {
            for (int i = 0; i < 1000; ++i) (void)spawn(main, tiny(counter));
            main.runReady();
        }
        if (counter != smallTasks) state.SkipWithError("not every task ran");
    }
    state.SetItemsProcessed(state.iterations() * smallTasks);
}
BENCHMARK(spawnMillionTasksInBatchesOnManualLoop)->Unit(benchmark::kMillisecond);

Task<void> tinyAtomic(std::atomic<int>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
    co_return;
}

void spawnMillionTasksOnThreadPool(benchmark::State& state) {
    ThreadPool pool(4);
    for (auto _ : state) {
        std::atomic<int> counter{0};
        for (int i = 0; i < smallTasks; ++i) (void)spawn(pool, tinyAtomic(counter));
        while (counter.load() != smallTasks) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * smallTasks);
}
BENCHMARK(spawnMillionTasksOnThreadPool)->Unit(benchmark::kMillisecond)->UseRealTime();

Task<void> awaitChildren(int count, int& counter) {
    for (int i = 0; i < count; ++i) co_await tiny(counter);
}

// For comparison: awaiting a child runs it inline, without a post.
void awaitMillionChildTasks(benchmark::State& state) {
    ManualExecutor main;
    for (auto _ : state) {
        int counter = 0;
        (void)spawn(main, awaitChildren(smallTasks, counter));
        main.run();
    }
    state.SetItemsProcessed(state.iterations() * smallTasks);
}
BENCHMARK(awaitMillionChildTasks)->Unit(benchmark::kMillisecond);

// A job that posts itself again until `left` runs out, on a context the benchmark iterates itself (as
// GTK's loop does): the cost of one turn of the main executor.
struct JobChain {
    GLibMainExecutor* main = nullptr;
    int left = 0;
    static void step(void* data) {
        auto* chain = static_cast<JobChain*>(data);
        if (--chain->left > 0) chain->main->enqueue(Job{&step, chain});
    }
};

constexpr int chainSteps = 100'000;

// GLib's own cheapest turn, for comparison: a one-shot idle callback that adds the next one.
void idleChainOnGLib(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    for (auto _ : state) {
        int left = chainSteps;
        struct Step {
            GMainContext* context;
            int* left;
            void add() {
                GSource* next = g_idle_source_new();
                g_source_set_priority(next, G_PRIORITY_DEFAULT);
                g_source_set_callback(next, &Step::run, this, nullptr);
                g_source_attach(next, context);
                g_source_unref(next);
            }
            static gboolean run(gpointer data) {
                auto* step = static_cast<Step*>(data);
                if (--*step->left > 0) step->add();
                return G_SOURCE_REMOVE;
            }
        } step{context, &left};
        step.add();
        while (left > 0) g_main_context_iteration(context, FALSE);
    }
    g_main_context_unref(context);
    state.SetItemsProcessed(state.iterations() * chainSteps);
}
BENCHMARK(idleChainOnGLib)->Unit(benchmark::kMillisecond);

// The job chain alone; with state.range(0) = 1, beside an idle callback that is always ready,
// which the chain leaves a turn every slice (the chain's share of the loop is then about half).
void jobChainOnGLibMainExecutor(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    std::int64_t idleRuns = 0;
    GSource* idle = nullptr;
    {
        GLibMainExecutor main(context);
        if (state.range(0)) {
            idle = g_idle_source_new();
            g_source_set_callback(
                idle,
                +[](gpointer data) -> gboolean {
                    ++*static_cast<std::int64_t*>(data);
                    return G_SOURCE_CONTINUE;
                },
                &idleRuns, nullptr);
            g_source_attach(idle, context);
        }
        for (auto _ : state) {
            JobChain chain{&main, chainSteps};
            main.enqueue(Job{&JobChain::step, &chain});
            while (chain.left > 0) g_main_context_iteration(context, FALSE);
        }
        if (idle) {
            g_source_destroy(idle);
            g_source_unref(idle);
        }
    }
    g_main_context_unref(context);
    state.SetItemsProcessed(state.iterations() * chainSteps);
    state.counters["idleRuns"] = benchmark::Counter(static_cast<double>(idleRuns), benchmark::Counter::kIsRate);
}
BENCHMARK(jobChainOnGLibMainExecutor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// How long a one-shot idle callback (an answered dialog closing, a deferred delete) waits while
// a job chain keeps the main executor busy (without the jobs' slices it would never run).
void idleWaitUnderJobChain(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    {
        GLibMainExecutor main(context);
        JobChain chain{&main, std::numeric_limits<int>::max()};
        main.enqueue(Job{&JobChain::step, &chain});
        for (auto _ : state) {
            // The chain alone for a while first (untimed), so that each wait starts mid-slice.
            state.PauseTiming();
            const gint64 until = g_get_monotonic_time() + 10'000 + (state.iterations() % 7) * 1'000;
            while (g_get_monotonic_time() < until) g_main_context_iteration(context, FALSE);
            state.ResumeTiming();
            bool ran = false;
            GSource* once = g_idle_source_new();
            g_source_set_callback(
                once,
                +[](gpointer data) -> gboolean {
                    *static_cast<bool*>(data) = true;
                    return G_SOURCE_REMOVE;
                },
                &ran, nullptr);
            g_source_attach(once, context);
            g_source_unref(once);
            while (!ran) g_main_context_iteration(context, FALSE);
        }
    }
    g_main_context_unref(context);
}
BENCHMARK(idleWaitUnderJobChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace
}  // namespace quillary

BENCHMARK_MAIN();
