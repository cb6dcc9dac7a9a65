#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_types/file_types.h"

namespace quillary::shell::desktop_entry_test {
namespace {

std::map<std::string, std::string> readDesktopEntry() {
    std::ifstream file(QUILLARY_DESKTOP_ENTRY);
    std::map<std::string, std::string> keys;
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(DesktopEntry, OpensFilesOfEveryExtensionTheLibraryTakes) {
    std::map<std::string, std::string> keys = readDesktopEntry();
    EXPECT_EQ(keys["Exec"], "quillary %U");
    EXPECT_EQ(keys["Type"], "Application");
    std::vector<std::string_view> extensions;
    for (const ExtensionType& entry : extensionTypes()) extensions.push_back(entry.extension);
    EXPECT_EQ(extensions.size(), 38u);
    std::string expected;
    for (std::string_view type : contentTypesForExtensions(extensions)) expected += std::string(type) + ";";
    EXPECT_EQ(keys["MimeType"], expected);
}

}  // namespace
}  // namespace quillary::shell::desktop_entry_test
