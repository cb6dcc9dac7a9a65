#pragma once

// The compact line of a book's tags over its model (app/widgets/model/tag_line_model.h).

#include "app/widgets/model/tag_line_model.h"
#include "app/widgets/tag_flow_box.h"

namespace quillary::library_views {

// A TagFlow of small coloured dots ("circle.fill" at 6 points) and one-line names, in the caption
// font and the secondary style; read out as one element with the model's label.
class TagLine : public TagFlowBox {
public:
    explicit TagLine(TagLineModel model);
    const TagLineModel& model() const { return model_; }

private:
    TagLineModel model_;
};

}  // namespace quillary::library_views
