#pragma once

// One cover of the gallery: a book, or a stack shown by its first book.

#include <cstdint>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/book.h"

namespace quillary::shell {

struct CoverFlowItem {
    UUID id;  // the listing entry's id
    catalog::Book book;
    std::vector<UUID> bookIDs;
    std::int64_t pages = 1;
    std::string title;
    bool flagged = false;

    friend bool operator==(const CoverFlowItem&, const CoverFlowItem&) = default;
};

}  // namespace quillary::shell
