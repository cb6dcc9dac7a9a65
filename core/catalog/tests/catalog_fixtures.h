/*
 * Builds books, collections, rules and id lists from small numbers, so that tests can name records
 * briefly and compare whole catalogs. The same number gives the same id each time, which lets an
 * expectation rebuild an id instead of storing it. The builders return plain values and do not
 * touch a catalog; a test puts them in and brings the arrangements in line itself.
 */
#pragma once

// Small catalogs for the tests of the catalog operations.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalog/calendar_services.h"
#include "core/catalog/catalog.h"
#include "core/catalog/tests/test_support.h"

namespace quillary::catalog::testing {

// At the default noon UTC it is 21:00 in Tokyo, so the day is the same in both zones.
inline Date referenceDay(int day, int hour = 12) { return utc(2024, 3, static_cast<unsigned>(day), hour); }

// A PDF book with id n, added on March n of 2024 (UTC noon) unless told otherwise.
inline Book bookNumber(std::uint8_t n, std::string title = {}, std::set<UUID> shelfIDs = {}) {
    Book book;
    book.id = idNumber(n);
    book.title = title.empty() ? "Book " + std::to_string(n) : std::move(title);
    book.author = "Author " + std::to_string(n);
    // Built from the finished title, so the title has to be set first.
    book.fileName = book.title + ".pdf";
    book.pageCount = 100;
    // The remainder keeps the day valid in March for larger numbers, and the lower bound replaces
    // day 0: 28 gives the 1st and 40 gives the 12th.
    book.addedAt = referenceDay(std::max(1, n % 28));
    book.shelfIDs = std::move(shelfIDs);
    return book;
}

// Ids of collections and tags start at 100 and 200 so they never meet book ids.
inline UUID shelfNumber(std::uint8_t n) { return idNumber(static_cast<std::uint8_t>(100 + n)); }
// The sum has to stay within a byte, so n may go up to 55.
inline UUID tagNumber(std::uint8_t n) { return idNumber(static_cast<std::uint8_t>(200 + n)); }

inline Shelf manualShelf(std::uint8_t n, std::string title = {}) {
    Shelf shelf;
    shelf.id = shelfNumber(n);
    shelf.title = title.empty() ? "Collection " + std::to_string(n) : std::move(title);
    return shelf;
}

inline Shelf ruleShelf(std::uint8_t n, CollectionRuleMode mode, std::vector<CollectionCondition> conditions,
                       CollectionRuleMatch match = CollectionRuleMatch::all) {
    Shelf shelf = manualShelf(n);
    shelf.rule = CollectionRule{mode, match, std::move(conditions)};
    return shelf;
}

// The operator argument replaces one already set in values. Date and id are filled in when left
// empty, with noon on 1 March and id 250, so conditions built alike compare equal; a test that
// needs distinct ids has to pass them.
inline CollectionCondition condition(CollectionCondition::Field field, CollectionCondition::Operator op,
                                     CollectionCondition::Values values = {}) {
    values.op = op;
    if (!values.date) values.date = referenceDay(1);
    if (!values.id) values.id = idNumber(250);
    return CollectionCondition::make(field, std::move(values));
}

inline std::vector<UUID> ids(std::initializer_list<int> numbers) {
    std::vector<UUID> result;
    for (int n : numbers) result.push_back(idNumber(static_cast<std::uint8_t>(n)));
    return result;
}

inline std::vector<UUID> idsOf(const std::vector<Book>& books) {
    std::vector<UUID> result;
    for (const Book& book : books) result.push_back(book.id);
    return result;
}
inline std::vector<UUID> idsOf(const ChunkedCowVector<Book>& books) { return idsOf(books.toVector()); }

inline Calendar tokyoCalendar() { return *Calendar::inTimeZone("Asia/Tokyo"); }

// An instant given as Tokyo wall-clock time (UTC+9 all year).
inline Date tokyo(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
    // The wall-clock time is first read as UTC and then moved back nine hours: 01:00 on 11 March
    // becomes 16:00 UTC on the 10th.
    return utc(year, month, day, hour, minute).addingSeconds(-9 * 3600);
}

}  // namespace quillary::catalog::testing
