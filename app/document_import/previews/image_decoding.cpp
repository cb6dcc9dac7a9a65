#include "app/document_import/previews/image_decoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "app/document_import/import_log.h"
#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/files.h"

namespace quillary::document_import {

namespace {

std::int64_t pixelBound(double maxPixelSize) {
    // NaN and sizes below 1 ask for the smallest thumbnail.
    if (!(maxPixelSize >= 1)) return 1;
    return static_cast<std::int64_t>(std::min(std::floor(maxPixelSize), 1e9));
}

bool fitsAsCover(const std::optional<Bytes>& encoded) {
    return encoded && static_cast<std::int64_t>(encoded->size()) <= ImageDecoding::coverByteLimit;
}

// The first quality, in order, whose encoding fits. A later quality is encoded only when the
// one before did not fit: most covers fit at the first. The encoder's quick encoding is tried
// while it may fit: once an attempt did not fit even so, the picture is too detailed for it, and
// the later attempts go straight to the encoding that decides.
std::optional<Bytes> fittingCoverEncoding(ImageEncoder& encoder, const Image& picture, EncodedImageType type,
                                          bool& quickMayFit) {
    for (double quality : ImageDecoding::coverQualities) {
        std::optional<Bytes> encoded =
            quickMayFit
                ? encoder.encodeWithin(picture, type, quality, static_cast<std::size_t>(ImageDecoding::coverByteLimit))
                : encoder.encode(picture, type, quality);
        if (fitsAsCover(encoded)) return encoded;
        if (encoded) quickMayFit = false;
    }
    return std::nullopt;
}

Task<std::optional<Image>> runWork(std::function<std::optional<Image>()> work) {
    try {
        co_return work();
    } catch (const Cancelled&) {
        co_return std::nullopt;  // the caller's cancellation: no picture, and nothing went wrong
    } catch (...) {
        // A picture that cannot be decoded is none: its callers show no image.
        log::caught(importLog, log::Level::debug, "An image was not decoded", {log::operation("decode")});
        co_return std::nullopt;
    }
}

}  // namespace

std::optional<Image> ImageDecoding::thumbnail(ByteView data, double maxPixelSize) {
    return images::thumbnail(data, pixelBound(maxPixelSize));
}

std::optional<Image> ImageDecoding::thumbnailFromFile(const std::filesystem::path& file, double maxPixelSize) {
    Bytes data;
    try {
        data = files::readFile(file);
    } catch (const std::exception&) {
        // An unreadable file has no thumbnail, as a file that does not decode.
        log::caught(importLog, log::Level::debug, "An image file was not read",
                    {log::operation("thumbnailFromFile"), log::file(file)});
        return std::nullopt;
    }
    return thumbnail(data, maxPixelSize);
}

std::optional<double> ImageDecoding::largerPixelSide(ByteView data) {
    std::optional<ImageFileInfo> info = images::inspect(data);
    if (!info) return std::nullopt;
    return static_cast<double>(info->storedSize.longerSide());
}

std::optional<Bytes> ImageDecoding::coverThumbnailData(ByteView data, ImageEncoder& encoder) {
    // One decode per cover, at the largest side.
    std::optional<Image> largest = thumbnail(data, static_cast<double>(coverSides[0]));
    if (!largest) return std::nullopt;
    return coverThumbnailData(*largest, encoder);
}

std::optional<Bytes> ImageDecoding::coverThumbnailData(const Image& picture, ImageEncoder& encoder) {
    // A smaller side is reduced from the largest when first tried, and kept for the next type.
    constexpr std::size_t sideCount = std::size(coverSides);
    std::array<std::optional<Image>, sideCount> sized;
    sized[0] = images::reduced(picture, coverSides[0]);
    if (!sized[0]) return std::nullopt;
    bool quickMayFit = true;
    for (EncodedImageType type : coverTypes) {
        for (std::size_t index = 0; index < sideCount; ++index) {
            if (!sized[index]) sized[index] = images::reduced(*sized[0], coverSides[index]);
            if (!sized[index]) return std::nullopt;
            // A picture no larger than this side came back as it was: encoding it again would
            // give what the larger side gave, which did not fit.
            if (index > 0 && sized[index]->size() == sized[index - 1]->size()) continue;
            if (std::optional<Bytes> encoded = fittingCoverEncoding(encoder, *sized[index], type, quickMayFit)) {
                return encoded;
            }
        }
    }
    return std::nullopt;
}

ThreadPool& ImageDecoding::queue() {
    static ThreadPool pool(queueWidth);
    return pool;
}

Task<std::optional<Image>> ImageDecoding::decode(std::function<std::optional<Image>()> work) {
    std::optional<Image> image = co_await on(queue(), runWork(std::move(work)));
    co_return image;
}

}  // namespace quillary::document_import
