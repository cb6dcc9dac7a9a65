/*
 * Passes script calls from any number of threads to one worker thread and brings each answer, or
 * the exception, back to its caller. callFunction queues a job and blocks on a future; run takes
 * jobs in order and runs them one at a time through callInNewContext. The mutex guards only the
 * queue and the stop flag, never a running script, so a slow script delays the calls behind it.
 */
#include "platform/js/script_runner.h"

#include <jsc/jsc.h>

#include <exception>
#include <future>
#include <memory>
#include <optional>

namespace quillary {

namespace {

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectRelease>;

// Throws the context's pending exception, if any.
void throwPendingException(JSCContext* context) {
    // The exception belongs to the context and is not released here, while the report is a new
    // string that must be freed.
    JSCException* exception = jsc_context_get_exception(context);
    if (!exception) return;
    char* text = jsc_exception_report(exception);
    std::string message = text ? text : "script exception";
    g_free(text);
    throw ScriptError::exception(std::move(message));
}

std::string callInNewContext(const std::vector<ScriptSource>& scripts, const std::string& function,
                             const std::string& argument) {
    // Declared before the values, so it is released after them.
    Owned<JSCContext> context(jsc_context_new());
    if (!context) throw std::bad_alloc();
    for (const ScriptSource& script : scripts) {
        Owned<JSCValue> value(jsc_context_evaluate_with_source_uri(context.get(), script.text.data(),
                                                                   static_cast<gssize>(script.text.size()),
                                                                   script.name.c_str(), 1));
        // Checked after each script, so a failure stops the later ones from running.
        throwPendingException(context.get());
    }
    Owned<JSCValue> callee(jsc_context_get_value(context.get(), function.c_str()));
    if (!callee || !jsc_value_is_function(callee.get())) throw ScriptError::missingFunction(function);
    // Strings cross as counted bytes, so a NUL inside them survives.
    GBytes* bytes = g_bytes_new(argument.data(), argument.size());
    Owned<JSCValue> parameter(jsc_value_new_string_from_bytes(context.get(), bytes));
    g_bytes_unref(bytes);
    JSCValue* parameters[] = {parameter.get()};
    Owned<JSCValue> result(jsc_value_function_callv(callee.get(), 1, parameters));
    // Comes before the result check; otherwise a function that throws could be reported as not
    // returning a string.
    throwPendingException(context.get());
    if (!result || !jsc_value_is_string(result.get())) throw ScriptError::notAString();
    GBytes* answerBytes = jsc_value_to_string_as_bytes(result.get());
    if (!answerBytes) throw ScriptError::notAString();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(answerBytes, &size));
    std::string answer(data ? data : "", data ? size : 0);
    g_bytes_unref(answerBytes);
    return answer;
}

}  // namespace

ScriptRunner& ScriptRunner::shared() {
    // Never destroyed: the thread serves until the process ends.
    static ScriptRunner* runner = new ScriptRunner();
    return *runner;
}

// The thread is the last member declared, so the mutex and queue exist before run uses them.
ScriptRunner::ScriptRunner() : thread_([this] { run(); }) {}

ScriptRunner::~ScriptRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

void ScriptRunner::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // The wait ends with an empty queue only when stopping, so jobs already queued still
            // run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

std::string ScriptRunner::callFunction(const std::vector<ScriptSource>& scripts, std::string_view function,
                                       std::string_view argument) {
    const std::string name(function);
    const std::string text(argument);
    // std::function needs a callable it can copy and a packaged_task can only be moved, so the job
    // holds a reference to this local. Leaving before answer.get() returns would leave that
    // reference dangling. The task also catches what the script call throws, and get rethrows it
    // here instead of ending the worker.
    std::packaged_task<std::string()> task([&] { return callInNewContext(scripts, name, text); });
    std::future<std::string> answer = task.get_future();
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back([&task] { task(); });
    }
    ready_.notify_one();
    return answer.get();
}

}  // namespace quillary
