/*
 * Decides whether a book passes the listing filter. Unset criteria are skipped, and the first one
 * that fails rejects the book.
 */
#include "core/catalog/book_filter.h"

namespace quillary::catalog {

// The limits belong to the lower class: 50 pages is short, 51 and 200 are medium, 201 is long.
bool contains(BookLength length, std::int64_t pageCount) {
    switch (length) {
        case BookLength::short_: return pageCount <= BookLengthLimits::shortMaximum;
        case BookLength::medium:
            return pageCount > BookLengthLimits::shortMaximum && pageCount <= BookLengthLimits::mediumMaximum;
        case BookLength::long_: return pageCount > BookLengthLimits::mediumMaximum;
    }
    return false;
}

Date start(BookPeriod period, Date now, const Calendar& calendar) {
    std::optional<Date> result;
    switch (period) {
        case BookPeriod::today: result = calendar.startOfDay(now); break;
        case BookPeriod::week: result = calendar.adding(CalendarComponent::day, -7, now); break;
        case BookPeriod::month: result = calendar.adding(CalendarComponent::day, -30, now); break;
        case BookPeriod::year: result = calendar.adding(CalendarComponent::year, -1, now); break;
    }
    return result.value_or(now);
}

// Looks at whether a criterion is set, not at its value, so a rating of 0 counts as active. The
// listing skips `matches` when this is false.
bool BookFilter::isActive() const {
    return kind || length || added || opened || rating || unfinishedOnly;
}

bool BookFilter::matches(const Book& book, Date now, const Calendar& calendar) const {
    if (kind && catalog::kind(book.format) != *kind) return false;
    if (length) {
        auto pages = book.knownPageCount();
        if (!pages || !contains(*length, *pages)) return false;
    }
    if (added && book.addedAt < start(*added, now, calendar)) return false;
    // A book that was never opened fails every period.
    if (opened && (!book.lastReadAt || *book.lastReadAt < start(*opened, now, calendar))) return false;
    if (rating) {
        // Unrated books hold 0, so a limit of 0 would let them through; raising it to 1 keeps
        // rated books only.
        std::int64_t least = *rating <= 0 ? 1 : *rating;
        if (book.rating < least) return false;
    }
    if (unfinishedOnly && book.isFinished) return false;
    return true;
}

}  // namespace quillary::catalog
