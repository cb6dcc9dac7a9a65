#include "core/catalog/publication_page.h"

#include "core/formats/raw_value_json.h"

namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t std::hash<quillary::catalog::FixedPageLayout>::operator()(
    const quillary::catalog::FixedPageLayout& value) const noexcept {
    std::size_t seed = std::hash<double>()(value.width);
    seed = combine(seed, std::hash<double>()(value.height));
    return combine(seed, static_cast<std::size_t>(value.placement));
}

std::size_t std::hash<quillary::catalog::PublicationPage>::operator()(
    const quillary::catalog::PublicationPage& value) const noexcept {
    std::size_t seed = std::hash<std::string>()(value.path);
    seed = combine(seed, std::hash<std::int64_t>()(value.offset));
    seed = combine(seed, std::hash<std::int64_t>()(value.textOffset));
    return combine(seed, value.fixedLayout ? std::hash<quillary::catalog::FixedPageLayout>()(*value.fixedLayout) : 0);
}

namespace quillary::json {

catalog::PagePlacement Codec<catalog::PagePlacement, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::PagePlacement>(value);
}

Json Codec<catalog::PagePlacement, void>::encode(catalog::PagePlacement value) {
    return catalog::detail::encodeRawValue(value);
}

catalog::FixedPageLayout Codec<catalog::FixedPageLayout, void>::decode(const Json& value) {
    requireObject(value);
    catalog::FixedPageLayout layout;
    layout.width = required<double>(value, "width");
    layout.height = required<double>(value, "height");
    layout.placement = required<catalog::PagePlacement>(value, "placement");
    return layout;
}

Json Codec<catalog::FixedPageLayout, void>::encode(const catalog::FixedPageLayout& value) {
    Json object = Json::object();
    object["width"] = value.width;
    object["height"] = value.height;
    object["placement"] = json::encode<catalog::PagePlacement>(value.placement);
    return object;
}

catalog::PublicationPage Codec<catalog::PublicationPage, void>::decode(const Json& value) {
    requireObject(value);
    catalog::PublicationPage page;
    page.path = required<std::string>(value, "path");
    page.offset = required<std::int64_t>(value, "offset");
    page.textOffset = required<std::int64_t>(value, "textOffset");
    page.fixedLayout = optional<catalog::FixedPageLayout>(value, "fixedLayout");
    return page;
}

Json Codec<catalog::PublicationPage, void>::encode(const catalog::PublicationPage& value) {
    Json object = Json::object();
    object["path"] = value.path;
    object["offset"] = value.offset;
    object["textOffset"] = value.textOffset;
    putOptional(object, "fixedLayout", value.fixedLayout);
    return object;
}

}  // namespace quillary::json
