// The collection step of a pass: chunk records no live book refers to any more are deleted once
// they have been released for a day as seen from this device.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "base/log.h"

namespace quillary::cloud_sync {

using catalog::LibrarySyncState;

namespace {

constexpr log::Domain collectionLog("cloud_sync");

// Unreferenced digests not collected yet. The state is moved into the body, so that it is freed
// here and not with the frame on the main executor.
Task<std::set<std::string>> collectionCandidates(LibrarySyncState snapshot) {
    const LibrarySyncState state = std::move(snapshot);
    std::set<std::string> candidates = state.unreferencedChunkDigests();
    if (state.collectedChunks) {
        for (const std::string& digest : *state.collectedChunks) candidates.erase(digest);
    }
    co_return candidates;
}

}  // namespace

Task<void> CloudSyncController::collectUnreferencedChunks(cloud::Database& database, std::int64_t generation) {
    requireMain();
    const Life life = self_;
    // Kept aside: the controller may go during a wait, the host's answers stay safe to ask.
    const std::shared_ptr<LibrarySyncHost> host = library_;
    if (!host->isAlive()) co_return;
    if (!host->syncState().lastSuccess) co_return;
    const Date now = host->now();

    // The scan of every document would hold the main executor up in a large library: it runs on
    // the background one over a copy (its documents share their chunks with the catalog's).
    LibrarySyncState state = host->syncState();
    const std::map<std::string, Date> stored = state.unreferencedSince.value_or(std::map<std::string, Date>());
    std::set<std::string> candidates;
    {
        Task<std::set<std::string>> scan = collectionCandidates(std::move(state));
        candidates = co_await on(backgroundExecutor(), std::move(scan));
    }
    if (!guard(life, generation) || !host->isAlive()) co_return;
    std::map<std::string, Date> since;
    for (const auto& [digest, date] : stored) {
        if (candidates.contains(digest)) since.emplace(digest, date);
    }
    for (const std::string& digest : candidates) since.try_emplace(digest, now);
    if (since != stored) {
        // Made before the await: GCC 12 destroys a temporary made inside a co_await expression twice.
        std::function<void(LibrarySyncState&)> change = [since](LibrarySyncState& changed) {
            changed.unreferencedSince = since.empty() ? std::nullopt : std::optional(since);
        };
        co_await host->updateSyncState(std::move(change));
    }

    // The map's order is the digests' ascending text order.
    std::vector<std::string> expired;
    for (const auto& [digest, date] : since) {
        if (now.secondsSince(date) >= chunkGracePeriod) expired.push_back(digest);
    }

    std::vector<std::string> collected;
    for (std::size_t from = 0; from < expired.size(); from += collectionBatchSize) {
        if (!guard(life, generation)) co_return;
        const std::size_t to = std::min(expired.size(), from + collectionBatchSize);
        std::vector<cloud::RecordID> deleting;
        deleting.reserve(to - from);
        for (std::size_t index = from; index < to; ++index) {
            deleting.push_back(cloud::RecordID{expired[index], scope_.assetsZone});
        }
        std::vector<cloud::Record> saving;
        const cloud::ModifyRecordsResult result = co_await database.modifyRecords(
            std::move(saving), std::move(deleting), cloud::SavePolicy::ifServerRecordUnchanged, false);
        for (const auto& [id, entry] : result.deleteResults) {
            const cloud::CloudError* error = entry.error();
            // A record already gone (another device collected it first) counts too.
            if (!error || error->kind() == cloud::CloudError::Kind::unknownItem) {
                collected.push_back(id.recordName);
            } else {
                log::debug(collectionLog, "A chunk record was not deleted; a later pass tries again",
                           {log::operation("collectUnreferencedChunks"),
                            log::field("code", static_cast<std::int64_t>(error->code()))});
            }
        }
    }

    if (!guard(life, generation) || collected.empty()) co_return;
    std::function<void(LibrarySyncState&)> change = [collected](LibrarySyncState& changed) {
        changed.markChunksCollected(collected);
    };
    co_await host->updateSyncState(std::move(change));
}

}  // namespace quillary::cloud_sync
