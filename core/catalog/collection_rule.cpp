/*
 * Supplies the operators and defaults of rule conditions, and the JSON form of conditions and
 * whole rules. A new condition made here takes whatever the caller left out from per-field tables,
 * so its default operator always suits its field. Decoding is separate from that path: it accepts
 * names it does not know and fills gaps with fixed values, without asking a clock.
 */
#include "core/catalog/collection_rule.h"

#include "base/json_fields.h"
#include "core/formats/raw_value_json.h"

namespace quillary::catalog {

namespace {

using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;

// In each of these tables the first entry is the default, because make takes the front of the
// list. Reordering a table therefore changes what new conditions start with. The arrays have
// static storage, so the spans handed out by operators stay valid.
constexpr Operator textOperators[] = {Operator::contains,   Operator::doesNotContain, Operator::is,
                                      Operator::isNot,      Operator::beginsWith,     Operator::endsWith};
constexpr Operator authorOperators[] = {Operator::contains,   Operator::doesNotContain, Operator::is,
                                        Operator::isNot,      Operator::beginsWith,     Operator::endsWith,
                                        Operator::isEmpty,    Operator::isNotEmpty};
constexpr Operator tagOperators[] = {Operator::has, Operator::doesNotHave, Operator::hasAny, Operator::hasNone};
constexpr Operator choiceOperators[] = {Operator::is, Operator::isNot};
constexpr Operator flagOperators[] = {Operator::isTrue, Operator::isFalse};
// With the default number 4, a new rating condition starts as "at least 4".
constexpr Operator ratingOperators[] = {Operator::atLeast, Operator::is, Operator::atMost, Operator::isEmpty};
// Starts with isNotEmpty, which takes no value, so a new review condition is complete without any
// text.
constexpr Operator reviewOperators[] = {Operator::isNotEmpty, Operator::isEmpty, Operator::contains,
                                        Operator::doesNotContain};
constexpr Operator dateAddedOperators[] = {Operator::inLast, Operator::notInLast, Operator::after, Operator::before};
constexpr Operator lastOpenedOperators[] = {Operator::inLast, Operator::notInLast, Operator::after, Operator::before,
                                            Operator::never};
constexpr Operator rangeOperators[] = {Operator::atLeast, Operator::atMost};
constexpr Operator collectionOperators[] = {Operator::isIn, Operator::isNotIn};
// A single entry keeps the list non-empty, which make needs for its call to front().
constexpr Operator unsupportedOperators[] = {Operator::unsupported};

}  // namespace

// An operator given in values is used as it is, without a look at the field's list, so the caller
// must choose one that fits. With empty values, the rating field gives atLeast, number 4, unit
// days and the clock's current time.
CollectionCondition CollectionCondition::make(Field field, Values values, const Clock& clock) {
    CollectionCondition condition;
    condition.id = values.id ? *values.id : UUID::random();
    condition.field = field;
    condition.op = values.op.value_or(operators(field).front());
    condition.text = std::move(values.text);
    condition.number = values.number.value_or(defaultNumber(field));
    condition.unit = values.unit;
    // The clock is asked only when no date was given, so a caller with a fixed clock gets a
    // predictable date.
    condition.date = values.date ? *values.date : clock.now();
    condition.tagID = values.tagID;
    condition.kind = values.kind;
    condition.format = values.format;
    condition.shelfID = values.shelfID;
    return condition;
}

CollectionCondition CollectionCondition::make(Field field, const Clock& clock) { return make(field, Values{}, clock); }

std::span<const Operator> CollectionCondition::operators(Field field) {
    switch (field) {
        case Field::title:
        case Field::fileName: return textOperators;
        case Field::author: return authorOperators;
        case Field::tag: return tagOperators;
        case Field::kind:
        case Field::format: return choiceOperators;
        case Field::flagged:
        case Field::unread:
        case Field::finished:
        case Field::bookmarks: return flagOperators;
        case Field::rating: return ratingOperators;
        case Field::review: return reviewOperators;
        case Field::dateAdded: return dateAddedOperators;
        case Field::lastOpened: return lastOpenedOperators;
        case Field::pages:
        case Field::progress: return rangeOperators;
        case Field::collection: return collectionOperators;
        case Field::unsupported: return unsupportedOperators;
    }
    // Reached only by a value outside the enumerators; it keeps the promise that the list is never
    // empty.
    return unsupportedOperators;
}

// These numbers pair with the first operator of each field: pages starts as "at least 100" and
// dateAdded as "in the last 7 days". Fields that use no number also get 7, the same value as the
// member's initializer.
std::int64_t CollectionCondition::defaultNumber(Field field) {
    switch (field) {
        case Field::rating: return 4;
        case Field::pages:
        case Field::progress: return 100;
        default: return 7;
    }
}

// Operators not listed count as taking a value, so a new operator that needs none must be added to
// the false group.
bool CollectionCondition::takesValue(Operator op) {
    switch (op) {
        case Operator::isEmpty:
        case Operator::isNotEmpty:
        case Operator::hasAny:
        case Operator::hasNone:
        case Operator::isTrue:
        case Operator::isFalse:
        case Operator::never:
        case Operator::unsupported: return false;
        default: return true;
    }
}

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::CollectionCondition;
using catalog::CollectionRule;
namespace detail = catalog::detail;

catalog::CollectionRuleMode Codec<catalog::CollectionRuleMode, void>::decode(const Json& value) {
    return detail::decodeRawValue<catalog::CollectionRuleMode>(value);
}
Json Codec<catalog::CollectionRuleMode, void>::encode(catalog::CollectionRuleMode value) {
    return detail::encodeRawValue(value);
}

catalog::CollectionRuleMatch Codec<catalog::CollectionRuleMatch, void>::decode(const Json& value) {
    return detail::decodeRawValue<catalog::CollectionRuleMatch>(value);
}
Json Codec<catalog::CollectionRuleMatch, void>::encode(catalog::CollectionRuleMatch value) {
    return detail::encodeRawValue(value);
}

// The condition decoder does not read its field through this function; it calls fromRawValue
// itself so that an unknown name can become unsupported.
CollectionCondition::Field Codec<CollectionCondition::Field, void>::decode(const Json& value) {
    return detail::decodeRawValue<CollectionCondition::Field>(value);
}
Json Codec<CollectionCondition::Field, void>::encode(CollectionCondition::Field value) {
    return detail::encodeRawValue(value);
}

CollectionCondition::Operator Codec<CollectionCondition::Operator, void>::decode(const Json& value) {
    return detail::decodeRawValue<CollectionCondition::Operator>(value);
}
Json Codec<CollectionCondition::Operator, void>::encode(CollectionCondition::Operator value) {
    return detail::encodeRawValue(value);
}

CollectionCondition::TimeUnit Codec<CollectionCondition::TimeUnit, void>::decode(const Json& value) {
    return detail::decodeRawValue<CollectionCondition::TimeUnit>(value);
}
Json Codec<CollectionCondition::TimeUnit, void>::encode(CollectionCondition::TimeUnit value) {
    return detail::encodeRawValue(value);
}

CollectionCondition Codec<CollectionCondition, void>::decode(const Json& value) {
    requireObject(value);
    CollectionCondition condition;
    auto id = optional<UUID>(value, "id");
    // A condition stored without an id gets a new one on each read, so two reads of the same
    // record compare unequal.
    condition.id = id ? *id : UUID::random();
    // A name this version does not know stands for a condition of a newer version.
    condition.field = catalog::fromRawValue<CollectionCondition::Field>(required<std::string>(value, "field"))
                          .value_or(CollectionCondition::Field::unsupported);
    // Only the name may be unknown; the "op" key itself is still required, just like "field"
    // above.
    condition.op = catalog::fromRawValue<CollectionCondition::Operator>(required<std::string>(value, "op"))
                       .value_or(CollectionCondition::Operator::unsupported);
    condition.text = valueOr<std::string>(value, "text", "");
    // The field has to be decoded before this line because the default depends on it: a rating
    // without a number reads as 4, while an unsupported field gets 7.
    condition.number = valueOr<std::int64_t>(value, "number", CollectionCondition::defaultNumber(condition.field));
    condition.unit = detail::lenientRawValue<CollectionCondition::TimeUnit>(value, "unit")
                         .value_or(CollectionCondition::TimeUnit::days);
    // A missing date becomes the default Date and not the current time as in make, so the result
    // does not depend on when the record is read.
    condition.date = valueOr<Date>(value, "date", Date());
    condition.tagID = optional<UUID>(value, "tagID");
    condition.kind = detail::lenientRawValue<catalog::BookKind>(value, "kind");
    condition.format = detail::lenientRawValue<catalog::BookFormat>(value, "format");
    condition.shelfID = optional<UUID>(value, "shelfID");
    return condition;
}

// Text, number, unit and date are written whatever the operator is, so values that the current
// operator ignores are still kept in the record. The optional values go through putOptional
// instead.
Json Codec<CollectionCondition, void>::encode(const CollectionCondition& condition) {
    Json object = Json::object();
    object["id"] = json::encode(condition.id);
    object["field"] = json::encode(condition.field);
    object["op"] = json::encode(condition.op);
    object["text"] = condition.text;
    object["number"] = condition.number;
    object["unit"] = json::encode(condition.unit);
    object["date"] = json::encode(condition.date);
    putOptional(object, "tagID", condition.tagID);
    putOptional(object, "kind", condition.kind);
    putOptional(object, "format", condition.format);
    putOptional(object, "shelfID", condition.shelfID);
    return object;
}

// A match this version does not know reads as `all`; missing conditions as none.
const auto collectionRuleFields =
    fields(field::required("mode", &CollectionRule::mode),
           field::lenient("match", &CollectionRule::match, catalog::CollectionRuleMatch::all),
           field::optional("conditions", &CollectionRule::conditions, {}));
// Builds the rule's decode and encode from the table above, so a new member of CollectionRule
// needs an entry there to be stored.
QUILLARY_JSON_FIELD_CODEC(CollectionRule, collectionRuleFields)

}  // namespace quillary::json
