/*
 * Implements what executors share: a timer thread, references that may outlive their executor, and
 * the per-thread record of what is running. A post through an ExecutorRef looks up the executor
 * under a shared lock and queues or drops the job; endPosts() takes the same lock exclusively to
 * clear the pointer. When the job runs, runJob() sets the thread's current executor and clears the
 * task and token, which enterTask() fills in.
 */
#include "base/async/executor.h"

#include "base/async/cancellation.h"
#include "base/async/task.h"
#include "base/log.h"

#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace quillary {

namespace {

constexpr log::Domain asyncLog("async");

thread_local Executor* currentExecutor = nullptr;
thread_local detail::TaskPromiseBase* currentTaskPromise = nullptr;

void runFunction(void* data) {
    auto* function = static_cast<std::function<void()>*>(data);
    (*function)();
    delete function;
}

// One thread sleeping until the earliest timer is due. Timers fire in due order, ties in start order.
class SystemTimers final : public TimerService {
public:
    SystemTimers() : thread_([this] { loop(); }) {}
    ~SystemTimers() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so loop() cannot miss it between its check and its wait. Timers
            // still queued are dropped without firing.
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    TimerID startTimer(TimePoint due, std::function<void()> fire) override {
        std::lock_guard lock(mutex_);
        TimerID id = ++lastId_;
        auto position = queue_.emplace(std::pair(due, id), std::move(fire)).first;
        index_.emplace(id, position);
        // Only a new earliest timer shortens the sleep: with timers due at 5 s and 9 s queued, one
        // at 7 s needs no wakeup, one at 3 s does.
        if (position == queue_.begin()) wake_.notify_one();
        return id;
    }

    void cancelTimer(TimerID id) override {
        std::function<void()> dropped;  // destroyed outside the lock
        std::lock_guard lock(mutex_);
        auto found = index_.find(id);
        if (found == index_.end()) return;
        dropped = std::move(found->second->second);
        queue_.erase(found->second);
        index_.erase(found);
    }

private:
    using Queue = std::map<std::pair<TimePoint, TimerID>, std::function<void()>>;

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = queue_.begin();
            if (first->first.first > now()) {
                wake_.wait_until(lock, first->first.first);
                continue;
            }
            std::function<void()> fire = std::move(first->second);
            index_.erase(first->first.second);
            queue_.erase(first);
            // Unlocked so that `fire` may start or cancel timers; its captures are destroyed
            // before locking again, as their destructors may do the same.
            lock.unlock();
            fire();
            fire = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    Queue queue_;
    // Map iterators stay valid while other timers come and go, so an ID leads straight to its
    // queue entry.
    std::unordered_map<TimerID, Queue::iterator> index_;
    TimerID lastId_ = 0;
    bool stopping_ = false;
    // Last, so that the mutex and the queue exist before loop() starts using them.
    std::thread thread_;
};

}  // namespace

namespace detail {

// What an executor's references share: the executor while it takes posts, null once it ended.
// Posts hold the lock shared, so they run side by side and the end waits for them.
struct ExecutorLife {
    explicit ExecutorLife(Executor* e) : executor(e) {}
    std::shared_mutex mutex;
    Executor* executor;
};

}  // namespace detail

Executor::Executor() : life_(std::make_shared<detail::ExecutorLife>(this)) {}

Executor::~Executor() { endPosts(); }

void Executor::endPosts() noexcept {
    std::unique_lock lock(life_->mutex);
    life_->executor = nullptr;
}

ExecutorRef::ExecutorRef(Executor& executor) : executor_(&executor), life_(executor.life_) {}

ExecutorRef::ExecutorRef(Executor* executor) {
    if (executor) *this = ExecutorRef(*executor);
}

bool ExecutorRef::enqueue(Job job) const {
    assert(life_ && "posting through an empty executor reference");
    {
        // Held through enqueue(), so the executor cannot end in the middle of the call. An
        // enqueue() that called endPosts() would wait for this very lock.
        std::shared_lock lock(life_->mutex);
        if (life_->executor) {
            life_->executor->enqueue(job);
            return true;
        }
    }
    log::debug(asyncLog,
               "A job posted to an executor that has ended is dropped; a task waiting for it will not resume");
    return false;
}

Job Job::function(std::function<void()> function) {
    return {&runFunction, new std::function<void()>(std::move(function))};
}

TimerService& TimerService::system() {
    static SystemTimers timers;
    return timers;
}

Executor* Executor::current() noexcept { return currentExecutor; }

namespace detail {

// An exception that leaves the job terminates the program, as this is noexcept. The job may
// destroy the executor, so after it only the saved values are used.
void runJob(Executor& executor, Job job) noexcept {
    Executor* previousExecutor = std::exchange(currentExecutor, &executor);
    TaskPromiseBase* previousTask = std::exchange(currentTaskPromise, nullptr);
    const CancellationToken* previousToken = exchangeCurrentToken(nullptr);
    job();
    currentExecutor = previousExecutor;
    currentTaskPromise = previousTask;
    exchangeCurrentToken(previousToken);
}

void enterTask(TaskPromiseBase* task) noexcept {
    currentTaskPromise = task;
    // The thread points at the task's own token, not at a copy; runJob() puts the previous pointer
    // back when the job returns.
    exchangeCurrentToken(&task->token);
}

TaskPromiseBase* currentTask() noexcept { return currentTaskPromise; }

}  // namespace detail

}  // namespace quillary
