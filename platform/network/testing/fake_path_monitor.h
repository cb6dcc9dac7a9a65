#pragma once

// A path monitor for tests: reports the paths the test hands it, each as a job on the executor
// it was started with, as the real one does.

#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/network/path_monitor.h"

namespace quillary::testing {

class FakePathMonitor final : public PathMonitor {
public:
    explicit FakePathMonitor(NetworkPath initial = {true, false, false}) : path_(initial) {}
    ~FakePathMonitor() override { cancel(); }

    void start(Executor& executor, Handler handler) override {
        if (handler_) throw std::logic_error("FakePathMonitor started twice");
        executor_ = executor;
        handler_ = std::make_shared<Handler>(std::move(handler));
        *live_ = true;
        post();
    }
    void cancel() override { *live_ = false; }

    // A change of path, reported as the platform would.
    void report(NetworkPath path) {
        path_ = path;
        if (handler_) post();
    }
    bool isStarted() const { return static_cast<bool>(handler_); }
    bool isCancelled() const { return handler_ && !*live_; }

private:
    void post() {
        executor_.enqueue(Job::function([live = live_, handler = handler_, path = path_] {
            if (*live) (*handler)(path);
        }));
    }

    NetworkPath path_;
    ExecutorRef executor_;
    std::shared_ptr<Handler> handler_;
    std::shared_ptr<bool> live_ = std::make_shared<bool>(false);
};

}  // namespace quillary::testing
