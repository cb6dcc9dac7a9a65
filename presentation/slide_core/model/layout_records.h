#pragma once

// Slide layouts and slide masters as a package states them, read one part at a time when the
// layout engine resolves inheritance. Nothing here is resolved.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/slide_diagnostic.h"

namespace quillary::slides {

struct SlideLayoutPart {
    std::string path;
    std::string name;  // empty when absent
    std::optional<std::string> masterPath;
    std::optional<std::string> themeOverridePath;
    std::vector<Element> elements;
    std::optional<Fill> background;
    std::optional<StyleReference> backgroundReference;
    std::optional<std::map<std::string, std::string>> colorMapOverride;  // absent without an override mapping
    std::optional<bool> usesMasterColorMapping;
    std::optional<bool> showMasterShapes;
    std::optional<std::string> layoutType;

    friend bool operator==(const SlideLayoutPart&, const SlideLayoutPart&) = default;
};

struct SlideMasterPart {
    std::string path;
    std::string name;
    std::optional<std::string> themePath;
    std::vector<Element> elements;
    std::optional<Fill> background;
    std::optional<StyleReference> backgroundReference;
    std::optional<std::map<std::string, std::string>> colorMap;
    std::map<std::string, TextListStyle> textStyles;  // "titleStyle", "bodyStyle", "otherStyle" as present
    std::vector<std::string> layoutPaths;             // in sldLayoutIdLst order

    friend bool operator==(const SlideMasterPart&, const SlideMasterPart&) = default;
};

// Handed from the reader to the layout engine; neither encoded nor compared.
struct SlideLayoutReadResult {
    SlideLayoutPart layout;
    std::vector<SlideWarning> warnings;  // in recorded order

    // One diagnostic of stage read per warning, in order.
    std::vector<SlideDiagnostic> diagnostics() const;
};

struct SlideMasterReadResult {
    SlideMasterPart master;
    std::vector<SlideWarning> warnings;

    std::vector<SlideDiagnostic> diagnostics() const;
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(SlideLayoutPart)
QUILLARY_SLIDES_CODEC(SlideMasterPart)
}  // namespace quillary::json
