/*
 * Chooses the data, config and cache folders and finds the home folder they fall back on.
 * current() gathers the environment values and the home and hands them to resolve(), which reads
 * no global state. HOME and the XDG variables count only as absolute paths, so the results are
 * absolute whenever the home is.
 */
#include "platform/settings/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillary {

namespace {

std::optional<std::string_view> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // The view points into the environment's own storage, so it must be used before the variable
    // changes.
    return std::string_view(value);
}

std::filesystem::path chooseFolder(std::optional<std::string_view> value, const std::filesystem::path& fallback) {
    if (value && !value->empty()) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
    }
    return fallback;
}

}  // namespace

XdgFolders XdgFolders::resolve(std::optional<std::string_view> dataHome, std::optional<std::string_view> configHome,
                               std::optional<std::string_view> cacheHome, const std::filesystem::path& home) {
    return XdgFolders{
        .data = chooseFolder(dataHome, home / ".local" / "share"),
        .config = chooseFolder(configHome, home / ".config"),
        .cache = chooseFolder(cacheHome, home / ".cache"),
    };
}

XdgFolders XdgFolders::current() {
    return resolve(environmentValue("XDG_DATA_HOME"), environmentValue("XDG_CONFIG_HOME"),
                   environmentValue("XDG_CACHE_HOME"), homeFolder());
}

std::filesystem::path homeFolder() {
    if (auto home = environmentValue("HOME"); home && !home->empty() && std::filesystem::path(*home).is_absolute())
        return std::filesystem::path(*home);
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit; the buffer then takes 16384 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are checked. pw_dir points into
    // `buffer`, and the path returned copies it.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    // No home at all (a system account without one): the root keeps paths absolute.
    return std::filesystem::path("/");
}

}  // namespace quillary
