#include "presentation/slide_core/model/layout_records.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

std::vector<SlideDiagnostic> SlideLayoutReadResult::diagnostics() const {
    return diagnosticsFromWarnings(warnings, DiagnosticStage::read);
}

std::vector<SlideDiagnostic> SlideMasterReadResult::diagnostics() const {
    return diagnosticsFromWarnings(warnings, DiagnosticStage::read);
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

SlideLayoutPart Codec<SlideLayoutPart>::decode(const Json& value) {
    SlideLayoutPart layout;
    layout.path = required<std::string>(value, "path");
    layout.name = required<std::string>(value, "name");
    layout.masterPath = optional<std::string>(value, "masterPath");
    layout.themeOverridePath = optional<std::string>(value, "themeOverridePath");
    layout.elements = required<std::vector<Element>>(value, "elements");
    layout.background = optional<Fill>(value, "background");
    layout.backgroundReference = optional<StyleReference>(value, "backgroundReference");
    layout.colorMapOverride = optional<std::map<std::string, std::string>>(value, "colorMapOverride");
    layout.usesMasterColorMapping = optional<bool>(value, "usesMasterColorMapping");
    layout.showMasterShapes = optional<bool>(value, "showMasterShapes");
    layout.layoutType = optional<std::string>(value, "layoutType");
    return layout;
}

Json Codec<SlideLayoutPart>::encode(const SlideLayoutPart& value) {
    Json object = Json::object();
    object["path"] = value.path;
    object["name"] = value.name;
    putOptional(object, "masterPath", value.masterPath);
    putOptional(object, "themeOverridePath", value.themeOverridePath);
    object["elements"] = json::encode(value.elements);
    putOptional(object, "background", value.background);
    putOptional(object, "backgroundReference", value.backgroundReference);
    putOptional(object, "colorMapOverride", value.colorMapOverride);
    putOptional(object, "usesMasterColorMapping", value.usesMasterColorMapping);
    putOptional(object, "showMasterShapes", value.showMasterShapes);
    putOptional(object, "layoutType", value.layoutType);
    return object;
}

SlideMasterPart Codec<SlideMasterPart>::decode(const Json& value) {
    SlideMasterPart master;
    master.path = required<std::string>(value, "path");
    master.name = required<std::string>(value, "name");
    master.themePath = optional<std::string>(value, "themePath");
    master.elements = required<std::vector<Element>>(value, "elements");
    master.background = optional<Fill>(value, "background");
    master.backgroundReference = optional<StyleReference>(value, "backgroundReference");
    master.colorMap = optional<std::map<std::string, std::string>>(value, "colorMap");
    master.textStyles = required<std::map<std::string, TextListStyle>>(value, "textStyles");
    master.layoutPaths = required<std::vector<std::string>>(value, "layoutPaths");
    return master;
}

Json Codec<SlideMasterPart>::encode(const SlideMasterPart& value) {
    Json object = Json::object();
    object["path"] = value.path;
    object["name"] = value.name;
    putOptional(object, "themePath", value.themePath);
    object["elements"] = json::encode(value.elements);
    putOptional(object, "background", value.background);
    putOptional(object, "backgroundReference", value.backgroundReference);
    putOptional(object, "colorMap", value.colorMap);
    object["textStyles"] = json::encode(value.textStyles);
    object["layoutPaths"] = json::encode(value.layoutPaths);
    return object;
}

}  // namespace quillary::json
