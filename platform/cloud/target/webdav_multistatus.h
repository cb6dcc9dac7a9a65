#pragma once

// The answer to a PROPFIND (RFC 4918 multistatus), read with GLib's markup parser: no DTD, no
// entities beyond XML's own, namespaces resolved by their URI ("DAV:") rather than their prefix,
// nesting and texts bounded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"

namespace quillary::cloud::target {

struct MultistatusEntry {
    std::string href;  // as written (percent-encoded)
    bool isCollection = false;
    std::optional<std::string> etag;
    std::optional<Date> modified;
    std::optional<std::uint64_t> length;
    bool found = false;  // a propstat answered 200 for it
};

// Fails with CloudError::internalError for anything that is not a well-formed multistatus.
std::vector<MultistatusEntry> parseMultistatus(std::string_view xml);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the two older forms); nullopt for others.
std::optional<Date> parseHTTPDate(std::string_view text);

}  // namespace quillary::cloud::target
