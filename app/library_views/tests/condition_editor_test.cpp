// One condition row's model: labels that depend on the field, which operators show a value
// editor, the field choice and its defaults, the clamped number writes, integer parsing in the
// locale and the tags and collections the pickers offer.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/model/condition_editor_model.h"
#include "core/catalog/catalog.h"

namespace quillary::library_views {
namespace {

using library_store::testing::bookUUID;
using Condition = catalog::CollectionCondition;

// 2026-05-13 15:30 UTC; the start of that day in UTC.
const Date conditionEditorNow(800'379'000.0);
// The fixed time lies 55,800 seconds later, which is 15 hours 30 minutes. Choosing a date field
// must give this start of day and not the clock's time, and the gap makes the two easy to tell
// apart.
const Date conditionEditorToday(800'323'200.0);

// Stands in for the editor around one row. The model has no condition of its own: it reads through
// one callback and writes through another, so a test can change the condition here directly and
// the model sees it on its next read. The callbacks hold this object's address, so it must stay
// where it was built. The model is declared last and is therefore destroyed first, while
// everything it calls back into still exists.
struct ConditionRow {
    explicit ConditionRow(Condition start, catalog::Catalog library = {}, UUID edited = bookUUID(500))
        : condition(std::move(start)), catalog(std::move(library)) {
        // Built in the body, after all members are ready, because the callbacks and the arguments
        // use them.
        model = std::make_unique<ConditionEditorModel>([this] { return condition; },
                                                       [this](const Condition& c) {
                                                           condition = c;
                                                           ++writes;
                                                       },
                                                       catalog, edited, [this] { ++removed; }, clock,
                                                       *catalog::Calendar::inTimeZone("UTC"));
    }
    Condition condition;
    // The member shares its name with the namespace. Before a double colon the language looks up
    // only namespaces and types, so the qualified names in this struct still reach the namespace.
    catalog::Catalog catalog;
    FixedClock clock{conditionEditorNow};
    // Counting writes shows whether the model wrote at all, which comparing conditions cannot show
    // when the same values are written back.
    int writes = 0;
    int removed = 0;
    std::unique_ptr<ConditionEditorModel> model;
};

// Every value differs from what a new condition starts with, such as 12 against 7 and weeks
// against days. A test can thus see whether a step kept a value or put the default in its place.
Condition conditionOn(Condition::Field field, Condition::Operator op) {
    Condition c = Condition::make(
        field, {.op = op, .text = "kept", .number = 12, .unit = Condition::TimeUnit::weeks, .date = Date(1000.0)});
    return c;
}

TEST(ConditionEditorTest, LabelsAndValueEditorsTable) {
    struct Case {
        Condition::Field field;
        Condition::Operator op;
        const char* label;
        ValueEditor editor;
    };
    using F = Condition::Field;
    using O = Condition::Operator;
    // A label depends on operator and field together: isEmpty reads "not rated" for a rating but
    // "is empty" for an author. The value editor does too, as atLeast leads to the rating, pages
    // or progress editor. Operators that need no value, such as hasAny or never, have none.
    const std::vector<Case> cases = {
        {F::rating, O::isEmpty, "not rated", ValueEditor::none},
        {F::author, O::isEmpty, "is empty", ValueEditor::none},
        {F::review, O::isNotEmpty, "is written", ValueEditor::none},
        {F::author, O::isNotEmpty, "is not empty", ValueEditor::none},
        {F::review, O::contains, "contains", ValueEditor::text},
        {F::title, O::beginsWith, "begins with", ValueEditor::text},
        {F::tag, O::has, "includes", ValueEditor::tag},
        {F::tag, O::hasAny, "has any tag", ValueEditor::none},
        {F::tag, O::hasNone, "has no tags", ValueEditor::none},
        {F::kind, O::is, "is", ValueEditor::kind},
        {F::format, O::isNot, "is not", ValueEditor::format},
        {F::flagged, O::isTrue, "Yes", ValueEditor::none},
        {F::bookmarks, O::isFalse, "No", ValueEditor::none},
        {F::rating, O::atLeast, "at least", ValueEditor::rating},
        {F::dateAdded, O::inLast, "in the last", ValueEditor::amount},
        {F::lastOpened, O::notInLast, "not in the last", ValueEditor::amount},
        {F::dateAdded, O::after, "after", ValueEditor::date},
        {F::lastOpened, O::before, "before", ValueEditor::date},
        {F::lastOpened, O::never, "never", ValueEditor::none},
        {F::pages, O::atMost, "at most", ValueEditor::pages},
        {F::progress, O::atLeast, "at least", ValueEditor::progress},
        {F::collection, O::isIn, "is in", ValueEditor::collection},
        {F::collection, O::isNotIn, "is not in", ValueEditor::collection},
        {F::unsupported, O::unsupported, "Unknown", ValueEditor::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fieldLabel(c.field) + " " + c.label);
        EXPECT_EQ(operatorLabel(c.op, c.field), c.label);
        EXPECT_EQ(valueEditor(conditionOn(c.field, c.op)), c.editor);
    }
    // The count and the last entry are fixed here, so a field added to the picker has to be
    // counted in this line as well.
    EXPECT_EQ(offeredFields().size(), 17u);
    EXPECT_EQ(offeredFields().back(), F::collection);
    // An unsupported condition still needs a name and a symbol, because a row is shown for it
    // until the user changes or removes it.
    EXPECT_EQ(fieldLabel(F::unsupported), "Condition from a Newer Version");
    EXPECT_EQ(fieldSymbol(F::unsupported), "questionmark.circle");
    EXPECT_EQ(fieldLabel(F::progress), "Reading Progress");
    EXPECT_EQ(kindTitle(catalog::BookKind::comic), "Comics (CBZ)");
    EXPECT_EQ(unitLabel(Condition::TimeUnit::months), "months");
}

TEST(ConditionEditorTest, DateEditorBringsBackTheDateHeld) {
    ConditionRow row(conditionOn(Condition::Field::dateAdded, Condition::Operator::after));
    EXPECT_EQ(row.model->valueEditor(), ValueEditor::date);
    // Changing the operator swaps the editor but leaves the date in the condition, although
    // nothing shows it meanwhile. That is how the same date can come back two steps later.
    row.model->setOperator(Condition::Operator::inLast);
    EXPECT_EQ(row.model->valueEditor(), ValueEditor::amount);
    row.model->setOperator(Condition::Operator::after);
    EXPECT_EQ(row.model->valueEditor(), ValueEditor::date);
    EXPECT_EQ(row.condition.date, Date(1000.0));
}

TEST(ConditionEditorTest, NumberWritesTable) {
    struct Case {
        Condition::Field field;
        const char* what;
        std::function<void(ConditionEditorModel&)> write;
        std::int64_t stored;
    };
    using F = Condition::Field;
    // Each case starts from 12, so a stored 12 means the write was refused. Numbers that can be
    // read are pulled up to the lowest allowed, 1 for amounts and ratings and 0 for pages: "-5"
    // becomes 0. Text that is no whole number, is empty or does not fit is ignored:
    // 9223372036854775807 is stored, while one more leaves 12. Blanks around a number do not
    // matter.
    const std::vector<Case> cases = {
        {F::dateAdded, "Amount 0", [](ConditionEditorModel& m) { m.setAmount(0); }, 1},
        {F::dateAdded, "Amount -3", [](ConditionEditorModel& m) { m.setAmount(-3); }, 1},
        {F::dateAdded, "Amount text -3", [](ConditionEditorModel& m) { m.setAmountText("-3"); }, 1},
        {F::dateAdded, "Amount 9", [](ConditionEditorModel& m) { m.setAmount(9); }, 9},
        {F::pages, "Pages -5", [](ConditionEditorModel& m) { m.setPages(-5); }, 0},
        {F::pages, "Pages text -5", [](ConditionEditorModel& m) { m.setPagesText("-5"); }, 0},
        // As the current locale writes it ("1,200" in en_US).
        {F::pages, "Pages text 1200", [](ConditionEditorModel& m) { m.setPagesText(formatLocalizedInteger(1200)); },
         1200},
        {F::pages, "Pages text 250", [](ConditionEditorModel& m) { m.setPagesText(" 250 "); }, 250},
        {F::pages, "25 digits", [](ConditionEditorModel& m) { m.setPagesText("1234567890123456789012345"); }, 12},
        {F::pages, "beyond 64 bits", [](ConditionEditorModel& m) { m.setPagesText("9223372036854775808"); }, 12},
        {F::pages, "not a number", [](ConditionEditorModel& m) { m.setPagesText("twelve"); }, 12},
        {F::pages, "a fraction", [](ConditionEditorModel& m) { m.setPagesText("3.5"); }, 12},
        {F::pages, "empty", [](ConditionEditorModel& m) { m.setPagesText(""); }, 12},
        {F::pages, "largest", [](ConditionEditorModel& m) { m.setPagesText("9223372036854775807"); },
         9223372036854775807},
        // The star already set asks for rating 0.
        {F::rating, "the set star", [](ConditionEditorModel& m) { m.setRating(0); }, 1},
        {F::rating, "three stars", [](ConditionEditorModel& m) { m.setRating(3); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new row for each case, with the field's default operator, so no write can build on the
        // one before.
        ConditionRow row(conditionOn(c.field, Condition::operators(c.field).front()));
        c.write(*row.model);
        EXPECT_EQ(row.condition.number, c.stored);
    }
}

TEST(ConditionEditorTest, IntegersFollowTheLocale) {
    EXPECT_EQ(formatLocalizedInteger(40), "40");
    // Parsing keeps the sign; pulling a negative number up to the lowest allowed is left to the
    // model's setters.
    EXPECT_EQ(parseLocalizedInteger("-7"), -7);
    // The whole text has to be a number, so a leading 7 is not enough.
    EXPECT_EQ(parseLocalizedInteger("7 pages"), std::nullopt);
    // One below the smallest 64-bit integer gives no value; it neither wraps around nor stops at
    // the limit.
    EXPECT_EQ(parseLocalizedInteger("-9223372036854775809"), std::nullopt);
}

TEST(ConditionEditorTest, TheProgressStepper) {
    ConditionRow row(conditionOn(Condition::Field::progress, Condition::Operator::atLeast));
    // Set behind the model's back, which works because the model asks for the condition each time
    // it needs it.
    row.condition.number = 95;
    EXPECT_TRUE(row.model->canStepProgress(1));
    row.model->stepProgress(1);
    EXPECT_EQ(row.condition.number, 100);
    EXPECT_FALSE(row.model->canStepProgress(1));
    // A step at the limit must be harmless, since a click can reach the model even when the button
    // should be disabled.
    row.model->stepProgress(1);
    EXPECT_EQ(row.condition.number, 100);
    // The same at the lower end: 5 steps down to 0, and a further step stays there instead of
    // going negative.
    row.condition.number = 5;
    row.model->stepProgress(-1);
    EXPECT_EQ(row.condition.number, 0);
    EXPECT_FALSE(row.model->canStepProgress(-1));
    row.model->stepProgress(-1);
    EXPECT_EQ(row.condition.number, 0);
    row.condition.number = 40;
    EXPECT_EQ(row.model->progressLabel(), "40%");
}

TEST(ConditionEditorTest, ChoosingAFieldTable) {
    using F = Condition::Field;
    using O = Condition::Operator;
    catalog::Catalog library;
    // Stored out of order on purpose: Apples, id 901, comes first by name but second in the list.
    library.tags = {catalog::BookTag::make(bookUUID(900), "Zebra"), catalog::BookTag::make(bookUUID(901), "Apples")};
    catalog::Shelf edited;
    edited.id = bookUUID(500);
    edited.title = "Edited";
    catalog::Shelf other;
    other.id = bookUUID(501);
    other.title = "Other";
    library.shelves = {edited, other};
    struct Case {
        F from;
        O fromOp;
        F to;
        O op;
        std::int64_t number;
        bool dateReset;
    };
    // Another field brings its first operator and its own number: 4 for a rating, 100 for pages
    // and progress, 7 for the rest shown, as when 12 turns into 7 on the way to author. Choosing
    // the same field again keeps both. A date field always sets the date to today, even when it
    // was already chosen, while other fields leave the date alone.
    const std::vector<Case> cases = {
        {F::title, O::is, F::title, O::is, 12, false},                 // the same field keeps operator and number
        {F::dateAdded, O::before, F::dateAdded, O::before, 12, true},  // … but the date goes to today
        {F::lastOpened, O::never, F::lastOpened, O::never, 12, true},
        {F::title, O::is, F::rating, O::atLeast, 4, false},
        {F::title, O::is, F::pages, O::atLeast, 100, false},
        {F::title, O::is, F::progress, O::atLeast, 100, false},
        {F::title, O::is, F::lastOpened, O::inLast, 7, true},
        {F::unsupported, O::unsupported, F::author, O::contains, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fieldLabel(c.from) + " → " + fieldLabel(c.to));
        ConditionRow row(conditionOn(c.from, c.fromOp), library);
        row.model->chooseField(c.to);
        EXPECT_EQ(row.condition.field, c.to);
        EXPECT_EQ(row.condition.op, c.op);
        EXPECT_EQ(row.condition.number, c.number);
        // Where no date field is chosen the old date has to survive, so it is compared with the
        // helper's value and not merely with today.
        EXPECT_EQ(row.condition.date, c.dateReset ? conditionEditorToday : Date(1000.0));
        EXPECT_EQ(row.condition.text, "kept");
        EXPECT_EQ(row.condition.unit, Condition::TimeUnit::weeks);
    }
    // The defaults of the picked values.
    ConditionRow row(conditionOn(F::title, O::is), library);
    row.model->chooseField(F::tag);
    EXPECT_EQ(row.condition.tagID, bookUUID(901)) << "the first tag by name";
    row.model->chooseField(F::kind);
    EXPECT_EQ(row.condition.kind, catalog::BookKind::pdf);
    row.model->chooseField(F::format);
    EXPECT_EQ(row.condition.format, catalog::BookFormat::pdf);
    row.model->chooseField(F::collection);
    // The library also holds collection 500, listed first, but that is the one being edited.
    // Skipping it leaves 501, and a collection's rule cannot be made to refer to itself from here.
    EXPECT_EQ(row.condition.shelfID, bookUUID(501)) << "the edited collection is never offered";
    ASSERT_EQ(row.model->offeredCollections().size(), 1u);
    // Switched away and back: text, unit and the picked values stay.
    row.model->chooseField(F::title);
    EXPECT_EQ(row.condition.text, "kept");
    EXPECT_EQ(row.condition.unit, Condition::TimeUnit::weeks);
    // A title condition has no use for a tag, yet the id is kept, so a user who switches back
    // finds the earlier choice.
    EXPECT_EQ(row.condition.tagID, bookUUID(901));
    row.model->chooseField(F::tag);
    EXPECT_EQ(row.condition.tagID, bookUUID(901));
}

TEST(ConditionEditorTest, NothingToOfferStaysAbsent) {
    catalog::Catalog library;
    catalog::Shelf edited;
    edited.id = bookUUID(500);
    edited.title = "Edited";
    // The only collection is the edited one, which is left out, so the list to pick from is empty
    // although the library is not.
    library.shelves = {edited};
    ConditionRow row(conditionOn(Condition::Field::title, Condition::Operator::is), library);
    row.model->chooseField(Condition::Field::tag);
    // With nothing to pick the id stays absent, and the field changes all the same.
    EXPECT_FALSE(row.condition.tagID);
    EXPECT_TRUE(row.model->tags().empty());
    row.model->chooseField(Condition::Field::collection);
    EXPECT_FALSE(row.condition.shelfID);
    EXPECT_TRUE(row.model->offeredCollections().empty());
}

TEST(ConditionEditorTest, AnUnsupportedConditionIsKeptUntilChanged) {
    Condition unknown = conditionOn(Condition::Field::unsupported, Condition::Operator::unsupported);
    ConditionRow row(unknown);
    // The condition's own operator is the only one offered, so the picker can show what is there
    // without suggesting a change.
    ASSERT_EQ(row.model->operators().size(), 1u);
    EXPECT_EQ(operatorLabel(row.model->operators()[0], row.condition.field), "Unknown");
    EXPECT_EQ(row.model->valueEditor(), ValueEditor::none);
    // Everything so far was reading. A write here would replace a condition this version does not
    // understand just because its row was shown.
    EXPECT_EQ(row.writes, 0);
    EXPECT_EQ(row.condition, unknown);
    // Removal is only reported to the owner, and the condition itself is not touched; this is why
    // the same row can still be used below.
    row.model->remove();
    EXPECT_EQ(row.removed, 1);
    // Choosing a known field is what replaces the unsupported operator with that field's first
    // one.
    row.model->chooseField(Condition::Field::pages);
    EXPECT_EQ(row.condition.field, Condition::Field::pages);
    EXPECT_EQ(row.condition.op, Condition::Operator::atLeast);
    EXPECT_EQ(row.model->valueEditor(), ValueEditor::pages);
    EXPECT_EQ(row.condition.id, unknown.id) << "the row never writes the id";
}

}  // namespace
}  // namespace quillary::library_views
