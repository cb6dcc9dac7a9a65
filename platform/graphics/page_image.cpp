/*
 * Keeps a finished bitmap as a picture that is shared and not copied when it is cut. One
 * ImageSurface holds the pixels behind a shared pointer; an image adds its own address, size and
 * cairo surface to a share of it. adopt takes a finished surface, drawn paints one first and
 * passes it to adopt, and cropped lays a smaller view over the same storage. cropImage and
 * splitImageInHalves work out pixel rectangles for cropped and fall back to the whole image where
 * it gives none.
 */
#include "platform/graphics/page_image.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/graphics_error.h"

namespace quillary {

namespace {

// cairo tells user data apart by the address of the key, so the object has to outlive the surfaces
// it marks; its contents do not matter.
const cairo_user_data_key_t pageImageStorageKey{};

// cairo runs this when the view is finally destroyed, which gives up the view's own share of the
// pixels.
void releasePageImageStorage(void* storage) { delete static_cast<std::shared_ptr<const ImageSurface>*>(storage); }

}  // namespace

// Takes over the caller's reference to `surface`, so the caller must not drop it once construction
// has succeeded.
PageImage::PageImage(Token, std::shared_ptr<const ImageSurface> storage, const std::uint8_t* data, int width,
                     int height, int stride, cairo_surface_t* surface)
    : storage_(std::move(storage)), data_(data), width_(width), height_(height), stride_(stride), surface_(surface) {}

PageImage::~PageImage() { cairo_surface_destroy(surface_); }

SharedPageImage PageImage::adopt(ImageSurface surface) {
    auto storage = std::make_shared<const ImageSurface>(std::move(surface));
    // A second reference, because the ImageSurface in `storage` and this image each release their
    // own.
    cairo_surface_t* own = cairo_surface_reference(storage->cairoSurface());
    const std::uint8_t* data = storage->data();
    const int width = storage->width();
    const int height = storage->height();
    const int stride = storage->stride();
    try {
        return std::make_shared<const PageImage>(Token{}, std::move(storage), data, width, height, stride, own);
    } catch (...) {
        // No PageImage exists yet to release the extra reference, so it is dropped here.
        cairo_surface_destroy(own);
        throw;
    }
}

SharedPageImage PageImage::drawn(int width, int height, const std::function<void(GraphicsContext&)>& draw) {
    std::optional<ImageSurface> surface = ImageSurface::tryCreate(width, height);
    if (!surface) return nullptr;
    try {
        {
            // The inner block ends the context before the surface is flushed and moved away.
            GraphicsContext context(*surface);
            draw(context);
            // cairo keeps drawing errors in its status instead of throwing, so without this check
            // a half-painted picture would be adopted.
            context.checkStatus();
        }
        cairo_surface_flush(surface->cairoSurface());
        return adopt(std::move(*surface));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const GraphicsError&) {
        // A GraphicsError or bad_alloc from `draw` itself also ends as no image; other exceptions
        // pass through to the caller.
        return nullptr;
    }
}

ImageSurface::Pixel PageImage::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the page image");
    std::uint32_t argb;
    // The offset is widened first: 32766 rows of 131068 bytes would overflow a 32-bit int.
    std::memcpy(&argb, data_ + static_cast<std::ptrdiff_t>(y) * stride_ + static_cast<std::ptrdiff_t>(x) * 4, 4);
    return ImageSurface::unpremultiplied(argb);
}

SharedPageImage PageImage::cropped(const PixelRect& rect) const {
    // Subtracting from the image's size avoids the overflow that x + width could cause. In an
    // image 40 wide, x 36 with width 5 is refused because 36 > 35.
    if (rect.width < 1 || rect.height < 1 || rect.x < 0 || rect.y < 0 || rect.x > width_ - rect.width ||
        rect.y > height_ - rect.height) {
        return nullptr;
    }
    // Counted from data_, so a crop of a crop adds up both offsets.
    const std::uint8_t* start =
        data_ + static_cast<std::ptrdiff_t>(rect.y) * stride_ + static_cast<std::ptrdiff_t>(rect.x) * 4;
    // cairo only reads through the view: the image's pixels stay as they are.
    cairo_surface_t* view = cairo_image_surface_create_for_data(const_cast<unsigned char*>(start), CAIRO_FORMAT_ARGB32,
                                                                rect.width, rect.height, stride_);
    // cairo reports failure through an error surface, never a null pointer.
    if (cairo_surface_status(view) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(view);
        return nullptr;
    }
    try {
        // The view keeps the pixels alive by itself, should cairo hold it longer than this image.
        auto* held = new std::shared_ptr<const ImageSurface>(storage_);
        if (cairo_surface_set_user_data(view, &pageImageStorageKey, held, releasePageImageStorage) !=
            CAIRO_STATUS_SUCCESS) {
            // cairo takes ownership of `held` only on success. Once it has, destroying the view
            // frees it, also when make_shared fails below.
            delete held;
            throw std::bad_alloc();
        }
        return std::make_shared<const PageImage>(Token{}, storage_, start, rect.width, rect.height, stride_, view);
    } catch (const std::bad_alloc&) {
        cairo_surface_destroy(view);
        return nullptr;
    }
}

SharedPageImage cropImage(const SharedPageImage& image, const GraphicsRect& rect, GraphicsSize space) {
    if (!image) return nullptr;
    // Written as a negated test so that a NaN size counts as empty too.
    if (!(space.width > 0 && space.height > 0)) return image;
    const double sx = image->width() / space.width;
    const double sy = image->height() / space.height;
    double x0 = rect.x * sx;
    double x1 = (rect.x + rect.width) * sx;
    double y0 = rect.y * sy;
    double y1 = (rect.y + rect.height) * sy;
    // A negative extent counts from the other corner.
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    // NaN can also come from infinite input, such as an x of minus infinity with an infinite
    // width.
    if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) return image;
    // The smallest whole-pixel rectangle holding it, cut to the image.
    x0 = std::max(std::floor(x0), 0.0);
    y0 = std::max(std::floor(y0), 0.0);
    x1 = std::min(std::ceil(x1), static_cast<double>(image->width()));
    y1 = std::min(std::ceil(y1), static_cast<double>(image->height()));
    // A rectangle beyond the image ends up reversed: 60 to 70 in an image 50 wide becomes 60 to
    // 50.
    if (!(x1 > x0 && y1 > y0)) return image;
    // The bounds now lie between 0 and the image's size, so the conversions to int cannot
    // overflow.
    SharedPageImage crop = image->cropped(
        PixelRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)});
    return crop ? crop : image;
}

std::pair<SharedPageImage, SharedPageImage> splitImageInHalves(const SharedPageImage& image) {
    if (!image) return {nullptr, nullptr};
    // Width 101 gives 50 and 51. Width 1 gives a left half of 0, which cropped refuses.
    const int half = image->width() / 2;
    SharedPageImage left = image->cropped(PixelRect{0, 0, half, image->height()});
    SharedPageImage right = image->cropped(PixelRect{half, 0, image->width() - half, image->height()});
    return {left ? left : image, right ? right : image};
}

}  // namespace quillary
