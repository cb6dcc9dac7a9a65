#pragma once

// A fixed set of worker threads, and parallel iteration over chunks on them.

#include "base/async/executor.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillary {

// Runs jobs on worker threads, in the order posted, several at once. Its timers are
// TimerService::system(). Actors run on it in the application.
class ThreadPool final : public Executor {
public:
    explicit ThreadPool(std::size_t threadCount = defaultThreadCount());
    // Runs the jobs already queued (and those they queue), then joins the workers; posts through
    // references after that are dropped.
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void enqueue(Job job) override;
    TimerService& timers() override { return TimerService::system(); }
    std::size_t threadCount() const { return workers_.size(); }

    static std::size_t defaultThreadCount();
    // The process-wide pool.
    static ThreadPool& shared();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::size_t sleeping_ = 0;  // workers waiting for a job
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

struct ChunkRange {
    std::size_t index;  // chunk number
    std::size_t begin;  // first item
    std::size_t end;    // one past the last item
};

// Calls `body` once for each chunk of `chunkSize` items out of `count` (the last one shorter),
// on the pool's threads and on the calling thread, and returns when every chunk that was started
// has ended. The calling thread works too, so this never waits on a busy pool (it is safe on an
// actor or a pool thread). When chunks fail, the error of the first failing chunk in chunk order
// is rethrown, and chunks after it that had not started are skipped. The caller's cancellation
// is current in every chunk; a cancelled caller gets Cancelled before the next chunk starts.
void parallelChunks(std::size_t count, std::size_t chunkSize, const std::function<void(ChunkRange)>& body,
                    ThreadPool& pool = ThreadPool::shared());

// parallelChunks that collects one result per chunk, in chunk order.
template <class R>
std::vector<R> parallelChunkMap(std::size_t count, std::size_t chunkSize, const std::function<R(ChunkRange)>& body,
                                ThreadPool& pool = ThreadPool::shared()) {
    std::vector<std::optional<R>> slots(chunkSize == 0 ? 0 : (count + chunkSize - 1) / chunkSize);
    parallelChunks(
        count, chunkSize, [&](ChunkRange chunk) { slots[chunk.index].emplace(body(chunk)); }, pool);
    std::vector<R> results;
    results.reserve(slots.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

}  // namespace quillary
