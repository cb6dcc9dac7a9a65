#include "platform/settings/user_defaults.h"

#include <cerrno>
#include <system_error>

#include "base/bytes.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/settings/xdg_folders.h"

namespace quillary {

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)), observers_(makeObservers()) {}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(standardFile());
    return defaults;
}

std::filesystem::path UserDefaults::standardFile() { return XdgFolders::current().config / "Quillary" / "settings.json"; }

const Json& UserDefaults::loaded() const {
    if (settings_) return *settings_;
    settings_ = Json::object();
    std::string text;
    try {
        text = files::readTextFile(file_);
    } catch (const std::system_error& error) {
        // A missing file is the empty settings; an unreadable one is kept aside like a malformed one.
        if (error.code() != std::errc::no_such_file_or_directory) keepAside_ = true;
        return *settings_;
    }
    std::optional<Json> parsed = json::tryParse(text);
    if (parsed && parsed->is_object())
        settings_ = std::move(*parsed);
    else
        keepAside_ = true;
    return *settings_;
}

void UserDefaults::write(const Json& settings) {
    std::filesystem::create_directories(file_.parent_path());
    if (keepAside_) {
        std::filesystem::path aside = file_;
        aside += ".invalid";
        std::error_code error;
        std::filesystem::rename(file_, aside, error);
        if (error && error != std::errc::no_such_file_or_directory) throw std::filesystem::filesystem_error(
            "cannot keep the malformed settings aside", file_, aside, error);
        keepAside_ = false;
    }
    files::writeFileAtomically(file_, asBytes(json::writeCanonical(settings)), {.newFileMode = 0600});
    settings_ = settings;
}

std::optional<Json> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json& settings = loaded();
    auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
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
        std::lock_guard lock(mutex_);
        Json settings = loaded();
        std::optional<Json> current;
        if (auto found = settings.find(key); found != settings.end()) current = *found;
        std::optional<Json> next = change(current);
        differs = next != current;
        if (next)
            settings[std::string(key)] = std::move(*next);
        else
            settings.erase(std::string(key));
        write(settings);
    }
    // Outside the lock: an observer's executor takes locks of its own.
    if (differs) changed(key);
}

}  // namespace quillary
