#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/keyed_task.h"
#include "base/async/manual_executor.h"

namespace quillary {
namespace {

// Each run records its key when it starts and again when it reaches its end or sees it was
// cancelled after its sleep.
Task<void> keyedRun(std::vector<std::string>* log, std::string key) {
    log->push_back("start " + key);
    try {
        co_await sleepFor(std::chrono::seconds(1));
    } catch (const Cancelled&) {
        log->push_back("cancelled " + key);
        co_return;
    }
    log->push_back("end " + key);
}

TEST(KeyedTask, ANewKeyCancelsTheRunningRunBeforeTheNewOneStarts) {
    ManualExecutor loop;
    std::vector<std::string> log;
    KeyedTask<std::string> task;
    EXPECT_TRUE(task.run(loop, "a", [&] { return keyedRun(&log, "a"); }));
    loop.runReady();
    EXPECT_FALSE(task.run(loop, "a", [&] { return keyedRun(&log, "again"); }));
    EXPECT_TRUE(task.run(loop, "b", [&] { return keyedRun(&log, "b"); }));
    loop.run();
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "cancelled a", "start b", "end b"}));
    EXPECT_FALSE(task.isRunning());
    // The same key after its run ended starts nothing; after cancel() it starts again.
    EXPECT_FALSE(task.run(loop, "b", [&] { return keyedRun(&log, "b"); }));
    task.cancel();
    EXPECT_TRUE(task.run(loop, "b", [&] { return keyedRun(&log, "b2"); }));
    loop.run();
    EXPECT_EQ(log.back(), "end b2");
}

TEST(KeyedTask, GoingAwayCancelsTheRun) {
    ManualExecutor loop;
    std::vector<std::string> log;
    {
        KeyedTask<int> task;
        task.run(loop, 1, [&] { return keyedRun(&log, "1"); });
        loop.runReady();
    }
    loop.run();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "cancelled 1"}));
}

}  // namespace
}  // namespace quillary
