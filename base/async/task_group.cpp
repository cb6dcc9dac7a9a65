/*
 * Runs a group's children as self-freeing root coroutines and counts them under one mutex. add()
 * either starts a child at once or queues it, and childEnded() passes a freed slot to the front of
 * the queue. The last child to end posts the suspended waiter back to its own executor. The group,
 * its awaiters and each started child share the state, so it outlives a group destroyed early.
 * Posting, cancelling and destroying dropped children wait until the mutex is released, as they
 * may run other code.
 */
#include "base/async/task_group.h"

#include <deque>
#include <mutex>

namespace quillary {

struct TaskGroup::State : std::enable_shared_from_this<State> {
    State(Executor& e, const CancellationToken& parent, std::size_t bound)
        : executor(e), source(parent), maxRunning(bound) {}

    ExecutorRef executor;
    CancellationSource source;
    std::size_t maxRunning;

    std::mutex mutex;
    // Non-empty only while all `maxRunning` slots are taken, so some running child is always left
    // to empty it and wake the waiter.
    std::deque<Task<void>> waiting;
    std::size_t running = 0;
    bool cancelled = false;
    std::exception_ptr firstError;
    std::coroutine_handle<> waiter;
    ExecutorRef waiterExecutor;

    // The source is built on the parent's token, so a cancelled parent shows here while
    // `cancelled` is still false.
    bool isCancelledLocked() const { return cancelled || source.isCancelled(); }

    // Under the lock: drops the waiting children (returned, to be destroyed outside the lock).
    std::deque<Task<void>> cancelLocked() {
        cancelled = true;
        // Dropped children never ran, so wait() must not report success; an earlier failure is
        // kept.
        if (!waiting.empty() && !firstError) firstError = std::make_exception_ptr(Cancelled());
        return std::move(waiting);
    }

    void start(Task<void> child);
    void childEnded(std::exception_ptr error);
};

namespace {

detail::Root runChild(Task<void> child, std::shared_ptr<TaskGroup::State> group) {
    std::exception_ptr error;
    // An exception leaving a root coroutine ends the process, so every one is caught and passed
    // on.
    try {
        co_await std::move(child);
    } catch (...) {
        error = std::current_exception();
    }
    group->childEnded(std::move(error));
}

}  // namespace

void TaskGroup::State::start(Task<void> child) {
    detail::Root root = runChild(std::move(child), shared_from_this());
    // Executor and token are set before the post: afterwards the frame may already be running, or
    // freed, on another thread.
    root.handle.promise().executor = executor;
    root.handle.promise().token = source.token();
    executor.post(root.handle);
}

void TaskGroup::State::childEnded(std::exception_ptr error) {
    std::deque<Task<void>> dropped;
    Task<void> next;
    std::coroutine_handle<> resume;
    bool cancelChildren = false;
    {
        std::lock_guard lock(mutex);
        --running;
        if (error && !firstError) {
            firstError = std::move(error);
            cancelChildren = true;
        }
        if (cancelChildren || isCancelledLocked()) {
            dropped = cancelLocked();
        } else if (!waiting.empty()) {
            // The ended child's slot is reused: with a bound of 2, `running` goes 2, 1, 2.
            next = std::move(waiting.front());
            waiting.pop_front();
            ++running;
        }
        if (running == 0 && waiting.empty() && waiter) resume = std::exchange(waiter, {});
    }
    if (cancelChildren) source.cancel();
    if (next) start(std::move(next));
    if (resume) waiterExecutor.post(resume);
}

TaskGroup::TaskGroup(std::size_t maxRunning) {
    detail::TaskPromiseBase* task = detail::currentTask();
    if (!task) throw std::logic_error("A TaskGroup made outside a task needs an executor");
    // With a bound of 0 add() would queue every child, and none would ever end to start the next.
    if (maxRunning == 0) throw std::invalid_argument("A TaskGroup needs a bound above zero");
    state_ = std::make_shared<State>(*task->executor, task->token, maxRunning);
}

TaskGroup::TaskGroup(Executor& executor, const CancellationToken& parent, std::size_t maxRunning) {
    if (maxRunning == 0) throw std::invalid_argument("A TaskGroup needs a bound above zero");
    state_ = std::make_shared<State>(executor, parent, maxRunning);
}

TaskGroup::~TaskGroup() {
    bool active;
    {
        std::lock_guard lock(state_->mutex);
        // Copied out because cancel() takes the same mutex.
        active = state_->running > 0 || !state_->waiting.empty();
    }
    if (active) cancel();
}

void TaskGroup::add(Task<void> child) {
    bool startNow = false;
    std::deque<Task<void>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->isCancelledLocked()) {
            dropped = state_->cancelLocked();
            if (!state_->firstError) state_->firstError = std::make_exception_ptr(Cancelled());
            dropped.push_back(std::move(child));
        } else if (state_->running < state_->maxRunning) {
            // The slot is taken under the lock, so two concurrent add() calls cannot both claim
            // the last one.
            ++state_->running;
            startNow = true;
        } else {
            state_->waiting.push_back(std::move(child));
        }
    }
    if (startNow) state_->start(std::move(child));
}

void TaskGroup::cancel() {
    std::deque<Task<void>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        // The queue is emptied before the signal, so a child ending on it finds nothing to start.
        dropped = state_->cancelLocked();
    }
    state_->source.cancel();
}

bool TaskGroup::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->isCancelledLocked();
}

bool TaskGroup::WaitAwaiter::suspend(std::coroutine_handle<> handle, detail::TaskPromiseBase& promise) {
    promise_ = &promise;
    std::lock_guard lock(state_->mutex);
    // Checked and registered under one lock; otherwise the last child could end in between and the
    // waiter would never be resumed.
    if (state_->running == 0 && state_->waiting.empty()) return false;
    state_->waiter = handle;
    state_->waiterExecutor = promise.executor;
    return true;
}

void TaskGroup::WaitAwaiter::await_resume() {
    detail::enterTask(promise_);
    std::exception_ptr error;
    {
        std::lock_guard lock(state_->mutex);
        // Copied, not moved, so a later wait() rethrows the same error.
        error = state_->firstError;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace quillary
