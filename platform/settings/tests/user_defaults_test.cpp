/*
 * Checks what UserDefaults hands back, what it writes to its JSON file and what it does when that
 * file is malformed or cannot be written. Tests set values through one instance and then look
 * through the typed readers, through a second instance on the same path, or at the file's raw
 * bytes, so that memory and disk are checked apart. Typed readers give nullopt for a missing key
 * and for a value of another type alike. The last test changes the process's environment to steer
 * where the standard file lies.
 */
#include "platform/settings/user_defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <barrier>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"

namespace quillary {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    // Makes the parent folders first, as an ofstream creates a file but no folders. Binary mode
    // keeps the bytes exact for later comparison.
    void writeFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so a test that cares whether the file
    // is there has to ask fs::exists.
    static std::string readFile(const fs::path& path) {
        std::ifstream stream(path, std::ios::binary);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    // Must stay ahead of the two paths, which are built from it in the order of declaration.
    test_support::TemporaryFolder temporary_{"quillary-settings"};
    const fs::path folder_ = temporary_.path();
    const fs::path file_ = folder_ / "Quillary" / "settings.json";
};

TEST_F(UserDefaultsTest, ValuesSurviveANewInstanceAndTheFileIsOneObject) {
    {
        // Lives in a block of its own, so the instance is gone before the next one opens the file
        // and only the disk can carry the values over.
        UserDefaults defaults(file_);
        EXPECT_EQ(defaults.string("pageTurnAnimation"), std::nullopt);
        defaults.set("pageTurnAnimation", "slide");
        defaults.set("presentationTextLayouts", Json{{"A", "shrink"}, {"B", "expand"}});
        defaults.set("libraryThumbnailWidth", 160);
        defaults.set("gone", true);
        defaults.remove("gone");
        // A file that does not exist yet is not a malformed one: the first write has nothing to
        // put aside.
        EXPECT_FALSE(fs::exists(file_.string() + ".invalid"));
    }
    UserDefaults reopened(file_);
    EXPECT_EQ(reopened.string("pageTurnAnimation"), "slide");
    auto layouts = reopened.stringDictionary("presentationTextLayouts");
    ASSERT_TRUE(layouts);
    EXPECT_EQ(*layouts, (std::map<std::string, std::string>{{"A", "shrink"}, {"B", "expand"}}));
    EXPECT_EQ(reopened.value("libraryThumbnailWidth"), Json(160));
    EXPECT_EQ(reopened.value("gone"), std::nullopt);
    Json onDisk = json::parse(readFile(file_));
    EXPECT_TRUE(onDisk.is_object());
    // The three keys that were set and kept. The removed one must leave no entry behind, not even
    // a null.
    EXPECT_EQ(onDisk.size(), 3u);
}

TEST_F(UserDefaultsTest, AValueOfAnotherTypeReadsAsAbsent) {
    UserDefaults defaults(file_);
    defaults.set("number", 3);
    defaults.set("text", "curl");
    defaults.set("mixed", Json{{"A", "shrink"}, {"B", 2}});
    defaults.set("list", Json::array({"shrink"}));
    EXPECT_EQ(defaults.string("number"), std::nullopt);
    EXPECT_EQ(defaults.string("mixed"), std::nullopt);
    EXPECT_EQ(defaults.stringDictionary("text"), std::nullopt);
    EXPECT_EQ(defaults.stringDictionary("mixed"), std::nullopt);  // one value that is no string spoils it
    EXPECT_EQ(defaults.stringDictionary("list"), std::nullopt);
    EXPECT_EQ(defaults.string("text"), "curl");
    // A missing key and an empty object differ: nullopt here, an empty map once the object is set.
    EXPECT_EQ(defaults.stringDictionary("empty"), std::nullopt);
    defaults.set("empty", Json::object());
    EXPECT_EQ(defaults.stringDictionary("empty"), (std::map<std::string, std::string>{}));
}

TEST_F(UserDefaultsTest, BoolAndNumberReadersTakeOnlyTheirType) {
    UserDefaults defaults(file_);
    defaults.set("flag", true);
    defaults.set("width", 160);
    defaults.set("scale", 1.5);
    defaults.set("text", "true");
    EXPECT_EQ(defaults.boolean("flag"), true);
    // Stored as an integer but read as a double: number() takes both kinds of JSON number.
    EXPECT_EQ(defaults.number("width"), 160.0);
    EXPECT_EQ(defaults.number("scale"), 1.5);
    // No conversions between types: a number is no Bool, a Bool no number, text neither.
    EXPECT_EQ(defaults.boolean("width"), std::nullopt);
    EXPECT_EQ(defaults.number("flag"), std::nullopt);
    EXPECT_EQ(defaults.boolean("text"), std::nullopt);
    EXPECT_EQ(defaults.number("text"), std::nullopt);
    EXPECT_EQ(defaults.boolean("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, TwoThreadsUpdatingOneKeyLoseNothing) {
    UserDefaults defaults(file_);
    constexpr int perThread = 25;
    std::barrier together(2);  // lock step: each pair of updates meets head on
    // Each thread writes names of its own, "first-0" to "first-24" and "second-0" to "second-24",
    // so 50 entries must remain. An update that overwrote the other thread's would leave fewer.
    auto addEntries = [&](std::string prefix) {
        for (int i = 0; i < perThread; ++i) {
            together.arrive_and_wait();
            // Reading and writing happen inside one update call. With a separate read and set,
            // both threads could start from the same dictionary and one new entry would be lost.
            defaults.update("shared", [&](std::optional<Json> current) {
                // The update that comes first finds no value and starts from an empty object.
                Json dictionary = current && current->is_object() ? *current : Json::object();
                dictionary[prefix + std::to_string(i)] = "x";
                return std::optional<Json>(dictionary);
            });
        }
    };
    std::thread first(addEntries, "first-");
    std::thread second(addEntries, "second-");
    first.join();
    second.join();
    EXPECT_EQ(defaults.stringDictionary("shared")->size(), 2u * perThread);
    UserDefaults reopened(file_);
    // The count must hold in the file too, not just in the instance both threads shared.
    EXPECT_EQ(reopened.stringDictionary("shared")->size(), 2u * perThread);
}

TEST_F(UserDefaultsTest, AMalformedFileReadsEmptyAndIsKeptAsideBeforeTheFirstWrite) {
    // An object cut short, an array, a bare string and an empty file. The second and third are
    // valid JSON, but their top level is no object, which counts as malformed here.
    const std::string malformedTexts[] = {"{\"pageTurnAnimation\": \"curl\"", "[\"curl\"]", "\"curl\"", ""};
    for (const std::string& malformed : malformedTexts) {
        SCOPED_TRACE(malformed);
        // Clears away the copy of the round before, which would otherwise make the check for its
        // absence fail.
        fs::remove(file_.string() + ".invalid");
        writeFile(file_, malformed);
        UserDefaults defaults(file_);
        EXPECT_EQ(defaults.string("pageTurnAnimation"), std::nullopt);
        // Reading alone leaves the file as it was.
        EXPECT_EQ(readFile(file_), malformed);
        EXPECT_FALSE(fs::exists(file_.string() + ".invalid"));

        defaults.set("pageTurnAnimation", "slide");
        EXPECT_EQ(readFile(file_.string() + ".invalid"), malformed);
        // A fresh instance reads from the disk, which shows that the new file is well formed.
        EXPECT_EQ(UserDefaults(file_).string("pageTurnAnimation"), "slide");

        // Only the malformed file goes aside; later writes replace the good one.
        defaults.set("pageTurnAnimation", "curl");
        // Had the second write put the file aside again, the copy would now hold the settings with
        // "slide" and the malformed text would be lost.
        EXPECT_EQ(readFile(file_.string() + ".invalid"), malformed);
    }
}

TEST_F(UserDefaultsTest, AFailedWriteThrowsAndChangesNothing) {
    // A plain file stands where the parent folder is needed, so the folder cannot be created and
    // the write has to fail.
    writeFile(folder_ / "blocked", "a file where the settings folder should be");
    UserDefaults defaults(folder_ / "blocked" / "settings.json");
    EXPECT_ANY_THROW(defaults.set("pageTurnAnimation", "slide"));
    // The failed value must not stay in memory either, or this instance would show a setting that
    // is gone after a restart.
    EXPECT_EQ(defaults.string("pageTurnAnimation"), std::nullopt);
}

TEST_F(UserDefaultsTest, TheStandardFileLiesInTheConfigFolder) {
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    // The fixture's path is this folder plus Quillary/settings.json, so the match pins both the
    // use of XDG_CONFIG_HOME and the names below it.
    EXPECT_EQ(UserDefaults::standardFile(), file_);
    EXPECT_EQ(UserDefaults::standard().file(), file_);
}

}  // namespace
}  // namespace quillary
