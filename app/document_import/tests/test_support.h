#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/actor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "base/testing/temporary_folder.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "platform/pdf/tests/outline_pdf.h"

namespace quillary::document_import::testing {

using test_support::TemporaryFolder;

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a task on the test's loop until it ends and gives its result (or rethrows its error).
template <class T>
T runTask(ManualExecutor& main, Task<T> task) {
    auto handle = spawn(main, std::move(task));
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

inline Task<void> runOnActor(Actor& actor, std::function<void()> body) {
    co_await hopTo(actor);
    body();
}

// An opaque picture with some detail: diagonal bands, lighter towards the right, with red on
// the first half of the longer side and blue on the second; `seed` shifts the bands.
inline Image pictureOf(std::int64_t width, std::int64_t height, std::uint32_t seed = 1) {
    Pixels pixels;
    pixels.size = {width, height};
    pixels.bands = 3;
    pixels.data.resize(static_cast<std::size_t>(width * height * 3));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const bool first = width >= height ? x < width / 2 : y < height / 2;
            std::uint8_t* pixel = pixels.data.data() + (y * width + x) * 3;
            const auto band = static_cast<std::uint8_t>(((x + y + seed * 7) / 16 % 2) * 40);
            pixel[0] = static_cast<std::uint8_t>((first ? 200 : 20) + band / 4);
            pixel[1] = static_cast<std::uint8_t>(band + x * 60 / width);
            pixel[2] = static_cast<std::uint8_t>((first ? 20 : 200) + band / 4);
        }
    }
    return Image::fromPixels(pixels);
}

// A smooth picture, as photographs mostly are: red fading into blue along the longer side.
inline Image gradientOf(std::int64_t width, std::int64_t height) {
    Pixels pixels;
    pixels.size = {width, height};
    pixels.data.resize(static_cast<std::size_t>(width * height * 3));
    const std::int64_t length = std::max(width, height);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t along = width >= height ? x : y;
            std::uint8_t* pixel = pixels.data.data() + (y * width + x) * 3;
            pixel[0] = static_cast<std::uint8_t>(255 - along * 255 / length);
            pixel[1] = static_cast<std::uint8_t>((width >= height ? y : x) * 100 / std::min(width, height));
            pixel[2] = static_cast<std::uint8_t>(along * 255 / length);
        }
    }
    return Image::fromPixels(pixels);
}

inline Bytes encodedPicture(std::int64_t width, std::int64_t height, EncodedImageType type = EncodedImageType::jpeg,
                            double quality = 0.85, std::uint32_t seed = 1) {
    return ImageEncoder::standard().encode(pictureOf(width, height, seed), type, quality).value();
}

// A PDF of blank pages of `width` × `height` points with the given document information
// entries, written as they stand (a PDF string "(…)", a hex string "<…>", a number…).
inline Bytes plainPDF(int pageCount, std::string title = {}, std::string author = {}, int width = 300,
                      int height = 400) {
    std::vector<std::string> objects;
    std::string kids;
    for (int page = 0; page < pageCount; ++page) kids += std::to_string(4 + page) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    std::string info = "<< /Producer (Quillary tests)";
    if (!title.empty()) info += " /Title " + title;
    if (!author.empty()) info += " /Author " + author;
    objects.push_back(info + " >>");
    for (int page = 0; page < pageCount; ++page) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                          std::to_string(height) + "] >>");
    }
    return toBytes(test_support::assembledPDF(objects, " /Info 3 0 R"));
}

// A PNG whose header claims a size its data never holds (the header's checksum made to match).
inline Bytes pngClaiming(Bytes png, std::uint32_t width, std::uint32_t height) {
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// The picture as a JPEG whose EXIF orientation tells how to turn it upright.
Bytes withOrientation(const Image& image, int orientation);

// `image` written as a file of `type` ("jpeg", "png", "heic", "heif", "avif", "tiff", "gif",
// "webp", "bmp", "psd", "jp2", "jxl") through libvips' own savers, its ImageMagick saver for BMP
// and PSD. TIFF and GIF hold `frames` copies as pages or animation frames. A "heif" file is a
// HEIC whose major brand is the general "mif1".
Bytes imageFile(std::string_view type, const Image& image, int frames = 1);

// Runs a shell command of the tests' own making; false when it fails.
inline bool runCommand(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace quillary::document_import::testing
