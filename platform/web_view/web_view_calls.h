#pragma once

// Inside the web view helpers only: one WebKit call with a GAsyncReadyCallback, awaited by a task.
// The call ends with WebKit's answer or when its time is up, whichever comes first; an answer
// after that is dropped, so a web process that never answers cannot hold the task.

#include <gio/gio.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

#include "base/async/task.h"

namespace quillary::web_view_calls {

struct PendingCall {
    // Reads the answer inside WebKit's callback: the result is not valid after it returns.
    std::function<void(GObject*, GAsyncResult*)> consume;
    bool done = false;
    bool timedOut = false;
    std::coroutine_handle<> handle;
    detail::TaskPromiseBase* promise = nullptr;
    ExecutorRef executor;
    TimerService* timers = nullptr;
    TimerService::TimerID timer = 0;
    GCancellable* cancellable = nullptr;  // cancelled when the time is up, when set

    ~PendingCall() {
        if (cancellable) g_object_unref(cancellable);
    }

    void finish() {
        done = true;
        if (timer) timers->cancelTimer(std::exchange(timer, 0));
        if (handle) executor.post(handle);
    }
};

// The GAsyncReadyCallback of a call; its data is `new std::shared_ptr<PendingCall>(call)`.
inline void callAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<PendingCall>*>(data);
    std::shared_ptr<PendingCall> call = std::move(*holder);
    delete holder;
    if (call->done) return;
    call->consume(source, result);
    call->finish();
}

inline gpointer callData(const std::shared_ptr<PendingCall>& call) { return new std::shared_ptr<PendingCall>(call); }

inline std::shared_ptr<PendingCall> startCall(Executor& executor, std::chrono::milliseconds timeout) {
    auto call = std::make_shared<PendingCall>();
    call->executor = executor;
    call->timers = &executor.timers();
    std::weak_ptr<PendingCall> weak = call;
    call->timer = call->timers->startTimer(call->timers->now() + timeout, [weak] {
        auto call = weak.lock();
        if (!call || call->done) return;
        call->timer = 0;
        call->timedOut = true;
        if (call->cancellable) g_cancellable_cancel(call->cancellable);
        call->finish();
    });
    return call;
}

// Holds the call by address: the awaiting task's own `call` keeps it alive. GCC 12 destroys a
// temporary awaiter of a co_await expression twice, so one that owned a shared_ptr released the
// call once too often and the task read it after it was freed.
struct CallAwaiter {
    PendingCall* call;

    bool await_ready() const noexcept { return call->done; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) {
        call->promise = &detail::basePromise(handle);
        call->handle = handle;
        call->executor = call->promise->executor;
    }
    void await_resume() const noexcept {
        if (call->promise) detail::enterTask(call->promise);
    }
};

}  // namespace quillary::web_view_calls
