/*
 * Checks how a cancellation travels from a source, handle or owner down through nested tasks, and
 * how sleeps and debouncers keep time. The coroutines append what they see to a shared Log, which
 * the tests compare after driving a ManualExecutor. Its clock is virtual and moves with advance()
 * and run(), so exact times can be expected without real waiting. After a running task is
 * cancelled the executor is run again, which lets the task unwind before the log is read.
 */
#include "base/async/actor.h"
#include "base/async/debouncer.h"
#include "base/async/manual_executor.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace quillary {
namespace {

using Log = std::vector<std::string>;

TEST(CancellationTest, CancellingAParentReachesEveryDescendantAndItsCallbacks) {
    CancellationSource root;
    CancellationSource child(root.token());
    CancellationSource grandchild(child.token());
    int calls = 0;
    CancellationCallback callback(grandchild.token(), [&] { ++calls; });
    EXPECT_FALSE(grandchild.isCancelled());
    root.cancel();
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_EQ(calls, 1);
    root.cancel();
    EXPECT_EQ(calls, 1);

    // Registered on a cancelled token: called at once. A default token never calls.
    CancellationCallback late(child.token(), [&] { ++calls; });
    EXPECT_EQ(calls, 2);
    CancellationCallback never(CancellationToken(), [&] { ++calls; });
    EXPECT_EQ(calls, 2);

    // A dropped registration is not called.
    CancellationSource other;
    {
        CancellationCallback dropped(other.token(), [&] { ++calls; });
    }
    other.cancel();
    EXPECT_EQ(calls, 2);
}

// Stands for synchronous work such as the ZIP reader: it sees the cancellation of whatever task
// runs it on this thread.
void synchronousStep(int& steps) {
    // Checked before the count goes up, so a cancelled step is not counted.
    checkCancellation();
    ++steps;
}

// The loop has no exit of its own and ends when an exception such as Cancelled is thrown inside
// it. The catch block throws it on: if it ended there, the awaiting childOf would see a normal end
// and log nothing.
Task<void> grandchildWithCheckpoints(Actor& actor, Executor& main, int& steps, Log& log) {
    try {
        for (;;) {
            co_await hopTo(actor);
            synchronousStep(steps);
            co_await hopTo(main);
        }
    } catch (const Cancelled&) {
        log.push_back("grandchild stopped at step " + std::to_string(steps));
        throw;
    }
}

// Owns the task it awaits, so calls can be nested: childOf(childOf(task)) puts two levels above
// the task, and a cancellation logs the same line twice, the inner level first.
Task<void> childOf(Task<void> grandchild, Log& log) {
    try {
        co_await std::move(grandchild);
    } catch (const Cancelled&) {
        log.push_back("child saw Cancelled");
        throw;
    }
}

TEST(CancellationTest, ReachesAGrandchildAtItsNextCheckpoint) {
    ManualExecutor main;
    Actor actor(main);
    int steps = 0;
    Log log;
    TaskOwner owner;
    auto handle = owner.spawn(main, childOf(childOf(grandchildWithCheckpoints(actor, main, steps, log), log), log));
    main.runUntil([&] { return steps == 3; });
    handle.cancel();
    main.run();
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(log, (Log{"grandchild stopped at step 3", "child saw Cancelled", "child saw Cancelled"}));
    EXPECT_THROW(handle.result(), Cancelled);
}

Task<void> sleeper(TimerService::Duration duration, Log& log, std::string name) {
    try {
        co_await sleepFor(duration);
        log.push_back(name + " woke");
    } catch (const Cancelled&) {
        log.push_back(name + " cancelled");
        throw;
    }
}

TEST(CancellationTest, EndsASleepingGrandchildAtOnce) {
    ManualExecutor main;
    Actor actor(main);
    Log log;
    auto owner = std::make_unique<TaskOwner>();
    // The grandchild sleeps on the actor, which uses the main loop's clock.
    (void)owner->spawn(main, childOf(childOf(actor.run(sleeper(10s, log, "grandchild")), log), log));
    main.advance(1s);
    EXPECT_TRUE(log.empty());
    // The discarded handle did not end the task: the 10 s timer is still waiting, and on main
    // although the sleep is on the actor.
    EXPECT_EQ(main.pendingTimers(), 1u);
    owner.reset();  // the owner going away cancels its tasks
    main.run();
    EXPECT_EQ(log, (Log{"grandchild cancelled", "child saw Cancelled", "child saw Cancelled"}));
    EXPECT_EQ(main.elapsed(), 1s);  // ended at once, without waiting for its timer
    EXPECT_EQ(main.pendingTimers(), 0u);
}

TEST(CancellationTest, ASleepThatStartsCancelledThrowsAtOnce) {
    ManualExecutor main;
    Log log;
    CancellationSource parent;
    parent.cancel();
    // The body still starts and reaches the sleep, as its own catch block writes the log line.
    auto handle = spawn(main, sleeper(1s, log, "sleeper"), parent.token());
    main.runReady();
    EXPECT_EQ(log, (Log{"sleeper cancelled"}));
    EXPECT_EQ(main.pendingTimers(), 0u);
}

TEST(SleepTest, TimersFireInDueOrderOnTheVirtualClock) {
    ManualExecutor main;
    Log log;
    (void)spawn(main, sleeper(300ms, log, "c"));
    (void)spawn(main, sleeper(100ms, log, "a"));
    (void)spawn(main, sleeper(200ms, log, "b"));
    (void)spawn(main, sleeper(100ms, log, "a2"));
    // 150 ms lies between the two timers of 100 ms, which fire in the order they were started, and
    // the one of 200 ms.
    main.advance(150ms);
    EXPECT_EQ(log, (Log{"a woke", "a2 woke"}));
    main.run();
    EXPECT_EQ(log, (Log{"a woke", "a2 woke", "b woke", "c woke"}));
    EXPECT_EQ(main.elapsed(), 300ms);
}

Task<void> waitForFlag(bool& flag, Log& log) {
    while (!flag) co_await sleepFor(30ms);  // polls like the import request loop
    log.push_back("flag seen");
}

TEST(SleepTest, PollingLoopAdvancesInSteps) {
    ManualExecutor main;
    Log log;
    bool flag = false;
    (void)spawn(main, waitForFlag(flag, log));
    // The loop polls every 30 ms: at 30, 60 and 90 ms the flag is unset, and the next poll, at 120
    // ms, falls within the advance to 130 ms.
    main.advance(100ms);
    EXPECT_TRUE(log.empty());
    flag = true;
    main.advance(30ms);
    EXPECT_EQ(log, (Log{"flag seen"}));
    EXPECT_EQ(main.pendingTimers(), 0u);
}

TEST(DebouncerTest, FiresOnceAfterTheLastEvent) {
    ManualExecutor main;
    std::vector<TimerService::Duration> firedAt;
    Debouncer gather(main, 400ms, [&] { firedAt.push_back(main.elapsed()); });

    gather.trigger();           // 0 ms
    main.advance(100ms);
    gather.trigger();           // 100 ms
    main.advance(300ms);
    gather.trigger();           // 400 ms
    // The clock reaches 799 ms, one short of the 800 ms due after the trigger at 400 ms. The next
    // trigger moves the due time to 799 + 400 = 1199 ms.
    main.advance(399ms);
    EXPECT_TRUE(firedAt.empty());
    EXPECT_TRUE(gather.isPending());
    gather.trigger();           // 799 ms
    main.run();
    EXPECT_EQ(firedAt, (std::vector<TimerService::Duration>{1199ms}));
    EXPECT_FALSE(gather.isPending());

    gather.trigger();
    main.run();
    EXPECT_EQ(firedAt, (std::vector<TimerService::Duration>{1199ms, 1599ms}));
}

TEST(DebouncerTest, CancelledOrDestroyedBeforeItFiresNeverFires) {
    ManualExecutor main;
    int fired = 0;
    {
        Debouncer debouncer(main, 2s, [&] { ++fired; });
        debouncer.trigger();
        main.advance(1s);
        debouncer.cancel();
        main.run();
        EXPECT_EQ(fired, 0);
        debouncer.trigger();
        main.advance(1s);
    }
    main.run();
    EXPECT_EQ(fired, 0);
    // The second trigger, at 1 s, was due at 3 s. Had the destroyed debouncer left its timer
    // behind, run() would have gone on to 3 s.
    EXPECT_EQ(main.elapsed(), 2s);
}

Task<void> sendChanges(Executor& main, Actor& actor, Log& log) {
    co_await hopTo(actor);
    log.push_back("sent");
    co_await hopTo(main);
}

TEST(DebouncerTest, AwaitsAnAsynchronousAction) {
    ManualExecutor main;
    Actor actor(main);
    Log log;
    // The action returns a Task, and the log line is written after a hop to the actor, so the
    // debouncer has to see that task through.
    Debouncer sync(main, 2s, [&main, &actor, &log] { return sendChanges(main, actor, log); });
    sync.trigger();
    main.advance(1s);
    sync.trigger();
    main.run();
    EXPECT_EQ(log, (Log{"sent"}));
    EXPECT_EQ(main.elapsed(), 3s);
}

TEST(TaskOwnerTest, CancelAllStopsStartedTasksOnly) {
    ManualExecutor main;
    Log log;
    TaskOwner owner;
    auto first = owner.spawn(main, sleeper(1s, log, "first"));
    // Lets the first task reach its sleep, where its catch block can log the cancellation.
    // cancelAll() leaves the owner usable: the task spawned after it wakes normally.
    main.runReady();
    owner.cancelAll();
    auto second = owner.spawn(main, sleeper(1s, log, "second"));
    main.run();
    EXPECT_EQ(log, (Log{"first cancelled", "second woke"}));
    EXPECT_THROW(first.result(), Cancelled);
    EXPECT_NO_THROW(second.result());
}

}  // namespace
}  // namespace quillary
