/*
 * Checks which archives BookArchive accepts, what it lists and what it reads back. The tests build
 * zip bytes in memory, write them to a temporary folder and open that file; the tables of cases
 * turn the result into a word, "opened", "read" or the failure's name, and compare it with the
 * expected one. Faults in the structure must show when the archive opens, faults in an entry's
 * content only when it is read. Later tests cover random damage, limits, files that change after
 * opening, and memory use.
 */
#include "app/document_import/containers/book_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/zip_builder.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
namespace zip = test_support::zip;

constexpr std::int64_t MiB = 1024 * 1024;

class BookArchiveTest : public ::testing::Test {
protected:
    // The default name is reused, so a call replaces the file of the one before. The stream is a
    // temporary that closes at the end of its statement, which puts the bytes in the file before
    // the path is returned.
    fs::path write(const Bytes& bytes, const std::string& name = "book.zip") {
        fs::path path = folder.path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // "opened" or the failure's case name.
    std::string openOutcome(const Bytes& bytes) {
        // Only ImportFailure becomes a result; another exception leaves the helper and fails the
        // test.
        try {
            BookArchive::openArchive(write(bytes));
            return "opened";
        } catch (const ImportFailure& failure) {
            return failure.what();
        }
    }

    // "read" or the failure's case name, for an archive that must open.
    std::string readOutcome(const Bytes& bytes, std::size_t index = 0) {
        // Opening stands outside the try block: if it fails, the test fails, instead of passing
        // for a fault found while reading.
        BookArchive archive = BookArchive::openArchive(write(bytes));
        try {
            archive.readEntry(archive.items().at(index));
            return "read";
        } catch (const ImportFailure& failure) {
            return failure.what();
        }
    }

    // The test framework makes a new fixture object for each test, so no test sees another's
    // files.
    test_support::TemporaryFolder folder{"quillary-book-archive"};
};

zip::Entry withFlags(zip::Entry entry, std::uint16_t flags) {
    entry.flags = flags;
    return entry;
}

// The name has to end in "/", which is what marks a zip entry as a folder; the flags let a case
// make it an encrypted one.
zip::Entry directory(std::string name, std::uint16_t flags = 0) {
    zip::Entry entry = zip::stored(std::move(name), "");
    entry.flags = flags;
    return entry;
}

// A few deflated bytes that claim `size` bytes: opening believes the claim, reading would not.
zip::Entry claimingSize(std::string name, std::uint64_t size) {
    zip::Entry entry = zip::deflatedEntry(std::move(name), "x");
    entry.expandedSize = size;
    return entry;
}

// The payload is not encoded by the named method; these entries are meant to be refused for their
// record, before anything is unpacked.
zip::Entry withMethod(std::string name, std::uint16_t method) {
    zip::Entry entry = zip::stored(std::move(name), "x");
    entry.method = method;
    entry.payload = zip::text("x");
    return entry;
}

Bytes patched(zip::Archive archive, const std::function<void(Bytes&, const zip::Layout&)>& patch) {
    zip::Layout layout;
    Bytes bytes = archive.build(&layout);
    patch(bytes, layout);
    return bytes;
}

// Several cases carry two faults to pin down which one is reported. Damage comes before
// encryption, even when the encrypted record stands first; within one record the method is judged
// before the size; and an entry that is too large hides a later encrypted one.
TEST_F(BookArchiveTest, OpeningFailsWithTheFirstFaultInOrder) {
    const zip::Entry plain = zip::stored("a.txt", "alpha");
    struct Case {
        const char* label;
        Bytes archive;
        const char* expected;
    };
    // The limits are tested on both sides: 64 MiB, 67,108,864 bytes, passes for one entry and a
    // byte more does not; four such entries make exactly 256 MiB and pass, and a fifth of 1 byte
    // goes over. A comment of 65,535 bytes is the longest its 16-bit length can state. The patched
    // offsets follow the zip format: 32 into a directory record is the comment length, 26 and 28
    // into a local header are the lengths of name and extra field.
    std::vector<Case> cases{
        {"valid", zip::Archive({plain}).build(), "opened"},
        {"end record with no entries", zip::Archive().build(), "archiveTooLarge"},
        {"shorter than an end record", zip::text("PK\x05\x06 short"), "invalidArchive"},
        {"no end record", Bytes(4096, 'z'), "invalidArchive"},
        {"comment of 65,535 bytes", [&] { zip::Archive a({plain}); a.comment = Bytes(65'535, 'c'); return a.build(); }(), "opened"},
        {"65,536 bytes after the end record", [&] { zip::Archive a({plain}); a.trailing = Bytes(65'536, 't'); return a.build(); }(),
         "invalidArchive"},
        {"nonzero disk number", [&] { zip::Archive a({plain}); a.endDisk = 1; return a.build(); }(), "invalidArchive"},
        {"nonzero directory disk", [&] { zip::Archive a({plain}); a.endDirectoryDisk = 1; return a.build(); }(), "invalidArchive"},
        {"ZIP64 end record", [&] { zip::Archive a({plain}); a.zip64End = true; return a.build(); }(), "opened"},
        {"ZIP64 entry sizes", [&] { zip::Entry e = plain; e.zip64 = true; return zip::Archive({e}).build(); }(), "opened"},
        {"ZIP64 markers without a ZIP64 end record",
         [&] { zip::Archive a({plain}); a.endEntries = 0xFFFF; a.endEntriesOnDisk = 0xFFFF; return a.build(); }(),
         "invalidArchive"},
        {"directory offset past the end record",
         [&] { zip::Archive a({plain}); a.endDirectoryOffset = 0xFFFFFFFF; return a.build(); }(), "invalidArchive"},
        {"count beyond the records", [&] { zip::Archive a({plain}); a.endEntries = 2; return a.build(); }(), "invalidArchive"},
        {"count below the records",
         [&] { zip::Archive a({plain, zip::stored("../evil", "")}); a.endEntries = 1; a.endEntriesOnDisk = 1; return a.build(); }(),
         "invalidArchive"},
        {"one stray byte after the end record", [&] { zip::Archive a({plain}); a.trailing = {0}; return a.build(); }(),
         "invalidArchive"},
        {"damaged directory signature",
         patched(zip::Archive({plain}), [](Bytes& b, const zip::Layout& l) { zip::patch32(b, l.centralOffsets[0], 0x12345678); }),
         "invalidArchive"},
        {"record running past the directory",
         patched(zip::Archive({plain}), [](Bytes& b, const zip::Layout& l) { zip::patch16(b, l.centralOffsets[0] + 32, 200); }),
         "invalidArchive"},
        {"name not UTF-8", zip::Archive({zip::stored("caf\xe9.txt", "x")}).build(), "invalidArchive"},
        {"method 12", zip::Archive({withMethod("b.bin", 12)}).build(), "invalidArchive"},
        {"method 14", zip::Archive({withMethod("b.bin", 14)}).build(), "invalidArchive"},
        {"entry of 64 MiB", zip::Archive({claimingSize("big", 64 * MiB)}).build(), "opened"},
        {"entry over 64 MiB", zip::Archive({claimingSize("big", 64 * MiB + 1)}).build(), "archiveTooLarge"},
        {"total of 256 MiB",
         zip::Archive({claimingSize("1", 64 * MiB), claimingSize("2", 64 * MiB), claimingSize("3", 64 * MiB),
                       claimingSize("4", 64 * MiB)})
             .build(),
         "opened"},
        {"total over 256 MiB",
         zip::Archive({claimingSize("1", 64 * MiB), claimingSize("2", 64 * MiB), claimingSize("3", 64 * MiB),
                       claimingSize("4", 64 * MiB), claimingSize("5", 1)})
             .build(),
         "archiveTooLarge"},
        {"a folder's declared size counts too", zip::Archive({claimingSize("huge/", 64 * MiB + 1), plain}).build(),
         "archiveTooLarge"},
        {"the method before the size limit",
         [] { zip::Entry e = withMethod("big", 12); e.expandedSize = 64 * MiB + 1; return zip::Archive({e}).build(); }(),
         "invalidArchive"},
        // Local headers are checked at opening: each must repeat its directory record and lie,
        // with its payload, in front of the directory.
        {"local header in the last 29 bytes",
         [&] {
             // The first build only measures the file. A local header has 30 fixed bytes, so one
             // starting 29 bytes before the end cannot fit.
             zip::Archive a({plain});
             Bytes probe = a.build();
             a.entries[0].localOffset = probe.size() - 29;
             return a.build();
         }(),
         "invalidArchive"},
        {"local header in the last 30 bytes",
         [&] {
             // Here 30 bytes do fit before the end of the file, but they are the 22 bytes of the
             // end record and the last 8 of the directory, where no local header may lie.
             zip::Archive a({plain});
             Bytes probe = a.build();
             a.entries[0].localOffset = probe.size() - 30;
             return a.build();
         }(),
         "invalidArchive"},
        {"local signature damaged",
         patched(zip::Archive({plain}), [](Bytes& b, const zip::Layout& l) { zip::patch32(b, l.localOffsets[0], 0); }),
         "invalidArchive"},
        {"local name length past the end of the file",
         patched(zip::Archive({plain}), [](Bytes& b, const zip::Layout& l) { zip::patch16(b, l.localOffsets[0] + 26, 0xFFFF); }),
         "invalidArchive"},
        {"local extra length past the end of the file",
         patched(zip::Archive({plain}), [](Bytes& b, const zip::Layout& l) { zip::patch16(b, l.localOffsets[0] + 28, 0xFFFF); }),
         "invalidArchive"},
        {"local name differs", [&] { zip::Entry e = plain; e.localName = "b.txt"; return zip::Archive({e}).build(); }(),
         "invalidArchive"},
        {"compressed size past the end of the file",
         [] { zip::Entry e = zip::stored("s", "abc"); e.compressedSize = 100000; e.expandedSize = 100000; return zip::Archive({e}).build(); }(),
         "invalidArchive"},
        {"stored sizes differ",
         [] { zip::Entry e = zip::stored("s", "12345"); e.expandedSize = 4; return zip::Archive({e}).build(); }(), "invalidArchive"},
        {"data descriptor announced, none written",
         [&] { zip::Entry e = plain; e.flags = 0x0008; return zip::Archive({e}).build(); }(), "invalidArchive"},
        {"encrypted entry", zip::Archive({withFlags(plain, 1)}).build(), "encryptedBook"},
        {"encrypted directory", zip::Archive({plain, directory("d/", 1)}).build(), "encryptedBook"},
        // A sound archive of encrypted entries: a cipher's own method (AES as 99), and a stored
        // payload with its cipher's 12-byte header besides the content.
        {"encrypted with a method of its cipher",
         zip::Archive({plain, [] { zip::Entry e = withMethod("b.bin", 99); e.flags = 1; return e; }()}).build(),
         "encryptedBook"},
        {"encrypted stored entry with its cipher's header",
         zip::Archive({[] {
             // The payload is 13 bytes, 12 for the header and 1 of content, while the entry claims
             // 1 byte. Without the flag such unequal sizes are a fault, as the case "stored sizes
             // differ" shows; with it they are expected.
             zip::Entry e = zip::stored("s.txt", "x");
             e.flags = 1;
             e.payload = zip::text("123456789012x");
             return e;
         }()}).build(),
         "encryptedBook"},
        {"strong encryption flag", zip::Archive({withFlags(plain, 0x0040)}).build(), "encryptedBook"},
        // Damage wins over an encryption flag, in any record: a damaged archive is no encrypted one.
        {"a duplicate name beats an encryption flag", zip::Archive({directory("d/"), directory("d/", 1)}).build(),
         "invalidArchive"},
        {"a broken record of its own beats its encryption flag",
         zip::Archive({plain, [] { zip::Entry e = withMethod("a.txt", 12); e.flags = 1; e.expandedSize = 0xFFFFFFFF; return e; }()})
             .build(),
         "invalidArchive"},
        {"an unsafe name beats an encryption flag", zip::Archive({plain, directory("/etc/", 1)}).build(), "invalidArchive"},
        {"a later record's damage beats an earlier encryption flag",
         zip::Archive({withFlags(plain, 1), [] { zip::Entry e = zip::stored("b.txt", "b"); e.localName = "c.txt"; return e; }()})
             .build(),
         "invalidArchive"},
        {"trailing bytes beat an encryption flag",
         [&] { zip::Archive a({withFlags(plain, 1)}); a.trailing = zip::text("junk"); return a.build(); }(),
         "invalidArchive"},
        {"an earlier record's fault wins", zip::Archive({zip::stored("a/../b", ""), withFlags(plain, 1)}).build(),
         "invalidArchive"},
        {"an earlier record's limit wins", zip::Archive({claimingSize("big", 64 * MiB + 1), withFlags(plain, 1)}).build(),
         "archiveTooLarge"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(openOutcome(test.archive), test.expected);
    }
}

TEST_F(BookArchiveTest, NamesMustBeSafeRelativePathsAndUnique) {
    struct Case {
        std::vector<std::string> names;
        const char* expected;
    };
    // Parts are judged whole, so "..a" and "b.." pass where ".." and "." do not, and an empty
    // part, as in "a//b", is refused. Two Unicode spellings of one name count as the same, but
    // upper and lower case, and "images/" and "images", are kept apart. The explicit length 3
    // keeps the zero byte in the name, which would otherwise end the string.
    std::vector<Case> cases{
        {{"a/../b"}, "invalidArchive"},
        {{"./x"}, "invalidArchive"},
        {{"x/."}, "invalidArchive"},
        {{".."}, "invalidArchive"},
        {{"/etc/x"}, "invalidArchive"},
        {{"a\\b"}, "invalidArchive"},
        {{std::string("a\0b", 3)}, "invalidArchive"},
        {{""}, "invalidArchive"},
        {{"a//b"}, "invalidArchive"},
        {{"a:b"}, "invalidArchive"},
        {{"..a/b..", ".hidden"}, "opened"},
        {{"same", "same"}, "invalidArchive"},
        {{"images/", "images/"}, "invalidArchive"},
        {{"images/", "images"}, "opened"},
        {{"caf\xc3\xa9.txt", "cafe\xcc\x81.txt"}, "invalidArchive"},  // NFC and NFD of café
        {{"Same", "same"}, "opened"},
    };
    for (const Case& test : cases) {
        std::vector<zip::Entry> entries;
        std::string label;
        for (const std::string& name : test.names) {
            entries.push_back(zip::stored(name, "x"));
            label += "[" + name + "]";
        }
        SCOPED_TRACE(label);
        EXPECT_EQ(openOutcome(zip::Archive(entries).build()), test.expected);
    }

    BookArchive archive = BookArchive::openArchive(write(zip::Archive({zip::stored("..a/b..", "ab")}).build()));
    ASSERT_EQ(archive.items().size(), 1u);
    EXPECT_EQ(archive.items()[0].name, "..a/b..");
    EXPECT_EQ(archive.entryData("..a/b.."), zip::text("ab"));
}

TEST_F(BookArchiveTest, ListsFileEntriesFromTheCentralDirectory) {
    // Bit 3 of the flags (0x0008) says that the sizes and checksum follow the data in a
    // descriptor. The listing must still show them, as it takes them from the central directory.
    zip::Entry described = zip::deflatedEntry("OEBPS/chapter.xhtml", std::string(5000, 'q'));
    described.flags = 0x0008;
    described.descriptor = zip::Descriptor::withSignature;
    zip::Archive source({zip::stored("mimetype", "application/epub+zip"), directory("OEBPS/"), described,
                         zip::deflatedEntry("empty", "")});
    zip::Layout layout;
    Bytes bytes = source.build(&layout);
    fs::path path = write(bytes);
    BookArchive archive = BookArchive::openArchive(path);

    EXPECT_EQ(archive.url(), path);
    EXPECT_EQ(archive.fileSize(), static_cast<std::int64_t>(bytes.size()));
    ASSERT_EQ(archive.items().size(), 3u);
    // Four records give three items, because the folder is left out. The chapter is therefore item
    // 1, yet its local header is number 2 in the layout, which counts the folder.
    const BookArchive::Item& chapter = archive.items()[1];
    EXPECT_EQ(chapter.name, "OEBPS/chapter.xhtml");
    EXPECT_EQ(chapter.method, 8);
    EXPECT_EQ(chapter.size, 5000);
    EXPECT_EQ(chapter.checksum, zip::crcOf(zip::text(std::string(5000, 'q'))));
    EXPECT_EQ(chapter.compressedSize, static_cast<std::int64_t>(zip::deflated(zip::text(std::string(5000, 'q'))).size()));
    EXPECT_EQ(chapter.localOffset, static_cast<std::int64_t>(layout.localOffsets[2]));

    EXPECT_EQ(archive.entryData("mimetype"), zip::text("application/epub+zip"));
    EXPECT_EQ(archive.readEntry(chapter), zip::text(std::string(5000, 'q')));
    // An empty entry is found and gives empty bytes; a missing one gives no value, and the two
    // must not be confused.
    EXPECT_EQ(archive.entryData("empty"), Bytes());
    EXPECT_EQ(archive.entryData("missing"), std::nullopt);
    EXPECT_EQ(archive.entryData("OEBPS/"), std::nullopt);  // directories are never found
    EXPECT_EQ(archive.archiveEntry("OEBPS"), std::nullopt);
}

TEST_F(BookArchiveTest, NamesAreLookedUpAsUnicodeText) {
    // One name is stored composed and one decomposed, and each is asked for in the other form. The
    // different first letters keep the two apart and show that the lookup minds case.
    BookArchive archive = BookArchive::openArchive(
        write(zip::Archive({zip::stored("caf\xc3\xa9.txt", "nfc"), zip::stored("Cafe\xcc\x81.txt", "nfd")}).build()));
    EXPECT_EQ(archive.entryData("cafe\xcc\x81.txt"), zip::text("nfc"));
    EXPECT_EQ(archive.entryData("Caf\xc3\xa9.txt"), zip::text("nfd"));
    EXPECT_EQ(archive.archiveEntry("caf\xe9.txt"), std::nullopt);  // not UTF-8
}

TEST_F(BookArchiveTest, DamagedEntryDataFailsOnlyWhenRead) {
    // The content has 345 characters, a sentence of 45 and 300 times "z"; the cases one byte short
    // and one byte long claim 346 and 344.
    const std::string content = "The quick brown fox jumps over the lazy dog. " + std::string(300, 'z');
    auto deflatedWith = [&](const std::function<void(zip::Entry&)>& change) {
        zip::Entry entry = zip::deflatedEntry("c.txt", content);
        change(entry);
        return zip::Archive({entry}).build();
    };
    struct Case {
        const char* label;
        Bytes archive;
        const char* expected;
    };
    std::vector<Case> cases{
        {"deflated", deflatedWith([](zip::Entry&) {}), "read"},
        {"empty deflated", zip::Archive({zip::deflatedEntry("e", "")}).build(), "read"},
        {"inflates one byte short", deflatedWith([&](zip::Entry& e) { e.expandedSize = content.size() + 1; }), "invalidArchive"},
        {"inflates one byte long", deflatedWith([&](zip::Entry& e) { e.expandedSize = content.size() - 1; }), "invalidArchive"},
        {"input left over",
         deflatedWith([&](zip::Entry& e) {
             // The stream is complete and its content right; only the zero byte behind it, still
             // counted as compressed data, makes the entry invalid.
             Bytes payload = zip::deflated(zip::text(content));
             payload.push_back(0);
             e.payload = payload;
         }),
         "invalidArchive"},
        {"not deflate data", deflatedWith([](zip::Entry& e) { e.payload = Bytes(40, 0xFF); }), "invalidArchive"},
        {"deflated checksum flipped", deflatedWith([&](zip::Entry& e) { e.crc = zip::crcOf(zip::text(content)) ^ 1; }),
         "invalidArchive"},
        {"stored checksum flipped",
         [] { zip::Entry e = zip::stored("s", "abc"); e.crc = zip::crcOf(zip::text("abc")) ^ 0x80000000; return zip::Archive({e}).build(); }(),
         "invalidArchive"},
        {"data descriptor, local sizes zero",
         [] {
             zip::Entry e = zip::deflatedEntry("d", "described");
             e.flags = 0x0008;
             e.descriptor = zip::Descriptor::withoutSignature;
             return zip::Archive({e}).build();
         }(),
         "read"},
        {"data descriptor with the stored entry's checksum flipped",
         [] {
             // A stored entry has no stream that could break, so the one wrong bit shows in the
             // checksum comparison alone.
             zip::Entry e = zip::stored("d", "described");
             e.flags = 0x0008;
             e.descriptor = zip::Descriptor::withSignature;
             e.crc = zip::crcOf(zip::text("described")) ^ 4;
             return zip::Archive({e}).build();
         }(),
         "invalidArchive"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(readOutcome(test.archive), test.expected);
    }
}

// Nothing is expected of a single damaged file except that it ends in one of the allowed ways: an
// exception other than ImportFailure, or a crash, fails the test.
TEST_F(BookArchiveTest, DamagedBytesAnywhereGiveOnlyImportFailures) {
    const Bytes original = zip::Archive({zip::stored("mimetype", "application/epub+zip"), directory("OEBPS/"),
                                         zip::deflatedEntry("OEBPS/a.xhtml", std::string(3000, 'a') + "tail"),
                                         zip::deflatedEntry("OEBPS/b.xhtml", "<html>b</html>")})
                               .build();
    // The fixed seed gives the same damage in each run, so a failure can be repeated.
    std::mt19937 random(4120);
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        // Starts from a fresh copy, so damage does not pile up; 1 to 4 overwrites follow, which
        // may hit the same byte twice or write the value it had.
        Bytes damaged = original;
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        // Rounds 0, 7, 14 and so on up to 399 also lose their tail, 58 of the 400; the new length
        // can be 0 and is always below the old one.
        if (round % 7 == 0) damaged.resize(random() % damaged.size());
        try {
            BookArchive archive = BookArchive::openArchive(write(damaged));
            ++opened;
            for (const BookArchive::Item& item : archive.items()) {
                try {
                    Bytes content = archive.readEntry(item);
                    EXPECT_EQ(static_cast<std::int64_t>(content.size()), item.size);
                } catch (const ImportFailure& failure) {
                    // Once an archive is open, a damaged entry may fail in this one way only;
                    // opening may fail with any ImportFailure.
                    EXPECT_EQ(failure, ImportFailure::invalidArchive());
                }
            }
        } catch (const ImportFailure&) {
        }
    }
    // If no damaged archive had opened, the checks on reading would not have run and the test
    // would prove nothing about them.
    EXPECT_GT(opened, 0);
}

TEST_F(BookArchiveTest, EntryCountLimitIsTenThousand) {
    for (int count : {10'000, 10'001}) {
        SCOPED_TRACE(count);
        std::vector<zip::Entry> entries;
        // The names are distinct, since a repeated one would be refused as invalid and hide the
        // limit.
        for (int i = 0; i < count; ++i) entries.push_back(zip::stored("f" + std::to_string(i), std::to_string(i)));
        if (count == 10'000) {
            BookArchive archive = BookArchive::openArchive(write(zip::Archive(entries).build()));
            ASSERT_EQ(archive.items().size(), 10'000u);
            EXPECT_EQ(archive.entryData("f9999"), zip::text("9999"));
        } else {
            EXPECT_EQ(openOutcome(zip::Archive(entries).build()), "archiveTooLarge");
        }
    }
}

// The archive's entries at the start of a sparse file of `size` bytes, its directory at the end.
fs::path writeSparse(const fs::path& path, std::int64_t size) {
    zip::Layout layout;
    zip::Archive source({zip::stored("first.txt", "at the start")});
    Bytes bytes = source.build(&layout);
    // Everything from the directory to the end moves; the entry stays at the start of the file, so
    // the local offset in its record remains right.
    Bytes directoryAndEnd(bytes.begin() + static_cast<std::ptrdiff_t>(layout.directoryOffset), bytes.end());
    const std::int64_t directoryAt = size - static_cast<std::int64_t>(directoryAndEnd.size());
    // The end record holds the directory's offset 16 bytes from its start and must name the new
    // place. The field has 32 bits, ample for 128 MiB.
    zip::patch32(directoryAndEnd, layout.endOffset - layout.directoryOffset + 16, static_cast<std::uint32_t>(directoryAt));

    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // EXPECT and not ASSERT, which would need a function that returns nothing.
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(::pwrite(descriptor, bytes.data(), layout.directoryOffset, 0), static_cast<ssize_t>(layout.directoryOffset));
    // Writing far past the end leaves a hole that reads as zeros and, where the file system
    // supports sparse files, takes next to no disk space.
    EXPECT_EQ(::pwrite(descriptor, directoryAndEnd.data(), directoryAndEnd.size(), directoryAt),
              static_cast<ssize_t>(directoryAndEnd.size()));
    ::close(descriptor);
    return path;
}

TEST_F(BookArchiveTest, FileOfExactly128MiBOpensAndOneByteMoreDoesNot) {
    fs::path limit = writeSparse(folder.path() / "limit.zip", 128 * MiB);
    ASSERT_EQ(fs::file_size(limit), static_cast<std::uintmax_t>(128 * MiB));
    BookArchive archive = BookArchive::openArchive(limit);
    EXPECT_EQ(archive.fileSize(), 128 * MiB);
    EXPECT_EQ(archive.entryData("first.txt"), zip::text("at the start"));

    // Same archive, one byte larger: refused by its size alone, whatever it holds.
    fs::path over = writeSparse(folder.path() / "over.zip", 128 * MiB + 1);
    // Written out because EXPECT_THROW would check only the type, not which ImportFailure it is.
    try {
        BookArchive::openArchive(over);
        ADD_FAILURE() << "opened";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure, ImportFailure::archiveTooLarge());
    }
}

TEST_F(BookArchiveTest, FileSystemErrorsPassThroughUnchanged) {
    EXPECT_THROW(BookArchive::openArchive(folder.path() / "missing.zip"), std::system_error);
    // A folder reports no size and cannot be read.
    EXPECT_THROW(BookArchive::openArchive(folder.path()), std::system_error);
}

TEST_F(BookArchiveTest, FileChangedAfterOpeningFailsItsReadsCleanly) {
    zip::Layout layout;
    Bytes bytes = zip::Archive({zip::stored("a", std::string(1000, 'a')), zip::deflatedEntry("b", std::string(1000, 'b'))})
                      .build(&layout);
    fs::path path = write(bytes);
    BookArchive archive = BookArchive::openArchive(path);

    // Cuts the file 3 bytes into the second payload. The directory is gone as well, but the items
    // were listed at opening, so the read still knows where to look.
    fs::resize_file(path, layout.payloadOffsets[1] + 3);
    try {
        archive.readEntry(archive.items()[1]);
        ADD_FAILURE() << "read a truncated entry";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure, ImportFailure::invalidArchive());
    }
    // 10 bytes are less than the 30 of a local header, so even the first entry cannot be read.
    fs::resize_file(path, 10);
    EXPECT_THROW(archive.readEntry(archive.items()[0]), ImportFailure);

    // A file held open would outlive its removal on Linux; the system error shows that a read
    // opens the path again. An unknown name is answered without touching the file.
    fs::remove(path);
    EXPECT_THROW(archive.readEntry(archive.items()[0]), std::system_error);
    EXPECT_THROW(archive.entryData("a"), std::system_error);
    EXPECT_EQ(archive.entryData("none"), std::nullopt);
}

// Bytes the allocator has handed out and not yet got back (resident size would hide a leak
// behind memory freed earlier in the test).
std::int64_t allocatedBytes() {
    // uordblks counts the bytes in use in the heap, hblkhd those in blocks mapped separately,
    // which the allocator uses for large requests; a leak could show in either.
    struct mallinfo2 info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

TEST_F(BookArchiveTest, ReadingTenThousandEntriesKeepsMemoryFlat) {
    // 10,000 entries of 8 KiB each: 80 MiB if reads kept their buffers.
    std::vector<zip::Entry> entries;
    for (int i = 0; i < 10'000; ++i) {
        std::string content(8 * 1024, static_cast<char>('a' + i % 26));
        // Writing the number over the first characters makes each content different and leaves its
        // length at 8,192 bytes.
        content.replace(0, std::to_string(i).size(), std::to_string(i));
        entries.push_back(zip::deflatedEntry("pages/" + std::to_string(i) + ".txt", content));
    }
    BookArchive archive = BookArchive::openArchive(write(zip::Archive(entries).build()));
    // The source entries are given up before the baseline is taken; freed later, they could hide a
    // leak.
    entries.clear();
    entries.shrink_to_fit();

    std::int64_t baseline = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < archive.items().size(); ++i) {
        total += archive.readEntry(archive.items()[i]).size();
        // The first 1,000 reads may set up buffers that stay; what counts is the growth over the
        // 9,000 after them.
        if (i == 999) baseline = allocatedBytes();
    }
    EXPECT_EQ(total, 10'000u * 8 * 1024);
    // Kept buffers would add 9,000 times 8 KiB, about 70 MiB; the bound of 1 MiB leaves some 116
    // bytes for each read.
    EXPECT_LT(allocatedBytes() - baseline, 1 * MiB);
}

}  // namespace
}  // namespace quillary::document_import
