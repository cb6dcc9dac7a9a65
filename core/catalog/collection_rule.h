#pragma once

// The rule of an automatic collection: a mode, a match and an ordered list of conditions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/uuid.h"
#include "core/formats/book_format.h"
#include "core/catalog/book_kind.h"
#include "base/json_fwd.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog {

struct BookFilter;
struct CollectionRule;

enum class CollectionRuleMode : std::uint8_t {
    addMatching,   // matching books are added to the stored members and stay when they stop matching
    onlyMatching,  // the members are exactly the books that match at the moment of asking
};

template <>
struct RawValues<CollectionRuleMode> {
    static constexpr std::array<std::string_view, 2> texts = {"addMatching", "onlyMatching"};
};

enum class CollectionRuleMatch : std::uint8_t { all, any };

template <>
struct RawValues<CollectionRuleMatch> {
    static constexpr std::array<std::string_view, 2> texts = {"all", "any"};
};

struct CollectionCondition {
    enum class Field : std::uint8_t {
        title,
        author,
        fileName,
        tag,
        kind,
        format,
        flagged,
        unread,
        finished,
        rating,
        review,
        dateAdded,
        lastOpened,
        pages,
        progress,
        bookmarks,
        collection,
        unsupported,  // a field written by a newer version
    };

    enum class Operator : std::uint8_t {
        contains,
        doesNotContain,
        is,
        isNot,
        beginsWith,
        endsWith,
        isEmpty,
        isNotEmpty,
        has,
        doesNotHave,
        hasAny,
        hasNone,
        isTrue,
        isFalse,
        atLeast,
        atMost,
        inLast,
        notInLast,
        before,
        after,
        never,
        isIn,
        isNotIn,
        unsupported,  // an operator written by a newer version
    };

    enum class TimeUnit : std::uint8_t { days, weeks, months, years };

    UUID id;
    Field field = Field::title;
    Operator op = Operator::contains;
    std::string text;
    std::int64_t number = 7;
    TimeUnit unit = TimeUnit::days;
    Date date;
    std::optional<UUID> tagID;
    std::optional<BookKind> kind;
    std::optional<BookFormat> format;
    std::optional<UUID> shelfID;

    // What a new condition may be given; whatever is left out takes its default.
    struct Values {
        std::optional<UUID> id{};                // a new random UUID
        std::optional<Operator> op{};            // the field's first operator
        std::string text{};
        std::optional<std::int64_t> number{};    // the field's default number
        TimeUnit unit = TimeUnit::days;
        std::optional<Date> date{};              // now
        std::optional<UUID> tagID{};
        std::optional<BookKind> kind{};
        std::optional<BookFormat> format{};
        std::optional<UUID> shelfID{};
    };
    static CollectionCondition make(Field field, Values values, const Clock& clock = Clock::system());
    static CollectionCondition make(Field field, const Clock& clock = Clock::system());

    // The operators offered for a field, its default first; never empty.
    static std::span<const Operator> operators(Field field);
    // 4 for rating, 100 for pages and progress, 7 otherwise.
    static std::int64_t defaultNumber(Field field);
    // Whether the operator compares against a value the condition carries.
    static bool takesValue(Operator op);

    // The only-matching, match-all rule that lists what a listing shows: its collection, search
    // text, tag, flag and filter, each as conditions (defined in rule_editing.cpp).
    static CollectionRule fromListing(const BookFilter& filter, const std::optional<UUID>& tagFilter, bool flaggedOnly,
                                      std::string_view search, const std::optional<UUID>& shelfID,
                                      const Clock& clock = Clock::system());
    // Another field, with that field's first operator and default number; the other values stay.
    void setField(Field newField);

    friend bool operator==(const CollectionCondition&, const CollectionCondition&) = default;
};

struct CollectionRule {
    CollectionRuleMode mode = CollectionRuleMode::addMatching;
    CollectionRuleMatch match = CollectionRuleMatch::all;
    std::vector<CollectionCondition> conditions;  // evaluated in order; none matches no book

    friend bool operator==(const CollectionRule&, const CollectionRule&) = default;
};

// The field picker never offers `unsupported`.
template <>
struct RawValues<CollectionCondition::Field> {
    static constexpr std::array<std::string_view, 18> texts = {
        "title",     "author",    "fileName",   "tag",   "kind",     "format",    "flagged",
        "unread",    "finished",  "rating",     "review", "dateAdded", "lastOpened", "pages",
        "progress",  "bookmarks", "collection", "unsupported",
    };
    static constexpr std::size_t listedCount = 17;
};

template <>
struct RawValues<CollectionCondition::Operator> {
    static constexpr std::array<std::string_view, 24> texts = {
        "contains", "doesNotContain", "is",      "isNot",     "beginsWith", "endsWith", "isEmpty",   "isNotEmpty",
        "has",      "doesNotHave",    "hasAny",  "hasNone",   "isTrue",     "isFalse",  "atLeast",   "atMost",
        "inLast",   "notInLast",      "before",  "after",     "never",      "isIn",     "isNotIn",   "unsupported",
    };
};

template <>
struct RawValues<CollectionCondition::TimeUnit> {
    static constexpr std::array<std::string_view, 4> texts = {"days", "weeks", "months", "years"};
};

}  // namespace quillary::catalog

namespace quillary::json {
template <>
struct Codec<catalog::CollectionRuleMode, void> {
    static catalog::CollectionRuleMode decode(const Json& value);
    static Json encode(catalog::CollectionRuleMode value);
};
template <>
struct Codec<catalog::CollectionRuleMatch, void> {
    static catalog::CollectionRuleMatch decode(const Json& value);
    static Json encode(catalog::CollectionRuleMatch value);
};
template <>
struct Codec<catalog::CollectionCondition::Field, void> {
    static catalog::CollectionCondition::Field decode(const Json& value);
    static Json encode(catalog::CollectionCondition::Field value);
};
template <>
struct Codec<catalog::CollectionCondition::Operator, void> {
    static catalog::CollectionCondition::Operator decode(const Json& value);
    static Json encode(catalog::CollectionCondition::Operator value);
};
template <>
struct Codec<catalog::CollectionCondition::TimeUnit, void> {
    static catalog::CollectionCondition::TimeUnit decode(const Json& value);
    static Json encode(catalog::CollectionCondition::TimeUnit value);
};
// A field or operator text this version does not know reads as `unsupported`, and is written back as such.
template <>
struct Codec<catalog::CollectionCondition, void> {
    static catalog::CollectionCondition decode(const Json& value);
    static Json encode(const catalog::CollectionCondition& value);
};
template <>
struct Codec<catalog::CollectionRule, void> {
    static catalog::CollectionRule decode(const Json& value);
    static Json encode(const catalog::CollectionRule& value);
};
}  // namespace quillary::json
