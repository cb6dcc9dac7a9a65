#pragma once

// A collection's label over its model (app/widgets/model/collection_label_model.h).

#include <gtkmm/box.h>

#include "app/widgets/model/collection_label_model.h"

namespace quillary::library_views {

class CollectionLabel : public Gtk::Box {
public:
    explicit CollectionLabel(CollectionLabelModel model);
    const CollectionLabelModel& model() const { return model_; }

private:
    CollectionLabelModel model_;
};

}  // namespace quillary::library_views
