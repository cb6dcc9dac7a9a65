#include "platform/image/image.h"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <cstring>
#include <string_view>
#include <thread>

#include "platform/image/image_encoder.h"

namespace quillary {
namespace {

// An opaque image: the left half red, the right half blue (the top half for tall images).
Image halves(std::int64_t width, std::int64_t height) {
    Pixels pixels;
    pixels.size = {width, height};
    pixels.bands = 3;
    pixels.data.resize(static_cast<std::size_t>(width * height * 3));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const bool first = width >= height ? x < width / 2 : y < height / 2;
            std::uint8_t* pixel = pixels.data.data() + (y * width + x) * 3;
            pixel[0] = first ? 220 : 20;
            pixel[2] = first ? 20 : 220;
        }
    }
    return Image::fromPixels(pixels);
}

Bytes encoded(const Image& image, EncodedImageType type, double quality = 0.9) {
    std::optional<Bytes> data = ImageEncoder::standard().encode(image, type, quality);
    EXPECT_TRUE(data);
    return data.value_or(Bytes{});
}

// A JPEG whose EXIF orientation says how to turn it upright.
Bytes jpegWithOrientation(const Image& image, int orientation) {
    VipsImage* copy = nullptr;
    EXPECT_EQ(vips_copy(image.vipsImage(), &copy, nullptr), 0);
    vips_image_set_int(copy, VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(vips_jpegsave_buffer(copy, &buffer, &length, "Q", 90, nullptr), 0);
    g_object_unref(copy);
    Bytes data(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return data;
}

// A PNG whose header claims a size its data never holds.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes png = encoded(halves(4, 4), EncodedImageType::png);
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

std::array<int, 3> pixelAt(const Image& image, std::int64_t x, std::int64_t y) {
    const Pixels pixels = image.pixels();
    const std::uint8_t* pixel = pixels.data.data() + (y * pixels.size.width + x) * pixels.bands;
    return {pixel[0], pixel[1], pixel[2]};
}

bool reddish(const std::array<int, 3>& rgb) { return rgb[0] > 150 && rgb[2] < 100; }
bool bluish(const std::array<int, 3>& rgb) { return rgb[2] > 150 && rgb[0] < 100; }

TEST(ImageTest, InspectReadsTheHeaderOfEveryEncodedType) {
    const Image image = halves(1000, 1500);
    struct Case {
        EncodedImageType encoding;
        ImageFileType type;
    };
    for (const Case& c :
         {Case{EncodedImageType::jpeg, ImageFileType::jpeg}, Case{EncodedImageType::png, ImageFileType::png},
          Case{EncodedImageType::heic, ImageFileType::heif}}) {
        SCOPED_TRACE(std::string(caseName(c.encoding)));
        const std::optional<ImageFileInfo> info = images::inspect(encoded(image, c.encoding));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->type, c.type);
        EXPECT_EQ(info->storedSize, (PixelSize{1000, 1500}));
        EXPECT_EQ(info->orientation, 1);
    }
    const std::optional<ImageFileInfo> turned = images::inspect(jpegWithOrientation(halves(200, 100), 6));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->storedSize, (PixelSize{200, 100}));
    EXPECT_EQ(turned->uprightSize(), (PixelSize{100, 200}));

    // A header alone is enough: a claimed size is read without decoding anything.
    EXPECT_EQ(images::inspect(pngClaiming(65'535, 65'535))->storedSize, (PixelSize{65'535, 65'535}));
}

// The resolution a file states is read from its header: a PNG's pHYs chunk (pixels per metre),
// a JPEG's JFIF density (per inch or per centimetre); a file that states none has none.
TEST(ImageTest, InspectReadsTheResolutionAFileStates) {
    Bytes png = encoded(halves(40, 20), EncodedImageType::png);
    const std::string_view text(reinterpret_cast<const char*>(png.data()), png.size());
    const std::size_t kind = text.find("pHYs");
    ASSERT_NE(kind, std::string_view::npos) << "our encoder states a resolution";
    // 11,811 and 5,906 pixels a metre: 300 and 150 an inch.
    const std::uint8_t values[9] = {0, 0, 0x2E, 0x23, 0, 0, 0x17, 0x12, 1};
    std::copy(std::begin(values), std::end(values), png.begin() + static_cast<std::ptrdiff_t>(kind + 4));
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, png.data() + kind, 13));
    for (int i = 0; i < 4; ++i) png[kind + 13 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    const std::optional<ImageFileInfo> stated = images::inspect(png);
    ASSERT_TRUE(stated);
    EXPECT_NEAR(*stated->horizontalDPI, 300, 0.01);
    EXPECT_NEAR(*stated->verticalDPI, 150, 0.02);
    // Without the chunk: none.
    png.erase(png.begin() + static_cast<std::ptrdiff_t>(kind - 4),
              png.begin() + static_cast<std::ptrdiff_t>(kind + 17));
    ASSERT_TRUE(images::inspect(png));
    EXPECT_FALSE(images::inspect(png)->horizontalDPI);

    // A JFIF segment right after the start of the image, its units and densities set in turn.
    Bytes plain = encoded(halves(40, 20), EncodedImageType::jpeg);
    const std::uint8_t jfif[18] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    auto withDensity = [&](int units, int density) {
        Bytes jpeg(plain.begin(), plain.begin() + 2);
        jpeg.insert(jpeg.end(), std::begin(jfif), std::end(jfif));
        jpeg[13] = static_cast<std::uint8_t>(units);
        jpeg[14] = jpeg[16] = static_cast<std::uint8_t>(density >> 8);
        jpeg[15] = jpeg[17] = static_cast<std::uint8_t>(density & 0xFF);
        jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
        return jpeg;
    };
    for (auto [units, density, expected] : {std::tuple{1, 200, 200.0}, std::tuple{2, 100, 254.0}}) {
        const std::optional<ImageFileInfo> info = images::inspect(withDensity(units, density));
        ASSERT_TRUE(info);
        EXPECT_NEAR(info->horizontalDPI.value_or(0), expected, 1e-9);
        EXPECT_NEAR(info->verticalDPI.value_or(0), expected, 1e-9);
    }
    EXPECT_FALSE(images::inspect(withDensity(0, 1))->horizontalDPI);  // an aspect ratio only
}

TEST(ImageTest, WhatIsNoStillImageOfOurTypesIsNoImage) {
    const Bytes pdf = toBytes("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    const Bytes svg = toBytes("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    for (const Bytes& data : {Bytes{}, toBytes("not an image"), pdf, svg}) {
        EXPECT_FALSE(images::inspect(data));
        EXPECT_FALSE(images::thumbnail(data, 100));
        EXPECT_FALSE(images::decode(data));
    }
    Bytes truncated = encoded(halves(300, 200), EncodedImageType::png);
    truncated.resize(truncated.size() / 2);
    EXPECT_TRUE(images::inspect(truncated));
    EXPECT_FALSE(images::decode(truncated));
}

// Written by a libvips saver of the type; the ImageMagick and JPEG XL savers are off for
// outside data and turned on here only.
Bytes savedAs(const Image& image, const char* saver, const char* format = nullptr) {
    for (const char* name : {"VipsForeignSaveMagick", "VipsForeignSaveJxl"}) vips_operation_block_set(name, FALSE);
    void* buffer = nullptr;
    std::size_t length = 0;
    VipsImage* in = image.vipsImage();
    const std::string_view name(saver);
    int failed = -1;
    if (name == "jp2k") failed = vips_jp2ksave_buffer(in, &buffer, &length, nullptr);
    if (name == "jxl") failed = vips_jxlsave_buffer(in, &buffer, &length, nullptr);
    if (name == "magick") failed = vips_magicksave_buffer(in, &buffer, &length, "format", format, nullptr);
    if (name == "webp") failed = vips_webpsave_buffer(in, &buffer, &length, nullptr);
    if (name == "gif") failed = vips_gifsave_buffer(in, &buffer, &length, nullptr);
    if (name == "tiff") failed = vips_tiffsave_buffer(in, &buffer, &length, nullptr);
    EXPECT_EQ(failed, 0) << saver << ": " << vips_error_buffer();
    Bytes data(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return data;
}

TEST(ImageTest, TheSignaturePicksTheLoaderOfEveryType) {
    // JPEG 2000 and JPEG XL loaders count as untrusted in this libvips; BMP and PSD need
    // ImageMagick: all of them read what their signature names.
    const Image picture = halves(60, 40);
    struct Case {
        const char* saver;
        const char* format;
        ImageFileType type;
    };
    const Case cases[] = {
        {"jp2k", nullptr, ImageFileType::jpeg2000}, {"jxl", nullptr, ImageFileType::jpegXL},
        {"magick", "bmp", ImageFileType::bmp},      {"magick", "psd", ImageFileType::psd},
        {"webp", nullptr, ImageFileType::webp},     {"gif", nullptr, ImageFileType::gif},
        {"tiff", nullptr, ImageFileType::tiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format ? c.format : c.saver);
        const Bytes data = savedAs(picture, c.saver, c.format);
        const std::optional<ImageFileInfo> info = images::inspect(data);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->type, c.type);
        EXPECT_EQ(info->storedSize, (PixelSize{60, 40}));
        const std::optional<Image> decoded = images::decode(data);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(reddish(pixelAt(*decoded, 5, 20)));
        EXPECT_TRUE(bluish(pixelAt(*decoded, 55, 20)));
        EXPECT_EQ(images::thumbnail(data, 30)->size(), (PixelSize{30, 20}));
    }
    // Bytes ImageMagick would read as some picture stay no image without a signature of ours.
    EXPECT_FALSE(images::inspect(toBytes("P3\n1 1\n255\n0 0 0\n")));  // a plain PPM
}

TEST(ImageTest, ThumbnailsShrinkToTheLongerSideAndNeverGrow) {
    const Bytes photo = encoded(halves(3000, 2000), EncodedImageType::jpeg);
    EXPECT_EQ(images::thumbnail(photo, 300)->size(), (PixelSize{300, 200}));
    EXPECT_EQ(images::thumbnail(photo, 5000)->size(), (PixelSize{3000, 2000}));
    EXPECT_EQ(images::thumbnail(photo, 1)->size().longerSide(), 1);
    EXPECT_EQ(images::thumbnail(photo, 0)->size().longerSide(), 1);

    // A bomb is refused from its header.
    EXPECT_FALSE(images::thumbnail(pngClaiming(65'535, 65'535), 100));
}

TEST(ImageTest, ReducingADecodedImageMatchesAThumbnailOfThatSize) {
    const Bytes photo = encoded(halves(3000, 2000), EncodedImageType::jpeg);
    const Image large = images::thumbnail(photo, 1280).value();
    for (std::int64_t side : {1024, 640, 1}) {
        SCOPED_TRACE(side);
        // The shorter side is rounded from the reduced picture, so it may differ by a pixel.
        const PixelSize fromLarge = images::reduced(large, side)->size();
        const PixelSize direct = images::thumbnail(photo, side)->size();
        EXPECT_EQ(fromLarge.width, direct.width);
        EXPECT_NEAR(fromLarge.height, direct.height, 1);
    }
    EXPECT_EQ(images::reduced(large, 2000)->size(), large.size());  // never grows
    EXPECT_EQ(images::reduced(large, 0)->size().longerSide(), 1);
    EXPECT_FALSE(images::reduced(Image{}, 100));

    // Alpha stays, and the colours stay where they were: red left, blue right.
    Pixels clear{{400, 200}, 4, Bytes(400 * 200 * 4, 0)};
    for (std::size_t at = 0; at < clear.data.size(); at += 4) {
        const bool left = (at / 4) % 400 < 200;
        clear.data[at] = left ? 220 : 20;
        clear.data[at + 2] = left ? 20 : 220;
        clear.data[at + 3] = 128;
    }
    const Pixels small = images::reduced(Image::fromPixels(clear), 100)->pixels();
    ASSERT_EQ(small.size, (PixelSize{100, 50}));
    ASSERT_EQ(small.bands, 4);
    EXPECT_GT(small.data[(25 * 100 + 10) * 4], 200);
    EXPECT_GT(small.data[(25 * 100 + 90) * 4 + 2], 200);
    EXPECT_NEAR(small.data[(25 * 100 + 50) * 4 + 3], 128, 2);
}

TEST(ImageTest, EXIFOrientationIsAppliedOnceAndDropped) {
    // Stored 200 × 100 with red on the left; orientation 6 turns it a quarter clockwise, so the
    // upright picture is 100 × 200 with red on top.
    const Bytes turned = jpegWithOrientation(halves(200, 100), 6);
    for (const std::optional<Image>& image : {images::thumbnail(turned, 1000), images::decode(turned)}) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (PixelSize{100, 200}));
        EXPECT_TRUE(reddish(pixelAt(*image, 50, 20)));
        EXPECT_TRUE(bluish(pixelAt(*image, 50, 180)));
        // Encoded again it carries no orientation, so nothing turns it a second time.
        const std::optional<ImageFileInfo> again = images::inspect(encoded(*image, EncodedImageType::jpeg));
        EXPECT_EQ(again->orientation, 1);
        EXPECT_EQ(again->storedSize, (PixelSize{100, 200}));
    }
}

TEST(ImageTest, PixelsRoundTripAndAlphaIsLaidOnWhite) {
    Pixels pixels;
    pixels.size = {2, 1};
    pixels.bands = 4;
    pixels.data = {255, 0, 0, 255, 0, 0, 255, 0};  // opaque red, transparent blue
    const Image image = Image::fromPixels(pixels);
    EXPECT_TRUE(image.hasAlpha());
    EXPECT_EQ(image.pixels().data, pixels.data);

    const Image flat = image.flattenedOnWhite();
    EXPECT_FALSE(flat.hasAlpha());
    EXPECT_EQ(flat.pixels().data, (Bytes{255, 0, 0, 255, 255, 255}));

    const std::optional<Image> jpeg = images::decode(encoded(image, EncodedImageType::jpeg, 1.0));
    ASSERT_TRUE(jpeg);
    EXPECT_FALSE(jpeg->hasAlpha());
    EXPECT_GT(pixelAt(*jpeg, 1, 0)[1], 200);  // white where it was transparent

    const std::optional<Image> png = images::decode(encoded(image, EncodedImageType::png));
    EXPECT_EQ(png->pixels().data, pixels.data);

    pixels.data.pop_back();
    EXPECT_THROW(Image::fromPixels(pixels), std::invalid_argument);
    pixels.size = {0, 1};
    pixels.data.clear();
    EXPECT_THROW(Image::fromPixels(pixels), std::invalid_argument);
}

TEST(ImageTest, EncodingGivesFilesOfTheAskedTypeAndLowerQualityIsSmaller) {
    const Image image = halves(640, 480);
    const Bytes heicHigh = encoded(image, EncodedImageType::heic, 0.82);
    const Bytes heicLow = encoded(image, EncodedImageType::heic, 0.2);
    EXPECT_EQ(images::inspect(heicHigh)->type, ImageFileType::heif);
    EXPECT_LE(heicLow.size(), heicHigh.size());
    EXPECT_EQ(asText(ByteView(heicHigh).subspan(4, 8)), "ftypheic");
    EXPECT_EQ(images::decode(heicHigh)->size(), (PixelSize{640, 480}));

    EXPECT_FALSE(ImageEncoder::standard().encode(Image(), EncodedImageType::png, 1));
}

TEST(ImageTest, HEICBytesDoNotDependOnWhatRunsBeside) {
    // A grainy picture keeps the encoder's rows busy; the same bytes whether encoded alone or
    // beside other encodings (each borrowing a kept encoder, set last to another quality, or a new
    // one), as covers of several books encoded at once need.
    Pixels pixels;
    pixels.size = {640, 448};
    pixels.data.resize(static_cast<std::size_t>(pixels.size.pixelCount() * 3));
    std::uint32_t grain = 12345;
    for (std::size_t index = 0; index < pixels.data.size(); ++index) {
        grain = grain * 1664525u + 1013904223u;
        pixels.data[index] = static_cast<std::uint8_t>((index / 3 % 640) / 3 + (grain >> 28));
    }
    const Image picture = Image::fromPixels(pixels);
    const Bytes high = encoded(picture, EncodedImageType::heic, 0.82);
    const Bytes low = encoded(picture, EncodedImageType::heic, 0.72);
    EXPECT_LT(low.size(), high.size());
    Bytes besideHigh, besideLow;
    std::thread other([&] { besideLow = encoded(picture, EncodedImageType::heic, 0.72); });
    besideHigh = encoded(picture, EncodedImageType::heic, 0.82);
    other.join();
    EXPECT_TRUE(besideHigh == high);
    EXPECT_TRUE(besideLow == low);
    // Released after a burst of covers, the encoders are set up afresh for the next.
    ImageEncoder::releaseIdleEncoders();
    EXPECT_TRUE(encoded(picture, EncodedImageType::heic, 0.82) == high);
}

}  // namespace
}  // namespace quillary
