/*
 * Words a rating for display, leaving the choice between singular and plural to pluralFormat.
 */
#include "app/widgets/model/rating_texts.h"

#include "platform/ui/model/texts.h"

namespace quillary::shell {

std::string ratingText(std::int64_t rating) {
    // Zero is caught first because it means no rating, not a count of stars.
    if (rating == 0) return ui::text("Not Rated");
    return ui::pluralFormat("%lld Star", "%lld Stars", rating);
}

std::string ratingFilterText(std::int64_t rating) {
    return ui::pluralFormat("%lld Star or More", "%lld Stars or More", rating);
}

}  // namespace quillary::shell
