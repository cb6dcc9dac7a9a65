/*
 * Derives two keys from the same page facts: a file name that stays the same from run to run, and
 * a hash for in-memory maps. The name covers the page, typography and location but not the book,
 * so each book's files need a folder of their own. The hash mixes in the book as well.
 */
#include "app/document_import/previews/preview_identity.h"

#include "base/json.h"
#include "base/sha256.h"

namespace quillary::document_import {

std::string sortedKeyJSON(const catalog::ReadingTypography& typography) {
    try {
        return json::writeCanonical(json::encode(typography));
    } catch (const json::Error&) {
        return {};
    }
}

std::string PreviewIdentity::fileKey(std::int64_t page, const catalog::ReadingTypography& typography,
                                     const std::optional<catalog::PublicationPage>& location) {
    Sha256 digest;
    // The order is part of the name: with the location fed first, files already stored would no
    // longer be found.
    digest.update(sortedKeyJSON(typography));
    if (location) {
        try {
            digest.update(json::writeCanonical(json::encode(*location)));
        } catch (const json::Error&) {
            // A location that cannot be written adds nothing.
        }
    }
    return "v4-" + std::to_string(page) + "-" + digest.finishHex() + ".png";
}

}  // namespace quillary::document_import

std::size_t std::hash<quillary::document_import::PreviewIdentity>::operator()(
    const quillary::document_import::PreviewIdentity& identity) const noexcept {
    std::size_t seed = std::hash<quillary::UUID>()(identity.bookID);
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::int64_t>()(identity.page));
    const auto& typography = identity.typography;
    // Presence is mixed apart from the value: an absent size mixes 0 alone, a size of 0 mixes 1
    // and then the hash of 0.0.
    mix(typography.fontFamily ? 1 : 0);
    if (typography.fontFamily) mix(std::hash<std::string>()(*typography.fontFamily));
    mix(typography.fontSize ? 1 : 0);
    // Sizes that compare equal hash alike: -0 is 0.
    if (typography.fontSize) mix(std::hash<double>()(*typography.fontSize == 0 ? 0.0 : *typography.fontSize));
    mix(identity.location ? 1 : 0);
    if (identity.location) mix(std::hash<quillary::catalog::PublicationPage>()(*identity.location));
    return seed;
}
