#include "app/library_views/model/condition_editor_model.h"

#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "platform/ui/model/texts.h"

namespace quillary::library_views {

namespace {

constexpr std::array<Field, 17> conditionOfferedFields = {
    Field::title,      Field::author, Field::fileName, Field::tag,       Field::kind,       Field::format,
    Field::flagged,    Field::unread, Field::finished, Field::rating,    Field::review,     Field::dateAdded,
    Field::lastOpened, Field::pages,  Field::progress, Field::bookmarks, Field::collection,
};

struct ConditionNumberFormat {
    UNumberFormat* format = nullptr;
    ~ConditionNumberFormat() {
        if (format) unum_close(format);
    }
};

// A decimal integer format of the current locale, or none when ICU cannot make one.
std::unique_ptr<ConditionNumberFormat> conditionIntegerFormat() {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<ConditionNumberFormat>();
    made->format = unum_open(UNUM_DECIMAL, nullptr, 0, uloc_getDefault(), nullptr, &status);
    if (U_FAILURE(status) || !made->format) return nullptr;
    unum_setAttribute(made->format, UNUM_PARSE_INT_ONLY, 1);
    unum_setAttribute(made->format, UNUM_MAX_FRACTION_DIGITS, 0);
    return made;
}

}  // namespace

std::string fieldLabel(Field field) {
    switch (field) {
        case Field::title: return ui::text("Title");
        case Field::author: return ui::text("Author");
        case Field::fileName: return ui::text("File Name");
        case Field::tag: return ui::text("Tag");
        case Field::kind: return ui::text("File Type");
        case Field::format: return ui::text("File Format");
        case Field::flagged: return ui::text("Flagged");
        case Field::unread: return ui::text("Unread");
        case Field::finished: return ui::text("Finished");
        case Field::rating: return ui::text("Rating");
        case Field::review: return ui::text("Review");
        case Field::dateAdded: return ui::text("Date Added");
        case Field::lastOpened: return ui::text("Last Opened");
        case Field::pages: return ui::text("Pages");
        case Field::progress: return ui::text("Reading Progress");
        case Field::bookmarks: return ui::text("Has Bookmarks");
        case Field::collection: return ui::text("Collection");
        case Field::unsupported: break;
    }
    return ui::text("Condition from a Newer Version");
}

std::string_view fieldSymbol(Field field) {
    switch (field) {
        case Field::title: return "textformat";
        case Field::author: return "person";
        case Field::fileName: return "doc";
        case Field::tag: return "tag";
        case Field::kind: return "doc.on.doc";
        case Field::format: return "doc.badge.gearshape";
        case Field::flagged: return "flag";
        case Field::unread: return "circle.fill";
        case Field::finished: return "checkmark.seal";
        case Field::rating: return "star";
        case Field::review: return "text.bubble";
        case Field::dateAdded: return "calendar.badge.plus";
        case Field::lastOpened: return "clock";
        case Field::pages: return "book.pages";
        case Field::progress: return "chart.bar";
        case Field::bookmarks: return "bookmark";
        case Field::collection: return "square.stack";
        case Field::unsupported: break;
    }
    return "questionmark.circle";
}

std::string operatorLabel(Operator op, Field field) {
    switch (op) {
        case Operator::contains: return ui::text("contains");
        case Operator::doesNotContain: return ui::text("does not contain");
        case Operator::is: return ui::text("is");
        case Operator::isNot: return ui::text("is not");
        case Operator::beginsWith: return ui::text("begins with");
        case Operator::endsWith: return ui::text("ends with");
        case Operator::isEmpty: return ui::text(field == Field::rating ? "not rated" : "is empty");
        case Operator::isNotEmpty: return ui::text(field == Field::review ? "is written" : "is not empty");
        case Operator::has: return ui::text("includes");
        case Operator::doesNotHave: return ui::text("does not include");
        case Operator::hasAny: return ui::text("has any tag");
        case Operator::hasNone: return ui::text("has no tags");
        case Operator::isTrue: return ui::text("Yes");
        case Operator::isFalse: return ui::text("No");
        case Operator::atLeast: return ui::text("at least");
        case Operator::atMost: return ui::text("at most");
        case Operator::inLast: return ui::text("in the last");
        case Operator::notInLast: return ui::text("not in the last");
        case Operator::before: return ui::text("before");
        case Operator::after: return ui::text("after");
        case Operator::never: return ui::text("never");
        case Operator::isIn: return ui::text("is in");
        case Operator::isNotIn: return ui::text("is not in");
        case Operator::unsupported: break;
    }
    return ui::text("Unknown");
}

std::string unitLabel(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::days: return ui::text("days");
        case TimeUnit::weeks: return ui::text("weeks");
        case TimeUnit::months: return ui::text("months");
        case TimeUnit::years: break;
    }
    return ui::text("years");
}

// The same titles as the listing's kind menu (which sits above this layer).
std::string kindTitle(catalog::BookKind kind) {
    switch (kind) {
        case catalog::BookKind::pdf: return ui::text("PDF");
        case catalog::BookKind::ebook: return ui::text("EPUB");
        case catalog::BookKind::text: return ui::text("Text and Web Pages");
        case catalog::BookKind::office: return ui::text("Office Documents");
        case catalog::BookKind::image: return ui::text("Images");
        case catalog::BookKind::comic: break;
    }
    return ui::text("Comics (CBZ)");
}

std::string_view kindSymbol(catalog::BookKind kind) {
    switch (kind) {
        case catalog::BookKind::pdf: return "doc.richtext";
        case catalog::BookKind::ebook: return "book";
        case catalog::BookKind::text: return "doc.plaintext";
        case catalog::BookKind::office: return "doc.text";
        case catalog::BookKind::image: return "photo";
        case catalog::BookKind::comic: break;
    }
    return "book.pages";
}

std::span<const Field> offeredFields() { return conditionOfferedFields; }

ValueEditor valueEditor(const catalog::CollectionCondition& condition) {
    if (!catalog::CollectionCondition::takesValue(condition.op)) return ValueEditor::none;
    switch (condition.field) {
        case Field::title:
        case Field::author:
        case Field::fileName:
        case Field::review: return ValueEditor::text;
        case Field::tag: return ValueEditor::tag;
        case Field::kind: return ValueEditor::kind;
        case Field::format: return ValueEditor::format;
        case Field::rating: return ValueEditor::rating;
        case Field::dateAdded:
        case Field::lastOpened:
            return condition.op == Operator::inLast || condition.op == Operator::notInLast ? ValueEditor::amount
                                                                                           : ValueEditor::date;
        case Field::pages: return ValueEditor::pages;
        case Field::progress: return ValueEditor::progress;
        case Field::collection: return ValueEditor::collection;
        case Field::flagged:
        case Field::unread:
        case Field::finished:
        case Field::bookmarks:
        case Field::unsupported: break;
    }
    return ValueEditor::none;
}

std::string formatLocalizedInteger(std::int64_t value) {
    const auto format = conditionIntegerFormat();
    if (!format) return std::to_string(value);
    UErrorCode status = U_ZERO_ERROR;
    std::array<UChar, 64> buffer{};
    const int32_t length = unum_formatInt64(format->format, value, buffer.data(), buffer.size(), nullptr, &status);
    if (U_FAILURE(status)) return std::to_string(value);
    std::array<char, 256> utf8{};
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), utf8.size(), &written, buffer.data(), length, &status);
    if (U_FAILURE(status)) return std::to_string(value);
    return std::string(utf8.data(), static_cast<std::size_t>(written));
}

std::optional<std::int64_t> parseLocalizedInteger(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 200) return std::nullopt;
    const auto format = conditionIntegerFormat();
    if (!format) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::array<UChar, 256> buffer{};
    int32_t length = 0;
    u_strFromUTF8(buffer.data(), buffer.size(), &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Parsed as a decimal string so a number beyond 64 bits is recognised as such, not clamped.
    int32_t position = 0;
    std::array<char, 256> decimal{};
    status = U_ZERO_ERROR;
    const int32_t digits =
        unum_parseDecimal(format->format, buffer.data(), length, &position, decimal.data(), decimal.size(), &status);
    if (U_FAILURE(status) || position != length || digits <= 0) return std::nullopt;
    std::int64_t value = 0;
    const char* end = decimal.data() + digits;
    const auto [stop, error] = std::from_chars(decimal.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

ConditionEditorModel::ConditionEditorModel(Get get, Set set, const catalog::Catalog& catalog, UUID shelfID,
                                           std::function<void()> remove, const Clock& clock, catalog::Calendar calendar)
    : get_(std::move(get)),
      set_(std::move(set)),
      catalog_(catalog),
      shelfID_(shelfID),
      remove_(std::move(remove)),
      clock_(clock),
      calendar_(std::move(calendar)) {}

void ConditionEditorModel::write(const std::function<void(catalog::CollectionCondition&)>& change) {
    catalog::CollectionCondition condition = get_();
    change(condition);
    set_(condition);
}

void ConditionEditorModel::chooseField(Field field) {
    write([&](catalog::CollectionCondition& c) { c.setField(field); });
    switch (field) {
        case Field::tag:
            if (!condition().tagID) {
                const std::vector<catalog::BookTag> sorted = tags();
                if (!sorted.empty()) write([&](catalog::CollectionCondition& c) { c.tagID = sorted.front().id; });
            }
            break;
        case Field::kind:
            if (!condition().kind) write([](catalog::CollectionCondition& c) { c.kind = catalog::BookKind::pdf; });
            break;
        case Field::format:
            if (!condition().format)
                write([](catalog::CollectionCondition& c) { c.format = catalog::BookFormat::pdf; });
            break;
        case Field::dateAdded:
        case Field::lastOpened: {
            const Date now = clock_.now();
            const Date today = calendar_.startOfDay(now).value_or(now);
            write([&](catalog::CollectionCondition& c) { c.date = today; });
            break;
        }
        case Field::collection:
            if (!condition().shelfID) {
                const std::vector<catalog::Shelf> offered = offeredCollections();
                if (!offered.empty()) write([&](catalog::CollectionCondition& c) { c.shelfID = offered.front().id; });
            }
            break;
        default: break;
    }
}

std::span<const Operator> ConditionEditorModel::operators() const {
    return catalog::CollectionCondition::operators(condition().field);
}

void ConditionEditorModel::setOperator(Operator op) {
    write([&](catalog::CollectionCondition& c) { c.op = op; });
}

void ConditionEditorModel::setText(std::string text) {
    write([&](catalog::CollectionCondition& c) { c.text = std::move(text); });
}

void ConditionEditorModel::setRating(std::int64_t stars) {
    write([&](catalog::CollectionCondition& c) { c.number = std::max<std::int64_t>(stars, 1); });
}

void ConditionEditorModel::setAmount(std::int64_t amount) {
    write([&](catalog::CollectionCondition& c) { c.number = std::max<std::int64_t>(amount, 1); });
}

void ConditionEditorModel::setPages(std::int64_t pages) {
    write([&](catalog::CollectionCondition& c) { c.number = std::max<std::int64_t>(pages, 0); });
}

void ConditionEditorModel::setAmountText(std::string_view text) {
    if (const auto value = parseLocalizedInteger(text)) setAmount(*value);
}

void ConditionEditorModel::setPagesText(std::string_view text) {
    if (const auto value = parseLocalizedInteger(text)) setPages(*value);
}

bool ConditionEditorModel::canStepProgress(int steps) const {
    const std::int64_t number = condition().number;
    return steps > 0 ? number < 100 : number > 0;
}

void ConditionEditorModel::stepProgress(int steps) {
    write([&](catalog::CollectionCondition& c) {
        const std::int64_t base = std::clamp<std::int64_t>(c.number, 0, 100);
        c.number = std::clamp<std::int64_t>(base + std::int64_t{steps} * 5, 0, 100);
    });
}

std::string ConditionEditorModel::progressLabel() const { return ui::localizedFormat("%lld%%", {condition().number}); }

void ConditionEditorModel::setUnit(TimeUnit unit) {
    write([&](catalog::CollectionCondition& c) { c.unit = unit; });
}

void ConditionEditorModel::setDate(Date date) {
    write([&](catalog::CollectionCondition& c) { c.date = date; });
}

void ConditionEditorModel::setTagID(std::optional<UUID> id) {
    write([&](catalog::CollectionCondition& c) { c.tagID = id; });
}

void ConditionEditorModel::setKind(catalog::BookKind kind) {
    write([&](catalog::CollectionCondition& c) { c.kind = kind; });
}

void ConditionEditorModel::setFormat(catalog::BookFormat format) {
    write([&](catalog::CollectionCondition& c) { c.format = format; });
}

void ConditionEditorModel::setShelfID(std::optional<UUID> id) {
    write([&](catalog::CollectionCondition& c) { c.shelfID = id; });
}

std::vector<catalog::Shelf> ConditionEditorModel::offeredCollections() const {
    std::vector<catalog::Shelf> offered;
    for (const catalog::Shelf& shelf : catalog_.shelves)
        if (shelf.id != shelfID_) offered.push_back(shelf);
    return offered;
}

}  // namespace quillary::library_views
