#pragma once

// The network path the device is on, reported as it changes. A monitor reports the current path
// once when it starts and then every change, each report a job on the executor it was started
// with. GioPathMonitor stands on GIO's network monitor; FixedPathMonitor reports one path and
// nothing after; testing/fake_path_monitor.h reports what a test gives it.

#include <functional>
#include <memory>

#include "base/async/executor.h"

namespace quillary {

struct NetworkPath {
    bool satisfied = false;     // a network is reachable
    bool usesCellular = false;  // over a mobile-data interface
    bool isExpensive = false;   // metered: mobile data, a phone's hotspot, a capped plan

    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

class PathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~PathMonitor() = default;

    // Starts reporting to `handler` on `executor`. Once per monitor; reports stop when the
    // monitor is cancelled or destroyed, or when the executor ends.
    virtual void start(Executor& executor, Handler handler) = 0;
    // No report is delivered afterwards, not even one already queued.
    virtual void cancel() = 0;
};

// GIO's network monitor (netlink on Linux): "network-available" is a satisfied path;
// "network-metered" stands for both expensive and cellular, since GIO does not tell interfaces
// apart. Made and started on the thread of the main context (GIO signals there).
class GioPathMonitor final : public PathMonitor {
public:
    GioPathMonitor();
    ~GioPathMonitor() override;

    void start(Executor& executor, Handler handler) override;
    void cancel() override;

    // The path GIO's two answers stand for.
    static NetworkPath pathOf(bool available, bool metered);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One path, reported once: a sync folder on the local disk is never metered (a file-sync tool
// carrying it keeps its own network policy).
class FixedPathMonitor final : public PathMonitor {
public:
    explicit FixedPathMonitor(NetworkPath path = {true, false, false});
    ~FixedPathMonitor() override;

    void start(Executor& executor, Handler handler) override;
    void cancel() override;

private:
    NetworkPath path_;
    std::shared_ptr<bool> live_;
};

}  // namespace quillary
