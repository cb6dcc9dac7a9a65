#pragma once

// The actor that owns the catalog database. The database's SQLite connection has no mutex of its
// own and belongs to the thread that opened it, so the actor runs on one dedicated thread (never
// on the shared pool, whose jobs may run on any of its threads); tests run it on their manual loop.
//
// Opening also takes the library folder's single-instance lock: two processes on one library would
// replay journals and delete rows under each other. The lock is an exclusive flock on the folder,
// kept until close() or the actor's end; the kernel drops it when the process ends, also when it
// is killed.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/async/actor.h"
#include "base/async/task.h"
#include "base/async/thread_pool.h"
#include "core/catalog/catalog.h"

namespace quillary::catalog {
class CatalogDatabase;
}

namespace quillary::library_store {

class CatalogPersistence {
public:
    // On a thread of its own.
    explicit CatalogPersistence(std::filesystem::path folder);
    // On `executor` (a manual loop in tests).
    CatalogPersistence(std::filesystem::path folder, Executor& executor);
    ~CatalogPersistence();
    CatalogPersistence(const CatalogPersistence&) = delete;
    CatalogPersistence& operator=(const CatalogPersistence&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    Actor& actor() { return actor_; }

    // Creates the folder, takes its lock (once per actor), then opens "library.sqlite" in place of
    // any database held before and reads the whole catalog. While another process holds the lock:
    // CatalogError `storage` (SQLITE_BUSY) before any file is touched. Otherwise the database's
    // errors; a failed opening keeps the database held before, a failed read keeps the new one.
    Task<catalog::Catalog> open();
    // Writes the copy when its revision is greater than the last one written, and else drops it
    // without error. Without a database: CatalogError `storage` with code 0.
    Task<void> write(catalog::Catalog copy, std::int64_t revision);
    // Closes the database and gives up the folder's lock once every job queued on the actor before
    // has run: another process may open the library from then on. Later writes fail as not
    // loaded; a later open takes the lock again.
    Task<void> close();

    // On the actor only: the revision of the last copy written (-1 before any), and the database.
    std::int64_t savedRevision() const { return savedRevision_; }
    catalog::CatalogDatabase* database() { return database_.get(); }

    static constexpr const char* busyMessage = "The library is in use by another Quillary process.";
    static constexpr const char* notLoadedMessage = "The library is not loaded.";

private:
    void lockFolder();

    std::filesystem::path folder_;
    std::unique_ptr<ThreadPool> thread_;  // the dedicated thread, unless an executor was given
    Actor actor_;
    std::unique_ptr<catalog::CatalogDatabase> database_;
    std::int64_t savedRevision_ = -1;
    int lock_ = -1;  // the folder, opened and locked
};

}  // namespace quillary::library_store
