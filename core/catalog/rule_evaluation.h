#pragma once

// Which books belong to a collection that follows a rule: the test of one condition, of a whole
// rule, and of a collection's membership with its guard against collections referring to each
// other. Pure functions of catalog values.

#include <memory>
#include <set>

#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/calendar_services.h"
#include "core/catalog/catalog.h"
#include "core/catalog/collection_rule.h"
#include "core/catalog/shelf.h"

namespace quillary::catalog {

// The context of one evaluation. It refers to its catalog, which must outlive it and stay
// unchanged while it is used, and remembers folded texts and calendar windows for the length of
// the evaluation (copies share them), so that testing many books and rules folds each text once.
struct CollectionRuleContext {
    CollectionRuleContext(const Catalog& catalog, Date now, Calendar calendar);

    const Catalog* catalog;
    Date now;           // the present instant for `inLast` and `notInLast`
    Calendar calendar;  // for date arithmetic and start of day
    // Only-matching collections whose rule is being evaluated further up.
    std::set<UUID> visiting;

    // A copy that also visits `collectionID`.
    CollectionRuleContext visitingAlso(const UUID& collectionID) const;

    struct Memo;
    std::shared_ptr<Memo> memo;
};

bool conditionMatches(const Book& book, const CollectionRuleContext& context, const CollectionCondition& condition);
// Whether the rule's conditions hold under its match; the mode is not looked at. No conditions: false.
bool ruleMatches(const Book& book, const CollectionRuleContext& context, const CollectionRule& rule);
// Members of an only-matching collection are the books its rule matches now (false for a collection
// already being visited); of any other collection, the books that store its id.
bool collectionIncludes(const Book& book, const Shelf& collection, const CollectionRuleContext& context);

// A book's progress in whole percent: 0 when never read or when it has no pages; else
// (currentPage + 1) / pageCount × 100 rounded half away from zero.
std::int64_t readingProgressPercent(const Book& book);

}  // namespace quillary::catalog
