#pragma once

// The per-user folders of the XDG base directory rules: where the program keeps its data (the
// library), its settings and what it can make again (compiled rule lists).

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillary {

struct XdgFolders {
    std::filesystem::path data;    // $XDG_DATA_HOME when absolute, else ~/.local/share
    std::filesystem::path config;  // $XDG_CONFIG_HOME when absolute, else ~/.config
    std::filesystem::path cache;   // $XDG_CACHE_HOME when absolute, else ~/.cache

    // The folders of this process, from its environment.
    static XdgFolders current();

    // The rule itself: each variable's value (nullopt when unset) counts only when it is an
    // absolute path; an empty or relative value is ignored as the XDG rules ask.
    static XdgFolders resolve(std::optional<std::string_view> dataHome, std::optional<std::string_view> configHome,
                              std::optional<std::string_view> cacheHome, const std::filesystem::path& home);
};

// The user's home folder: $HOME when absolute, else the password database's entry for the user.
std::filesystem::path homeFolder();

}  // namespace quillary
