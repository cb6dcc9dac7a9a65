#pragma once

// Still images and their files, over libvips: reading an image's facts from its header,
// thumbnails made at the size needed (shrink-on-load, never the whole image first), whole
// decodes, and pixels handed to and from other libraries. Images are upright: an EXIF orientation
// is applied when decoding and dropped with the rest of the metadata.
//
// The loader is picked by the file's signature, never by libvips trying its loaders: libvips' own
// loaders for JPEG, PNG, WebP, GIF, TIFF, HEIF/HEIC/AVIF, JPEG 2000 and JPEG XL, its ImageMagick
// loader for BMP and PSD only; data of any other type (PDF, SVG, matrix files…) is no image here. Decoded images are 8-bit sRGB with 3 bands, or 4 with alpha.
// Everything here is safe on any thread; one Image may be read from several threads at once.
// libvips stays out of this header.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"

struct _VipsImage;

namespace quillary {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t longerSide() const { return width > height ? width : height; }
    std::int64_t pixelCount() const { return width * height; }
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The loader an image file is read with, picked by the file's signature (platform/file_types):
// heif takes HEIC, HEIF and AVIF; bmp and psd are read through ImageMagick.
enum class ImageFileType { jpeg, png, webp, gif, tiff, heif, jpeg2000, jpegXL, bmp, psd };

// What the header of an image file tells, before any pixel is decoded.
struct ImageFileInfo {
    ImageFileType type = ImageFileType::jpeg;
    PixelSize storedSize;  // as stored, before the orientation is applied
    int orientation = 1;   // EXIF orientation 1…8; 1 when the file has none
    int bands = 0;         // stored colour channels with alpha: 1 grey, 3 RGB, 4 CMYK or RGBA…
    bool cmyk = false;
    std::int64_t frameCount = 1;  // pages of a TIFF, frames of an animation, images of a HEIF file
    // Pixels per inch across and down as the file states them (a PNG's pHYs chunk in metres, a
    // JPEG's JFIF density in inches or centimetres); absent when it states none.
    std::optional<double> horizontalDPI;
    std::optional<double> verticalDPI;

    // The size once the orientation is applied (orientations 5 to 8 turn by a quarter).
    PixelSize uprightSize() const {
        return orientation >= 5 && orientation <= 8 ? PixelSize{storedSize.height, storedSize.width} : storedSize;
    }
};

// 8-bit sRGB pixels in rows without padding: RGB, or RGBA with alpha not premultiplied.
struct Pixels {
    PixelSize size;
    int bands = 3;  // 3 or 4
    Bytes data;     // size.width × size.height × bands bytes
};

class Image {
public:
    Image() = default;
    explicit operator bool() const { return static_cast<bool>(image_); }

    PixelSize size() const;
    bool hasAlpha() const;

    // Copies pixels into a new image; throws std::invalid_argument when the data does not match
    // the size and bands or the size is empty.
    static Image fromPixels(const Pixels& pixels);
    // A copy of the pixels, with alpha when the image has it.
    Pixels pixels() const;
    // The image laid on white: no alpha left.
    Image flattenedOnWhite() const;

    // For the layers over other libraries that take libvips images (the image encoder).
    _VipsImage* vipsImage() const { return image_.get(); }
    // Takes over one reference of `image`, which must be decoded into memory.
    static Image adopt(_VipsImage* image);

private:
    std::shared_ptr<_VipsImage> image_;
};

namespace images {

// Largest number of pixels an image may have for a thumbnail to be made of it; a bomb that
// claims more is refused from its header rather than decoded for minutes.
inline constexpr std::int64_t maximumThumbnailSourcePixels = 268'435'456;  // 16,384²

// The header's facts of one frame (the first, or the primary image of a HEIF file, unless a page
// of a TIFF or a frame of an animation is named); nothing when the data is no image of the types
// above or has no such frame.
std::optional<ImageFileInfo> inspect(ByteView data, std::int64_t frame = 0);

// An upright image whose longer side is at most `maxPixelSize` (at least 1), made through the
// loaders' shrink-on-load; smaller images keep their size. Nothing when the data is no image,
// does not decode, or has more than maximumThumbnailSourcePixels pixels.
std::optional<Image> thumbnail(ByteView data, std::int64_t maxPixelSize);

// The upright image of the first frame (the primary image of a HEIF file) scaled to exactly
// `size` (each side at least 1), made through the loaders' shrink-on-load when it shrinks.
// Nothing as for thumbnail().
std::optional<Image> thumbnailOfSize(ByteView data, PixelSize size);

// `image` reduced so that its longer side is at most `maxPixelSize` (at least 1), as thumbnail()
// reduces after loading; smaller images come back as they are. For several sizes of one picture
// from a single decode. Nothing when libvips fails.
std::optional<Image> reduced(const Image& image, std::int64_t maxPixelSize);

// The whole upright image of one frame (as inspect() counts them). The caller checks the size
// from inspect() first: this decodes whatever the header claims. Nothing when the data does not
// decode.
std::optional<Image> decode(ByteView data, std::int64_t frame = 0);

}  // namespace images

}  // namespace quillary
