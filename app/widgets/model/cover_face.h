#pragma once

// The preference through which a cover publishes its face.

#include <optional>

#include "app/widgets/model/tag_flow.h"

namespace quillary::shell {

// The bounds of a drawn cover face, published by the cover views so that an embedding view can
// pin a flag or finished mark to the face's corner. Several faces in one container: the first
// published wins.
struct CoverFaceKey {
    using Value = std::optional<library_views::FlowFrame>;
    static Value defaultValue() { return std::nullopt; }
    // Keeps `value` when present, otherwise takes `next`.
    static void reduce(Value& value, const Value& next) {
        if (!value) value = next;
    }
};

}  // namespace quillary::shell
