/*
 * Holds a book's table of contents as a list whose sections fold. The constructor derives parents,
 * depths and enclosing chains once from the entries' levels; toggle, expandAll and collapseAll
 * then change only the set of folded entries. Rows and the reading mark are worked out anew at
 * each call, so rows() has to be asked again after a fold. An entry's index in the full list
 * identifies it throughout, whatever is folded.
 */
#include "app/reader/reader_contents.h"

#include "core/catalog/reading/contents_marks.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

ReaderContentsList::ReaderContentsList(std::vector<document_import::ContentsEntry> entries, std::int64_t readingPage,
                                       Select select)
    : entries_(std::move(entries)), readingPage_(readingPage), select_(std::move(select)) {
    std::vector<std::int64_t> levels;
    levels.reserve(entries_.size());
    // Reads the member, since the parameter of the same content has been moved from.
    for (const document_import::ContentsEntry& entry : entries_) levels.push_back(entry.level);
    nesting_ = document_import::contentsNesting(levels);
}

std::vector<std::int64_t> ReaderContentsList::visibleEntries() const {
    return document_import::visibleContentsEntries(collapsed_, nesting_.enclosing);
}

// Indices are signed here and unsigned in the catalog's marking code, so chains and folds are
// converted on the way in and the result on the way out.
std::optional<std::int64_t> ReaderContentsList::mark() const {
    std::vector<catalog::ContentsEntry> pairs;
    pairs.reserve(entries_.size());
    for (const document_import::ContentsEntry& entry : entries_) pairs.push_back({entry.page, entry.title});
    std::vector<std::vector<std::size_t>> chains;
    chains.reserve(nesting_.enclosing.size());
    for (const std::vector<std::int64_t>& chain : nesting_.enclosing) chains.emplace_back(chain.begin(), chain.end());
    const std::set<std::size_t> collapsed(collapsed_.begin(), collapsed_.end());
    const std::optional<std::size_t> marked =
        catalog::ReadingContentsMark::markedEntry(readingPage_, pairs, chains, collapsed);
    if (!marked) return std::nullopt;
    return static_cast<std::int64_t>(*marked);
}

std::vector<ContentsRow> ReaderContentsList::rows() const {
    const std::optional<std::int64_t> marked = mark();
    std::vector<ContentsRow> rows;
    for (std::int64_t index : visibleEntries()) {
        const document_import::ContentsEntry& entry = entries_[static_cast<std::size_t>(index)];
        ContentsRow row;
        row.index = index;
        row.title = entry.title;
        row.depth = nesting_.depths[static_cast<std::size_t>(index)];
        row.indent = static_cast<double>(row.depth) * indentPerDepth;
        row.isParent = nesting_.parents.contains(index);
        row.collapsed = collapsed_.contains(index);
        // With no marked entry the empty optional equals no index, so no row is marked.
        row.marked = marked == index;
        // Pages count from 0 and are shown from 1: page 0 reads "1".
        row.pageNumber = ui::format("%lld", {entry.page + 1});
        if (row.isParent) {
            row.chevron = row.collapsed ? "chevron.right" : "chevron.down";
            row.chevronLabel = row.collapsed ? ui::text("Expand Section") : ui::text("Collapse Section");
        }
        if (row.marked) row.accessibilityValue = ui::text("Current Chapter");
        rows.push_back(std::move(row));
    }
    return rows;
}

void ReaderContentsList::toggle(std::int64_t index) {
    // Entries without children and unknown indices stop here, which keeps the folded set to
    // parents.
    if (!nesting_.parents.contains(index)) return;
    // erase returns how many it removed: 0 means the section was open, so it is folded now.
    if (!collapsed_.erase(index)) collapsed_.insert(index);
}

void ReaderContentsList::expandAll() { collapsed_.clear(); }

// Nested parents are folded too, so toggling an outer section open leaves the inner ones folded.
void ReaderContentsList::collapseAll() { collapsed_ = nesting_.parents; }

void ReaderContentsList::choose(std::int64_t index) const {
    // The range is checked while the index is signed; cast first, a negative one would become a
    // huge position.
    if (index < 0 || index >= static_cast<std::int64_t>(entries_.size()) || !select_) return;
    const document_import::ContentsEntry& entry = entries_[static_cast<std::size_t>(index)];
    select_(entry.page, entry.anchor.empty() ? std::nullopt : std::optional<std::string>(entry.anchor));
}

}  // namespace quillary::reader
