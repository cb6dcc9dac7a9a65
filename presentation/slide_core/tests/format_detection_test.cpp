/*
 * Checks how detectPackageFormat tells ODP, PPTX and PPTM apart and which SlideError it raises for
 * everything else. Packages are built in memory from entry lists, then passed as shared bytes;
 * detectionFailure turns the expected exception into a value that can be compared. The later tests
 * use hugeMimetype to build a streamed, oversized marker entry, and one runs detection under an
 * address-space budget to show that the entry is not inflated whole.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "base/testing/address_space_budget.h"
#include "base/testing/zip_builder.h"
#include "presentation/slide_core/package_format.h"

namespace quillary::slides {
namespace {

using test_support::zip::Archive;
using test_support::zip::Entry;
using test_support::zip::storedZIP;
using ZIPEntries = test_support::zip::Entries;

const std::string kODP = "application/vnd.oasis.opendocument.presentation";

std::string opcTypes(const std::string& mainType) {
    return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" + mainType + "\"/></Types>";
}

const std::string kPackageRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"ppt/presentation.xml\"/></Relationships>";

// The smallest package the OPC rules accept: type table, root relationships and main part. The
// order matters to one test, which erases index 1 to drop "_rels/.rels".
ZIPEntries opcEntries(const std::string& mainType) {
    return {{"[Content_Types].xml", opcTypes(mainType)}, {"_rels/.rels", kPackageRels}, {"ppt/presentation.xml", "<p/>"}};
}

// Returns the SlideError that detection throws. Other exception types pass through to the test
// framework. If nothing is thrown, the test is already marked failed and stalePlan only fills the
// return value.
SlideError detectionFailure(const Bytes& data) {
    try {
        detectPackageFormat(SharedBytes(Bytes(data)));
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "detected a format";
    return SlideError::stalePlan();
}

TEST(FormatDetectionTest, RefusesCompoundFilesEmptyAndNonZipData) {
    Bytes ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 'a', 'n', 'y'};
    EXPECT_EQ(detectionFailure(ole), SlideError::unsupportedContainer("OLE: 旧PPTまたは暗号化Office"));
    EXPECT_EQ(detectionFailure({}), SlideError::unknownFormat());
    EXPECT_EQ(detectionFailure(toBytes("%PDF-1.7")), SlideError::unknownFormat());
    // A lone 'P' is too short to be taken for a ZIP and stays an unknown format, while the two
    // bytes "PK" below are enough to reach the archive reader and get its error.
    EXPECT_EQ(detectionFailure({'P'}), SlideError::unknownFormat());
    // "PK" that is no archive: the archive's own error.
    EXPECT_EQ(detectionFailure(toBytes("PK")).kind(), SlideError::Kind::corruptedPackage);
}

TEST(FormatDetectionTest, TellsPresentationPackagesApart) {
    auto detect = [](const ZIPEntries& entries) { return detectPackageFormat(SharedBytes(storedZIP(entries))); };
    const std::string pptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
    const std::string pptm = "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";
    EXPECT_EQ(detect({{"mimetype", kODP}, {"content.xml", "<x/>"}}), PresentationFormat::odp);
    EXPECT_EQ(detect(opcEntries(pptx)), PresentationFormat::pptx);
    EXPECT_EQ(detect(opcEntries(pptm)), PresentationFormat::pptm);

    // A valid ODP marker wins over a content-type table.
    ZIPEntries both = opcEntries(pptx);
    // The marker goes in front of otherwise valid PPTX entries, so both rules could match and the
    // result shows which is asked first.
    both.insert(both.begin(), {"mimetype", kODP});
    EXPECT_EQ(detect(both), PresentationFormat::odp);

    // The marker must match exactly; otherwise the OPC rules decide.
    EXPECT_EQ(detectionFailure(storedZIP({{"mimetype", kODP + "\n"}})), SlideError::unknownFormat());
    ZIPEntries markedOPC = opcEntries(pptm);
    // An OpenDocument type, but not the presentation one, so it does not count as a marker and the
    // content-type table yields pptm.
    markedOPC.insert(markedOPC.begin(), {"mimetype", "application/vnd.oasis.opendocument.text"});
    EXPECT_EQ(detect(markedOPC), PresentationFormat::pptm);

    EXPECT_EQ(detectionFailure(storedZIP({{"word.txt", "hello"}})), SlideError::unknownFormat());
    // The package is well formed, but its main part has no presentation type, so the answer is an
    // unknown format and not a package error.
    EXPECT_EQ(detectionFailure(storedZIP(opcEntries("application/xml"))), SlideError::unknownFormat());
    // An invalid OPC package fails with its own error.
    ZIPEntries broken = opcEntries(pptx);
    broken.erase(broken.begin() + 1);
    EXPECT_EQ(detectionFailure(storedZIP(broken)), SlideError::missingPart("_rels/.rels"));
}

}  // namespace
}  // namespace quillary::slides

namespace quillary::slides {
namespace {

// A deflated "mimetype" entry holding the ODP media type followed by `zeros` zero bytes,
// deflated as one stream without holding the whole content.
Entry hugeMimetype(std::size_t zeros) {
    Entry entry;
    entry.name = "mimetype";
    // Method 8 is deflate in the ZIP format.
    entry.method = 8;
    z_stream stream{};
    // Negative window bits ask zlib for a raw deflate stream without its own header and trailer,
    // which is how ZIP entries store their data.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes payload;
    Bytes window(1 << 16);
    const Bytes head = toBytes(kODP);
    const Bytes block(1 << 20, 0);
    // ZIP records the CRC of the uncompressed content, so it is updated from the input blocks and
    // not from the deflated output.
    std::uint32_t crc = crc32(0, head.data(), static_cast<uInt>(head.size()));
    auto feed = [&](const Bytes& input, std::size_t length, int flush) {
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(length);
        // A completely filled output window means deflate may hold more, so it is called again.
        // Space left over means this input has been used up and the requested flush is done.
        do {
            stream.next_out = window.data();
            stream.avail_out = static_cast<uInt>(window.size());
            deflate(&stream, flush);
            payload.insert(payload.end(), window.data(), window.data() + (window.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head, head.size(), Z_NO_FLUSH);
    // Needs `zeros` above 0, because only the last block carries Z_FINISH and ends the stream.
    // With 10, a single block of 10 bytes is fed with Z_FINISH; with 120 MiB, 120 blocks of 1 MiB
    // go through, the last one finishing.
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t length = std::min(left, block.size());
        crc = crc32(crc, block.data(), static_cast<uInt>(length));
        left -= length;
        feed(block, length, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&stream);
    entry.payload = payload;
    entry.crc = crc;
    entry.expandedSize = head.size() + zeros;
    return entry;
}

// Telling an ODP file by its "mimetype" entry needs the entry's first bytes only: a huge one
// is neither inflated whole nor held in memory.
TEST(FormatDetectionTest, AHugeMimetypeEntryIsReadOnlyAsFarAsTheComparisonNeeds) {
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "address-space budgets do not work here";
    // Built outside the budgeted call, so only detection runs inside it. The entry expands to over
    // 120 MiB against a 64 MiB budget, so inflating it whole could not succeed.
    const Bytes alone = Archive{{hugeMimetype(120u << 20)}}.build();
    const int code = test_support::runWithinAddressSpaceBudget(64u << 20, [&] {
        try {
            detectPackageFormat(SharedBytes(Bytes(alone)));
        } catch (const SlideError& error) {
            return error == SlideError::unknownFormat() ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(code, 0) << "1: another failure, 2: detected a format, 125: out of memory";
}

TEST(FormatDetectionTest, MimetypeEntriesStillFailWhenBroken) {
    // Of the media type's exact length: read and verified whole, as before.
    Entry damaged = test_support::zip::stored("mimetype", kODP);
    // Both recorded CRCs get the same wrong value, so they agree with each other and only the
    // comparison with the content can fail.
    damaged.crc = 1;
    damaged.localCrc = 1;
    EXPECT_EQ(detectionFailure(Archive{{damaged}}.build()), SlideError::corruptedPackage("CRC mismatch in mimetype"));
    // Of another length, broken at its start.
    Entry broken = hugeMimetype(10);
    // Only the payload is swapped; the recorded size stays ten bytes above the media type's
    // length, which keeps this off the exact-length path. In 0xFF the two block-type bits are both
    // set, a type deflate reserves, so inflating fails at the first block.
    broken.payload = Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(detectionFailure(Archive{{broken}}.build()),
              SlideError::corruptedPackage("invalid deflate stream in mimetype"));
    // A huge entry that starts well falls through to the other rules.
    std::vector<Entry> entries{hugeMimetype(1 << 20)};
    for (const auto& [name, content] : opcEntries(
             "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"))
        entries.push_back(test_support::zip::stored(name, content));
    EXPECT_EQ(detectPackageFormat(SharedBytes(Archive{entries}.build())), PresentationFormat::pptx);
}

}  // namespace
}  // namespace quillary::slides
