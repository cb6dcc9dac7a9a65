/*
 * Writes parts with zip::writeArchive and opens the result again with ZIPReader, so names,
 * methods, checksums and contents are judged by what a reader sees. The tests cover ordinary parts
 * with compression off and on, a part that brings its own compressed payload, and part lists that
 * must be refused. Refusals go through writeFailure, which turns the exception into a value that
 * is compared whole.
 */
#include "platform/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/zip_builder.h"
#include "platform/zip/zip_crc.h"
#include "platform/zip/zip_error.h"
#include "platform/zip/zip_reader.h"

namespace quillary::zip_writer_test {
namespace {

namespace build = test_support::zip;

// The entry limit has to exceed the 65,534 entries that the last test reads back.
const ZIPLimits writtenLimits{.maxEntries = 70'000, .maxExpandedBytes = 1 << 24, .maxEntryBytes = 1 << 24};

// An archive that is written without complaint gives an error that equals none of the expected
// ones, so the comparison in the test fails.
ZIPError writeFailure(const std::vector<ZIPPart>& parts) {
    try {
        zip::writeArchive(parts, true);
    } catch (const ZIPError& error) {
        return error;
    }
    return ZIPError::corrupted("(no failure)");
}

TEST(ZIPWriterOutputTest, ReadsBackInNameOrderStoredOrDeflated) {
    const std::string slide(3000, 's');
    const std::vector<ZIPPart> parts{
        {"b.xml", asBytes("b"), std::nullopt},   {"ppt/slides/slide1.xml", asBytes(slide), std::nullopt},
        {"A.xml", asBytes("A"), std::nullopt},   {"caf\xc3\xa9.xml", asBytes("unicode name"), std::nullopt},
        {"empty.bin", ByteView(), std::nullopt},
    };
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const Bytes written = zip::writeArchive(parts, compress);
        EXPECT_EQ(zip::writeArchive(parts, compress), written);
        const ZIPReader reader = ZIPReader::inMemory(written, writtenLimits);
        std::vector<std::string> names;
        for (const ZIPEntry& entry : reader.entries()) names.push_back(entry.name);
        EXPECT_EQ(names, (std::vector<std::string>{"A.xml", "b.xml", "caf\xc3\xa9.xml", "empty.bin",
                                                   "ppt/slides/slide1.xml"}));
        for (const ZIPPart& part : parts) {
            const ZIPEntry* entry = reader.find(part.name);
            ASSERT_NE(entry, nullptr);
            // Method 8 is deflate, 0 is stored. An empty part stays stored even with compression
            // on, while the one-byte parts are deflated although that cannot make them smaller.
            EXPECT_EQ(entry->method, compress && !part.content.empty() ? 8 : 0);
            EXPECT_EQ(entry->crc, zip::crc32(part.content));
            EXPECT_EQ(reader.read(*entry), Bytes(part.content.begin(), part.content.end()));
        }
    }
}

TEST(ZIPWriterOutputTest, AStoredPayloadIsCopiedAsItIs) {
    std::string content;
    for (int i = 0; i < 500; ++i) content += "kept content " + std::to_string(i % 13) + ";";
    const Bytes levelOne = build::deflated(build::text(content), 1);
    // The content differs from the payload on purpose: had the writer used it, the entry would
    // read back as "not looked at".
    const std::vector<ZIPPart> parts{
        {"kept.xml", asBytes("not looked at"),
         ZIPPart::StoredPayload{8, build::crcOf(build::text(content)), content.size(), levelOne}},
    };
    // Compression is off, yet the entry must keep method 8, since the payload brings its own
    // method.
    const Bytes written = zip::writeArchive(parts, false);
    const ZIPReader reader = ZIPReader::inMemory(written, writtenLimits);
    const ZIPEntry& kept = reader.entries().at(0);
    EXPECT_EQ(kept.method, 8);
    EXPECT_EQ(Bytes(reader.storedPayload(kept).begin(), reader.storedPayload(kept).end()), levelOne);
    EXPECT_EQ(asText(reader.read(kept)), content);
}

TEST(ZIPWriterOutputTest, RefusalsNameTheirKind) {
    for (const std::string name : {"", "/a.xml", "a/", "a//b.xml", "../a.xml", "C:a.xml", "\xff.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(writeFailure({{name, asBytes("x"), std::nullopt}}), ZIPError::invalidName(name));
    }
    // The names differ in bytes but are the same text in Unicode: \xc3\xa9 is the composed é,
    // e\xcc\x81 is e with a combining accent. The second one counts as the duplicate and is the
    // one named.
    EXPECT_EQ(writeFailure(
                  {{"caf\xc3\xa9.xml", asBytes("1"), std::nullopt}, {"cafe\xcc\x81.xml", asBytes("2"), std::nullopt}}),
              ZIPError::invalidName("cafe\xcc\x81.xml"));
    // ZIP32 counts entries in 16 bits, and 65,535 there is the ZIP64 marker, so 65,534 is the most
    // that can be written.
    std::vector<std::string> names;
    for (int i = 0; i < 65'535; ++i) names.push_back("p/" + std::to_string(i));
    std::vector<ZIPPart> many;
    for (const std::string& name : names) many.push_back({name, ByteView(), std::nullopt});
    EXPECT_EQ(writeFailure(many), ZIPError::limitExceeded("ZIP32 entry count"));
    many.pop_back();
    EXPECT_EQ(ZIPReader::inMemory(zip::writeArchive(many, true), writtenLimits).entries().size(), 65'534u);
}

}  // namespace
}  // namespace quillary::zip_writer_test
