/*
 * Turns the catalog, the window's inputs and the view settings into the entries of the library
 * list, and derives from them the letter sections, tag sections, cover flow items and the small
 * values around them. listingKey gathers the inputs, and the memos build a value again when that
 * key differs. Both section builders start from listing(), so they share its entries, its order
 * and firstBookPositions, the index of an entry's first book in the catalog. Subscriptions made in
 * the constructor raise `changes`, after which the widget evaluates again. Catalog reads go
 * through catalog(), which prefers the frozen copy.
 */
#include "app/shell/listing/model/book_listing.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/library_store/localized.h"
#include "core/catalog/book_ordering.h"

namespace quillary::shell {

using catalog::Book;
using catalog::BookSortOrder;
using catalog::BookStack;

namespace {

// Shifts just a to z, so digits and hyphens pass through and the text is the same whichever case
// uuidString writes.
std::string upperCaseIDText(const UUID& id) {
    std::string text = id.uuidString();
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Marks the sections' entries, each section's blocks against those of the section of its id in
// the build before. Their `blocks.books` may hold the entries' books already, taken while the
// build had the entries at hand.
void markSections(std::vector<ReadingSection>& sections, const std::vector<ReadingSection>* before) {
    // The keys are views into the ids held by `before`, which must stay unchanged while the map is
    // used. emplace keeps the first section of an id, so a repeated id is compared with its first
    // occurrence.
    std::unordered_map<std::string_view, const ReadingSection*> beforeByID;
    if (before) {
        beforeByID.reserve(before->size());
        for (const ReadingSection& section : *before) beforeByID.emplace(section.id, &section);
    }
    for (ReadingSection& section : sections) {
        const auto found = beforeByID.find(section.id);
        const ReadingSection* was = found == beforeByID.end() ? nullptr : found->second;
        // Entries and blocks of the old section go in as a pair, since a mark says something only
        // about the entries it was made for. A section with no predecessor passes null for both
        // and takes new marks.
        section.blocks = EntryBlocks::of(section.entries, was ? &was->entries : nullptr, was ? &was->blocks : nullptr,
                                         std::move(section.blocks.books));
    }
}

// Fills in no name and no stack, which is the form EntryBlocks::aloneBook describes: the book
// stands for the whole entry.
BookEntry singleBookEntry(const std::shared_ptr<const void>& owner, const Book& book) {
    return BookEntry{book.id, SharedBooks(owner, book), false, {}, false};
}

}  // namespace

// The settings and the width read the parameter `library` because library_ is declared after them
// and is not yet bound when they are initialised. library_ and clock_ are references, so both
// objects must outlive the listing.
BookListing::BookListing(library_store::LibraryStore& library, const Clock& clock,
                         std::optional<catalog::Calendar> calendar)
    : groupsByTag(library.defaults(), "libraryGroupsByTag", false),
      showsTags(library.defaults(), "libraryShowsTags", true),
      showsBookshelf(library.defaults(), "libraryShowsBookshelf", false),
      spaciousRows(library.defaults(), "librarySpaciousListRows", false),
      coverSpace("listing-" + UUID::random().uuidString()),
      thumbnailWidth(library.defaults(), "libraryThumbnailWidth", 160.0),
      library_(library),
      clock_(clock),
      calendar_(calendar ? std::move(*calendar) : catalog::Calendar::current()) {
    // While a frozen copy is in use, catalog() does not read the live catalog, so a live change
    // could not alter the listing and is not announced.
    catalogSubscription_ = library_.observeCatalog([this](const catalog::Catalog&) {
        if (!frozen) observedChange();
    });
    // Announced even while frozen, because the tick is part of listingKey and rule collections can
    // list other books as time passes over an unchanged catalog.
    tickSubscription_ = library_.ruleTick().observe([this](const std::int64_t&) { observedChange(); });
    generationSubscription_ =
        library_.listGeneration().observe([this](const std::int64_t&) { refreshFrozenCatalog(); });
    settingsSubscription_ = listingSettingsChanges().observe([this](const std::uint64_t&) { settingsChanged(); });
    for (auto* setting : {&groupsByTag, &showsTags, &showsBookshelf, &spaciousRows})
        settingFollowers_.push_back(setting->follow(library_.mainExecutor()));
    // Followed apart from the loop above because it is a ListingSetting<double>, and the loop's
    // list holds pointers of one type, to bool settings.
    settingFollowers_.push_back(thumbnailWidth.follow(library_.mainExecutor()));
}

void BookListing::observedChange() { changes.set(changes.get() + 1); }

// The reference points into either `frozen` or the store, so it must not be kept across a change
// of `frozen`.
const catalog::Catalog& BookListing::catalog() const { return frozen ? *frozen : library_.catalog(); }

// Must name every changeable input that buildListing and the section builders read, or the memos
// would go on giving an outdated value. The clock's time is not in it: the rule tick stands for
// it, so passing time alone rebuilds nothing until the tick changes.
ListingKey BookListing::listingKey() const {
    const catalog::Catalog& current = catalog();
    return ListingKey{current.books, current.arrangement(shelfID),
                      current.tags,  current.shelves,
                      shelfID,       archived,
                      search,        tagFilter,
                      flaggedOnly,   filter,
                      stackID,       library_.ruleTick().get()};
}

// ---- Entries and stacks -----------------------------------------------------------------------

BookSortOrder BookListing::sortOrder() const {
    // An open stack is shown in the order of its own bookIDs, whatever order the shelf has, so
    // buildListing never sorts it.
    if (openStack()) return BookSortOrder::manual;
    const catalog::BookArrangement arrangement = catalog().arrangement(shelfID);
    return archived ? arrangement.archiveSortOrder : arrangement.sortOrder;
}

// Looks in the arrangement of the current shelf only. When the id is not found there, stackID
// stays set but the answer is none, and sortOrder, showsTagSections and buildListing all treat the
// list as having no open stack.
std::optional<BookStack> BookListing::openStack() const {
    if (!stackID) return std::nullopt;
    for (const BookStack& stack : catalog().arrangement(shelfID).stacks) {
        if (stack.id == *stackID) return stack;
    }
    return std::nullopt;  // a stack that was removed closes by itself
}

const Listing& BookListing::listing() {
    // The function runs when the key has no kept value, and marks are added only when
    // memo.marked.listing asks for them. The old entries and the old blocks are passed together so
    // that a block's mark can be carried over when its entries are equal.
    return memo.listing.value(listingKey(), [this] {
        Listing made = buildListing();
        if (memo.marked.listing) {
            const auto& before = memo.listing.last();  // still the build before
            made.blocks = EntryBlocks::of(made.entries, before ? &before->value.entries : nullptr,
                                          before ? &before->value.blocks : nullptr);
        }
        return made;
    });
}

// The first listed book of a stack brings the entry for the whole stack, and later ones bring
// none. With A, B, C listed and a stack holding C then A, A yields an entry with the books C, A, B
// yields its own, and C yields nothing. So the stack stands where its first listed book stood,
// while its books keep the stack's order.
std::optional<BookEntry> BookListing::entryForBook(const std::shared_ptr<const void>& owner, const Book& book,
                                                   const std::unordered_map<UUID, const BookStack*>& stackByBook,
                                                   std::set<UUID>& emitted,
                                                   const std::unordered_map<UUID, const Book*>& bookByID) {
    auto found = stackByBook.find(book.id);
    if (found == stackByBook.end()) return singleBookEntry(owner, book);
    const BookStack& stack = *found->second;
    if (!emitted.insert(stack.id).second) return std::nullopt;
    std::vector<const Book*> books;
    // Books that the search or filters left out are absent from bookByID and are skipped. In
    // buildListing the calling book is indexed there itself, so the entry holds at least one book.
    for (const UUID& id : stack.bookIDs) {
        if (auto listed = bookByID.find(id); listed != bookByID.end()) books.push_back(listed->second);
    }
    BookEntry entry{stack.id, SharedBooks(owner, std::move(books)), true, {}, !stack.title.has_value()};
    if (stack.title) {
        entry.name = *stack.title;
    } else if (!entry.books.empty()) {
        // The default name follows the first book that is listed, not the first in the stack, so a
        // filter hiding that book changes the name.
        entry.name = entry.books.front().title;
    }
    return entry;
}

// Fills entries and firstBookPositions in step: index i in both means the same entry, and the
// position counts into the catalog's books. Both section builders rely on this pairing, so
// anything that adds, drops or moves an entry must do the same to its position.
Listing BookListing::buildListing() const {
    const catalog::Catalog& current = catalog();
    Listing result;
    // Always the manual order here: the entries are sorted below, a stack standing for its books.
    // The listing and its entries point into the catalog's books as they are now, kept alive by a
    // copy that shares their chunks: a later change of the catalog copies the chunk it touches, never
    // these. No book is copied.
    const auto owner = std::make_shared<const decltype(current.books)>(current.books);
    const std::vector<std::size_t> listed = current.listedPositions(
        shelfID, search, archived, BookSortOrder::manual, tagFilter, flaggedOnly, filter, clock_.now(), calendar_);
    std::vector<const Book*> listedBooks;
    listedBooks.reserve(listed.size());
    for (std::size_t position : listed) listedBooks.push_back(&current.books[position]);
    // Only stacked books are looked up by id, so only they are indexed.
    std::unordered_map<UUID, const Book*> bookByID;
    std::unordered_map<UUID, std::size_t> positionByID;
    // Finds the listed positions of a few ids in one pass over the list, with the largest size_t
    // meaning "wanted, not found yet". For ids A, B and a list holding B at 4 and C at 7, B gets
    // 4, C is ignored, and A keeps the placeholder and is erased. An id listed twice keeps its
    // first position.
    auto indexListed = [&](const std::vector<UUID>& ids) {
        for (const UUID& id : ids) positionByID.emplace(id, std::numeric_limits<std::size_t>::max());
        for (std::size_t position : listed) {
            auto found = positionByID.find(current.books[position].id);
            if (found != positionByID.end() && found->second == std::numeric_limits<std::size_t>::max()) {
                found->second = position;
            }
        }
        // Must come before the loop below, which would otherwise index the catalog's books with
        // the placeholder.
        std::erase_if(positionByID,
                      [](const auto& pair) { return pair.second == std::numeric_limits<std::size_t>::max(); });
        for (const auto& [id, position] : positionByID) bookByID.emplace(id, &current.books[position]);
    };

    // Inside a stack each listed book becomes an entry of its own, in the stack's order. The early
    // return skips both grouping and sorting, and leaves the listing empty when the filters hide
    // all of the stack's books.
    if (const std::optional<BookStack> stack = openStack()) {
        indexListed(stack->bookIDs);
        std::vector<const Book*> books;
        for (const UUID& id : stack->bookIDs) {
            if (auto found = positionByID.find(id); found != positionByID.end()) {
                const Book& book = current.books[found->second];
                books.push_back(&book);
                result.entries.push_back(singleBookEntry(owner, book));
                result.firstBookPositions.push_back(found->second);
            }
        }
        result.books = SharedBooks(owner, std::move(books));
        return result;
    }
    // Stays in the manual order of listedPositions; the sort further down moves entries and their
    // positions, not these books.
    result.books = SharedBooks(owner, listedBooks);

    const catalog::BookArrangement arrangement = current.arrangement(shelfID);
    std::unordered_map<UUID, const BookStack*> stackByBook;
    for (const BookStack& stack : arrangement.stacks) {
        // emplace keeps the first stack, so a book named by two stacks is led by the one that
        // comes first in the arrangement.
        for (const UUID& id : stack.bookIDs) stackByBook.emplace(id, &stack);
    }
    // One look-up per listed book: whether it stands in a stack; the stacked ones are indexed by id
    // (the first listed of an id).
    std::vector<const BookStack*> stackOf(listed.size(), nullptr);
    if (!stackByBook.empty()) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const Book& book = *listedBooks[i];
            if (auto found = stackByBook.find(book.id); found != stackByBook.end()) {
                stackOf[i] = found->second;
                bookByID.emplace(book.id, &book);
                positionByID.emplace(book.id, listed[i]);
            }
        }
    }
    std::set<UUID> emitted;
    result.entries.reserve(listed.size());
    result.firstBookPositions.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!stackOf[i]) {
            result.entries.push_back(singleBookEntry(owner, *listedBooks[i]));
            result.firstBookPositions.push_back(listed[i]);
        } else if (std::optional<BookEntry> entry =
                       entryForBook(owner, *listedBooks[i], stackByBook, emitted, bookByID)) {
            // at() finds the id because the entry's books come from bookByID, which was filled
            // together with positionByID. The position has to be read before the next line moves
            // the entry away.
            result.firstBookPositions.push_back(positionByID.at(entry->books.front().id));
            result.entries.push_back(std::move(*entry));
        }
    }

    const BookSortOrder order = archived ? arrangement.archiveSortOrder : arrangement.sortOrder;
    if (order == BookSortOrder::manual) return result;
    // The tag names are worked out for the tag order alone; other orders pass an empty set of
    // names.
    const catalog::PrimaryTagNames names =
        order == BookSortOrder::tag ? current.primaryTagNames() : catalog::PrimaryTagNames{};
    // The book each entry is ranked by: the first, or for recently opened the most recently
    // opened (a tie keeps the earlier one).
    std::vector<const Book*> representatives;
    representatives.reserve(result.entries.size());
    // representatives[i] belongs to entries[i]. Starting at book 0 without a check relies on no
    // entry being empty.
    for (const BookEntry& entry : result.entries) {
        std::size_t representative = 0;
        if (order == BookSortOrder::recentlyOpened) {
            for (std::size_t i = 1; i < entry.books.size(); ++i) {
                if (catalog::BookOrdering::precedes(entry.books[i], entry.books[representative], order, names)) {
                    representative = i;
                }
            }
        }
        representatives.push_back(&entry.books[representative]);
    }
    std::vector<std::size_t> positions;
    // Text orders compare numeric ranks from the reading cache. The cache must be updated with
    // these books before rank is asked, and ranks[i] must match representatives[i]. The cache is
    // mutable because this const build updates it.
    if (catalog::BookOrdering::comparesText(order)) {
        // These orders rank by the first book, whose place in the reading chain is kept.
        readingTexts_.update(current.books);
        std::vector<std::uint32_t> ranks;
        ranks.reserve(result.entries.size());
        for (std::size_t position : result.firstBookPositions) ranks.push_back(readingTexts_.rank(position));
        positions = catalog::BookOrdering::sortedPositionsByRank(representatives, order, names, ranks);
    } else {
        positions = catalog::BookOrdering::sortedPositions(representatives, order, names);
    }
    std::vector<BookEntry> entries;
    std::vector<std::size_t> firstBookPositions;
    entries.reserve(positions.size());
    firstBookPositions.reserve(positions.size());
    // positions[k] names the entry that goes to place k: {2, 0, 1} puts the third entry first, and
    // its first-book position moves with it. Each index must occur once, because an entry is moved
    // out when it is taken.
    for (std::size_t position : positions) {
        entries.push_back(std::move(result.entries[position]));
        firstBookPositions.push_back(result.firstBookPositions[position]);
    }
    result.entries = std::move(entries);
    result.firstBookPositions = std::move(firstBookPositions);
    return result;
}

std::vector<UUID> BookListing::readingOrder() {
    // The cover flow runs through the plain listing even when grouping by tag is on, so its order
    // is taken from there. In tag sections a book with two tags counts at the earlier section, and
    // an entry that stands in no section is missing from the order.
    const bool fromTagSections = showsTagSections() && !(showsCovers && flowsCovers);
    std::vector<UUID> order;
    std::set<UUID> seen;
    auto add = [&](const std::vector<BookEntry>& entries) {
        for (const BookEntry& entry : entries) {
            for (const Book& book : entry.books) {
                // An entry stands in each of its tags' sections; its books count once.
                if (seen.insert(book.id).second) order.push_back(book.id);
            }
        }
    };
    if (fromTagSections) {
        for (const ReadingSection& section : tagSections()) add(section.entries);
    } else {
        add(listing().entries);
    }
    return order;
}

// ---- Sections ---------------------------------------------------------------------------------

const std::vector<ReadingSection>& BookListing::readingSections() {
    // Only neighbouring entries with the same letter are joined: letters A, A, B, A give three
    // sections, A, B and A again. One section per letter therefore needs a listing sorted by
    // reading.
    return memo.readingSections.value(listingKey(), [this] {
        std::vector<ReadingSection> sections;
        const Listing& listed = listing();
        // The listing was built from books equal to these, so their positions are the same.
        readingTexts_.update(catalog().books);
        // The starting 0 is never compared with a letter, because the empty check comes first in
        // the test below.
        std::uint32_t lastLetter = 0;
        const bool marking = memo.marked.readingSections;
        for (std::size_t i = 0; i < listed.entries.size(); ++i) {
            const BookEntry& entry = listed.entries[i];
            // A stack is filed under the letter of its first listed book.
            const std::uint32_t letter = readingTexts_.letterNumber(listed.firstBookPositions[i]);
            if (!sections.empty() && letter == lastLetter) {
                sections.back().entries.push_back(entry);
            } else {
                const std::string& text = readingTexts_.letterText(letter);
                sections.push_back(ReadingSection{text, text, std::nullopt, {entry}});
                lastLetter = letter;
            }
            // Added to the section the entry has just joined, so that `books` stays as long as
            // `entries`, which EntryBlocks::cover checks.
            if (marking) sections.back().blocks.books.push_back(EntryBlocks::aloneBook(entry));
        }
        if (marking) {
            const auto& before = memo.readingSections.last();
            markSections(sections, before ? &before->value : nullptr);
        }
        return sections;
    });
}

// Works in two passes: it notes the section numbers of each entry in catalog order, then deals the
// entries out in listing order. With the tags Art (0) and War (1), the untagged section is 2.
// Entries tagged War, nothing, and War plus Art get the runs {1}, {2} and {0, 1}, so Art holds the
// third, War the first and third, and the untagged section the second.
const std::vector<ReadingSection>& BookListing::tagSections() {
    return memo.tagSections.value(listingKey(), [this] {
        const Listing& listed = listing();
        const std::vector<BookEntry>& entries = listed.entries;
        const std::vector<catalog::BookTag>& tags = sortedTags();
        std::unordered_map<UUID, std::uint32_t> sectionOfTag;
        // A tag's place in the sorted list is its section number, so the sections come out in tag
        // order with the untagged one last.
        for (std::size_t i = 0; i < tags.size(); ++i) sectionOfTag.emplace(tags[i].id, static_cast<std::uint32_t>(i));
        const auto untaggedSection = static_cast<std::uint32_t>(tags.size());
        constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

        // The entries' tags are read in the order their first books lie in the catalog, which is
        // the order they lie in memory, and kept as runs of section numbers: the sections of the
        // tags its books carry, each once, or the untagged one.
        std::size_t positions = 0;
        // One more than the highest position, or 0 for an empty listing, in which case `head` is
        // empty and the pass below does nothing.
        for (std::size_t position : listed.firstBookPositions) positions = std::max(positions, position + 1);
        std::vector<std::uint32_t> head(positions, none);
        std::vector<std::uint32_t> next(entries.size(), none);
        // Chains the entries by first-book position. Positions 7, 2, 5 set head[7] = 0, head[2] =
        // 1 and head[5] = 2, so reading `head` upward visits entries 1, 2, 0 without a sort. Going
        // backwards keeps entries that share a position in listing order: entries 0 and 3 at one
        // position are chained 0, then 3.
        for (std::size_t i = entries.size(); i-- > 0;) {
            const std::size_t position = listed.firstBookPositions[i];
            next[i] = head[position];
            head[position] = static_cast<std::uint32_t>(i);
        }
        std::vector<std::uint32_t> runs;
        std::vector<std::uint32_t> runStart(entries.size());
        std::vector<std::uint32_t> runLength(entries.size());
        std::vector<std::size_t> sizes(tags.size() + 1, 0);
        std::vector<std::uint32_t> hits;
        for (std::uint32_t first : head) {
            for (std::uint32_t i = first; i != none; i = next[i]) {
                hits.clear();
                bool anyTag = false;  // an entry whose books carry only removed tags is in no section
                for (const Book& book : entries[i].books) {
                    anyTag = anyTag || !book.tagIDs.empty();
                    for (const UUID& id : book.tagIDs) {
                        if (auto found = sectionOfTag.find(id); found != sectionOfTag.end()) {
                            hits.push_back(found->second);
                        }
                    }
                }
                // One tagged book is enough to keep a whole stack out of the untagged section.
                if (!anyTag) {
                    hits.push_back(untaggedSection);
                } else {
                    // Iterator forms: clang 14 cannot resolve std::ranges::unique over libstdc++ 12.
                    std::sort(hits.begin(), hits.end());
                    // unique drops only neighbouring repeats, so it needs the sort before it. A
                    // stack whose books hit 3, 1, 3 ends as 1, 3 and stands once in each section.
                    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
                }
                // Taken before the insert below, while the size of `runs` is still the index where
                // this entry's run begins.
                runStart[i] = static_cast<std::uint32_t>(runs.size());
                runLength[i] = static_cast<std::uint32_t>(hits.size());
                runs.insert(runs.end(), hits.begin(), hits.end());
                // These counts let each section reserve its exact size before the entries are
                // dealt out.
                for (std::uint32_t section : hits) ++sizes[section];
            }
        }
        // Then dealt out in listing order.
        const bool marking = memo.marked.tagSections;
        std::vector<std::vector<BookEntry>> tagged(tags.size() + 1);
        std::vector<std::vector<const Book*>> taggedBooks(marking ? tagged.size() : 0);
        for (std::size_t section = 0; section < tagged.size(); ++section) tagged[section].reserve(sizes[section]);
        // runStart and runLength are indexed by entry, so it does not matter that the runs were
        // written in another order. Walking the entries here gives every section the listing's
        // order. A run of length 0 puts the entry nowhere.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Book* alone = marking ? EntryBlocks::aloneBook(entries[i]) : nullptr;
            for (std::uint32_t k = 0; k < runLength[i]; ++k) {
                const std::uint32_t section = runs[runStart[i] + k];
                tagged[section].push_back(entries[i]);
                if (marking) taggedBooks[section].push_back(alone);
            }
        }
        std::vector<ReadingSection> sections;
        auto add = [&](std::size_t section, ReadingSection made) {
            // Moves the dealt entries out, so `add` may be called just once for a section number,
            // and after the empty check on it.
            made.entries = std::move(tagged[section]);
            if (marking) made.blocks.books = std::move(taggedBooks[section]);
            sections.push_back(std::move(made));
        };
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (tagged[i].empty()) continue;  // a tag no listed book carries has no section
            // The id is built from the tag's id and not its name: tags of one name stay apart, and
            // a renamed tag still finds its earlier section in markSections.
            add(i, ReadingSection{"tag-" + upperCaseIDText(tags[i].id), tags[i].name, SectionColor{tags[i].color}, {}});
        }
        if (!tagged[untaggedSection].empty()) {
            add(untaggedSection, ReadingSection{"untagged", library_store::localized("No Tags"), std::nullopt, {}});
        }
        if (marking) {
            const auto& before = memo.tagSections.last();
            markSections(sections, before ? &before->value : nullptr);
        }
        return sections;
    });
}

bool BookListing::showsTagSections() const { return groupsByTag && !openStack(); }

const std::vector<catalog::BookTag>& BookListing::sortedTags() {
    const catalog::Catalog& current = catalog();
    // Keyed by the tags alone, so a new search, filter or shelf does not sort them again.
    return memo.sortedTags.value(current.tags, [&current] { return current.sortedTags(); });
}

CoverFlowItem BookListing::flowItem(const BookEntry& entry) {
    // Needs an entry with at least one book, since front() is read without a check.
    CoverFlowItem item{entry.id, entry.books.front(), entry.bookIDs(), 0, {}, false};
    for (const Book& book : entry.books) {
        // A book whose page count is unknown counts as one page: 12, unknown and 30 give 43.
        item.pages += book.knownPageCount().value_or(1);
        item.flagged = item.flagged || book.isFlagged;
    }
    item.title = entry.stack ? entry.name : entry.books.front().title;
    return item;
}

const std::vector<CoverFlowItem>& BookListing::flowItems() {
    return memo.flowItems.value(listingKey(), [this] {
        std::vector<CoverFlowItem> items;
        for (const BookEntry& entry : listing().entries) items.push_back(flowItem(entry));
        return items;
    });
}

// ---- Queries ----------------------------------------------------------------------------------

bool BookListing::filtersActive() const { return tagFilter.has_value() || filter != catalog::BookFilter{}; }

std::vector<catalog::BookKind> BookListing::availableKinds() {
    const catalog::Catalog& current = catalog();
    // Collected from all books of the catalog, not the listed ones, so a search or filter does not
    // shrink the choice. The chosen kind is looked at outside the memo because it is not part of
    // the memo's key.
    const std::set<catalog::BookKind>& present = memo.kinds.value(current.books, [&current] {
        std::set<catalog::BookKind> kinds;
        for (const Book& book : current.books) kinds.insert(catalog::kind(book.format));
        return kinds;
    });
    std::vector<catalog::BookKind> offered;
    for (catalog::BookKind kind : {catalog::BookKind::pdf, catalog::BookKind::ebook, catalog::BookKind::text,
                                   catalog::BookKind::office, catalog::BookKind::image, catalog::BookKind::comic}) {
        // The chosen kind stays offered even when no book has it.
        if (present.contains(kind) || filter.kind == kind) offered.push_back(kind);
    }
    return offered;
}

std::optional<catalog::Shelf> BookListing::collection(const UUID& id) const {
    for (const catalog::Shelf& shelf : catalog().shelves) {
        if (shelf.id == id) return shelf;
    }
    return std::nullopt;
}

// False also when shelfID names a shelf that the catalog does not hold.
bool BookListing::isOnlyMatchingCollection() const {
    if (!shelfID) return false;
    const std::optional<catalog::Shelf> shown = collection(*shelfID);
    return shown && shown->showsOnlyMatching();
}

double BookListing::coverWidth() const { return std::clamp(thumbnailWidth * magnification, 85.0, 300.0); }

GridColumns BookListing::gridColumns() const {
    if (!showsCovers) return GridColumns{false, 10, std::nullopt, std::nullopt, false};
    const double width = coverWidth();
    // A column may grow 25 points beyond the cover width, so a width of 240 allows columns from
    // 240 to 265.
    return GridColumns{true, width, width + 25, 24, true};
}

std::optional<double> BookListing::bookshelfCoverWidth() const {
    if (showsCovers && showsBookshelf && !flowsCovers) return coverWidth();
    return std::nullopt;
}

// ---- The open stack ---------------------------------------------------------------------------

std::optional<StackSpring> BookListing::showStack(const std::optional<UUID>& id) {
    if (id) {
        flowCenter.reset();
    } else {
        // The flow comes back centred on the stack that was open.
        const std::optional<BookStack> open = openStack();
        // openStack reads stackID, so it has to be asked before stackID is overwritten below. A
        // stack that no longer exists leaves no centre.
        flowCenter = open ? std::optional<UUID>(open->id) : std::nullopt;
    }
    flowIndex = 0;
    stackID = id;
    // The stack has already been opened or closed here; just the spring is left out.
    if (reduceMotion || (showsCovers && flowsCovers)) return std::nullopt;
    return StackSpring{};
}

void BookListing::backToBooks() {
    selecting = false;
    // Emptied along with the mode, so that ids picked inside the stack are not still selected in
    // the list.
    selected.clear();
    showStack(std::nullopt);
}

StackTitleText BookListing::stackTitleText(const BookStack& stack) {
    if (stack.title) return StackTitleText{*stack.title, false, {}};
    // The default name comes from the current listing, which holds this stack's books only while
    // it is the open one, so an untitled `stack` must be the open stack, as stackHeader passes it.
    // With all its books filtered out the name is empty.
    const Listing& listed = listing();
    const std::string name = listed.books.empty() ? std::string() : listed.books.front().title;
    return StackTitleText{name, true, library_store::localized("and more...")};
}

void BookListing::beginRenamingStack(const UUID& id) {
    // Cleared first so that no text from an earlier renaming remains. An untitled stack starts
    // with an empty field, not its default name, and so does an id that is not found, although
    // renamingStack is still set.
    stackName.clear();
    for (const BookStack& stack : catalog().arrangement(shelfID).stacks) {
        if (stack.id == id) {
            stackName = stack.title.value_or(std::string());
            break;
        }
    }
    renamingStack = id;
}

StackHeader BookListing::stackHeader() {
    StackHeader header{library_store::localized("Back to Books"), "chevron.backward", std::nullopt};
    // openStack gives none for a stack that has gone, and the header then keeps its back button
    // without a rename button.
    if (const std::optional<BookStack> stack = openStack()) {
        header.rename = StackHeader::RenameButton{stack->id, stackTitleText(*stack), "pencil",
                                                  library_store::localized("Rename Stack")};
    }
    return header;
}

}  // namespace quillary::shell
