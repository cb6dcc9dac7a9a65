#include "presentation/slide_core/model/model_values.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::json {

using namespace quillary::slides;

Size Codec<Size>::decode(const Json& value) {
    return Size{required<double>(value, "width"), required<double>(value, "height")};
}

Json Codec<Size>::encode(const Size& value) {
    Json object = Json::object();
    object["width"] = value.width;
    object["height"] = value.height;
    return object;
}

Rect Codec<Rect>::decode(const Json& value) {
    return Rect{required<double>(value, "x"), required<double>(value, "y"), required<double>(value, "width"),
                required<double>(value, "height")};
}

Json Codec<Rect>::encode(const Rect& value) {
    Json object = Json::object();
    object["x"] = value.x;
    object["y"] = value.y;
    object["width"] = value.width;
    object["height"] = value.height;
    return object;
}

Insets Codec<Insets>::decode(const Json& value) {
    return Insets{required<double>(value, "top"), required<double>(value, "left"), required<double>(value, "bottom"),
                  required<double>(value, "right")};
}

Json Codec<Insets>::encode(const Insets& value) {
    Json object = Json::object();
    object["top"] = value.top;
    object["left"] = value.left;
    object["bottom"] = value.bottom;
    object["right"] = value.right;
    return object;
}

PackagePart Codec<PackagePart>::decode(const Json& value) {
    PackagePart part;
    part.path = required<std::string>(value, "path");
    part.contentType = optional<std::string>(value, "contentType");
    part.compressedSize = required<std::int64_t>(value, "compressedSize");
    part.expandedSize = required<std::int64_t>(value, "expandedSize");
    return part;
}

Json Codec<PackagePart>::encode(const PackagePart& value) {
    Json object = Json::object();
    object["path"] = value.path;
    putOptional(object, "contentType", value.contentType);
    object["compressedSize"] = value.compressedSize;
    object["expandedSize"] = value.expandedSize;
    return object;
}

PartReference Codec<PartReference>::decode(const Json& value) {
    PartReference reference;
    reference.relationshipID = required<std::string>(value, "relationshipID");
    reference.path = optional<std::string>(value, "path");
    reference.externalTarget = optional<std::string>(value, "externalTarget");
    return reference;
}

Json Codec<PartReference>::encode(const PartReference& value) {
    Json object = Json::object();
    object["relationshipID"] = value.relationshipID;
    putOptional(object, "path", value.path);
    putOptional(object, "externalTarget", value.externalTarget);
    return object;
}

NativeFeatureDescriptor Codec<NativeFeatureDescriptor>::decode(const Json& value) {
    NativeFeatureDescriptor feature;
    feature.part = required<std::string>(value, "part");
    feature.name = required<std::string>(value, "name");
    feature.namespaceURI = required<std::string>(value, "namespace");
    feature.xml = required<std::string>(value, "xml");
    feature.references = required<std::vector<PartReference>>(value, "references");
    return feature;
}

Json Codec<NativeFeatureDescriptor>::encode(const NativeFeatureDescriptor& value) {
    Json object = Json::object();
    object["part"] = value.part;
    object["name"] = value.name;
    object["namespace"] = value.namespaceURI;
    object["xml"] = value.xml;
    object["references"] = json::encode(value.references);
    return object;
}

}  // namespace quillary::json
