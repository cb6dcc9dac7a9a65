#pragma once

// URL references as RFC 3986 reads them: taken apart into their five components, resolved
// against a base and put together again. Used where the import rewrites the references of saved
// web pages; nothing is normalised beyond what resolution itself does (dot segments).

#include <optional>
#include <string>
#include <string_view>

namespace quillary::document_import {

struct URLReference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The reference `text` forms, or nothing when it forms none: a character outside those a URL
    // may hold (white space, quotes, angle brackets, backslashes, braces, control characters…),
    // a "%" without two hexadecimal digits after it, a second "#", brackets outside the host, or a
    // ":" in the first segment that does not end a well-formed scheme. Characters beyond ASCII are
    // taken as UTF-8 and percent-encoded first, as browsers do with the links of a page.
    static std::optional<URLReference> parse(std::string_view text);

    // This reference made absolute against `base` (RFC 3986, section 5.2.2, dot segments removed).
    URLReference resolvedAgainst(const URLReference& base) const;

    // The components put together again (RFC 3986, section 5.3).
    std::string text() const;
    std::string textWithoutFragment() const;

    bool operator==(const URLReference&) const = default;
};

// `path` with its "." and ".." segments removed (RFC 3986, section 5.2.4).
std::string removeDotSegments(std::string_view path);

}  // namespace quillary::document_import
