#pragma once

// Encoding of still images into files: HEIC (HEVC through libheif), JPEG and PNG, over libvips.
// Behind an interface so that callers that try several types and qualities can be tested against
// an encoder that records or refuses attempts.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "platform/image/image.h"

namespace quillary {

enum class EncodedImageType { heic, jpeg, png };

std::string_view caseName(EncodedImageType type);

class ImageEncoder {
public:
    virtual ~ImageEncoder() = default;

    // One still image of `type`, without metadata. `quality` (0…1) sets the lossy types' quality
    // and is ignored for PNG; JPEG lays alpha on white. Nothing when encoding fails.
    virtual std::optional<Bytes> encode(const Image& image, EncodedImageType type, double quality) = 0;
    // The same for a caller that keeps the result only when it has at most `byteLimit` bytes: an
    // encoder may first try a quicker encoding and keep it when it is that small. Whatever it
    // answers fits whenever encode() would answer data that fits.
    virtual std::optional<Bytes> encodeWithin(const Image& image, EncodedImageType type, double quality,
                                              std::size_t byteLimit) {
        (void)byteLimit;
        return encode(image, type, quality);
    }

    // The libvips encoder, shared by the whole process and safe to call from several threads; its
    // HEVC encoders are set up once and each lent to one picture at a time.
    static ImageEncoder& standard();
    // Releases the set-up HEVC encoders no picture is using (about 20 MiB each), for after a burst
    // of covers; the next picture sets one up again.
    static void releaseIdleEncoders();
};

}  // namespace quillary
