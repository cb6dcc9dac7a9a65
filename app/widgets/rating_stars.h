#pragma once

// The read-only rating stars over their model (app/widgets/model/rating_stars_model.h).

#include <gtkmm/box.h>

#include "app/widgets/model/rating_stars_model.h"

namespace quillary::shell {

// Read-only stars in orange, semibold at the model's size.
class RatingStars : public Gtk::Box {
public:
    explicit RatingStars(RatingStarsModel model);
    const RatingStarsModel& model() const { return model_; }

private:
    RatingStarsModel model_;
};

}  // namespace quillary::shell
