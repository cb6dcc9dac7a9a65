/*
 * Hashes pages and their layouts field by field, and converts both, along with the placement, to
 * and from JSON. The pieces nest: a page's hash folds in the hash of its layout, which folds in
 * the placement, and the JSON field tables are nested the same way.
 */
#include "core/catalog/publication_page.h"

#include "base/json_fields.h"
#include "core/formats/raw_value_json.h"

namespace {

// The result depends on the order of the calls, because seed is shifted and value is not; a width
// and height swapped therefore normally hash differently. Overflow in the sums simply wraps, as
// the type is unsigned.
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

// Uses the same fields as the defaulted equality, so equal layouts hash equally, as unordered
// containers require.
std::size_t std::hash<quillary::catalog::FixedPageLayout>::operator()(
    const quillary::catalog::FixedPageLayout& value) const noexcept {
    std::size_t seed = std::hash<double>()(value.width);
    seed = combine(seed, std::hash<double>()(value.height));
    return combine(seed, static_cast<std::size_t>(value.placement));
}

std::size_t std::hash<quillary::catalog::PublicationPage>::operator()(
    const quillary::catalog::PublicationPage& value) const noexcept {
    // Hashes the characters of the path, so equal paths agree whether or not they share storage.
    std::size_t seed = std::hash<std::string>()(value.path);
    seed = combine(seed, std::hash<std::int64_t>()(value.offset));
    seed = combine(seed, std::hash<std::int64_t>()(value.textOffset));
    // A page without a fixed layout folds in 0 in place of a layout hash.
    return combine(seed, value.fixedLayout ? std::hash<quillary::catalog::FixedPageLayout>()(*value.fixedLayout) : 0);
}

namespace quillary::json {

catalog::PagePlacement Codec<catalog::PagePlacement, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::PagePlacement>(value);
}

Json Codec<catalog::PagePlacement, void>::encode(catalog::PagePlacement value) {
    return catalog::detail::encodeRawValue(value);
}

// The quoted names are the JSON keys, so changing one changes the format, whereas a member can be
// renamed freely.
constexpr auto fixedPageLayoutFields = fields(field::required("width", &catalog::FixedPageLayout::width),
                                              field::required("height", &catalog::FixedPageLayout::height),
                                              field::required("placement", &catalog::FixedPageLayout::placement));
QUILLARY_JSON_FIELD_CODEC(catalog::FixedPageLayout, fixedPageLayoutFields)

constexpr auto publicationPageFields = fields(field::required("path", &catalog::PublicationPage::path),
                                              field::required("offset", &catalog::PublicationPage::offset),
                                              field::required("textOffset", &catalog::PublicationPage::textOffset),
                                              field::optional("fixedLayout", &catalog::PublicationPage::fixedLayout));
QUILLARY_JSON_FIELD_CODEC(catalog::PublicationPage, publicationPageFields)

}  // namespace quillary::json
