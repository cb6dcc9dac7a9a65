#pragma once

// The listing filter: kind, length, date added, last opened, rating and unfinished only.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/date.h"
#include "core/catalog/book.h"
#include "core/catalog/book_kind.h"
#include "core/catalog/calendar_services.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog {

// Classes of page count; `short` and `long` are C++ keywords, hence the underscores.
enum class BookLength : std::uint8_t { short_, medium, long_ };

template <>
struct RawValues<BookLength> {
    static constexpr std::array<std::string_view, 3> texts = {"short", "medium", "long"};
};

struct BookLengthLimits {
    static constexpr std::int64_t shortMaximum = 50;
    static constexpr std::int64_t mediumMaximum = 200;
};

bool contains(BookLength length, std::int64_t pageCount);

// A window that ends now.
enum class BookPeriod : std::uint8_t { today, week, month, year };

template <>
struct RawValues<BookPeriod> {
    static constexpr std::array<std::string_view, 4> texts = {"today", "week", "month", "year"};
};

// today: local midnight; week: now − 7 days; month: now − 30 days; year: now − 1 year.
// When the calendar cannot compute the shifted date, the start is `now` itself.
Date start(BookPeriod period, Date now, const Calendar& calendar);

struct BookFilter {
    // Every member has an initialiser so that designated initialisers may name just the criteria they set.
    std::optional<BookKind> kind{};
    std::optional<BookLength> length{};
    std::optional<BookPeriod> added{};
    std::optional<BookPeriod> opened{};
    std::optional<std::int64_t> rating{};  // 0 or less: rated books only; n ≥ 1: rated n or more
    bool unfinishedOnly = false;

    bool isActive() const;
    // Whether the book passes every set criterion; periods start from this one `now` and calendar.
    bool matches(const Book& book, Date now, const Calendar& calendar) const;

    friend bool operator==(const BookFilter&, const BookFilter&) = default;
};

}  // namespace quillary::catalog
