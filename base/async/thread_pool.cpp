#include "base/async/thread_pool.h"

#include "base/async/cancellation.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quillary {

ThreadPool::ThreadPool(std::size_t threadCount) {
    if (threadCount == 0) throw std::invalid_argument("ThreadPool needs at least one thread");
    workers_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
    endPosts();
}

void ThreadPool::enqueue(Job job) {
    // Notified under the lock: once the job can run, the pool may be torn down at any moment.
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
    if (sleeping_ > 0) ready_.notify_one();  // busy workers come back for the queue by themselves
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopping_ && jobs_.empty()) {
            ++sleeping_;
            ready_.wait(lock);
            --sleeping_;
        }
        if (jobs_.empty()) return;  // stopping, and nothing left
        Job job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        detail::runJob(*this, job);
        lock.lock();
    }
}

std::size_t ThreadPool::defaultThreadCount() {
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool;
    return pool;
}

namespace {

// Chunks are claimed in increasing order. A failure stops further claims; every chunk before a
// failing one was claimed earlier and runs to its end, so the lowest failing chunk is always known.
struct ChunkRun {
    std::size_t count;
    std::size_t chunkSize;
    std::size_t chunkCount;
    const std::function<void(ChunkRange)>* body;
    CancellationToken token;

    std::mutex mutex;
    std::condition_variable idle;
    std::size_t next = 0;
    std::size_t active = 0;
    bool stopped = false;
    std::size_t failedChunk = SIZE_MAX;
    std::exception_ptr error;

    bool finished() const { return (next >= chunkCount || stopped) && active == 0; }

    void fail(std::size_t index, std::exception_ptr chunkError) {
        stopped = true;
        if (index < failedChunk) {
            failedChunk = index;
            error = std::move(chunkError);
        }
    }

    // Runs chunks until none is left to claim.
    void work() {
        CancellationScope scope(token);
        std::unique_lock lock(mutex);
        while (!stopped && next < chunkCount) {
            std::size_t index = next++;
            if (token.isCancelled()) {
                fail(index, std::make_exception_ptr(Cancelled()));
                break;
            }
            ++active;
            lock.unlock();
            std::exception_ptr chunkError;
            try {
                std::size_t begin = index * chunkSize;
                (*body)(ChunkRange{index, begin, std::min(count, begin + chunkSize)});
            } catch (...) {
                chunkError = std::current_exception();
            }
            lock.lock();
            --active;
            if (chunkError) fail(index, std::move(chunkError));
        }
        if (finished()) idle.notify_all();
    }
};

}  // namespace

void parallelChunks(std::size_t count, std::size_t chunkSize, const std::function<void(ChunkRange)>& body,
                    ThreadPool& pool) {
    if (chunkSize == 0) throw std::invalid_argument("parallelChunks needs a chunk size above zero");
    if (count == 0) return;
    auto run = std::make_shared<ChunkRun>();
    run->count = count;
    run->chunkSize = chunkSize;
    run->chunkCount = (count + chunkSize - 1) / chunkSize;
    run->body = &body;
    run->token = CancellationScope::current();

    // Helpers that start after the work is done find nothing to claim and never touch `body`.
    std::size_t helpers = std::min(pool.threadCount(), run->chunkCount - 1);
    for (std::size_t i = 0; i < helpers; ++i) pool.enqueue(Job::function([run] { run->work(); }));
    run->work();

    std::exception_ptr error;
    {
        std::unique_lock lock(run->mutex);
        run->idle.wait(lock, [&] { return run->finished(); });
        // Taken out, so a late helper that frees the run does not free the error with it.
        error = std::move(run->error);
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace quillary
