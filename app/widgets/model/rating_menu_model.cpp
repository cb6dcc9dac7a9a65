#include "app/widgets/model/rating_menu_model.h"

#include "app/library_store/library_store.h"
#include "app/widgets/model/rating_texts.h"
#include "base/async/job_now.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

std::vector<RatingMenuModel::Item> RatingMenuModel::items() const {
    std::vector<Item> result;
    for (std::int64_t n = 1; n <= 5; ++n) result.push_back(Item{ratingText(n), n, current_ && *current_ == n});
    return result;
}

std::string RatingMenuModel::clearTitle() const { return ui::text("Clear Rating"); }

// A menu's action runs outside the main executor's jobs when GTK calls it: the store's change runs
// as one of them.
void RatingMenuModel::rate(std::int64_t rating) {
    runAsJobNow(library_.mainExecutor(), [&] { library_.setBooksRating(ids_, rating); });
}

}  // namespace quillary::shell
