#pragma once

// Reading PDF documents over poppler-glib and drawing their pages with cairo: opening a file or
// bytes, telling a locked document (one that needs a user password) from a damaged one, the page
// count, the Title and Author entries, and a page's crop box drawn on white into a pixel box.
//
// A document and its pages are used by one thread at a time; different documents may be used on
// different threads at once. poppler and cairo stay out of this header.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/image/image.h"

struct _PopplerDocument;
struct _PopplerPage;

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

class PDFPage {
public:
    // The crop box in points, turned by the page's rotation.
    PageSize size() const;
    // The crop box drawn on white, fitted into `maxWidth` × `maxHeight` pixels with its
    // proportions kept (the image is the fitted size, at least 1 × 1). Nothing for a page without
    // area or when drawing fails.
    std::optional<Image> render(std::int64_t maxWidth, std::int64_t maxHeight) const;
    // The pixel size render() draws a page of `box` points in; nothing where it draws nothing.
    static std::optional<PixelSize> renderedSize(PageSize box, std::int64_t maxWidth, std::int64_t maxHeight);

private:
    friend class PDFDocument;
    std::shared_ptr<_PopplerPage> page_;
};

// One item of a document's outline (its bookmarks), in reading order.
struct PDFOutlineItem {
    std::optional<std::string> label;  // the title as UTF-8; nothing when the item has none
    std::int64_t depth = 1;            // 1 for the outline's top items
    std::optional<std::int64_t> pageIndex;  // from 0; nothing when it leads to no page of the document

    friend bool operator==(const PDFOutlineItem&, const PDFOutlineItem&) = default;
};

class PDFDocument {
public:
    // Fails with PDFError::locked or PDFError::damaged (also for a file that cannot be read).
    static PDFDocument open(const std::filesystem::path& path);
    static PDFDocument open(Bytes data);

    std::int64_t pageCount() const;
    // Nothing when `index` is outside 0 ..< pageCount() or the page cannot be read.
    std::optional<PDFPage> page(std::int64_t index) const;
    // The document information entries, when they are strings (as UTF-8).
    std::optional<std::string> title() const;
    std::optional<std::string> author() const;

    // The outline in reading order (each item, then its children); empty when there is none.
    // Destinations, go-to actions and named destinations all lead to a page. Walked without
    // recursion, so a deeply nested outline cannot exhaust the stack. At most
    // `maximumOutlineItems` are read, and items nested deeper than `maximumOutlineDepth` are left
    // out: poppler checks each new level against all the levels above it, so a deeper outline
    // would cost time in the square of its depth (and poppler frees it recursively).
    static constexpr std::int64_t maximumOutlineItems = 1'000'000;
    static constexpr std::int64_t maximumOutlineDepth = 10'000;
    std::vector<PDFOutlineItem> outline() const;

private:
    std::shared_ptr<_PopplerDocument> document_;
};

}  // namespace quillary
