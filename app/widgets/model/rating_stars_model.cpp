/*
 * Maps a rating to five symbols: 3 gives three filled and two empty, and anything above 5 fills
 * them all.
 */
#include "app/widgets/model/rating_stars_model.h"

namespace quillary::shell {

std::vector<std::string> RatingStarsModel::symbols() const {
    std::vector<std::string> result;
    for (std::int64_t position = 1; position <= 5; ++position)
        result.push_back(position <= rating ? "star.fill" : "star");
    return result;
}

}  // namespace quillary::shell
