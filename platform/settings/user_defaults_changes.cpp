// Change notification of UserDefaults, per key, delivered as jobs of each observer's executor.

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/settings/user_defaults.h"

namespace quillary {

// Entries are shared: the list holds each one while it is subscribed, and a subscription or a
// queued job may hold it longer.
struct UserDefaults::Observers {
    struct Entry {
        Entry(std::string key, Executor& executor, std::function<void()> changed)
            : key(std::move(key)), executor(&executor), changed(std::move(changed)) {}

        const std::string key;
        Executor* const executor;
        const std::function<void()> changed;
        std::atomic<bool> alive{true};
        std::atomic<bool> queued{false};  // a call is on the executor's queue and has not started
    };

    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
};

std::shared_ptr<UserDefaults::Observers> UserDefaults::makeObservers() { return std::make_shared<Observers>(); }

Subscription UserDefaults::observe(std::string key, Executor& executor, std::function<void()> changed) {
    auto entry = std::make_shared<Observers::Entry>(std::move(key), executor, std::move(changed));
    {
        std::lock_guard lock(observers_->mutex);
        observers_->entries.push_back(entry);
    }
    // Weak, so a subscription that outlives the settings does not keep the list; ending it then
    // only clears `alive`.
    std::weak_ptr<Observers> weak = observers_;
    return Subscription([weak, entry] {
        // Cleared before the entry leaves the list, because a job already queued holds the entry
        // itself and checks this flag.
        entry->alive = false;
        if (auto observers = weak.lock()) {
            std::lock_guard lock(observers->mutex);
            std::erase(observers->entries, entry);
        }
    });
}

void UserDefaults::changed(std::string_view key) {
    // Collected under the lock and enqueued after it, so no executor is entered while the list is
    // locked.
    std::vector<std::shared_ptr<Observers::Entry>> told;
    {
        std::lock_guard lock(observers_->mutex);
        for (const auto& entry : observers_->entries) {
            if (entry->key == key) told.push_back(entry);
        }
    }
    for (const auto& entry : told) {
        // One queued call tells of every change before it starts.
        if (entry->queued.exchange(true)) continue;
        entry->executor->enqueue(Job::function([entry] {
            // Cleared before the call: a change that comes while the observer is reading then
            // queues another call instead of being missed.
            entry->queued = false;
            if (entry->alive) entry->changed();
        }));
    }
}

}  // namespace quillary
