#pragma once

// Where the program's own files are: the scripts and style sheets it loads at run time and the
// helper programs it starts. An installed program finds them beside its binary (`bin/quillary` →
// `share/quillary/`, `libexec/quillary/`), so a prefix can be moved as a whole; a program that runs
// from the build tree finds the build's folders. An installed program never looks into a build
// tree, so a stale build beside an installation cannot stand in for missing files.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

class ResourceError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t {
        missingResource,  // a script or style sheet is in none of the folders looked in
        missingHelper,    // a helper program is in none of the folders looked in
    };

    static ResourceError missingResource(std::string name, std::vector<std::filesystem::path> tried);
    static ResourceError missingHelper(std::string name, std::vector<std::filesystem::path> tried);

    Kind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    // The full paths looked at, in order.
    const std::vector<std::filesystem::path>& tried() const noexcept { return tried_; }

private:
    ResourceError(Kind kind, std::string name, std::vector<std::filesystem::path> tried);
    Kind kind_;
    std::string name_;
    std::vector<std::filesystem::path> tried_;
};

// The folders looked in, first to last.
struct ResourceLayout {
    std::vector<std::filesystem::path> resourceFolders;
    std::vector<std::filesystem::path> helperFolders;

    // For a program at `executable` (absolute): the folders beside it, then, only when it lies
    // inside `buildTree`, the build's `buildResources` and `buildHelpers`.
    static ResourceLayout forExecutable(const std::filesystem::path& executable, const std::filesystem::path& buildTree,
                                        const std::filesystem::path& buildResources,
                                        const std::filesystem::path& buildHelpers);
    // This process's, from /proc/self/exe and the build it was made in; worked out once.
    static const ResourceLayout& current();

    // The first folder that holds `name` as a regular file; ResourceError::missingResource naming
    // every path tried when none does.
    std::filesystem::path resourceFile(std::string_view name) const;
    // The first folder that holds `name` as an executable file; ResourceError::missingHelper
    // naming every path tried when none does.
    std::filesystem::path helperProgram(std::string_view name) const;
    // The first resource folder that exists (a loader that takes a folder reads its files from
    // it); ResourceError::missingResource naming the folders when none does.
    std::filesystem::path resourceFolder() const;
};

// ResourceLayout::current()'s, for the callers that load one file or start one helper.
std::filesystem::path resourceFile(std::string_view name);
std::filesystem::path helperProgram(std::string_view name);
std::filesystem::path resourceFolder();

}  // namespace quillary
