#pragma once

// The cloud service the store drives. The store never talks to the cloud itself: it holds at most
// one service, made on first use by the factory the application hands it. Every operation runs on
// the main executor.

#include <functional>
#include <memory>

#include "base/async/task.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/sync_state/sync_records.h"

namespace quillary::library_store {

class LibraryStore;

class LibraryCloudService {
public:
    virtual ~LibraryCloudService() = default;

    // When sync is enabled: nothing while the service is starting, a pass when it runs, else it
    // checks scope and account and schedules work. Never fails; problems become statuses.
    virtual Task<void> start() = 0;
    // Stops syncing and returns once everything it ran has ended; it can be started again.
    virtual Task<void> stop() = 0;
    // Asks for a pass (when enabled) and returns when the current work has ended.
    virtual Task<void> syncNow() = 0;
    // When enabled, asks for a pass and returns when it ended or after 25 s; else at once.
    virtual Task<void> refreshMetadata() = 0;
    // The catalog was saved: queues the changed documents and runs a pass 2 s after the last notice.
    virtual void scheduleDebouncedSync() = 0;
    // The book to transfer first; asks for a pass when enabled.
    virtual void setPriorityBook(UUID bookID) = 0;
    // Deletes the library's data in the cloud and leaves sync off; throws CloudEraseError or the
    // cloud's error, with the previous `enabled` put back.
    virtual Task<void> eraseCloudData() = 0;
    // The book's file as its document records it, once every chunk was found in the cloud with
    // the recorded digest and size; throws otherwise.
    virtual Task<catalog::SyncAsset> confirmOriginalInCloud(catalog::Book book) = 0;
};

// Makes the service on first use; runs on the main executor.
using CloudFactory = std::function<std::shared_ptr<LibraryCloudService>(LibraryStore&)>;

}  // namespace quillary::library_store
