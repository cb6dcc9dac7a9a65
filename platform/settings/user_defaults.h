#pragma once

// The user's settings: one JSON object in <config>/Quillary/settings.json, one key per setting.
//
// Every call may come from any thread; one lock covers reading, changing and writing, so
// update() of the same key from two threads keeps both changes. The file is read on first use
// and rewritten atomically on every change, so a crash leaves the old or the new settings,
// never a mix. A file that is not a JSON object reads as empty; before the first write replaces
// it, it is kept beside as settings.json.invalid.
//
// The JSON values are only declared here (base/json_fwd.h): a caller that reads or sets values as
// Json includes base/json.h itself, and the many that read strings, Bools and numbers stay light.
// Observers of a key hear of every change of its stored value made through this object, from
// any thread, as a job of the executor each observer names (the main executor, for views).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/json_fwd.h"

namespace quillary {

class UserDefaults {
public:
    // A change of one setting: given the stored value (nullopt when absent), the new value, or
    // nullopt to remove the setting.
    using Change = std::function<std::optional<Json>(std::optional<Json> current)>;

    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide settings at <XDG config>/Quillary/settings.json, made on first use.
    static UserDefaults& standard();
    // <config folder>/Quillary/settings.json.
    static std::filesystem::path standardFile();

    const std::filesystem::path& file() const { return file_; }

    // The stored value, of whatever JSON type; nullopt when absent.
    std::optional<Json> value(std::string_view key) const;
    // A string setting; a value of another type reads as absent.
    std::optional<std::string> string(std::string_view key) const;
    // A Bool setting; a value of another type reads as absent.
    std::optional<bool> boolean(std::string_view key) const;
    // A number setting (integer or not); a value of another type reads as absent.
    std::optional<double> number(std::string_view key) const;
    // An object whose values are all strings; any other value reads as absent.
    std::optional<std::map<std::string, std::string>> stringDictionary(std::string_view key) const;

    // Each change is written before it returns. A failed write throws std::system_error (or
    // std::filesystem::filesystem_error) and leaves the settings, in memory and on disk, as
    // they were.
    void set(std::string_view key, Json value);
    void remove(std::string_view key);
    // Reads, changes and writes one setting under the lock.
    void update(std::string_view key, const Change& change);

    // Calls `changed` as a job of `executor` after a write changes the stored value of `key` (a
    // write of the value already stored, or a failed write, tells no one). Changes that come
    // while a call is still queued are told by that one call: it reads the value when it runs.
    // Once the subscription has ended on the executor's thread, no call comes, not even one that
    // was already queued. The executor must outlive the subscription and its queued jobs.
    [[nodiscard]] Subscription observe(std::string key, Executor& executor, std::function<void()> changed);

private:
    struct State;
    struct Observers;  // user_defaults_changes.cpp
    static std::shared_ptr<Observers> makeObservers();

    // Tells the observers of `key` of a change; called after the write, without the lock.
    void changed(std::string_view key);

    std::filesystem::path file_;
    std::unique_ptr<State> state_;  // the lock and the loaded settings
    std::shared_ptr<Observers> observers_;
};

}  // namespace quillary
