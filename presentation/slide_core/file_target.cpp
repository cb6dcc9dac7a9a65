/*
 * Turns a file URL into a local path and hands the bytes to the atomic file writer. forPath builds
 * a percent-encoded URL, which filePath later takes apart and decodes, so the two must agree on
 * the form. write works on the calling thread, while writeAsync runs that same write in a task
 * that first moves to the shared pool.
 */
#include "presentation/slide_core/file_target.h"

#include <filesystem>

#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/files.h"
#include "base/hex.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

namespace {

constexpr const char* notAFileURL = "FileTargetにはfile URLが必要です";

// Only `text` is folded, so `prefix` must be given in lower case: "FILE:" matches "file:".
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The file-system path of a file URL that names a file; empty when it does not.
std::string filePath(std::string_view url) {
    if (!startsWithNoCase(url, "file:")) return {};
    std::string_view rest = url.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {};
        std::string_view host = rest.substr(0, slash);
        // The length test makes the match exact; without it a host such as "localhost.example"
        // would pass for the local machine.
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) return {};
        rest.remove_prefix(slash);
    }
    // The cut comes before decoding, so an encoded question mark stays in the name: "/a%3Fb?x"
    // becomes "/a?b".
    std::size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    if (rest.empty() || rest.front() != '/') return {};

    std::optional<std::string> path = hex::percentDecoded(rest);
    // A zero byte would cut the path short at the file calls.
    if (!path || path->find('\0') != std::string::npos) return {};
    // The last path component names the file.
    if (path->back() == '/') return {};
    return *path;
}

// Both parameters are taken by value because the coroutine still needs them after the hop, when
// the caller may be gone.
Task<void> writeOnPool(FileTarget target, SharedBytes data) {
    co_await hopTo(ThreadPool::shared());
    target.write(data);
}

}  // namespace

void test_hooks::setFileTargetPieceHook(FileTargetPieceHook hook) { files::test_hooks::setAtomicWritePieceHook(hook); }

FileTarget FileTarget::forPath(std::string_view path) {
    std::string absolute = std::filesystem::absolute(std::filesystem::path(path)).string();
    return FileTarget{"file://" + hex::percentEncodedPath(absolute)};
}

void FileTarget::write(ByteView data) const {
    checkCancellation();
    const std::string target = filePath(url);
    if (target.empty()) throw SlideError::invalidModel(notAFileURL);
    files::writeFileAtomically(target, data);
}

Task<void> FileTarget::writeAsync(SharedBytes data) const { return writeOnPool(*this, std::move(data)); }

}  // namespace quillary::slides
