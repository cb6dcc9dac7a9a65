/*
 * Turns text or a path into a URL value and answers questions about it. The ways in, fileURL and
 * parse, check their input before they call the private constructor, so a file URL holds an
 * absolute path and another URL holds text that has a scheme. The later methods lean on that:
 * lastPathComponent skips the scheme without testing for one, and pathExtension works on its
 * result.
 */
#include "base/url.h"

#include <glib.h>

#include <memory>

namespace quillary {

namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"; the length of the scheme, or 0.
std::size_t urlSchemeLength(std::string_view text) {
    if (text.empty() || !g_ascii_isalpha(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    // No colon was met, so a relative name such as "notes.txt" ends here without a scheme.
    return 0;
}

// The last component of a "/"-separated path, trailing "/" ignored; "/" for the root.
std::string urlLastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

URL::URL(bool isFile, std::string text) : isFile_(isFile), text_(std::move(text)) {
    if (isFile_) path_ = text_;
}

std::optional<URL> URL::fileURL(const std::filesystem::path& path) {
    if (path.empty() || !path.is_absolute()) return std::nullopt;
    return URL(true, path.string());
}

std::optional<URL> URL::parse(std::string_view text) {
    if (!text.empty() && text.front() == '/') return URL(true, std::string(text));
    const std::size_t scheme = urlSchemeLength(text);
    if (scheme == 0) return std::nullopt;
    // The length makes the match exact, as four equal characters alone would also let "files:" in.
    // "FILE:" passes too.
    if (g_ascii_strncasecmp(text.data(), "file", 4) == 0 && scheme == 4) {
        const std::string uri(text);
        char* host = nullptr;
        std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(uri.c_str(), &host, nullptr), g_free);
        // GLib allocates the host separately, so it needs its own owner; g_free accepts the null
        // left when there is none.
        std::unique_ptr<char, decltype(&g_free)> hostHeld(host, g_free);
        // A file on another machine is not one of ours to read.
        if (!path || (host && g_ascii_strcasecmp(host, "localhost") != 0)) return std::nullopt;
        return fileURL(path.get());
    }
    return URL(false, std::string(text));
}

std::string URL::absoluteString() const {
    if (!isFile_) return text_;
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(text_.c_str(), nullptr, nullptr), g_free);
    return uri ? std::string(uri.get()) : std::string();
}

std::string URL::lastPathComponent() const {
    if (isFile_) return urlLastComponent(text_);
    std::string_view rest = std::string_view(text_).substr(urlSchemeLength(text_) + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // With no "?" or "#" the whole rest is kept. A rest of "//h/b/c.pdf?q" became "/b/c.pdf?q"
    // above, is "/b/c.pdf" after this line, and yields "c.pdf".
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string() : urlLastComponent(rest);
}

std::string URL::pathExtension() const {
    const std::string name = lastPathComponent();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "/") return {};
    // "a.tar.gz" gives "gz"; a name that ends in a dot gives an empty string.
    return name.substr(dot + 1);
}

}  // namespace quillary
