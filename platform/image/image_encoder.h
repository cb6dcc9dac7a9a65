#pragma once

// Encoding of still images into files: HEIC (HEVC through libheif), JPEG and PNG, over libvips.
// Behind an interface so that callers that try several types and qualities can be tested against
// an encoder that records or refuses attempts.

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

    // Whether encode() may run on several threads at once and two encodings side by side end
    // sooner than one after the other. Callers that may need a second attempt can then start it
    // beside the first.
    virtual bool encodesSideBySide() const { return false; }

    // The libvips encoder, shared by the whole process; it encodes side by side when this process
    // may use more than two processors.
    static ImageEncoder& standard();
};

}  // namespace quillary
