/*
 * Turns decoded pictures into premultiplied 32-bit cairo surfaces, and lets such a surface carry
 * the JPEG file it came from. A caller first makes the surface, then asks whether the JPEG's
 * headers promise the same picture as the decoded pixels, and only then attaches the file. The
 * check reads headers alone and answers false for anything it does not recognise, so the pixels
 * remain the fallback.
 */
#include "presentation/presentation_rendering/picture_surface.h"

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/sha256.h"

namespace quillary::layout {

std::shared_ptr<const ImageSurface> pictureSurface(const Image& image) {
    Pixels pixels = image.pixels();
    if (pixels.size.width < 1 || pixels.size.height < 1 || pixels.size.width > ImageSurface::maximumEdge ||
        pixels.size.height > ImageSurface::maximumEdge || (pixels.bands != 3 && pixels.bands != 4)) {
        return nullptr;
    }
    auto surface =
        std::make_shared<ImageSurface>(static_cast<int>(pixels.size.width), static_cast<int>(pixels.size.height));
    cairo_surface_t* target = surface->cairoSurface();
    // Cairo wants pending drawing finished before its pixels are touched directly, and mark_dirty
    // afterwards so that it drops anything cached from the old contents.
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    int stride = cairo_image_surface_get_stride(target);
    const std::uint8_t* source = pixels.data.data();
    for (std::int64_t y = 0; y < pixels.size.height; ++y) {
        // Rows of the surface start a stride apart, while the source runs on without padding, so
        // source is never reset between rows.
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        if (pixels.bands == 3) {
            // Opaque: premultiplying by 255 leaves every component as it is.
            for (std::int64_t x = 0; x < pixels.size.width; ++x, source += 3) {
                row[x] = 0xFF000000u | (std::uint32_t(source[0]) << 16) | (std::uint32_t(source[1]) << 8) |
                         std::uint32_t(source[2]);
            }
            continue;
        }
        for (std::int64_t x = 0; x < pixels.size.width; ++x, source += 4) {
            const std::uint32_t a = source[3];
            if (a == 255) {
                row[x] = 0xFF000000u | (std::uint32_t(source[0]) << 16) | (std::uint32_t(source[1]) << 8) |
                         std::uint32_t(source[2]);
                continue;
            }
            // Adding 127 rounds to the nearest value: c = 200 with a = 128 gives 25727 / 255 =
            // 100. With c = 255 the result is a itself, so no component exceeds its alpha.
            auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (premultiplied(source[0]) << 16) | (premultiplied(source[1]) << 8) |
                     premultiplied(source[2]);
        }
    }
    cairo_surface_mark_dirty(target);
    return surface;
}

bool jpegKeepsItsPixels(ByteView data, PixelSize decoded) {
    auto info = images::inspect(data);
    if (!info || info->type != ImageFileType::jpeg || info->storedSize != decoded || info->orientation != 1 ||
        info->cmyk || (info->bands != 1 && info->bands != 3) || data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    bool sawFrame = false;
    // Starts behind the two bytes of the start marker. Each turn needs four bytes, a marker and
    // its length, which also keeps the subtraction in the length check from wrapping.
    std::size_t at = 2;
    while (at + 4 <= data.size()) {
        if (data[at] != 0xFF) return false;
        const std::uint8_t marker = data[at + 1];
        // A marker may be preceded by extra 0xFF fill bytes; step over one at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA) return sawFrame;  // the first scan: every header segment was seen
        // These markers stand alone without a length, so the two bytes after them must not be read
        // as one.
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) return false;
        // Big-endian, counting its own two bytes but not the marker: a length of 16 at offset 2
        // puts the next marker at 20.
        const std::size_t length = (std::size_t(data[at + 2]) << 8) | data[at + 3];
        if (length < 2 || length > data.size() - at - 2) return false;
        const std::uint8_t* segment = data.data() + at + 4;
        // The 12 bytes compared include the terminating zero; with the two length bytes that makes
        // the minimum of 14.
        if (marker == 0xE2 && length >= 14 && std::memcmp(segment, "ICC_PROFILE", 12) == 0) return false;
        // C4, C8 and CC lie in the frame range but do not start a frame.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Baseline and extended or progressive Huffman frames of 8-bit samples only.
            if (marker > 0xC2 || length < 3 || segment[0] != 8 || sawFrame) return false;
            sawFrame = true;
        }
        at += 2 + length;
    }
    return false;
}

bool keepJPEGData(const ImageSurface& surface, ByteView data) {
    cairo_surface_t* target = surface.cairoSurface();
    const std::string uniqueID = "jpeg-sha256:" + Sha256::hex(data);
    // Cairo keeps the pointer without copying, so the bytes need a heap copy that outlives the
    // caller's view.
    auto* kept = new Bytes(data.begin(), data.end());
    auto* keptID = new std::string(uniqueID);
    auto release = [](void* bytes) { delete static_cast<Bytes*>(bytes); };
    auto releaseID = [](void* text) { delete static_cast<std::string*>(text); };
    // A failed call does not run the release function, so both copies are still ours to delete.
    if (cairo_surface_set_mime_data(target, CAIRO_MIME_TYPE_JPEG, kept->data(), kept->size(), release, kept) !=
        CAIRO_STATUS_SUCCESS) {
        delete kept;
        delete keptID;
        return false;
    }
    // The surface already owns the JPEG bytes here; on failure only the ID may be deleted, or the
    // bytes would be freed twice.
    if (cairo_surface_set_mime_data(target, CAIRO_MIME_TYPE_UNIQUE_ID,
                                    reinterpret_cast<const unsigned char*>(keptID->data()), keptID->size(), releaseID,
                                    keptID) != CAIRO_STATUS_SUCCESS) {
        delete keptID;
        return false;
    }
    return true;
}

}  // namespace quillary::layout
