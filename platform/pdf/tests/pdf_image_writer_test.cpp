/*
 * Writes image pages to a PDF and reads the result back through PDFDocument to check sizes and
 * colours, then checks which errors the writer raises. The writer is given a target path, takes
 * pages one by one and completes the file in finish().
 */
#include "platform/pdf/pdf_image_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "platform/image/image_encoder.h"

namespace quillary {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// Appends three bytes a pixel and leaves bands at its default.
Image solid(std::int64_t width, std::int64_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    Pixels pixels;
    pixels.size = {width, height};
    for (std::int64_t i = 0; i < width * height; ++i) pixels.data.insert(pixels.data.end(), {red, green, blue});
    return Image::fromPixels(pixels);
}

// Samples one pixel from the centre of a small rendering. A 40 × 80 page comes out 10 × 20, so the
// pixel is row 10, column 5, at index 105 times the band count.
std::array<int, 3> middle(const PDFPage& page) {
    const Pixels pixels = page.render(20, 20)->pixels();
    const std::uint8_t* pixel =
        pixels.data.data() + ((pixels.size.height / 2) * pixels.size.width + pixels.size.width / 2) * pixels.bands;
    return {pixel[0], pixel[1], pixel[2]};
}

TEST(PDFImageWriterTest, JPEGsAreEmbeddedAsTheyAreAndOtherImagesAsPixels) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "book.pdf";
    const Bytes jpeg = ImageEncoder::standard().encode(solid(300, 200, 0, 0, 240), EncodedImageType::jpeg, 0.9).value();
    Pixels translucent;
    translucent.size = {2, 2};
    translucent.bands = 4;
    translucent.data = Bytes(16, 0);  // fully transparent: white on the page
    {
        PDFImageWriter writer(target);
        // The pixel size and the page size in points are separate: 300 × 200 pixels on a 150 × 100
        // page.
        writer.addJPEGPage(jpeg, {300, 200}, {150, 100});
        writer.addImagePage(solid(40, 80, 240, 0, 0), {40, 80});
        writer.addImagePage(Image::fromPixels(translucent), {20, 20});
        EXPECT_EQ(writer.pageCount(), 3);
        writer.finish();
    }
    const Bytes pdf = files::readFile(target);
    // Finding the JPEG's bytes unbroken in the file shows that it was not encoded again.
    EXPECT_NE(std::search(pdf.begin(), pdf.end(), jpeg.begin(), jpeg.end()), pdf.end());
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The finished file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const PDFDocument document = PDFDocument::open(target);
    ASSERT_EQ(document.pageCount(), 3);
    EXPECT_EQ(document.page(0)->size(), (PageSize{150, 100}));
    EXPECT_EQ(document.page(1)->size(), (PageSize{40, 80}));
    // Index 2 is blue and 0 is red; thresholds leave room for JPEG loss and scaling.
    EXPECT_GT(middle(*document.page(0))[2], 200);
    EXPECT_GT(middle(*document.page(1))[0], 200);
    EXPECT_EQ(middle(*document.page(2)), (std::array<int, 3>{255, 255, 255}));
}

TEST(PDFImageWriterTest, FailuresAreWriteErrors) {
    TemporaryFolder folder;
    const Image page = solid(4, 4, 1, 2, 3);
    PDFImageWriter none(folder.path() / "none.pdf");
    // Finishing without a page is a misuse, hence a logic_error, and it leaves no file behind.
    EXPECT_THROW(none.finish(), std::logic_error);
    EXPECT_FALSE(fs::exists(folder.path() / "none.pdf"));

    folder.write("taken.pdf", "someone else's");
    PDFImageWriter taken(folder.path() / "taken.pdf");
    // An existing target is refused at the first page, not at construction, and its content stays
    // as it was.
    EXPECT_THROW(taken.addImagePage(page, {4, 4}), PDFError);
    EXPECT_EQ(files::readTextFile(folder.path() / "taken.pdf"), "someone else's");

    PDFImageWriter missingFolder(folder.path() / "no" / "such" / "book.pdf");
    EXPECT_THROW(missingFolder.addImagePage(page, {4, 4}), PDFError);

    PDFImageWriter flat(folder.path() / "flat.pdf");
    // A page of zero height is refused with the same error type as a failed write.
    EXPECT_THROW(flat.addImagePage(page, {4, 0}), PDFError);

    // The device doesn't exist on every system, so this part runs only where it does.
    if (fs::exists("/dev/full")) {
        // Every write fails on a full disk; the error surfaces by the end at the latest.
        fs::create_symlink("/dev/full", folder.path() / "full.pdf");
        PDFImageWriter full(folder.path() / "full.pdf");
        EXPECT_THROW(full.addImagePage(page, {4, 4}), PDFError);  // never through a link
    }
}

}  // namespace
}  // namespace quillary
