/*
 * Reports network paths to a handler as jobs on an executor, either from GIO's monitor or from one
 * fixed value. Both monitors send through deliver and share a `live` flag with the queued jobs:
 * start sets it and cancel clears it. The flag is a plain bool, so cancel must not run at the same
 * time as a job.
 */
#include "platform/network/path_monitor.h"

#include <gio/gio.h>

#include <stdexcept>
#include <utility>

namespace quillary {

namespace {

// Delivers `path` on the executor unless `live` went false meanwhile.
void deliver(const ExecutorRef& executor, const std::shared_ptr<bool>& live,
             const std::shared_ptr<PathMonitor::Handler>& handler, NetworkPath path) {
    // The job shares ownership of the flag and the handler, so one that runs after the monitor is
    // gone can still read the flag and finds it false.
    executor.enqueue(Job::function([live, handler, path] {
        if (*live) (*handler)(path);
    }));
}

}  // namespace

struct GioPathMonitor::State {
    GNetworkMonitor* monitor = nullptr;  // the process's, not owned
    gulong handlerID = 0;
    ExecutorRef executor;
    std::shared_ptr<PathMonitor::Handler> handler;
    std::shared_ptr<bool> live = std::make_shared<bool>(false);

    void report() {
        deliver(executor, live, handler,
                pathOf(g_network_monitor_get_network_available(monitor) != FALSE,
                       g_network_monitor_get_network_metered(monitor) != FALSE));
    }

    void disconnect() {
        *live = false;
        // The signal holds a bare pointer to this State, so it must be disconnected before State
        // is freed. Clearing the ID lets the destructor cancel again after an explicit cancel.
        if (handlerID != 0) g_signal_handler_disconnect(monitor, handlerID);
        handlerID = 0;
    }
};

GioPathMonitor::GioPathMonitor() : state_(std::make_shared<State>()) {
    state_->monitor = g_network_monitor_get_default();
}

GioPathMonitor::~GioPathMonitor() { cancel(); }

NetworkPath GioPathMonitor::pathOf(bool available, bool metered) { return {available, metered, metered}; }

void GioPathMonitor::start(Executor& executor, Handler handler) {
    // The handler is kept after cancel, so a cancelled monitor cannot be started again either.
    if (state_->handler) throw std::logic_error("GioPathMonitor started twice");
    state_->executor = executor;
    state_->handler = std::make_shared<Handler>(std::move(handler));
    *state_->live = true;
    // "network-changed" comes before GIO updates "network-metered" on some back ends, so the path
    // is read when the report is made, not taken from the signal's argument.
    state_->handlerID = g_signal_connect(
        state_->monitor, "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean, gpointer data) { static_cast<State*>(data)->report(); }),
        state_.get());
    // Sent after connecting, so a change between the two steps is not missed.
    state_->report();
}

void GioPathMonitor::cancel() { state_->disconnect(); }

FixedPathMonitor::FixedPathMonitor(NetworkPath path) : path_(path), live_(std::make_shared<bool>(false)) {}

FixedPathMonitor::~FixedPathMonitor() { cancel(); }

void FixedPathMonitor::start(Executor& executor, Handler handler) {
    if (*live_) throw std::logic_error("FixedPathMonitor started twice");
    *live_ = true;
    deliver(executor, live_, std::make_shared<Handler>(std::move(handler)), path_);
}

void FixedPathMonitor::cancel() { *live_ = false; }

}  // namespace quillary
