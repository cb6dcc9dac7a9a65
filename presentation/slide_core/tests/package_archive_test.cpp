/*
 * Checks how a package archive opens and reads ZIP bytes, including damaged, hostile-looking and
 * unusual ones. The tests describe entries, let the ZIP builder turn them into bytes, sometimes
 * patch single fields, and then open the result. Structural faults must surface on opening, while
 * damage inside a payload must surface only when the part is read. Failures are compared with the
 * exact expected error, so the order of the reader's checks is tested too. Later tests cover
 * memory use and cancellation.
 */
#include "presentation/slide_core/zip/package_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/async/cancellation.h"
#include "base/testing/address_space_budget.h"
#include "base/testing/zip_builder.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {
namespace {

using namespace test_support::zip;

// Copies the bytes first, so a test can reuse or change its own buffer afterwards. A test that
// cares about buffer identity has to build its SharedBytes itself.
PackageArchive open(const Bytes& bytes, const PackageLimits& limits = PackageLimits::standard()) {
    return PackageArchive(SharedBytes(Bytes(bytes)), limits);
}

Bytes one(const Entry& entry) { return Archive{{entry}}.build(); }
Bytes two(const Entry& first, const Entry& second) { return Archive{{first, second}}.build(); }

// Turns a failure into text that can be compared. Only SlideError is caught, so another exception
// still ends the test, and the fixed text returned when nothing is thrown matches no expected
// description.
std::string describeFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const SlideError& error) {
        return error.description();
    }
    return "(no failure)";
}

// ---- Opening: malformed archives, in the order the checks run ------------------------------

struct Malformed {
    std::string label;
    // A function rather than finished bytes, so each archive is built only when its own case runs.
    std::function<Bytes()> build;
    SlideError expected;
    // Cases that don't concern limits leave this out and run under the standard ones.
    PackageLimits limits = PackageLimits::standard();
};

// The arguments follow the order count, total, single part. Negative and zero values pass through
// unchecked because some cases need them.
PackageLimits withLimits(std::int64_t entries, std::int64_t expanded, std::int64_t part) {
    PackageLimits limits;
    limits.maxEntries = entries;
    limits.maxExpandedBytes = expanded;
    limits.maxPartBytes = part;
    return limits;
}

// A valid ZIP64 archive with one entry and the offsets of its records.
Bytes zip64Archive(Layout& layout) {
    // The content is five bytes long, and the test that opens this archive expects both sizes to
    // be 5.
    Archive archive{{stored("a.txt", "zip64")}};
    archive.entries[0].zip64 = true;
    archive.zip64End = true;
    return archive.build(&layout);
}

// Builds the table of broken archives. A case with two faults is there to pin down which check
// comes first, so adding a second fault to another case by accident can change the error it gets.
std::vector<Malformed> malformedArchives() {
    const auto corrupted = SlideError::corruptedPackage;
    const auto unsupported = SlideError::unsupportedContainer;
    const auto limit = SlideError::limitExceeded;
    std::vector<Malformed> cases;
    auto add = [&](std::string label, std::function<Bytes()> build, SlideError expected,
                   PackageLimits limits = PackageLimits::standard()) {
        cases.push_back(Malformed{std::move(label), std::move(build), std::move(expected), limits});
    };

    // Limits and the end record.
    add("maxEntries 0, even for an empty archive", [] { return Archive{}.build(); },
        limit("limits must be nonnegative"), withLimits(0, 10, 10));
    add("negative maxExpandedBytes", [] { return Archive{}.build(); }, limit("limits must be nonnegative"),
        withLimits(1, -1, 10));
    // These bytes aren't a ZIP at all, yet the limit error is expected, so the limits must be
    // checked before the end record is searched for.
    add("negative maxPartBytes", [] { return Bytes(21, 0); }, limit("limits must be nonnegative"), withLimits(1, 10, -1));
    // An end record takes at least 22 bytes, so this buffer is one byte too short to hold one.
    add("21-byte buffer", [] { return Bytes(21, 0); }, corrupted("missing ZIP end record"));
    add("one stray byte after the end record", [] {
            Archive archive{{stored("a.txt", "x")}};
            // The end record declares an empty comment, so it has to finish at the last byte of
            // the data. With one byte left over it no longer counts as an end record.
            archive.trailing = {0};
            return archive.build();
        },
        corrupted("missing ZIP end record"));
    add("false end record inside the comment that ends exactly at the end", [] {
            Archive archive{{stored("a.txt", "x")}};
            // A complete, empty end record as the comment: it is the highest candidate that fits.
            archive.comment = Archive{}.build();
            // The false record describes a directory of 0 bytes at offset 0, which would have to
            // end where that record starts. The entry and the real end record lie in between, so
            // the bounds don't fit.
            return archive.build();
        },
        corrupted("invalid ZIP directory bounds"));

    // Split archives.
    add("disk number 1", [] { Bytes b = Archive{}.build(); patch16(b, 4, 1); return b; },
        corrupted("split ZIP is unsupported"));
    // An empty archive is just the 22-byte end record, so patch offsets are field offsets within
    // it. Offset 6 is the disk on which the directory starts.
    add("directory on disk 1", [] { Bytes b = Archive{}.build(); patch16(b, 6, 1); return b; },
        corrupted("split ZIP is unsupported"));
    add("entries on this disk differ from the total", [] {
            Bytes b = Archive{}.build();
            // Offset 8 counts the entries on this disk and offset 10 the total. Only the first is
            // raised, giving 1 against 0.
            patch16(b, 8, 1);
            return b;
        },
        corrupted("split ZIP is unsupported"));

    // ZIP64 end records.
    add("ZIP64 locator on disk 1", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // In the locator, offset 4 is the disk of the ZIP64 end record, offset 8 is the
            // position of that record and offset 16 is the number of disks.
            patch32(b, l.locatorOffset + 4, 1);
            return b;
        },
        corrupted("split ZIP64"));
    add("ZIP64 locator with 2 disks", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            patch32(b, l.locatorOffset + 16, 2);
            return b;
        },
        corrupted("split ZIP64"));
    add("ZIP64 record offset at 2^63", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // 2^63 is one more than the largest signed 64-bit value, so it has to be refused as an
            // overflow rather than turn negative.
            patch64(b, l.locatorOffset + 8, std::uint64_t{1} << 63);
            return b;
        },
        corrupted("ZIP64 integer overflow"));
    add("ZIP64 record offset beyond the data", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // One past the buffer size is still a valid signed number, so this reaches the range
            // check instead of the overflow check.
            patch64(b, l.locatorOffset + 8, b.size() + 1);
            return b;
        },
        corrupted("invalid ZIP64 end record"));
    add("ZIP64 record with a wrong signature", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // The last digit differs from the real signature, 0x06064B50.
            patch32(b, l.zip64EndOffset, 0x06064B51);
            return b;
        },
        corrupted("invalid ZIP64 end record"));
    add("ZIP64 record size at 2^63", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            patch64(b, l.zip64EndOffset + 4, std::uint64_t{1} << 63);
            return b;
        },
        corrupted("ZIP64 integer overflow"));
    add("ZIP64 record size 43", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // The size field leaves out the first 12 bytes of the record. The fixed part is 56
            // bytes, so the smallest valid value is 56 - 12 = 44, and 43 is one short.
            patch64(b, l.zip64EndOffset + 4, 43);
            return b;
        },
        corrupted("invalid ZIP64 layout"));
    add("ZIP64 record separated from its locator by one byte", [] {
            Archive archive{{stored("a.txt", "zip64")}};
            archive.entries[0].zip64 = true;
            archive.zip64End = true;
            // The record must end exactly where its locator begins, so a single filler byte
            // between them is enough to break the layout.
            archive.gapBeforeLocator = {0};
            return archive.build();
        },
        corrupted("invalid ZIP64 layout"));
    add("ZIP64 record on disk 1", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            patch32(b, l.zip64EndOffset + 16, 1);
            return b;
        },
        corrupted("invalid ZIP64 layout"));
    add("ZIP64 entries on this disk differ from the total", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // Offset 24 counts the entries on this disk and offset 32 the total, which stays at 1.
            patch64(b, l.zip64EndOffset + 24, 2);
            return b;
        },
        corrupted("invalid ZIP64 layout"));
    add("ZIP64 entry count at 2^63", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // Both counts get the same value, so the case can't fail merely because they differ.
            patch64(b, l.zip64EndOffset + 24, std::uint64_t{1} << 63);
            patch64(b, l.zip64EndOffset + 32, std::uint64_t{1} << 63);
            return b;
        },
        corrupted("ZIP64 integer overflow"));
    add("ZIP64 directory offset at 2^63", [] {
            Layout l;
            Bytes b = zip64Archive(l);
            // Offset 48 of the ZIP64 record holds the directory offset.
            patch64(b, l.zip64EndOffset + 48, std::uint64_t{1} << 63);
            return b;
        },
        corrupted("ZIP64 integer overflow"));
    add("0xFFFF entries without a ZIP64 record", [] {
            Bytes b = Archive{}.build();
            // In the ordinary end record 0xFFFF means that the real count is in a ZIP64 record.
            // Both counts carry the marker so that they still agree, but there is no such record
            // to look in.
            patch16(b, 8, 0xFFFF);
            patch16(b, 10, 0xFFFF);
            return b;
        },
        corrupted("ZIP64 markers without record"));
    add("directory offset 0xFFFFFFFF without a ZIP64 record", [] {
            Bytes b = Archive{}.build();
            // The 32-bit marker works the same way for the directory offset at position 16.
            patch32(b, 16, 0xFFFFFFFF);
            return b;
        },
        corrupted("ZIP64 markers without record"));

    // Entry count and directory bounds.
    add("11 entries declared with maxEntries 10, before any header is read", [] {
            Bytes b = Archive{}.build();
            patch16(b, 8, 11);
            patch16(b, 10, 11);
            // The directory size is impossible for a 22-byte buffer as well. The count limit must
            // still be the error reported, which shows that it is tested before the directory
            // bounds.
            patch32(b, 12, 12345);
            return b;
        },
        limit("ZIP entry count"), withLimits(10, 1000, 1000));
    add("directory offset beyond the data", [] {
            Bytes b = Archive{}.build();
            patch32(b, 16, 100);
            return b;
        },
        corrupted("invalid ZIP directory bounds"));
    add("directory not ending at the end record", [] {
            Bytes b = one(stored("a.txt", "x"));
            // Without a comment the end record starts 22 bytes before the end, and its offset 12
            // is the directory size. One header with a five-byte name needs at least 46 + 5 = 51
            // bytes, so a size of 10 stops well before the end record.
            patch32(b, b.size() - 22 + 12, 10);  // size smaller than the directory
            return b;
        },
        corrupted("invalid ZIP directory bounds"));

    // Central-directory headers.
    add("directory header with a wrong signature", [] {
            Layout l;
            Bytes b = Archive{{stored("a.txt", "x")}}.build(&l);
            patch32(b, l.centralOffsets[0], 0x02014B51);
            return b;
        },
        corrupted("invalid ZIP directory entry"));
    add("encryption flag bit 0", [] { Entry e = stored("a.txt", "x"); e.flags = 0x0001; return one(e); },
        unsupported("encrypted ZIP"));
    add("strong encryption flag bit 6", [] { Entry e = stored("a.txt", "x"); e.flags = 0x0040; return one(e); },
        unsupported("encrypted ZIP"));
    // The entry has two unsupported features at once, and the expected error names the encryption.
    add("encryption is found before the method", [] {
            Entry e = stored("a.txt", "x");
            e.flags = 0x0001;
            e.method = 12;
            e.payload = text("x");
            return one(e);
        },
        unsupported("encrypted ZIP"));
    add("method 12", [] { Entry e = stored("a.txt", "x"); e.method = 12; e.payload = text("x"); return one(e); },
        unsupported("ZIP method 12"));
    add("name length running past the directory", [] {
            Layout l;
            Bytes b = Archive{{stored("a.txt", "x")}}.build(&l);
            // Offset 28 of a directory header is the name length. Claiming 200 bytes for a
            // five-byte name reaches past the end of the directory.
            patch16(b, l.centralOffsets[0] + 28, 200);
            return b;
        },
        corrupted("ZIP directory entry overflow"));
    add("duplicate name", [] { return two(stored("a.txt", "1"), stored("a.txt", "2")); },
        corrupted("duplicate ZIP part a.txt"));
    // The first name has a precomposed e with acute accent, the second a plain e followed by a
    // combining accent. Both mean the same text, so they count as one part, and the message uses
    // the spelling of the second entry.
    add("NFC and NFD spellings of one name", [] {
            return two(stored("caf\xC3\xA9.xml", "1"), stored("cafe\xCC\x81.xml", "2"));
        },
        corrupted("duplicate ZIP part cafe\xCC\x81.xml"));

    // Sizes in the ZIP64 extra field.
    add("extra record longer than the extra field", [] {
            Entry e = stored("a.txt", "x");
            // The record has id 9 and declares 16 bytes (10 00, low byte first), but only three
            // follow.
            e.centralExtra = {0x09, 0x00, 0x10, 0x00, 1, 2, 3};
            Layout l;
            Bytes b = Archive{{e}}.build(&l);
            // Offset 20 is the compressed size. The marker there sends the reader to the extra
            // field for the real value.
            patch32(b, l.centralOffsets[0] + 20, 0xFFFFFFFF);
            return b;
        },
        corrupted("invalid ZIP extra field"));
    add("marker without a ZIP64 extra record", [] {
            Entry e = stored("a.txt", "x");
            // This record is well formed, with two declared and two present bytes, but its id is 9
            // and ZIP64 sizes live under id 1.
            e.centralExtra = {0x09, 0x00, 0x02, 0x00, 1, 2};
            Layout l;
            Bytes b = Archive{{e}}.build(&l);
            patch32(b, l.centralOffsets[0] + 24, 0xFFFFFFFF);
            return b;
        },
        corrupted("missing ZIP64 extra field"));
    add("ZIP64 extra record too short for its sizes", [] {
            Entry e = stored("a.txt", "x");
            // Id 1 with 8 bytes holds one 64-bit value. Both sizes are marked below, so 16 bytes
            // would be needed.
            e.centralExtra = {0x01, 0x00, 0x08, 0x00, 1, 0, 0, 0, 0, 0, 0, 0};
            Layout l;
            Bytes b = Archive{{e}}.build(&l);
            patch32(b, l.centralOffsets[0] + 20, 0xFFFFFFFF);
            patch32(b, l.centralOffsets[0] + 24, 0xFFFFFFFF);
            return b;
        },
        corrupted("short ZIP64 extra field"));
    add("ZIP64 size at 2^63", [] {
            Entry e = stored("a.txt", "x");
            e.zip64 = true;
            e.expandedSize = std::uint64_t{1} << 63;
            return one(e);
        },
        corrupted("ZIP64 integer overflow"));
    add("ZIP64 disk marker without its 4 bytes", [] {
            Entry e = stored("a.txt", "x");
            // 0xFFFF as the disk number means that the disk is given as a 4-byte value in the
            // ZIP64 record. The record below has only two bytes.
            e.disk = 0xFFFF;
            e.centralExtra = {0x01, 0x00, 0x02, 0x00, 0, 0};
            return one(e);
        },
        corrupted("short ZIP64 disk field"));
    add("entry on disk 1", [] { Entry e = stored("a.txt", "x"); e.disk = 1; return one(e); },
        corrupted("split ZIP entry"));
    // Both byte limits are raised to 2^40, far above the declared 2^32 - 1, so that the size
    // limits can't reject the entry before the zlib buffer check does.
    add("ZIP64 entry declaring 0xFFFFFFFF expanded bytes", [] {
            Entry e = stored("a.txt", "x");
            e.zip64 = true;
            e.method = 8;
            e.expandedSize = 0xFFFFFFFFull;
            return one(e);
        },
        unsupported("ZIP part exceeds the zlib buffer size"), withLimits(10, std::int64_t{1} << 40, std::int64_t{1} << 40));

    // Limits on declared sizes.
    add("6 + 5 expanded bytes with maxExpandedBytes 10", [] { return two(stored("a", "123456"), stored("b", "12345")); },
        limit("ZIP expanded bytes"), withLimits(10, 10, 10));
    // Here the total of 100 is ample and the single part is one byte too large. Both limits report
    // the same message.
    add("11 expanded bytes with maxPartBytes 10", [] { return one(stored("a", "12345678901")); },
        limit("ZIP expanded bytes"), withLimits(10, 100, 10));

    // Local headers.
    add("local header past the directory offset", [] {
            Entry e = stored("a.txt", "x");
            // The whole archive is much shorter than 1000 bytes, so no local header can lie there.
            e.localOffset = 1000;
            return one(e);
        },
        corrupted("invalid local ZIP header"));
    add("local flags differ", [] { Entry e = stored("a.txt", "x"); e.localFlags = 0x0800; return one(e); },
        corrupted("invalid local ZIP header"));
    // The directory says method 8 while the local header says 0, and the two must agree.
    add("local method differs", [] { Entry e = deflatedEntry("a.txt", "xxxx"); e.localMethod = 0; return one(e); },
        corrupted("invalid local ZIP header"));
    add("local name differs", [] { Entry e = stored("a.txt", "x"); e.localName = "b.txt"; return one(e); },
        corrupted("local ZIP name mismatch"));
    add("two directory headers with different names on one local header", [] {
            Entry second = stored("b.txt", "x");
            second.writeLocal = false;
            // The second entry writes no local header and points at the first one, at offset 0.
            // That header is valid but carries the name a.txt, so the name comparison catches the
            // sharing.
            second.localOffset = 0;
            return two(stored("a.txt", "x"), second);
        },
        corrupted("local ZIP name mismatch"));
    add("local CRC-32 differs", [] { Entry e = stored("a.txt", "x"); e.localCrc = 7; return one(e); },
        corrupted("local ZIP size or CRC mismatch"));
    add("local size differs", [] { Entry e = stored("a.txt", "x"); e.localExpanded = 2; return one(e); },
        corrupted("local ZIP size or CRC mismatch"));
    add("payload running into the directory", [] {
            Entry e = deflatedEntry("a.txt", "hello hello hello");
            // The claimed payload is 10 bytes longer than the real stream. Nothing but the
            // directory follows, so those bytes would be taken from it.
            e.compressedSize = deflated(text("hello hello hello")).size() + 10;
            return one(e);
        },
        corrupted("ZIP entry overlaps directory"));
    add("stored entry whose sizes differ", [] {
            Entry e = stored("a.txt", "abc");
            // Stored data isn't transformed, so its two sizes must be equal. Here three payload
            // bytes claim to expand to four.
            e.expandedSize = 4;
            return one(e);
        },
        corrupted("stored ZIP size mismatch"));

    // Data descriptors.
    add("descriptor with a wrong CRC-32", [] {
            Entry e = deflatedEntry("a.txt", "streamed");
            // Flag bit 3 says that the CRC and sizes follow the payload in a data descriptor.
            e.flags = 0x0008;
            e.descriptor = Descriptor::withSignature;
            e.descriptorCrc = 1;
            return one(e);
        },
        corrupted("invalid ZIP data descriptor"));
    add("12-byte descriptor whose sizes disagree", [] {
            Entry e = deflatedEntry("a.txt", "streamed");
            e.flags = 0x0008;
            e.descriptor = Descriptor::withoutSignature;
            // The content has 8 bytes. The CRC stays right, so the disagreeing size alone has to
            // cause the error.
            e.descriptorExpanded = 9;
            return one(e);
        },
        corrupted("ZIP descriptor mismatch"));
    add("20-byte descriptor whose sizes disagree", [] {
            Entry e = deflatedEntry("a.txt", "streamed");
            e.flags = 0x0008;
            e.zip64 = true;
            e.descriptor = Descriptor::withSignature;
            // A wide descriptor has a 4-byte CRC and two 8-byte sizes, 20 bytes without the
            // signature.
            e.wideDescriptor = true;
            e.descriptorCompressed = 1;
            return one(e);
        },
        corrupted("ZIP64 descriptor mismatch"));
    add("ZIP64 entry with a 12-byte descriptor right before the directory", [] {
            Entry e = deflatedEntry("a.txt", "streamed");
            e.flags = 0x0008;
            e.zip64 = true;
            // A ZIP64 entry needs 8-byte sizes, but this descriptor is written with 4-byte ones.
            // The directory follows at once, so there isn't room for the longer form.
            e.descriptor = Descriptor::withSignature;
            return one(e);
        },
        corrupted("invalid ZIP data descriptor"));
    add("ZIP64 entry with a 12-byte descriptor before another entry", [] {
            Entry e = deflatedEntry("a.txt", "streamed");
            e.flags = 0x0008;
            e.zip64 = true;
            e.descriptor = Descriptor::withSignature;
            // With another entry behind it there are enough bytes to read the wide form, but the
            // sizes then mix with the next local header. The same mistake therefore gives a
            // different error than in the previous case.
            return two(e, stored("b.txt", "next"));
        },
        corrupted("ZIP64 descriptor mismatch"));

    // The directory as a whole.
    add("fewer entries declared than the directory holds", [] {
            Bytes b = two(stored("a.txt", "1"), stored("b.txt", "2"));
            // The two counts drop to 1 together, so they still agree with each other. The
            // directory size still covers two headers, and the leftover one must be noticed.
            patch16(b, b.size() - 22 + 8, 1);
            patch16(b, b.size() - 22 + 10, 1);
            return b;
        },
        corrupted("ZIP directory count mismatch"));
    add("a local header inside another entry's payload", [] {
            // The first entry's payload holds a complete local header and payload of the second.
            Entry inner = stored("b.txt", "inner");
            Bytes hidden = Archive{{inner}}.build();
            // Keeps only the inner local header (30 bytes), its name (5) and its content (5), and
            // cuts off the directory and end record.
            hidden.resize(30 + 5 + 5);
            Entry outer = stored("a.bin", "");
            outer.content = hidden;
            inner.writeLocal = false;
            // The outer entry starts at 0 and has a 30-byte header and a five-byte name, so its
            // payload, and with it the hidden header, begins at 35. Changing the length of "a.bin"
            // would move it.
            inner.localOffset = 30 + 5;
            return two(outer, inner);
        },
        corrupted("overlapping ZIP entries"));
    return cases;
}

// Runs the whole table. An archive that opens by mistake is recorded without stopping the loop, so
// one run shows every wrong case.
TEST(PackageArchiveOpenTest, MalformedArchivesFailWithTheirMessage) {
    for (const Malformed& c : malformedArchives()) {
        SCOPED_TRACE(c.label);
        Bytes bytes = c.build();
        try {
            PackageArchive archive = open(bytes, c.limits);
            ADD_FAILURE() << "opened: " << c.label;
        } catch (const SlideError& error) {
            EXPECT_EQ(error, c.expected) << "got " << error.description() << ", expected " << c.expected.description();
        }
    }
}

TEST(PackageArchiveOpenTest, UnsafeNamesAreRefused) {
    // Covers empty and absolute names, backslashes, empty and dot segments, a drive prefix, a NUL
    // and broken UTF-8. The name with the NUL passes its length of 7 explicitly, since the string
    // would otherwise stop after "a".
    const std::vector<std::string> names = {
        "",           "/a.xml",          "a\\b.xml",         "a//b.xml",         "./a.xml",
        "a/./b.xml",  "../a.xml",        "a/../b.xml",       "a/..",             "C:a.xml",
        std::string("a\0b.xml", 7),      "\xFF.xml",         "\xC0\xAF.xml" /* overlong "/" */,
        "\xED\xA0\x80.xml" /* surrogate */, "\xF4\x90\x80\x80.xml" /* above U+10FFFF */, "caf\xC3",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(describeFailure([&] { open(one(stored(name, "x"))); }),
                  SlideError::corruptedPackage("unsafe ZIP part name").description());
    }
}

// Counterpart to the malformed cases: unusual but valid archives that stricter checks could easily
// start to refuse.
TEST(PackageArchiveOpenTest, AcceptedShapes) {
    // An empty archive.
    PackageArchive empty = open(Archive{}.build());
    EXPECT_TRUE(empty.entries().empty());
    EXPECT_TRUE(empty.paths().empty());

    // A comment of the largest size, holding a false end record that does not fit the end.
    Archive commented{{stored("a.txt", "x")}};
    // 65,535 is the largest length that the 16-bit comment length field can hold, so the real end
    // record is as far from the end as it can be.
    commented.comment = Bytes(65'535, 'c');
    Bytes falseRecord = Archive{}.build();
    // The false record declares no comment, so it would end at byte 122 of this one, not at the
    // end of the data. The search must pass over it and go on to the real record.
    std::copy(falseRecord.begin(), falseRecord.end(), commented.comment.begin() + 100);
    PackageArchive withComment = open(commented.build());
    EXPECT_EQ(withComment.paths(), std::vector<std::string>{"a.txt"});

    // Directory entries, case-distinct names, a local extra field unlike the central one.
    Entry folder = stored("ppt/", "");
    Entry upper = stored("A.xml", "upper");
    // The local extra field has 5 bytes and the central one 4. The payload start has to come from
    // the local header's own length, or the read would be off by one byte.
    upper.localExtra = {0x55, 0x54, 0x01, 0x00, 0x07};
    upper.centralExtra = {0x75, 0x78, 0x00, 0x00};
    PackageArchive mixed = open(Archive{{folder, upper, stored("a.xml", "lower")}}.build());
    // Paths keep the order of the archive, and names that differ only in case stay separate parts.
    EXPECT_EQ(mixed.paths(), (std::vector<std::string>{"ppt/", "A.xml", "a.xml"}));
    EXPECT_EQ(asText(mixed.readPart("A.xml")), "upper");
    EXPECT_EQ(asText(mixed.readPart("a.xml")), "lower");
    EXPECT_TRUE(mixed.readPart("ppt/").empty());
}

// Lookup treats the composed and decomposed spellings as equal, but the path reported is the one
// stored in the archive. The last check asks for a name that ends in the middle of a UTF-8
// character, which gives null instead of an error.
TEST(PackageArchiveOpenTest, NamesAreLookedUpWithCanonicalEquivalence) {
    PackageArchive archive = open(one(stored("caf\xC3\xA9.xml", "nfc")));
    EXPECT_EQ(asText(archive.readPart("cafe\xCC\x81.xml")), "nfc");
    EXPECT_EQ(archive.paths(), std::vector<std::string>{"caf\xC3\xA9.xml"});
    ASSERT_NE(archive.entry("cafe\xCC\x81.xml"), nullptr);
    EXPECT_EQ(archive.entry("cafe\xCC\x81.xml")->path, "caf\xC3\xA9.xml");
    EXPECT_EQ(archive.entry("caf\xC3"), nullptr);
}

TEST(PackageArchiveOpenTest, DataDescriptorsInEveryForm) {
    const std::string content = "streamed content, streamed content";
    for (Descriptor form : {Descriptor::withSignature, Descriptor::withoutSignature}) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(form)) + (wide ? " wide" : " narrow"));
            Entry e = deflatedEntry("a.txt", content);
            e.flags = 0x0008;
            e.descriptor = form;
            // The entry's ZIP64 flag and the descriptor's width must change together, because the
            // former decides how wide the descriptor's sizes are read.
            e.zip64 = wide;
            e.wideDescriptor = wide;
            // A second entry follows the descriptor, so the test also shows that the bytes after
            // it are still read correctly.
            PackageArchive archive = open(two(e, stored("b.txt", "after")));
            EXPECT_EQ(asText(archive.readPart("a.txt")), content);
            EXPECT_EQ(asText(archive.readPart("b.txt")), "after");
        }
    }
}

TEST(PackageArchiveOpenTest, Zip64ArchiveOpens) {
    Layout layout;
    PackageArchive archive = open(zip64Archive(layout));
    ASSERT_EQ(archive.paths(), std::vector<std::string>{"a.txt"});
    const auto* entry = archive.entry("a.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->expandedSize, 5);
    EXPECT_EQ(entry->compressedSize, 5);
    EXPECT_EQ(asText(archive.readPart("a.txt")), "zip64");
}

TEST(PackageArchiveOpenTest, EntriesReferToTheCallersBuffer) {
    // The storage is shared with the archive directly, not through the open helper, whose copy
    // would make the pointer comparisons below meaningless.
    auto storage = std::make_shared<const Bytes>(two(stored("a.txt", "first"), deflatedEntry("b.txt", "second second")));
    PackageArchive archive{SharedBytes(storage)};
    EXPECT_EQ(archive.data().data(), storage->data());
    SharedBytes raw = archive.rawPayload("a.txt");
    // The raw payload must be a view into the same buffer, so its ends have to lie within the
    // storage.
    EXPECT_GE(raw.data(), storage->data());
    EXPECT_LE(raw.end(), storage->data() + storage->size());
    EXPECT_EQ(asText(raw), "first");
    const auto* entry = archive.entry("b.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->method, 8);
    // For a deflated entry the raw payload is the compressed stream itself, not the text.
    EXPECT_EQ(archive.rawPayload("b.txt"), SharedBytes(deflated(text("second second"))));
    PackageArchive copy = archive;
    // Copying an archive shares the buffer and doesn't duplicate the bytes.
    EXPECT_EQ(copy.data().data(), storage->data());
}

TEST(PackageArchiveOpenTest, DamagedBytesFailCleanly) {
    // Every single-byte change of a small archive with ZIP64 records and a data descriptor either
    // opens and reads or fails with a SlideError; nothing reads outside the buffer.
    Entry streamed = deflatedEntry("ppt/slides/slide1.xml", "<p:sld>text text text</p:sld>");
    streamed.flags = 0x0008;
    streamed.descriptor = Descriptor::withSignature;
    Entry big = stored("docProps/core.xml", "<core/>");
    big.zip64 = true;
    Archive archive{{streamed, big}};
    archive.zip64End = true;
    const Bytes original = archive.build();
    // The fixed seed makes each run damage the bytes in the same way, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    int opened = 0;
    for (std::size_t at = 0; at < original.size(); ++at) {
        for (int round = 0; round < 4; ++round) {
            Bytes damaged = original;
            // Round 0 flips the top bit, round 1 writes 0xFF, and rounds 2 and 3 write random
            // values.
            damaged[at] = round == 0 ? static_cast<std::uint8_t>(damaged[at] ^ 0x80)
                          : round == 1 ? 0xFF
                                       : static_cast<std::uint8_t>(random());
            try {
                PackageArchive damagedArchive = open(damaged);
                ++opened;
                for (const std::string& path : damagedArchive.paths()) {
                    // Each part has its own try block, so one that fails to read doesn't keep the
                    // others from being read.
                    try {
                        damagedArchive.readPart(path);
                    } catch (const SlideError&) {
                    }
                }
            } catch (const SlideError&) {
            }
        }
    }
    // If every damaged archive were refused on opening, the reads above would never run and the
    // test would prove little.
    EXPECT_GT(opened, 0);
}

// ---- Reading parts -------------------------------------------------------------------------

TEST(PackageArchiveReadTest, PayloadDamageIsFoundOnRead) {
    const std::string content = "hello, hello, hello";
    // The expected text is only the message; the check below wraps it in a corrupted-package
    // error.
    struct ReadCase {
        std::string label;
        Entry entry;
        std::string expected;
    };
    std::vector<ReadCase> cases;
    {
        Entry e = deflatedEntry("a.txt", content);
        // The content has 19 bytes, so this entry claims 20 and the next one 18.
        e.expandedSize = content.size() + 1;  // the stream ends one byte short
        cases.push_back({"inflates to one byte less", e, "deflate length mismatch in a.txt"});
    }
    {
        Entry e = deflatedEntry("a.txt", content);
        e.expandedSize = content.size() - 1;  // the stream runs one byte long
        cases.push_back({"inflates to one byte more", e, "deflate length mismatch in a.txt"});
    }
    {
        Entry e = deflatedEntry("a.txt", content);
        Bytes payload = deflated(text(content));
        // The stream itself is complete and inflates to the right length, so only the unused
        // payload byte can reveal the fault.
        payload.push_back(0);
        e.payload = payload;
        cases.push_back({"trailing byte after the stream", e, "deflate length mismatch in a.txt"});
    }
    {
        Entry e = deflatedEntry("a.txt", content);
        // The first three bits of 0xFF mean a final block of the reserved type 3, so inflating
        // fails at the first block header.
        e.payload = Bytes{0xFF, 0xFF, 0xFF, 0xFF};
        cases.push_back({"not a deflate stream", e, "invalid deflate stream in a.txt"});
    }
    {
        Entry e = deflatedEntry("a.txt", content);
        Bytes payload = deflated(text(content));
        payload.resize(payload.size() / 2);
        e.payload = payload;
        cases.push_back({"truncated stream", e, "invalid deflate stream in a.txt"});
    }
    {
        // A stored deflate block keeps its length when a data bit flips.
        Entry e = deflatedEntry("a.txt", content);
        // Level 0 makes zlib keep the text as it is, behind a block header.
        Bytes payload = deflated(text(content), 0);
        // Turns the fourth letter of the text from "l" (0x6C) into "h" (0x68). The stream stays
        // valid and keeps its length, so only the CRC can notice.
        payload[5 + 3] ^= 0x04;  // past the 5-byte block header
        e.payload = payload;
        cases.push_back({"flipped bit in a deflated entry", e, "CRC mismatch in a.txt"});
    }
    {
        Entry e = stored("a.txt", content);
        Bytes payload = text(content);
        payload[3] ^= 0x01;
        e.payload = payload;
        cases.push_back({"flipped bit in a stored entry", e, "CRC mismatch in a.txt"});
    }
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        PackageArchive archive = open(one(c.entry));  // opening inflates nothing
        // Only the read is inside the checked action. If opening already failed, the exception
        // would end the test instead of passing as the expected result.
        EXPECT_EQ(describeFailure([&] { archive.readPart("a.txt"); }),
                  SlideError::corruptedPackage(c.expected).description());
    }
}

TEST(PackageArchiveReadTest, MissingNames) {
    PackageArchive archive = open(one(stored("a.txt", "x")));
    EXPECT_EQ(describeFailure([&] { archive.readPart("b.txt"); }), SlideError::missingPart("b.txt").description());
    // The archive holds a.txt, so this also shows that lookup is case-sensitive.
    EXPECT_EQ(describeFailure([&] { archive.rawPayload("A.txt"); }), SlideError::missingPart("A.txt").description());
}

TEST(PackageArchiveReadTest, LargeDeflatedPartRoundTrips) {
    Bytes content;
    std::mt19937 random(7);
    // Six equally likely letters carry about 2.6 bits each, so the data does compress but the
    // payload still stays above 100,000 bytes.
    for (int i = 0; i < 400'000; ++i) content.push_back(static_cast<std::uint8_t>('a' + random() % 6));
    Entry e;
    e.name = "ppt/media/big.bin";
    e.content = content;
    e.method = 8;
    PackageArchive archive = open(one(e));
    EXPECT_EQ(archive.readPart("ppt/media/big.bin"), content);
}

TEST(PackageArchiveReadTest, HighlyCompressedPartsGrowTheirBufferToTheRightSize) {
    // 3 MiB from a few hundred bytes of payload: the output grows many times on the way.
    std::string content;
    while (content.size() < (3u << 20)) content += "<a:t>slide</a:t>";
    // The repeated tag is 16 bytes long and fills 3 MiB exactly, 3,145,728 bytes. These three
    // extra bytes make the length 3,145,731, so a result left at a round buffer size would show
    // up.
    content += "end";
    PackageArchive archive = open(one(deflatedEntry("ppt/slides/slide1.xml", content)));
    EXPECT_EQ(asText(archive.readPart("ppt/slides/slide1.xml")), content);
    EXPECT_EQ(asText(archive.readPrefix("ppt/slides/slide1.xml", 10)), content.substr(0, 10));
    EXPECT_EQ(asText(archive.readPrefix("ppt/slides/slide1.xml", 0)), "");
}

// The limit is an upper bound: 100 returns the whole shorter part, for stored and deflated entries
// alike.
TEST(PackageArchiveReadTest, PrefixesOfEntries) {
    PackageArchive archive = open(two(stored("a.txt", "stored text"), deflatedEntry("b.txt", "deflated text")));
    EXPECT_EQ(asText(archive.readPrefix("a.txt", 6)), "stored");
    EXPECT_EQ(asText(archive.readPrefix("a.txt", 100)), "stored text");
    EXPECT_EQ(asText(archive.readPrefix("b.txt", 8)), "deflated");
    EXPECT_EQ(asText(archive.readPrefix("b.txt", 100)), "deflated text");
    EXPECT_EQ(describeFailure([&] { archive.readPrefix("c.txt", 1); }), SlideError::missingPart("c.txt").description());
    Entry broken = deflatedEntry("c.txt", "content");
    broken.payload = Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    // The stream is damaged from its first byte, so even a four-byte prefix must report it.
    EXPECT_EQ(describeFailure([&] { open(one(broken)).readPrefix("c.txt", 4); }),
              SlideError::corruptedPackage("invalid deflate stream in c.txt").description());
}

// A part's declared size is only a claim: reading a few bytes of deflate data that claim 128 MiB
// must cost what those bytes inflate to, not what they claim.
TEST(PackageArchiveReadTest, DeclaredSizesDoNotDecideTheMemoryOfARead) {
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "address-space budgets do not work here";
    Entry claim = deflatedEntry("ppt/slides/slide1.xml", "<p:sld/>");
    // The real content has 8 bytes, while the directory claims 128 MiB.
    claim.expandedSize = 128u << 20;
    const Bytes bytes = one(claim);
    ASSERT_LT(bytes.size(), 200u);
    // The budget is half of the claimed size, so reserving the claim up front would run out of
    // memory. Growing the output with the real data stays far below it and ends in the length
    // mismatch.
    const int code = test_support::runWithinAddressSpaceBudget(64u << 20, [&] {
        PackageArchive archive = open(bytes);
        const std::string message = describeFailure([&] { archive.readPart("ppt/slides/slide1.xml"); });
        return message == SlideError::corruptedPackage("deflate length mismatch in ppt/slides/slide1.xml").description()
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0) << "1: another failure, 125: out of memory";
}

TEST(PackageArchiveReadTest, CancellationStopsOpeningAndReading) {
    Bytes bytes = one(deflatedEntry("a.txt", "content"));
    // Opened before the cancellation, because opening is itself cancellable and would throw below.
    PackageArchive archive = open(bytes);
    CancellationSource source;
    source.cancel();
    // The calls below take no token, so it is this scope that makes the cancelled one apply to
    // them.
    CancellationScope scope(source.token());
    EXPECT_THROW(open(bytes), Cancelled);
    EXPECT_THROW(archive.readPart("a.txt"), Cancelled);
    // Even fetching the raw payload, which inflates nothing, has to check for cancellation.
    EXPECT_THROW(archive.rawPayload("a.txt"), Cancelled);
    EXPECT_THROW(archive.readPrefix("a.txt", 2), Cancelled);
}

}  // namespace
}  // namespace quillary::slides
