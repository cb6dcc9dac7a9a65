/*
 * Checks that attempt() turns the way a task ends into an Outcome value, so that an error or a
 * cancellation does not throw at the co_await. Small coroutines that end in a known way are
 * wrapped in attempt(), spawned on a ManualExecutor and driven with runReady() or run() before a
 * result is read. Later tests attempt tasks from inside another coroutine, which goes on after a
 * failure or a cancelled sleep.
 */
#include "base/async/attempt.h"
#include "base/async/manual_executor.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using namespace std::chrono_literals;

namespace quillary {
namespace async_attempt_test {
namespace {

Task<int> attemptAnswer() { co_return 42; }

Task<int> attemptFailing(std::string message) {
    throw std::runtime_error(message);
    // Never reached, but its co_return makes this function a coroutine. Without it the throw would
    // leave the plain call, before attempt() had a task to await.
    co_return 0;
}

Task<void> attemptDone(int& ran) {
    ++ran;
    co_return;
}

Task<void> attemptFailingVoid() {
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
    co_return;
}

// Throws Cancelled by hand, with no source or handle cancelled, so the outcome has to be told from
// the type of the exception.
Task<void> attemptThrowingCancelled() {
    throw Cancelled();
    co_return;
}

Task<std::unique_ptr<std::string>> attemptMoveOnly() { co_return std::make_unique<std::string>("moved"); }

Task<bool> attemptFalse() { co_return false; }

// The error's text, or "" for none.
std::string attemptErrorText(const std::exception_ptr& error) {
    // std::rethrow_exception must not be given a null pointer, so a success is answered first.
    if (!error) return "";
    try {
        // An exception_ptr gives no direct access to its exception; throwing it again is the way
        // to reach what(). An exception not derived from std::exception would pass on to the
        // caller.
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

Task<void> attemptSleeping() { co_await sleepFor(1h); }

// The co_return is reached although this task itself is cancelled, because attempt() takes up the
// Cancelled from the sleep. The flag is written through a reference, so the caller's variable must
// outlive the task.
Task<std::string> attemptSleepingThenReporting(bool& cancelledSeen) {
    const Outcome<void> slept = co_await attempt(attemptSleeping());
    cancelledSeen = slept.wasCancelled() && !slept.failed();
    co_return "went on after the cancelled sleep";
}

Task<std::string> attemptThenUndo() {
    const Outcome<int> tried = co_await attempt(attemptFailing("broken"));
    if (tried) co_return "no failure";
    const int undo = co_await attemptAnswer();  // not possible inside a catch block
    co_return std::string(undo == 42 ? "undone after: " : "wrong undo: ") + attemptErrorText(tried.error());
}

TEST(AttemptTest, AValueIsASuccess) {
    ManualExecutor main;
    auto outcome = spawn(main, attempt(attemptAnswer()));
    main.runReady();
    const Outcome<int> answer = outcome.result();
    EXPECT_TRUE(answer.succeeded());
    EXPECT_TRUE(static_cast<bool>(answer));
    EXPECT_FALSE(answer.failed());
    EXPECT_FALSE(answer.wasCancelled());
    EXPECT_EQ(answer.error(), nullptr);
    EXPECT_EQ(answer.value(), 42);
}

TEST(AttemptTest, AFalseValueIsStillASuccess) {
    ManualExecutor main;
    auto outcome = spawn(main, attempt(attemptFalse()));
    main.runReady();
    const Outcome<bool> answer = outcome.result();
    EXPECT_TRUE(static_cast<bool>(answer)) << "the outcome's truth is its success, not its value";
    EXPECT_FALSE(answer.value());
}

TEST(AttemptTest, AnErrorIsAFailureKeptWithItsText) {
    ManualExecutor main;
    auto outcome = spawn(main, attempt(attemptFailing("broken")));
    main.runReady();
    // The spawned task is the attempt, which itself ends normally, so result() does not throw; the
    // stored error comes out through value() or rethrow().
    const Outcome<int> answer = outcome.result();
    EXPECT_FALSE(answer.succeeded());
    EXPECT_TRUE(answer.failed());
    EXPECT_FALSE(answer.wasCancelled());
    EXPECT_EQ(attemptErrorText(answer.error()), "broken");
    EXPECT_THROW((void)answer.value(), std::runtime_error);
    EXPECT_THROW(answer.rethrow(), std::runtime_error);
}

TEST(AttemptTest, VoidTasksSucceedOrFail) {
    ManualExecutor main;
    int ran = 0;
    auto done = spawn(main, attempt(attemptDone(ran)));
    auto failed = spawn(main, attempt(attemptFailingVoid()));
    main.runReady();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(done.result().succeeded());
    EXPECT_NO_THROW(done.result().rethrow());

    const Outcome<void> failure = failed.result();
    EXPECT_TRUE(failure.failed());
    // Caught by hand rather than with EXPECT_THROW so that the error code can be compared too;
    // ADD_FAILURE covers a rethrow() that returns.
    try {
        failure.rethrow();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
}

TEST(AttemptTest, CancelledIsToldApartFromAFailure) {
    ManualExecutor main;
    auto thrown = spawn(main, attempt(attemptThrowingCancelled()));
    main.runReady();
    EXPECT_TRUE(thrown.result().wasCancelled());
    EXPECT_FALSE(thrown.result().failed());
    EXPECT_FALSE(thrown.result().succeeded());
    EXPECT_THROW(thrown.result().rethrow(), Cancelled);
    EXPECT_THROW(thrown.result().rethrowIfCancelled(), Cancelled);

    auto failed = spawn(main, attempt(attemptFailingVoid()));
    main.runReady();
    EXPECT_NO_THROW(failed.result().rethrowIfCancelled()) << "a failure is not a cancellation";
}

// The attempted task runs under the awaiting task's cancellation, as `co_await task` would.
TEST(AttemptTest, TheAttemptedTaskSharesTheAwaitingTasksCancellation) {
    ManualExecutor main;
    bool cancelledSeen = false;
    auto waiting = spawn(main, attemptSleepingThenReporting(cancelledSeen));
    main.runReady();
    EXPECT_FALSE(waiting.isDone());
    waiting.cancel();
    // runReady() does not move the clock towards the hour, so what ends the sleep here is the
    // cancellation.
    main.runReady();
    ASSERT_TRUE(waiting.isDone());
    EXPECT_TRUE(cancelledSeen);
    EXPECT_EQ(waiting.result(), "went on after the cancelled sleep");
    // A cancelled sleep takes its timer with it.
    EXPECT_EQ(main.pendingTimers(), 0u);
}

// What attempt is for: after a failure the task goes on awaiting (an undo, say).
TEST(AttemptTest, TheAwaitingTaskGoesOnAwaitingAfterAFailure) {
    ManualExecutor main;
    auto undone = spawn(main, attemptThenUndo());
    main.run();
    EXPECT_EQ(undone.result(), "undone after: broken");
}

TEST(AttemptTest, AMoveOnlyValueMovesOut) {
    ManualExecutor main;
    auto outcome = spawn(main, [&]() -> Task<std::string> {
        Outcome<std::unique_ptr<std::string>> made = co_await attempt(attemptMoveOnly());
        // value() is called on an rvalue because a unique_ptr cannot be copied out; for the same
        // reason made is not const.
        std::unique_ptr<std::string> value = std::move(made).value();
        co_return *value;
    });
    main.runReady();
    EXPECT_EQ(outcome.result(), "moved");
}

TEST(AttemptTest, HandlesAndSharedTasksGiveTheirOutcomes) {
    ManualExecutor main;
    TaskHandle<int> answered = spawn(main, attemptAnswer());
    TaskHandle<int> failed = spawn(main, attemptFailing("lost"));
    SharedTask<int> shared(attemptFailing("shared"));
    // The lambda is handed over uncalled. A coroutine lambda reaches its captures through the
    // closure object, so the closure and the captured handles must live until the coroutine ends.
    auto outcomes = spawn(main, [&]() -> Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        const Outcome<int> value = co_await attempt(answered);
        seen.push_back(value ? std::to_string(value.value()) : "failed");
        const Outcome<int> failure = co_await attempt(failed);
        seen.push_back(failure.failed() ? attemptErrorText(failure.error()) : "succeeded");
        // Two awaiters of one shared task both see its error.
        for (int i = 0; i < 2; ++i) {
            // The second round awaits a task that has already ended: the shared error is kept, not
            // handed over to the first awaiter.
            const Outcome<int> sharedFailure = co_await attempt(shared);
            seen.push_back(sharedFailure.failed() ? attemptErrorText(sharedFailure.error()) : "succeeded");
        }
        co_return seen;
    });
    main.run();
    EXPECT_EQ(outcomes.result(), (std::vector<std::string>{"42", "lost", "shared", "shared"}));
}

}  // namespace
}  // namespace async_attempt_test
}  // namespace quillary
