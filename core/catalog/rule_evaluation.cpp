/*
 * Decides whether a book satisfies a rule, and stores books as members of the collections that add
 * their matches. conditionMatches picks a test by field and ruleMatches combines the results; a
 * condition on another collection leads through collectionIncludes back into ruleMatches, and the
 * context's visiting set ends cycles. Contexts copied along the way share one memo, so the
 * catalog's shelves, the time and the calendar must stay the same while a context is in use. The
 * refresh evaluates all its candidates before it writes to any book.
 */
#include "core/catalog/rule_evaluation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/chunked_cow_vector.h"
#include "core/catalog/book_kind.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

// Together with std::equal_to<>, is_transparent lets the map be searched by string_view, so a hit
// builds no temporary string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace

// What one evaluation computes once: folded texts (books and needles share the folding), the
// collections by id, and the calendar windows of the conditions.
struct CollectionRuleContext::Memo {
    // Keyed by the text as given, before trimming. References to the values survive a rehash,
    // which textConditionMatches relies on: it holds the needle while folding more texts.
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> folded;
    // Disengaged until first needed, which differs from an index with no collections. The pointers
    // lead into the catalog's shelves and hold only while that list is unchanged.
    std::optional<std::unordered_map<UUID, const Shelf*>> shelvesByID;
    std::map<std::pair<CollectionCondition::TimeUnit, std::int64_t>, Date> thresholds;
    // Keyed by the seconds of the date asked about. An empty optional records that the calendar
    // gave no answer, so a failure isn't computed again either.
    std::map<double, std::optional<Date>> dayStarts;
    std::map<double, std::optional<Date>> nextDayStarts;
};

namespace {

using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;
using TimeUnit = CollectionCondition::TimeUnit;

// The text trimmed and folded for matching, computed once per evaluation.
const std::string& foldedForMatching(CollectionRuleContext::Memo& memo, std::string_view text) {
    auto it = memo.folded.find(text);
    if (it != memo.folded.end()) return it->second;
    std::string folded = normalizeForMatching(trimmingWhitespaceAndNewlines(text));
    return memo.folded.emplace(std::string(text), std::move(folded)).first->second;
}

// Gives null for an id that no shelf has, for instance when a rule still names a deleted
// collection.
const Shelf* collectionWithID(const CollectionRuleContext& context, const UUID& id) {
    auto& index = context.memo->shelvesByID;
    if (!index) {
        index.emplace();
        for (const Shelf& shelf : context.catalog->shelves) index->emplace(shelf.id, &shelf);  // the first one counts
    }
    auto it = index->find(id);
    return it == index->end() ? nullptr : it->second;
}

bool textConditionMatches(std::initializer_list<std::string_view> values, const CollectionRuleContext& context,
                          const CollectionCondition& condition) {
    CollectionRuleContext::Memo& memo = *context.memo;
    const std::string& needle = foldedForMatching(memo, condition.text);
    // At most two values (title and title reading), so a small fixed list.
    const std::string* list[2];
    std::size_t count = 0;
    for (std::string_view value : values) {
        const std::string& folded = foldedForMatching(memo, value);
        // A value that folds to nothing is left out. The count then answers isEmpty, and a missing
        // title reading cannot equal a blank needle.
        if (!folded.empty() && count < 2) list[count++] = &folded;
    }
    auto any = [&](auto&& test) {
        for (std::size_t i = 0; i < count; ++i) {
            if (test(*list[i])) return true;
        }
        return false;
    };
    auto containsNeedle = [&](const std::string& text) { return text.find(needle) != std::string::npos; };
    auto equalsNeedle = [&](const std::string& text) { return text == needle; };
    switch (condition.op) {
        // Every string contains the empty one, so without the needle test a blank condition would
        // match each book that has any text here. doesNotContain is the exact opposite and holds
        // for a blank needle.
        case Operator::contains: return !needle.empty() && any(containsNeedle);
        case Operator::doesNotContain: return needle.empty() || !any(containsNeedle);
        case Operator::is: return any(equalsNeedle);
        // No value may equal the needle: a title that differs does not help when its reading is
        // equal.
        case Operator::isNot: return !any(equalsNeedle);
        case Operator::beginsWith:
            return !needle.empty() && any([&](const std::string& text) { return text.starts_with(needle); });
        case Operator::endsWith:
            return !needle.empty() && any([&](const std::string& text) { return text.ends_with(needle); });
        case Operator::isEmpty: return count == 0;
        case Operator::isNotEmpty: return count > 0;
        default: return false;
    }
}

CalendarComponent component(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::days: return CalendarComponent::day;
        case TimeUnit::weeks: return CalendarComponent::weekOfYear;
        case TimeUnit::months: return CalendarComponent::month;
        case TimeUnit::years: return CalendarComponent::year;
    }
    return CalendarComponent::day;
}

// `now` moved back by the condition's span; `now` itself when the calendar cannot compute it.
Date inLastThreshold(const CollectionRuleContext& context, const CollectionCondition& condition) {
    // A negative number counts as 0, so the threshold cannot move past the present. With 7 days at
    // 10:00 on 15 March, it is 10:00 on 8 March, not midnight.
    std::int64_t amount = std::max<std::int64_t>(condition.number, 0);
    auto key = std::make_pair(condition.unit, amount);
    auto& thresholds = context.memo->thresholds;
    if (auto it = thresholds.find(key); it != thresholds.end()) return it->second;
    Date threshold = context.calendar.adding(component(condition.unit), -amount, context.now).value_or(context.now);
    thresholds.emplace(key, threshold);
    return threshold;
}

std::optional<Date> dayStart(const CollectionRuleContext& context, Date date) {
    auto& starts = context.memo->dayStarts;
    if (auto it = starts.find(date.secondsSinceReferenceDate); it != starts.end()) return it->second;
    std::optional<Date> start = context.calendar.startOfDay(date);
    starts.emplace(date.secondsSinceReferenceDate, start);
    return start;
}

std::optional<Date> nextDayStart(const CollectionRuleContext& context, Date date) {
    auto& starts = context.memo->nextDayStarts;
    if (auto it = starts.find(date.secondsSinceReferenceDate); it != starts.end()) return it->second;
    std::optional<Date> start = dayStart(context, date);
    // Goes through the calendar instead of adding 86,400 seconds, which would miss midnight on a
    // day when the clocks change.
    std::optional<Date> next = start ? context.calendar.adding(CalendarComponent::day, 1, *start) : std::nullopt;
    starts.emplace(date.secondsSinceReferenceDate, next);
    return next;
}

bool dateConditionMatches(const std::optional<Date>& date, const CollectionRuleContext& context,
                          const CollectionCondition& condition) {
    switch (condition.op) {
        case Operator::inLast:
        case Operator::notInLast: {
            // Without a date this is false, so notInLast holds for a book that was never opened.
            // There is no upper bound: a date in the future also counts as within the span.
            bool inLast = date && *date >= inLastThreshold(context, condition);
            return condition.op == Operator::inLast ? inLast : !inLast;
        }
        case Operator::before: {
            if (!date) return false;
            // The condition's own day belongs to neither side. For 15 March, `before` ends with 14
            // March and `after` begins at the start of 16 March; a book without a date, or a day
            // the calendar cannot compute, matches neither.
            std::optional<Date> start = dayStart(context, condition.date);
            return start && *date < *start;
        }
        case Operator::after: {
            if (!date) return false;
            std::optional<Date> next = nextDayStart(context, condition.date);
            return next && *date >= *next;
        }
        case Operator::never: return !date;
        default: return false;
    }
}

bool numberConditionMatches(std::int64_t value, const CollectionCondition& condition) {
    switch (condition.op) {
        case Operator::is: return value == condition.number;
        case Operator::atLeast: return value >= condition.number;
        case Operator::atMost: return value <= condition.number;
        default: return false;
    }
}

bool ratingConditionMatches(std::int64_t rating, const CollectionCondition& condition) {
    switch (condition.op) {
        case Operator::is: return rating == condition.number;
        case Operator::isEmpty: return rating == 0;
        // A rating of 0 means unrated, so the lower limit of 1 matters most for atMost: "at most
        // 3" takes ratings 1 to 3 and leaves unrated books out.
        case Operator::atLeast: return rating >= 1 && rating >= condition.number;
        case Operator::atMost: return rating >= 1 && rating <= condition.number;
        default: return false;
    }
}

bool tagConditionMatches(const Book& book, const CollectionCondition& condition) {
    switch (condition.op) {
        // With no tag chosen, `has` fails and doesNotHave holds, so the two stay opposites.
        case Operator::has: return condition.tagID && book.tagIDs.contains(*condition.tagID);
        case Operator::doesNotHave: return !condition.tagID || !book.tagIDs.contains(*condition.tagID);
        case Operator::hasAny: return !book.tagIDs.empty();
        case Operator::hasNone: return book.tagIDs.empty();
        default: return false;
    }
}

bool flagMatches(bool value, const CollectionCondition& condition) {
    // Any operator other than isTrue asks for false.
    return condition.op == Operator::isTrue ? value : !value;
}

}  // namespace

// Only the address of the catalog is kept, so it must outlive the context and its copies. The
// calendar is held by value.
CollectionRuleContext::CollectionRuleContext(const Catalog& catalog, Date now, Calendar calendar)
    : catalog(&catalog), now(now), calendar(std::move(calendar)), memo(std::make_shared<Memo>()) {}

CollectionRuleContext CollectionRuleContext::visitingAlso(const UUID& collectionID) const {
    // The copy has its own visiting set but shares the memo. The set thus lists the collections on
    // the path down to this point, and two sibling conditions can each enter the same collection.
    CollectionRuleContext copy = *this;
    copy.visiting.insert(collectionID);
    return copy;
}

std::int64_t readingProgressPercent(const Book& book) {
    // Without this test, an unread book of 10 pages would show 10 percent, as its first page is
    // page 0.
    if (!book.lastReadAt || book.pageCount <= 0) return 0;
    // Pages count from 0: currentPage 4 of 10 gives 50. Halves round away from zero, so the first
    // page of 8, 12.5 percent, becomes 13. The result is not capped at 100.
    double percent = static_cast<double>(book.currentPage + 1) / static_cast<double>(book.pageCount) * 100.0;
    // Only hand-made records reach beyond these; keep the rounding defined.
    constexpr double limit = 9.0e18;
    percent = std::clamp(percent, -limit, limit);
    return static_cast<std::int64_t>(std::llround(percent));
}

bool conditionMatches(const Book& book, const CollectionRuleContext& context, const CollectionCondition& condition) {
    switch (condition.field) {
        case Field::title: return textConditionMatches({book.title, book.titleReading}, context, condition);
        case Field::author: return textConditionMatches({book.author}, context, condition);
        case Field::fileName: return textConditionMatches({book.fileName}, context, condition);
        case Field::review: return textConditionMatches({book.review}, context, condition);
        case Field::tag: return tagConditionMatches(book, condition);
        case Field::kind:
            // With no kind chosen, neither `is` nor its negation matches, unlike tags and
            // collections, where the negated form holds. The format below behaves the same way.
            if (!condition.kind) return false;
            return condition.op == Operator::is ? kind(book.format) == *condition.kind
                                                : kind(book.format) != *condition.kind;
        case Field::format:
            if (!condition.format) return false;
            return condition.op == Operator::is ? book.format == *condition.format : book.format != *condition.format;
        case Field::flagged: return flagMatches(book.isFlagged, condition);
        // The answer depends on the catalog's opened books as well, which is why the refresh
        // compares those separately.
        case Field::unread: return flagMatches(context.catalog->isUnread(book), condition);
        case Field::finished: return flagMatches(book.isFinished, condition);
        case Field::bookmarks: return flagMatches(!book.bookmarks.empty(), condition);
        case Field::rating: return ratingConditionMatches(book.rating, condition);
        case Field::pages: {
            auto pages = book.knownPageCount();
            // A book whose page count is unknown fails every page condition, atMost included.
            return pages && numberConditionMatches(*pages, condition);
        }
        case Field::progress: return numberConditionMatches(readingProgressPercent(book), condition);
        case Field::dateAdded: return dateConditionMatches(book.addedAt, context, condition);
        case Field::lastOpened: return dateConditionMatches(book.lastReadAt, context, condition);
        case Field::collection: {
            const Shelf* collection = condition.shelfID ? collectionWithID(context, *condition.shelfID) : nullptr;
            // A collection that is not chosen or no longer exists contains no book, so only
            // isNotIn holds.
            if (!collection) return condition.op == Operator::isNotIn;
            bool member = collectionIncludes(book, *collection, context);
            return condition.op == Operator::isIn ? member : !member;
        }
        // Under `all` such a condition keeps the rule from matching; under `any` the other
        // conditions still decide.
        case Field::unsupported: return false;
    }
    return false;
}

bool ruleMatches(const Book& book, const CollectionRuleContext& context, const CollectionRule& rule) {
    // std::all_of is true for an empty range, so without this a rule with no conditions would
    // match every book.
    if (rule.conditions.empty()) return false;
    auto holds = [&](const CollectionCondition& condition) { return conditionMatches(book, context, condition); };
    if (rule.match == CollectionRuleMatch::all) return std::all_of(rule.conditions.begin(), rule.conditions.end(), holds);
    return std::any_of(rule.conditions.begin(), rule.conditions.end(), holds);
}

bool collectionIncludes(const Book& book, const Shelf& collection, const CollectionRuleContext& context) {
    if (collection.showsOnlyMatching()) {
        // A collection met again further down counts as not containing the book, so rules that
        // refer to each other end instead of recursing.
        if (context.visiting.contains(collection.id)) return false;
        // If A asks for membership in B and B for membership in A, testing A enters A, then B,
        // then meets A again and gets false, so the book is in neither.
        return ruleMatches(book, context.visitingAlso(collection.id), *collection.rule);
    }
    // Other collections go by stored ids alone. One that adds matches is not evaluated here: its
    // matches count once a refresh has stored them.
    return book.shelfIDs.contains(collection.id);
}

// Adds members and removes none: a book that stops matching keeps its place. Returns true only if
// a book was added; with no previous catalog every book is considered.
bool Catalog::refreshRuleMemberships(const Catalog* previous, Date now, const Calendar& calendar) {
    std::vector<const Shelf*> collections;
    for (const Shelf& shelf : shelves) {
        if (shelf.addsMatching() && !shelf.rule->conditions.empty()) collections.push_back(&shelf);
    }
    if (collections.empty()) return false;

    std::vector<std::size_t> candidates;
    // A changed shelf or tag can alter the outcome for books that are themselves unchanged, so
    // only equal lists permit looking at changed books alone. Equal sizes let the books be paired
    // by position.
    bool incremental = previous && previous->books.size() == books.size() && previous->shelves == shelves &&
                       previous->tags == tags;
    if (incremental) {
        // Chunks both catalogs share hold the same books.
        ChunkedCowVector<Book>::forEachDifference(previous->books, books,
                                                  [&](std::size_t position, const Book* before, const Book* after) {
                                                      // A different id at the same position means that
                                                      // books were moved or replaced, and the pairing no
                                                      // longer holds. Returning false ends the walk, and
                                                      // the full pass below takes over.
                                                      if (before->id != after->id) {
                                                          incremental = false;
                                                          candidates.clear();
                                                          return false;
                                                      }
                                                      if (*before != *after) candidates.push_back(position);
                                                      return true;
                                                  });
    }
    if (incremental && previous->openedBooks != openedBooks) {
        // Opening a book changes whether it is unread without changing the book itself.
        static const std::set<UUID> none;
        const std::set<UUID>& before = previous->openedBooks ? previous->openedBooks->get() : none;
        const std::set<UUID>& after = openedBooks ? openedBooks->get() : none;
        std::vector<UUID> changed;
        // Needs sorted input, which std::set provides. The result is the ids opened in just one of
        // the two catalogs.
        std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                      std::back_inserter(changed));
        if (!changed.empty()) {
            std::unordered_set<UUID> changedIDs(changed.begin(), changed.end());
            // Keeps a book that both changed and was opened from being listed twice.
            std::unordered_set<std::size_t> already(candidates.begin(), candidates.end());
            for (std::size_t position = 0; position < books.size(); ++position) {
                if (changedIDs.contains(std::as_const(books)[position].id) && !already.contains(position))
                    candidates.push_back(position);
            }
            // Restores book order after appending: a changed book at 5 and an opened one at 2 give
            // 5, 2 and then 2, 5.
            std::sort(candidates.begin(), candidates.end());
        }
    }
    // Reached with no usable previous catalog, and also when the walk above gave up midway.
    if (!incremental) {
        candidates.resize(books.size());
        for (std::size_t position = 0; position < books.size(); ++position) candidates[position] = position;
    }
    if (candidates.empty()) return false;

    // One context for the whole call: members added now count from the next call on.
    CollectionRuleContext context(*this, now, calendar);
    // Matches are noted first and stored after the loops, so the order of the collections has no
    // influence. If X adds the books in Y and Y gains a book now, X gains it on the next call.
    std::vector<std::pair<std::size_t, UUID>> recorded;
    for (const Shelf* collection : collections) {
        for (std::size_t position : candidates) {
            const Book& book = std::as_const(books)[position];
            // Members need no test, and excluded books stay out even though the rule would match
            // them.
            if (book.shelfIDs.contains(collection->id) || collection->excludedBookIDs.contains(book.id)) continue;
            if (ruleMatches(book, context, *collection->rule)) recorded.emplace_back(position, collection->id);
        }
    }
    if (recorded.empty()) return false;
    // A book matched by two collections appears twice here, once for each id.
    for (const auto& [position, collectionID] : recorded) books.mutate(position).shelfIDs.insert(collectionID);
    normalizeArrangements();
    return true;
}

}  // namespace quillary::catalog
