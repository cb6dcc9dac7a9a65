/*
 * Pins down the bookkeeping of a library's sync state: its JSON form, what turning sync off or
 * rebinding clears, how chunk sets follow uploads and collection, and when a document leaves the
 * pending queue. Writing or deleting a document queues it, and only a confirmation that matches
 * the held document takes it out again. The tests build small states by hand, call one operation
 * and compare the fields it touches, or the whole state where nothing else may move. Several of
 * them tell an absent optional set from an empty one, since the two are encoded differently.
 */
#include "core/sync_state/library_sync_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/sync_state/sync_field_values.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using testing::jsonBytes;
using testing::stateOf;

// Returns the keys in iteration order, so comparing the result also fixes the order in which the
// fields are written.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// ---- Fresh state and JSON form ----------------------------------------------------------------

TEST(LibrarySyncStateTest, FreshStateHoldsOnlyTheRequiredFields) {
    LibrarySyncState state = LibrarySyncState::create();
    EXPECT_EQ(state.version, 1);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.counter, 0);
    auto id = UUID::parse(state.deviceID);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->uuidString(), state.deviceID);  // canonical upper-case text
    // Two fresh states must not share a device id, because clocks pair a counter with the device:
    // equal ids would let two devices produce the same clock.
    EXPECT_NE(LibrarySyncState::create().deviceID, state.deviceID);

    // Optional fields without a value leave out their key altogether instead of writing null.
    EXPECT_EQ(keysOf(json::encode(state)),
              (std::vector<std::string>{"version", "enabled", "deviceID", "counter", "documents", "pending",
                                        "systemFields", "uploadedChunks", "conflicts"}));
}

TEST(LibrarySyncStateTest, RequiredKeysFailTheDecoding) {
    const Json fresh = json::encode(stateOf("D"));
    // The untouched object must decode first; otherwise the throws below could come from something
    // other than the erased key.
    EXPECT_EQ(json::decode<LibrarySyncState>(fresh), stateOf("D"));
    for (const char* key : {"version", "enabled", "deviceID", "counter", "documents", "pending", "systemFields",
                            "uploadedChunks", "conflicts"}) {
        SCOPED_TRACE(key);
        // A new copy per round keeps one key missing at a time, so a throw belongs to the key
        // named in the trace.
        Json missing = fresh;
        missing.erase(key);
        EXPECT_THROW(json::decode<LibrarySyncState>(missing), json::Error);
    }
}

TEST(LibrarySyncStateTest, OptionalFieldsRoundTripAndReadNullAsAbsent) {
    LibrarySyncState state = stateOf("D");
    state.enabled = true;
    state.counter = 42;
    state.accountID = "_account";
    state.boundScopeID = "scope";
    state.setEncodedField(std::string("Notes"), "title", "book.X");
    // Bytes that are not printable text must survive the trip through JSON text as well.
    state.systemFields["book.X"] = jsonBytes("\x01\x02");
    state.engineState = jsonBytes("engine");
    state.uploadedChunks = {"c1"};
    state.conflicts.push_back(SyncConflict{"book.X", "title", testing::valueOf(R"("Old")", 3, "B")});
    state.lastSuccess = Date(700000000.25);
    state.needsProjection = false;
    state.unreferencedSince = std::map<std::string, Date>{{"c0", Date(5)}};
    // Deliberately empty: it must still be written as a key and come back as an empty set, not as
    // an absent one.
    state.collectedChunks = std::set<std::string>{};
    state.installedCovers = std::map<std::string, std::string>{{"book.X", "cv"}};
    state.coverUploads = std::set<std::string>{"book.Y"};
    state.retiredCovers = std::set<std::string>{"old"};

    Json encoded = json::encode(state);
    // Nine required keys plus the ten optional ones set above. A new field that is not given a
    // value here would go untested.
    EXPECT_EQ(encoded.size(), 19u);
    EXPECT_EQ(encoded["pending"], json::parse(R"(["book.X"])"));
    // Going through compact text, not just the Json object, also proves that the fractional date
    // and the byte fields survive printing and parsing.
    EXPECT_EQ(json::decode<LibrarySyncState>(json::parse(json::writeCompact(encoded))), state);

    for (const char* key : {"accountID", "boundScopeID", "engineState", "lastSuccess", "needsProjection",
                            "unreferencedSince", "collectedChunks", "installedCovers", "coverUploads",
                            "retiredCovers"}) {
        // Null replaces the earlier value under the same key, so a field that is read back empty
        // was read from the null.
        encoded[key] = nullptr;
    }
    LibrarySyncState read = json::decode<LibrarySyncState>(encoded);
    EXPECT_EQ(read.accountID, std::nullopt);
    EXPECT_EQ(read.engineState, std::nullopt);
    EXPECT_EQ(read.collectedChunks, std::nullopt);
    EXPECT_EQ(read.retiredCovers, std::nullopt);
    // Clearing the optional keys must not disturb the required data next to them.
    EXPECT_EQ(read.documents, state.documents);
}

// ---- disable and rebind -----------------------------------------------------------------------

LibrarySyncState connectedState() {
    LibrarySyncState state = stateOf("D");
    state.enabled = true;
    state.accountID = "_account";
    state.boundScopeID = "old scope";
    for (const char* id : {"book.A", "book.B", "tag.T"}) state.setEncodedField(true, "x", id);
    // The writes above queued all three documents. Cutting the queue to one lets the disable test
    // see the other two being queued again.
    state.pending = {"tag.T"};
    state.conflicts.push_back(SyncConflict{"book.A", "x", testing::valueOf("false", 1, "E")});
    state.systemFields["book.A"] = jsonBytes("meta");
    state.engineState = jsonBytes("engine");
    state.uploadedChunks = {"c1", "c2"};
    state.lastSuccess = Date(10);
    state.needsProjection = true;
    state.unreferencedSince = std::map<std::string, Date>{{"c3", Date(1)}};
    state.collectedChunks = std::set<std::string>{"c4"};
    state.installedCovers = std::map<std::string, std::string>{{"book.A", "cv"}};
    state.coverUploads = std::set<std::string>{"book.B"};
    state.retiredCovers = std::set<std::string>{"old"};
    return state;
}

TEST(LibrarySyncStateTest, DisableForgetsTheCloudAndQueuesEveryDocument) {
    const LibrarySyncState before = connectedState();
    LibrarySyncState state = before;
    state.disable();

    // Starts from the old state and lists only the differences, so a change to a field not named
    // here fails the comparison too.
    LibrarySyncState expected = before;
    expected.enabled = false;
    expected.engineState.reset();
    expected.systemFields.clear();
    expected.uploadedChunks.clear();
    expected.unreferencedSince.reset();
    expected.collectedChunks.reset();
    expected.retiredCovers.reset();
    expected.lastSuccess.reset();
    // Uploads start over after the metadata is gone, so documents that had been sent before must
    // be sent again.
    expected.pending = {"book.A", "book.B", "tag.T"};
    EXPECT_EQ(state, expected);  // device, counter, account, scope, documents, conflicts and covers stay
}

TEST(LibrarySyncStateTest, RebindBindsTheScopeWithoutAccount) {
    LibrarySyncState state = connectedState();
    LibrarySyncState disabled = state;
    // The expected result is built with disable itself: rebind must do the same clearing, then set
    // the new scope and drop the account. It also leaves sync switched off.
    disabled.disable();
    state.rebind("new scope");

    disabled.boundScopeID = "new scope";
    disabled.accountID.reset();
    EXPECT_EQ(state, disabled);
}

// ---- Chunk bookkeeping ------------------------------------------------------------------------

TEST(LibrarySyncStateTest, MarkChunkUploaded) {
    LibrarySyncState state = stateOf("D");
    state.markChunkUploaded("c1");
    EXPECT_EQ(state.uploadedChunks, std::set<std::string>{"c1"});
    EXPECT_EQ(state.collectedChunks, std::nullopt);  // absent sets stay absent
    EXPECT_EQ(state.unreferencedSince, std::nullopt);

    state.collectedChunks = std::set<std::string>{"c2"};
    state.unreferencedSince = std::map<std::string, Date>{{"c2", Date(1)}, {"c3", Date(2)}};
    // An uploaded chunk is back in the cloud, so it may no longer count as collected or as waiting
    // for collection. The mark of c3 stays, as only the named chunk is affected.
    state.markChunkUploaded("c2");
    EXPECT_EQ(state.uploadedChunks, (std::set<std::string>{"c1", "c2"}));
    EXPECT_EQ(state.collectedChunks, std::set<std::string>{});  // emptied, still present
    EXPECT_EQ(state.unreferencedSince, (std::map<std::string, Date>{{"c3", Date(2)}}));
}

TEST(LibrarySyncStateTest, MarkChunksCollected) {
    LibrarySyncState state = stateOf("D");
    state.uploadedChunks = {"c1", "c2", "c3"};
    state.unreferencedSince = std::map<std::string, Date>{{"c1", Date(1)}, {"c3", Date(2)}};
    state.retiredCovers = std::set<std::string>{"c1"};
    // c1 is known to all three sets and c9 to none of them. Both end up as collected, and the
    // absent collected set is created on the way.
    state.markChunksCollected({"c1", "c9"});
    EXPECT_EQ(state.uploadedChunks, (std::set<std::string>{"c2", "c3"}));
    EXPECT_EQ(state.collectedChunks, (std::set<std::string>{"c1", "c9"}));
    EXPECT_EQ(state.unreferencedSince, (std::map<std::string, Date>{{"c3", Date(2)}}));
    EXPECT_EQ(state.retiredCovers, std::nullopt);  // emptied, so absent

    // With two entries the set survives: c2 is removed and c5 stays, whereas removing the only
    // entry above made the whole set absent.
    state.retiredCovers = std::set<std::string>{"c2", "c5"};
    state.markChunksCollected({"c2"});
    EXPECT_EQ(state.collectedChunks, (std::set<std::string>{"c1", "c2", "c9"}));
    EXPECT_EQ(state.retiredCovers, std::set<std::string>{"c5"});

    // An empty list leaves the collected set as it was.
    state.markChunksCollected({});
    EXPECT_EQ(state.collectedChunks, (std::set<std::string>{"c1", "c2", "c9"}));
}

// Builds a book whose asset lists the given chunks, each of size 1, with an optional cover. The
// deletion comes last, so a deleted book still carries the fields from which its digests are read.
void putBook(LibrarySyncState& state, const std::string& id, std::vector<std::string> chunks,
             std::optional<std::string> cover, bool deleted) {
    SyncAsset asset{"whole", 1, BookFormat::pdf, {}};
    for (auto& digest : chunks) asset.chunks.push_back({digest, 1});
    state.setEncodedField(asset, "asset", id);
    if (cover) state.setEncodedField(SyncAssetChunk{*cover, 1}, "cover", id);
    if (deleted) state.deleteDocument(id);
}

TEST(LibrarySyncStateTest, UnreferencedChunkDigests) {
    LibrarySyncState state = stateOf("D");
    putBook(state, "book.Live", {"shared", "live1"}, "liveCover", false);
    // The digest "shared" also belongs to the live book, so deleting this one must not release it.
    putBook(state, "book.Gone", {"shared", "gone1", "gone2"}, "goneCover", true);
    // A deleted book whose asset does not decode gives only its cover.
    state.setFieldData(jsonBytes(R"({"size":1})"), "asset", "book.Broken");
    state.setEncodedField(SyncAssetChunk{"brokenCover", 1}, "cover", "book.Broken");
    state.deleteDocument("book.Broken");
    // Documents of other kinds are not looked at.
    state.setEncodedField(SyncAssetChunk{"tagChunk", 1}, "cover", "tag.T");
    state.deleteDocument("tag.T");
    // One retired cover is free to go, while the other is still the cover of the live book and has
    // to be held back.
    state.retiredCovers = std::set<std::string>{"retired", "liveCover"};

    EXPECT_EQ(state.unreferencedChunkDigests(),
              (std::set<std::string>{"brokenCover", "gone1", "gone2", "goneCover", "retired"}));
    // A state without documents or retired covers has nothing to release, and the absent set is
    // not an error.
    EXPECT_TRUE(stateOf("E").unreferencedChunkDigests().empty());
}

// ---- confirmSent ------------------------------------------------------------------------------

TEST(LibrarySyncStateTest, ConfirmSentSettlesOnlyAnUnchangedDocument) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(std::string("One"), "title", "book.X");
    // A copy, not a reference: it stands for the version handed to the cloud while the state moves
    // on below.
    const SyncDocument sent = state.documents.at("book.X");

    LibrarySyncState changed = state;
    changed.setEncodedField(std::string("Two"), "title", "book.X");
    changed.confirmSent(sent);
    // The confirmation covers title "One" only. Dropping the document from the queue here would
    // leave "Two" unsent.
    EXPECT_TRUE(changed.pending.contains("book.X"));

    LibrarySyncState deleted = state;
    deleted.deleteDocument("book.X");
    deleted.confirmSent(sent);
    // A deletion made after sending counts as a change, although no field was rewritten.
    EXPECT_TRUE(deleted.pending.contains("book.X"));

    LibrarySyncState missing = state;
    missing.documents.clear();
    missing.confirmSent(sent);
    // With no held document there is nothing to compare the sent one with, so the queue entry
    // stays.
    EXPECT_TRUE(missing.pending.contains("book.X"));

    state.confirmSent(sent);
    EXPECT_TRUE(state.pending.empty());
    EXPECT_EQ(state.documents.at("book.X"), sent);
}

// ---- Saved, lost and uploaded documents ---------------------------------------------------------

TEST(LibrarySyncStateTest, RequeueDocumentsDropsMetadataAndQueuesOnlyHeldDocuments) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(std::string("One"), "title", "book.A");
    state.setEncodedField(std::string("Two"), "title", "book.B");
    // The writes queued both books; emptying the queue shows that the entry found later comes from
    // the requeue.
    state.pending.clear();
    state.systemFields["book.A"] = jsonBytes("a");
    state.systemFields["book.B"] = jsonBytes("b");
    state.systemFields["book.Gone"] = jsonBytes("g");

    // Dropping the metadata applies to both names, held or not. Only the queue asks whether a
    // document exists.
    state.requeueDocuments({"book.A", "book.Gone"});
    EXPECT_EQ(state.pending, std::set<std::string>{"book.A"});  // no document, nothing to send
    EXPECT_EQ(state.systemFields.size(), 1u);
    EXPECT_TRUE(state.systemFields.contains("book.B"));

    state.requeueDocuments({});
    EXPECT_EQ(state.pending, std::set<std::string>{"book.A"});
}

TEST(LibrarySyncStateTest, ForgetSystemFieldsDropsOnlyTheNamedMetadata) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(std::string("One"), "title", "book.A");
    state.setEncodedField(std::string("Two"), "title", "book.B");
    state.pending.clear();
    // Leaves one book queued and one not, so a call that added to the queue or emptied it would be
    // noticed.
    state.pending.insert("book.B");
    state.systemFields["book.A"] = jsonBytes("a");
    state.systemFields["book.B"] = jsonBytes("b");
    state.systemFields["book.C"] = jsonBytes("c");  // metadata of a record without a document
    const auto documents = state.documents;

    // Present, absent and repeated names; nothing else of the state moves.
    state.forgetSystemFields({"book.A", "book.Missing", "book.A", "book.C", "book.C"});
    EXPECT_EQ(state.systemFields.size(), 1u);
    EXPECT_EQ(state.systemFields.at("book.B"), jsonBytes("b"));
    EXPECT_EQ(state.pending, std::set<std::string>{"book.B"});
    EXPECT_EQ(state.documents, documents);

    const LibrarySyncState before = state;
    state.forgetSystemFields({});
    state.forgetSystemFields({"book.A", "book.Missing"});
    // Neither an empty list nor names whose metadata is already gone may change anything in the
    // whole state.
    EXPECT_EQ(state, before);
}

TEST(LibrarySyncStateTest, RecordSavedDocumentsStoresMetadataThenConfirms) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(std::string("One"), "title", "book.A");
    state.setEncodedField(std::string("Two"), "title", "book.B");
    const SyncDocument savedA = state.documents.at("book.A");
    const SyncDocument staleB = state.documents.at("book.B");
    state.setEncodedField(std::string("Three"), "title", "book.B");  // changed after it was sent
    state.systemFields["book.A"] = jsonBytes("old");

    // Both records were saved, but only savedA still equals the held document; staleB carries
    // "Two" while the state holds "Three".
    state.recordSavedDocuments({{"book.A", savedA, jsonBytes("new A")}, {"book.B", staleB, jsonBytes("new B")}});
    EXPECT_EQ(state.systemFields.at("book.A"), jsonBytes("new A"));
    // The new metadata is stored for the stale book too, as it describes the record the cloud now
    // has. Its later edit stays queued and goes out with that metadata.
    EXPECT_EQ(state.systemFields.at("book.B"), jsonBytes("new B"));
    EXPECT_EQ(state.pending, std::set<std::string>{"book.B"});
}

TEST(LibrarySyncStateTest, SetDocumentAssetMarksChunksThenWritesTheField) {
    LibrarySyncState state = stateOf("D");
    state.collectedChunks = std::set<std::string>{"c1"};
    state.unreferencedSince = std::map<std::string, Date>{{"c2", Date(1)}};
    // One chunk is marked as collected and the other as unreferenced, so the call has to clear a
    // mark in each of the two sets.
    const SyncAsset asset{"whole", 3, BookFormat::epub, {{"c1", 2}, {"c2", 1}}};

    state.setDocumentAsset(asset, "book.A");
    EXPECT_EQ(state.uploadedChunks, (std::set<std::string>{"c1", "c2"}));
    // Both sets lose their only entry and yet stay present, as in markChunkUploaded.
    EXPECT_EQ(state.collectedChunks, std::set<std::string>{});
    EXPECT_EQ(state.unreferencedSince, (std::map<std::string, Date>{}));
    EXPECT_EQ(state.documents.at("book.A").decodedField<SyncAsset>("asset"), asset);
    EXPECT_TRUE(state.pending.contains("book.A"));

    // The same asset again writes no new edit.
    const std::int64_t counter = state.counter;
    state.setDocumentAsset(asset, "book.A");
    // Setting equal data must not advance the clock; otherwise repeating the call would look like
    // a fresh edit to other devices.
    EXPECT_EQ(state.counter, counter);
}

}  // namespace
}  // namespace quillary::catalog
