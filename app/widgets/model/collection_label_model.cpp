/*
 * Turns a collection's icon into its raw value and an automatic collection's rule into one
 * translated sentence, picked by the rule's mode and its number of conditions.
 */
#include "app/widgets/model/collection_label_model.h"

#include "core/formats/raw_values.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

std::string_view CollectionLabelModel::iconSymbol() const { return rawValue(shelf.icon); }

std::string collectionRuleSummary(const catalog::CollectionRule& rule) {
    const auto count = static_cast<std::int64_t>(rule.conditions.size());
    // Just this mode is tested for, so any other mode gets the "Adds" wording below.
    if (rule.mode == catalog::CollectionRuleMode::onlyMatching) {
        return count > 0 ? ui::pluralFormat("Shows only books matching %lld condition.",
                                            "Shows only books matching %lld conditions.", count)
                         : ui::text("Shows only matching books. No conditions yet.");
    }
    // An empty rule has its own sentence, so the plural forms are used from 1 up.
    return count > 0 ? ui::pluralFormat("Adds books matching %lld condition automatically.",
                                        "Adds books matching %lld conditions automatically.", count)
                     : ui::text("Adds matching books automatically. No conditions yet.");
}

}  // namespace quillary::library_views
