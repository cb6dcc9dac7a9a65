#pragma once

// The editable rating stars over their model (app/widgets/model/rating_picker_model.h).

#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>

#include "app/widgets/model/rating_picker_model.h"

namespace quillary::shell {

class RatingPicker : public Gtk::Box {
public:
    explicit RatingPicker(RatingPickerModel model);
    RatingPickerModel& model() { return model_; }
    // Shows the binding's current value again (after a change from elsewhere).
    void refresh();

private:
    RatingPickerModel model_;
    std::vector<Gtk::Button*> buttons_;
    std::vector<Gtk::Image*> images_;
};

}  // namespace quillary::shell
