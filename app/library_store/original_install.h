#pragma once

// Installing a downloaded original into the library, written over the file worker's public
// operations so that the import knows nothing of sync. The original is imported by a second
// worker of its own into Sync/Install-<UUID>, a private library folder, and the files it made
// then move into the library's places; a place already taken is never replaced.

#include <filesystem>

#include "app/document_import/import/library_file_worker.h"
#include "base/async/executor.h"
#include "base/async/task.h"
#include "core/catalog/book.h"

namespace quillary::library_store {

// Imports `original` (an assembled download, its format from its extension) as book `book` and
// moves Books/<UUID>.<ext>, Books/<UUID>/, Books/<UUID>.index.json, Covers/<UUID>.png and
// Covers/<UUID>.thumbnail into place, each only where nothing stands yet (a move never replaces
// one, not even one made meanwhile). Runs on `worker`'s actor, but for the import, which runs on
// the second worker, on `importExecutor` (the shared pool when none is given); so the book's
// retirement, download removal and download generation are read again after the import.
// Throws CloudFileError::retiredBook when the book was retired or its download removed before or
// during the import, or its download generation moved on meanwhile (nothing has moved then);
// the import's errors unchanged; Cancelled after the import; CloudFileError::invalidAsset when
// the import did not make the book's files (an original of another format; nothing has moved
// then); the file system's error of a move
// (the items moved before it stay). The install folder is removed first and is gone whatever the
// outcome. Reads the worker's state, never changes it.
Task<void> installDownloadedOriginal(document_import::LibraryFileWorker& worker, catalog::Book book,
                                     std::filesystem::path original, Executor* importExecutor = nullptr);

}  // namespace quillary::library_store
