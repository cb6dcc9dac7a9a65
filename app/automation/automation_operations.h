#pragma once

// The library operations other programs reach: adding books with one set of details, reading the
// tags and the collections, and continuing the last book. The D-Bus service and the command line
// (automation_service.h) run them; so do the script commands (script_commands.h). Main executor
// only, inside its jobs; none of them throws (the operations report through the store's message
// slot) and none asks the person anything, not even before adding ten or more books.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/url.h"
#include "core/catalog/import_manifest.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::automation {

// How often addBooks looks whether another import has ended (on the executor's clock).
inline constexpr std::chrono::milliseconds addBooksPollInterval{30};
// How long Continue Reading waits before it looks again whether a reader opened meanwhile.
inline constexpr std::chrono::milliseconds continueReadingDelay{400};

// Awaits the store's load; nothing when it is not ready or no URL is given. Otherwise waits in
// 30 ms steps while another import runs (no limit; cancellation does not end it), so that the
// import it starts answers exactly these files' books; imports the URLs with `metadata` for each
// of them and no collection, saves, and when `opening` and a book came back, calls the
// library-window hook and requests the first book. Answers the added books' titles in order
// (books no longer in the catalog are skipped); empty when nothing was added.
Task<std::vector<std::string>> addBooks(std::vector<URL> urls, catalog::BookImportMetadata metadata, bool opening,
                                        library_store::LibraryStore& store);
// The tag names in Catalog::sortedTags order, after the load; a library that could not be
// loaded has none.
Task<std::vector<std::string>> listTags(library_store::LibraryStore& store);
// The collection titles in the catalog's order, unsorted, after the load.
Task<std::vector<std::string>> listCollections(library_store::LibraryStore& store);

// Continue Reading: nothing without a store, or while a book is open in a reader. Otherwise,
// after the load and 0.4 s (cancellation only ends the wait early), unless a reader opened
// meanwhile: calls the library-window hook, then, when the store is ready, requests
// Catalog::bookToContinue when there is one.
Task<void> continueReading(std::shared_ptr<library_store::LibraryStore> store);

}  // namespace quillary::automation
