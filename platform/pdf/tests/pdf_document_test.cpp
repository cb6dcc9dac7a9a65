/*
 * Checks opening, information entries, encryption, permissions, rendering and outlines of PDF
 * documents. Each test writes small PDFs into a temporary folder, opens them and compares what the
 * document reports. The files are assembled as plain text with known object numbers, so expected
 * values can be read off the input. The encrypted ones are made by running qpdf, which must be on
 * the path for those tests to pass.
 */
#include "platform/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/outline_pdf.h"

namespace quillary {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// A PDF of blank pages with the information entries written as they stand.
std::string plainPDF(int pageCount, const std::string& info, const std::string& pageExtra = "") {
    // Object numbers are vector positions plus one: 1 the catalog, 2 the page tree, 3 the
    // information, pages from 4. The second slot stays empty until the list of kids is known;
    // three pages give "4 0 R 5 0 R 6 0 R ".
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< " + info + " >>"};
    std::string kids;
    for (int page = 0; page < pageCount; ++page) {
        kids += std::to_string(4 + page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 300] " + pageExtra + " >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>";
    return test_support::assembledPDF(objects, " /Info 3 0 R");
}

class PDFDocumentTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) { return folder_.write(name, content); }
    // Answers the kind of PDFError that opening throws; other exceptions pass through to the test.
    // If the file opens, the failure is recorded and writeFailed is returned, a kind no caller
    // here expects.
    PDFError::Kind openFailure(const fs::path& path) {
        try {
            PDFDocument::open(path);
        } catch (const PDFError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "opened " << path;
        return PDFError::Kind::writeFailed;
    }
    TemporaryFolder folder_;
};

TEST_F(PDFDocumentTest, PagesAndInformationFromFilesAndBytes) {
    // The author is a hexadecimal string: FEFF marks big-endian UTF-16, then 65E5 is 日 and 672C is
    // 本. The spaces in the title check that it isn't trimmed.
    const fs::path path = write("info.pdf", plainPDF(3, "/Title (  Tides ) /Author <FEFF65E5672C>"));
    const PDFDocument document = PDFDocument::open(path);
    EXPECT_EQ(document.pageCount(), 3);
    EXPECT_EQ(document.title(), "  Tides ");
    EXPECT_EQ(document.author(), "日本");
    // Indices count from 0, so with three pages 2 is the last, and 3 and -1 answer nothing rather
    // than throw.
    EXPECT_TRUE(document.page(2));
    EXPECT_FALSE(document.page(3));
    EXPECT_FALSE(document.page(-1));
    EXPECT_EQ(document.page(0)->size(), (PageSize{600, 300}));

    const PDFDocument fromBytes = PDFDocument::open(files::readFile(path));
    EXPECT_EQ(fromBytes.pageCount(), 3);

    const PDFDocument other = PDFDocument::open(write("other.pdf", plainPDF(1, "/Title 42 /Author /Name")));
    EXPECT_EQ(other.title(), std::nullopt);  // entries that are no strings
    EXPECT_EQ(other.author(), std::nullopt);
}

TEST_F(PDFDocumentTest, LockedDocumentsAreToldFromDamagedOnes) {
    const fs::path plain = write("plain.pdf", plainPDF(1, "/Title (Plain)"));
    const fs::path locked = folder_.path() / "locked.pdf";
    const fs::path ownerOnly = folder_.path() / "owner.pdf";
    auto qpdf = [](const std::string& arguments) {
        return std::system(("qpdf " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    };
    // qpdf takes the user password, then the owner password, then the key length. A user password
    // is needed to open the file; an empty one, as in the next call, lets it open without asking
    // while it is still encrypted.
    ASSERT_TRUE(qpdf("--encrypt user owner 256 -- '" + plain.string() + "' '" + locked.string() + "'"));
    ASSERT_TRUE(qpdf("--encrypt '' owner 128 --use-aes=y -- '" + plain.string() + "' '" + ownerOnly.string() + "'"));
    EXPECT_EQ(openFailure(locked), PDFError::Kind::locked);
    EXPECT_EQ(PDFDocument::open(ownerOnly).title(), "Plain");

    // Content that is no PDF, an empty file and a missing path all share the damaged kind, so
    // callers can't tell a missing file by the kind alone.
    EXPECT_EQ(openFailure(write("text.pdf", "plain text")), PDFError::Kind::damaged);
    EXPECT_EQ(openFailure(write("empty.pdf", "")), PDFError::Kind::damaged);
    EXPECT_EQ(openFailure(folder_.path() / "missing.pdf"), PDFError::Kind::damaged);
    EXPECT_THROW(PDFDocument::open(toBytes("%PDF-1.4 then nothing")), PDFError);
}

TEST_F(PDFDocumentTest, PrintingIsAllowedUnlessThePermissionsForbidIt) {
    const fs::path plain = write("plain.pdf", plainPDF(1, "/Title (Plain)"));
    // The empty user password lets the file open while its restrictions still apply. EXPECT is
    // used because ASSERT can't return from a lambda that answers a value.
    auto encrypted = [&](const std::string& name, const std::string& restrictions) {
        const fs::path target = folder_.path() / name;
        const std::string command = "qpdf --encrypt '' owner 256 " + restrictions + " -- '" + plain.string() + "' '" +
                                    target.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return target;
    };
    EXPECT_TRUE(PDFDocument::open(plain).allowsPrinting());
    EXPECT_TRUE(PDFDocument::open(encrypted("copying.pdf", "--extract=n")).allowsPrinting());
    // Low-resolution printing counts as allowed; only a full ban turns the answer to false.
    EXPECT_TRUE(PDFDocument::open(encrypted("low.pdf", "--print=low")).allowsPrinting());
    EXPECT_FALSE(PDFDocument::open(encrypted("none.pdf", "--print=none")).allowsPrinting());
}

TEST_F(PDFDocumentTest, PagesAreDrawnOnWhiteFittedIntoThePixelBox) {
    const PDFDocument document = PDFDocument::open(write("wide.pdf", plainPDF(1, "")));
    const PDFPage page = *document.page(0);
    const std::optional<Image> image = page.render(960, 1280);
    ASSERT_TRUE(image);
    // The 600 × 300 page scales by the smaller of 960/600 = 1.6 and 1280/300 ≈ 4.27, giving 960 ×
    // 480.
    EXPECT_EQ(image->size(), (PixelSize{960, 480}));
    EXPECT_FALSE(image->hasAlpha());
    const Pixels pixels = image->pixels();
    EXPECT_EQ(pixels.data.front(), 255);
    EXPECT_EQ(pixels.data.back(), 255);
    EXPECT_EQ(page.render(10, 1000)->size(), (PixelSize{10, 5}));
    // The scaled height would be half a pixel, yet the image keeps at least one; a box of zero
    // width gives no image at all.
    EXPECT_EQ(page.render(1, 1)->size(), (PixelSize{1, 1}));
    EXPECT_FALSE(page.render(0, 100));

    // A page turned by a quarter is drawn standing.
    const PDFDocument turned = PDFDocument::open(write("turned.pdf", plainPDF(1, "", "/Rotate 90")));
    EXPECT_EQ(turned.page(0)->size(), (PageSize{300, 600}));
    // Standing, the page is 300 × 600, so height now limits the scale: 1280/600 ≈ 2.13 gives 640 ×
    // 1280.
    EXPECT_EQ(turned.page(0)->render(960, 1280)->size(), (PixelSize{640, 1280}));
}

TEST_F(PDFDocumentTest, OutlinesAreReadInOrderWithTheirPages) {
    using test_support::OutlinePDFItem;
    using Target = OutlinePDFItem::Target;
    // Fields are title, page, target and parent index. Parents are followed directly by their
    // descendants, so the list order is also the reading order expected below.
    const std::vector<OutlinePDFItem> items = {
        {"Part", 0, Target::destination, -1},        {"Action", 1, Target::goToAction, 0},
        {"Named", 2, Target::namedDestination, 1},   {std::nullopt, 1, Target::destination, 0},
        {"Under unnamed", 2, Target::goToAction, 3}, {"Beyond", 7, Target::destination, -1},
        {"Nowhere", 0, Target::none, -1},
    };
    const PDFDocument document = PDFDocument::open(write("outline.pdf", test_support::outlinePDF(3, items)));
    // Fields are label, depth from 1 and page index. An item without a title keeps its place and
    // its children, and one whose destination is no page, or is absent, stays in the outline
    // without a page index.
    const std::vector<PDFOutlineItem> expected = {
        {"Part", 1, 0},        {"Action", 2, 1},          {"Named", 3, 2},
        {std::nullopt, 2, 1},  {"Under unnamed", 3, 2},   {"Beyond", 1, std::nullopt},
        {"Nowhere", 1, std::nullopt},
    };
    EXPECT_EQ(document.outline(), expected);

    // This catalog has no /Outlines entry, which reads as an empty outline rather than an error.
    EXPECT_TRUE(PDFDocument::open(write("plain.pdf", plainPDF(2, ""))).outline().empty());
}

TEST_F(PDFDocumentTest, ADeeplyNestedOutlineIsReadWithoutRecursion) {
    // One level more than is read: the deepest item is left out.
    const std::string pdf = test_support::outlinePDF(1, test_support::nestedOutline(10'001));
    const std::vector<PDFOutlineItem> outline = PDFDocument::open(write("deep.pdf", pdf)).outline();
    // Must be an ASSERT: back() on an empty vector below would be undefined. Item 9,999 counted
    // from 0 is "Level 10000" at depth 10,000.
    ASSERT_EQ(outline.size(), 10'000u);
    EXPECT_EQ(outline.back().depth, 10'000);
    EXPECT_EQ(outline.back().label, "Level 10000");
    EXPECT_EQ(outline.back().pageIndex, 0);
}

}  // namespace
}  // namespace quillary
