#pragma once

// A collection of the library: filled by hand, or automatic with a rule.

#include <optional>
#include <set>
#include <string>

#include "base/json_fwd.h"
#include "base/uuid.h"
#include "core/catalog/collection_icon.h"
#include "core/catalog/collection_rule.h"

namespace quillary::catalog {

struct Shelf {
    UUID id;
    std::string title;
    CollectionIcon icon = CollectionIcon::stack;
    std::optional<IconColor> iconColor;  // absent for the default colour
    bool isFlagged = false;
    std::optional<CollectionRule> rule;  // absent for a collection filled by hand
    // Books taken out by hand from an add-matching collection; the rule never puts them back.
    std::set<UUID> excludedBookIDs;

    // Its books are whatever its rule matches when asked; no book stores its id.
    bool showsOnlyMatching() const { return rule && rule->mode == CollectionRuleMode::onlyMatching; }
    // Matching books are added to its stored members, next to those added by hand.
    bool addsMatching() const { return rule && rule->mode == CollectionRuleMode::addMatching; }

    friend bool operator==(const Shelf&, const Shelf&) = default;
};

}  // namespace quillary::catalog

namespace quillary::json {
// A malformed "rule" or "excludedBookIDs", or an unknown "icon", never fails the record: they read
// as no rule, no exclusions and the `stack` icon.
template <>
struct Codec<catalog::Shelf, void> {
    static catalog::Shelf decode(const Json& value);
    static Json encode(const catalog::Shelf& value);
};
}  // namespace quillary::json
