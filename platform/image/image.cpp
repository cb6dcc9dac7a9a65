#include "platform/image/image.h"

#include <vips/vips.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "platform/file_types/file_types.h"
#include "platform/image/vips_support.h"

namespace quillary {

namespace vips_support {

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillary") != 0) std::abort();
        // Operations are never reused: a cached load would keep the caller's buffer, and a new
        // buffer at the same address would be taken for the old one.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // Loaders libvips marks as unsafe for data from outside (ImageMagick, MATLAB…) stay off.
        vips_block_untrusted_set(TRUE);
        // Loaders are called by the file's signature, never found by trying: the JPEG 2000 and
        // JPEG XL loaders (marked untrusted in this libvips) only for their own signatures, and
        // ImageMagick only for BMP and PSD.
        for (const char* loader : {"VipsForeignLoadJp2k", "VipsForeignLoadJxl", "VipsForeignLoadMagick"}) {
            vips_operation_block_set(loader, FALSE);
        }
        vips_leak_set(FALSE);
        // Damaged input is answered with nothing; libvips' own warnings about it are not shown.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

void clearError() { vips_error_clear(); }

std::optional<ImageFileType> loaderType(ByteView data) {
    initialize();
    const std::optional<SniffedType> sniffed = sniffContent(data);
    if (!sniffed) return std::nullopt;
    switch (*sniffed) {
        case SniffedType::jpeg: return ImageFileType::jpeg;
        case SniffedType::png: return ImageFileType::png;
        case SniffedType::gif: return ImageFileType::gif;
        case SniffedType::tiff: return ImageFileType::tiff;
        case SniffedType::webp: return ImageFileType::webp;
        case SniffedType::bmp: return ImageFileType::bmp;
        case SniffedType::psd: return ImageFileType::psd;
        case SniffedType::heic:
        case SniffedType::heif:
        case SniffedType::avif: return ImageFileType::heif;
        case SniffedType::jpeg2000: return ImageFileType::jpeg2000;
        case SniffedType::jpegXL: return ImageFileType::jpegXL;
        default: return std::nullopt;
    }
}

namespace {

using BufferLoader = int (*)(void* data, std::size_t length, VipsImage** out, ...);

struct Loader {
    ImageFileType type;
    BufferLoader load;
    const char* className;  // what libvips itself would pick for the type
    bool paged;             // takes "page"
};

// libvips' own loaders for the common types; its ImageMagick loader only for BMP and PSD.
constexpr Loader loaders[] = {
    {ImageFileType::jpeg, vips_jpegload_buffer, "VipsForeignLoadJpegBuffer", false},
    {ImageFileType::png, vips_pngload_buffer, "VipsForeignLoadPngBuffer", false},
    {ImageFileType::webp, vips_webpload_buffer, "VipsForeignLoadWebpBuffer", true},
    {ImageFileType::gif, vips_gifload_buffer, "VipsForeignLoadNsgifBuffer", true},
    {ImageFileType::tiff, vips_tiffload_buffer, "VipsForeignLoadTiffBuffer", true},
    {ImageFileType::heif, vips_heifload_buffer, "VipsForeignLoadHeifBuffer", true},
    {ImageFileType::jpeg2000, vips_jp2kload_buffer, "VipsForeignLoadJp2kBuffer", false},
    {ImageFileType::jpegXL, vips_jxlload_buffer, "VipsForeignLoadJxlBuffer", false},
    {ImageFileType::bmp, vips_magickload_buffer, "VipsForeignLoadMagickBuffer", true},
    {ImageFileType::psd, vips_magickload_buffer, "VipsForeignLoadMagickBuffer", true},
};

const Loader& loaderFor(ImageFileType type) {
    for (const Loader& loader : loaders) {
        if (loader.type == type) return loader;
    }
    std::abort();
}

VipsImage* load(ByteView data, ImageFileType type, std::int64_t page, bool failOnTruncated) {
    const Loader& loader = loaderFor(type);
    void* bytes = const_cast<std::uint8_t*>(data.data());
    const VipsFailOn failOn = failOnTruncated ? VIPS_FAIL_ON_TRUNCATED : VIPS_FAIL_ON_NONE;
    VipsImage* image = nullptr;
    const int failed =
        loader.paged && page > 0
            ? loader.load(bytes, data.size(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn, "page",
                          static_cast<int>(std::min<std::int64_t>(page, INT_MAX)), nullptr)
            : loader.load(bytes, data.size(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn, nullptr);
    if (failed != 0) {
        clearError();
        return nullptr;
    }
    return image;
}

bool libvipsAgrees(ByteView data, ImageFileType type) {
    const char* chosen = vips_foreign_find_load_buffer(data.data(), data.size());
    if (!chosen) {
        clearError();
        return false;
    }
    return std::string_view(chosen) == loaderFor(type).className;
}

}  // namespace

ImagePointer owned(VipsImage* image) {
    return ImagePointer(image, [](VipsImage* held) { g_object_unref(held); });
}

// 8-bit sRGB with 3 or 4 bands, decoded into memory.
std::optional<Image> normalized(VipsImage* input) {
    ImagePointer current = owned(input);
    if (vips_image_get_interpretation(current.get()) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        VipsImage* converted = nullptr;
        if (vips_colourspace(current.get(), &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
            clearError();
            return std::nullopt;
        }
        current = owned(converted);
    }
    if (vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        VipsImage* cast = nullptr;
        if (vips_cast_uchar(current.get(), &cast, nullptr) != 0) {
            clearError();
            return std::nullopt;
        }
        current = owned(cast);
    }
    const int bands = vips_image_get_bands(current.get());
    if (bands != 3 && bands != 4) {
        VipsImage* trimmed = nullptr;
        const int kept = bands > 4 ? 4 : 3;
        if (bands < 3 || vips_extract_band(current.get(), &trimmed, 0, "n", kept, nullptr) != 0) {
            clearError();
            return std::nullopt;
        }
        current = owned(trimmed);
    }
    VipsImage* memory = vips_image_copy_memory(current.get());
    if (!memory) {
        clearError();
        return std::nullopt;
    }
    return Image::adopt(memory);
}

}  // namespace vips_support

using namespace vips_support;

Image Image::adopt(VipsImage* image) {
    Image result;
    result.image_ = owned(image);
    return result;
}

PixelSize Image::size() const {
    if (!image_) return {};
    return {vips_image_get_width(image_.get()), vips_image_get_height(image_.get())};
}

bool Image::hasAlpha() const { return image_ && vips_image_get_bands(image_.get()) == 4; }

Image Image::fromPixels(const Pixels& pixels) {
    initialize();
    const PixelSize size = pixels.size;
    if (size.width < 1 || size.height < 1 || size.width > VIPS_MAX_COORD || size.height > VIPS_MAX_COORD ||
        (pixels.bands != 3 && pixels.bands != 4) ||
        static_cast<std::uint64_t>(pixels.data.size()) !=
            static_cast<std::uint64_t>(size.pixelCount()) * static_cast<std::uint64_t>(pixels.bands)) {
        throw std::invalid_argument("pixels do not match their size");
    }
    VipsImage* wrapped =
        vips_image_new_from_memory_copy(pixels.data.data(), pixels.data.size(), static_cast<int>(size.width),
                                        static_cast<int>(size.height), pixels.bands, VIPS_FORMAT_UCHAR);
    if (!wrapped) {
        clearError();
        throw std::bad_alloc();
    }
    wrapped->Type = VIPS_INTERPRETATION_sRGB;
    return adopt(wrapped);
}

Pixels Image::pixels() const {
    Pixels result;
    if (!image_) return result;
    result.size = size();
    result.bands = vips_image_get_bands(image_.get());
    const std::size_t length = static_cast<std::size_t>(result.size.pixelCount()) * result.bands;
    const auto* source = static_cast<const std::uint8_t*>(VIPS_IMAGE_ADDR(image_.get(), 0, 0));
    result.data.assign(source, source + length);
    return result;
}

Image Image::flattenedOnWhite() const {
    if (!hasAlpha()) return *this;
    double white[3] = {255, 255, 255};
    VipsArrayDouble* background = vips_array_double_new(white, 3);
    VipsImage* flat = nullptr;
    const int failed = vips_flatten(image_.get(), &flat, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (failed != 0) {
        clearError();
        throw std::bad_alloc();
    }
    std::optional<Image> result = normalized(flat);
    if (!result) throw std::bad_alloc();
    return *result;
}

namespace images {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

// The resolution a PNG or JPEG header states, in pixels per inch; none for a file that states
// none or only an aspect ratio, and for other types.
std::optional<std::pair<double, double>> statedResolution(ByteView data, ImageFileType type) {
    if (type == ImageFileType::png) {
        // Chunks after the 8-byte signature, up to the first image data.
        for (std::size_t at = 8; at + 12 <= data.size();) {
            const std::uint32_t length = bigEndian32(data.data() + at);
            const std::string_view kind(reinterpret_cast<const char*>(data.data() + at + 4), 4);
            if (kind == "IDAT" || length > data.size() - at - 12) break;
            if (kind == "pHYs" && length == 9 && data[at + 16] == 1) {
                const double across = bigEndian32(data.data() + at + 8) * 0.0254;
                const double down = bigEndian32(data.data() + at + 12) * 0.0254;
                if (across > 0 && down > 0) return std::pair{across, down};
                break;
            }
            at += 12 + length;
        }
        return std::nullopt;
    }
    if (type == ImageFileType::jpeg) {
        // The JFIF segment among the header segments before the first scan.
        for (std::size_t at = 2; at + 4 <= data.size();) {
            if (data[at] != 0xFF) break;
            const std::uint8_t marker = data[at + 1];
            const std::size_t length = (std::size_t(data[at + 2]) << 8) | data[at + 3];
            if (marker == 0xDA || length < 2 || length > data.size() - at - 2) break;
            const std::uint8_t* segment = data.data() + at + 4;
            if (marker == 0xE0 && length >= 16 &&
                std::string_view(reinterpret_cast<const char*>(segment), 5) == std::string_view("JFIF\0", 5)) {
                const int units = segment[7];
                const double across = (std::uint32_t(segment[8]) << 8) | segment[9];
                const double down = (std::uint32_t(segment[10]) << 8) | segment[11];
                if (across <= 0 || down <= 0 || (units != 1 && units != 2)) return std::nullopt;
                const double perInch = units == 1 ? 1 : 2.54;
                return std::pair{across * perInch, down * perInch};
            }
            at += 2 + length;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageFileInfo> inspect(ByteView data, std::int64_t frame) {
    std::optional<ImageFileType> type = loaderType(data);
    if (!type || frame < 0) return std::nullopt;
    // Loading reads the header only; pixels are decoded when first asked for.
    VipsImage* header = load(data, *type, frame, false);
    if (!header) return std::nullopt;
    ImagePointer held = owned(header);
    ImageFileInfo info;
    info.type = *type;
    info.storedSize = {vips_image_get_width(header), vips_image_get_height(header)};
    info.orientation = std::clamp(vips_image_get_orientation(header), 1, 8);
    info.bands = vips_image_get_bands(header);
    info.cmyk = vips_image_get_interpretation(header) == VIPS_INTERPRETATION_CMYK;
    info.frameCount = std::max(1, vips_image_get_n_pages(header));
    if (auto resolution = statedResolution(data, *type)) {
        info.horizontalDPI = resolution->first;
        info.verticalDPI = resolution->second;
    }
    return info;
}

namespace {

// A thumbnail within `width` × `height`, sized by `sizing` (down: smaller images kept as they
// are; force: exactly that size).
std::optional<Image> sizedThumbnail(ByteView data, std::int64_t width, std::int64_t height, VipsSize sizing) {
    std::optional<ImageFileInfo> info = inspect(data);
    if (!info || info->storedSize.pixelCount() > maximumThumbnailSourcePixels) return std::nullopt;
    const int across = static_cast<int>(std::clamp<std::int64_t>(width, 1, VIPS_MAX_COORD));
    const int down = static_cast<int>(std::clamp<std::int64_t>(height, 1, VIPS_MAX_COORD));
    if (!libvipsAgrees(data, info->type)) {
        // Only a whole decode reads it with the loader its signature names.
        std::optional<Image> whole = decode(data);
        if (!whole) return std::nullopt;
        VipsImage* made = nullptr;
        if (vips_thumbnail_image(whole->vipsImage(), &made, across, "height", down, "size", sizing, nullptr) != 0) {
            clearError();
            return std::nullopt;
        }
        return normalized(made);
    }
    VipsImage* made = nullptr;
    // Orientation is applied by default. The loader's own option (the thumbnail's fail_on does
    // not reach it) refuses data cut short.
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(data.data()), data.size(), &made, across, "height", down,
                              "size", sizing, "option_string", "fail_on=truncated", nullptr) != 0) {
        clearError();
        return std::nullopt;
    }
    return normalized(made);
}

}  // namespace

std::optional<Image> thumbnail(ByteView data, std::int64_t maxPixelSize) {
    return sizedThumbnail(data, maxPixelSize, maxPixelSize, VIPS_SIZE_DOWN);
}

std::optional<Image> thumbnailOfSize(ByteView data, PixelSize size) {
    return sizedThumbnail(data, size.width, size.height, VIPS_SIZE_FORCE);
}

std::optional<Image> reduced(const Image& image, std::int64_t maxPixelSize) {
    if (!image) return std::nullopt;
    const int side = static_cast<int>(std::clamp<std::int64_t>(maxPixelSize, 1, VIPS_MAX_COORD));
    if (image.size().longerSide() <= side) return image;
    // The pixels are sRGB already: a profile left from the source must not be applied twice.
    VipsImage* copied = nullptr;
    if (vips_copy(image.vipsImage(), &copied, nullptr) != 0) {
        clearError();
        return std::nullopt;
    }
    ImagePointer source = owned(copied);
    vips_image_remove(copied, VIPS_META_ICC_NAME);
    VipsImage* made = nullptr;
    // The same reduction thumbnail() ends with (alpha premultiplied while resampling); the image
    // is upright already, so no orientation is looked for.
    if (vips_thumbnail_image(copied, &made, side, "height", side, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr) !=
        0) {
        clearError();
        return std::nullopt;
    }
    return normalized(made);
}

std::optional<Image> decode(ByteView data, std::int64_t frame) {
    std::optional<ImageFileType> type = loaderType(data);
    if (!type || frame < 0) return std::nullopt;
    VipsImage* loaded = load(data, *type, frame, true);
    if (!loaded) return std::nullopt;
    ImagePointer source = owned(loaded);
    // Decoded once into memory, then turned upright there (a turn reads out of order).
    VipsImage* memory = vips_image_copy_memory(source.get());
    if (!memory) {
        clearError();
        return std::nullopt;
    }
    ImagePointer stored = owned(memory);
    VipsImage* upright = nullptr;
    if (vips_autorot(stored.get(), &upright, nullptr) != 0) {
        clearError();
        return std::nullopt;
    }
    return normalized(upright);
}

}  // namespace images

}  // namespace quillary
