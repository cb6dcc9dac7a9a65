#pragma once

// The person's own order of the whole library or of one collection, with its stacks and the
// sort orders the listing uses for it.

#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/uuid.h"
#include "core/catalog/book_ordering.h"

namespace quillary::catalog {

// Books the listing shows as one entry. A stack has no position of its own: its books stand in
// the arrangement's order like any other member.
struct BookStack {
    UUID id;
    std::vector<UUID> bookIDs;         // in their order inside the stack
    std::optional<std::string> title;  // absent until the person names the stack

    friend bool operator==(const BookStack&, const BookStack&) = default;
};

struct BookArrangement {
    std::optional<UUID> shelfID;  // absent for the whole library
    std::vector<UUID> order;      // every member once, stacked books included
    std::vector<BookStack> stacks;
    BookSortOrder sortOrder = BookSortOrder::manual;
    BookSortOrder archiveSortOrder = BookSortOrder::manual;

    friend bool operator==(const BookArrangement&, const BookArrangement&) = default;
};

// `current` with the ids that `wanted` mentions moved among the places they already hold, in the
// order `wanted` gives them; every other id keeps its place. Ids of `wanted` missing from `current`,
// and repeats, have no effect. Same length as `current`.
std::vector<UUID> reorderedIDs(const std::vector<UUID>& current, const std::vector<UUID>& wanted);

}  // namespace quillary::catalog

namespace quillary::json {
template <>
struct Codec<catalog::BookStack, void> {
    static catalog::BookStack decode(const Json& value);
    static Json encode(const catalog::BookStack& value);
};
// "order" and "stacks" are required; missing or null sort orders read as manual.
template <>
struct Codec<catalog::BookArrangement, void> {
    static catalog::BookArrangement decode(const Json& value);
    static Json encode(const catalog::BookArrangement& value);
};
}  // namespace quillary::json
