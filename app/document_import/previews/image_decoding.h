#pragma once

// The image functions shared by the importer, the cover files and the screens that show covers
// and page thumbnails: bounded thumbnails of image data or files, an image's pixel size without
// decoding it, the encoding of a book cover into its stored form (Covers/<UUID>.thumbnail), and
// the one shared queue that runs decoding work off the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/async/task.h"
#include "base/bytes.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary {
class ThreadPool;
}

namespace quillary::document_import {

struct ImageDecoding {
    // The stored cover: at most this many bytes, tried in these types, sides and qualities.
    static constexpr std::int64_t coverByteLimit = 196'608;
    static constexpr EncodedImageType coverTypes[] = {EncodedImageType::heic, EncodedImageType::jpeg};
    static constexpr std::int64_t coverSides[] = {1'280, 1'024, 900, 768, 640};
    static constexpr double coverQualities[] = {0.82, 0.72};
    // Decodes that run at once on the shared queue.
    static constexpr std::size_t queueWidth = 2;

    // An upright image of at most `maxPixelSize` pixels on its longer side (a size below 1 counts
    // as 1), decoded at that size; nothing when the data is no image. Safe on any thread.
    static std::optional<Image> thumbnail(ByteView data, double maxPixelSize);
    // thumbnail() of a whole file; nothing when it cannot be read.
    static std::optional<Image> thumbnailFromFile(const std::filesystem::path& file, double maxPixelSize);
    // The larger of the stored width and height, from the header; nothing for no image.
    static std::optional<double> largerPixelSide(ByteView data);
    // The stored cover form of an image: for HEIC then JPEG, for each side, a thumbnail of that
    // side encoded at quality 0.82 then 0.72; the first result of at most coverByteLimit bytes. The
    // data is decoded once; a picture no larger than several sides is encoded once for them all.
    // A quality is encoded only when the one before did not fit. Nothing when the data does not decode (no later
    // attempt is made) or nothing fits.
    static std::optional<Bytes> coverThumbnailData(ByteView data, ImageEncoder& encoder = ImageEncoder::standard());
    // The same of a picture already decoded: what the data's lossless encoding (a PNG) would give.
    static std::optional<Bytes> coverThumbnailData(const Image& picture,
                                                   ImageEncoder& encoder = ImageEncoder::standard());

    // Runs `work` on the shared decoding queue (at most queueWidth at once, in the order asked)
    // and resumes the caller on its own executor with the result. Never fails: work that throws
    // gives nothing. No cancellation of its own.
    static Task<std::optional<Image>> decode(std::function<std::optional<Image>()> work);
    // The queue, made on first use and kept for the life of the process.
    static ThreadPool& queue();
};

}  // namespace quillary::document_import
