#pragma once

// The program's malloc settings. glibc reads them only from the environment when a program starts,
// so main calls startWithHeapSettings first thing: the first time it starts the program again
// with them set, once; the second time it gives the environment back as it was, so programs
// started from here do not inherit them.
//
// The settings: transparent huge pages for the heaps, which grow 64 MiB at a time (glibc advises
// huge pages only for the part a heap is made with). A library's load builds hundreds of MiB of
// small records from several threads at once; on 4 KiB pages it spent over half its time in page
// faults and page-table walks.

#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillary {

namespace heap_settings_detail {
inline constexpr const char* tunablesVariable = "GLIBC_TUNABLES";
// Set for the second start: "1" when GLIBC_TUNABLES was unset before, "=" and its value when set.
inline constexpr const char* startedVariable = "QUILLARY_HEAP_SETTINGS";
inline constexpr std::string_view settings = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";

inline void restoreTunables(const std::string& before) {
    if (before.starts_with("=")) {
        ::setenv(tunablesVariable, before.c_str() + 1, 1);
    } else {
        ::unsetenv(tunablesVariable);
    }
    ::unsetenv(startedVariable);
}
}  // namespace heap_settings_detail

// GLIBC_TUNABLES with our settings added to `current` (the variable's value, or null when unset);
// none when it already names a malloc setting, which is the user's to make.
inline std::optional<std::string> heapTunables(const char* current) {
    using heap_settings_detail::settings;
    if (!current || !*current) return std::string(settings);
    const std::string_view text(current);
    if (text.find("glibc.malloc.") != std::string_view::npos) return std::nullopt;
    return std::string(text) + ":" + std::string(settings);
}

// Starts `program` (normally "/proc/self/exe") again with `argv` and the settings, unless this is
// that second start, the user set malloc tunables, or starting fails (the program then goes on
// with glibc's defaults). Call before any thread starts.
inline void startWithHeapSettings(const char* program, char** argv) {
    namespace detail = heap_settings_detail;
    if (const char* started = ::getenv(detail::startedVariable)) {
        detail::restoreTunables(started);  // the settings are read: give the environment back
        return;
    }
    const char* current = ::getenv(detail::tunablesVariable);
    const std::optional<std::string> tunables = heapTunables(current);
    if (!tunables) return;
    const std::string before = current ? "=" + std::string(current) : "1";
    ::setenv(detail::startedVariable, before.c_str(), 1);
    ::setenv(detail::tunablesVariable, tunables->c_str(), 1);
    ::execv(program, argv);
    detail::restoreTunables(before);  // not started again: go on as we are
}

}  // namespace quillary
