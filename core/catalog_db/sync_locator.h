#pragma once

// Reading positions as sync documents carry them: from a book's page index to a locator that
// means the same on every device, and back.

#include <cstdint>

#include "core/catalog/book.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

// The locator of page index `page` of the book.
SyncLocator syncLocator(const Book& book, std::int64_t page);

// The page index of the book the locator points at; never negative.
std::int64_t resolvedPage(const SyncLocator& locator, const Book& book);

}  // namespace quillary::catalog
