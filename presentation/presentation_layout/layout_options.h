#pragma once

// What a caller gives one layout run: the budgets of the whole document and what text fields
// show. The budgets must be 0 or more (LayoutEngine::layout refuses negative ones).

#include <cstdint>
#include <string>
#include <utility>

#include "base/date.h"
#include "presentation/slide_core/package_limits.h"

namespace quillary::layout {

struct LayoutOptions {
    std::int64_t maxAssetBytes;  // image bytes the document's asset table may hold
    std::int64_t maxNodes;       // drawable nodes of all slides together
    std::int64_t maxFileBytes;   // the largest source file; also bounds the package XML re-read
    Date fieldDate;              // what date fields show
    std::string fieldLocaleIdentifier;
    std::string fieldTimeZoneIdentifier;

    LayoutOptions(std::int64_t maxAssetBytes, std::int64_t maxNodes, std::int64_t maxFileBytes, Date fieldDate,
                  std::string fieldLocaleIdentifier, std::string fieldTimeZoneIdentifier)
        : maxAssetBytes(maxAssetBytes),
          maxNodes(maxNodes),
          maxFileBytes(maxFileBytes),
          fieldDate(fieldDate),
          fieldLocaleIdentifier(std::move(fieldLocaleIdentifier)),
          fieldTimeZoneIdentifier(std::move(fieldTimeZoneIdentifier)) {}

    bool operator==(const LayoutOptions&) const = default;
};

// The fixed limits every package read of the engine uses, notes included: 10,000 entries,
// 512 MiB expanded, 64 MiB per part, XML depth 128, 2,000,000 XML nodes, 1,000,000 table cells.
slides::ReadOptions engineReadOptions();

}  // namespace quillary::layout
