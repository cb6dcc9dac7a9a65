/*
 * Checks the ZIP writer from both ends: one small archive is compared byte for byte with a
 * hand-built one, and larger ones are read back through PackageArchive. Parts go in as a
 * name-to-bytes map, whose sorted order is the order expected of the entries. Further tests pin
 * the ZIP32 limits on entry count and size, the refused names, the raw copying of unchanged parts
 * from a source archive, and cancellation. Refusals are compared by the description of the
 * SlideError, so a failure for another reason does not pass. The last test hands an archive to
 * unzip.
 */
#include "presentation/slide_core/zip/package_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/testing/address_space_budget.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/zip_builder.h"
#include "platform/zip/zip_crc.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::slides {
namespace {

using Parts = std::map<std::string, SharedBytes>;

SharedBytes bytesOf(std::string_view text) { return SharedBytes(toBytes(text)); }

// Turns the outcome into text that can be compared. Only SlideError is caught, so another
// exception reaches the test framework and fails the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const SlideError& error) {
        return error.description();
    }
    return "(no failure)";
}

Parts sampleParts() {
    std::string slide;
    for (int i = 0; i < 200; ++i) slide += "<a:p><a:r><a:t>Slide text " + std::to_string(i % 7) + "</a:t></a:r></a:p>";
    return Parts{
        {"[Content_Types].xml", bytesOf("<Types/>")},
        {"ppt/slides/slide1.xml", bytesOf(slide)},
        {"ppt/media/empty.bin", SharedBytes()},
        {"docProps/app.xml", bytesOf("<Properties/>")},
    };
}

TEST(ZIPWriterTest, ExactBytesOfAStoredPart) {
    // The whole archive is 101 bytes: 32 for the local entry, 47 for the central directory and 22
    // for the end record.
    Bytes archive = ZIPWriter::archive(Parts{{"a", bytesOf("x")}}, false);
    const std::uint32_t crc = zip::crc32(asBytes("x"));
    Bytes expected;
    using namespace test_support::zip;
    // Local header, name, payload.
    put32(expected, 0x04034B50);
    put16(expected, 20);
    // Flag bit 11 says that the name is UTF-8. The two zeros that follow are the method (stored)
    // and the time.
    put16(expected, 0x0800);
    put16(expected, 0);
    put16(expected, 0);
    // The DOS date packs year since 1980, month and day: 0 << 9 | 1 << 5 | 1 = 0x21, which is 1
    // January 1980. A constant stamp keeps the output independent of the clock.
    put16(expected, 0x0021);
    put32(expected, crc);
    // Compressed and expanded size are equal because the part is stored.
    put32(expected, 1);
    put32(expected, 1);
    put16(expected, 1);
    put16(expected, 0);
    append(expected, std::string_view("ax"));
    // Central directory header and name.
    put32(expected, 0x02014B50);
    put16(expected, 20);
    put16(expected, 20);
    put16(expected, 0x0800);
    put16(expected, 0);
    put16(expected, 0);
    put16(expected, 0x0021);
    put32(expected, crc);
    put32(expected, 1);
    put32(expected, 1);
    put16(expected, 1);
    // Extra length, comment length, disk number and internal attributes, followed by the 32-bit
    // external attributes and the offset of the local header, which is 0 for the first entry.
    for (int i = 0; i < 4; ++i) put16(expected, 0);
    put32(expected, 0);
    put32(expected, 0);
    append(expected, std::string_view("a"));
    // End record.
    put32(expected, 0x06054B50);
    put16(expected, 0);
    put16(expected, 0);
    put16(expected, 1);
    put16(expected, 1);
    // Size of the central directory, 46 + 1 for the name, then its offset, 30 + 1 for the name + 1
    // for the payload = 32.
    put32(expected, 47);
    put32(expected, 32);
    put16(expected, 0);
    EXPECT_EQ(archive, expected);

    // Without parts only the 22-byte end record is left.
    EXPECT_EQ(ZIPWriter::archive(Parts{}, true).size(), 22u);
}

TEST(ZIPWriterTest, RepeatableOutputAndNameOrder) {
    Parts parts = sampleParts();
    parts.emplace("b.xml", bytesOf("b"));
    parts.emplace("A.xml", bytesOf("A"));
    parts.emplace("a.xml", bytesOf("a"));
    Bytes first = ZIPWriter::archive(parts, true);
    Bytes second = ZIPWriter::archive(parts, true);
    EXPECT_EQ(first, second);

    PackageArchive archive{SharedBytes(std::move(first))};
    // Names sort by byte value, not alphabetically: 'A' is 0x41, '[' is 0x5B and 'a' is 0x61, so
    // the content types part lands between A.xml and a.xml.
    EXPECT_EQ(archive.paths(), (std::vector<std::string>{"A.xml", "[Content_Types].xml", "a.xml", "b.xml",
                                                         "docProps/app.xml", "ppt/media/empty.bin",
                                                         "ppt/slides/slide1.xml"}));
}

TEST(ZIPWriterTest, RoundTripThroughTheReader) {
    Parts parts = sampleParts();
    parts.emplace("ppt/caf\xC3\xA9.xml", bytesOf("unicode name"));
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        PackageArchive archive{SharedBytes(ZIPWriter::archive(parts, compress))};
        ASSERT_EQ(archive.paths().size(), parts.size());
        for (const auto& [name, bytes] : parts) {
            const PackageArchive::Entry* entry = archive.entry(name);
            ASSERT_NE(entry, nullptr) << name;
            EXPECT_EQ(entry->path, name);
            EXPECT_EQ(entry->expandedSize, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(entry->crc, zip::crc32(bytes));
            // An empty part is expected as stored in both passes; the others follow the compress
            // flag.
            EXPECT_EQ(entry->method, compress && !bytes.empty() ? 8 : 0);
            EXPECT_EQ(archive.readPart(name), bytes.toBytes());
        }
    }
}

TEST(ZIPWriterTest, EmptyPartIsStoredEvenWhenCompressing) {
    PackageArchive archive{SharedBytes(ZIPWriter::archive(Parts{{"empty", SharedBytes()}}, true))};
    const PackageArchive::Entry* entry = archive.entry("empty");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->method, 0);
    EXPECT_EQ(entry->compressedSize, 0);
    EXPECT_EQ(entry->expandedSize, 0);
    // The CRC-32 of no bytes is 0.
    EXPECT_EQ(entry->crc, 0u);
}

TEST(ZIPWriterTest, EntryCountLimit) {
    Parts parts;
    // 65,534 is 0xFFFE, the largest count allowed, because 0xFFFF in the 16-bit field is the ZIP64
    // marker.
    for (int i = 0; i < 65'534; ++i) parts.emplace("p/" + std::to_string(i), SharedBytes());
    Bytes archive = ZIPWriter::archive(parts, true);
    // The total count sits at offset 10 of the 22-byte end record, low byte first, so it starts 12
    // bytes before the end. This must be read before the archive is moved into the reader below.
    EXPECT_EQ(archive[archive.size() - 12], 0xFE);  // total entries 0xFFFE
    EXPECT_EQ(archive[archive.size() - 11], 0xFF);
    PackageLimits limits;
    limits.maxEntries = 65'534;
    EXPECT_EQ(PackageArchive(SharedBytes(std::move(archive)), limits).paths().size(), 65'534u);

    // One more part makes 65,535, which has to be refused.
    parts.emplace("p/last", SharedBytes());
    EXPECT_EQ(failureOf([&] { ZIPWriter::archive(parts, true); }),
              SlideError::limitExceeded("ZIP32 entry count").description());
}

// Parts too large for the 32-bit fields fail before any of them is copied into the package.
// The parts are reserved address space that is never touched: copying or checksumming them
// would cost gigabytes.
TEST(ZIPWriterTest, SizeLimitsHoldBeforeAnEntryIsAppended) {
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "address-space budgets do not work here";
    constexpr std::size_t kReserved = std::size_t{0xFFFFFFFE};
    // MAP_NORESERVE claims the address range without setting memory aside for it, so almost 4 GiB
    // costs next to nothing while no page is touched.
    void* memory = mmap(nullptr, kReserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* bytes = static_cast<const std::uint8_t*>(memory);
    struct Case {
        const char* label;
        Parts parts;
    };
    // A part of the largest size leaves no room for its own header; one that fits alone no
    // longer fits after a small part.
    const std::vector<Case> cases = {
        {"one part of the largest size", Parts{{"a.bin", SharedBytes(nullptr, bytes, kReserved)}}},
        {"a large part after a small one", Parts{{"a.bin", SharedBytes(nullptr, bytes, 16)},
                                                 {"b.bin", SharedBytes(nullptr, bytes, kReserved - 40)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The budget is 64 MiB, so copying a part of about 4 GiB cannot succeed within it. The
        // lambda's 0 or 1 comes back as the code checked below.
        const int code = test_support::runWithinAddressSpaceBudget(64u << 20, [&] {
            return failureOf([&] { ZIPWriter::archive(c.parts, false); }) ==
                           SlideError::limitExceeded("ZIP32 byte count").description()
                       ? 0
                       : 1;
        });
        EXPECT_EQ(code, 0) << "1: another failure, 125: out of memory";
    }
    // The parts in cases still point into this range, so nothing may read them from here on.
    munmap(memory, kReserved);
}

TEST(ZIPWriterTest, NamesTheReaderWouldRefuseAreRefused) {
    // The explicit length 7 keeps the NUL inside the name instead of ending the string there. The
    // last three are an invalid UTF-8 byte, a UTF-8 sequence cut short, and a name one byte over
    // the 16-bit length.
    const std::vector<std::string> names = {
        "",         "/a.xml",   "a/",        "a//b.xml", "./a.xml",   "a/./b.xml", "a/../b.xml", "..",
        "a\\b.xml", "C:a.xml", std::string("a\0b.xml", 7), "\xFF.xml", "caf\xC3", std::string(65'536, 'n'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_EQ(failureOf([&] { ZIPWriter::archive(Parts{{name, bytesOf("x")}}, false); }),
                  SlideError::invalidModel("不正なパーツ名").description());
    }
    // Two spellings of one name would be one part to the reader.
    EXPECT_EQ(failureOf([&] {
                  // The first name has é as one code point, the second as e plus a combining
                  // accent. The map keeps them apart because their bytes differ, so the writer has
                  // to notice the clash itself.
                  ZIPWriter::archive(Parts{{"caf\xC3\xA9.xml", bytesOf("1")}, {"cafe\xCC\x81.xml", bytesOf("2")}}, false);
              }),
              SlideError::invalidModel("不正なパーツ名").description());
    // The longest name that fits the 16-bit length.
    EXPECT_NO_THROW(ZIPWriter::archive(Parts{{std::string(65'535, 'n'), bytesOf("x")}}, false));
}

TEST(ZIPWriterTest, UnchangedPartsAreCopiedRaw) {
    using namespace test_support::zip;
    // A source entry deflated at level 1: recompressing would give other bytes.
    std::string content;
    for (int i = 0; i < 500; ++i) content += "kept content " + std::to_string(i % 13) + ";";
    Entry kept = deflatedEntry("ppt/kept.xml", content);
    // Replaces the payload with level 1 output of the same content, so the entry still inflates to
    // content.
    kept.payload = deflated(text(content), 1);
    PackageArchive source{SharedBytes(Archive{{kept, stored("ppt/other.xml", "other")}}.build())};
    const SharedBytes sourcePayload = source.rawPayload("ppt/kept.xml");

    // One part per path: kept is unchanged and in the source, new is not marked unchanged, and
    // absent is marked but has no source entry, so its given bytes are written. The bytes given
    // for kept differ from the source on purpose, so using them would fail the content check.
    Parts parts{
        {"ppt/kept.xml", bytesOf("these bytes are not looked at")},
        {"ppt/new.xml", bytesOf("new new new new new new")},
        {"ppt/absent.xml", bytesOf("unchanged but not in the source")},
    };
    std::set<std::string> unchanged{"ppt/kept.xml", "ppt/absent.xml"};
    PackageArchive written{SharedBytes(ZIPWriter::archive(parts, false, &source, unchanged))};
    const PackageArchive::Entry* copied = written.entry("ppt/kept.xml");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->method, 8);  // kept even though compress is off
    EXPECT_EQ(copied->crc, source.entry("ppt/kept.xml")->crc);
    EXPECT_EQ(written.rawPayload("ppt/kept.xml"), sourcePayload);
    EXPECT_EQ(asText(written.readPart("ppt/kept.xml")), content);
    EXPECT_EQ(written.entry("ppt/new.xml")->method, 0);
    EXPECT_EQ(written.entry("ppt/absent.xml")->method, 0);
    EXPECT_EQ(asText(written.readPart("ppt/absent.xml")), "unchanged but not in the source");

    PackageArchive compressed{SharedBytes(ZIPWriter::archive(parts, true, &source, unchanged))};
    // A part that falls back to its given bytes obeys the compress flag like a new one, while the
    // raw copy stays the same.
    EXPECT_EQ(compressed.entry("ppt/absent.xml")->method, 8);
    EXPECT_EQ(compressed.rawPayload("ppt/kept.xml"), sourcePayload);
}

TEST(ZIPWriterTest, Cancellation) {
    CancellationSource source;
    source.cancel();
    // The writer gets no token as an argument; it sees the cancellation through this scope, which
    // must be alive during the call.
    CancellationScope scope(source.token());
    EXPECT_THROW(ZIPWriter::archive(sampleParts(), true), Cancelled);
}

TEST(ZIPWriterTest, OtherToolsAcceptTheOutput) {
    if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
    test_support::TemporaryFolder folder;
    const auto path = folder.path() / "written.zip";
    Bytes archive = ZIPWriter::archive(sampleParts(), true);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(archive.data(), 1, archive.size(), file), archive.size());
    // Closing flushes the buffered bytes, so it must come before unzip opens the file.
    std::fclose(file);
    // With -t unzip extracts in memory and checks the CRCs, and exits with 0 only if it finds no
    // errors.
    EXPECT_EQ(std::system(("unzip -tq '" + path.string() + "' >/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace quillary::slides
