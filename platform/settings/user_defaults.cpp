/*
 * Holds the settings as one JSON object in memory and rewrites the whole file on each change.
 * Reads go through value(), which loads the file on first use under the state's lock, and the
 * typed getters then filter by JSON type. set() and remove() are update() with a fixed change, so
 * one path copies the settings, changes the copy, writes it and tells the observers once the lock
 * is released.
 */
#include "platform/settings/user_defaults.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/bytes.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/settings/xdg_folders.h"

namespace quillary {

struct UserDefaults::State {
    explicit State(const std::filesystem::path& file) : file(file) {}

    // Loads the file on first use; the lock must be held.
    const Json& loaded();
    // Writes `settings` in place of the file; the lock must be held.
    void write(const Json& settings);

    // Refers to the owner's file_, which is declared before state_ and so is built first and
    // destroyed last. The owner cannot be copied or moved, so the reference stays valid.
    const std::filesystem::path& file;
    std::mutex mutex;
    std::optional<Json> settings;  // always an object once loaded
    bool keepAside = false;        // the file on disk is malformed and not yet kept aside
};

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), state_(std::make_unique<State>(file_)), observers_(makeObservers()) {}

// Defined here because destroying the unique_ptr needs the complete State.
UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    // The path is worked out once, on the first call; later changes of the environment do not move
    // it.
    static UserDefaults defaults(standardFile());
    return defaults;
}

std::filesystem::path UserDefaults::standardFile() { return XdgFolders::current().config / "Quillary" / "settings.json"; }

const Json& UserDefaults::State::loaded() {
    if (settings) return *settings;
    // Set before reading, so a failed read still leaves an object and later calls do not read the
    // file again.
    settings = Json::object();
    std::string text;
    try {
        text = files::readTextFile(file);
    } catch (const std::system_error& error) {
        // A missing file is the empty settings; an unreadable one is kept aside like a malformed one.
        if (error.code() != std::errc::no_such_file_or_directory) keepAside = true;
        return *settings;
    }
    std::optional<Json> parsed = json::tryParse(text);
    // Valid JSON of another type, such as [1, 2], counts as malformed too, which keeps `settings`
    // an object.
    if (parsed && parsed->is_object())
        settings = std::move(*parsed);
    else
        keepAside = true;
    return *settings;
}

void UserDefaults::State::write(const Json& next) {
    std::filesystem::create_directories(file.parent_path());
    if (keepAside) {
        std::filesystem::path aside = file;
        aside += ".invalid";
        std::error_code error;
        std::filesystem::rename(file, aside, error);
        // A failed rename stops here, before the write below could replace the malformed file. A
        // file that is already gone leaves nothing to keep.
        if (error && error != std::errc::no_such_file_or_directory)
            throw std::filesystem::filesystem_error("cannot keep the malformed settings aside", file, aside, error);
        // Cleared only after the rename, so a failed one is tried again at the next write.
        keepAside = false;
    }
    files::writeFileAtomically(file, asBytes(json::writeCanonical(next)), {.newFileMode = 0600});
    settings = next;
}

std::optional<Json> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const Json& settings = state_->loaded();
    auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
    // Copied while the lock is held, since a later write replaces the object that `found` points
    // into.
    return *found;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    std::optional<Json> stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    std::optional<Json> stored = value(key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    std::optional<Json> stored = value(key);
    if (!stored || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}

std::optional<std::map<std::string, std::string>> UserDefaults::stringDictionary(std::string_view key) const {
    std::optional<Json> stored = value(key);
    if (!stored || !stored->is_object()) return std::nullopt;
    std::map<std::string, std::string> dictionary;
    for (const auto& [name, entry] : stored->items()) {
        // One entry of another type makes the whole dictionary absent: {"a": "x", "b": 1} gives
        // nullopt, not just "a".
        if (!entry.is_string()) return std::nullopt;
        dictionary.emplace(name, entry.get<std::string>());
    }
    return dictionary;
}

void UserDefaults::set(std::string_view key, Json value) {
    update(key, [&](std::optional<Json>) { return std::optional<Json>(std::move(value)); });
}

void UserDefaults::remove(std::string_view key) {
    update(key, [](std::optional<Json>) { return std::optional<Json>(); });
}

void UserDefaults::update(std::string_view key, const Change& change) {
    bool differs = false;
    {
        std::lock_guard lock(state_->mutex);
        // A working copy, so a change that throws or a write that fails leaves the loaded settings
        // untouched.
        Json settings = state_->loaded();
        std::optional<Json> current;
        if (auto found = settings.find(key); found != settings.end()) current = *found;
        // Runs with the lock held, and the mutex is not recursive, so the change must not call
        // back into this object.
        std::optional<Json> next = change(current);
        // Compared before `next` is moved from below.
        differs = next != current;
        if (next)
            settings[std::string(key)] = std::move(*next);
        else
            settings.erase(std::string(key));
        // Written even when the value is the same; only the notification depends on `differs`.
        state_->write(settings);
    }
    // Outside the lock: an observer's executor takes locks of its own.
    if (differs) changed(key);
}

}  // namespace quillary
