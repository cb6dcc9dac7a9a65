#include "presentation/slide_core/file_target.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/async/cancellation.h"
#include "base/files.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

namespace {

constexpr std::size_t pieceBytes = 65'536;
constexpr const char* notAFileURL = "FileTargetにはfile URLが必要です";

thread_local test_hooks::FileTargetPieceHook pieceHook = nullptr;

[[noreturn]] void throwErrno(int error, const std::string& what) {
    // A value that is not an errno code at all is reported as an input/output error.
    if (error <= 0) error = EIO;
    throw std::system_error(error, std::generic_category(), what);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) return {};
        rest.remove_prefix(slash);
    }
    std::size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    if (rest.empty() || rest.front() != '/') return {};

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            if (i + 2 >= rest.size()) return {};
            int high = hexValue(rest[i + 1]);
            int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) return {};
            char decoded = static_cast<char>(high * 16 + low);
            if (decoded == '\0') return {};
            path.push_back(decoded);
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    // The last path component names the file.
    if (path.back() == '/') return {};
    return path;
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Closes and removes the temporary file on every way out until it has been renamed.
struct Temporary {
    int descriptor = -1;
    std::string path;
    bool renamed = false;
    ~Temporary() {
        if (descriptor >= 0) ::close(descriptor);
        if (!renamed && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

void test_hooks::setFileTargetPieceHook(FileTargetPieceHook hook) { pieceHook = hook; }

FileTarget FileTarget::forPath(std::string_view path) {
    std::string absolute = std::filesystem::absolute(std::filesystem::path(path)).string();
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char c : absolute) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                     byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(hex[byte >> 4]);
            url.push_back(hex[byte & 0x0F]);
        }
    }
    return FileTarget{url};
}

void FileTarget::write(ByteView data) const {
    checkCancellation();
    const std::string target = filePath(url);
    if (target.empty()) throw SlideError::invalidModel(notAFileURL);
    const std::string folder = folderOf(target);

    Temporary temporary;
    std::string pattern = (folder == "/" ? std::string() : folder) + "/.tavrel-XXXXXX";
    temporary.descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (temporary.descriptor < 0) throwErrno(errno, "cannot create a temporary file beside " + target);
    temporary.path = pattern;

    // A regular file keeps its permission bits; anything else (a symbolic link included, which
    // is replaced rather than followed) gives the new file mkstemp's 0600.
    struct stat existing{};
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (::fchmod(temporary.descriptor, existing.st_mode & 0777) != 0)
            throwErrno(errno, "cannot set the mode of " + temporary.path);
    }

    std::size_t written = 0;
    while (written < data.size()) {
        checkCancellation();
        std::size_t piece = std::min(pieceBytes, data.size() - written);
        ssize_t count = ::write(temporary.descriptor, data.data() + written, piece);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "cannot write " + temporary.path);
        }
        if (count == 0) throwErrno(EIO, "cannot write " + temporary.path);
        written += static_cast<std::size_t>(count);
        if (pieceHook) pieceHook(written);
    }

    checkCancellation();
    if (::fsync(temporary.descriptor) != 0) throwErrno(errno, "cannot flush " + temporary.path);
    checkCancellation();
    if (::rename(temporary.path.c_str(), target.c_str()) != 0) throwErrno(errno, "cannot replace " + target);
    temporary.renamed = true;
    int descriptor = temporary.descriptor;
    temporary.descriptor = -1;
    ::close(descriptor);
    // The rename itself must reach storage too, or a crash could bring the old file back.
    files::syncDirectory(folder);
}

}  // namespace quillary::slides
