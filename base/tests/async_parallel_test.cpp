#include "base/async/actor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace quillary {
namespace {

TEST(ParallelChunksTest, ResultsKeepChunkOrder) {
    ThreadPool pool(4);
    std::vector<int> rows(1000);
    std::iota(rows.begin(), rows.end(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> bounds = parallelChunkMap<std::pair<std::size_t, std::size_t>>(
        rows.size(), 256, [](ChunkRange chunk) { return std::pair(chunk.begin, chunk.end); }, pool);
    EXPECT_EQ(bounds, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 256}, {256, 512}, {512, 768}, {768, 1000}}));

    std::vector<long> sums = parallelChunkMap<long>(
        rows.size(), 128,
        [&](ChunkRange chunk) { return std::accumulate(rows.begin() + chunk.begin, rows.begin() + chunk.end, 0L); },
        pool);
    ASSERT_EQ(sums.size(), 8u);
    EXPECT_EQ(sums[0], 127 * 128 / 2);
    EXPECT_EQ(std::accumulate(sums.begin(), sums.end(), 0L), 999 * 1000 / 2);

    // Every item is visited once, whatever thread runs its chunk.
    std::vector<std::atomic<int>> visits(rows.size());
    parallelChunks(
        rows.size(), 7,
        [&](ChunkRange chunk) {
            for (std::size_t i = chunk.begin; i < chunk.end; ++i) visits[i].fetch_add(1);
        },
        pool);
    for (auto& count : visits) EXPECT_EQ(count.load(), 1);

    EXPECT_TRUE(parallelChunkMap<int>(0, 256, [](ChunkRange) { return 1; }, pool).empty());
    EXPECT_THROW(parallelChunks(10, 0, [](ChunkRange) {}, pool), std::invalid_argument);
}

TEST(ParallelChunksTest, ReportsTheFirstFailingChunkInChunkOrder) {
    ThreadPool pool(4);
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> laterFailed{false};
        try {
            parallelChunks(
                10 * 256, 256,
                [&](ChunkRange chunk) {
                    if (chunk.index == 7) {
                        laterFailed = true;
                        throw std::runtime_error("chunk 7");
                    }
                    if (chunk.index == 3) {
                        // Give chunk 7 the chance to fail first when another thread has it.
                        for (int spin = 0; spin < 1000 && !laterFailed; ++spin) std::this_thread::yield();
                        throw std::runtime_error("chunk 3");
                    }
                },
                pool);
            FAIL() << "no error reported";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "chunk 3");
        }
    }
}

TEST(ParallelChunksTest, ChunksSeeTheCallersCancellation) {
    ThreadPool pool(3);
    CancellationSource source;
    CancellationScope scope(source.token());
    std::atomic<int> ran{0};
    std::atomic<int> sawCallersToken{0};
    parallelChunks(
        16 * 256, 256,
        [&](ChunkRange) {
            ++ran;
            if (CancellationScope::current() == source.token()) ++sawCallersToken;
        },
        pool);
    EXPECT_EQ(ran.load(), 16);
    EXPECT_EQ(sawCallersToken.load(), 16);

    // Cancelled inside a chunk: its checkpoint throws, and Cancelled is what the caller gets.
    EXPECT_THROW(parallelChunks(
                     4 * 256, 256,
                     [&](ChunkRange chunk) {
                         if (chunk.index == 0) source.cancel();
                         if (chunk.index == 0) checkCancellation();
                     },
                     pool),
                 Cancelled);

    // Called when already cancelled: no chunk runs.
    ran = 0;
    EXPECT_THROW(parallelChunks(256, 256, [&](ChunkRange) { ++ran; }, pool), Cancelled);
    EXPECT_EQ(ran.load(), 0);
}

TEST(ParallelChunksTest, SafeToCallFromAPoolThread) {
    ThreadPool pool(2);
    std::atomic<bool> done{false};
    std::vector<int> sizes;
    // Both workers call parallelChunks at once: the callers do the work themselves.
    pool.enqueue(Job::function([&] {
        parallelChunks(1000, 100, [](ChunkRange) {}, pool);
    }));
    pool.enqueue(Job::function([&] {
        sizes = parallelChunkMap<int>(1000, 100, [](ChunkRange c) { return int(c.end - c.begin); }, pool);
        done = true;
    }));
    while (!done) std::this_thread::yield();
    EXPECT_EQ(sizes, std::vector<int>(10, 100));
}

struct Exclusive {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int unguarded = 0;  // touched only on the actor: ThreadSanitizer would see any overlap
};

Task<void> exclusiveWork(Actor& actor, Exclusive& state, int index, std::vector<int>& order) {
    co_await hopTo(actor);
    if (state.inside.fetch_add(1) != 0) state.overlapped = true;
    ++state.unguarded;
    order.push_back(index);
    state.inside.fetch_sub(1);
    co_await hopTo(actor);  // a second turn, behind the others
    ++state.unguarded;
}

TEST(ActorOnThreadPoolTest, JobsNeverOverlapAndStartInOrder) {
    std::vector<int> order;
    std::vector<int> expected;
    Exclusive state;
    {
        ThreadPool pool(4);
        Actor actor(pool);
        std::vector<TaskHandle<void>> handles;
        for (int i = 0; i < 2000; ++i) {
            handles.push_back(spawn(actor, exclusiveWork(actor, state, i, order)));
            expected.push_back(i);
        }
        for (auto& handle : handles)
            while (!handle.isDone()) std::this_thread::yield();
    }
    EXPECT_FALSE(state.overlapped);
    EXPECT_EQ(state.unguarded, 4000);
    EXPECT_EQ(order, expected);
}

Task<void> pingPongOnThreads(Executor& main, Actor& actor, int rounds, int& sum, std::atomic<bool>& wrongThread) {
    for (int i = 0; i < rounds; ++i) {
        co_await hopTo(actor);
        if (!actor.isCurrent()) wrongThread = true;
        sum += 1;
        co_await hopTo(main);
        if (!main.isCurrent()) wrongThread = true;
        sum += 1;
    }
}

TEST(ActorOnThreadPoolTest, PingPongWithRealThreads) {
    std::optional<ThreadPool> pool(std::in_place, 3);
    Actor first(*pool);
    Actor second(*pool);
    ManualExecutor main;
    int sumFirst = 0;
    int sumSecond = 0;
    std::atomic<bool> wrongThread{false};
    auto a = spawn(main, pingPongOnThreads(main, first, 10'000, sumFirst, wrongThread));
    auto b = spawn(main, pingPongOnThreads(main, second, 10'000, sumSecond, wrongThread));
    main.runUntil([&] { return a.isDone() && b.isDone(); });
    pool.reset();
    EXPECT_EQ(sumFirst, 20'000);
    EXPECT_EQ(sumSecond, 20'000);
    EXPECT_FALSE(wrongThread);
}

Task<int> sleepOnPool(ThreadPool& pool) {
    co_await hopTo(pool);
    co_await sleepFor(1ms);  // system timers: real time, kept tiny
    co_return 5;
}

TEST(ActorOnThreadPoolTest, SleepOnThePoolUsesSystemTimers) {
    std::optional<ThreadPool> pool(std::in_place, 2);
    ManualExecutor main;
    auto handle = spawn(main, sleepOnPool(*pool));
    main.runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(handle.result(), 5);
    pool.reset();
}

}  // namespace
}  // namespace quillary
