#pragma once

// The view model of the library list, without a display: what it reads from the catalog (the
// frozen copy while a book covers the list, else the store's live catalog), the listed entries and
// their sections, and the small values the screen, its menus and grids share. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/library_store/library_store.h"
#include "app/shell/listing/model/book_entry.h"
#include "app/shell/listing/model/cover_flow_item.h"
#include "app/shell/listing/model/listing_memo.h"
#include "app/shell/listing/model/listing_screen.h"
#include "app/shell/listing/model/listing_settings.h"
#include "app/shell/listing/model/reading_text_cache.h"
#include "base/async/property.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/calendar_services.h"
#include "core/catalog/catalog.h"

namespace quillary::shell {

// Columns of the lazy grid: one flexible column for the list display, one adaptive column for
// covers. Widths and spacing in points.
struct GridColumns {
    bool adaptive = false;
    double minimum = 10;
    std::optional<double> maximum;  // none: no maximum
    std::optional<double> spacing;  // none: the default spacing
    bool topAligned = false;        // otherwise the default alignment

    friend bool operator==(const GridColumns&, const GridColumns&) = default;
};

// The spring the widget runs while a stack opens or closes.
struct StackSpring {
    double response = 0.45;  // seconds
    double dampingFraction = 0.88;
    double blendDuration = 0;

    friend bool operator==(const StackSpring&, const StackSpring&) = default;
};

// A stack's name: its title, or the first listed book's title as a default name, which the widget
// follows with "and more..." in the secondary style.
struct StackTitleText {
    std::string name;
    bool namedByDefault = false;
    std::string more;  // "and more..." for a default name, else empty

    friend bool operator==(const StackTitleText&, const StackTitleText&) = default;
};

// The row above an open stack: a back button, a flexible space, then the rename button.
struct StackHeader {
    struct RenameButton {
        UUID stackID;
        StackTitleText label;
        std::string symbol;              // "pencil", in the headline font
        std::string accessibilityLabel;  // "Rename Stack"

        friend bool operator==(const RenameButton&, const RenameButton&) = default;
    };
    std::string backTitle;               // "Back to Books"
    std::string backSymbol;              // "chevron.backward"
    std::optional<RenameButton> rename;  // while a stack is open

    friend bool operator==(const StackHeader&, const StackHeader&) = default;
};

class BookListing {
public:
    // `clock` and `calendar` date the filter periods and rule collections of the listing. The
    // five settings are read from the store's user defaults.
    BookListing(library_store::LibraryStore& library, const Clock& clock = Clock::system(),
                std::optional<catalog::Calendar> calendar = std::nullopt);
    BookListing(const BookListing&) = delete;
    BookListing& operator=(const BookListing&) = delete;

    // ---- Inputs, given by the library window ----------------------------------------------
    library_store::LibraryStore& library() const { return library_; }
    std::optional<UUID> shelfID;
    bool archived = false;
    std::string search;
    bool showsCovers = false;
    bool flowsCovers = false;
    bool flaggedOnly = false;
    bool covered = false;           // a book is open in the window; see coveredChanged
    std::optional<UUID> current;    // the book open beside the list
    std::function<void()> showSettings;  // empty: the window has no settings to show
    std::function<void(const UUID&)> open;

    // ---- View state and settings ----------------------------------------------------------
    std::optional<UUID> stackID;
    bool selecting = false;
    std::set<UUID> selected;
    std::optional<catalog::Book> editing;           // the book whose details sheet is shown
    std::set<UUID> deleting;                        // books awaiting the delete confirmation
    std::optional<catalog::Book> removingDownload;  // the book awaiting the remove-download confirmation
    bool showsOrder = false;                        // the manual-order sheet is shown
    std::optional<UUID> tagFilter;
    catalog::BookFilter filter;
    bool managingTags = false;                      // the tag manager sheet is shown
    std::optional<NewCollection> newCollection;     // the new-collection sheet is shown
    std::optional<UUID> renamingStack;
    std::string stackName;
    ListingSetting<bool> groupsByTag;     // libraryGroupsByTag, false
    ListingSetting<bool> showsTags;       // libraryShowsTags, true
    ListingSetting<bool> showsBookshelf;  // libraryShowsBookshelf, false
    ListingSetting<bool> spaciousRows;    // librarySpaciousListRows, false
    std::optional<UUID> flowCenter;
    std::int64_t flowIndex = 0;
    std::string coverSpace;  // the namespace of the cards' matched cover geometry, new per listing
    bool reduceMotion = false;
    ListingSetting<double> thumbnailWidth;  // libraryThumbnailWidth, 160; not a finite number reads as 160
    double magnification = 1;
    std::optional<catalog::Shelf> editingRules;  // the collection whose settings sheet is shown
    ListingMemo memo;
    // A copy of the catalog while an open book covers the list; the listing reads it instead of
    // the live catalog, so the reader's page turns do not rebuild the covered list.
    std::optional<catalog::Catalog> frozen;

    // Rises whenever an observed input changes: the live catalog (while not frozen) or the rule
    // tick. The widget evaluates the listing again when it does.
    Property<std::uint64_t> changes{0, Notify::always};

    // ---- Derived values -------------------------------------------------------------------
    const catalog::Catalog& catalog() const;
    ListingKey listingKey() const;

    catalog::BookSortOrder sortOrder() const;
    std::optional<catalog::BookStack> openStack() const;
    const Listing& listing();
    Listing buildListing() const;
    // One step of the build: the entry that `book` adds, if any. `emitted` collects the ids of
    // the stacks already given an entry.
    // `owner` keeps the books alive that `book` and `bookByID` point to.
    static std::optional<BookEntry> entryForBook(const std::shared_ptr<const void>& owner, const catalog::Book& book,
                                                 const std::unordered_map<UUID, const catalog::BookStack*>& stackByBook,
                                                 std::set<UUID>& emitted,
                                                 const std::unordered_map<UUID, const catalog::Book*>& bookByID);
    // The books in the order the person sees them, each once.
    std::vector<UUID> readingOrder();

    const std::vector<ReadingSection>& readingSections();
    const std::vector<ReadingSection>& tagSections();
    bool showsTagSections() const;
    const std::vector<catalog::BookTag>& sortedTags();
    const std::vector<CoverFlowItem>& flowItems();
    static CoverFlowItem flowItem(const BookEntry& entry);

    bool filtersActive() const;
    std::vector<catalog::BookKind> availableKinds();
    std::optional<catalog::Shelf> collection(const UUID& id) const;
    bool isOnlyMatchingCollection() const;
    GridColumns gridColumns() const;
    std::optional<double> bookshelfCoverWidth() const;

    // Opens the stack, or closes the open one when `id` is none; answers the spring the widget
    // runs, none under reduced motion or in the cover flow.
    std::optional<StackSpring> showStack(const std::optional<UUID>& id);
    void backToBooks();
    StackTitleText stackTitleText(const catalog::BookStack& stack);
    void beginRenamingStack(const UUID& id);
    StackHeader stackHeader();

    // ---- The screen (listing_screen.cpp) ----------------------------------------------------
    // Tells the widget that view state changed (raises `changes`).
    void viewStateChanged() { observedChange(); }
    // What the listing watches for selection upkeep: of the catalog it reads.
    CatalogContent catalogContent() const;

    // The empty state.
    EmptyTitle emptyTitle() const;
    std::string emptyDescription() const;
    EmptyAction emptyActions() const;
    // "Add Books…": the store presents the file picker.
    void addBooksAction();
    // Empties the tag filter and the filter settings; the flag switch and the search stay.
    void clearFilters();

    // The "More" menu. "Manage Tags…" shows while `tagsManageable` (the window has a tag manager),
    // "Settings" while `showSettings` is set.
    bool tagsManageable = false;
    MoreMenu moreMenu();
    void startSelecting();
    void showReorderSheet();
    // Removes the open stack through the store and closes it.
    void unstackOpenStack();
    // The "Download All" item's title; the size is summed again only when its stamp changes.
    std::string downloadAllTitle();
    // Starts the download of every removed download on the main executor; nobody waits for it.
    void downloadAllAction();

    // The sort picker.
    static const std::vector<std::pair<catalog::BookSortOrder, std::string>>& sortOrderOptions();
    catalog::BookSortOrder sortOrderBindingGet() const { return sortOrder(); }
    // Through the store: the archive's own order in the archive, else the collection's.
    void sortOrderBindingSet(catalog::BookSortOrder order);

    // The filter submenu and its label, the chips bar and the rule banner.
    FilterMenu filterMenuContent();
    MenuLabel filterMenuLabel() const;
    void chooseFilterOption(FilterPicker::Field field, const FilterValue& value);
    void setUnfinishedOnly(bool on);
    void newCollectionFromFilter();
    std::vector<FilterChipValue> filterChips() const;
    void removeFilterChip(FilterChipValue::Kind kind);
    std::optional<RuleBanner> ruleBanner() const;
    void editCollectionRules();
    // The collection-settings sheet's save: the title trimmed of whitespace and newlines; a blank
    // title saves nothing.
    static void saveEditedCollection(library_store::LibraryStore& library, catalog::Shelf edited);

    // The pinch: only in the cover grid. The width is stored once, when the pinch ends.
    void magnifyThumbnails(double factor);
    void commitMagnification(double factor);

    // The catalog snapshot: when `covered` changes (and once when first shown), and when the
    // store's listGeneration changes.
    void coveredChanged();
    void refreshFrozenCatalog();

    // Reading texts kept between builds (sorting and reading sections read them).
    const ReadingTextCache& readingTexts() const { return readingTexts_; }

    // Expires when the listing goes: views that may outlive it stop reading it then.
    std::weak_ptr<const bool> lifetime() const { return alive_; }

private:
    void observedChange();
    void settingsChanged();
    bool showsGrid() const { return showsCovers && !flowsCovers; }
    double coverWidth() const;

    library_store::LibraryStore& library_;
    const Clock& clock_;
    catalog::Calendar calendar_;
    Subscription catalogSubscription_;
    Subscription tickSubscription_;
    Subscription generationSubscription_;
    Subscription settingsSubscription_;
    std::vector<Subscription> settingFollowers_;  // the settings' writes by others
    mutable ReadingTextCache readingTexts_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace quillary::shell
