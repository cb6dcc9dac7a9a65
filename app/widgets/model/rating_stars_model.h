#pragma once

// The read-only rating stars; the widget is app/widgets/rating_stars.h.

#include <cstdint>
#include <string>
#include <vector>

#include "app/widgets/model/rating_texts.h"

namespace quillary::shell {

// Five stars for positions 1…5: "star.fill" up to the rating, "star" after it.
struct RatingStarsModel {
    std::int64_t rating = 0;
    double size = 10;  // points
    static constexpr double spacing = 1;

    std::vector<std::string> symbols() const;
    // The stars are one element, read as ratingText.
    std::string accessibilityLabel() const { return ratingText(rating); }
};

}  // namespace quillary::shell
