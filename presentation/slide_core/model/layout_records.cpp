/*
 * Converts the warnings gathered while a layout or master part was read into diagnostics, and
 * defines how both part records map to JSON. Each codec is driven by a constexpr table pairing a
 * key with a struct member, so the table settles the keys and which of them may be missing. The
 * two read results have no table here.
 */
#include "presentation/slide_core/model/layout_records.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

// Built anew from `warnings` on each call, so the result follows later changes to that vector.
std::vector<SlideDiagnostic> SlideLayoutReadResult::diagnostics() const {
    return diagnosticsFromWarnings(warnings, DiagnosticStage::read);
}

std::vector<SlideDiagnostic> SlideMasterReadResult::diagnostics() const {
    return diagnosticsFromWarnings(warnings, DiagnosticStage::read);
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

// Required or optional follows the member type: the std::optional members are optional here, the
// rest required. `name` is therefore required, even though an empty string stands for an absent
// name.
constexpr auto slideLayoutPartFields =
    fields(field::required("path", &SlideLayoutPart::path), field::required("name", &SlideLayoutPart::name),
           field::optional("masterPath", &SlideLayoutPart::masterPath),
           field::optional("themeOverridePath", &SlideLayoutPart::themeOverridePath),
           field::required("elements", &SlideLayoutPart::elements),
           field::optional("background", &SlideLayoutPart::background),
           field::optional("backgroundReference", &SlideLayoutPart::backgroundReference),
           field::optional("colorMapOverride", &SlideLayoutPart::colorMapOverride),
           field::optional("usesMasterColorMapping", &SlideLayoutPart::usesMasterColorMapping),
           field::optional("showMasterShapes", &SlideLayoutPart::showMasterShapes),
           field::optional("layoutType", &SlideLayoutPart::layoutType));
// The key strings are the stored form: a member can be renamed freely, a key cannot without
// breaking JSON already written.
QUILLARY_JSON_FIELD_CODEC(SlideLayoutPart, slideLayoutPartFields)

constexpr auto slideMasterPartFields = fields(
    field::required("path", &SlideMasterPart::path), field::required("name", &SlideMasterPart::name),
    field::optional("themePath", &SlideMasterPart::themePath), field::required("elements", &SlideMasterPart::elements),
    field::optional("background", &SlideMasterPart::background),
    field::optional("backgroundReference", &SlideMasterPart::backgroundReference),
    field::optional("colorMap", &SlideMasterPart::colorMap),
    field::required("textStyles", &SlideMasterPart::textStyles),
    field::required("layoutPaths", &SlideMasterPart::layoutPaths));
QUILLARY_JSON_FIELD_CODEC(SlideMasterPart, slideMasterPartFields)

}  // namespace quillary::json
