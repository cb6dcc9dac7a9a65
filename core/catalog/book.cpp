/*
 * Creates book records, computes the values derived from them and converts them to and from JSON.
 * A record comes into being in two ways: `create` sets up a new book from its arguments, while
 * `decode` rebuilds one from a stored object and brings out-of-range numbers back within limits.
 * Both settle the page count first and use the same fallback for a missing file name. `encode`
 * writes values as they are held, so the cleaning takes place on reading and not on writing.
 */
#include "core/catalog/book.h"

#include <algorithm>

#include "core/formats/raw_value_json.h"

namespace quillary::catalog {

namespace {

// Shared by `create` and `decode`, so a book without a file name gets the same one either way.
// Needs the final title and format, which fixes the order of steps in both callers.
std::string defaultFileName(const std::string& title, BookFormat format) {
    return title + "." + std::string(fileExtension(format));
}

}  // namespace

Book Book::create(UUID id, std::string title, std::string author, std::int64_t pageCount, std::set<UUID> shelfIDs,
                  BookFormat format, std::optional<std::string> fileName, const Clock& clock) {
    Book book;
    book.id = id;
    // Has to come before the title is moved from on the next line, because the fallback name is
    // built from `title`.
    book.fileName = fileName ? std::move(*fileName) : defaultFileName(title, format);
    book.title = std::move(title);
    book.author = std::move(author);
    // A count of 0 or less becomes 1, so the initial `currentPage` of 0 is a valid index and
    // `progress` has a positive divisor.
    book.pageCount = std::max<std::int64_t>(pageCount, 1);
    book.addedAt = clock.now();
    book.shelfIDs = std::move(shelfIDs);
    book.format = format;
    // Converted text documents read best as one scroll; EPUBs keep their pages.
    book.displayMode = isWebPublication(format) && format != BookFormat::epub ? ReadingDisplayMode::scroll
                                                                                : ReadingDisplayMode::pages;
    return book;
}

// An empty result means the length is not known yet, which is different from a short book:
// `BookFilter::matches` leaves such a book out of every length class.
std::optional<std::int64_t> Book::knownPageCount() const {
    if (isPageBased(format)) return pageCount;
    return measuredPageCount;
}

// `currentPage` counts from 0, hence the added 1: in a book of 4 pages, page 0 gives 0.25 and page
// 3 gives 1. A fresh book therefore never reports 0.
double Book::progress() const {
    if (pageCount < 1) return 0;
    return static_cast<double>(currentPage + 1) / static_cast<double>(pageCount);
}

// Built from the id and not from `title` or `fileName`, so renaming a book leaves its stored file
// name unchanged and two books with the same title do not collide.
std::string Book::storedFileName() const { return id.uuidString() + "." + std::string(storedFileExtension(format)); }

// Out-of-range ratings move to the nearest limit: 7 becomes 5 and −2 becomes 0, which reads as not
// rated.
std::int64_t Book::clampedRating(std::int64_t rating) { return std::clamp<std::int64_t>(rating, 0, maximumRating); }

// The limit here is this struct's own 300, not the much larger one in `Book`. Taking 1 from both
// sides of the division makes one page exactly 0 and 300 pages exactly 1; 150 pages give 149 /
// 299, about 0.5.
double BookThickness::fraction(std::int64_t pageCount) {
    std::int64_t pages = std::clamp<std::int64_t>(pageCount, 1, maximumPageCount);
    return static_cast<double>(pages - 1) / static_cast<double>(maximumPageCount - 1);
}

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::Book;

catalog::ReadingDirection Codec<catalog::ReadingDirection, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::ReadingDirection>(value);
}

Json Codec<catalog::ReadingDirection, void>::encode(catalog::ReadingDirection value) {
    return catalog::detail::encodeRawValue(value);
}

catalog::ReadingDisplayMode Codec<catalog::ReadingDisplayMode, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::ReadingDisplayMode>(value);
}

Json Codec<catalog::ReadingDisplayMode, void>::encode(catalog::ReadingDisplayMode value) {
    return catalog::detail::encodeRawValue(value);
}

// Some fields depend on others read earlier: `currentPage` and `bookmarks` need the cleaned
// `pageCount`, and the fallback file name needs `title` and `format`. Keep those ahead when moving
// lines.
Book Codec<Book, void>::decode(const Json& value) {
    requireObject(value);
    Book book;
    book.id = required<UUID>(value, "id");
    book.title = required<std::string>(value, "title");
    book.titleReading = valueOr<std::string>(value, "titleReading", "");
    book.author = required<std::string>(value, "author");
    // The lower limit of 1 also protects the next line: with a count of 0 its upper bound would be
    // −1, below its lower bound, and `std::clamp` is undefined for such a range.
    book.pageCount = std::clamp<std::int64_t>(required<std::int64_t>(value, "pageCount"), 1, Book::maximumPageCount);
    // A position past the end moves to the last page: with 10 pages, a stored 12 becomes 9.
    book.currentPage = std::clamp<std::int64_t>(required<std::int64_t>(value, "currentPage"), 0, book.pageCount - 1);
    book.addedAt = required<Date>(value, "addedAt");
    book.lastReadAt = optional<Date>(value, "lastReadAt");
    book.shelfIDs = required<std::set<UUID>>(value, "shelfIDs");
    book.usesSpread = required<bool>(value, "usesSpread");
    book.coverIsSinglePage = valueOr<bool>(value, "coverIsSinglePage", true);
    book.format = valueOr<catalog::BookFormat>(value, "format", catalog::BookFormat::pdf);
    // Older records lack the file name; the title with the extension of the format as read stands in.
    auto fileName = optional<std::string>(value, "fileName");
    book.fileName = fileName ? std::move(*fileName) : catalog::defaultFileName(book.title, book.format);
    book.readingDirection =
        valueOr<catalog::ReadingDirection>(value, "readingDirection", catalog::ReadingDirection::leftToRight);
    book.archivedAt = optional<Date>(value, "deletedAt");
    book.webPages = optional<std::vector<catalog::PublicationPage>>(value, "webPages");
    book.displayMode = valueOr<catalog::ReadingDisplayMode>(value, "displayMode", catalog::ReadingDisplayMode::pages);
    book.scrollPosition = optional<catalog::PublicationPage>(value, "scrollPosition");
    book.typography = valueOr<catalog::ReadingTypography>(value, "typography", catalog::ReadingTypography());
    book.isFlagged = valueOr<bool>(value, "isFlagged", false);
    book.isFinished = valueOr<bool>(value, "isFinished", false);
    book.tagIDs = valueOr<std::set<UUID>>(value, "tagIDs", {});
    // An absent count stays absent, so `knownPageCount` can still tell an unmeasured book from a
    // measured one. A stored 0 becomes 1 and counts as measured.
    if (auto measured = optional<std::int64_t>(value, "measuredPageCount"))
        book.measuredPageCount = std::clamp<std::int64_t>(*measured, 1, Book::maximumPageCount);
    // Indices are checked against 0 alone; unlike bookmarks, a hidden page at or beyond
    // `pageCount` is kept.
    for (std::int64_t page : valueOr<std::set<std::int64_t>>(value, "hiddenPages", {})) {
        if (page >= 0) book.hiddenPages.insert(page);
    }
    book.rating = Book::clampedRating(valueOr<std::int64_t>(value, "rating", 0));
    book.review = valueOr<std::string>(value, "review", "");
    // Bookmarks outside the book are dropped and not clamped, since clamping would mark a page
    // that was never bookmarked. With 10 pages, a stored 3 and 10 leave just 3.
    for (std::int64_t page : valueOr<std::set<std::int64_t>>(value, "bookmarks", {})) {
        if (page >= 0 && page < book.pageCount) book.bookmarks.insert(page);
    }
    return book;
}

// The keys must match those in `decode` one for one. A new field goes into both functions, and
// `decode` should read it with a default so that records written before it still load.
Json Codec<Book, void>::encode(const Book& book) {
    Json object = Json::object();
    // The key differs from the member's name. Changing it on one side alone would bring archived
    // books back as unarchived, since the presence of this date is what marks a book as archived.
    putOptional(object, "deletedAt", book.archivedAt);
    object["id"] = json::encode(book.id);
    object["title"] = book.title;
    object["titleReading"] = book.titleReading;
    object["fileName"] = book.fileName;
    object["author"] = book.author;
    object["pageCount"] = book.pageCount;
    object["currentPage"] = book.currentPage;
    object["addedAt"] = json::encode(book.addedAt);
    putOptional(object, "lastReadAt", book.lastReadAt);
    object["shelfIDs"] = json::encode(book.shelfIDs);
    object["usesSpread"] = book.usesSpread;
    object["coverIsSinglePage"] = book.coverIsSinglePage;
    object["format"] = json::encode(book.format);
    object["readingDirection"] = json::encode(book.readingDirection);
    object["bookmarks"] = json::encode(book.bookmarks);
    object["typography"] = json::encode(book.typography);
    putOptional(object, "webPages", book.webPages);
    object["displayMode"] = json::encode(book.displayMode);
    putOptional(object, "scrollPosition", book.scrollPosition);
    object["tagIDs"] = json::encode(book.tagIDs);
    putOptional(object, "measuredPageCount", book.measuredPageCount);
    object["isFlagged"] = book.isFlagged;
    object["hiddenPages"] = json::encode(book.hiddenPages);
    object["rating"] = book.rating;
    object["review"] = book.review;
    object["isFinished"] = book.isFinished;
    return object;
}

}  // namespace quillary::json
