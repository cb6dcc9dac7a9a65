#pragma once

// One row of the collection editor's Conditions section without a display: the field and
// operator tables with their labels and symbols, which value editor an operator shows, the field
// choice with its per-field defaults, the clamped number writes, and the tags and collections the
// pickers offer. Every write goes through the binding to the condition inside the editor's copy;
// the row keeps no copy of its own. The widget is app/library_views/condition_editor_view.h.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/book_kind.h"
#include "core/catalog/calendar_services.h"
#include "core/catalog/catalog.h"
#include "core/catalog/collection_rule.h"

namespace quillary::library_views {

using Field = catalog::CollectionCondition::Field;
using Operator = catalog::CollectionCondition::Operator;
using TimeUnit = catalog::CollectionCondition::TimeUnit;

// ---- Tables -----------------------------------------------------------------------------------

std::string fieldLabel(Field field);
std::string_view fieldSymbol(Field field);
// Two labels depend on the field: isEmpty reads "not rated" for rating, isNotEmpty "is written"
// for review.
std::string operatorLabel(Operator op, Field field);
std::string unitLabel(TimeUnit unit);
std::string kindTitle(catalog::BookKind kind);
std::string_view kindSymbol(catalog::BookKind kind);

// The seventeen fields the picker offers (every field but `unsupported`), in declaration order.
std::span<const Field> offeredFields();
inline constexpr std::array<TimeUnit, 4> allTimeUnits = {TimeUnit::days, TimeUnit::weeks, TimeUnit::months,
                                                         TimeUnit::years};
inline constexpr std::array<catalog::BookKind, 6> allBookKinds = {catalog::BookKind::pdf,   catalog::BookKind::ebook,
                                                                  catalog::BookKind::text,  catalog::BookKind::office,
                                                                  catalog::BookKind::image, catalog::BookKind::comic};

enum class ValueEditor : std::uint8_t {
    none,
    text,        // "Text" field: title, author, file name, review
    tag,         // "Tag" picker
    kind,        // "File Type" picker
    format,      // "File Format" picker
    rating,      // star picker, never below 1
    amount,      // "Amount" field (never below 1) and the unit menu: in the last / not in the last
    date,        // date picker, the day only: after / before
    pages,       // "Pages" field (never below 0) and "pages"
    progress,    // stepper 0…100 in steps of 5
    collection,  // "Collection" picker
};

// The value editor the condition's field and operator show; none for the operators that carry no value.
ValueEditor valueEditor(const catalog::CollectionCondition& condition);

// ---- Integers in the person's locale ----------------------------------------------------------

// The integer as the current locale writes it ("1,000" in en_US).
std::string formatLocalizedInteger(std::int64_t value);
// The whole text read as an integer in the current locale; nullopt for text that is not an
// integer or does not fit 64 bits. Surrounding white space is allowed.
std::optional<std::int64_t> parseLocalizedInteger(std::string_view text);

// ---- The row ----------------------------------------------------------------------------------

class ConditionEditorModel {
public:
    using Get = std::function<catalog::CollectionCondition()>;
    using Set = std::function<void(const catalog::CollectionCondition&)>;

    // `catalog` must outlive the model. `shelfID` names the edited collection, never offered.
    ConditionEditorModel(Get get, Set set, const catalog::Catalog& catalog, UUID shelfID, std::function<void()> remove,
                         const Clock& clock = Clock::system(),
                         catalog::Calendar calendar = catalog::Calendar::current());

    catalog::CollectionCondition condition() const { return get_(); }

    // The field picker's choice: setField, then the field's defaults (the date reset to the start
    // of today even when the field stays).
    void chooseField(Field field);
    // The operators of the current field, in order.
    std::span<const Operator> operators() const;
    void setOperator(Operator op);
    ValueEditor valueEditor() const { return library_views::valueEditor(condition()); }

    void setText(std::string text);
    void setRating(std::int64_t stars);   // at least 1
    void setAmount(std::int64_t amount);  // at least 1
    void setPages(std::int64_t pages);    // at least 0
    // The typed text of the "Amount" or "Pages" field; text that is not an integer leaves the number.
    void setAmountText(std::string_view text);
    void setPagesText(std::string_view text);
    // The stepper: ±5 within 0…100.
    void stepProgress(int steps);
    bool canStepProgress(int steps) const;
    std::string progressLabel() const;  // "40%"
    void setUnit(TimeUnit unit);
    void setDate(Date date);
    void setTagID(std::optional<UUID> id);
    void setKind(catalog::BookKind kind);
    void setFormat(catalog::BookFormat format);
    void setShelfID(std::optional<UUID> id);

    // Catalog.sortedTags.
    std::vector<catalog::BookTag> tags() const { return catalog_.sortedTags(); }
    // The catalog's collections in order, the edited one left out.
    std::vector<catalog::Shelf> offeredCollections() const;

    void remove() const {
        if (remove_) remove_();
    }
    const catalog::Calendar& calendar() const { return calendar_; }

private:
    void write(const std::function<void(catalog::CollectionCondition&)>& change);

    Get get_;
    Set set_;
    const catalog::Catalog& catalog_;
    UUID shelfID_;
    std::function<void()> remove_;
    const Clock& clock_;
    catalog::Calendar calendar_;
};

}  // namespace quillary::library_views
