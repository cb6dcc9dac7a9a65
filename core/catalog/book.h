#pragma once

// One library item and its reading state.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/cow_vector.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/formats/book_format.h"
#include "base/json_fwd.h"
#include "core/catalog/publication_page.h"
#include "core/formats/raw_values.h"
#include "core/catalog/reading_typography.h"

namespace quillary::catalog {

enum class ReadingDirection : std::uint8_t { leftToRight, rightToLeft, vertical };

template <>
struct RawValues<ReadingDirection> {
    static constexpr std::array<std::string_view, 3> texts = {"leftToRight", "rightToLeft", "vertical"};
};

enum class ReadingDisplayMode : std::uint8_t { pages, scroll };

template <>
struct RawValues<ReadingDisplayMode> {
    static constexpr std::array<std::string_view, 2> texts = {"pages", "scroll"};
};

struct Book {
    static constexpr std::int64_t maximumRating = 5;
    // Page counts read from stored or received records are limited to this, so a bad value
    // cannot make the readers' per-page work unbounded.
    static constexpr std::int64_t maximumPageCount = 1'000'000;

    UUID id;
    std::string title;
    std::string titleReading;  // the pronunciation of the title, for sorting and section letters; empty when none
    std::string fileName;      // the name the file had when added
    std::string author;
    std::int64_t pageCount = 1;    // at least 1
    std::int64_t currentPage = 0;  // 0 … pageCount − 1
    Date addedAt;
    std::optional<Date> lastReadAt;
    std::set<UUID> shelfIDs;
    bool coverIsSinglePage = true;
    bool usesSpread = true;
    BookFormat format = BookFormat::pdf;
    ReadingDirection readingDirection = ReadingDirection::leftToRight;
    std::optional<Date> archivedAt;      // stored under "deletedAt"
    std::set<std::int64_t> bookmarks;    // page indices within 0 … pageCount − 1
    ReadingTypography typography;
    std::optional<CowVector<PublicationPage>> webPages;  // absent until measured; copies share the list
    ReadingDisplayMode displayMode = ReadingDisplayMode::pages;
    std::optional<PublicationPage> scrollPosition;
    bool isFlagged = false;
    std::set<UUID> tagIDs;
    std::optional<std::int64_t> measuredPageCount;  // at least 1 when present
    std::set<std::int64_t> hiddenPages;             // never negative
    std::int64_t rating = 0;                        // 0 … 5; 0 means not rated
    std::string review;
    bool isFinished = false;

    // A newly imported file, added now.
    static Book create(UUID id, std::string title, std::string author, std::int64_t pageCount,
                       std::set<UUID> shelfIDs, BookFormat format, std::optional<std::string> fileName = std::nullopt,
                       const Clock& clock = Clock::system());

    // pageCount for books held as fixed pages, else the measured count (absent until measured).
    std::optional<std::int64_t> knownPageCount() const;
    // (currentPage + 1) / pageCount; 0 for a record whose page count is not positive.
    double progress() const;
    // The name of the book's file in the library's Books folder: "<UUID>.<stored extension>".
    std::string storedFileName() const;
    // The first character of the reading key, upper-cased, or "#" (see BookOrdering).
    std::string sectionLetter() const;

    static std::int64_t clampedRating(std::int64_t rating);

    // Installs a newly measured page list and carries the current page and bookmarks over to it
    // (defined in page_positions.cpp). previousPaths: one chapter path per page of the pagination
    // the page numbers refer to, for a book that holds no stored page list yet.
    void replaceWebPages(const std::vector<PublicationPage>& pages, const std::vector<std::string>& previousPaths);
    // The page of `pages` that corresponds to `index` of the previous pagination, or to `location`.
    std::int64_t remapPage(std::int64_t index, const std::optional<PublicationPage>& location,
                           const std::vector<std::string>& previousPaths,
                           const std::vector<PublicationPage>& pages) const;

    friend bool operator==(const Book&, const Book&) = default;
};

// The drawn thickness of a book: books of 300 pages or more are drawn equally thick.
struct BookThickness {
    static constexpr std::int64_t maximumPageCount = 300;
    // 0 for one page (or fewer), 1 for 300 pages and more.
    static double fraction(std::int64_t pageCount);
};

}  // namespace quillary::catalog

namespace quillary::json {
template <>
struct Codec<catalog::ReadingDirection, void> {
    static catalog::ReadingDirection decode(const Json& value);
    static Json encode(catalog::ReadingDirection value);
};
template <>
struct Codec<catalog::ReadingDisplayMode, void> {
    static catalog::ReadingDisplayMode decode(const Json& value);
    static Json encode(catalog::ReadingDisplayMode value);
};
// Keys missing from records of older versions take their defaults; some values are cleaned on reading.
template <>
struct Codec<catalog::Book, void> {
    static catalog::Book decode(const Json& value);
    static Json encode(const catalog::Book& value);
};
}  // namespace quillary::json
