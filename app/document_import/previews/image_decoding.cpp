#include "app/document_import/previews/image_decoding.h"

#include <algorithm>
#include <cmath>

#include "base/async/thread_pool.h"
#include "base/files.h"

namespace quillary::document_import {

namespace {

std::int64_t pixelBound(double maxPixelSize) {
    // NaN and sizes below 1 ask for the smallest thumbnail.
    if (!(maxPixelSize >= 1)) return 1;
    return static_cast<std::int64_t>(std::min(std::floor(maxPixelSize), 1e9));
}

Task<std::optional<Image>> runWork(std::function<std::optional<Image>()> work) {
    try {
        co_return work();
    } catch (...) {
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
    for (EncodedImageType type : coverTypes) {
        for (std::int64_t side : coverSides) {
            std::optional<Image> image = thumbnail(data, static_cast<double>(side));
            if (!image) return std::nullopt;
            for (double quality : coverQualities) {
                std::optional<Bytes> encoded = encoder.encode(*image, type, quality);
                if (encoded && static_cast<std::int64_t>(encoded->size()) <= coverByteLimit) return encoded;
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
