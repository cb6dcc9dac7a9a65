#pragma once

// Reading PDF documents over poppler-glib and drawing their pages with cairo: opening a file or
// bytes, telling a locked document (one that needs a user password) from a damaged one, the page
// count, the Title and Author entries, pages left out of the document as the reader hides them,
// a page drawn on white into a pixel box or into a cairo context, its text with each character's
// box, and selections.
//
// A document and its pages are used by one thread at a time; different documents may be used on
// different threads at once. A thread that needs the document of another opens its own copy from
// source(). poppler and cairo stay out of this header.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "platform/image/image.h"

struct _PopplerDocument;
struct _PopplerPage;
typedef struct _cairo cairo_t;

namespace quillary {

// Why a PDF could not be opened or written.
class PDFError : public std::runtime_error {
public:
    enum class Kind {
        locked,       // the document needs a user password
        damaged,      // not a PDF, or one that cannot be read (a missing file too)
        writeFailed,  // the file could not be made or written, or cairo failed
    };
    static PDFError locked(const std::string& detail) { return PDFError(Kind::locked, detail); }
    static PDFError damaged(const std::string& detail) { return PDFError(Kind::damaged, detail); }
    static PDFError writeFailed(const std::string& detail) { return PDFError(Kind::writeFailed, detail); }

    Kind kind() const { return kind_; }

private:
    PDFError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    Kind kind_;
};

struct PageSize {
    double width = 0;  // points
    double height = 0;
    friend bool operator==(const PageSize&, const PageSize&) = default;
};

// A rectangle or point in a page's space, in points.
struct PDFRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const PDFRect&, const PDFRect&) = default;
};

struct PDFPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PDFPoint&, const PDFPoint&) = default;
};

class PDFSearchHighlight;  // pdf_search_highlights.h
struct PDFTextRange;

// A page's space is the page as it is shown: points from the top-left corner of its crop box
// turned by its rotation, y downwards, size() wide and high. Drawing, text, character boxes and
// selections all use it, as poppler does.
class PDFPage {
public:
    // The crop box in points, turned by the page's rotation.
    PageSize size() const;
    // The crop box as the file gives it, before the page's rotation: PDF units, y upwards, from the
    // origin of the page's default user space. size() is this box turned.
    PDFRect cropBox() const;
    // The page's position in the document it was taken from, counting the shown pages only.
    std::int64_t index() const { return index_; }

    // The crop box drawn on white, fitted into `maxWidth` × `maxHeight` pixels with its
    // proportions kept (the image is the fitted size, at least 1 × 1). Nothing for a page without
    // area or when drawing fails.
    std::optional<Image> render(std::int64_t maxWidth, std::int64_t maxHeight) const;
    // The pixel size render() draws a page of `box` points in; nothing where it draws nothing.
    static std::optional<PixelSize> renderedSize(PageSize box, std::int64_t maxWidth, std::int64_t maxHeight);
    // Draws the page with its annotations into `context`, whose user space is taken as the page's
    // space. Only what the page holds is painted: the ground under it is the caller's. A page that
    // cannot be drawn may leave the context in error (cairo_status), never throws.
    void draw(cairo_t* context) const;
    // Draws the page as a printed sheet shows it: like draw(), but with poppler's printing rules
    // for annotations (those flagged for print, not those only for the screen).
    void drawForPrinting(cairo_t* context) const;

    // The page's text as UTF-8, in reading order, lines ending in a line feed. Its characters are
    // its code points; characterBoxes() has one box for each, in the same order (poppler's text
    // layout: a space's box spans the gap between its words, a line end's has no area).
    std::string text() const;
    std::int64_t characterCount() const;
    std::vector<PDFRect> characterBoxes() const;
    // The first character whose box holds `point`; nothing where no character is.
    std::optional<std::int64_t> characterIndex(PDFPoint point) const;
    // The area of the characters selected from the rectangle's first corner (x, y) to its opposite
    // corner (x + width, y + height), in reading order, as rectangles; empty when none is.
    std::vector<PDFRect> selectionRegion(const PDFRect& selection) const;
    // The text of the same selection as UTF-8; empty when none is selected.
    std::string selectedText(const PDFRect& selection) const;

    // The annotations on the page (its own and those added by addSearchHighlights).
    std::int64_t annotationCount() const;

private:
    friend class PDFDocument;
    friend class PDFSearchHighlight;
    friend std::vector<PDFSearchHighlight> addSearchHighlights(const PDFPage&, std::span<const PDFTextRange>);
    friend void removeSearchHighlights(std::span<const PDFSearchHighlight>);
    std::shared_ptr<_PopplerPage> page_;
    std::shared_ptr<_PopplerDocument> document_;  // annotations are made for the page's document
    std::int64_t index_ = 0;
};

// One item of a document's outline (its bookmarks), in reading order.
struct PDFOutlineItem {
    std::optional<std::string> label;  // the title as UTF-8; nothing when the item has none
    std::int64_t depth = 1;            // 1 for the outline's top items
    std::optional<std::int64_t> pageIndex;  // from 0; nothing when it leads to no page of the document

    friend bool operator==(const PDFOutlineItem&, const PDFOutlineItem&) = default;
};

// Where a document was opened from: the file, or the very bytes.
using PDFSource = std::variant<std::filesystem::path, std::shared_ptr<const Bytes>>;

class PDFDocument {
public:
    // Fails with PDFError::locked or PDFError::damaged (also for a file that cannot be read, and
    // for bytes that are not there).
    static PDFDocument open(const std::filesystem::path& path);
    static PDFDocument open(Bytes data);
    static PDFDocument open(const PDFSource& source);

    // The file (as an absolute path) or the bytes the document was opened from, shared with it.
    const PDFSource& source() const { return source_; }

    // The shown pages: all of the file's, until removeHiddenPages leaves some out.
    std::int64_t pageCount() const;
    // Nothing when `index` is outside 0 ..< pageCount() or the page cannot be read.
    std::optional<PDFPage> page(std::int64_t index) const;

    // Leaves pages out, as if they were removed: from the highest number down, the page at each
    // number in 0 ..< pageCount() goes while more than one page is left, so the numbers count the
    // pages as they were before the call and the last page standing is never removed. A number
    // given twice counts once; numbers out of range are passed over. The file itself is not
    // touched; a copy opened from source() with the same numbers shows the same pages.
    void removeHiddenPages(std::span<const std::int64_t> hidden);

    // The document information entries, when they are strings (as UTF-8).
    std::optional<std::string> title() const;
    std::optional<std::string> author() const;

    // Whether the document's permissions allow printing it; an unencrypted document always does.
    bool allowsPrinting() const;

    // The outline in reading order (each item, then its children); empty when there is none.
    // Destinations, go-to actions and named destinations all lead to a page, counted among the
    // shown pages (none for a page left out). Walked without recursion, so a deeply nested outline
    // cannot exhaust the stack. At most `maximumOutlineItems` are read, and items nested deeper
    // than `maximumOutlineDepth` are left out: poppler checks each new level against all the
    // levels above it, so a deeper outline would cost time in the square of its depth (and poppler
    // frees it recursively).
    static constexpr std::int64_t maximumOutlineItems = 1'000'000;
    static constexpr std::int64_t maximumOutlineDepth = 10'000;
    std::vector<PDFOutlineItem> outline() const;

private:
    static PDFDocument adopt(_PopplerDocument* document, PDFSource source);
    // The shown index of the file's page `filePage`, when it is shown.
    std::optional<std::int64_t> shownIndex(std::int64_t filePage) const;

    std::shared_ptr<_PopplerDocument> document_;
    PDFSource source_;
    std::vector<int> shownPages_;  // the file's page numbers of the shown pages, ascending
};

}  // namespace quillary
