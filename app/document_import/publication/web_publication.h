#pragma once

// The chapter index of a web publication (Books/<UUID>.index.json): the chapters in reading order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/publication_page.h"

namespace quillary::document_import {

struct WebPublication {
    struct Chapter {
        std::string path;   // relative to the book folder, "/" separated
        std::string title;
        std::optional<catalog::FixedPageLayout> fixedLayout;  // pre-paginated chapters only

        friend bool operator==(const Chapter&, const Chapter&) = default;
    };

    std::vector<Chapter> chapters;
    std::optional<std::int64_t> layoutMetadataVersion;

    friend bool operator==(const WebPublication&, const WebPublication&) = default;
};

}  // namespace quillary::document_import
