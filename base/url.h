#pragma once

// The address of a file or of something elsewhere, as files reach the program: picked, opened by
// the desktop, named on the command line or by automation. A file URL keeps an absolute path;
// any other URL keeps its text. Equality, ordering and hashing are on that form, so two file URLs
// are equal exactly when their paths are the same text.

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillary {

class URL {
public:
    // A file URL for an absolute path; nothing for a relative or empty one.
    static std::optional<URL> fileURL(const std::filesystem::path& path);
    // A URL from text: a "file:" URI is decoded with GLib (percent escapes, the host "localhost"
    // or none); an absolute path is taken as it is; other text with a scheme stays as it is.
    // Nothing for a relative path, for text without a scheme and for a "file:" URI GLib refuses.
    static std::optional<URL> parse(std::string_view text);

    bool isFileURL() const { return isFile_; }
    // The absolute path of a file URL; empty for any other URL.
    const std::filesystem::path& path() const { return path_; }
    // The text of a URL that is not a file URL; for a file URL, its "file://" URI.
    std::string absoluteString() const;

    // The last component of the path, without a trailing "/" ("/" for the root); for other
    // URLs, of the path part of the text, as written.
    std::string lastPathComponent() const;
    // What follows the last "." of the last path component, without the dot; empty when there is
    // none or the component only starts with one (".profile").
    std::string pathExtension() const;

    friend bool operator==(const URL& a, const URL& b) { return a.isFile_ == b.isFile_ && a.text_ == b.text_; }
    friend std::strong_ordering operator<=>(const URL& a, const URL& b) {
        if (a.isFile_ != b.isFile_) return a.isFile_ ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.text_.compare(b.text_) <=> 0;
    }

    // The stored form: the path of a file URL, the text of another.
    const std::string& text() const { return text_; }

private:
    URL(bool isFile, std::string text);

    bool isFile_ = false;
    std::string text_;
    std::filesystem::path path_;
};

}  // namespace quillary

template <>
struct std::hash<quillary::URL> {
    std::size_t operator()(const quillary::URL& url) const noexcept {
        return std::hash<std::string>()(url.text()) ^ static_cast<std::size_t>(url.isFileURL());
    }
};
