#pragma once

// The editable rating stars; the widget is app/widgets/rating_picker.h.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets/model/rating_texts.h"

namespace quillary::shell {

// Editable stars over a binding: pressing the highest filled star clears the rating.
class RatingPickerModel {
public:
    static constexpr double spacing = 4;
    static constexpr double starFrame = 32;  // points, hit-testable over the whole frame

    RatingPickerModel(std::function<std::int64_t()> get, std::function<void(std::int64_t)> set)
        : get_(std::move(get)), set_(std::move(set)) {}

    std::int64_t rating() const { return get_(); }
    struct Star {
        std::int64_t n = 0;
        std::string symbol;   // "star.fill" (orange) or "star" (dimmed)
        bool filled = false;  // also the accessibility trait "selected"
        std::string accessibilityLabel;
    };
    std::vector<Star> stars() const;
    // The element "Rating" with ratingText of the current rating as its value.
    std::string accessibilityLabel() const;
    std::string accessibilityValue() const { return ratingText(rating()); }
    // n when the rating is not n, else 0.
    void press(std::int64_t n);

private:
    std::function<std::int64_t()> get_;
    std::function<void(std::int64_t)> set_;
};

}  // namespace quillary::shell
