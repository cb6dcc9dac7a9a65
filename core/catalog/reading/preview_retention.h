#pragma once

// Which books keep their page previews when the preview folder is trimmed: the books being read now.

#include <cstddef>
#include <set>
#include <vector>

#include "base/chunked_cow_vector.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/book.h"

namespace quillary::catalog {

struct PreviewRetention {
    static constexpr double maximumAge = 259'200;  // seconds (3 days) since the book was last read
    static constexpr std::size_t maximumBooks = 20;

    // At most maximumBooks books read within maximumAge of `now` (a read date in the future counts
    // as recent), the most recently read first; equal dates keep their catalog order.
    static std::set<UUID> retainedBookIDs(const ChunkedCowVector<Book>& books, Date now);
};

}  // namespace quillary::catalog
