/*
 * Cuts the listing's content into header rows and rows of cells, and brings an existing row list
 * up to new content with small splices. listingBodyContent borrows the shown list from the memo;
 * apply walks the old and new sections side by side, makes rows only for the stretches that differ
 * and hands them to splice, which edits rows_ and reports the change through `spliced`. A new
 * column count, or a switch between plain and sectioned, replaces all rows through regroup
 * instead. Between calls rows_, content_ and columns_ must agree, because apply finds its
 * positions in rows_ by counting the rows the old content gave.
 */
#include "app/shell/listing/model/listing_rows.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_body_layout.h"

namespace quillary::shell {

bool ListingRow::sameAs(const ListingRow& other) const {
    if (kind != other.kind || sectionID != other.sectionID || title != other.title || color != other.color) return false;
    // The loop indexes both lists by one counter, so the sizes must match first.
    if (entries.size() != other.entries.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!sameEntry(entries[i], other.entries[i])) return false;
    }
    return true;
}

namespace {

// A section as the rows see it; the plain grid is one section without a header.
struct RowSection {
    // These pointers reach into a ListingBodyContent, which must neither go away nor change while
    // a RowSection is in use.
    const std::string* id = nullptr;
    const ReadingSection* section = nullptr;  // null in the plain grid
    const std::vector<BookEntry>* entries = nullptr;
    const EntryBlocks* blocks = nullptr;  // null when the marks are not to be trusted

    bool hasHeader() const { return section != nullptr; }
};

// Null makes sameMark answer false, so the comparison falls back to reading the entries one by
// one.
const EntryBlocks* trustedBlocks(bool borrowed, const EntryBlocks& blocks, const std::vector<BookEntry>& entries) {
    return borrowed && blocks.cover(entries.size()) ? &blocks : nullptr;
}

std::vector<RowSection> rowSectionsOf(const ListingBodyContent& content) {
    // Static because the returned section points to it after the call ends.
    static const std::string plainID;
    std::vector<RowSection> sections;
    if (!content.sectioned) {
        const std::vector<BookEntry>& entries = content.entries.get();
        sections.push_back(
            RowSection{&plainID, nullptr, &entries, trustedBlocks(content.entries.borrowed(), content.blocks, entries)});
        return sections;
    }
    sections.reserve(content.sections.size());
    const bool borrowed = content.sections.borrowed();
    for (const ReadingSection& section : content.sections) {
        sections.push_back(RowSection{&section.id, &section, &section.entries,
                                      trustedBlocks(borrowed, section.blocks, section.entries)});
    }
    return sections;
}

// Whether block `block` of both lists holds the same entries by its marks.
bool sameMark(const RowSection& a, const RowSection& b, std::size_t block) {
    // False means only that the marks prove nothing; the entries may still be alike.
    return a.blocks && b.blocks && block < a.blocks->marks.size() && block < b.blocks->marks.size() &&
           a.blocks->marks[block] == b.blocks->marks[block];
}

// The count of leading entries both sections hold alike; blocks of one mark are passed unread.
std::size_t samePrefix(const RowSection& was, const RowSection& is) {
    const std::vector<BookEntry>& left = *was.entries;
    const std::vector<BookEntry>& right = *is.entries;
    const std::size_t shorter = std::min(left.size(), right.size());
    std::size_t prefix = 0;
    while (prefix < shorter) {
        // A mark speaks for a whole block, so it counts only when the prefix stands at a block's
        // start. After a block without equal marks has been read entry by entry, the next boundary
        // gets its chance again.
        if (prefix % EntryBlocks::blockSize == 0 && sameMark(was, is, prefix / EntryBlocks::blockSize)) {
            // One mark: the same entries, as many in both.
            prefix = std::min(shorter, prefix + EntryBlocks::blockSize);
            continue;
        }
        if (!sameEntry(left[prefix], right[prefix])) break;
        ++prefix;
    }
    return prefix;
}

// For sections of one length: the count of trailing entries, before the first `prefix`, both
// hold alike.
std::size_t sameSuffix(const RowSection& was, const RowSection& is, std::size_t prefix) {
    const std::vector<BookEntry>& left = *was.entries;
    const std::vector<BookEntry>& right = *is.entries;
    const std::size_t length = left.size();
    std::size_t suffix = 0;
    // Stopping at the prefix keeps an entry from being counted in both the prefix and the suffix.
    while (suffix < length - prefix) {
        const std::size_t end = length - suffix;
        const std::size_t block = (end - 1) / EntryBlocks::blockSize;
        const std::size_t begin = block * EntryBlocks::blockSize;
        // A block is passed only if it starts at or after the prefix and ends exactly where the
        // unread part ends. Were blockSize 4, a length of 10 would first give block 2, entries 8
        // and 9, with its end capped at 10; if the marks agree, the suffix grows by 2 and block 1
        // is next.
        if (begin >= prefix && std::min(length, begin + EntryBlocks::blockSize) == end && sameMark(was, is, block)) {
            suffix += end - begin;
            continue;
        }
        if (!sameEntry(left[end - 1], right[end - 1])) break;
        ++suffix;
    }
    return suffix;
}

// Rounds up: 7 entries in 3 columns give 9 / 3 = 3 rows, and no entries give 2 / 3 = 0. `columns`
// must not be 0.
std::size_t cellRowCount(std::size_t entries, std::size_t columns) { return (entries + columns - 1) / columns; }

// Must match what appendSectionRows makes, since apply removes this many rows for a section that
// leaves.
std::size_t rowCount(const RowSection& section, std::size_t columns) {
    return (section.hasHeader() ? 1 : 0) + cellRowCount(section.entries->size(), columns);
}

// Only for a section with a header: `section.section` is read without a check.
ListingRowPointer headerRowOf(const RowSection& section) {
    auto row = std::make_shared<ListingRow>();
    row->kind = ListingRow::Kind::header;
    row->sectionID = *section.id;
    row->title = section.section->title;
    row->color = section.section->color;
    return row;
}

// Cell rows [first, last) of a section.
void appendCellRows(const RowSection& section, std::size_t columns, std::size_t first, std::size_t last,
                    std::vector<ListingRowPointer>& out) {
    const std::vector<BookEntry>& entries = *section.entries;
    for (std::size_t row = first; row < last; ++row) {
        auto made = std::make_shared<ListingRow>();
        made->sectionID = *section.id;
        const std::size_t begin = row * columns;
        // The last row may be short: 7 entries in 3 columns give row 2 the range 6 to 7. `last`
        // must not exceed cellRowCount, or `begin` would pass the end.
        const std::size_t end = std::min(entries.size(), begin + columns);
        made->entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(begin),
                             entries.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(std::move(made));
    }
}

void appendSectionRows(const RowSection& section, std::size_t columns, std::vector<ListingRowPointer>& out) {
    if (section.hasHeader()) out.push_back(headerRowOf(section));
    appendCellRows(section, columns, 0, cellRowCount(section.entries->size(), columns), out);
}

}  // namespace

ListingBodyContent listingBodyContent(BookListing& listing) {
    ListingBodyContent content;
    // Chosen before any list is asked for, so that a build started further down already finds its
    // flag set.
    const ListingBodyKind kind = chooseListingBody(listing.sortOrder(), listing.showsTagSections()).kind;
    // The shown list's builds mark their blocks from now on, the others not.
    listing.memo.marked = {kind == ListingBodyKind::plainGrid, kind == ListingBodyKind::readingSections,
                           kind == ListingBodyKind::tagSections};
    switch (kind) {
    // Shared with the listing's memo, not copied.
    case ListingBodyKind::tagSections:
        content.sectioned = true;
        (void)listing.tagSections();
        // shared() alone would hand out whatever was stored last, or null; the call above, its
        // result unused, comes first for that reason. The shared value outlives its replacement in
        // the memo, so apply can still read the old content later.
        content.sections = SharedVector<ReadingSection>(listing.memo.tagSections.shared());
        break;
    case ListingBodyKind::readingSections:
        content.sectioned = true;
        (void)listing.readingSections();
        content.sections = SharedVector<ReadingSection>(listing.memo.readingSections.shared());
        break;
    case ListingBodyKind::plainGrid: {
        (void)listing.listing();
        const std::shared_ptr<const Listing> listed = listing.memo.listing.shared();
        // Points at the entries but shares ownership of the whole Listing, which therefore lives
        // as long as this content does.
        content.entries = SharedVector<BookEntry>(std::shared_ptr<const std::vector<BookEntry>>(listed, &listed->entries));
        // Needed only here: in sectioned content each section brings its own blocks.
        content.blocks = listed->blocks;
        break;
    }
    }
    return content;
}

std::vector<ListingRowPointer> buildListingRows(const ListingBodyContent& content, std::size_t columns) {
    // cellRowCount divides by this.
    columns = std::max<std::size_t>(columns, 1);
    std::vector<ListingRowPointer> rows;
    for (const RowSection& section : rowSectionsOf(content)) appendSectionRows(section, columns, rows);
    return rows;
}

std::optional<std::size_t> ListingRows::headerRow(const std::string& sectionID) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The kind is checked because cell rows carry their section's id too.
        if (rows_[i]->kind == ListingRow::Kind::header && rows_[i]->sectionID == sectionID) return i;
    }
    return std::nullopt;
}

// An entry standing in several sections is found at its first place in row order.
std::optional<ListingRows::Place> ListingRows::find(const UUID& entryID) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const std::vector<BookEntry>& entries = rows_[i]->entries;
        for (std::size_t column = 0; column < entries.size(); ++column) {
            if (entries[column].id == entryID) return Place{i, column};
        }
    }
    return std::nullopt;
}

void ListingRows::splice(std::size_t position, std::size_t removed, std::vector<ListingRowPointer> added,
                         std::vector<RowSplice>& out) {
    if (removed == 0 && added.empty()) return;
    const auto at = rows_.begin() + static_cast<std::ptrdiff_t>(position);
    // Rows are overwritten as far as old and new overlap, and only the difference is erased or
    // inserted. Removing 3 and adding 5 overwrites 3 and inserts 2 after them.
    const std::size_t common = std::min(removed, added.size());
    std::move(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(common), at);
    if (removed > common) {
        rows_.erase(at + static_cast<std::ptrdiff_t>(common), at + static_cast<std::ptrdiff_t>(removed));
    } else {
        rows_.insert(at + static_cast<std::ptrdiff_t>(common), std::make_move_iterator(added.begin() + static_cast<std::ptrdiff_t>(common)),
                     std::make_move_iterator(added.end()));
    }
    // Moving the elements out leaves the vector's length as it was, so added.size() still holds.
    const RowSplice done{position, removed, added.size()};
    out.push_back(done);
    // Called once per splice, when rows_ already shows this change but not the later ones. During
    // apply, content_ is still the old content at this point.
    if (spliced) spliced(done);
}

std::vector<RowSplice> ListingRows::apply(ListingBodyContent next, std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    std::vector<RowSplice> out;
    // Either change shifts the row boundaries throughout, so nothing is compared.
    if (columns != columns_ || next.sectioned != content_.sectioned) {
        out.push_back(rebuild(std::move(next), columns));
        // Nothing before and nothing after is no change; regroup did not report it either.
        if (out.back() == RowSplice{0, 0, 0}) out.clear();
        return out;
    }
    // `before` points into content_ and `after` into `next`, so both must stay untouched until the
    // walk is over.
    const std::vector<RowSection> before = rowSectionsOf(content_);
    const std::vector<RowSection> after = rowSectionsOf(next);
    // The ids are indexed only once the sections part ways.
    std::unordered_set<std::string_view> beforeIDs, afterIDs;
    bool indexed = false;
    auto index = [&] {
        // Filling the sets again would bring back the ids erased during the walk.
        if (indexed) return;
        indexed = true;
        for (const RowSection& section : before) beforeIDs.insert(*section.id);
        for (const RowSection& section : after) afterIDs.insert(*section.id);
    };

    // `i` and `j` are the next old and new section, `position` the row where they meet: rows above
    // it are already new, rows from it on still old. Each splice therefore counts in the list as
    // the earlier ones left it.
    std::size_t i = 0, j = 0, position = 0;
    while (i < before.size() || j < after.size()) {
        if (i < before.size() && j < after.size() && *before[i].id == *after[j].id) {
            const RowSection& old = before[i];
            const RowSection& now = after[j];
            if (now.hasHeader()) {
                const ListingRow& header = *rows_[position];
                if (header.title != now.section->title || header.color != now.section->color) {
                    splice(position, 1, {headerRowOf(now)}, out);
                }
                ++position;
            }
            const std::vector<BookEntry>& was = *old.entries;
            const std::vector<BookEntry>& is = *now.entries;
            const std::size_t prefix = samePrefix(old, now);
            const std::size_t oldRows = cellRowCount(was.size(), columns);
            const std::size_t newRows = cellRowCount(is.size(), columns);
            if (prefix == was.size() && prefix == is.size()) {
                position += newRows;
            } else {
                // Rows before the one with the first difference stay. With 3 columns and a prefix
                // of 7 that is row 2; growing from 6 to 7 entries removes no row and adds one.
                const std::size_t first = prefix / columns;
                std::size_t oldEnd = oldRows, newEnd = newRows;
                // With different lengths the entries after the change may sit in other columns, so
                // the rows are remade to the section's end.
                if (was.size() == is.size()) {
                    // Same length: rows after the last differing entry hold the same entries.
                    const std::size_t suffix = sameSuffix(old, now, prefix);
                    // Of 10 entries with a suffix of 4, the last difference is entry 5; in 3
                    // columns that gives 5 / 3 + 1 = 2, so rows 2 and 3 stay. The suffix is
                    // shorter than the list here, so the subtraction cannot wrap.
                    oldEnd = newEnd = (was.size() - suffix - 1) / columns + 1;
                }
                std::vector<ListingRowPointer> made;
                appendCellRows(now, columns, first, newEnd, made);
                // Counted before the vector is moved away.
                const std::size_t count = made.size();
                splice(position + first, oldEnd - first, std::move(made), out);
                position += first + count + (newRows - newEnd);  // the section's new rows
            }
            ++i;
            ++j;
        } else {
            // Going from A, B, C to B, A, C: A leaves first, because B is still among the old ids,
            // and A's id is erased. B then matches. At C against A, A no longer counts as old, so
            // it is inserted, and C matches untouched. Without the erasure C would be removed and
            // made again as well.
            index();
            if (i < before.size() && (j == after.size() || !afterIDs.contains(*before[i].id) ||
                                      beforeIDs.contains(*after[j].id))) {
                // A section gone, or one that moved: it leaves here (a moved one comes back where
                // it now stands).
                beforeIDs.erase(*before[i].id);
                // `position` stays, as the following rows move up to it.
                splice(position, rowCount(before[i], columns), {}, out);
                ++i;
            } else {
                std::vector<ListingRowPointer> made;
                appendSectionRows(after[j], columns, made);
                const std::size_t count = made.size();
                splice(position, 0, std::move(made), out);
                position += count;
                ++j;
            }
        }
    }
    // Only now, since `before` points into the old content; neither list of sections may be read
    // after this.
    content_ = std::move(next);
    return out;
}

std::vector<RowSplice> ListingRows::setColumns(std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    // Compared after the clamp, so 0 and 1 count as the same width.
    if (columns == columns_) return {};
    return {regroup(columns)};
}

RowSplice ListingRows::rebuild(ListingBodyContent content, std::size_t columns) {
    // Stored first, because regroup builds from content_.
    content_ = std::move(content);
    return regroup(std::max<std::size_t>(columns, 1));
}

RowSplice ListingRows::regroup(std::size_t columns) {
    // Kept as given, so callers clamp it beforehand: a stored 0 would never equal the clamped
    // count in apply, and each call would rebuild everything.
    columns_ = columns;
    std::vector<ListingRowPointer> fresh = buildListingRows(content_, columns);
    // Takes the old row count before rows_ is replaced.
    const RowSplice done{0, rows_.size(), fresh.size()};
    rows_ = std::move(fresh);
    if (done != RowSplice{0, 0, 0} && spliced) spliced(done);
    return done;
}

}  // namespace quillary::shell
