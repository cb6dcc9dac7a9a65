#pragma once

// The cloud sentence of the "Delete Permanently?" confirmations, shared by the listing's alert and
// the reader's: one text in one place.

#include <optional>
#include <string>

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// Localized; present when sync is on or the library was once bound to an account (a catalog
// without sync state reads as a new default one, which records none).
std::optional<std::string> deleteSyncExplanation(const library_store::LibraryStore& store);

}  // namespace quillary::library_views
