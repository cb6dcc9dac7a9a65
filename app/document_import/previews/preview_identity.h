#pragma once

// The key of one page preview: a book's page laid out with a typography, at a measured location
// when the book has one. fileKey() names the stored preview files of web books.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "core/catalog/publication_page.h"
#include "core/catalog/reading_typography.h"

namespace quillary::document_import {

struct PreviewIdentity {
    UUID bookID;
    std::int64_t page = 0;
    catalog::ReadingTypography typography;
    std::optional<catalog::PublicationPage> location;

    // "v4-<page>-<SHA-256 of the typography's sorted-key JSON, then the location's>.png".
    // The default typography hashes "{}", so page 0 without a location is always the same name.
    static std::string fileKey(std::int64_t page, const catalog::ReadingTypography& typography,
                               const std::optional<catalog::PublicationPage>& location = std::nullopt);

    friend bool operator==(const PreviewIdentity&, const PreviewIdentity&) = default;
};

// The typography as JSON with sorted keys, absent values left out; empty when it cannot be
// written (a size that is not a finite number).
std::string sortedKeyJSON(const catalog::ReadingTypography& typography);

}  // namespace quillary::document_import

template <>
struct std::hash<quillary::document_import::PreviewIdentity> {
    std::size_t operator()(const quillary::document_import::PreviewIdentity& identity) const noexcept;
};
