#pragma once

// Runs JavaScript with JavaScriptCore (javascriptcoregtk-6.0) on one dedicated worker thread of
// the process, never the caller's: a context made on the main thread stops every web view in the
// process from loading. Every call gets a new context, which no other call sees; the caller waits
// for the answer, so call this from a worker, never from the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillary {

// A script failed: it threw, the function is missing, or its result is not a string.
class ScriptError : public std::runtime_error {
public:
    enum class Kind { exception, missingFunction, notAString };

    static ScriptError exception(std::string message) { return ScriptError(Kind::exception, std::move(message)); }
    static ScriptError missingFunction(std::string name) { return ScriptError(Kind::missingFunction, std::move(name)); }
    static ScriptError notAString() { return ScriptError(Kind::notAString, "the result is not a string"); }

    Kind kind() const { return kind_; }

private:
    ScriptError(Kind kind, std::string detail) : std::runtime_error(std::move(detail)), kind_(kind) {}
    Kind kind_;
};

struct ScriptSource {
    std::string text;
    std::string name;  // shown in exception messages, such as "marked.umd.js"
};

class ScriptRunner {
public:
    // The process's runner; its thread starts on first use and lives as long as the process.
    static ScriptRunner& shared();

    // In a new context: evaluates `scripts` in order (their values unused), then calls the global
    // function `function` with `argument` and returns its string result. Fails with ScriptError
    // (an exception from any step, a missing function, a result that is not a string) or
    // std::bad_alloc.
    std::string callFunction(const std::vector<ScriptSource>& scripts, std::string_view function,
                             std::string_view argument);

    // The worker's thread, for tests.
    std::thread::id threadID() const { return thread_.get_id(); }

    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

private:
    ScriptRunner();
    ~ScriptRunner();
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillary
