// Costs of the async runtime: a main -> actor -> main round trip, and starting many small tasks.

#include "base/async/actor.h"
#include "base/async/glib_main_executor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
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

}  // namespace
}  // namespace quillary

BENCHMARK_MAIN();
