#include "presentation/presentation_layout/pptx_inheritance.h"

namespace quillary::layout {

PPTXInheritance::PPTXInheritance(const slides::Presentation& presentation, const LayoutOptions& options)
    : presentation_(&presentation), options_(options) {}

InheritedSlide PPTXInheritance::resolveSlide(const slides::Slide& slide) {
    InheritedSlide resolved;
    resolved.slide = slide;
    return resolved;
}

}  // namespace quillary::layout
