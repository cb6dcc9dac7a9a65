/*
 * Checks the choice of the XDG folders, first through the rule with values passed in, then through
 * the real process environment. The first test gives a value to one variable at a time and leaves
 * the other two unset, so it also shows that no variable changes another's folder. The second test
 * writes environment variables, and its later checks build on what its earlier lines set.
 */
#include "platform/settings/xdg_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace quillary {
namespace {

struct FolderCase {
    const char* name;
    std::optional<std::string_view> value;  // nullopt: the variable is unset
    bool taken;                             // the value itself is the folder
};

TEST(XdgFoldersTest, EachVariableCountsOnlyWhenAbsolute) {
    const std::filesystem::path home = "/home/reader";
    const FolderCase cases[] = {
        {"absolute", "/srv/reader/files", true},
        {"relative", "reader/files", false},
        {"dot-relative", "./files", false},
        {"empty", "", false},
        {"unset", std::nullopt, false},
    };
    const std::filesystem::path dataFallback = home / ".local/share";
    const std::filesystem::path configFallback = home / ".config";
    const std::filesystem::path cacheFallback = home / ".cache";
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The unset case makes an empty path here, which is never compared because `taken` is
        // false for it.
        const std::filesystem::path given = c.value ? std::filesystem::path(*c.value) : std::filesystem::path();
        XdgFolders data = XdgFolders::resolve(c.value, std::nullopt, std::nullopt, home);
        EXPECT_EQ(data.data, c.taken ? given : dataFallback);
        EXPECT_EQ(data.config, configFallback);
        EXPECT_EQ(data.cache, cacheFallback);

        XdgFolders config = XdgFolders::resolve(std::nullopt, c.value, std::nullopt, home);
        EXPECT_EQ(config.config, c.taken ? given : configFallback);
        EXPECT_EQ(config.data, dataFallback);
        EXPECT_EQ(config.cache, cacheFallback);

        XdgFolders cache = XdgFolders::resolve(std::nullopt, std::nullopt, c.value, home);
        EXPECT_EQ(cache.cache, c.taken ? given : cacheFallback);
        EXPECT_EQ(cache.data, dataFallback);
        EXPECT_EQ(cache.config, configFallback);
    }
}

TEST(XdgFoldersTest, CurrentReadsTheEnvironment) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data/place", 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("XDG_CACHE_HOME", "/cache/place", 1);
    XdgFolders folders = XdgFolders::current();
    EXPECT_EQ(folders.data, "/data/place");
    // The relative value is ignored, so the folder comes from the HOME set above.
    EXPECT_EQ(folders.config, "/home/someone/.config");
    EXPECT_EQ(folders.cache, "/cache/place");
    ::unsetenv("XDG_CACHE_HOME");
    // current() reads the environment at each call, so unsetting the variable shows at once.
    EXPECT_EQ(XdgFolders::current().cache, "/home/someone/.cache");

    // A relative HOME is no home: the password database answers instead, always absolute.
    ::setenv("HOME", "not/absolute", 1);
    ::unsetenv("XDG_DATA_HOME");
    // The folder itself depends on the machine's user entry, so only its form can be checked.
    EXPECT_TRUE(homeFolder().is_absolute());
    EXPECT_TRUE(XdgFolders::current().data.is_absolute());
}

}  // namespace
}  // namespace quillary
