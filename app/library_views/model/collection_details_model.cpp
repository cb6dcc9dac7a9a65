#include "app/library_views/model/collection_details_model.h"

#include <algorithm>

#include "core/catalog/text_services.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

std::string collectionIconTitle(catalog::CollectionIcon icon) {
    switch (icon) {
        case catalog::CollectionIcon::stack: return ui::text("Stack");
        case catalog::CollectionIcon::books: return ui::text("Books");
        case catalog::CollectionIcon::folder: return ui::text("Folder");
        case catalog::CollectionIcon::star: return ui::text("Star");
        case catalog::CollectionIcon::heart: return ui::text("Heart");
        case catalog::CollectionIcon::bookmark: return ui::text("Bookmark");
        case catalog::CollectionIcon::study: return ui::text("Study");
        case catalog::CollectionIcon::work: return ui::text("Work");
        case catalog::CollectionIcon::travel: return ui::text("Travel");
        case catalog::CollectionIcon::music: return ui::text("Music");
        case catalog::CollectionIcon::art: return ui::text("Art");
        case catalog::CollectionIcon::science: break;
    }
    return ui::text("Science");
}

NewCollection NewCollection::forBooks(std::set<UUID> bookIDs) {
    NewCollection made;
    made.shelf.id = UUID::random();
    made.bookIDs = std::move(bookIDs);
    return made;
}

CollectionDetailsModel::CollectionDetailsModel(catalog::Shelf shelf, bool isNew, catalog::Catalog catalog,
                                               std::function<void(const catalog::Shelf&)> save,
                                               std::function<void()> dismiss, const Clock& clock,
                                               catalog::Calendar calendar)
    : shelf_(std::move(shelf)),
      isNew_(isNew),
      catalog_(std::move(catalog)),
      save_(std::move(save)),
      dismiss_(std::move(dismiss)),
      clock_(clock),
      calendar_(std::move(calendar)) {}

void CollectionDetailsModel::changed(bool rows) {
    if (rows) rowChanges_ = rowChanges_.get() + 1;
    changes_ = changes_.get() + 1;
}

void CollectionDetailsModel::setTitle(std::string title) {
    if (title == shelf_.title) return;
    shelf_.title = std::move(title);
    changed();
}

void CollectionDetailsModel::setIcon(catalog::CollectionIcon icon) {
    if (icon == shelf_.icon) return;
    shelf_.icon = icon;
    changed();
}

void CollectionDetailsModel::setIconColor(std::optional<catalog::IconColor> color) {
    shelf_.iconColor = color;
    changed();
}

void CollectionDetailsModel::resetAppearance() {
    shelf_.icon = catalog::CollectionIcon::stack;
    shelf_.iconColor.reset();
    changed();
}

CollectionFilling CollectionDetailsModel::filling() const {
    if (!shelf_.rule) return CollectionFilling::byHand;
    return shelf_.rule->mode == catalog::CollectionRuleMode::onlyMatching ? CollectionFilling::onlyMatching
                                                                          : CollectionFilling::addMatching;
}

void CollectionDetailsModel::setFilling(CollectionFilling filling) {
    if (filling == this->filling()) return;
    if (filling == CollectionFilling::byHand) {
        if (shelf_.rule) setAside_ = shelf_.rule;
        shelf_.rule.reset();
    } else {
        catalog::CollectionRule rule;
        if (shelf_.rule) {
            rule = *shelf_.rule;
        } else if (setAside_) {
            rule = *setAside_;
        } else {
            rule.match = catalog::CollectionRuleMatch::all;
            rule.conditions = {firstCondition()};
        }
        rule.mode = filling == CollectionFilling::onlyMatching ? catalog::CollectionRuleMode::onlyMatching
                                                               : catalog::CollectionRuleMode::addMatching;
        shelf_.rule = std::move(rule);
    }
    changed(true);
}

std::string CollectionDetailsModel::fillingFooter() const {
    switch (filling()) {
        case CollectionFilling::byHand: return ui::text("Add and remove books yourself.");
        case CollectionFilling::addMatching:
            return ui::text(
                "Books that match the conditions are added and stay, even if they stop matching. You can still add "
                "and remove books yourself; a book you remove is not added again.");
        case CollectionFilling::onlyMatching: break;
    }
    return ui::text(
        "The collection shows exactly the books that match the conditions now. A book that stops matching leaves the "
        "collection, and books are not added or removed by hand.");
}

catalog::CollectionCondition CollectionDetailsModel::firstCondition() const {
    const std::vector<catalog::BookTag> tags = catalog_.sortedTags();
    catalog::CollectionCondition::Values values;
    values.date = clock_.now();
    if (!tags.empty()) {
        values.tagID = tags.front().id;
        return catalog::CollectionCondition::make(catalog::CollectionCondition::Field::tag, std::move(values), clock_);
    }
    return catalog::CollectionCondition::make(catalog::CollectionCondition::Field::title, std::move(values), clock_);
}

void CollectionDetailsModel::addCondition() {
    catalog::CollectionRule rule = editedRule();
    catalog::CollectionCondition::Values values;
    values.date = clock_.now();
    rule.conditions.push_back(
        catalog::CollectionCondition::make(catalog::CollectionCondition::Field::title, std::move(values), clock_));
    shelf_.rule = std::move(rule);
    changed(true);
}

void CollectionDetailsModel::removeCondition(const UUID& conditionID) {
    if (!shelf_.rule) return;
    std::erase_if(shelf_.rule->conditions, [&](const catalog::CollectionCondition& c) { return c.id == conditionID; });
    changed(true);
}

catalog::CollectionRule CollectionDetailsModel::editedRule() const {
    return shelf_.rule ? *shelf_.rule : catalog::CollectionRule{};
}

void CollectionDetailsModel::setEditedRule(catalog::CollectionRule rule) {
    shelf_.rule = std::move(rule);
    changed(true);
}

void CollectionDetailsModel::setMatch(catalog::CollectionRuleMatch match) {
    if (!shelf_.rule || shelf_.rule->match == match) return;
    shelf_.rule->match = match;
    changed();
}

std::optional<catalog::CollectionCondition> CollectionDetailsModel::condition(const UUID& conditionID) const {
    if (!shelf_.rule) return std::nullopt;
    for (const catalog::CollectionCondition& c : shelf_.rule->conditions)
        if (c.id == conditionID) return c;
    return std::nullopt;
}

void CollectionDetailsModel::setCondition(const catalog::CollectionCondition& condition) {
    if (!shelf_.rule) return;
    for (catalog::CollectionCondition& c : shelf_.rule->conditions) {
        if (c.id != condition.id) continue;
        if (c == condition) return;
        c = condition;
        changed();
        return;
    }
}

std::optional<std::string> CollectionDetailsModel::conditionsFooter() const {
    if (shelf_.rule && shelf_.rule->conditions.empty()) return ui::text("Add a condition to choose books.");
    return std::nullopt;
}

namespace {

// How dear a condition is to test on one book: text conditions fold the book's text through ICU
// (the dearest), a collection condition may test another rule, the rest compare stored values.
int collectionPreviewCost(const catalog::CollectionCondition& condition) {
    using Field = catalog::CollectionCondition::Field;
    switch (condition.field) {
        case Field::title:
        case Field::fileName:
        case Field::review: return 3;
        case Field::author:
        case Field::collection: return 2;
        default: return 1;
    }
}

}  // namespace

MatchPreview CollectionDetailsModel::matchPreview() const {
    MatchPreview preview;
    const catalog::CollectionRule rule = editedRule();
    // Only the match and the conditions: filling, exclusions and members play no part.
    catalog::CollectionRule asked;
    asked.match = rule.match;
    asked.conditions = rule.conditions;
    // All (or any) of the conditions select the same books in any order; the cheap ones first
    // leave the dear ones only the books still in question.
    std::stable_sort(asked.conditions.begin(), asked.conditions.end(),
                     [](const catalog::CollectionCondition& a, const catalog::CollectionCondition& b) {
                         return collectionPreviewCost(a) < collectionPreviewCost(b);
                     });
    for (const catalog::Book& book : catalog_.booksMatchingRule(asked, clock_.now(), calendar_)) {
        if (book.archivedAt) continue;
        if (preview.titles.size() < MatchPreview::listed) preview.titles.push_back(book.title);
        ++preview.count;
    }
    preview.label = ui::pluralFormat("%lld book matches now", "%lld books match now", preview.count);
    if (preview.count > static_cast<std::int64_t>(MatchPreview::listed))
        preview.more =
            ui::localizedFormat("and %lld more", {preview.count - static_cast<std::int64_t>(MatchPreview::listed)});
    return preview;
}

bool CollectionDetailsModel::showsExclusions() const {
    return shelf_.addsMatching() && !shelf_.excludedBookIDs.empty();
}

std::string CollectionDetailsModel::exclusionsFooter() const {
    return ui::pluralFormat(
        "%lld book you removed from this collection is not added again, even when it matches.",
        "%lld books you removed from this collection are not added again, even when they match.",
        static_cast<std::int64_t>(shelf_.excludedBookIDs.size()));
}

void CollectionDetailsModel::allowRemovedBooks() {
    if (shelf_.excludedBookIDs.empty()) return;
    shelf_.excludedBookIDs.clear();
    changed();
}

catalog::Shelf CollectionDetailsModel::previewShelf() const {
    catalog::Shelf preview;
    preview.id = UUID::random();
    preview.title = shelf_.title.empty() ? ui::text("Collection") : shelf_.title;
    preview.icon = shelf_.icon;
    preview.iconColor = shelf_.iconColor;
    return preview;
}

std::string CollectionDetailsModel::title() const { return ui::text(isNew_ ? "New Collection" : "Edit Collection"); }

std::string CollectionDetailsModel::confirmTitle() const { return ui::text(isNew_ ? "Create" : "Save"); }

bool CollectionDetailsModel::canConfirm() const {
    return !catalog::trimmingWhitespaceAndNewlines(shelf_.title).empty();
}

void CollectionDetailsModel::confirm() {
    if (!canConfirm()) return;
    shelf_.title = catalog::trimmingWhitespaceAndNewlines(shelf_.title);
    catalog::Shelf edited = shelf_;
    if (save_) save_(edited);
    if (dismiss_) dismiss_();
}

void CollectionDetailsModel::cancel() {
    if (dismiss_) dismiss_();
}

}  // namespace quillary::library_views
