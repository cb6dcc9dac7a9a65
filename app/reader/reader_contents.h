#pragma once

// The page browser's table of contents as a foldable list, display-free: each entry nests under
// the open entries of lower level before it; a parent's section folds; the entry holding the
// page being read carries "Now Reading", or the outermost folded section around it does.
// The GTK list over it is widgets/reader_contents_view.h's.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/previews/page_indices.h"

namespace quillary::reader {

// One shown row of the list.
struct ContentsRow {
    std::int64_t index = 0;  // the entry's place in the contents
    std::string title;
    std::int64_t depth = 0;
    double indent = 0;  // points on the leading edge
    bool isParent = false;
    bool collapsed = false;
    bool marked = false;
    std::string pageNumber;  // the page counted from 1
    // The chevron of a parent ("chevron.right" folded, else "chevron.down") and its accessible
    // label; none for an entry without children.
    std::optional<std::string> chevron;
    std::string chevronLabel;
    std::string accessibilityValue;  // "Current Chapter" on the marked row

    friend bool operator==(const ContentsRow&, const ContentsRow&) = default;
};

class ReaderContentsList {
public:
    static constexpr double indentPerDepth = 14;
    using Select = std::function<void(std::int64_t page, std::optional<std::string> anchor)>;

    ReaderContentsList(std::vector<document_import::ContentsEntry> entries, std::int64_t readingPage, Select select);

    const std::vector<document_import::ContentsEntry>& entries() const { return entries_; }
    const document_import::ContentsNesting& nesting() const { return nesting_; }
    const std::set<std::int64_t>& collapsed() const { return collapsed_; }

    // The entries shown, in order: those without a folded section around them.
    std::vector<std::int64_t> visibleEntries() const;
    // The entry marked "Now Reading"; none when no titled entry starts at or before the page.
    std::optional<std::int64_t> mark() const;
    std::vector<ContentsRow> rows() const;

    bool expandAllEnabled() const { return !collapsed_.empty(); }
    bool collapseAllEnabled() const { return collapsed_ != nesting_.parents; }

    // Folds or unfolds a parent's section; nothing for another entry.
    void toggle(std::int64_t index);
    void expandAll();
    void collapseAll();
    // Hands the entry's page to `select`, with its anchor unless the anchor is empty.
    void choose(std::int64_t index) const;

private:
    std::vector<document_import::ContentsEntry> entries_;
    std::int64_t readingPage_ = 0;
    Select select_;
    document_import::ContentsNesting nesting_;
    std::set<std::int64_t> collapsed_;
};

}  // namespace quillary::reader
