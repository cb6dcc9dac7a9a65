#pragma once

// The values of the listing screen that the widget shows and tests read: the empty state, the
// "More" menu, the filter submenu, the chips, the rule banner and what the listing watches.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/book_filter.h"
#include "core/catalog/book_kind.h"
#include "core/catalog/book_ordering.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/catalog.h"
#include "core/catalog/collection_rule.h"
#include "core/catalog/shelf.h"

namespace quillary::shell {

// The collection being created and the books it will hold.
struct NewCollection {
    catalog::Shelf shelf;
    std::set<UUID> bookIDs;

    friend bool operator==(const NewCollection&, const NewCollection&) = default;
};

// What the listing watches for selection upkeep; compared field by field.
struct CatalogContent {
    decltype(catalog::Catalog::books) books;
    decltype(catalog::Catalog::arrangements) arrangements;
    decltype(catalog::Catalog::tags) tags;

    friend bool operator==(const CatalogContent&, const CatalogContent&) = default;
};

// A label with its symbol.
struct MenuLabel {
    std::string title;
    std::string symbol;

    friend bool operator==(const MenuLabel&, const MenuLabel&) = default;
};
using EmptyTitle = MenuLabel;

enum class EmptyAction { none, clearFilters, addBooks };

// The titles and symbols of the filter options.
std::string menuTitle(catalog::BookKind kind);
std::string menuSymbol(catalog::BookKind kind);
std::string menuTitle(catalog::BookLength length);
std::string menuTitle(catalog::BookPeriod period);

// One item of the "More" menu, in the menu's order.
struct MoreMenuItem {
    enum class Action {
        selectBooks,
        groupByTag,
        filter,
        manageTags,
        bookshelfBackground,
        spaciousRows,
        sortOrder,
        reorderBooks,
        renameStack,
        unstackBooks,
        downloadAll,
        settings,
    };
    Action action;
    std::string title;
    std::string symbol;
    bool enabled = true;
    std::optional<bool> checked;  // toggles only

    friend bool operator==(const MoreMenuItem&, const MoreMenuItem&) = default;
};

struct MoreMenu {
    MenuLabel label;  // "More", "ellipsis.circle"
    std::vector<MoreMenuItem> items;

    bool has(MoreMenuItem::Action action) const;
    const MoreMenuItem* item(MoreMenuItem::Action action) const;
};

// The value a filter option sets: none (the picker's first option), a tag, a kind, a length, a
// period or a rating.
using FilterValue =
    std::variant<std::monostate, UUID, catalog::BookKind, catalog::BookLength, catalog::BookPeriod, std::int64_t>;

struct FilterOption {
    std::string title;
    std::string symbol;  // empty: none
    FilterValue value;
    bool chosen = false;

    friend bool operator==(const FilterOption&, const FilterOption&) = default;
};

struct FilterPicker {
    enum class Field { tag, kind, length, added, opened, rating };
    Field field;
    std::string title;
    std::string symbol;
    bool enabled = true;
    std::vector<FilterOption> options;

    friend bool operator==(const FilterPicker&, const FilterPicker&) = default;
};

struct FilterMenu {
    std::vector<FilterPicker> pickers;  // tag, kind, length, added, opened, rating
    bool unfinishedOnly = false;        // the toggle "Unfinished Only"
    bool offersNewCollection = false;   // "New Collection from Filter…", after a divider
    bool newCollectionEnabled = false;  // while the store is ready
    bool offersClearFilters = false;

    const FilterPicker& picker(FilterPicker::Field field) const;
};

// One chip of the chips bar.
struct FilterChipValue {
    enum class Kind { tag, kind, length, added, opened, rating, unfinished };
    Kind kind;
    std::string title;
    std::string symbol;
    std::optional<catalog::BookTag> tag;  // the tag chip shows the tag's label

    friend bool operator==(const FilterChipValue&, const FilterChipValue&) = default;
};

// The row above a collection with a rule.
struct RuleBanner {
    std::string symbol;   // "line.3.horizontal.decrease.circle" or "plus.circle"
    std::string summary;  // the rule's one-line summary
    std::string editTitle;  // "Edit Conditions"

    friend bool operator==(const RuleBanner&, const RuleBanner&) = default;
};

}  // namespace quillary::shell
