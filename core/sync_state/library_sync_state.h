#pragma once

// All sync bookkeeping of a library: the device's identity and Lamport counter, the cloud binding,
// the documents and the ones waiting to be sent, file-chunk and cover bookkeeping, and the
// conflicts waiting for review. A plain value; every operation changes it in place.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/chunked_cow_map.h"
#include "base/cow_map.h"
#include "base/cow_set.h"
#include "base/date.h"
#include "base/json_fwd.h"
#include "base/uuid.h"
#include "core/sync_state/download_size.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

// A document the cloud stored, with the cloud's metadata for its record.
struct SavedDocumentRecord {
    std::string recordID;
    SyncDocument document;
    Bytes systemFields;
};

struct LibrarySyncState {
    static constexpr std::int64_t currentVersion = 1;
    // Received counters above this are refused: a counter near the 64-bit maximum would leave
    // no room for the writes that must follow it.
    static constexpr std::int64_t maximumReceivedCounter = std::int64_t{1} << 62;

    std::int64_t version = currentVersion;
    bool enabled = false;
    std::string deviceID;
    std::int64_t counter = 0;  // the highest counter written or seen
    std::optional<std::string> accountID;
    std::optional<std::string> boundScopeID;
    // Keyed by document id. Copies share it chunk by chunk: a write copies the few documents
    // stored beside the one it changes, not all of them.
    ChunkedCowMap<std::string, SyncDocument> documents;
    CowSet<std::string> pending;  // ids the cloud does not have in their local state; copies share it until changed
    CowMap<std::string, Bytes> systemFields;      // cloud record metadata, opaque here
    std::optional<Bytes> engineState;               // the sync engine's state, opaque here
    std::set<std::string> uploadedChunks;
    std::vector<SyncConflict> conflicts;  // oldest first, no two equal
    std::optional<Date> lastSuccess;
    std::optional<bool> needsProjection;
    std::optional<std::map<std::string, Date>> unreferencedSince;
    std::optional<std::set<std::string>> collectedChunks;
    std::optional<std::map<std::string, std::string>> installedCovers;  // document id → cover digest
    std::optional<std::set<std::string>> coverUploads;
    std::optional<std::set<std::string>> retiredCovers;

    // A fresh state with a new random device id.
    static LibrarySyncState create();

    // ---- Bookkeeping ------------------------------------------------------------------------

    // Switches sync off and forgets what the cloud knows; every document becomes pending.
    void disable();
    // Binds the state to another cloud scope: no account, and off as after disable.
    void rebind(const std::string& scopeID);
    void markChunkUploaded(const std::string& digest);
    void markChunksCollected(const std::vector<std::string>& digests);
    // Digests of retired covers and of deleted books' chunks and covers that no live book uses.
    std::set<std::string> unreferencedChunkDigests() const;
    // The cloud stored `sent`: its id leaves pending unless the document changed since.
    void confirmSent(const SyncDocument& sent);
    // The cloud lost its copies of these documents: their record metadata is dropped and each
    // one the state still holds is sent again.
    void requeueDocuments(const std::vector<std::string>& documentIDs);
    // Records the cloud's metadata for each saved document, then confirms it as sent.
    void recordSavedDocuments(const std::vector<SavedDocumentRecord>& saved);
    // The cloud no longer has records of these names: their metadata is dropped, so that the
    // next save makes a new record instead of updating a gone one. Documents and pending stay.
    void forgetSystemFields(const std::vector<std::string>& recordIDs);

    // ---- Field writes, deletion, conflicts and merging ---------------------------------------
    //
    // Writes and deletions throw CatalogError(unsupportedVersion) rather than advance the counter
    // past the 64-bit maximum; nothing changes then.

    // Encodes the value as a field value and writes it unless the stored bytes are equal.
    // Encoding failures (json::Error) reach the caller before anything is written.
    // Common types are instantiated in this module; for others include "core/sync_state/sync_field_values.h".
    template <class T>
    void setEncodedField(const T& value, const std::string& field, const std::string& documentID);
    // Writes unless the document is deleted or the field already holds these bytes.
    void setFieldData(const Bytes& data, const std::string& field, const std::string& documentID);
    // Writes even equal bytes (deleted documents excepted); the new value supersedes the old one
    // and every conflict candidate of the field.
    void writeField(const Bytes& data, const std::string& field, const std::string& documentID);
    // Tombstones a live document; its fields stay.
    void deleteDocument(const std::string& documentID);
    // Settles every conflict of the field with the chosen bytes.
    void resolveConflict(const std::string& documentID, const std::string& field, const Bytes& data);
    // Merges a received document field by field. Of the stored and the received value of a field,
    // the one mergeOrder puts last is kept. The other is recorded as a conflict unless the field
    // is exempt, the document is a reader's, or the two settle without review: equal data, or two
    // clocks of which one value's version vector covers the other's. Two different values of one
    // clock always conflict, since their version vectors cannot order them. A field's candidates
    // stay only while neither the kept value nor another candidate or the received value after
    // them in merge order settles them so. Devices that receive the same values in any order
    // therefore keep the same value and, wherever settling is transitive among the values, the
    // same candidates. A tombstone (the greater clock wins) drops the document's conflicts.
    // Throws CatalogError(unsupportedVersion), changing nothing, for a document of another
    // version or with a counter above maximumReceivedCounter.
    void mergeRemoteDocument(const SyncDocument& received);
    // Records an uploaded cover in the book's document and in the cover bookkeeping.
    // Throws only when writing the field fails (as setEncodedField does).
    void setCover(const SyncAssetChunk& cover, const std::string& documentID);
    // Records a book's uploaded original: every chunk is marked uploaded, then the asset is
    // written to the document's field "asset". Throws as setEncodedField does.
    void setDocumentAsset(const SyncAsset& asset, const std::string& documentID);

    // ---- Download size ----------------------------------------------------------------------

    // The size of the book's file in the cloud, when its live document records one above 0.
    std::optional<std::int64_t> assetSize(const UUID& bookID) const;
    DownloadSizeStamp downloadSizeStamp(std::span<const UUID> bookIDs) const;
    DownloadSize downloadSize(std::span<const UUID> bookIDs) const;

    friend bool operator==(const LibrarySyncState&, const LibrarySyncState&) = default;

private:
    // Throws when the counter cannot advance; called before a write changes anything.
    void requireCounterRoom() const;
    void forgetCloud();
};

extern template void LibrarySyncState::setEncodedField<bool>(const bool&, const std::string&, const std::string&);
extern template void LibrarySyncState::setEncodedField<double>(const double&, const std::string&,
                                                               const std::string&);
extern template void LibrarySyncState::setEncodedField<std::int64_t>(const std::int64_t&, const std::string&,
                                                                     const std::string&);
extern template void LibrarySyncState::setEncodedField<std::string>(const std::string&, const std::string&,
                                                                    const std::string&);
extern template void LibrarySyncState::setEncodedField<std::optional<Date>>(const std::optional<Date>&,
                                                                            const std::string&, const std::string&);
extern template void LibrarySyncState::setEncodedField<std::optional<Bytes>>(const std::optional<Bytes>&,
                                                                             const std::string&, const std::string&);
extern template void LibrarySyncState::setEncodedField<std::vector<std::string>>(const std::vector<std::string>&,
                                                                                 const std::string&,
                                                                                 const std::string&);
extern template void LibrarySyncState::setEncodedField<SyncAssetChunk>(const SyncAssetChunk&, const std::string&,
                                                                       const std::string&);
extern template void LibrarySyncState::setEncodedField<SyncAsset>(const SyncAsset&, const std::string&,
                                                                  const std::string&);
extern template void LibrarySyncState::setEncodedField<SyncLocator>(const SyncLocator&, const std::string&,
                                                                    const std::string&);

}  // namespace quillary::catalog

namespace quillary::json {
// The whole state as one object; the catalog database stores it split into rows instead.
template <>
struct Codec<catalog::LibrarySyncState, void> {
    static catalog::LibrarySyncState decode(const Json& value);
    static Json encode(const catalog::LibrarySyncState& value);
};
}  // namespace quillary::json
