/*
 * Turns a MIME type into a usual file extension. preferredExtension cuts off parameters and
 * surrounding blanks, folds case and looks the rest up in a sorted constant table;
 * extensionOrBinary calls it and supplies "bin" when nothing is found. The returned views point
 * into constant data, not into the caller's string.
 */
#include "platform/file_types/file_types.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>

namespace quillary {

namespace {

// Sorted by type for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 48> extensions{{
    {"application/ecmascript", "es"},
    {"application/epub+zip", "epub"},
    {"application/font-woff", "woff"},
    {"application/gzip", "gz"},
    {"application/javascript", "js"},
    {"application/json", "json"},
    {"application/pdf", "pdf"},
    {"application/rss+xml", "rss"},
    {"application/rtf", "rtf"},
    {"application/vnd.ms-fontobject", "eot"},
    {"application/wasm", "wasm"},
    {"application/x-font-otf", "otf"},
    {"application/x-font-ttf", "ttf"},
    {"application/x-javascript", "js"},
    {"application/xhtml+xml", "xhtml"},
    {"application/xml", "xml"},
    {"application/zip", "zip"},
    {"audio/aac", "aac"},
    {"audio/flac", "flac"},
    {"audio/mp4", "m4a"},
    {"audio/mpeg", "mp3"},
    {"audio/ogg", "ogg"},
    {"audio/wav", "wav"},
    {"audio/x-wav", "wav"},
    {"font/collection", "ttc"},
    {"font/otf", "otf"},
    {"font/ttf", "ttf"},
    {"font/woff", "woff"},
    {"font/woff2", "woff2"},
    {"image/avif", "avif"},
    {"image/bmp", "bmp"},
    {"image/gif", "gif"},
    {"image/heic", "heic"},
    {"image/jpeg", "jpeg"},
    {"image/png", "png"},
    {"image/svg+xml", "svg"},
    {"image/tiff", "tiff"},
    {"image/vnd.microsoft.icon", "ico"},
    {"image/webp", "webp"},
    {"image/x-icon", "ico"},
    {"text/css", "css"},
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/javascript", "js"},
    {"text/markdown", "md"},
    {"text/plain", "txt"},
    {"text/xml", "xml"},
    {"video/mp4", "mp4"},
}};

// Pairs compare by type first, which is the order the binary search below relies on; a misplaced
// row stops the build.
static_assert(std::is_sorted(extensions.begin(), extensions.end()));

bool isSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string_view> preferredExtension(std::string_view mimeType) {
    // Without a semicolon find gives npos, and substr then keeps the whole text. Cutting comes
    // before trimming, so "Text/CSS ; charset=utf-8" becomes "Text/CSS " and then "Text/CSS".
    mimeType = mimeType.substr(0, mimeType.find(';'));
    while (!mimeType.empty() && isSpace(mimeType.front())) mimeType.remove_prefix(1);
    while (!mimeType.empty() && isSpace(mimeType.back())) mimeType.remove_suffix(1);
    // The view cannot be changed in place, so the lower-case form needs its own string.
    std::string key(mimeType);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    auto found = std::lower_bound(extensions.begin(), extensions.end(), key,
                                  [](const auto& entry, const std::string& type) { return entry.first < type; });
    // The search may stop at a neighbour: "image/" lands on "image/avif". Only an exact match
    // counts, and the end is tested before the entry is read.
    if (found == extensions.end() || found->first != key) return std::nullopt;
    return found->second;
}

std::string_view extensionOrBinary(std::string_view mimeType) { return preferredExtension(mimeType).value_or("bin"); }

}  // namespace quillary
