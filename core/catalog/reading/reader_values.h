#pragma once

// The values the reader draws its options menu and toolbars from, built from a book and the
// reader's state and compared member by member, so that views redraw only when one changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/book.h"

namespace quillary::catalog {

struct ReadingOptionsValues {
    UUID bookID;
    std::string title;
    std::string fileName;
    bool isPDF = false;  // shown by the PDF surface (page-based and Microsoft Office formats)
    bool isFlagged = false;
    bool isFinished = false;
    ReadingDisplayMode displayMode = ReadingDisplayMode::pages;
    bool hasFixedLayout = false;  // some stored page has a fixed layout
    bool usesSpread = false;
    bool coverIsSinglePage = false;
    bool external = false;  // the book may load outside content
    ReadingDirection direction = ReadingDirection::leftToRight;
    std::string animation;        // raw text of the page-turn effect in use, such as "curl"
    std::int64_t hiddenCount = 0;  // hidden pages count only where the PDF surface honours them
    bool showsHidden = false;
    bool canPrint = false;
    bool fileUnavailable = false;
    bool canDownload = false;

    ReadingOptionsValues() = default;
    ReadingOptionsValues(const Book& book, bool isPDF, bool usesSpread, bool coverIsSinglePage, bool external,
                         ReadingDirection direction, std::string animation, bool showsHidden, bool canPrint,
                         bool fileUnavailable, bool canDownload);

    friend bool operator==(const ReadingOptionsValues&, const ReadingOptionsValues&) = default;
};

struct ReaderToolbarValues {
    bool controlsVisible = false;
    bool showsTextAppearance = false;     // the book is not shown by the PDF surface
    bool textAppearanceDisabled = false;  // the page at the position has a fixed layout
    bool isBookmarked = false;
    bool bookmarkDisabled = false;
    std::vector<UUID> switcherBooks;  // empty unless there are at least two
    ReadingOptionsValues options;

    ReaderToolbarValues() = default;
    // position: the reader's position (a web book's page index). The bookmark looked up is
    // bookmarkPage when given (the page the position shows), else position.
    ReaderToolbarValues(const Book& book, std::int64_t position, std::optional<std::int64_t> bookmarkPage, bool isPDF,
                        bool bookmarkDisabled, bool controlsVisible, std::vector<UUID> switcherBooks,
                        ReadingOptionsValues options);

    friend bool operator==(const ReaderToolbarValues&, const ReaderToolbarValues&) = default;
};

// The toolbar of the platform document previewer.
struct NativeReaderToolbarValues {
    UUID bookID;
    std::string title;
    std::string fileName;
    bool isFlagged = false;
    bool isFinished = false;
    std::vector<UUID> switcherBooks;  // passed in unchanged
    bool fileUnavailable = false;
    bool canDownload = false;

    NativeReaderToolbarValues() = default;
    NativeReaderToolbarValues(const Book& book, std::vector<UUID> switcherBooks, bool fileUnavailable, bool canDownload);

    friend bool operator==(const NativeReaderToolbarValues&, const NativeReaderToolbarValues&) = default;
};

}  // namespace quillary::catalog
