/*
 * Builds small ZIP archives, many of them damaged on purpose, and checks the entries, offsets,
 * contents and errors that ZIPReader gives for them. outcomeOf() turns opening an archive and
 * reading its entries into one comparable value. bothWays() does this for the bytes in memory and
 * for a file written from them, expects equal outcomes and returns one for the test to judge.
 * Exceptions other than ZIPError pass through outcomeOf(), so cancellation and invalid arguments
 * are tested by direct calls. The checksum functions are checked on their own at the end.
 */
#include "platform/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/async/cancellation.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/zip_builder.h"
#include "platform/zip/zip_crc.h"
#include "platform/zip/zip_error.h"

namespace quillary {

// Failures print their sentence.
void PrintTo(const ZIPError& error, std::ostream* out) { *out << error.what(); }

namespace zip_reader_test {
namespace {

namespace fs = std::filesystem;
namespace build = test_support::zip;

// Wide enough for the undamaged archives built here, so that a refusal of one comes from what its
// test changed. maxArchiveBytes keeps its default.
const ZIPLimits roomyLimits{.maxEntries = 100, .maxExpandedBytes = 1 << 20, .maxEntryBytes = 1 << 20};

// What an archive opens to: its entries with the outcome of reading each, or the refusal.
struct Outcome {
    // Set when opening threw; entries and reads are then empty.
    std::optional<ZIPError> refusal;
    std::vector<ZIPEntry> entries;
    // Parallel to entries: reads[i] is the content of entries[i], or the error that reading it
    // gave.
    std::vector<std::variant<Bytes, ZIPError>> reads;

    // Compares contents and errors too, so two readers that list the same entries but read one
    // differently are unequal.
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Takes a function and not a reader, so that a refusal thrown while opening is caught in here.
Outcome outcomeOf(const std::function<ZIPReader()>& open) {
    Outcome outcome;
    try {
        const ZIPReader reader = open();
        outcome.entries = reader.entries();
        // Goes over the reader's own entries and not the copies in the outcome, because read()
        // refuses a copy.
        for (const ZIPEntry& entry : reader.entries()) {
            // Caught for each entry, so one that is damaged does not hide the results of those
            // after it.
            try {
                outcome.reads.emplace_back(reader.read(entry));
            } catch (const ZIPError& error) {
                outcome.reads.emplace_back(error);
            }
        }
    } catch (const ZIPError& error) {
        outcome.refusal = error;
    }
    return outcome;
}

class ZIPReaderTest : public ::testing::Test {
protected:
    fs::path write(const Bytes& bytes) {
        // A new name each time leaves earlier files untouched for readers that still use them.
        const fs::path path = folder_.path() / ("archive" + std::to_string(++count_) + ".zip");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Opens `bytes` both ways and expects one answer.
    Outcome bothWays(const Bytes& bytes, const ZIPLimits& limits = roomyLimits) {
        const Outcome memory = outcomeOf([&] { return ZIPReader::inMemory(bytes, limits); });
        const fs::path path = write(bytes);
        const Outcome file = outcomeOf([&] { return ZIPReader::openFile(path, limits); });
        // Not ASSERT_EQ, which needs a function returning void.
        EXPECT_EQ(memory, file);
        return memory;
    }

    // GoogleTest makes a new fixture for each test, so no test sees the files of another.
    test_support::TemporaryFolder folder_{"quillary-zip-reader"};
    int count_ = 0;
};

// Takes the entry by value, so the caller's one keeps its flags. Bit 0 marks an entry as encrypted
// in the ZIP format.
build::Entry flagged(build::Entry entry, std::uint16_t flags) {
    entry.flags = flags;
    return entry;
}

// One archive of each way of being refused, from memory and from a file alike.
TEST_F(ZIPReaderTest, RefusalsNameTheirKind) {
    const build::Entry plain = build::stored("a.txt", "alpha");
    struct Case {
        const char* label;
        Bytes archive;
        ZIPError expected;
        // Rows about a limit bring their own; the others fall back to this one.
        ZIPLimits limits = roomyLimits;
    };
    // The limit rows each exceed one number: two entries against maxEntries 1, the five bytes of
    // "alpha" against maxEntryBytes 4, and an archive whose fixed headers alone take 30 + 46 + 22
    // = 98 bytes against maxArchiveBytes 50. An entry over its own limit is reported as "ZIP
    // expanded bytes" although the total of 100 is not reached.
    const std::vector<Case> cases{
        {"one stray byte after the end record",
         [&] {
             build::Archive a({plain});
             a.trailing = {0};
             return a.build();
         }(),
         ZIPError::corrupted("missing ZIP end record")},
        {"an end record whose comment runs past the end",
         [&] {
             Bytes b = build::Archive({plain}).build();
             // Without a comment the end record closes with its two-byte comment length. Setting
             // that to 1 promises a byte that the archive does not have.
             build::patch16(b, b.size() - 2, 1);
             return b;
         }(),
         ZIPError::corrupted("missing ZIP end record")},
        {"method 12",
         [&] {
             build::Entry e = plain;
             e.method = 12;
             e.payload = build::text("alpha");
             return build::Archive({e}).build();
         }(),
         ZIPError::unsupported("ZIP method 12")},
        {"encrypted", build::Archive({flagged(plain, 1)}).build(), ZIPError::encrypted()},
        {"a local header that does not repeat the directory",
         [&] {
             build::Entry e = plain;
             // Changes the name in the local header alone; the directory still says a.txt.
             e.localName = "b.txt";
             return build::Archive({e}).build();
         }(),
         ZIPError::corrupted("local ZIP name mismatch")},
        {"more entries than the limit", build::Archive({plain, build::stored("b.txt", "beta")}).build(),
         ZIPError::limitExceeded("ZIP entry count"),
         ZIPLimits{.maxEntries = 1, .maxExpandedBytes = 100, .maxEntryBytes = 100}},
        {"an entry over the limit", build::Archive({plain}).build(), ZIPError::limitExceeded("ZIP expanded bytes"),
         ZIPLimits{.maxEntries = 10, .maxExpandedBytes = 100, .maxEntryBytes = 4}},
        {"a larger archive than the limit", build::Archive({plain}).build(),
         ZIPError::limitExceeded("ZIP archive size"),
         ZIPLimits{.maxEntries = 10, .maxExpandedBytes = 100, .maxEntryBytes = 100, .maxArchiveBytes = 50}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Compares the refusal and not the reads, so the error must come from opening. An archive
        // that opens holds no refusal and fails the row.
        EXPECT_EQ(bothWays(test.archive, test.limits).refusal, test.expected);
    }
    // The limit on the archive's size is inclusive.
    const Bytes small = build::Archive({plain}).build();
    ZIPLimits exact = roomyLimits;
    exact.maxArchiveBytes = static_cast<std::int64_t>(small.size());
    EXPECT_EQ(bothWays(small, exact).refusal, std::nullopt);
}

// By default the first encrypted header refuses the archive; checked after the structure, an
// encryption flag in a damaged archive is only more damage.
TEST_F(ZIPReaderTest, EncryptionIsJudgedFirstOrAfterTheStructure) {
    const build::Entry plain = build::stored("a.txt", "alpha");
    build::Entry aes = build::stored("b.bin", "alpha");  // a cipher's own method and payload
    aes.flags = 1;
    // Both orders must answer "encrypted" for this entry, not the unsupported method that an
    // unencrypted entry with method 12 gets above.
    aes.method = 99;
    aes.payload = build::text("0123456789abcdefalpha");
    // The name climbs out of the folder an archive would be unpacked into.
    build::Entry unsafe = build::stored("../c.txt", "c");
    struct Case {
        const char* label;
        Bytes archive;
        ZIPError first;
        std::optional<ZIPError> afterStructure;  // none: opens
    };
    const std::vector<Case> cases{
        {"sound and encrypted", build::Archive({plain, aes}).build(), ZIPError::encrypted(), ZIPError::encrypted()},
        {"an encrypted entry, then an unsafe name", build::Archive({aes, unsafe}).build(), ZIPError::encrypted(),
         ZIPError::corrupted("unsafe ZIP part name")},
        {"an encrypted entry whose local header differs",
         [&] {
             build::Entry e = flagged(plain, 1);
             // By default the flag refuses the archive before the two names are compared; in the
             // other order the mismatch is met first.
             e.localName = "b.txt";
             return build::Archive({e}).build();
         }(),
         ZIPError::encrypted(), ZIPError::corrupted("local ZIP name mismatch")},
        {"an encrypted entry and stray bytes after the end record",
         [&] {
             build::Archive a({flagged(plain, 1)});
             // Both orders give the same answer here: without a valid end record the directory is
             // not found, so no entry's flag is reached.
             a.trailing = {0};
             return a.build();
         }(),
         ZIPError::corrupted("missing ZIP end record"), ZIPError::corrupted("missing ZIP end record")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(bothWays(test.archive).refusal, test.first);
        const fs::path path = write(test.archive);
        // bothWays() opens in the default order only, so the other order is opened here from
        // memory and from the file.
        for (const auto& open : std::vector<std::function<ZIPReader()>>{
                 [&] { return ZIPReader::inMemory(test.archive, roomyLimits, ZIPEncryptionCheck::afterStructure); },
                 [&] { return ZIPReader::openFile(path, roomyLimits, ZIPEncryptionCheck::afterStructure); }}) {
            EXPECT_EQ(outcomeOf(open).refusal, test.afterStructure);
        }
    }
    // Without an encrypted entry both orders open the same archive.
    const Bytes sound = build::Archive({plain}).build();
    EXPECT_EQ(ZIPReader::inMemory(sound, roomyLimits, ZIPEncryptionCheck::afterStructure).entries(),
              ZIPReader::inMemory(sound, roomyLimits).entries());
}

// A wrong limit throws std::invalid_argument and not ZIPError, which keeps it apart from a fault
// in the archive.
TEST_F(ZIPReaderTest, LimitsBelowTheirLeastValuesAreTheCallersMistake) {
    const Bytes archive = build::Archive().build();
    const fs::path path = write(archive);
    // The default ZIPLimits is refused for its maxEntries, as setting that to 1 is enough in the
    // last check. The other sets have it at 1, so that their one negative value is what gets
    // refused.
    for (const ZIPLimits& limits :
         {ZIPLimits{}, ZIPLimits{.maxEntries = 1, .maxExpandedBytes = -1},
          ZIPLimits{.maxEntries = 1, .maxEntryBytes = -1}, ZIPLimits{.maxEntries = 1, .maxArchiveBytes = -1}}) {
        EXPECT_THROW(ZIPReader::inMemory(archive, limits), std::invalid_argument);
        EXPECT_THROW(ZIPReader::openFile(path, limits), std::invalid_argument);
    }
    EXPECT_NO_THROW(ZIPReader::inMemory(archive, ZIPLimits{.maxEntries = 1}));
}

TEST_F(ZIPReaderTest, EntriesSayWhereEverythingIs) {
    build::Entry streamed = build::deflatedEntry("OEBPS/chapter.xhtml", std::string(5000, 'q'));
    // Bit 3 says that the checksum and sizes follow the payload in a data descriptor, so a reader
    // cannot count on the local header for them.
    streamed.flags = 0x0008;
    streamed.descriptor = build::Descriptor::withSignature;
    build::Entry big = build::stored("docProps/core.xml", "<core/>");
    big.zip64 = true;
    build::Archive source(
        {build::stored("mimetype", "application/epub+zip"), build::stored("OEBPS/", ""), streamed, big});
    source.zip64End = true;
    // Moves the first entry away from offset 0, so offsets counted from there and not from the
    // start of the archive would be noticed.
    source.leading = build::text("a stub before the first entry");
    build::Layout layout;
    // Fills layout with the places where the builder put things; the offsets expected below come
    // from it.
    const Bytes bytes = source.build(&layout);

    const Outcome opened = bothWays(bytes);
    ASSERT_EQ(opened.refusal, std::nullopt);
    ASSERT_EQ(opened.entries.size(), 4u);
    const ZIPEntry& chapter = opened.entries[2];
    // In order: name, method (8 is deflate), checksum, compressed size, expanded size, offset of
    // the local header and offset of the payload.
    EXPECT_EQ(chapter, (ZIPEntry{"OEBPS/chapter.xhtml", 8, build::crcOf(build::text(std::string(5000, 'q'))),
                                 build::deflated(build::text(std::string(5000, 'q'))).size(), 5000,
                                 layout.localOffsets[2], layout.payloadOffsets[2]}));
    EXPECT_EQ(opened.entries[3].expandedSize, 7u);
    EXPECT_EQ(opened.entries[3].localOffset, layout.localOffsets[3]);
    EXPECT_TRUE(opened.entries[1].isDirectory());
    EXPECT_FALSE(opened.entries[0].isDirectory());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ(opened.reads[2], (std::variant<Bytes, ZIPError>(build::text(std::string(5000, 'q')))));
    EXPECT_EQ(opened.reads[3], (std::variant<Bytes, ZIPError>(build::text("<core/>"))));

    const ZIPReader reader = ZIPReader::inMemory(bytes, roomyLimits);
    EXPECT_EQ(reader.archiveSize(), bytes.size());
    // Equal pointers show that the payload is a view into the caller's bytes and not a copy, so
    // those bytes must outlive it.
    EXPECT_EQ(reader.storedPayload(reader.entries()[0]).data(), bytes.data() + layout.payloadOffsets[0]);
    EXPECT_EQ(asText(reader.readPrefix(reader.entries()[0], 11)), "application");
    EXPECT_EQ(asText(reader.readPrefix(reader.entries()[2], 3)), "qqq");
    // A prefix longer than the entry is cut to what there is: 9,000 asked for, 5,000 returned.
    EXPECT_EQ(reader.readPrefix(reader.entries()[2], 9000).size(), 5000u);
    const ZIPReader fromFile = ZIPReader::openFile(write(bytes), roomyLimits);
    // A reader over a file has no bytes in memory to point into, so the view is empty although the
    // entry holds 20 bytes. readPrefix() still works, since it reads from the file.
    EXPECT_TRUE(fromFile.storedPayload(fromFile.entries()[0]).empty());
    EXPECT_EQ(asText(fromFile.readPrefix(fromFile.entries()[0], 11)), "application");
    EXPECT_EQ(asText(fromFile.readPrefix(fromFile.entries()[2], 3)), "qqq");
}

TEST_F(ZIPReaderTest, NamesAreFoundAsUnicodeText) {
    // The first name has é as one code point, the second as e followed by a combining accent. Each
    // is looked up below in the other form and must come back as it was written. Case still
    // counts: the two names differ by it and both are kept, and "CAFE" finds neither.
    const ZIPReader reader = ZIPReader::inMemory(
        build::Archive({build::stored("caf\xc3\xa9.txt", "nfc"), build::stored("Cafe\xcc\x81.txt", "nfd")}).build(),
        roomyLimits);
    ASSERT_NE(reader.find("cafe\xcc\x81.txt"), nullptr);
    EXPECT_EQ(reader.find("cafe\xcc\x81.txt")->name, "caf\xc3\xa9.txt");
    EXPECT_EQ(reader.find("Caf\xc3\xa9.txt")->name, "Cafe\xcc\x81.txt");
    EXPECT_EQ(reader.find("CAFE\xcc\x81.txt"), nullptr);
    EXPECT_EQ(reader.find("caf\xe9.txt"), nullptr);  // not UTF-8
}

TEST_F(ZIPReaderTest, OnlyItsOwnEntriesAreRead) {
    const Bytes bytes = build::Archive({build::stored("a.txt", "alpha")}).build();
    const ZIPReader reader = ZIPReader::inMemory(bytes, roomyLimits);
    // Equal to the reader's entry in value but a different object, so the values alone do not make
    // an entry readable.
    const ZIPEntry copy = reader.entries()[0];
    EXPECT_THROW(reader.read(copy), std::invalid_argument);
    // A default-constructed reader has no entries, so whatever it is handed is foreign to it.
    EXPECT_THROW(ZIPReader().readPrefix(copy, 1), std::invalid_argument);
    EXPECT_EQ(asText(reader.read(*reader.find("a.txt"))), "alpha");
}

// Every single-byte change of a small archive with ZIP64 records, a data descriptor and a folder
// gets one answer from memory and from a file, whatever it is.
TEST_F(ZIPReaderTest, MemoryAndFileAgreeOnDamagedArchives) {
    build::Entry streamed = build::deflatedEntry("ppt/slides/slide1.xml", "<p:sld>text text text</p:sld>");
    streamed.flags = 0x0008;
    streamed.descriptor = build::Descriptor::withSignature;
    build::Entry big = build::stored("docProps/core.xml", "<core/>");
    big.zip64 = true;
    build::Archive archive({build::stored("ppt/", ""), streamed, big});
    archive.zip64End = true;
    const Bytes original = archive.build();
    // The fixed seed gives the same damage on each run, so a failure can be repeated from its
    // trace.
    std::mt19937 random(977);
    int opened = 0;
    for (std::size_t at = 0; at < original.size(); ++at) {
        for (int round = 0; round < 2; ++round) {
            Bytes damaged = original;
            // Round 0 flips the top bit, which always changes the byte. Round 1 takes the low
            // eight bits of a random number, which may happen to equal the old byte.
            damaged[at] =
                round == 0 ? static_cast<std::uint8_t>(damaged[at] ^ 0x80) : static_cast<std::uint8_t>(random());
            SCOPED_TRACE(std::to_string(at) + "/" + std::to_string(round));
            if (!bothWays(damaged).refusal) ++opened;
        }
    }
    // Some of these archives must still open, or the loop would have compared nothing but
    // refusals.
    EXPECT_GT(opened, 0);
    // Cuts at 0, 7, 14 and so on, each short of the full length. Every cut loses the end of the
    // end record, so here a refusal is required and not just agreement.
    for (std::size_t length = 0; length < original.size(); length += 7) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(bothWays(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length))).refusal);
    }
}

TEST_F(ZIPReaderTest, EntryDataIsCheckedWhenRead) {
    const std::string content = "The quick brown fox jumps over the lazy dog. " + std::string(300, 'z');
    build::Entry shortStream = build::deflatedEntry("c.txt", content);
    // The content has 45 + 300 = 345 bytes and the entry claims 346. Opening does not expand the
    // data, so this shows up on reading.
    shortStream.expandedSize = content.size() + 1;
    build::Entry flipped = build::stored("s.txt", "abc");
    // One flipped bit in the recorded checksum, with the data itself intact.
    flipped.crc = build::crcOf(build::text("abc")) ^ 0x80000000;
    const Outcome opened =
        bothWays(build::Archive({shortStream, flipped, build::deflatedEntry("d.txt", content)}).build());
    ASSERT_EQ(opened.refusal, std::nullopt);
    EXPECT_EQ(opened.reads[0],
              (std::variant<Bytes, ZIPError>(ZIPError::corrupted("deflate length mismatch in c.txt"))));
    EXPECT_EQ(opened.reads[1], (std::variant<Bytes, ZIPError>(ZIPError::corrupted("CRC mismatch in s.txt"))));
    // The sound entry after two damaged ones still reads in full.
    EXPECT_EQ(opened.reads[2], (std::variant<Bytes, ZIPError>(build::text(content))));
}

TEST_F(ZIPReaderTest, CancellationStopsOpeningAndReading) {
    const Bytes bytes = build::Archive({build::deflatedEntry("a.txt", "content")}).build();
    const fs::path path = write(bytes);
    // Opened before the scope below begins, because opening inside it throws.
    const ZIPReader reader = ZIPReader::inMemory(bytes, roomyLimits);
    CancellationSource source;
    source.cancel();
    // No call below is given the token; they find it through this scope, which lasts until the
    // test ends.
    CancellationScope scope(source.token());
    EXPECT_THROW(ZIPReader::inMemory(bytes, roomyLimits), Cancelled);
    EXPECT_THROW(ZIPReader::openFile(path, roomyLimits), Cancelled);
    EXPECT_THROW(reader.read(reader.entries()[0]), Cancelled);
    EXPECT_THROW(reader.readPrefix(reader.entries()[0], 2), Cancelled);
    // Nine bytes are enough, so even a short input is checked for cancellation at least once.
    EXPECT_THROW(zip::crc32(asBytes("123456789")), Cancelled);
}

TEST(ZIPChecksumTest, StandardCheckValue) {
    // The published check value of CRC-32 for these nine digits.
    EXPECT_EQ(zip::crc32(asBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(zip::crc32(ByteView{}), 0u);
    // Across step boundaries the result is that of one pass, and of steps taken by hand.
    Bytes big(200'000);
    // As 31 is odd, the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
    EXPECT_EQ(zip::crc32(big), build::crcOf(big));
    const ByteView all(big);
    // The result for the first 70,001 bytes is the starting value for the other 129,999; 0 starts
    // a new checksum.
    EXPECT_EQ(zip::crc32Update(zip::crc32Update(0, all.first(70'001)), all.subspan(70'001)), build::crcOf(big));
}

}  // namespace
}  // namespace zip_reader_test
}  // namespace quillary
