#pragma once

// A task that belongs to a key, as a view's task restarts when its identity changes: a run for a
// new key cancels the running one before it starts; the same key again leaves things as they are,
// also once its run has ended. Cancelling does not wait (see TaskOwner). Use from one thread.

#include <optional>
#include <utility>

#include "base/async/task_handle.h"

namespace quillary {

template <class Key>
class KeyedTask {
public:
    KeyedTask() = default;
    ~KeyedTask() { handle_.cancel(); }
    KeyedTask(const KeyedTask&) = delete;
    KeyedTask& operator=(const KeyedTask&) = delete;

    // Starts `factory`'s task on `executor` for `key` unless the last run was for an equal key;
    // true when it started one.
    template <detail::TaskFactory F>
    bool run(Executor& executor, const Key& key, F factory) {
        if (key_ && *key_ == key) return false;
        handle_.cancel();
        key_ = key;
        handle_ = spawn(executor, std::move(factory));
        return true;
    }

    // Cancels the run and forgets its key, so the next run starts whatever its key.
    void cancel() {
        handle_.cancel();
        handle_ = {};
        key_.reset();
    }

    const std::optional<Key>& key() const { return key_; }
    bool isRunning() const { return handle_.isValid() && !handle_.isDone(); }

private:
    std::optional<Key> key_;
    TaskHandle<void> handle_;
};

}  // namespace quillary
