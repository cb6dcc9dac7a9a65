#pragma once

// The inheritance resolver of one layout run: for each slide, what it takes from its layout,
// master and theme. For now only the form a presentation without a PPTX source of its own gets:
// the slide as it is, no theme, an empty colour map, no notices and empty tables.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "presentation/presentation_layout/layout_options.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_model/layout_text.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::layout {

// The raw line settings the model's Stroke has no room for, as written in the package XML.
struct InheritedLineFormatting {
    std::optional<std::string> cap;          // "flat", "rnd", "sq"
    std::optional<std::string> join;         // "round", "bevel", "miter"
    std::optional<std::string> startWidth;   // headEnd w: "sm", "med", "lg"
    std::optional<std::string> startLength;  // headEnd len
    std::optional<std::string> endWidth;     // tailEnd w
    std::optional<std::string> endLength;    // tailEnd len

    bool operator==(const InheritedLineFormatting&) const = default;
};

// One slide as it must be drawn.
struct InheritedSlide {
    slides::Slide slide;
    std::optional<slides::ThemePart> theme;
    std::map<std::string, std::string> colorMap;  // scheme slot ("bg1", "tx1") → theme colour name
    std::vector<LayoutNotice> notices;
    std::map<std::string, LayoutTextOverflow> textOverflows;  // by element ID
    std::map<std::string, std::vector<slides::GeometryGuide>> presetAdjustments;
    std::map<std::string, InheritedLineFormatting> lineFormatting;
};

class PPTXInheritance {
public:
    // The presentation must outlive the resolver.
    PPTXInheritance(const slides::Presentation& presentation, const LayoutOptions& options);

    InheritedSlide resolveSlide(const slides::Slide& slide);

private:
    [[maybe_unused]] const slides::Presentation* presentation_;
    [[maybe_unused]] LayoutOptions options_;
};

}  // namespace quillary::layout
