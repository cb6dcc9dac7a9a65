#pragma once

// A named, optionally coloured label that books carry.

#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/uuid.h"
#include "core/catalog/collection_icon.h"

namespace quillary::catalog {

struct BookTag {
    UUID id;
    std::string name;                 // stored as given; the catalog's tag operations store it cleaned
    std::optional<IconColor> color;   // absent: no colour

    // A tag whose name is cleaned by normalizedName.
    static BookTag make(UUID id, std::string_view name, std::optional<IconColor> color = std::nullopt);

    // The name without line and paragraph separators, control and format characters (the zero
    // width joiner and non-joiner stay), then trimmed of white space and of control and format
    // characters at both ends. Inner spaces, case and normalisation form stay. May be empty.
    static std::string normalizedName(std::string_view name);
    // Whether two names denote the same tag: their cleaned forms are equal ignoring case and width
    // (diacritics count, so "café" and "cafe" are different tags).
    static bool namesMatch(std::string_view a, std::string_view b);
    // The key that namesMatch compares, for matching one name against many.
    static std::string matchingKey(std::string_view name);

    friend bool operator==(const BookTag&, const BookTag&) = default;
};

}  // namespace quillary::catalog

namespace quillary::json {
// {"id", "name", "color"}; "color" is written only when present and reads null as no colour.
template <>
struct Codec<catalog::BookTag, void> {
    static catalog::BookTag decode(const Json& value);
    static Json encode(const catalog::BookTag& value);
};
}  // namespace quillary::json
