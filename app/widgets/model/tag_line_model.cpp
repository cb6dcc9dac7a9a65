/*
 * Joins the tag names into one spoken label, which is empty when there are no tags.
 */
#include "app/widgets/model/tag_line_model.h"

namespace quillary::library_views {

std::string TagLineModel::accessibilityLabel() const {
    std::string label;
    for (const catalog::BookTag& tag : tags) {
        if (!label.empty()) label += ", ";
        label += tag.name;
    }
    return label;
}

}  // namespace quillary::library_views
