#include "core/sync_state/library_sync_state.h"

#include <algorithm>
#include <limits>

#include "base/cow_containers_json.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/library_sync_state_fields.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::catalog {

namespace {

constexpr std::string_view readerDocumentPrefix = "reader.";
constexpr std::string_view bookDocumentPrefix = "book.";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void mergeInto(VersionVector& target, const VersionVector& source) {
    for (const auto& [device, counter] : source) {
        auto [entry, inserted] = target.try_emplace(device, counter);
        if (!inserted) entry->second = std::max(entry->second, counter);
    }
}

bool exceedsReceivedLimit(const SyncClock& clock) {
    return clock.counter > LibrarySyncState::maximumReceivedCounter;
}

// Any counter of a received document: each one either raises this device's counter or travels
// on inside the version vectors of later writes.
bool carriesOversizedCounter(const SyncDocument& document) {
    if (document.tombstone && exceedsReceivedLimit(*document.tombstone)) return true;
    for (const auto& [field, value] : document.fields) {
        if (exceedsReceivedLimit(value.clock)) return true;
        if (value.predecessor && exceedsReceivedLimit(*value.predecessor)) return true;
        if (value.history) {
            for (const auto& [device, counter] : *value.history) {
                if (counter > LibrarySyncState::maximumReceivedCounter) return true;
            }
        }
    }
    return false;
}

template <class Predicate>
void removeConflicts(std::vector<SyncConflict>& conflicts, Predicate&& predicate) {
    conflicts.erase(std::remove_if(conflicts.begin(), conflicts.end(), predicate), conflicts.end());
}

// Two values that need no review: equal data, or two writes of which one had seen the other.
// Values of one clock never count as having seen each other: a clock names one write, so two
// values under it are writes their version vectors cannot tell apart.
bool settleSilently(const SyncValue& a, const SyncValue& b) {
    if (a.data == b.data) return true;
    return a.clock != b.clock && (a.dominates(b) || b.dominates(a));
}

// The field's candidates after `winner` was kept over `loser`: of the candidates and the loser,
// those that settle silently neither with the winner nor with another of them after them in merge
// order. Only the values that stay are ever kept, so a device holds the same candidates whatever
// order the values came in. The loser joins last, when the field records conflicts.
void settleFieldCandidates(std::vector<SyncConflict>& conflicts, const std::string& record, const std::string& field,
                           const SyncValue& winner, const SyncValue& loser, bool recordsConflicts) {
    std::vector<std::size_t> entries;
    std::vector<const SyncValue*> values;
    for (std::size_t index = 0; index < conflicts.size(); ++index) {
        if (conflicts[index].record != record || conflicts[index].field != field) continue;
        entries.push_back(index);
        values.push_back(&conflicts[index].candidate);
    }
    const bool loserIsNew =
        std::none_of(values.begin(), values.end(), [&](const SyncValue* value) { return *value == loser; });
    if (loserIsNew) values.push_back(&loser);

    std::vector<bool> stays(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        const SyncValue& value = *values[k];
        stays[k] = !settleSilently(value, winner);
        for (std::size_t other = 0; stays[k] && other < values.size(); ++other) {
            if (other != k && mergeOrder(value, *values[other]) < 0 && settleSilently(value, *values[other])) {
                stays[k] = false;
            }
        }
    }
    const bool loserStays = loserIsNew && recordsConflicts && stays.back();
    for (std::size_t k = entries.size(); k-- > 0;) {
        if (!stays[k]) conflicts.erase(conflicts.begin() + static_cast<std::ptrdiff_t>(entries[k]));
    }
    if (loserStays) conflicts.push_back(SyncConflict{record, field, loser});
}

}  // namespace

LibrarySyncState LibrarySyncState::create() {
    LibrarySyncState state;
    state.deviceID = UUID::random().uuidString();
    return state;
}

// ---- Bookkeeping ------------------------------------------------------------------------------

void LibrarySyncState::forgetCloud() {
    enabled = false;
    engineState.reset();
    systemFields.clear();
    uploadedChunks.clear();
    unreferencedSince.reset();
    collectedChunks.reset();
    retiredCovers.reset();
    lastSuccess.reset();
    pending.clear();
    // The ids alone: documents a load left undecoded stay so.
    documents.forEachKey([&](const std::string& id) { pending.insert(pending.end(), id); });
}

void LibrarySyncState::disable() { forgetCloud(); }

void LibrarySyncState::rebind(const std::string& scopeID) {
    boundScopeID = scopeID;
    accountID.reset();
    forgetCloud();
}

void LibrarySyncState::markChunkUploaded(const std::string& digest) {
    uploadedChunks.insert(digest);
    if (collectedChunks) collectedChunks->erase(digest);
    if (unreferencedSince) unreferencedSince->erase(digest);
}

void LibrarySyncState::markChunksCollected(const std::vector<std::string>& digests) {
    if (!collectedChunks) collectedChunks.emplace();
    for (const std::string& digest : digests) {
        uploadedChunks.erase(digest);
        collectedChunks->insert(digest);
        if (unreferencedSince) unreferencedSince->erase(digest);
        if (retiredCovers) retiredCovers->erase(digest);
    }
    if (retiredCovers && retiredCovers->empty()) retiredCovers.reset();
}

std::set<std::string> LibrarySyncState::unreferencedChunkDigests() const {
    std::set<std::string> dead = retiredCovers.value_or(std::set<std::string>());
    std::set<std::string> live;
    for (const auto& [id, document] : documents) {
        if (!startsWith(id, bookDocumentPrefix)) continue;
        std::set<std::string>& target = document.tombstone ? dead : live;
        if (auto asset = document.decodedField<SyncAsset>("asset")) {
            for (const SyncAssetChunk& chunk : asset->chunks) target.insert(chunk.digest);
        }
        if (auto cover = document.decodedField<SyncAssetChunk>("cover")) target.insert(cover->digest);
    }
    std::set<std::string> answer;
    std::set_difference(dead.begin(), dead.end(), live.begin(), live.end(), std::inserter(answer, answer.end()));
    return answer;
}

void LibrarySyncState::confirmSent(const SyncDocument& sent) {
    auto stored = documents.get().find(sent.id);
    if (stored != documents.get().end() && stored->second == sent) pending.erase(sent.id);
}

void LibrarySyncState::requeueDocuments(const std::vector<std::string>& documentIDs) {
    for (const std::string& id : documentIDs) {
        systemFields.erase(id);
        if (documents.contains(id)) pending.insert(id);
    }
}

void LibrarySyncState::recordSavedDocuments(const std::vector<SavedDocumentRecord>& saved) {
    for (const SavedDocumentRecord& record : saved) {
        systemFields.insert_or_assign(std::string(record.recordID), Bytes(record.systemFields));
        confirmSent(record.document);
    }
}

void LibrarySyncState::forgetSystemFields(const std::vector<std::string>& recordIDs) {
    // erase leaves the shared map alone for names without metadata.
    for (const std::string& id : recordIDs) systemFields.erase(id);
}

// ---- Field writes -----------------------------------------------------------------------------

void LibrarySyncState::requireCounterRoom() const {
    // Advancing past the maximum would wrap or repeat a clock, and a repeated clock with other
    // data makes devices keep different values for good. Refuse the write instead.
    if (counter == std::numeric_limits<std::int64_t>::max()) throw CatalogError::unsupportedVersion();
}

void LibrarySyncState::setFieldData(const Bytes& data, const std::string& field, const std::string& documentID) {
    // Looked up through the const map, so an unchanged field never unshares the documents.
    const auto& current = documents.get();
    auto stored = current.find(documentID);
    if (stored != current.end()) {
        if (stored->second.tombstone) return;
        const SyncValue* value = stored->second.value(field);
        if (value && value->data == data) return;
    }
    writeField(data, field, documentID);
}

void LibrarySyncState::writeField(const Bytes& dataArgument, const std::string& fieldArgument,
                                  const std::string& documentIDArgument) {
    requireCounterRoom();
    // Callers may pass parts of a conflict entry (its record, field or candidate data), which the
    // write removes: copy them first.
    const Bytes data = dataArgument;
    const std::string field = fieldArgument;
    const std::string documentID = documentIDArgument;

    auto stored = documents.find(documentID);
    // A deleted document never becomes live again; only merges still bring values into it.
    if (stored != documents.end() && stored->second.tombstone) return;
    if (stored == documents.end()) stored = documents.emplace(documentID, SyncDocument::create(documentID)).first;
    SyncDocument& document = stored->second;

    const SyncValue* old = document.value(field);
    VersionVector history = old ? old->versionVector() : VersionVector();
    auto isThisField = [&](const SyncConflict& conflict) {
        return conflict.record == documentID && conflict.field == field;
    };
    for (const SyncConflict& conflict : conflicts) {
        if (isThisField(conflict)) mergeInto(history, conflict.candidate.versionVector());
    }
    removeConflicts(conflicts, isThisField);

    counter += 1;
    history[deviceID] = counter;

    SyncValue value;
    value.data = data;
    value.clock = SyncClock{counter, deviceID};
    if (old) value.predecessor = old->clock;
    value.history = std::move(history);
    document.fields.insert_or_assign(field, std::move(value));
    pending.insert(documentID);
}

void LibrarySyncState::deleteDocument(const std::string& documentIDArgument) {
    const std::string documentID = documentIDArgument;  // may name a conflict's record, which goes
    auto existing = documents.get().find(documentID);
    if (existing == documents.get().end() || existing->second.tombstone) return;
    requireCounterRoom();
    auto stored = documents.find(documentID);

    counter += 1;
    stored->second.tombstone = SyncClock{counter, deviceID};
    pending.insert(documentID);
    removeConflicts(conflicts, [&](const SyncConflict& conflict) { return conflict.record == documentID; });
}

void LibrarySyncState::resolveConflict(const std::string& documentIDArgument, const std::string& fieldArgument,
                                       const Bytes& data) {
    // The arguments are often the parts of the conflict entry this call removes.
    const std::string documentID = documentIDArgument;
    const std::string field = fieldArgument;
    auto stored = documents.get().find(documentID);
    if (stored == documents.get().end() || stored->second.tombstone || !stored->second.value(field)) {
        removeConflicts(conflicts, [&](const SyncConflict& conflict) {
            return conflict.record == documentID && conflict.field == field;
        });
        return;
    }
    // Written even when the bytes equal the current value: the new history covers every
    // competing version, so the choice dominates them on every device.
    writeField(data, field, documentID);
}

void LibrarySyncState::mergeRemoteDocument(const SyncDocument& received) {
    if (received.version != SyncDocument::currentVersion) throw CatalogError::unsupportedVersion();
    if (carriesOversizedCounter(received)) throw CatalogError::unsupportedVersion();

    const std::string id = received.id;  // `received` may be the stored document itself
    auto stored = documents.get().find(id);
    SyncDocument local = stored != documents.get().end() ? stored->second : SyncDocument::create(id);

    const bool conflictExemptRecord = startsWith(id, readerDocumentPrefix);
    // Most documents have no conflicts: then a field whose two values settle silently needs no
    // look at the list.
    bool recordHasConflicts = std::any_of(conflicts.begin(), conflicts.end(),
                                          [&](const SyncConflict& conflict) { return conflict.record == id; });
    for (const auto& [field, remote] : received.fields) {
        counter = std::max(counter, remote.clock.counter);
        auto current = local.fields.find(field);
        if (current == local.fields.end()) {
            local.fields.emplace(field, remote);
            continue;
        }
        SyncValue& kept = current->second;
        if (kept == remote) continue;
        const bool remoteWins = mergeOrder(kept, remote) < 0;
        std::optional<SyncValue> replaced;
        if (remoteWins) {
            replaced = std::move(kept);
            kept = remote;
        }
        const SyncValue& loser = remoteWins ? *replaced : remote;
        const bool silent = settleSilently(kept, loser);
        if (silent && !recordHasConflicts) continue;
        const bool recordsConflicts = !conflictExemptRecord && !conflictExemptFields().contains(field);
        if (!recordHasConflicts) {
            if (recordsConflicts) conflicts.push_back(SyncConflict{id, field, loser});
        } else {
            settleFieldCandidates(conflicts, id, field, kept, loser, recordsConflicts);
        }
        recordHasConflicts = recordHasConflicts || (!silent && recordsConflicts);
    }

    if (received.tombstone) {
        counter = std::max(counter, received.tombstone->counter);
        if (!local.tombstone || !(*received.tombstone < *local.tombstone)) local.tombstone = received.tombstone;
    }

    if (recordHasConflicts) {
        removeConflicts(conflicts, [&](const SyncConflict& conflict) {
            if (conflict.record != id) return false;
            if (local.tombstone) return true;
            const SyncValue* value = local.value(conflict.field);
            return !value || settleSilently(*value, conflict.candidate);
        });
    }

    const bool sameAsCloud = local == received;
    documents.insert_or_assign(id, std::move(local));
    if (sameAsCloud) {
        pending.erase(id);
    } else {
        pending.insert(id);
    }
}

void LibrarySyncState::setCover(const SyncAssetChunk& cover, const std::string& documentIDArgument) {
    const std::string documentID = documentIDArgument;  // may be an entry of coverUploads, which goes
    auto stored = documents.get().find(documentID);
    if (stored != documents.get().end()) {
        if (stored->second.tombstone) return;
        auto old = stored->second.decodedField<SyncAssetChunk>("cover");
        if (old && old->digest != cover.digest) {
            if (!retiredCovers) retiredCovers.emplace();
            retiredCovers->insert(old->digest);
        }
    }
    markChunkUploaded(cover.digest);
    setEncodedField(cover, "cover", documentID);

    if (documents.get().at(documentID).decodedField<Bytes>("coverThumbnail")) {
        setEncodedField(std::optional<Bytes>(), "coverThumbnail", documentID);
    }
    if (!installedCovers) installedCovers.emplace();
    (*installedCovers)[documentID] = cover.digest;
    if (coverUploads) {
        coverUploads->erase(documentID);
        if (coverUploads->empty()) coverUploads.reset();
    }
}

void LibrarySyncState::setDocumentAsset(const SyncAsset& asset, const std::string& documentID) {
    for (const SyncAssetChunk& chunk : asset.chunks) markChunkUploaded(chunk.digest);
    setEncodedField(asset, "asset", documentID);
}

template void LibrarySyncState::setEncodedField<bool>(const bool&, const std::string&, const std::string&);
template void LibrarySyncState::setEncodedField<double>(const double&, const std::string&, const std::string&);
template void LibrarySyncState::setEncodedField<std::int64_t>(const std::int64_t&, const std::string&,
                                                              const std::string&);
template void LibrarySyncState::setEncodedField<std::string>(const std::string&, const std::string&,
                                                             const std::string&);
template void LibrarySyncState::setEncodedField<std::optional<Date>>(const std::optional<Date>&, const std::string&,
                                                                     const std::string&);
template void LibrarySyncState::setEncodedField<std::optional<Bytes>>(const std::optional<Bytes>&,
                                                                      const std::string&, const std::string&);
template void LibrarySyncState::setEncodedField<std::vector<std::string>>(const std::vector<std::string>&,
                                                                          const std::string&, const std::string&);
template void LibrarySyncState::setEncodedField<SyncAssetChunk>(const SyncAssetChunk&, const std::string&,
                                                                const std::string&);
template void LibrarySyncState::setEncodedField<SyncAsset>(const SyncAsset&, const std::string&, const std::string&);
template void LibrarySyncState::setEncodedField<SyncLocator>(const SyncLocator&, const std::string&,
                                                             const std::string&);

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::LibrarySyncState;

// The parts from syncFields are the keys the catalog database's sync rows hold as well.
constexpr auto librarySyncStateFields = fields(
    catalog::syncFields::identity<LibrarySyncState>(), field::required("documents", &LibrarySyncState::documents),
    field::required("pending", &LibrarySyncState::pending),
    field::required("systemFields", &LibrarySyncState::systemFields),
    field::optional("engineState", &LibrarySyncState::engineState),
    field::required("uploadedChunks", &LibrarySyncState::uploadedChunks),
    field::required("conflicts", &LibrarySyncState::conflicts), catalog::syncFields::progress<LibrarySyncState>(),
    catalog::syncFields::chunkCollection<LibrarySyncState>(),
    field::optional("installedCovers", &LibrarySyncState::installedCovers),
    field::optional("coverUploads", &LibrarySyncState::coverUploads),
    field::optional("retiredCovers", &LibrarySyncState::retiredCovers));
QUILLARY_JSON_FIELD_CODEC(LibrarySyncState, librarySyncStateFields)

}  // namespace quillary::json
