/*
 * Plays short histories of one to three devices in memory and checks what each write, merge,
 * conflict choice or cover change leaves in their sync states. A local write advances the device's
 * counter, stamps the field with that counter and the device name, and queues the record in
 * `pending`; its document is then copied by hand into another device's merge, with no transport
 * between them. Many tests copy a document or a whole state before the next call, because merges
 * and writes change the device in place. Comparing whole states shows that a refused or ignored
 * call left no trace in the counter, queue, conflicts or cover bookkeeping. The expected clocks
 * follow from the order of calls, so inserting a write shifts the numbers after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/sync_state/catalog_error.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_field_values.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using testing::jsonBytes;
using testing::stateOf;

const std::string book = "book.B1";

// Writes `text` as the title of `book` on a device whose counter stands at `counter` − 1.
LibrarySyncState titledAt(const std::string& device, std::int64_t counter, const std::string& text) {
    LibrarySyncState state = stateOf(device);
    // The write advances the counter by one before stamping, so this offset makes the title carry
    // exactly `counter`. titledAt("B", 3, ...) gives the clock (3, B), the history {B: 3} and a
    // device counter of 3, with the record left in `pending`.
    state.counter = counter - 1;
    state.setEncodedField(text, "title", book);
    return state;
}

// Passes only for a CatalogError of this one kind. An exception of another type is not caught here
// and fails the calling test through the framework. The caller must compare the state itself,
// since the helper looks only at the error.
void expectUnsupportedVersion(const std::function<void()>& operation) {
    try {
        operation();
        // Records the failure and carries on, so the caller's comparison of states still runs
        // afterwards.
        ADD_FAILURE() << "expected CatalogError";
    } catch (const CatalogError& error) {
        EXPECT_EQ(error.kind(), CatalogError::Kind::unsupportedVersion);
    }
}

// ---- Field writes -----------------------------------------------------------------------------

TEST(SyncFieldWriteTest, WritesStampClocksAndSkipEqualBytes) {
    LibrarySyncState state = stateOf("D");
    state.setFieldData(jsonBytes(R"("One")"), "title", book);
    EXPECT_EQ(state.counter, 1);
    const SyncDocument& document = state.documents.at(book);
    EXPECT_EQ(document.version, 1);
    EXPECT_EQ(document.id, book);
    const SyncValue first = document.fields.at("title");
    EXPECT_EQ(first.clock, (SyncClock{1, "D"}));
    EXPECT_EQ(first.predecessor, std::nullopt);
    // The history includes the value's own clock, not just what the writer had seen before it.
    EXPECT_EQ(first.history, (VersionVector{{"D", 1}}));
    EXPECT_EQ(state.pending, std::set<std::string>{book});

    // Emptied so that the check after the second write proves that this write queued the record
    // again.
    state.pending.clear();
    state.setFieldData(jsonBytes(R"("Two")"), "title", book);
    const SyncValue second = state.documents.at(book).fields.at("title");
    EXPECT_EQ(second.data, jsonBytes(R"("Two")"));
    EXPECT_EQ(second.clock, (SyncClock{2, "D"}));
    EXPECT_EQ(second.predecessor, (SyncClock{1, "D"}));
    // A history holds one entry per device with the highest counter seen, so D's second write
    // raises 1 to 2. The replaced clock (1, D) survives only as the predecessor.
    EXPECT_EQ(second.history, (VersionVector{{"D", 2}}));
    EXPECT_EQ(state.pending, std::set<std::string>{book});

    state.pending.clear();
    const LibrarySyncState before = state;
    // The text encodes to the same bytes as the stored "Two" with its quotes, so the write is
    // dropped before the counter moves from 2.
    state.setEncodedField(std::string("Two"), "title", book);
    EXPECT_EQ(state, before);  // no clock spent, nothing queued
}

TEST(SyncFieldWriteTest, WriteFieldAlwaysWritesAndFoldsTheFieldsConflicts) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(true, "flag", book);
    // Only the first entry matches both the record and the field. The other two differ in one of
    // them, so they show that folding needs both to match.
    state.conflicts = {
        SyncConflict{book, "flag", testing::valueOf("false", 7, "E")},
        SyncConflict{book, "other", testing::valueOf("1", 2, "F")},
        SyncConflict{"book.B2", "flag", testing::valueOf("1", 3, "G")},
    };
    // The bytes equal those already stored, which the other setters would skip. This call still
    // spends a clock and takes the matching conflict away.
    state.writeField(jsonBytes("true"), "flag", book);
    const SyncValue& value = state.documents.at(book).fields.at("flag");
    EXPECT_EQ(value.clock, (SyncClock{2, "D"}));
    // E's 7 comes from the rejected value that was folded in, so the new write counts as having
    // seen it. The device's counter does not jump to 7: it goes from 1 to 2, as the clock above
    // shows.
    EXPECT_EQ(value.history, (VersionVector{{"D", 2}, {"E", 7}}));
    ASSERT_EQ(state.conflicts.size(), 2u);
    EXPECT_EQ(state.conflicts[0].field, "other");
    EXPECT_EQ(state.conflicts[1].record, "book.B2");
}

TEST(SyncFieldWriteTest, EncodingFailureWritesNothing) {
    // JSON has no NaN, so the encoding throws. It has to happen before the counter, the documents
    // or the queue are touched; comparing with a fresh device also rules out an empty reader
    // document left behind.
    LibrarySyncState state = stateOf("D");
    EXPECT_THROW(state.setEncodedField(std::numeric_limits<double>::quiet_NaN(), "progress", "reader.X.D"),
                 json::Error);
    EXPECT_EQ(state, stateOf("D"));
}

TEST(SyncFieldWriteTest, DeleteDocumentLeavesATombstoneThatWritesCannotUndo) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(std::string("One"), "title", book);
    state.setEncodedField(std::string("Tag"), "name", "tag.T");
    // Two entries belong to the deleted record, on different fields, and one to another record.
    // Deleting must drop conflicts by record, whatever their field.
    state.conflicts = {SyncConflict{book, "title", testing::valueOf(R"("X")", 1, "E")},
                       SyncConflict{"tag.T", "name", testing::valueOf(R"("Y")", 1, "E")},
                       SyncConflict{book, "author", testing::valueOf(R"("Z")", 1, "E")}};
    state.pending.clear();

    state.deleteDocument(book);
    const SyncDocument& document = state.documents.at(book);
    // The title took clock 1 and the tag's name clock 2, so the deletion is stamped 3. Deleting
    // spends a clock like a write does.
    EXPECT_EQ(document.tombstone, (SyncClock{3, "D"}));
    // The fields stay in the document beneath the tombstone; deletion marks the record and does
    // not erase its values.
    EXPECT_EQ(document.decodedField<std::string>("title"), "One");
    EXPECT_EQ(state.pending, std::set<std::string>{book});
    ASSERT_EQ(state.conflicts.size(), 1u);
    EXPECT_EQ(state.conflicts[0].record, "tag.T");

    // From here on every call must do nothing: a second deletion, a changed field, a new field, a
    // forced write, and the deletion of a record the device does not hold, which must not create a
    // document.
    const LibrarySyncState deleted = state;
    state.deleteDocument(book);
    state.setEncodedField(std::string("Two"), "title", book);
    state.setEncodedField(true, "isFlagged", book);
    state.writeField(jsonBytes(R"("Three")"), "title", book);
    state.deleteDocument("book.Unknown");
    EXPECT_EQ(state, deleted);
}

// ---- Merging ----------------------------------------------------------------------------------

TEST(SyncMergeTest, ConcurrentEditKeepsTheGreaterClockAndRecordsTheOther) {
    const LibrarySyncState a = titledAt("A", 5, "From A");
    LibrarySyncState b = titledAt("B", 3, "From B");
    // Copied before the merge, because the received title takes its place in the document and this
    // value is then found only in the conflict.
    const SyncValue mine = b.documents.at(book).fields.at("title");
    const SyncDocument received = a.documents.at(book);

    b.mergeRemoteDocument(received);
    EXPECT_EQ(b.documents.at(book), received);
    // The counter rises to the greatest one received, here from 3 to 5, so B's next write is
    // stamped 6 and outranks the title it has just taken.
    EXPECT_EQ(b.counter, 5);
    ASSERT_EQ(b.conflicts.size(), 1u);
    EXPECT_EQ(b.conflicts[0], (SyncConflict{book, "title", mine}));
    EXPECT_FALSE(b.pending.contains(book));  // the merged document is exactly A's

    // Merging the same document again records nothing new.
    b.mergeRemoteDocument(received);
    EXPECT_EQ(b.conflicts.size(), 1u);

    // With a field A lacks, B's merged document differs and goes back to the cloud.
    LibrarySyncState withMore = titledAt("B", 3, "From B");
    withMore.setEncodedField(std::string("Ada"), "author", book);
    // The merge works field by field. A's title (5, A) beats B's (3, B), while the author, which
    // A's document does not have, stays.
    withMore.mergeRemoteDocument(received);
    EXPECT_EQ(withMore.documents.at(book).decodedField<std::string>("title"), "From A");
    EXPECT_EQ(withMore.documents.at(book).decodedField<std::string>("author"), "Ada");
    EXPECT_TRUE(withMore.pending.contains(book));
    EXPECT_EQ(withMore.conflicts.size(), 1u);
}

TEST(SyncMergeTest, ExemptFieldsAndReaderDocumentsRecordNoConflict) {
    struct Case {
        std::string document;
        std::string field;
    };
    // The first four fields are exempt on a book. The last two cases are exempt through their
    // reader document: "title" does record a conflict on a book, as the test above shows, but not
    // under reader.B1.A.
    const Case cases[] = {
        {book, "cover"},
        {book, "asset"},
        {book, "coverThumbnail"},
        {book, "measuredPageCount"},
        {"reader.B1.B", "location"},
        {"reader.B1.A", "title"},
    };
    // The writes are stamped (5, A) and (3, B) and neither device has seen the other's, so an
    // ordinary book field would record a conflict here. The greater clock still decides which data
    // stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document + " " + c.field);
        LibrarySyncState a = stateOf("A");
        a.counter = 4;
        a.setFieldData(jsonBytes("1"), c.field, c.document);
        LibrarySyncState b = stateOf("B");
        b.counter = 2;
        b.setFieldData(jsonBytes("2"), c.field, c.document);

        b.mergeRemoteDocument(a.documents.at(c.document));
        EXPECT_TRUE(b.conflicts.empty());
        EXPECT_EQ(b.documents.at(c.document).fields.at(c.field).data, jsonBytes("1"));
    }
}

TEST(SyncMergeTest, EqualCountersAreDecidedByTheDeviceText) {
    LibrarySyncState a = titledAt("A", 3, "From A");
    LibrarySyncState b = titledAt("B", 3, "From B");
    // Both copies are taken before either merge. Otherwise the second device would receive a
    // document that already holds the outcome of the first merge.
    const SyncDocument fromA = a.documents.at(book);
    const SyncDocument fromB = b.documents.at(book);

    a.mergeRemoteDocument(fromB);
    b.mergeRemoteDocument(fromA);
    // Both counters are 3, so the device names are compared and B, the greater text, wins on both
    // sides. Each device then lists the same loser, whether that value was its own or the received
    // one.
    for (LibrarySyncState* state : {&a, &b}) {
        EXPECT_EQ(state->documents.at(book).decodedField<std::string>("title"), "From B");
        ASSERT_EQ(state->conflicts.size(), 1u);
        EXPECT_EQ(state->conflicts[0].candidate, fromA.fields.at("title"));
        // Receiving an equal counter does not advance the local one; only a write does.
        EXPECT_EQ(state->counter, 3);
    }
    EXPECT_EQ(a.documents, b.documents);
}

// Two writes under one clock (forged, or two devices under one id) cannot be ordered by their
// clocks or version vectors. Every device must still keep the same one, whatever it held first:
// the greater canonical JSON wins, and values of different data are kept for review.
TEST(SyncMergeTest, EqualClocksAreDecidedByTheCanonicalBytes) {
    // Every value built here has the clock (4, E), so the cases differ only in data, history and
    // predecessor, and nothing in the clocks can decide them.
    auto withHistory = [](std::string_view data, VersionVector history, std::optional<SyncClock> predecessor = {}) {
        SyncValue value = testing::valueOf(data, 4, "E");
        value.history = std::move(history);
        value.predecessor = predecessor;
        return value;
    };
    // `secondKept` says which value stays whatever the order of arrival, and `conflict` whether
    // the loser is listed. Data count before history: in the second case "One" loses to "Two"
    // although its history {E: 4, F: 9} covers the other's. With the same data the longer history
    // or the added predecessor loses, and no conflict is recorded.
    struct Case {
        const char* name;
        SyncValue first;
        SyncValue second;
        bool secondKept;
        bool conflict;
    };
    // "One" is Ik9uZSI= in Base64 and "Two" IlR3byI=, so the data already decide between them.
    const Case cases[] = {
        {"other data", withHistory(R"("One")", {{"E", 4}}), withHistory(R"("Two")", {{"E", 4}}), true, true},
        {"other data, a history covering the other", withHistory(R"("Two")", {{"E", 4}}),
         withHistory(R"("One")", {{"E", 4}, {"F", 9}}), false, true},
        {"same data, a longer history", withHistory(R"("One")", {{"E", 4}}),
         withHistory(R"("One")", {{"E", 4}, {"F", 1}}), false, false},
        {"same data, a predecessor", withHistory(R"("One")", {{"E", 4}}),
         withHistory(R"("One")", {{"E", 4}}, SyncClock{3, "E"}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncDocument first = SyncDocument::create(book);
        first.fields["title"] = c.first;
        SyncDocument second = SyncDocument::create(book);
        second.fields["title"] = c.second;
        // The two devices receive the same pair in opposite orders, so a rule that favours the
        // value already held, or the newcomer, fails on one of them.
        LibrarySyncState a = stateOf("A");
        a.mergeRemoteDocument(first);
        a.mergeRemoteDocument(second);
        LibrarySyncState b = stateOf("B");
        b.mergeRemoteDocument(second);
        b.mergeRemoteDocument(first);

        const SyncValue& kept = c.secondKept ? c.second : c.first;
        const SyncValue& lost = c.secondKept ? c.first : c.second;
        for (const LibrarySyncState* state : {&a, &b}) {
            EXPECT_EQ(state->documents.at(book).fields.at("title"), kept);
            if (c.conflict) {
                EXPECT_EQ(state->conflicts, (std::vector<SyncConflict>{{book, "title", lost}}));
            } else {
                EXPECT_TRUE(state->conflicts.empty());
            }
        }
        EXPECT_EQ(a.documents, b.documents);
    }
}

TEST(SyncMergeTest, AConflictOfEqualClocksLastsUntilResolved) {
    // Both titles carry the clock (4, E). "Two" is kept on both devices and "One" becomes the
    // candidate, so the rival shares its clock with the kept value.
    SyncDocument one = SyncDocument::create(book);
    one.fields["title"] = testing::valueOf(R"("One")", 4, "E");
    SyncDocument two = SyncDocument::create(book);
    two.fields["title"] = testing::valueOf(R"("Two")", 4, "E");
    LibrarySyncState a = stateOf("A");
    a.mergeRemoteDocument(one);
    a.mergeRemoteDocument(two);
    LibrarySyncState b = stateOf("B");
    b.mergeRemoteDocument(two);
    b.mergeRemoteDocument(one);
    ASSERT_EQ(a.conflicts.size(), 1u);

    // Another field of the document arrives: the field's value still cannot settle its rival.
    SyncDocument author = SyncDocument::create(book);
    author.fields["author"] = testing::valueOf(R"("Ada")", 5, "F");
    a.mergeRemoteDocument(author);
    b.mergeRemoteDocument(author);
    // Pruning by clock alone would drop this entry, since the kept title's clock is equal to the
    // candidate's. It has to stay until a later write covers both.
    EXPECT_EQ(a.conflicts, (std::vector<SyncConflict>{{book, "title", one.fields.at("title")}}));
    EXPECT_EQ(b.conflicts, a.conflicts);

    // The choice covers both writes, so the other device takes it without a new conflict.
    a.resolveConflict(book, "title", jsonBytes(R"("One")"));
    // The author's clock raised A's counter to 5, so the choice is stamped (6, A), and its history
    // covers the (4, E) of both titles. It therefore replaces B's kept "Two" and also settles B's
    // listed "One".
    b.mergeRemoteDocument(a.documents.at(book));
    EXPECT_TRUE(a.conflicts.empty());
    EXPECT_TRUE(b.conflicts.empty());
    EXPECT_EQ(b.documents.at(book).decodedField<std::string>("title"), "One");
    EXPECT_EQ(a.documents, b.documents);
}

// A rejected value that a later rejected one had seen is no longer worth a review, whichever of
// the two the device met first.
TEST(SyncMergeTest, ACandidateSeenByALaterCandidateGoes) {
    // The clocks are First (1, A), Second (2, A) and Other (3, B). Second's history covers First,
    // while Other has seen neither, so Other wins with the greatest counter and only Second is
    // worth keeping as a candidate.
    LibrarySyncState writer = titledAt("A", 1, "First");
    const SyncDocument first = writer.documents.at(book);
    writer.setEncodedField(std::string("Second"), "title", book);
    const SyncDocument second = writer.documents.at(book);
    const SyncDocument other = titledAt("B", 3, "Other").documents.at(book);

    LibrarySyncState inOrder = stateOf("C");
    for (const SyncDocument* document : {&first, &second, &other}) inOrder.mergeRemoteDocument(*document);
    // Here First loses to Other and is listed before Second arrives. Second then loses too, and
    // listing it must remove First, which its history covers. In the other order First was already
    // replaced without a conflict.
    LibrarySyncState latePredecessor = stateOf("D");
    for (const SyncDocument* document : {&first, &other, &second}) latePredecessor.mergeRemoteDocument(*document);
    for (const LibrarySyncState* state : {&inOrder, &latePredecessor}) {
        EXPECT_EQ(state->documents.at(book), other);
        EXPECT_EQ(state->conflicts, (std::vector<SyncConflict>{{book, "title", second.fields.at("title")}}));
    }
}

TEST(SyncMergeTest, DominatedValuesNeverConflict) {
    LibrarySyncState a = titledAt("A", 1, "First");
    const SyncDocument old = a.documents.at(book);
    LibrarySyncState b = stateOf("B");
    b.mergeRemoteDocument(old);
    b.setEncodedField(std::string("Second"), "title", book);
    const SyncValue newer = b.documents.at(book).fields.at("title");
    // The merge brought B's counter to 1, so the edit is stamped (2, B). A's entry comes from the
    // value it replaced, and that entry is what lets the new title dominate the old one.
    EXPECT_EQ(newer.history, (VersionVector{{"A", 1}, {"B", 2}}));
    EXPECT_TRUE(newer.dominates(old.fields.at("title")));
    EXPECT_FALSE(old.fields.at("title").dominates(newer));

    // An older version of the same line arrives late: the local value stays, no conflict.
    b.mergeRemoteDocument(old);
    EXPECT_TRUE(b.conflicts.empty());
    EXPECT_EQ(b.documents.at(book).fields.at("title"), newer);
    // The received document still has the old title, so B's differs from it and must stay queued.
    EXPECT_TRUE(b.pending.contains(book));

    // The newer value reaches A: it dominates A's value and replaces it.
    a.mergeRemoteDocument(b.documents.at(book));
    EXPECT_TRUE(a.conflicts.empty());
    EXPECT_EQ(a.documents.at(book).fields.at("title"), newer);
    // A's document is now the same as the one received, so the queue entry left by A's own first
    // write is no longer needed.
    EXPECT_FALSE(a.pending.contains(book));
}

// The two writes are concurrent, but equal data leave nothing to choose between, so no conflict is
// recorded. The value is still replaced as a whole, clock (6, B) included, so that both devices
// hold the same one.
TEST(SyncMergeTest, SameDataWithAGreaterClockBringsItsVersionAlong) {
    LibrarySyncState a = titledAt("A", 2, "Same");
    LibrarySyncState b = titledAt("B", 6, "Same");
    a.mergeRemoteDocument(b.documents.at(book));
    EXPECT_TRUE(a.conflicts.empty());
    EXPECT_EQ(a.documents.at(book).fields.at("title").clock, (SyncClock{6, "B"}));
}

TEST(SyncMergeTest, ReceivingTheLocalDocumentOnlySettlesPending) {
    LibrarySyncState state = titledAt("A", 4, "Title");
    // A conflict on another record, which must come through the merge untouched.
    state.conflicts = {SyncConflict{"tag.T", "name", testing::valueOf(R"("n")", 1, "E")}};
    const SyncDocument copy = state.documents.at(book);
    LibrarySyncState expected = state;
    // The expected state is the old one minus this queue entry, so the comparison also covers the
    // counter, the documents and the conflicts.
    expected.pending.erase(book);
    state.mergeRemoteDocument(copy);
    EXPECT_EQ(state, expected);
}

TEST(SyncMergeTest, OtherVersionsAreRefusedBeforeAnyChange) {
    LibrarySyncState state = titledAt("A", 4, "Title");
    // The title's clock of 20 would win over A's 4 and raise the counter. A check made only after
    // taking over clocks would show up in the comparison below.
    SyncDocument received = titledAt("B", 20, "Other").documents.at(book);
    received.version = 2;
    const LibrarySyncState before = state;
    expectUnsupportedVersion([&] { state.mergeRemoteDocument(received); });
    EXPECT_EQ(state, before);
    EXPECT_EQ(state.counter, 4);
}

TEST(SyncMergeTest, ReceivedTombstoneDeletesAndDropsTheRecordsConflicts) {
    LibrarySyncState a = titledAt("A", 1, "Title");
    LibrarySyncState b = stateOf("B");
    b.mergeRemoteDocument(a.documents.at(book));
    b.setEncodedField(std::string("Ada"), "author", book);
    // B's counter was 1 after the merge, so its author is stamped (2, B) and the tombstone (3, B).
    b.deleteDocument(book);
    const SyncDocument deleted = b.documents.at(book);

    // This write is stamped (2, A) and ties with B's author on the counter. On a live record the
    // losing "Grace" would be listed as a conflict; here the tombstone keeps it out, along with
    // the title conflict added below.
    a.setEncodedField(std::string("Grace"), "author", book);  // concurrent with B's author
    a.setEncodedField(std::string("Review"), "review", book);
    a.conflicts.push_back(SyncConflict{book, "title", testing::valueOf(R"("X")", 1, "E")});
    a.mergeRemoteDocument(deleted);

    const SyncDocument& merged = a.documents.at(book);
    EXPECT_EQ(merged.tombstone, deleted.tombstone);
    EXPECT_EQ(merged.decodedField<std::string>("title"), "Title");
    EXPECT_EQ(merged.decodedField<std::string>("review"), "Review");
    EXPECT_EQ(merged.decodedField<std::string>("author"), "Ada");  // the greater clock, (2, B)
    EXPECT_TRUE(a.conflicts.empty());
    EXPECT_TRUE(a.pending.contains(book));  // A holds fields B lacks

    // Later writes are ignored; a smaller tombstone does not replace a greater one.
    const LibrarySyncState settled = a;
    a.setEncodedField(std::string("New"), "title", book);
    SyncDocument older = deleted;
    older.tombstone = SyncClock{1, "A"};
    // The greater tombstone (3, B) stays, and the missing fields delete nothing: a field absent
    // from a received document leaves the local one in place.
    older.fields.clear();
    a.mergeRemoteDocument(older);
    EXPECT_EQ(a.documents, settled.documents);

    SyncDocument later = deleted;
    later.tombstone = SyncClock{50, "C"};
    later.fields.clear();
    a.mergeRemoteDocument(later);
    EXPECT_EQ(a.documents.at(book).tombstone, (SyncClock{50, "C"}));
    // A tombstone's clock raises the counter just as a field's clock does.
    EXPECT_EQ(a.counter, 50);
}

// The deletion is stamped (2, A) and the received title (9, B). A field's greater clock does not
// outweigh the tombstone, yet the fields are still merged beneath it, so the title changes while
// the record stays deleted.
TEST(SyncMergeTest, ReceivedLiveCopyCannotRevive) {
    LibrarySyncState a = titledAt("A", 1, "Title");
    const SyncDocument live = a.documents.at(book);
    a.deleteDocument(book);
    SyncDocument newer = live;
    newer.fields["title"] = testing::valueOf(R"("Later")", 9, "B");
    a.mergeRemoteDocument(newer);
    EXPECT_TRUE(a.documents.at(book).isDeleted());
    EXPECT_EQ(a.documents.at(book).decodedField<std::string>("title"), "Later");
}

TEST(SyncMergeTest, ALaterDominatingValuePrunesTheConflict) {
    LibrarySyncState a = titledAt("A", 5, "From A");
    LibrarySyncState b = titledAt("B", 3, "From B");
    LibrarySyncState c = stateOf("C");
    b.mergeRemoteDocument(a.documents.at(book));
    ASSERT_EQ(b.conflicts.size(), 1u);

    // C has seen both versions and writes over them.
    c.mergeRemoteDocument(a.documents.at(book));
    c.mergeRemoteDocument(titledAt("B", 3, "From B").documents.at(book));
    // C holds (5, A) with (3, B) as a conflict, so this write is stamped (6, C) and its history
    // covers both. On B it replaces the kept title and settles the listed candidate at once.
    c.setEncodedField(std::string("From C"), "title", book);
    b.mergeRemoteDocument(c.documents.at(book));
    EXPECT_TRUE(b.conflicts.empty());
    EXPECT_EQ(b.documents.at(book).decodedField<std::string>("title"), "From C");
}

TEST(SyncMergeTest, ResolvingAConflictDominatesEveryCompetingVersion) {
    LibrarySyncState a = titledAt("A", 5, "From A");
    LibrarySyncState b = titledAt("B", 3, "From B");
    LibrarySyncState c = stateOf("C");
    const SyncDocument fromA = a.documents.at(book);
    const SyncDocument fromB = b.documents.at(book);
    a.mergeRemoteDocument(fromB);
    b.mergeRemoteDocument(fromA);
    c.mergeRemoteDocument(fromA);
    ASSERT_EQ(a.conflicts.size(), 1u);
    ASSERT_EQ(b.conflicts.size(), 1u);

    // B picks its own, losing value, naming it by the parts of the conflict entry that goes away.
    const SyncConflict& open = b.conflicts[0];
    // `open` refers into b.conflicts and dangles once this call removes the entry, so nothing
    // below may read it. The arguments are references into that same entry too, which matters to
    // the order of steps inside resolveConflict.
    b.resolveConflict(open.record, open.field, open.candidate.data);
    EXPECT_TRUE(b.conflicts.empty());
    const SyncValue chosen = b.documents.at(book).fields.at("title");
    EXPECT_EQ(chosen.data, jsonBytes(R"("From B")"));
    EXPECT_EQ(chosen.clock, (SyncClock{6, "B"}));
    // The predecessor is the title that B's document held, A's (5, A), and not B's own rejected
    // value, although the chosen data came from the latter.
    EXPECT_EQ(chosen.predecessor, (SyncClock{5, "A"}));
    // B's entry rises from 3 to 6, which covers the rejected (3, B). Together with A's 5 this
    // settles both rivals on a device that receives it.
    EXPECT_EQ(chosen.history, (VersionVector{{"A", 5}, {"B", 6}}));

    // Every other device takes the choice without a new conflict, and A's old one goes away.
    a.mergeRemoteDocument(b.documents.at(book));
    c.mergeRemoteDocument(b.documents.at(book));
    EXPECT_TRUE(a.conflicts.empty());
    EXPECT_TRUE(c.conflicts.empty());
    EXPECT_EQ(a.documents, b.documents);
    EXPECT_EQ(c.documents, b.documents);
}

// B already holds "From A" after the merge, so the choice changes no data. It must still be
// written as (6, B), because only a value whose history covers both rivals can settle the conflict
// on other devices.
TEST(SyncMergeTest, ResolvingWithTheCurrentBytesStillWrites) {
    LibrarySyncState b = titledAt("B", 3, "From B");
    b.mergeRemoteDocument(titledAt("A", 5, "From A").documents.at(book));
    b.pending.clear();
    b.resolveConflict(book, "title", jsonBytes(R"("From A")"));
    EXPECT_EQ(b.counter, 6);
    EXPECT_TRUE(b.conflicts.empty());
    EXPECT_TRUE(b.pending.contains(book));
}

// The book has no author field and tag.None has no document, so there is no value to write over.
// The matching conflicts go, but no clock is spent and nothing is queued.
TEST(SyncMergeTest, ResolvingOnADeletedDocumentOrMissingFieldOnlyDropsConflicts) {
    LibrarySyncState state = titledAt("A", 2, "Title");
    state.conflicts = {SyncConflict{book, "author", testing::valueOf(R"("x")", 1, "E")},
                       SyncConflict{book, "title", testing::valueOf(R"("y")", 1, "E")},
                       SyncConflict{"tag.None", "name", testing::valueOf(R"("z")", 1, "E")}};
    state.pending.clear();
    state.resolveConflict(book, "author", jsonBytes(R"("x")"));
    state.resolveConflict("tag.None", "name", jsonBytes(R"("z")"));
    EXPECT_EQ(state.counter, 2);
    ASSERT_EQ(state.conflicts.size(), 1u);
    // The title's conflict on the same book stays, since only entries of the named field are
    // dropped.
    EXPECT_EQ(state.conflicts[0].field, "title");
    EXPECT_TRUE(state.pending.empty());
}

// ---- Covers -----------------------------------------------------------------------------------

TEST(SyncCoverTest, NewCoverRetiresTheOldOneAndClearsTheThumbnail) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(SyncAssetChunk{"old", 10}, "cover", book);
    state.setEncodedField(std::optional<Bytes>(jsonBytes("png")), "coverThumbnail", book);
    // The book is the only entry here, so removing it empties the set; the test below keeps a
    // second record to show the other outcome.
    state.coverUploads = std::set<std::string>{book};
    state.collectedChunks = std::set<std::string>{"new"};

    state.setCover(SyncAssetChunk{"new", 20}, book);
    const SyncDocument& document = state.documents.at(book);
    EXPECT_EQ(document.decodedField<SyncAssetChunk>("cover"), (SyncAssetChunk{"new", 20}));
    EXPECT_EQ(document.fields.at("coverThumbnail").data, jsonBytes("null"));
    EXPECT_EQ(state.retiredCovers, std::set<std::string>{"old"});
    EXPECT_TRUE(state.uploadedChunks.contains("new"));
    // The two optional sets end differently: this one stays present but empty, while
    // `coverUploads` goes back to no value once its last entry is removed.
    EXPECT_EQ(state.collectedChunks, std::set<std::string>{});
    EXPECT_EQ(state.installedCovers, (std::map<std::string, std::string>{{book, "new"}}));
    EXPECT_EQ(state.coverUploads, std::nullopt);
    // The two setup writes took clocks 1 and 2. The new cover takes 3 and the cleared thumbnail 4,
    // so a thumbnail of the old cover does not stay beside the new one.
    EXPECT_EQ(state.counter, 4);

    // A null thumbnail is not written again.
    state.setCover(SyncAssetChunk{"newer", 30}, book);
    EXPECT_EQ(state.counter, 5);
    EXPECT_EQ(state.retiredCovers, (std::set<std::string>{"new", "old"}));
}

// An equal cover spends no clock, queues nothing and retires nothing, since its chunk is still in
// use. The upload marks and the installed cover are local records and are brought up to date all
// the same.
TEST(SyncCoverTest, SameCoverOnlyDoesTheBookkeeping) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(SyncAssetChunk{"same", 10}, "cover", book);
    state.pending.clear();
    state.coverUploads = std::set<std::string>{book, "book.Other"};
    state.installedCovers = std::map<std::string, std::string>{{book, "previous"}};

    state.setCover(SyncAssetChunk{"same", 10}, book);
    EXPECT_EQ(state.counter, 1);
    EXPECT_TRUE(state.pending.empty());
    EXPECT_EQ(state.retiredCovers, std::nullopt);
    EXPECT_TRUE(state.uploadedChunks.contains("same"));
    EXPECT_EQ(state.installedCovers, (std::map<std::string, std::string>{{book, "same"}}));
    EXPECT_EQ(state.coverUploads, std::set<std::string>{"book.Other"});
}

// A deleted record skips the bookkeeping as well: the book stays in `coverUploads`, and the new
// chunk is not marked as uploaded or installed.
TEST(SyncCoverTest, DeletedDocumentIsLeftAlone) {
    LibrarySyncState state = stateOf("D");
    state.setEncodedField(SyncAssetChunk{"old", 10}, "cover", book);
    state.deleteDocument(book);
    state.coverUploads = std::set<std::string>{book};
    const LibrarySyncState before = state;
    state.setCover(SyncAssetChunk{"new", 20}, book);
    EXPECT_EQ(state, before);
}

TEST(SyncCoverTest, MissingDocumentIsCreatedWithTheCoverAlone) {
    LibrarySyncState state = stateOf("D");
    state.setCover(SyncAssetChunk{"c", 1}, book);
    const SyncDocument& document = state.documents.at(book);
    EXPECT_EQ(document.version, 1);
    // No thumbnail field is created to hold a null, since there is no old thumbnail to clear.
    EXPECT_EQ(document.fields.size(), 1u);
    EXPECT_EQ(document.fields.at("cover").data, jsonBytes(R"({"digest":"c","size":1})"));
    EXPECT_EQ(state.pending, std::set<std::string>{book});
    EXPECT_EQ(state.installedCovers, (std::map<std::string, std::string>{{book, "c"}}));
}

// ---- Counters near the 64-bit maximum ---------------------------------------------------------

TEST(SyncCounterLimitTest, MergeRefusesCountersAboveTwoToTheSixtySecond) {
    // The 64-bit maximum is 2^63 - 1, so a device that takes over a counter of exactly 2^62 still
    // has 2^62 - 1 writes left before it would overflow.
    constexpr std::int64_t limit = std::int64_t{1} << 62;
    const SyncDocument base = titledAt("B", 3, "Title").documents.at(book);

    struct Case {
        const char* name;
        std::function<void(SyncDocument&)> change;
    };
    // Each change spoils one counter in an otherwise acceptable document, so a check that misses
    // one place fails its own case. The lambdas can use `limit` without capturing it because it is
    // a compile-time constant read only for its value.
    const Case cases[] = {
        {"clock", [](SyncDocument& d) { d.fields["title"].clock.counter = limit + 1; }},
        {"clock at the maximum",
         [](SyncDocument& d) { d.fields["title"].clock.counter = std::numeric_limits<std::int64_t>::max(); }},
        {"predecessor", [](SyncDocument& d) { d.fields["title"].predecessor = SyncClock{limit + 1, "X"}; }},
        {"history", [](SyncDocument& d) { (*d.fields["title"].history)["X"] = limit + 1; }},
        {"tombstone", [](SyncDocument& d) { d.tombstone = SyncClock{limit + 1, "X"}; }},
        {"second field", [](SyncDocument& d) { d.fields["author"] = testing::valueOf("1", limit + 1, "X"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncDocument received = base;
        c.change(received);
        // The title (2, A) would lose to the received one, so a merge that started before the
        // check had finished would alter this state.
        LibrarySyncState state = titledAt("A", 2, "Mine");
        const LibrarySyncState before = state;
        expectUnsupportedVersion([&] { state.mergeRemoteDocument(received); });
        EXPECT_EQ(state, before);
    }

    SyncDocument atLimit = base;
    // Exactly 2^62 is still accepted; the refused cases above start one higher.
    atLimit.fields["title"].clock.counter = limit;
    LibrarySyncState state = titledAt("A", 2, "Mine");
    state.mergeRemoteDocument(atLimit);
    EXPECT_EQ(state.counter, limit);
    state.setEncodedField(std::string("After"), "title", book);
    // The bound applies to received counters. A local write goes on past it, up to the 64-bit
    // maximum tested below.
    EXPECT_EQ(state.counter, limit + 1);
}

TEST(SyncCounterLimitTest, WritesNeverAdvancePastTheMaximum) {
    LibrarySyncState state = titledAt("A", 2, "Title");
    // One more step would overflow the signed counter, so every operation that needs a new clock
    // has to refuse instead of wrapping round.
    state.counter = std::numeric_limits<std::int64_t>::max();
    state.conflicts = {SyncConflict{book, "title", testing::valueOf(R"("x")", 1, "E")}};
    const LibrarySyncState before = state;

    expectUnsupportedVersion([&] { state.setEncodedField(std::string("Other"), "title", book); });
    // The bytes are unchanged, but this call writes regardless and so needs a clock, unlike the
    // equal write further down.
    expectUnsupportedVersion([&] { state.writeField(jsonBytes(R"("Title")"), "title", book); });
    expectUnsupportedVersion([&] { state.resolveConflict(book, "title", jsonBytes(R"("x")")); });
    expectUnsupportedVersion([&] { state.deleteDocument(book); });
    // The title's conflict must still be there too: the refusal has to come before conflicts are
    // folded or dropped, or the rejected value would be lost without a write to replace it.
    EXPECT_EQ(state, before);

    // What spends no clock still works.
    state.setEncodedField(std::string("Title"), "title", book);
    // Merging takes the greater of the two counters, here the local maximum over 9, and adds
    // nothing to it, so it still works when writes no longer can.
    state.mergeRemoteDocument(titledAt("B", 9, "Remote").documents.at("book.B1"));
    EXPECT_EQ(state.counter, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace quillary::catalog
