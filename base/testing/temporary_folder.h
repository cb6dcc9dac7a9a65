#pragma once

// A fresh folder under the system's temporary folder for one test, removed with everything in it
// when the test ends. Only test programs link this (quillary_test_support).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::test_support {

class TemporaryFolder {
public:
    // `prefix` starts the folder's name ("quillary-catalog" → /tmp/quillary-catalog-Ab12Cd); the
    // path is canonical, so it compares equal to paths the code under test resolves.
    // Throws std::system_error when the folder cannot be made.
    explicit TemporaryFolder(std::string_view prefix = "quillary-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `content` to `relative` below the folder, making the folders on the way; answers the
    // file's path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// The paths of everything below `folder`, relative to it and sorted; empty when it does not exist.
std::vector<std::string> itemsBelow(const std::filesystem::path& folder);

}  // namespace quillary::test_support
