/*
 * Turns the state of a book listing into a collection rule, resets a condition whose field
 * changes, and applies rules to a catalog. Each evaluation here runs in a CollectionRuleContext
 * built for that call from the given time and calendar. Replacing an edited collection first moves
 * membership between the books' stored shelf ids and the rule, which needs the old shelf, then
 * overwrites the shelf and refreshes memberships.
 */
#include <algorithm>
#include <utility>

#include "core/catalog/book_filter.h"
#include "core/catalog/catalog.h"
#include "core/catalog/catalog_internal.h"
#include "core/catalog/collection_rule.h"
#include "core/catalog/rule_evaluation.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;
using TimeUnit = CollectionCondition::TimeUnit;

struct Span {
    std::int64_t number;
    TimeUnit unit;
};

// The spans count back from the present moment, not from a calendar boundary: with `today`, a book
// added 20 hours ago still matches after midnight, and `month` means 30 days.
Span spanOf(BookPeriod period) {
    switch (period) {
        case BookPeriod::today: return {1, TimeUnit::days};
        case BookPeriod::week: return {7, TimeUnit::days};
        case BookPeriod::month: return {30, TimeUnit::days};
        case BookPeriod::year: return {1, TimeUnit::years};
    }
    return {1, TimeUnit::days};
}

}  // namespace

CollectionRule CollectionCondition::fromListing(const BookFilter& filter, const std::optional<UUID>& tagFilter,
                                                bool flaggedOnly, std::string_view search,
                                                const std::optional<UUID>& shelfID, const Clock& clock) {
    const Date now = clock.now();
    CollectionRule rule{CollectionRuleMode::onlyMatching, CollectionRuleMatch::all, {}};
    auto add = [&](Field field, Operator op, Values values = {}) {
        values.op = op;
        // Callers fill in just the operand their condition uses; the number falls back to 7 and
        // the date to the present before make sees them.
        if (!values.number) values.number = 7;
        values.date = now;
        rule.conditions.push_back(make(field, std::move(values), clock));
    };
    if (shelfID) add(Field::collection, Operator::isIn, {.shelfID = shelfID});
    // A blank search adds no condition. A `contains` with a blank text matches no book, and as all
    // conditions must hold, it would empty the whole collection.
    if (std::string text = trimmingWhitespaceAndNewlines(search); !text.empty())
        add(Field::title, Operator::contains, {.text = std::move(text)});
    if (tagFilter) add(Field::tag, Operator::has, {.tagID = tagFilter});
    if (flaggedOnly) add(Field::flagged, Operator::isTrue);
    if (filter.kind) add(Field::kind, Operator::is, {.kind = filter.kind});
    if (filter.length) {
        switch (*filter.length) {
            case BookLength::short_:
                add(Field::pages, Operator::atMost, {.number = BookLengthLimits::shortMaximum});
                break;
            case BookLength::medium:
                // Both bounds are inclusive, so the +1 keeps neighbouring lengths apart: were the
                // short maximum 100, short would end at 100 and medium start at 101.
                add(Field::pages, Operator::atLeast, {.number = BookLengthLimits::shortMaximum + 1});
                add(Field::pages, Operator::atMost, {.number = BookLengthLimits::mediumMaximum});
                break;
            case BookLength::long_:
                add(Field::pages, Operator::atLeast, {.number = BookLengthLimits::mediumMaximum + 1});
                break;
        }
    }
    if (filter.added) {
        Span span = spanOf(*filter.added);
        add(Field::dateAdded, Operator::inLast, {.number = span.number, .unit = span.unit});
    }
    if (filter.opened) {
        Span span = spanOf(*filter.opened);
        add(Field::lastOpened, Operator::inLast, {.number = span.number, .unit = span.unit});
    }
    if (filter.rating) add(Field::rating, Operator::atLeast, {.number = *filter.rating});
    if (filter.unfinishedOnly) add(Field::finished, Operator::isFalse);
    return rule;
}

void CollectionCondition::setField(Field newField) {
    if (field == newField) return;
    field = newField;
    // The old operator may not exist for the new field, so the first one offered is taken. The
    // other operands, such as text and date, stay as they were.
    op = operators(newField).front();
    number = defaultNumber(newField);
}

bool Catalog::isInCollection(const Book& book, const Shelf& collection, Date now, const Calendar& calendar) const {
    CollectionRuleContext context(*this, now, calendar);
    return collectionIncludes(book, collection, context);
}

std::vector<Book> Catalog::booksMatchingRule(const CollectionRule& rule, Date now, const Calendar& calendar) const {
    std::vector<Book> matching;
    if (rule.conditions.empty()) return matching;
    CollectionRuleContext context(*this, now, calendar);
    for (const Book& book : books) {
        if (ruleMatches(book, context, rule)) matching.push_back(book);
    }
    return matching;
}

void Catalog::updateCollection(const Shelf& edited, Date now, const Calendar& calendar) {
    Shelf* stored = detail::firstShelf(*this, edited.id);
    if (!stored) return;
    std::string title = trimmingWhitespaceAndNewlines(edited.title);
    // A blank title drops the whole edit, not just the title.
    if (title.empty()) return;

    if (stored->showsOnlyMatching() && !edited.showsOnlyMatching()) {
        // The books the collection showed become its stored members.
        CollectionRuleContext context = CollectionRuleContext(*this, now, calendar).visitingAlso(stored->id);
        std::vector<std::size_t> matched;
        for (std::size_t position = 0; position < books.size(); ++position) {
            // The stored rule decides here, not the edited one. Positions are collected first, so
            // the whole evaluation sees the books unchanged.
            if (ruleMatches(std::as_const(books)[position], context, *stored->rule)) matched.push_back(position);
        }
        for (std::size_t position : matched) books.mutate(position).shelfIDs.insert(stored->id);
    } else if (edited.showsOnlyMatching()) {
        // A collection that shows only matches ignores stored ids. Left in place, they would come
        // back as members if it later stopped being one.
        for (std::size_t position = 0; position < books.size(); ++position) {
            if (std::as_const(books)[position].shelfIDs.contains(stored->id))
                books.mutate(position).shelfIDs.erase(stored->id);
        }
    }

    // Exclusions carry over only if the collection adds matches both before and after the edit;
    // otherwise the set starts empty.
    bool keepsExclusions = stored->addsMatching() && edited.addsMatching();
    Shelf replaced{stored->id, std::move(title), edited.icon, edited.iconColor, stored->isFlagged, edited.rule,
                   keepsExclusions ? edited.excludedBookIDs : std::set<UUID>{}};
    *stored = std::move(replaced);

    // Needed here because the refresh below normalizes only when it has added a member. Its null
    // argument makes it consider every book, as the new rule may match any of them.
    normalizeArrangements();
    refreshRuleMemberships(nullptr, now, calendar);
}

}  // namespace quillary::catalog
