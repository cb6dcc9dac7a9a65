/*
 * Checks the folder lists that ResourceLayout derives from an executable's path and the lookups
 * made in them. The fixture gives each test a temporary folder with an install prefix and a build
 * tree side by side. The tests write only the files a lookup should see, since forExecutable works
 * on paths and the executable itself is never created. The last test looks at the real process
 * instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/testing/temporary_folder.h"
#include "platform/resources/resource_paths.h"

namespace quillary::resource_paths_test {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, bool executable = false) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its mode changes.
    std::ofstream(path) << "x";
    if (executable) ::chmod(path.c_str(), 0755);
}

class ResourcePathsTest : public ::testing::Test {
protected:
    // Must stay the first member: prefix_ and build_ are initialised from its path, and members
    // are initialised in order of declaration.
    test_support::TemporaryFolder folder_{"quillary-resources"};
    const fs::path prefix_ = folder_.path() / "prefix";
    const fs::path build_ = folder_.path() / "build";
    ResourceLayout layoutFor(const fs::path& executable) const {
        // The build's helpers lie under libexec/quillary while its resources lie directly under
        // resources, so the two lists cannot be mixed up unnoticed.
        return ResourceLayout::forExecutable(executable, build_, build_ / "resources", build_ / "libexec" / "quillary");
    }
};

TEST_F(ResourcePathsTest, AnInstalledProgramFindsItsFilesBesideItsBinaryAndNeverInTheBuildTree) {
    writeFile(build_ / "resources" / "marked.js");
    writeFile(build_ / "libexec" / "quillary" / "quillary-word-reader", true);
    const ResourceLayout installed = layoutFor(prefix_ / "bin" / "quillary");
    EXPECT_EQ(installed.resourceFolders, (std::vector<fs::path>{prefix_ / "share" / "quillary"}));
    EXPECT_EQ(installed.helperFolders, (std::vector<fs::path>{prefix_ / "libexec" / "quillary"}));
    // The build tree holds this file, yet the lookup throws because the installed layout does not
    // list that folder.
    EXPECT_THROW(installed.resourceFile("marked.js"), ResourceError);

    // The layout was made before these files existed; the lookups below find them because they
    // check the disk on each call.
    writeFile(prefix_ / "share" / "quillary" / "marked.js");
    writeFile(prefix_ / "libexec" / "quillary" / "quillary-word-reader", true);
    EXPECT_EQ(installed.resourceFile("marked.js"), prefix_ / "share" / "quillary" / "marked.js");
    EXPECT_EQ(installed.helperProgram("quillary-word-reader"),
              prefix_ / "libexec" / "quillary" / "quillary-word-reader");
    EXPECT_EQ(installed.resourceFolder(), prefix_ / "share" / "quillary");
}

TEST_F(ResourcePathsTest, AProgramInTheBuildTreeFallsBackToTheBuildsFolders) {
    writeFile(build_ / "resources" / "marked.js");
    writeFile(build_ / "libexec" / "quillary" / "quillary-word-reader", true);
    // A name with "..", as a test runner may give, still lies inside the build.
    const ResourceLayout built = layoutFor(build_ / "app" / "shell" / ".." / "shell" / "quillary");
    // The prefix folders come first in the list but do not exist here, so the search moves on to
    // the build's.
    EXPECT_EQ(built.resourceFile("marked.js"), build_ / "resources" / "marked.js");
    EXPECT_EQ(built.helperProgram("quillary-word-reader"), build_ / "libexec" / "quillary" / "quillary-word-reader");
    EXPECT_EQ(built.resourceFolder(), build_ / "resources");
    // A folder whose name merely starts like the build's is not inside it.
    EXPECT_EQ(layoutFor(folder_.path() / "build-old" / "bin" / "quillary").resourceFolders.size(), 1u);
}

TEST_F(ResourcePathsTest, AMissingFileIsAnErrorNamingEveryPathTried) {
    // Written without the execute bit, so the helper lookup has to pass over a file that is there.
    writeFile(build_ / "libexec" / "quillary" / "not-executable");
    // A directory with a resource's name must not be taken for the file.
    fs::create_directories(build_ / "resources" / "folder.js");
    const ResourceLayout built = layoutFor(build_ / "bin" / "quillary");
    struct Case {
        const char* name;
        bool helper;
    };
    for (const Case& item : {Case{"marked.js", false}, Case{"folder.js", false}, Case{"not-executable", true},
                             Case{"quillary-word-reader", true}}) {
        SCOPED_TRACE(item.name);
        try {
            if (item.helper)
                built.helperProgram(item.name);
            else
                built.resourceFile(item.name);
            // Reached only if the lookup returned; without it a missing throw would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ResourceError& error) {
            EXPECT_EQ(error.kind(),
                      item.helper ? ResourceError::Kind::missingHelper : ResourceError::Kind::missingResource);
            EXPECT_EQ(error.name(), item.name);
            // One path from the prefix derived from the executable and one from the build's
            // folder, since the program lies in the build tree.
            ASSERT_EQ(error.tried().size(), 2u);
            const std::string message = error.what();
            for (const fs::path& path : error.tried()) {
                EXPECT_EQ(path.filename(), item.name);
                EXPECT_NE(message.find(path.string()), std::string::npos) << message;
            }
        }
    }
    // Nothing was written under the prefix, so its single resource folder does not exist.
    EXPECT_THROW(layoutFor(prefix_ / "bin" / "quillary").resourceFolder(), ResourceError);
}

TEST(ResourcePaths, ThisTestProgramFindsTheBuildsResources) {
    // Test programs run from the build tree, whose resources folder the build makes.
    EXPECT_EQ(ResourceLayout::current().resourceFolders.size(), 2u);
}

}  // namespace
}  // namespace quillary::resource_paths_test
