/*
 * Finds the program's resource files and helper programs by trying a fixed list of folders in
 * order. The list is derived from the path of the executable: the folders of its prefix first,
 * then the build's folders if the executable lies in the build tree. The lookups touch the disk on
 * every call, while current() works out its list once per process. A failed lookup throws a
 * ResourceError that carries each path tried.
 */
#include "platform/resources/resource_paths.h"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace quillary {

namespace {

namespace fs = std::filesystem;

// Gives for instance "resource marked.js is missing (looked for /a/marked.js, /b/marked.js)".
std::string describe(std::string_view what, const std::string& name, const std::vector<fs::path>& tried) {
    std::string text = std::string(what) + " " + name + " is missing (looked for ";
    for (std::size_t index = 0; index < tried.size(); ++index) {
        if (index > 0) text += ", ";
        text += tried[index].string();
    }
    return text + ")";
}

// Whether `path` lies inside `folder` (both absolute and normal).
bool isInside(const fs::path& path, const fs::path& folder) {
    // An empty folder has no elements to compare, so without this check every path would count as
    // inside it.
    if (folder.empty()) return false;
    auto part = path.begin();
    // Whole path elements are compared, not characters: /t/build-old is not inside /t/build,
    // because "build-old" differs from "build". A path equal to the folder counts as inside.
    for (const fs::path& element : folder) {
        if (element.empty()) continue;  // a trailing separator
        if (part == path.end() || *part != element) return false;
        ++part;
    }
    return true;
}

fs::path normal(const fs::path& path) {
    std::error_code error;
    // Resolves links in the part of the path that exists and keeps the rest, so a path need not
    // exist. On an error the path is only tidied by its text.
    fs::path resolved = fs::weakly_canonical(path, error);
    return (error ? path : resolved).lexically_normal();
}

}  // namespace

// The base class is initialised before the members, so describe() reads `name` and `tried` before
// they are moved from.
ResourceError::ResourceError(Kind kind, std::string name, std::vector<fs::path> tried)
    : std::runtime_error(describe(kind == Kind::missingResource ? "resource" : "helper program", name, tried)),
      kind_(kind),
      name_(std::move(name)),
      tried_(std::move(tried)) {}

ResourceError ResourceError::missingResource(std::string name, std::vector<fs::path> tried) {
    return ResourceError(Kind::missingResource, std::move(name), std::move(tried));
}

ResourceError ResourceError::missingHelper(std::string name, std::vector<fs::path> tried) {
    return ResourceError(Kind::missingHelper, std::move(name), std::move(tried));
}

ResourceLayout ResourceLayout::forExecutable(const fs::path& executable, const fs::path& buildTree,
                                             const fs::path& buildResources, const fs::path& buildHelpers) {
    ResourceLayout layout;
    const fs::path program = normal(executable);
    // Two steps up from the program: /opt/q/bin/quillary gives the prefix /opt/q.
    const fs::path prefix = program.parent_path().parent_path();
    layout.resourceFolders.push_back(prefix / "share" / "quillary");
    layout.helperFolders.push_back(prefix / "libexec" / "quillary");
    // Both sides go through normal(), so a build tree reached through a link still matches.
    if (!buildTree.empty() && isInside(program, normal(buildTree))) {
        layout.resourceFolders.push_back(buildResources);
        layout.helperFolders.push_back(buildHelpers);
    }
    return layout;
}

const ResourceLayout& ResourceLayout::current() {
    // A function-local static is initialised once even when several threads call at the same time.
    static const ResourceLayout layout = [] {
        std::error_code error;
        const fs::path executable = fs::read_symlink("/proc/self/exe", error);
        if (error) {
            // Without /proc only the build's folders can be named.
            ResourceLayout build;
            build.resourceFolders.push_back(QUILLARY_BUILD_RESOURCES_DIR);
            build.helperFolders.push_back(QUILLARY_BUILD_HELPERS_DIR);
            return build;
        }
        return forExecutable(executable, QUILLARY_BUILD_TREE, QUILLARY_BUILD_RESOURCES_DIR, QUILLARY_BUILD_HELPERS_DIR);
    }();
    return layout;
}

fs::path ResourceLayout::resourceFile(std::string_view name) const {
    std::vector<fs::path> tried;
    for (const fs::path& folder : resourceFolders) {
        fs::path candidate = folder / name;
        std::error_code error;
        // With an error code the check returns false instead of throwing, so an unreadable folder
        // is passed over like a missing file. Directories of that name do not count.
        if (fs::is_regular_file(candidate, error)) return candidate;
        tried.push_back(std::move(candidate));
    }
    throw ResourceError::missingResource(std::string(name), std::move(tried));
}

fs::path ResourceLayout::helperProgram(std::string_view name) const {
    std::vector<fs::path> tried;
    for (const fs::path& folder : helperFolders) {
        fs::path candidate = folder / name;
        std::error_code error;
        // A regular file without execute permission is passed over, and the search goes on to the
        // next folder.
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        tried.push_back(std::move(candidate));
    }
    throw ResourceError::missingHelper(std::string(name), std::move(tried));
}

fs::path ResourceLayout::resourceFolder() const {
    for (const fs::path& folder : resourceFolders) {
        std::error_code error;
        if (fs::is_directory(folder, error)) return folder;
    }
    // Here the folders themselves are the paths tried, and the message reads "resource folder is
    // missing".
    throw ResourceError::missingResource("folder", resourceFolders);
}

fs::path resourceFile(std::string_view name) { return ResourceLayout::current().resourceFile(name); }
fs::path helperProgram(std::string_view name) { return ResourceLayout::current().helperProgram(name); }
fs::path resourceFolder() { return ResourceLayout::current().resourceFolder(); }

}  // namespace quillary
