// TIFF pages handed to the PDF as they are stored: each must look exactly as its decoded pixels
// do, and every page that cannot be held that way must be left to a decode.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "platform/image/image.h"
#include "platform/image/tiff_pages.h"
#include "platform/pdf/pdf_image_writer.h"

namespace quillary {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// The defaults describe an 8-bit RGB page, LZW-coded in one strip, which can be handed on as
// stored. A case names only what differs, and its designated initializers must follow the order of
// these fields.
struct TIFFLayout {
    std::string name;
    // Neither side is a multiple of 8 or 16, so tiles and JPEG blocks run over the right and
    // bottom edges.
    std::uint32_t width = 61;
    std::uint32_t height = 47;
    std::uint16_t samples = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_LZW;
    std::uint16_t predictor = PREDICTOR_NONE;
    // Equal to the default height, so the page is a single strip unless a case sets fewer rows.
    std::uint32_t rowsPerStrip = 47;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t bits = 8;
    bool tiled = false;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    bool handedOn = true;  // expected to be held as it is stored
};

// Scanned text and photo-like noise, so that codes of every width and table clears occur.
std::vector<std::uint8_t> samplesFor(const TIFFLayout& layout, std::uint32_t seed) {
    // The standard fixes this generator's output for a given seed, so the samples are the same on
    // each run.
    std::mt19937 random(seed);
    // Counts whole bytes per sample: 61 pixels of 3 samples take 183 bytes at 8 bits and 366 at
    // 16.
    const std::size_t perRow = std::size_t{layout.width} * layout.samples * (layout.bits / 8);
    std::vector<std::uint8_t> data(perRow * layout.height);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        for (std::size_t x = 0; x < perRow; ++x) {
            // Blocks of 5 rows by 13 bytes, one in three of them noise. In the first row, bytes 0
            // to 12 are random and 13 to 38 run through values from 240 to 246, so the data holds
            // both incompressible and repeating parts.
            const bool ink = (y / 5 + x / 13) % 3 == 0;
            data[y * perRow + x] =
                ink ? static_cast<std::uint8_t>(random() % 256) : static_cast<std::uint8_t>(240 + x % 7);
        }
    }
    return data;
}

// Writes one TIFF directory per layout, in order, so a layout's place in the list is also its page
// index. The result is the file's bytes, read back after closing.
Bytes writeTIFF(const fs::path& file, const std::vector<TIFFLayout>& pages) {
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    // Raised for each page, so that pages of the same layout still differ and a mix-up of pages
    // would show in the pixels.
    std::uint32_t seed = 1;
    for (const TIFFLayout& layout : pages) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
        // RGB has three colour samples, so the fourth must be declared as extra for it to be read
        // as alpha.
        if (layout.samples == 4) {
            const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, alpha);
        }
        // libtiff knows this tag only once a codec that uses it is chosen, so it comes after the
        // compression and is left out for the others. The JPEG tags below follow the same rule.
        if (layout.compression == COMPRESSION_LZW || layout.compression == COMPRESSION_ADOBE_DEFLATE) {
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
        }
        if (layout.compression == COMPRESSION_JPEG) {
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
            // Lets libtiff take RGB rows and convert them itself. Without it the rows would have
            // to be given as YCbCr, already subsampled.
            if (layout.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        const std::vector<std::uint8_t> data = samplesFor(layout, seed++);
        const std::size_t perRow = std::size_t{layout.width} * layout.samples * (layout.bits / 8);
        if (layout.tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
            // One byte per sample, so this branch suits 8-bit layouts only. TIFF tile sides must
            // be multiples of 16.
            std::vector<std::uint8_t> tile(16 * 16 * layout.samples);
            for (std::uint32_t y = 0; y < layout.height; y += 16) {
                for (std::uint32_t x = 0; x < layout.width; x += 16) {
                    // Tiles at the edges are only partly filled: 61 columns leave 13 for the
                    // fourth tile and 47 rows leave 15 for the third. Clearing keeps samples of
                    // the previous tile out of the rest.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t row = 0; row < 16 && y + row < layout.height; ++row) {
                        for (std::uint32_t column = 0; column < 16 && x + column < layout.width; ++column) {
                            for (std::uint16_t s = 0; s < layout.samples; ++s) {
                                tile[(row * 16 + column) * layout.samples + s] =
                                    data[(y + row) * perRow + (x + column) * layout.samples + s];
                            }
                        }
                    }
                    TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
                }
            }
        } else if (layout.planar == PLANARCONFIG_SEPARATE) {
            // With one strip per plane, the strip number equals the sample number, which the write
            // below relies on.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.height);
            std::vector<std::uint8_t> plane(std::size_t{layout.width} * layout.height);
            for (std::uint16_t s = 0; s < layout.samples; ++s) {
                // Picks one sample out of each pixel: for sample 1 of three, pixel 2 is read from
                // data[7].
                for (std::size_t at = 0; at < plane.size(); ++at) plane[at] = data[at * layout.samples + s];
                TIFFWriteEncodedStrip(tiff, s, plane.data(), static_cast<tmsize_t>(plane.size()));
            }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
            for (std::uint32_t y = 0; y < layout.height; ++y) {
                // Each row is copied because libtiff takes a writable buffer, and row differencing
                // can change it in place.
                std::vector<std::uint8_t> row(data.begin() + y * perRow, data.begin() + (y + 1) * perRow);
                EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1) << layout.name;
            }
        }
        // Ends this page; the fields set in the next round go into a new directory.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return files::readFile(file);
}

// Carries a stored page over to the form the PDF writer takes, without touching its coded bytes. A
// coding other than lzw is passed on as jpeg, so a third one would need its own case here.
PDFImageData pdfData(const StoredTIFFPage& stored) {
    PDFImageData data;
    data.coding = stored.coding == StoredTIFFPage::Coding::lzw ? PDFImageData::Coding::lzw : PDFImageData::Coding::jpeg;
    data.pixels = stored.size;
    data.components = stored.components;
    data.rowDifferences = stored.rowDifferences;
    data.jpegRGB = stored.jpegRGB;
    data.data = stored.data;
    return data;
}

int largestDifference(const Pixels& a, const Pixels& b) {
    EXPECT_EQ(a.size, b.size);
    // 256 is more than two byte samples can differ by, so a mismatch in size fails under either
    // tolerance, and the loop never reads past the shorter buffer.
    if (a.size != b.size || a.data.size() != b.data.size()) return 256;
    int largest = 0;
    for (std::size_t at = 0; at < a.data.size(); ++at) largest = std::max(largest, std::abs(a.data[at] - b.data[at]));
    return largest;
}

TEST(TIFFPageTest, StoredPagesLookExactlyAsTheirDecodedPixels) {
    TemporaryFolder folder;
    const std::vector<TIFFLayout> layouts = {
        {.name = "LZW RGB in one strip"},
        {.name = "LZW RGB in uneven strips", .rowsPerStrip = 5},
        {.name = "LZW RGB with row differences in strips", .predictor = PREDICTOR_HORIZONTAL, .rowsPerStrip = 8},
        {.name = "LZW grey", .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .rowsPerStrip = 3},
        {.name = "LZW grey with row differences",
         .samples = 1,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .predictor = PREDICTOR_HORIZONTAL},
        // Wide noisy rows fill the code table several times over within one strip.
        {.name = "LZW table clears", .width = 700, .height = 90, .rowsPerStrip = 40},
        {.name = "JPEG YCbCr in one strip",
         .photometric = PHOTOMETRIC_YCBCR,
         .compression = COMPRESSION_JPEG,
         .rowsPerStrip = 48},
        {.name = "JPEG RGB in one strip", .compression = COMPRESSION_JPEG, .rowsPerStrip = 48},
        {.name = "JPEG grey in one strip",
         .samples = 1,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .compression = COMPRESSION_JPEG,
         .rowsPerStrip = 48},
        // Decoded instead:
        {.name = "JPEG in strips",
         .photometric = PHOTOMETRIC_YCBCR,
         .compression = COMPRESSION_JPEG,
         .rowsPerStrip = 16,
         .handedOn = false},
        {.name = "deflate", .compression = COMPRESSION_ADOBE_DEFLATE, .handedOn = false},
        {.name = "PackBits", .compression = COMPRESSION_PACKBITS, .handedOn = false},
        {.name = "uncompressed", .compression = COMPRESSION_NONE, .handedOn = false},
        {.name = "tiled LZW", .tiled = true, .handedOn = false},
        {.name = "turned LZW", .orientation = ORIENTATION_BOTRIGHT, .handedOn = false},
        {.name = "LZW with alpha", .samples = 4, .handedOn = false},
        {.name = "16-bit LZW", .bits = 16, .handedOn = false},
        {.name = "LZW grey stored white is zero",
         .samples = 1,
         .photometric = PHOTOMETRIC_MINISWHITE,
         .handedOn = false},
        {.name = "LZW in planes", .planar = PLANARCONFIG_SEPARATE, .handedOn = false},
    };
    const Bytes tiff = writeTIFF(folder.path() / "pages.tiff", layouts);
    const std::unique_ptr<TIFFPages> pages = TIFFPages::open(tiff);
    ASSERT_NE(pages, nullptr);

    const fs::path pdf = folder.path() / "pages.pdf";
    std::vector<std::size_t> handedOn;
    {
        // The writer lives in a block of its own, so it is finished and gone before the PDF is
        // opened.
        PDFImageWriter writer(pdf);
        for (std::size_t index = 0; index < layouts.size(); ++index) {
            const TIFFLayout& layout = layouts[index];
            // One point per pixel, so that rendering at the image's own size needs no scaling that
            // could blur a difference.
            const PageSize page{static_cast<double>(layout.width), static_cast<double>(layout.height)};
            // The size is known for all pages, including those that will not be handed on.
            EXPECT_EQ(pages->size(static_cast<std::int64_t>(index)), (PixelSize{layout.width, layout.height}));
            const std::optional<StoredTIFFPage> stored = pages->storedPage(static_cast<std::int64_t>(index));
            EXPECT_EQ(stored.has_value(), layout.handedOn) << layout.name;
            if (!stored) continue;
            // Records what was actually handed on, not what was expected, so the page pairs below
            // stay in step with the PDF even when the check above fails.
            handedOn.push_back(index);
            writer.addEncodedPage(pdfData(*stored), page);
            const std::optional<Image> decoded = images::decode(tiff, static_cast<std::int64_t>(index));
            ASSERT_TRUE(decoded) << layout.name;
            // Each page handed on is followed by its decoded twin, so entry n of handedOn fills
            // PDF pages 2n and 2n + 1.
            writer.addImagePage(*decoded, page);
        }
        writer.finish();
    }
    // An index one past the last page gives no size.
    EXPECT_FALSE(pages->size(static_cast<std::int64_t>(layouts.size())));
    // Asked out of order, a page is still found.
    EXPECT_EQ(pages->size(1), (PixelSize{61, 47}));

    const PDFDocument document = PDFDocument::open(pdf);
    ASSERT_EQ(document.pageCount(), static_cast<std::int64_t>(handedOn.size() * 2));
    for (std::size_t at = 0; at < handedOn.size(); ++at) {
        const TIFFLayout& layout = layouts[handedOn[at]];
        // The even page holds the stored data and the odd one the decoded pixels. Both go through
        // the same renderer, so a difference can only come from how the image was embedded.
        const Pixels stored =
            document.page(static_cast<std::int64_t>(at * 2))->render(layout.width, layout.height)->pixels();
        const Pixels decoded =
            document.page(static_cast<std::int64_t>(at * 2 + 1))->render(layout.width, layout.height)->pixels();
        // JPEG decoders may round a step apart; lossless data must match exactly.
        const int tolerance = layout.compression == COMPRESSION_JPEG ? 6 : 0;
        EXPECT_LE(largestDifference(stored, decoded), tolerance) << layout.name;
    }
}

TEST(TIFFPageTest, LZWStripsThatDoNotGiveTheirRowsAreDecodedInstead) {
    TemporaryFolder folder;
    // 47 rows in strips of 10 make five strips, the last holding 7 rows, which have to be joined
    // into one stream.
    const Bytes tiff = writeTIFF(folder.path() / "page.tiff", {{.name = "strips", .rowsPerStrip = 10}});
    const std::unique_ptr<TIFFPages> pages = TIFFPages::open(tiff);
    ASSERT_TRUE(pages && pages->storedPage(0));

    // A strip cut short: its codes give fewer rows than the strip holds.
    tiff_lzw::JoinState state;
    Bytes joined;
    // Taken from the intact file, to show at the end that the same page is handed on when its
    // strips are whole.
    const std::optional<StoredTIFFPage> whole = pages->storedPage(0);
    const std::uint8_t clearThenA[] = {0x80, 0x10, 0x40};  // clear (256), 'A' (65), then padding
    // The return value is the number of bytes the codes stand for, here the single 'A'. Comparing
    // it with what the rows need is how a short strip can be told.
    EXPECT_EQ(tiff_lzw::appendStrip(clearThenA, joined, state), 1u);
    // Old-style codes, a code beyond the table, a strip not starting from a clear table, nothing.
    const std::uint8_t oldStyle[] = {0x00, 0x01, 0x02};
    const std::uint8_t beyond[] = {0x80, 0x10, 0x7F, 0xF0};  // clear, 'A', then code 511 of 258 known
    // The first nine bits, 001000001, read 65, where the clear code 256 has to stand.
    const std::uint8_t noClear[] = {0x20, 0x90, 0x00};
    // State and output are new for each strip, so one refusal cannot cause the next. The last
    // strip is empty.
    for (ByteView strip : {ByteView(oldStyle), ByteView(beyond), ByteView(noClear), ByteView()}) {
        tiff_lzw::JoinState fresh;
        Bytes out;
        EXPECT_FALSE(tiff_lzw::appendStrip(strip, out, fresh));
    }

    Bytes damaged = tiff;
    // Cut the first strip's data in half by zeroing its second half: the codes end early.
    TIFF* reader = TIFFOpen((folder.path() / "page.tiff").c_str(), "r");
    ASSERT_NE(reader, nullptr);
    // libtiff fills these in with pointers to its own arrays, which are valid only until
    // TIFFClose, so the first entries are copied out before that.
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    ASSERT_EQ(TIFFGetField(reader, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    ASSERT_EQ(TIFFGetField(reader, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
    const std::uint64_t start = offsets[0];
    const std::uint64_t length = counts[0];
    TIFFClose(reader);
    // An end code early in the strip: 9-bit codes clear, 'A', end.
    const std::uint8_t endEarly[] = {0x80, 0x10, 0x60, 0x20};
    // Overwrites only the first four bytes of the strip; its recorded length stays the same. The
    // codes now read 256, 65 and 257, so the strip gives 1 byte where its 10 rows need 1830.
    std::copy(std::begin(endEarly), std::end(endEarly), damaged.begin() + static_cast<std::ptrdiff_t>(start));
    ASSERT_GT(length, sizeof endEarly);
    const std::unique_ptr<TIFFPages> damagedPages = TIFFPages::open(damaged);
    // The directory is untouched, so the file still opens; the damage is found only when the
    // page's strips are read.
    ASSERT_NE(damagedPages, nullptr);
    // No stored page is returned, which leaves this page to a decode.
    EXPECT_FALSE(damagedPages->storedPage(0));
    EXPECT_TRUE(whole);
    // Bytes that are not a TIFF give a null pointer, not an exception.
    EXPECT_FALSE(TIFFPages::open(Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'}));
}

}  // namespace
}  // namespace quillary
