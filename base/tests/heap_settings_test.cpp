#include "base/heap_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace quillary {
namespace {

const std::string heapSettingsText = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";

TEST(HeapSettingsTest, AddsToTheTunablesUnlessMallocIsTheUsers) {
    const struct {
        const char* current;
        std::optional<std::string> expected;
    } cases[] = {
        {nullptr, heapSettingsText},
        {"", heapSettingsText},
        {"glibc.rtld.nns=2", "glibc.rtld.nns=2:" + heapSettingsText},
        {"glibc.malloc.arena_max=1", std::nullopt},
        {"glibc.rtld.nns=2:glibc.malloc.hugetlb=0", std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(heapTunables(each.current), each.expected) << (each.current ? each.current : "(unset)");
    }
}

// What a program started by startWithHeapSettings finds in its environment, here /bin/sh printing
// the two variables; "exit" when the call returned instead of starting it.
std::string heapSettingsStartedEnvironment(const char* tunables) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        unsetenv("QUILLARY_HEAP_SETTINGS");
        if (tunables) {
            setenv("GLIBC_TUNABLES", tunables, 1);
        } else {
            unsetenv("GLIBC_TUNABLES");
        }
        char sh[] = "sh";
        char option[] = "-c";
        char script[] = "printf '%s|%s' \"${GLIBC_TUNABLES-unset}\" \"$QUILLARY_HEAP_SETTINGS\"";
        char* argv[] = {sh, option, script, nullptr};
        startWithHeapSettings("/bin/sh", argv);
        const char* returned = "exit";
        (void)!write(STDOUT_FILENO, returned, 4);
        _exit(0);
    }
    close(ends[1]);
    std::string output;
    char buffer[512];
    for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(count));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return output;
}

TEST(HeapSettingsTest, StartsAgainWithTheSettingsAndTheEnvironmentItHad) {
    EXPECT_EQ(heapSettingsStartedEnvironment(nullptr), heapSettingsText + "|1");
    EXPECT_EQ(heapSettingsStartedEnvironment("glibc.rtld.nns=2"),
              "glibc.rtld.nns=2:" + heapSettingsText + "|=glibc.rtld.nns=2");
    EXPECT_EQ(heapSettingsStartedEnvironment("glibc.malloc.arena_max=1"), "exit") << "the user's malloc settings stay";
}

// Restores the two variables as the test found them.
class HeapSettingsEnvironment {
public:
    HeapSettingsEnvironment() : tunables_(read("GLIBC_TUNABLES")), started_(read("QUILLARY_HEAP_SETTINGS")) {}
    ~HeapSettingsEnvironment() {
        put("GLIBC_TUNABLES", tunables_);
        put("QUILLARY_HEAP_SETTINGS", started_);
    }

private:
    static std::optional<std::string> read(const char* name) {
        const char* value = getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void put(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> tunables_;
    std::optional<std::string> started_;
};

TEST(HeapSettingsTest, TheSecondStartAndAFailedStartLeaveTheEnvironmentAsItWas) {
    HeapSettingsEnvironment kept;
    char name[] = "program";
    char* argv[] = {name, nullptr};

    setenv("GLIBC_TUNABLES", "set by the first start", 1);
    setenv("QUILLARY_HEAP_SETTINGS", "=glibc.rtld.nns=2", 1);
    startWithHeapSettings("/nonexistent/program", argv);
    ASSERT_NE(getenv("GLIBC_TUNABLES"), nullptr);
    EXPECT_STREQ(getenv("GLIBC_TUNABLES"), "glibc.rtld.nns=2");
    EXPECT_EQ(getenv("QUILLARY_HEAP_SETTINGS"), nullptr);

    setenv("GLIBC_TUNABLES", "set by the first start", 1);
    setenv("QUILLARY_HEAP_SETTINGS", "1", 1);
    startWithHeapSettings("/nonexistent/program", argv);
    EXPECT_EQ(getenv("GLIBC_TUNABLES"), nullptr);
    EXPECT_EQ(getenv("QUILLARY_HEAP_SETTINGS"), nullptr);

    unsetenv("GLIBC_TUNABLES");
    startWithHeapSettings("/nonexistent/program", argv);  // cannot start: goes on unchanged
    EXPECT_EQ(getenv("GLIBC_TUNABLES"), nullptr);
    EXPECT_EQ(getenv("QUILLARY_HEAP_SETTINGS"), nullptr);
    setenv("GLIBC_TUNABLES", "glibc.rtld.nns=2", 1);
    startWithHeapSettings("/nonexistent/program", argv);
    EXPECT_STREQ(getenv("GLIBC_TUNABLES"), "glibc.rtld.nns=2");
    EXPECT_EQ(getenv("QUILLARY_HEAP_SETTINGS"), nullptr);
}

}  // namespace
}  // namespace quillary
