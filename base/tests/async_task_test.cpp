#include "base/async/actor.h"
#include "base/async/job_now.h"
#include "base/async/manual_executor.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace quillary {
namespace {

using Log = std::vector<std::string>;

Task<int> answer() { co_return 42; }

Task<int> addOne(int value) {
    int base = co_await answer();
    co_return base + value;
}

Task<void> fail(std::string message) {
    throw std::runtime_error(message);
    co_return;
}

Task<std::string> catchFailure() {
    try {
        co_await fail("broken");
    } catch (const std::runtime_error& error) {
        co_return std::string("caught ") + error.what();
    }
    co_return "nothing";
}

Task<void> count(int& ran) {
    ++ran;
    co_return;
}

TEST(ManualExecutorTest, RunAsJobRunsOnTheExecutorAfterTheQueuedJobs) {
    ManualExecutor main;
    std::vector<std::string> ran;
    main.enqueue(Job::function([&] { ran.push_back("queued"); }));
    main.runAsJob([&] { ran.push_back(main.isCurrent() ? "body on main" : "body elsewhere"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"queued", "body on main"}));
    EXPECT_FALSE(main.isCurrent());
}

TEST(ManualExecutorTest, RunAsJobNowRunsAtOnceAsAJobAndKeepsTheQueue) {
    ManualExecutor main;
    ManualExecutor other;
    std::vector<std::string> ran;
    main.enqueue(Job::function([&] { ran.push_back("queued"); }));
    // Outside any job: a job of the executor, before what was queued, with the body's result.
    const int got = runAsJobNow(main, [&] {
        ran.push_back(main.isCurrent() ? "body on main" : "body elsewhere");
        return 7;
    });
    EXPECT_EQ(got, 7);
    EXPECT_EQ(Executor::current(), nullptr);
    // Inside a job of another executor, and nested inside its own.
    other.runAsJob([&] {
        runAsJobNow(main, [&] {
            ran.push_back(main.isCurrent() && !other.isCurrent() ? "inside another's job" : "wrong executor");
            runAsJobNow(main, [&] { ran.push_back("nested"); });
        });
        ran.push_back(other.isCurrent() ? "back in the other's job" : "lost the other's job");
    });
    EXPECT_EQ(ran, (std::vector<std::string>{"body on main", "inside another's job", "nested", "back in the other's job"}));
    main.runReady();
    EXPECT_EQ(ran.back(), "queued");
}

TEST(TaskTest, LazyUntilStartedAndGivesResults) {
    ManualExecutor main;
    int ran = 0;
    Task<void> lazy = count(ran);
    main.runReady();
    EXPECT_EQ(ran, 0);

    auto value = spawn(main, addOne(1));
    auto caught = spawn(main, catchFailure());
    auto counted = spawn(main, std::move(lazy));
    EXPECT_FALSE(value.isDone());
    main.runReady();
    EXPECT_EQ(value.result(), 43);
    EXPECT_EQ(caught.result(), "caught broken");
    EXPECT_TRUE(counted.isDone());
    EXPECT_EQ(ran, 1);

    auto failed = spawn(main, fail("lost"));
    main.runReady();
    EXPECT_THROW(failed.result(), std::runtime_error);
}

TEST(TaskTest, SpawnKeepsALambdaAndItsCapturesAlive) {
    ManualExecutor main;
    auto text = std::make_shared<std::string>("kept");
    auto handle = spawn(main, [text, &main]() -> Task<std::string> {
        co_await sleepFor(1s);
        co_await hopTo(main);
        co_return *text + " after sleeping";
    });
    text.reset();
    main.run();
    EXPECT_EQ(handle.result(), "kept after sleeping");
}

// Actor operation A awaits the main executor; B of the same actor runs and finishes meanwhile
// and changes the actor's state, which A sees when it resumes.
struct Counter {
    int value = 0;
};

Task<void> mainExecutorWork(Log& log) {
    log.push_back("main work starts");
    co_await sleepFor(1s);
    log.push_back("main work ends");
}

Task<void> operationA(Actor& actor, Executor& main, Counter& state, Log& log) {
    co_await hopTo(actor);
    log.push_back("A starts, value " + std::to_string(state.value));
    co_await on(main, mainExecutorWork(log));
    EXPECT_TRUE(actor.isCurrent());
    log.push_back("A resumes, value " + std::to_string(state.value));
}

Task<void> operationB(Actor& actor, Counter& state, Log& log) {
    co_await sleepFor(500ms);
    co_await hopTo(actor);
    state.value += 1;
    log.push_back("B runs and ends");
}

TEST(ActorTest, AnotherOperationRunsWhileOneAwaitsTheMainExecutor) {
    ManualExecutor main;
    Actor actor(main);
    Counter state;
    Log log;
    auto a = spawn(main, operationA(actor, main, state, log));
    auto b = spawn(main, operationB(actor, state, log));
    main.run();
    EXPECT_TRUE(a.isDone());
    EXPECT_TRUE(b.isDone());
    EXPECT_EQ(log, (Log{"A starts, value 0", "main work starts", "B runs and ends", "main work ends",
                        "A resumes, value 1"}));
    EXPECT_EQ(main.elapsed(), 1s);
}

Task<void> appendOnActor(Actor& actor, int index, std::vector<int>& order) {
    co_await hopTo(actor);
    order.push_back(index);
}

TEST(ActorTest, OperationsStartInTheOrderTheyArrive) {
    ManualExecutor main;
    Actor actor(main);
    std::vector<int> order;
    std::vector<int> expected;
    // Started on the actor directly, then started on the main executor and hopping over: each
    // group arrives at the actor in its own order.
    for (int i = 0; i < 100; ++i) (void)spawn(actor, appendOnActor(actor, i, order));
    for (int i = 100; i < 200; ++i) (void)spawn(main, appendOnActor(actor, i, order));
    for (int i = 0; i < 200; ++i) expected.push_back(i);
    main.run();
    EXPECT_EQ(order, expected);
}

Task<void> pingPong(Executor& main, Actor& actor, int rounds, int& onActor, int& onMain) {
    for (int i = 0; i < rounds; ++i) {
        co_await hopTo(actor);
        if (actor.isCurrent()) ++onActor;
        co_await hopTo(main);
        if (main.isCurrent()) ++onMain;
    }
}

TEST(ActorTest, TenThousandRoundsOfMainActorPingPong) {
    ManualExecutor main;
    Actor actor(main);
    int onActor = 0;
    int onMain = 0;
    auto handle = spawn(main, pingPong(main, actor, 10'000, onActor, onMain));
    main.run();
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(onActor, 10'000);
    EXPECT_EQ(onMain, 10'000);
}

Task<int> computeOnActor(Actor& actor, int value) {
    co_await hopTo(actor);
    co_return value * 2;
}

Task<void> callActorAndCheck(Executor& main, Actor& actor, Log& log) {
    int doubled = co_await computeOnActor(actor, 21);
    // The child ended on the actor; the caller is back on its own executor.
    log.push_back(std::string(main.isCurrent() ? "main" : "elsewhere") + " " + std::to_string(doubled));
    int again = co_await actor.run(answer());
    log.push_back(std::string(main.isCurrent() ? "main" : "elsewhere") + " " + std::to_string(again));
}

TEST(TaskTest, AwaitingAnActorOperationResumesOnTheCallersExecutor) {
    ManualExecutor main;
    Actor actor(main);
    Log log;
    (void)spawn(main, callActorAndCheck(main, actor, log));
    main.run();
    EXPECT_EQ(log, (Log{"main 42", "main 42"}));
}

Task<int> slowOperation(int& runs) {
    ++runs;
    co_await sleepFor(2s);
    co_return 7;
}

Task<void> awaitShared(SharedTask<int> shared, std::vector<int>& results) {
    int value = co_await shared;
    results.push_back(value);
}

TEST(SharedTaskTest, ManyAwaitersShareOneRun) {
    ManualExecutor main;
    Actor actor(main);
    int runs = 0;
    std::vector<int> results;
    SharedTask<int> shared(slowOperation(runs));
    EXPECT_FALSE(shared.isStarted());
    (void)spawn(main, awaitShared(shared, results));
    (void)spawn(actor, awaitShared(shared, results));
    (void)spawn(main, awaitShared(shared, results));
    main.runReady();
    EXPECT_TRUE(shared.isStarted());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(results.empty());
    main.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(results, (std::vector<int>{7, 7, 7}));

    // Once it has ended, a late awaiter gets the same result without another run.
    (void)spawn(main, awaitShared(shared, results));
    main.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(results.size(), 4u);
}

Task<void> awaitSharedFailure(SharedTask<void> shared, int& failures) {
    try {
        co_await shared;
    } catch (const std::runtime_error&) {
        ++failures;
    }
}

TEST(SharedTaskTest, EveryAwaiterSeesTheError) {
    ManualExecutor main;
    int failures = 0;
    SharedTask<void> shared(fail("load failed"));
    for (int i = 0; i < 3; ++i) (void)spawn(main, awaitSharedFailure(shared, failures));
    main.run();
    EXPECT_EQ(failures, 3);
}

Task<int> awaitHandle(TaskHandle<int> handle) {
    int value = co_await handle;
    co_return value + 1;
}

TEST(TaskHandleTest, AwaitableByOtherTasks) {
    ManualExecutor main;
    Actor actor(main);
    auto first = spawn(actor, computeOnActor(actor, 5));
    auto second = spawn(main, awaitHandle(first));
    auto third = spawn(main, awaitHandle(first));
    main.run();
    EXPECT_EQ(second.result(), 11);
    EXPECT_EQ(third.result(), 11);
}

}  // namespace
}  // namespace quillary
