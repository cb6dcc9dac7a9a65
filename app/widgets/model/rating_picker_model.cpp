/*
 * Turns the bound rating into five stars, and a press on a star into the value handed to the
 * setter; it stores no rating itself.
 */
#include "app/widgets/model/rating_picker_model.h"

#include "platform/ui/model/texts.h"

namespace quillary::shell {

std::vector<RatingPickerModel::Star> RatingPickerModel::stars() const {
    // Read once, so that the five stars agree on one value.
    const std::int64_t current = rating();
    std::vector<Star> result;
    for (std::int64_t n = 1; n <= 5; ++n) {
        const bool filled = current >= n;
        result.push_back(Star{n, filled ? "star.fill" : "star", filled, ratingText(n)});
    }
    return result;
}

std::string RatingPickerModel::accessibilityLabel() const { return ui::text("Rating"); }

// With a rating of 3, pressing star 3 writes 0 and pressing star 2 writes 2.
void RatingPickerModel::press(std::int64_t n) { set_(rating() == n ? 0 : n); }

}  // namespace quillary::shell
