// Work that ends after the executor it would resume on: a child finishing on a worker thread, or
// an awaited task ending there, once the awaiting task's executor has gone. The post back is
// dropped; nothing of the ended executor is touched (AddressSanitizer builds check this).

#include "base/async/manual_executor.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLARY_EXECUTOR_END_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLARY_EXECUTOR_END_TEST_LSAN 1
#endif
#endif
#ifdef QUILLARY_EXECUTOR_END_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace quillary::async_executor_end_test {
namespace {

// A task left suspended for good keeps its frames: they are not reported as leaks.
class FramesLeftSuspended {
public:
#ifdef QUILLARY_EXECUTOR_END_TEST_LSAN
    FramesLeftSuspended() { __lsan_disable(); }
    ~FramesLeftSuspended() { __lsan_enable(); }
#else
    FramesLeftSuspended() = default;
#endif
    FramesLeftSuspended(const FramesLeftSuspended&) = delete;
    FramesLeftSuspended& operator=(const FramesLeftSuspended&) = delete;
};

// Blocks its worker thread until the test releases it.
Task<void> endWhenReleased(std::shared_future<void> released, std::atomic<bool>& ended) {
    released.wait();
    ended = true;
    co_return;
}

Task<void> awaitChildOnPool(ThreadPool& pool, std::shared_future<void> released, std::atomic<bool>& childEnded,
                            bool& resumed) {
    co_await on(pool, endWhenReleased(std::move(released), childEnded));
    resumed = true;
}

Task<void> awaitHandle(TaskHandle<void> handle, bool& resumed) {
    co_await handle;
    resumed = true;
}

TEST(ExecutorEndTest, AChildEndingOnAWorkerAfterItsParentsExecutorEndedLeavesTheParentSuspended) {
    std::promise<void> release;
    std::atomic<bool> childEnded{false};
    bool resumed = false;
    {
        ThreadPool pool(1);
        {
            [[maybe_unused]] FramesLeftSuspended frames;
            auto main = std::make_unique<ManualExecutor>();
            spawn(*main, awaitChildOnPool(pool, release.get_future().share(), childEnded, resumed));
            EXPECT_GT(main->runReady(), 0u);  // the parent starts and hands its child to the pool
            main.reset();
        }
        release.set_value();
    }  // the pool runs the child to its end, then joins
    EXPECT_TRUE(childEnded);
    EXPECT_FALSE(resumed);
}

TEST(ExecutorEndTest, ATaskAwaitingAHandleIsNotWokenOnItsEndedExecutor) {
    std::promise<void> release;
    std::atomic<bool> awaitedEnded{false};
    bool resumed = false;
    {
        ThreadPool pool(1);
        TaskHandle<void> awaited = spawn(pool, endWhenReleased(release.get_future().share(), awaitedEnded));
        {
            [[maybe_unused]] FramesLeftSuspended frames;
            auto main = std::make_unique<ManualExecutor>();
            spawn(*main, awaitHandle(awaited, resumed));
            EXPECT_GT(main->runReady(), 0u);  // the waiter suspends on the running task
            main.reset();
        }
        release.set_value();
    }
    EXPECT_TRUE(awaitedEnded);
    EXPECT_FALSE(resumed);
}

TEST(ExecutorEndTest, APostThroughAReferenceReachesTheExecutorUntilItEnds) {
    ExecutorRef reference;
    int ran = 0;
    {
        ManualExecutor main;
        reference = main;
        EXPECT_TRUE(reference.enqueue(Job::function([&] { ++ran; })));
        EXPECT_EQ(main.runReady(), 1u);
    }
    int dropped = 0;
    Job job{[](void* data) { ++*static_cast<int*>(data); }, &dropped};
    EXPECT_FALSE(reference.enqueue(job));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dropped, 0);
}

}  // namespace
}  // namespace quillary::async_executor_end_test
