/*
 * Tests the process-wide script runner with real scripts: answers and text handling, a fresh
 * context for each call, the kind of error for each failure, and many callers at once. The tests
 * use the same shared runner, so they also rely on a failed call leaving the worker able to serve
 * the next.
 */
#include "platform/js/script_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillary {
namespace {

const ScriptSource upper{"function shout(text) { return text.toUpperCase() + '!'; }", "upper.js"};

TEST(ScriptRunnerTest, CallsAFunctionOnTheWorkerThread) {
    ScriptRunner& runner = ScriptRunner::shared();
    EXPECT_EQ(runner.callFunction({upper}, "shout", "héllo"), "HÉLLO!");
    EXPECT_NE(runner.threadID(), std::this_thread::get_id());
    // Counted strings: a NUL inside the argument and the answer survives.
    EXPECT_EQ(runner.callFunction({{"function same(t) { return t; }", "same.js"}}, "same", std::string("a\0b", 3)),
              std::string("a\0b", 3));
    // Scripts run in order in one context; the next call starts from a fresh one.
    EXPECT_EQ(runner.callFunction({{"var n = 2;", "a.js"}, {"function f(t) { return t + n; }", "b.js"}}, "f", "x"),
              "x2");
    // typeof gives "undefined" for an unknown name instead of throwing, so the answer shows that n
    // from the call before is gone.
    EXPECT_EQ(runner.callFunction({{"function f(t) { return typeof n; }", "c.js"}}, "f", ""), "undefined");
}

TEST(ScriptRunnerTest, FailuresAreScriptErrors) {
    struct Case {
        std::vector<ScriptSource> scripts;
        std::string function;
        ScriptError::Kind kind;
    };
    // Exceptions come from parsing, from a script's top level and from the call itself. In the
    // 'early' case a valid script follows the throwing one, so a runner that carried on and
    // answered from shout would fail the test.
    const std::vector<Case> cases{
        {{{"this is not javascript", "bad.js"}}, "f", ScriptError::Kind::exception},
        {{{"throw new Error('early')", "throws.js"}, upper}, "shout", ScriptError::Kind::exception},
        {{{"function f(t) { throw new Error('late'); }", "f.js"}}, "f", ScriptError::Kind::exception},
        {{upper}, "whisper", ScriptError::Kind::missingFunction},
        {{{"var f = 3;", "n.js"}}, "f", ScriptError::Kind::missingFunction},
        {{{"function f(t) { return 3; }", "n.js"}}, "f", ScriptError::Kind::notAString},
        {{{"function f(t) { }", "n.js"}}, "f", ScriptError::Kind::notAString},
    };
    for (const Case& c : cases) {
        try {
            (void)ScriptRunner::shared().callFunction(c.scripts, c.function, "x");
            // Reached only when the call returned an answer instead of throwing.
            ADD_FAILURE() << c.scripts.front().text;
        } catch (const ScriptError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.scripts.front().text << ": " << error.what();
        }
    }
}

TEST(ScriptRunnerTest, CallersOnManyThreadsShareTheWorker) {
    std::vector<std::thread> callers;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves. The answers are read only after every join.
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&, i] { answers[i] = ScriptRunner::shared().callFunction({upper}, "shout", std::to_string(i)); });
    for (std::thread& caller : callers) caller.join();
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], std::to_string(i) + "!");
}

}  // namespace
}  // namespace quillary
