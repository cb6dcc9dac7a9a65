/*
 * Runs jobs one at a time by keeping at most one drain queued or running on the target: enqueue
 * schedules it when there is none, and drain works through the queue in turns. The mutex guards
 * the queue and the flag together and is released while a job runs.
 */
#include "base/async/actor.h"

#include "base/async/thread_pool.h"

#include <cassert>
#include <thread>

namespace quillary {

Actor::Actor() : Actor(ThreadPool::shared()) {}

Actor::Actor(Executor& target) : target_(target) {}

Actor::~Actor() {
    assert(!isCurrent() && "an actor cannot end inside its own job");
    endPosts();
    std::unique_lock lock(mutex_);
    assert(jobs_.empty() && "an actor must outlive its work");
    // A turn that ran the last job may still be on its way out on another thread.
    while (scheduled_) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
}

void Actor::enqueue(Job job) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) target_.enqueue({&Actor::drain, this});
}

void Actor::drain(void* data) {
    auto* actor = static_cast<Actor*>(data);
    // With 70 jobs waiting, one turn runs 64 and the next the other 6.
    for (std::size_t ran = 0;; ++ran) {
        Job job;
        {
            std::lock_guard lock(actor->mutex_);
            if (actor->jobs_.empty()) {
                // Cleared under the same lock that found the queue empty; a job posted in between
                // would otherwise see a drain as scheduled and be left waiting.
                actor->scheduled_ = false;
                return;
            }
            if (ran == turnLength) break;  // stays scheduled: queue the next turn
            job = actor->jobs_.front();
            actor->jobs_.pop_front();
        }
        detail::runJob(*actor, job);
    }
    actor->target_.enqueue({&Actor::drain, actor});
}

}  // namespace quillary
