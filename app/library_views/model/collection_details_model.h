#pragma once

// The collection editor without a display: the edited copy of one collection, the rule set
// aside while it is filled by hand, the filling read from the rule, the conditions and their
// match, the match preview, the exclusions, the Preview label and the confirm rule. It calls no
// store operation: confirmation hands the edited copy to `save`. The widget is
// app/library_views/collection_details_view.h.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/property.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/calendar_services.h"
#include "core/catalog/catalog.h"
#include "core/catalog/shelf.h"

namespace quillary::library_views {

// The editor's input for chosen books: the collection to create and the books that join it.
struct NewCollection {
    catalog::Shelf shelf;  // a new id, no title, the stack icon, no colour, no flag, no rule
    std::set<UUID> bookIDs;

    static NewCollection forBooks(std::set<UUID> bookIDs);
    const UUID& id() const { return shelf.id; }
};

enum class CollectionFilling : std::uint8_t { byHand, addMatching, onlyMatching };

// The twelve icons in the order of the icon picker, and the title it shows for each.
inline constexpr std::array<catalog::CollectionIcon, 12> collectionIconChoices = {
    catalog::CollectionIcon::stack, catalog::CollectionIcon::books, catalog::CollectionIcon::folder,
    catalog::CollectionIcon::star,  catalog::CollectionIcon::heart, catalog::CollectionIcon::bookmark,
    catalog::CollectionIcon::study, catalog::CollectionIcon::work,  catalog::CollectionIcon::travel,
    catalog::CollectionIcon::music, catalog::CollectionIcon::art,   catalog::CollectionIcon::science};
std::string collectionIconTitle(catalog::CollectionIcon icon);

// The preview under the conditions: how many unarchived books the rule selects now, and the first 30.
struct MatchPreview {
    static constexpr std::size_t listed = 30;
    std::int64_t count = 0;
    std::vector<std::string> titles;  // at most 30, in catalog order
    std::string label;                // "%lld book matches now" / "%lld books match now"
    std::optional<std::string> more;  // "and %lld more" beyond 30
};

class CollectionDetailsModel {
public:
    static constexpr int width = 560;
    static constexpr int heightWithRule = 720;
    static constexpr int heightWithoutRule = 520;

    // `save` receives the edited collection on confirmation; `dismiss` closes the sheet.
    CollectionDetailsModel(catalog::Shelf shelf, bool isNew, catalog::Catalog catalog,
                           std::function<void(const catalog::Shelf&)> save, std::function<void()> dismiss,
                           const Clock& clock = Clock::system(),
                           catalog::Calendar calendar = catalog::Calendar::current());
    CollectionDetailsModel(const CollectionDetailsModel&) = delete;
    CollectionDetailsModel& operator=(const CollectionDetailsModel&) = delete;

    const catalog::Shelf& shelf() const { return shelf_; }
    const std::optional<catalog::CollectionRule>& setAside() const { return setAside_; }
    const catalog::Catalog& catalog() const { return catalog_; }
    bool isNew() const { return isNew_; }
    const Clock& clock() const { return clock_; }
    const catalog::Calendar& calendar() const { return calendar_; }
    // Raised after every change of the edited copy.
    const Property<std::int64_t>& changes() const { return changes_; }
    // Raised when conditions are added or removed, or the rule comes or goes: the rows change.
    const Property<std::int64_t>& rowChanges() const { return rowChanges_; }

    void setTitle(std::string title);
    void setIcon(catalog::CollectionIcon icon);
    void setIconColor(std::optional<catalog::IconColor> color);
    void resetAppearance();

    CollectionFilling filling() const;
    void setFilling(CollectionFilling filling);
    std::string fillingFooter() const;

    catalog::CollectionCondition firstCondition() const;
    void addCondition();
    void removeCondition(const UUID& conditionID);
    // The edited rule, or an empty add-matching rule while there is none; writing stores it.
    catalog::CollectionRule editedRule() const;
    void setEditedRule(catalog::CollectionRule rule);
    void setMatch(catalog::CollectionRuleMatch match);
    // The condition with this id, or nullopt; writes replace the condition with the same id.
    std::optional<catalog::CollectionCondition> condition(const UUID& conditionID) const;
    void setCondition(const catalog::CollectionCondition& condition);

    bool showsConditions() const { return shelf_.rule.has_value(); }
    bool showsMatchPicker() const { return shelf_.rule && shelf_.rule->conditions.size() >= 2; }
    // "Add a condition to choose books." without conditions, otherwise none (the preview shows).
    std::optional<std::string> conditionsFooter() const;
    MatchPreview matchPreview() const;

    // "Allow Removed Books to Be Added Again" with its footer, for an add-matching copy with exclusions.
    bool showsExclusions() const;
    std::string exclusionsFooter() const;
    void allowRemovedBooks();

    // A throwaway collection: the edited title or "Collection", the icon and colour, nothing else.
    catalog::Shelf previewShelf() const;
    std::string title() const;         // "New Collection" / "Edit Collection"
    std::string confirmTitle() const;  // "Create" / "Save"
    bool canConfirm() const;
    int height() const { return shelf_.rule ? heightWithRule : heightWithoutRule; }

    // Hands the copy with its title trimmed to `save` and closes; nothing when it cannot confirm.
    void confirm();
    void cancel();

private:
    void changed(bool rows = false);

    catalog::Shelf shelf_;
    bool isNew_ = false;
    catalog::Catalog catalog_;
    std::function<void(const catalog::Shelf&)> save_;
    std::function<void()> dismiss_;
    const Clock& clock_;
    catalog::Calendar calendar_;
    std::optional<catalog::CollectionRule> setAside_;
    Property<std::int64_t> changes_{0};
    Property<std::int64_t> rowChanges_{0};
};

}  // namespace quillary::library_views
