#pragma once

// A serial executor with actor semantics. Jobs of one actor run one at a time, in the order
// posted, on the executor the actor runs on (the thread pool in the application, the manual loop
// in deterministic tests). An operation that suspends (awaiting another executor, a sleep, a
// child elsewhere) gives the actor up, so the actor's next job runs meanwhile (reentrancy): an
// operation that awaited must re-check the actor's state it read before.
//
// Typical operation:  Task<Book> Worker::importBook(...) { co_await hopTo(actor_); ... }
// awaited from the main executor, it resumes the caller on the main executor when it ends.

#include "base/async/executor.h"
#include "base/async/task.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace quillary {

class ThreadPool;

class Actor final : public Executor {
public:
    // Runs on the process-wide thread pool.
    Actor();
    // Runs on `target`, using its timers. The actor must outlive every job posted to it.
    explicit Actor(Executor& target);
    // Waits for a job still running on another thread (the turn that ran the last job may not
    // have left yet); jobs still queued are a fault.
    ~Actor() override;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    void enqueue(Job job) override;
    TimerService& timers() override { return target_.timers(); }

    // `co_await actor.run(task)`: runs the task on this actor.
    template <class T>
    Task<T> run(Task<T> task) {
        return on(*this, std::move(task));
    }

private:
    static void drain(void* actor);

    // Jobs run per turn on the target before the actor lets the target's other work run.
    static constexpr std::size_t turnLength = 64;

    Executor& target_;
    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;  // a drain job is queued on or running on the target
};

}  // namespace quillary
