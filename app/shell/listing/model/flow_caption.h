#pragma once

// The caption under the gallery for the centred entry, as a value (the view is
// view/flow_caption_view.h): the title with the unread mark, the facts line ("%lld books" for a
// stack; for a book its finished seal, author, "%lld pages" and stars, each only when it has one),
// the tags, and, unless selecting, the actions row with the download badge and the "Book Options"
// menu. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "app/shell/listing/model/book_listing.h"
#include "core/catalog/book.h"
#include "core/catalog/book_tag.h"

namespace quillary::shell {

// The facts of one book; each part only under its condition.
struct BookFacts {
    std::optional<std::string> finished;  // "Finished", shown with the finished seal
    std::optional<std::string> author;    // one line
    std::optional<std::string> pages;     // "%lld pages" with the known page count
    std::optional<std::int64_t> rating;   // stars from a rating of 1
    static constexpr double starSize = 10;
    static constexpr double spacing = 8;

    friend bool operator==(const BookFacts&, const BookFacts&) = default;
};
BookFacts bookFacts(const catalog::Book& book);

// The facts line: "%lld books" for a stack, else the facts of its book.
struct EntryFacts {
    std::optional<std::string> booksCount;
    std::optional<BookFacts> book;

    friend bool operator==(const EntryFacts&, const EntryFacts&) = default;
};
EntryFacts entryFacts(const BookEntry& entry);

// The tags the caption shows: none while tags are hidden; otherwise those of any of the entry's
// books, in the listing's tag order.
std::vector<catalog::BookTag> flowCaptionTags(BookListing& listing, const BookEntry& entry);

struct FlowCaption {
    // A stack's name text (a default name followed by "and more..."), or the book's title.
    StackTitleText title;
    bool unread = false;  // some book of the entry is unread
    EntryFacts facts;
    std::vector<catalog::BookTag> tags;
    bool showsActions = false;  // unless selecting

    // The caption's layout, in points.
    static constexpr double spacing = 4;
    static constexpr double sideMargin = 24;
    static constexpr double bottomMargin = 12;
    static constexpr double minimumHeight = 124;
    static constexpr double actionsSpacing = 4;

    friend bool operator==(const FlowCaption&, const FlowCaption&) = default;
};
FlowCaption flowCaption(BookListing& listing, const BookEntry& entry);

}  // namespace quillary::shell
