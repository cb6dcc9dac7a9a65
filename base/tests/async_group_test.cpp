#include "base/async/actor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace quillary {
namespace {

struct Instruments {
    int running = 0;
    int maxRunning = 0;
    std::vector<int> started;
    std::vector<int> finished;
    std::vector<int> cancelled;
};

struct RunningGuard {
    Instruments& instruments;
    explicit RunningGuard(Instruments& i) : instruments(i) {
        instruments.maxRunning = std::max(instruments.maxRunning, ++instruments.running);
    }
    ~RunningGuard() { --instruments.running; }
};

// Child `index` sleeps a length that varies with its index; child `failing` throws after its sleep.
Task<void> child(int index, int failing, Instruments& instruments) {
    RunningGuard guard(instruments);
    instruments.started.push_back(index);
    try {
        co_await sleepFor(std::chrono::milliseconds(100 * (1 + (index * 7) % 3)));
    } catch (const Cancelled&) {
        instruments.cancelled.push_back(index);
        throw;
    }
    if (index == failing) throw std::runtime_error("child " + std::to_string(index) + " failed");
    instruments.finished.push_back(index);
}

Task<void> runGroup(int children, std::size_t bound, int failing, Instruments& instruments, std::string& outcome) {
    TaskGroup group(bound);
    for (int i = 0; i < children; ++i) group.add(child(i, failing, instruments));
    try {
        co_await group.wait();
        outcome = "all done";
    } catch (const std::runtime_error& error) {
        outcome = error.what();
    }
}

TEST(TaskGroupTest, BoundOfTwoNeverRunsMoreThanTwo) {
    ManualExecutor main;
    Instruments instruments;
    std::string outcome;
    (void)spawn(main, runGroup(7, 2, -1, instruments, outcome));
    main.run();
    EXPECT_EQ(outcome, "all done");
    EXPECT_EQ(instruments.maxRunning, 2);
    EXPECT_EQ(instruments.started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(instruments.finished.size(), 7u);
    EXPECT_EQ(instruments.running, 0);
}

TEST(TaskGroupTest, FirstFailureCancelsTheRest) {
    ManualExecutor main;
    Instruments instruments;
    std::string outcome;
    // Sleeps: 0 100 ms, 1 200 ms, 2 300 ms, 3 100 ms, 4 200 ms. Bound 2: 0 and 1 start at 0;
    // 2 starts at 100 (due 400), 3 at 200 (ends 300), 4 at 300; 2 fails at 400, which cancels 4
    // in its sleep, and 5 and 6 never start.
    (void)spawn(main, runGroup(7, 2, 2, instruments, outcome));
    main.run();
    EXPECT_EQ(outcome, "child 2 failed");
    EXPECT_EQ(instruments.maxRunning, 2);
    EXPECT_EQ(instruments.started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(instruments.finished, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(instruments.cancelled, (std::vector<int>{4}));
    EXPECT_EQ(instruments.running, 0);
    EXPECT_EQ(main.elapsed(), 400ms);
}

TEST(TaskGroupTest, UnboundedFailureCancelsSleepingSiblings) {
    ManualExecutor main;
    Instruments instruments;
    std::string outcome;
    (void)spawn(main, runGroup(6, TaskGroup::unbounded, 3, instruments, outcome));
    main.run();
    EXPECT_EQ(outcome, "child 3 failed");
    EXPECT_EQ(instruments.maxRunning, 6);
    // 3 sleeps 100 ms like 0; 0 ends first, 3 fails, the others (200 and 300 ms) are cancelled.
    EXPECT_EQ(instruments.finished, (std::vector<int>{0}));
    std::sort(instruments.cancelled.begin(), instruments.cancelled.end());
    EXPECT_EQ(instruments.cancelled, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(main.elapsed(), 100ms);
}

TEST(TaskGroupTest, CancellingTheParentTaskCancelsTheGroup) {
    ManualExecutor main;
    Instruments instruments;
    std::string outcome;
    auto handle = spawn(main, runGroup(5, 2, -1, instruments, outcome));
    main.advance(50ms);
    handle.cancel();
    main.run();
    EXPECT_THROW(handle.result(), Cancelled);
    EXPECT_EQ(instruments.started, (std::vector<int>{0, 1}));
    std::sort(instruments.cancelled.begin(), instruments.cancelled.end());
    EXPECT_EQ(instruments.cancelled, (std::vector<int>{0, 1}));
}

Task<std::string> describe(int value) {
    // The first inputs take longest, so completion order is the reverse of input order.
    co_await sleepFor(std::chrono::milliseconds(100 * (10 - value)));
    if (value == 99) throw std::runtime_error("unreadable");
    co_return "item " + std::to_string(value);
}

struct Describe {
    Task<std::string> operator()(int value) const { return describe(value); }
};

TEST(MapBoundedTest, KeepsInputOrderAndTheBound) {
    ManualExecutor main;
    auto handle = spawn(main, mapBounded(std::vector<int>{1, 2, 3, 4, 5}, 2, Describe()));
    main.run();
    EXPECT_EQ(handle.result(), (std::vector<std::string>{"item 1", "item 2", "item 3", "item 4", "item 5"}));

    auto empty = spawn(main, mapBounded(std::vector<int>{}, 1, Describe()));
    main.run();
    EXPECT_TRUE(empty.result().empty());

    auto zero = spawn(main, mapBounded(std::vector<int>{1}, 0, Describe()));
    main.run();
    EXPECT_THROW(zero.result(), std::invalid_argument);
}

TEST(MapBoundedTest, FailureOfOneInputFailsTheWhole) {
    ManualExecutor main;
    auto handle = spawn(main, mapBounded(std::vector<int>{1, 2, 99, 4, 5}, 2, Describe()));
    main.run();
    EXPECT_THROW(handle.result(), std::runtime_error);
}

}  // namespace
}  // namespace quillary
