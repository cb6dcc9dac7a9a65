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
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        XdgFolders data = XdgFolders::resolve(c.value, std::nullopt, home);
        EXPECT_EQ(data.data, c.taken ? std::filesystem::path(*c.value) : home / ".local/share");
        EXPECT_EQ(data.config, home / ".config");

        XdgFolders config = XdgFolders::resolve(std::nullopt, c.value, home);
        EXPECT_EQ(config.config, c.taken ? std::filesystem::path(*c.value) : home / ".config");
        EXPECT_EQ(config.data, home / ".local/share");
    }
}

TEST(XdgFoldersTest, CurrentReadsTheEnvironment) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data/place", 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    XdgFolders folders = XdgFolders::current();
    EXPECT_EQ(folders.data, "/data/place");
    EXPECT_EQ(folders.config, "/home/someone/.config");

    // A relative HOME is no home: the password database answers instead, always absolute.
    ::setenv("HOME", "not/absolute", 1);
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(homeFolder().is_absolute());
    EXPECT_TRUE(XdgFolders::current().data.is_absolute());
}

}  // namespace
}  // namespace quillary
