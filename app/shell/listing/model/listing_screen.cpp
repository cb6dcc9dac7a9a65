/*
 * Turns the listing's state into the values its screen shows, from option titles and the empty
 * state to the menus, chips and rule banner, and applies the user's choices back. The builders
 * read fields such as `search`, `filter`, `tagFilter` and `stackID` at the time of the call, so a
 * value they returned goes stale once these change. Choices travel the other way: a method writes
 * the field and calls observedChange(), or hands the change to the library. While the list is
 * covered, `frozen` holds the catalog as it was last taken.
 */
#include "app/shell/listing/model/listing_screen.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_main_job.h"
#include "app/widgets/model/collection_label_model.h"
#include "app/widgets/model/rating_texts.h"
#include "base/async/task_handle.h"
#include "core/sync_state/library_sync_state.h"
#include "platform/ui/model/byte_count.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

using catalog::BookKind;
using catalog::BookLength;
using catalog::BookPeriod;
using catalog::BookSortOrder;
using ScreenMenuAction = MoreMenuItem::Action;

// ---- Option titles ----------------------------------------------------------------------------

std::string menuTitle(BookKind kind) {
    // There is no default case, so a compiler can warn when a new kind is left out; a value
    // without a case gets the empty string below.
    switch (kind) {
        case BookKind::pdf: return ui::text("PDF");
        case BookKind::ebook: return ui::text("EPUB");
        case BookKind::text: return ui::text("Text and Web Pages");
        case BookKind::office: return ui::text("Office Documents");
        case BookKind::image: return ui::text("Images");
        case BookKind::comic: return ui::text("Comics (CBZ)");
    }
    return {};
}

std::string menuSymbol(BookKind kind) {
    switch (kind) {
        case BookKind::pdf: return "doc.richtext";
        case BookKind::ebook: return "book";
        case BookKind::text: return "doc.plaintext";
        case BookKind::office: return "doc.text";
        case BookKind::image: return "photo";
        case BookKind::comic: return "book.pages";
    }
    return {};
}

std::string menuTitle(BookLength length) {
    using Limits = catalog::BookLengthLimits;
    // The ranges meet without gap or overlap: medium starts one page above shortMaximum and
    // includes mediumMaximum, and long is everything above that.
    switch (length) {
        case BookLength::short_: return ui::localizedFormat("Up to %lld Pages", {Limits::shortMaximum});
        case BookLength::medium:
            return ui::localizedFormat("%lld to %lld Pages", {Limits::shortMaximum + 1, Limits::mediumMaximum});
        case BookLength::long_: return ui::localizedFormat("Over %lld Pages", {Limits::mediumMaximum});
    }
    return {};
}

std::string menuTitle(BookPeriod period) {
    switch (period) {
        case BookPeriod::today: return ui::text("Today");
        case BookPeriod::week: return ui::text("Last 7 Days");
        case BookPeriod::month: return ui::text("Last 30 Days");
        case BookPeriod::year: return ui::text("Last Year");
    }
    return {};
}

bool MoreMenu::has(MoreMenuItem::Action action) const { return item(action) != nullptr; }

// Answers the first match, or null when the menu leaves the action out. The pointer leads into
// `items`, so it must not be used after that vector grows or the menu is gone.
const MoreMenuItem* MoreMenu::item(MoreMenuItem::Action action) const {
    for (const MoreMenuItem& entry : items) {
        if (entry.action == action) return &entry;
    }
    return nullptr;
}

const FilterPicker& FilterMenu::picker(FilterPicker::Field field) const {
    for (const FilterPicker& entry : pickers) {
        if (entry.field == field) return entry;
    }
    // filterMenuContent() adds a picker for each field, so only a menu filled in some other way,
    // or an empty one, gets here.
    throw std::out_of_range("no such filter picker");
}

// ---- What the listing watches -----------------------------------------------------------------

CatalogContent BookListing::catalogContent() const {
    // Takes only these three parts, so a change elsewhere in the catalog, such as its sync state,
    // compares equal and leaves the selection alone.
    const catalog::Catalog& current = catalog();
    return CatalogContent{current.books, current.arrangements, current.tags};
}

void BookListing::settingsChanged() {
    bool changed = false;
    // Each read; no short-circuit.
    changed = groupsByTag.reload() || changed;
    changed = showsTags.reload() || changed;
    changed = showsBookshelf.reload() || changed;
    changed = spaciousRows.reload() || changed;
    changed = thumbnailWidth.reload() || changed;
    if (changed) observedChange();
}

// ---- The empty state --------------------------------------------------------------------------

EmptyTitle BookListing::emptyTitle() const {
    const bool narrowed = !search.empty() || filtersActive();
    return EmptyTitle{ui::text(narrowed ? "No Books Found" : "No Books"), archived ? "archivebox" : "book.closed"};
}

std::string BookListing::emptyDescription() const {
    // The first reason that applies wins: with both a search text and a tag filter set, the advice
    // is about the search.
    if (!search.empty()) return ui::text("Try another title, author or tag.");
    if (filter != catalog::BookFilter{}) return ui::text("No books here match these filters.");
    if (tagFilter) return ui::text("No books here have this tag.");
    if (archived) return ui::text("Archived books appear here.");
    return ui::text("Add books to your library and organize them in collections.");
}

EmptyAction BookListing::emptyActions() const {
    // Clearing is offered only without a search text, because clearFilters() leaves `search` as it
    // is and the list could stay empty.
    if (filtersActive() && search.empty()) return EmptyAction::clearFilters;
    if (!filtersActive() && !archived && search.empty() && !openStack()) return EmptyAction::addBooks;
    return EmptyAction::none;
}

void BookListing::addBooksAction() {
    runAsListingJob(library_, [this] { library_.presentImport(); });
}

void BookListing::clearFilters() {
    // `search` and `flaggedOnly` are not part of the filter and keep their values.
    tagFilter.reset();
    filter = catalog::BookFilter{};
    observedChange();
}

// ---- The "More" menu --------------------------------------------------------------------------

MoreMenu BookListing::moreMenu() {
    MoreMenu menu{MenuLabel{ui::text("More"), "ellipsis.circle"}, {}};
    // Translates the title itself, so it takes the untranslated text. Titles that come translated,
    // from filterMenuLabel() and downloadAllTitle(), are pushed directly instead. An empty
    // `checked` marks a plain action, as opposed to a toggle that is off.
    auto add = [&](ScreenMenuAction action, const char* title, std::string symbol, bool enabled = true,
                   std::optional<bool> checked = std::nullopt) {
        menu.items.push_back(MoreMenuItem{action, ui::text(title), std::move(symbol), enabled, checked});
    };
    const bool stackOpen = openStack().has_value();
    const bool flow = showsCovers && flowsCovers;
    add(ScreenMenuAction::selectBooks, "Select Books", "checkmark.circle");
    if (!stackOpen && !flow) add(ScreenMenuAction::groupByTag, "Group by Tag", "rectangle.3.group", true, groupsByTag.get());
    const MenuLabel filterLabel = filterMenuLabel();
    menu.items.push_back(MoreMenuItem{ScreenMenuAction::filter, filterLabel.title, filterLabel.symbol, true, std::nullopt});
    if (tagsManageable) add(ScreenMenuAction::manageTags, "Manage Tags…", "tag");
    if (showsGrid()) {
        add(ScreenMenuAction::bookshelfBackground, "Bookshelf Background", "books.vertical", true, showsBookshelf.get());
    }
    if (!showsCovers) add(ScreenMenuAction::spaciousRows, "Spacious Rows", "arrow.up.and.down", true, spaciousRows.get());
    if (!stackOpen) add(ScreenMenuAction::sortOrder, "Sort Order", "arrow.up.arrow.down");
    // With fewer than two entries the item stays in the menu but is disabled, as there is nothing
    // to reorder.
    if (sortOrder() == BookSortOrder::manual && !isOnlyMatchingCollection()) {
        add(ScreenMenuAction::reorderBooks, "Reorder Books", "line.3.horizontal", listing().entries.size() >= 2);
    }
    if (stackID) {
        add(ScreenMenuAction::renameStack, "Rename Stack…", "pencil");
        add(ScreenMenuAction::unstackBooks, "Unstack Books", "square.stack.3d.up.slash");
    }
    if (library_.cloudSyncAvailable() && !library_.removedDownloadBookIDs().empty()) {
        menu.items.push_back(MoreMenuItem{ScreenMenuAction::downloadAll, downloadAllTitle(), "icloud.and.arrow.down",
                                          library_.isCloudSyncEnabled(), std::nullopt});
    }
    if (showSettings) add(ScreenMenuAction::settings, "Settings", "gearshape");
    return menu;
}

void BookListing::startSelecting() {
    selecting = true;
    observedChange();
}

void BookListing::showReorderSheet() {
    showsOrder = true;
    observedChange();
}

void BookListing::unstackOpenStack() {
    // openStack() can be empty although `stackID` is set. Then nothing is removed from the
    // library, but the ID is still cleared below.
    if (const std::optional<catalog::BookStack> stack = openStack()) library_.removeStack(stack->id, shelfID);
    stackID.reset();
    observedChange();
}

std::string BookListing::downloadAllTitle() {
    // A std::set iterates in sorted order, so the same books give the same `ids`, and the stamp
    // does not depend on the order they were added in.
    const std::set<UUID> removed = library_.removedDownloadBookIDs();
    const std::vector<UUID> ids(removed.begin(), removed.end());
    // The live catalog, not the snapshot: downloads are not part of what a covered list freezes.
    static const catalog::LibrarySyncState none{};
    const std::optional<catalog::LibrarySyncState>& stored = library_.catalog().syncState;
    const catalog::LibrarySyncState& state = stored ? *stored : none;
    const catalog::DownloadSize& size =
        memo.downloadSize.value(state.downloadSizeStamp(ids), [&] { return state.downloadSize(ids); });
    // Zero known bytes gives the plain title even when some sizes are unknown. Otherwise one
    // unknown size is enough to make the total a lower bound, worded "at least".
    if (size.bytes == 0) return ui::text("Download All");
    const std::string bytes = ui::byteCountText(size.bytes);
    return size.unknownCount < 1 ? ui::localizedFormat("Download All (%@)", {bytes})
                                 : ui::localizedFormat("Download All (at least %@)", {bytes});
}

void BookListing::downloadAllAction() {
    spawn(library_.mainExecutor(), library_.downloadAll());
}

// ---- Sort order -------------------------------------------------------------------------------

const std::vector<std::pair<BookSortOrder, std::string>>& BookListing::sortOrderOptions() {
    static const std::vector<std::pair<BookSortOrder, std::string>> options = {
        {BookSortOrder::manual, "Manual"},
        {BookSortOrder::reading, "Reading Order"},
        {BookSortOrder::recentlyOpened, "Recently Opened"},
        {BookSortOrder::newest, "Newest First"},
        {BookSortOrder::oldest, "Oldest First"},
        {BookSortOrder::tag, "By Tag"},
        {BookSortOrder::rating, "By Rating"},
    };
    return options;
}

void BookListing::sortOrderBindingSet(BookSortOrder order) { library_.setSortOrder(order, shelfID, archived); }

// ---- The filter submenu -----------------------------------------------------------------------

MenuLabel BookListing::filterMenuLabel() const {
    return MenuLabel{ui::text("Filter"), filtersActive() ? "line.3.horizontal.decrease.circle.fill"
                                                         : "line.3.horizontal.decrease.circle"};
}

FilterMenu BookListing::filterMenuContent() {
    using Field = FilterPicker::Field;
    // Every picker starts with an option holding std::monostate, chosen while its filter is unset.
    // An empty optional never equals a value, so no other option is chosen then.
    FilterMenu menu;
    auto option = [](std::string title, std::string symbol, FilterValue value, bool chosen) {
        return FilterOption{std::move(title), std::move(symbol), std::move(value), chosen};
    };

    // Without tags the picker is disabled but still added, so FilterMenu::picker() finds it.
    FilterPicker tags{Field::tag, ui::text("Tag"), "tag", !catalog().tags.empty(), {}};
    tags.options.push_back(option(ui::text("All Books"), "", std::monostate{}, !tagFilter));
    for (const catalog::BookTag& tag : sortedTags()) {
        tags.options.push_back(option(tag.name, "tag.fill", tag.id, tagFilter == tag.id));
    }
    menu.pickers.push_back(std::move(tags));

    FilterPicker kinds{Field::kind, ui::text("File Type"), "doc", true, {}};
    kinds.options.push_back(option(ui::text("All Types"), "", std::monostate{}, !filter.kind));
    for (BookKind kind : availableKinds()) {
        kinds.options.push_back(option(menuTitle(kind), menuSymbol(kind), kind, filter.kind == kind));
    }
    menu.pickers.push_back(std::move(kinds));

    FilterPicker lengths{Field::length, ui::text("Pages"), "book.pages", true, {}};
    lengths.options.push_back(option(ui::text("Any Length"), "", std::monostate{}, !filter.length));
    for (BookLength length : {BookLength::short_, BookLength::medium, BookLength::long_}) {
        lengths.options.push_back(option(menuTitle(length), "", length, filter.length == length));
    }
    menu.pickers.push_back(std::move(lengths));

    // Builds both date pickers. Their options hold the same BookPeriod values, so only the
    // picker's `field` tells them apart when a choice reaches chooseFilterOption().
    auto periods = [&](Field field, const char* title, const char* symbol, const std::optional<BookPeriod>& chosen) {
        FilterPicker picker{field, ui::text(title), symbol, true, {}};
        picker.options.push_back(option(ui::text("Any Time"), "", std::monostate{}, !chosen));
        for (BookPeriod period : {BookPeriod::today, BookPeriod::week, BookPeriod::month, BookPeriod::year}) {
            picker.options.push_back(option(menuTitle(period), "", period, chosen == period));
        }
        return picker;
    };
    menu.pickers.push_back(periods(Field::added, "Date Added", "calendar.badge.plus", filter.added));
    menu.pickers.push_back(periods(Field::opened, "Last Opened", "clock", filter.opened));

    FilterPicker ratings{Field::rating, ui::text("Rating"), "star", true, {}};
    ratings.options.push_back(option(ui::text("Any Rating"), "", std::monostate{}, !filter.rating));
    // The counter has the integer type that FilterValue holds, which chooseFilterOption() looks
    // for.
    for (std::int64_t rating = 5; rating >= 1; --rating) {
        ratings.options.push_back(option(ratingFilterText(rating), "", rating, filter.rating == rating));
    }
    menu.pickers.push_back(std::move(ratings));

    menu.unfinishedOnly = filter.unfinishedOnly;
    // A search text or `flaggedOnly` alone is enough here, since newCollectionFromFilter() puts
    // both into the rule. Clearing is offered on filtersActive() alone, as clearFilters() touches
    // neither.
    menu.offersNewCollection = filtersActive() || flaggedOnly || !search.empty();
    menu.newCollectionEnabled = library_.isReady().get();
    menu.offersClearFilters = filtersActive();
    return menu;
}

void BookListing::chooseFilterOption(FilterPicker::Field field, const FilterValue& value) {
    // T is deduced from the optional being set. A value of that type is stored; std::monostate, or
    // a value of any other type, clears the field. For the kind field, BookKind::pdf sets
    // `filter.kind`, while std::monostate empties it.
    auto as = [&value]<class T>(std::optional<T>& target) {
        if (const T* chosen = std::get_if<T>(&value)) {
            target = *chosen;
        } else {
            target.reset();
        }
    };
    switch (field) {
        case FilterPicker::Field::tag: as(tagFilter); break;
        case FilterPicker::Field::kind: as(filter.kind); break;
        case FilterPicker::Field::length: as(filter.length); break;
        case FilterPicker::Field::added: as(filter.added); break;
        case FilterPicker::Field::opened: as(filter.opened); break;
        case FilterPicker::Field::rating: as(filter.rating); break;
    }
    observedChange();
}

void BookListing::setUnfinishedOnly(bool on) {
    filter.unfinishedOnly = on;
    observedChange();
}

void BookListing::newCollectionFromFilter() {
    // Only a draft: the shelf has a new ID and an empty title, and nothing is written to the
    // library here. The book set starts empty because the rule describes the books.
    catalog::Shelf shelf{UUID::random(), "", catalog::CollectionIcon::stack, std::nullopt, false, std::nullopt, {}};
    shelf.rule = catalog::CollectionCondition::fromListing(filter, tagFilter, flaggedOnly, search, shelfID, clock_);
    newCollection = NewCollection{std::move(shelf), {}};
    observedChange();
}

std::vector<FilterChipValue> BookListing::filterChips() const {
    using Kind = FilterChipValue::Kind;
    std::vector<FilterChipValue> chips;
    // The name comes from the catalog, so a `tagFilter` whose tag is gone gives no chip, although
    // the filter stays set until pruneSelectionAndStack() resets it.
    if (tagFilter) {
        for (const catalog::BookTag& tag : catalog().tags) {
            if (tag.id == *tagFilter) {
                chips.push_back(FilterChipValue{Kind::tag, tag.name, "tag.fill", tag});
                break;
            }
        }
    }
    if (filter.kind) chips.push_back({Kind::kind, menuTitle(*filter.kind), menuSymbol(*filter.kind), std::nullopt});
    if (filter.length) chips.push_back({Kind::length, menuTitle(*filter.length), "book.pages", std::nullopt});
    if (filter.added) {
        chips.push_back({Kind::added, ui::localizedFormat("Added: %@", {menuTitle(*filter.added)}),
                         "calendar.badge.plus", std::nullopt});
    }
    if (filter.opened) {
        chips.push_back(
            {Kind::opened, ui::localizedFormat("Opened: %@", {menuTitle(*filter.opened)}), "clock", std::nullopt});
    }
    if (filter.rating) chips.push_back({Kind::rating, ratingFilterText(*filter.rating), "star", std::nullopt});
    if (filter.unfinishedOnly) chips.push_back({Kind::unfinished, ui::text("Unfinished Only"), "checkmark.seal", std::nullopt});
    return chips;
}

void BookListing::removeFilterChip(FilterChipValue::Kind kind) {
    using Kind = FilterChipValue::Kind;
    // Clears just the condition behind the chip: with a kind and a rating set, removing the kind
    // chip leaves the rating in force. A new chip kind needs a case here and a chip in
    // filterChips().
    switch (kind) {
        case Kind::tag: tagFilter.reset(); break;
        case Kind::kind: filter.kind.reset(); break;
        case Kind::length: filter.length.reset(); break;
        case Kind::added: filter.added.reset(); break;
        case Kind::opened: filter.opened.reset(); break;
        case Kind::rating: filter.rating.reset(); break;
        case Kind::unfinished: filter.unfinishedOnly = false; break;
    }
    observedChange();
}

std::optional<RuleBanner> BookListing::ruleBanner() const {
    // The order of the checks matters, as `shelfID` must be set before it is dereferenced. The
    // collection may also not be found, or have no rule to sum up.
    if (!shelfID || openStack()) return std::nullopt;
    const std::optional<catalog::Shelf> shown = collection(*shelfID);
    if (!shown || !shown->rule) return std::nullopt;
    const bool onlyMatching = shown->rule->mode == catalog::CollectionRuleMode::onlyMatching;
    return RuleBanner{onlyMatching ? "line.3.horizontal.decrease.circle" : "plus.circle",
                      library_views::collectionRuleSummary(*shown->rule), ui::text("Edit Conditions")};
}

void BookListing::editCollectionRules() {
    // The field gets a copy of the shelf, so changing it does not change the library. It is
    // emptied when there is no shelf or the shelf is not found.
    editingRules = shelfID ? collection(*shelfID) : std::nullopt;
    observedChange();
}

void BookListing::saveEditedCollection(library_store::LibraryStore& library, catalog::Shelf edited) {
    const std::string_view blanks = " \t\n\r\v\f";
    const std::size_t first = edited.title.find_first_not_of(blanks);
    // A title of nothing but blanks ends the call with nothing saved, not even changed conditions.
    if (first == std::string::npos) return;
    // For "  Sci Fi " the first other character is at 2 and the last at 7, so 7 - 2 + 1 = 6
    // characters are kept: "Sci Fi".
    edited.title = edited.title.substr(first, edited.title.find_last_not_of(blanks) - first + 1);
    library.updateCollection(edited);
}

// ---- The pinch --------------------------------------------------------------------------------

void BookListing::magnifyThumbnails(double factor) {
    // During the pinch only `magnification` changes; the stored width waits for
    // commitMagnification(). A NaN or infinite factor keeps the previous value.
    if (!showsGrid() || !std::isfinite(factor)) return;
    magnification = factor;
}

void BookListing::commitMagnification(double factor) {
    // Reset before the checks, so the pinch ends even when its factor is unusable or the grid is
    // no longer shown.
    magnification = 1;
    if (!showsGrid() || !std::isfinite(factor)) return;
    // The factor applies to the stored width and the result is held between 85 and 300: 120 times
    // 1.5 gives 180, 200 times 2 gives 300, and 100 times 0.5 gives 85. Clamping would not turn a
    // NaN into a usable width, hence the check above.
    thumbnailWidth = std::clamp(thumbnailWidth.get() * factor, 85.0, 300.0);
}

// ---- The catalog snapshot ---------------------------------------------------------------------

void BookListing::coveredChanged() {
    // `covered` must have its new value before this runs, since it decides between taking the
    // snapshot and dropping it.
    if (covered) {
        frozen = library_.catalog();
    } else {
        frozen.reset();
    }
    observedChange();
}

void BookListing::refreshFrozenCatalog() {
    // A snapshot taken while uncovered would linger in `frozen` after coveredChanged() had dropped
    // it.
    if (!covered) return;
    frozen = library_.catalog();
    observedChange();
}

}  // namespace quillary::shell
