#include "platform/image/image.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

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
    if (data.empty()) return std::nullopt;
    const char* loader = vips_foreign_find_load_buffer(data.data(), data.size());
    if (!loader) {
        clearError();
        return std::nullopt;
    }
    // libvips names the loader by its class.
    static constexpr std::pair<std::string_view, ImageFileType> loaders[] = {
        {"VipsForeignLoadJpegBuffer", ImageFileType::jpeg},     {"VipsForeignLoadPngBuffer", ImageFileType::png},
        {"VipsForeignLoadWebpBuffer", ImageFileType::webp},     {"VipsForeignLoadNsgifBuffer", ImageFileType::gif},
        {"VipsForeignLoadTiffBuffer", ImageFileType::tiff},     {"VipsForeignLoadHeifBuffer", ImageFileType::heif},
        {"VipsForeignLoadJp2kBuffer", ImageFileType::jpeg2000}, {"VipsForeignLoadJxlBuffer", ImageFileType::jpegXL},
    };
    const std::string_view name(loader);
    for (const auto& [nickname, type] : loaders) {
        if (name == nickname) return type;
    }
    return std::nullopt;
}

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

std::optional<ImageFileInfo> inspect(ByteView data) {
    std::optional<ImageFileType> type = loaderType(data);
    if (!type) return std::nullopt;
    // Opening from a buffer reads the header only; pixels are decoded when first asked for.
    VipsImage* header =
        vips_image_new_from_buffer(data.data(), data.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!header) {
        clearError();
        return std::nullopt;
    }
    ImagePointer held = owned(header);
    ImageFileInfo info;
    info.type = *type;
    info.storedSize = {vips_image_get_width(header), vips_image_get_height(header)};
    info.orientation = std::clamp(vips_image_get_orientation(header), 1, 8);
    info.bands = vips_image_get_bands(header);
    info.cmyk = vips_image_get_interpretation(header) == VIPS_INTERPRETATION_CMYK;
    return info;
}

std::optional<Image> thumbnail(ByteView data, std::int64_t maxPixelSize) {
    std::optional<ImageFileInfo> info = inspect(data);
    if (!info || info->storedSize.pixelCount() > maximumThumbnailSourcePixels) return std::nullopt;
    const int side = static_cast<int>(std::clamp<std::int64_t>(maxPixelSize, 1, VIPS_MAX_COORD));
    VipsImage* made = nullptr;
    // Orientation is applied by default; "size down" keeps smaller images as they are. The
    // loader's own option (the thumbnail's fail_on does not reach it) refuses data cut short.
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(data.data()), data.size(), &made, side, "height", side, "size",
                              VIPS_SIZE_DOWN, "option_string", "fail_on=truncated", nullptr) != 0) {
        clearError();
        return std::nullopt;
    }
    return normalized(made);
}

std::optional<Image> decode(ByteView data) {
    if (!inspect(data)) return std::nullopt;
    VipsImage* loaded = vips_image_new_from_buffer(data.data(), data.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                   "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    if (!loaded) {
        clearError();
        return std::nullopt;
    }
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
