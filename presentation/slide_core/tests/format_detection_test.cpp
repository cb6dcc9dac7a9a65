#include <gtest/gtest.h>

#include <string>

#include "base/testing/zip_builder.h"
#include "presentation/slide_core/package_format.h"

namespace quillary::slides {
namespace {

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

ZIPEntries opcEntries(const std::string& mainType) {
    return {{"[Content_Types].xml", opcTypes(mainType)}, {"_rels/.rels", kPackageRels}, {"ppt/presentation.xml", "<p/>"}};
}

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
    both.insert(both.begin(), {"mimetype", kODP});
    EXPECT_EQ(detect(both), PresentationFormat::odp);

    // The marker must match exactly; otherwise the OPC rules decide.
    EXPECT_EQ(detectionFailure(storedZIP({{"mimetype", kODP + "\n"}})), SlideError::unknownFormat());
    ZIPEntries markedOPC = opcEntries(pptm);
    markedOPC.insert(markedOPC.begin(), {"mimetype", "application/vnd.oasis.opendocument.text"});
    EXPECT_EQ(detect(markedOPC), PresentationFormat::pptm);

    EXPECT_EQ(detectionFailure(storedZIP({{"word.txt", "hello"}})), SlideError::unknownFormat());
    EXPECT_EQ(detectionFailure(storedZIP(opcEntries("application/xml"))), SlideError::unknownFormat());
    // An invalid OPC package fails with its own error.
    ZIPEntries broken = opcEntries(pptx);
    broken.erase(broken.begin() + 1);
    EXPECT_EQ(detectionFailure(storedZIP(broken)), SlideError::missingPart("_rels/.rels"));
}

}  // namespace
}  // namespace quillary::slides
