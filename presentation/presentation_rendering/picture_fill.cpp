// Picture and pattern fills: a picture stretched over a rectangle of the box or repeated as tiles,
// and the preset patterns' cells repeated over what they fill.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/image/image.h"
#include "presentation/presentation_model/layout_pattern.h"
#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

namespace {

// A picture's own resolution, unless it states one: 96 pixels an inch.
constexpr double pictureFillDefaultDPI = 96;
// Tiles smaller than this (points) are no tiles one could see.
constexpr double pictureFillSmallestTile = 0.05;
// Pixels looked at, at most, along each side when a picture's mean colour is taken.
constexpr int pictureFillAverageSamples = 256;

bool pictureFillFinite(const GraphicsRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

GraphicsRect pictureFillPlaced(const GraphicsRect& box, const LayoutRelativeRect& rect) {
    return {box.x + rect.left * box.width, box.y + rect.top * box.height, box.width * (1 - rect.left - rect.right),
            box.height * (1 - rect.top - rect.bottom)};
}

// An owned cairo pattern.
struct PictureFillPattern {
    cairo_pattern_t* pattern;
    explicit PictureFillPattern(cairo_pattern_t* made) : pattern(made) {}
    ~PictureFillPattern() { cairo_pattern_destroy(pattern); }
    PictureFillPattern(const PictureFillPattern&) = delete;
    PictureFillPattern& operator=(const PictureFillPattern&) = delete;
    bool usable() const { return cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS; }
};

// Paints the pattern, which maps its own space onto user space by `toUser`, within the path.
bool pictureFillPaint(GraphicsContext& context, std::span<const LayoutPathCommand> path, cairo_pattern_t* pattern,
                      const cairo_matrix_t& toUser, double alpha, const GraphicsRect* within) {
    cairo_matrix_t matrix = toUser;
    if (cairo_matrix_invert(&matrix) != CAIRO_STATUS_SUCCESS) return false;
    GraphicsPath outline = graphicsPath(path);
    if (outline.isEmpty() || !outline.isFinite()) return true;
    cairo_pattern_set_matrix(pattern, &matrix);
    GraphicsStateSaver state(context);
    context.clip(outline);
    if (within) context.clipRect(*within);
    cairo_t* cr = context.cairoContext();
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, std::clamp(std::isfinite(alpha) ? alpha : 1.0, 0.0, 1.0));
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    return true;
}

// The tile as a surface of its own: the crop of the decoded picture (transparent where the crop
// adds a margin), with mirrored copies beside and below it when the tiles flip, so that plain
// repetition lays them alternately.
std::optional<ImageSurface> pictureFillTileSurface(const ImageSurface& image, const LayoutImageCrop& crop, bool flipX,
                                                   bool flipY) {
    const double width = image.width() * (1 - crop.left - crop.right);
    const double height = image.height() * (1 - crop.top - crop.bottom);
    const int across = flipX ? 2 : 1;
    const int down = flipY ? 2 : 1;
    // At most the largest surface with its mirrored copies.
    const double fit = std::min({1.0, double(ImageSurface::maximumEdge / across) / std::max(width, 1.0),
                                 double(ImageSurface::maximumEdge / down) / std::max(height, 1.0)});
    const int tileWidth = std::max(1, static_cast<int>(std::lround(width * fit)));
    const int tileHeight = std::max(1, static_cast<int>(std::lround(height * fit)));
    std::optional<ImageSurface> surface;
    try {
        surface.emplace(tileWidth * across, tileHeight * down);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface->cairoSurface());
    for (int column = 0; column < across; ++column) {
        for (int row = 0; row < down; ++row) {
            cairo_save(cr);
            cairo_rectangle(cr, column * tileWidth, row * tileHeight, tileWidth, tileHeight);
            cairo_clip(cr);
            // Copy (column, row) mirrored across when its column is odd, down when its row is.
            cairo_translate(cr, (column + (column % 2)) * tileWidth, (row + (row % 2)) * tileHeight);
            cairo_scale(cr, column % 2 ? -1 : 1, row % 2 ? -1 : 1);
            cairo_scale(cr, double(tileWidth) / width, double(tileHeight) / height);
            cairo_translate(cr, -crop.left * image.width(), -crop.top * image.height());
            cairo_set_source_surface(cr, image.cairoSurface(), 0, 0);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    const bool failed = cairo_status(cr) != CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface->cairoSurface());
    if (failed) return std::nullopt;
    return surface;
}

// The picture's own size in points: its pixels, from its header (the decode may have shrunk it),
// at the resolution it states, else at 96 an inch.
std::pair<double, double> pictureFillOwnSize(const std::string& assetID, const SlideAssets& assets,
                                             const ImageSurface& decoded) {
    auto usable = [](const std::optional<double>& dpi) {
        return dpi && std::isfinite(*dpi) && *dpi >= 1 && *dpi <= 100'000 ? *dpi : pictureFillDefaultDPI;
    };
    if (auto asset = assets.find(assetID); asset != assets.end()) {
        if (auto info = images::inspect(ByteView(asset->second))) {
            const PixelSize size = info->uprightSize();
            // The orientation turns the picture a quarter: its resolutions swap with its sides.
            const bool turned = size != info->storedSize;
            const double across = usable(turned ? info->verticalDPI : info->horizontalDPI);
            const double down = usable(turned ? info->horizontalDPI : info->verticalDPI);
            if (size.width > 0 && size.height > 0) return {size.width * 72 / across, size.height * 72 / down};
        }
    }
    return {decoded.width() * 72 / pictureFillDefaultDPI, decoded.height() * 72 / pictureFillDefaultDPI};
}

}  // namespace

bool SlideRenderer::fillPicture(const LayoutPictureFill& fill, std::span<const LayoutPathCommand> path,
                                GraphicsContext& context, const GraphicsRect& box, const SlideAssets& assets,
                                SlideImageCache& imageCache) {
    if (!pictureFillFinite(box)) return false;
    auto image = cachedImage(fill.assetID, assets, imageCache);
    if (!image) return false;
    const LayoutImageCrop crop = fill.crop && fill.crop->isValid() ? *fill.crop : LayoutImageCrop{};

    if (!fill.tile) {
        const GraphicsRect target = fill.stretch ? pictureFillPlaced(box, *fill.stretch) : box;
        if (!pictureFillFinite(target) || (fill.stretch && !fill.stretch->hasArea())) return false;
        // The crop's remainder lands on the target; the whole picture reaches beyond it.
        const double width = target.width / (1 - crop.left - crop.right);
        const double height = target.height / (1 - crop.top - crop.bottom);
        PictureFillPattern pattern(cairo_pattern_create_for_surface(image->cairoSurface()));
        if (!pattern.usable()) return false;
        const bool bitmap =
            cairo_surface_get_type(cairo_get_target(context.cairoContext())) == CAIRO_SURFACE_TYPE_IMAGE;
        // Edges repeat on bitmaps so an enlarged picture keeps crisp borders; vector output keeps
        // the plain picture.
        cairo_pattern_set_extend(pattern.pattern, bitmap ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
        cairo_matrix_t toUser;
        cairo_matrix_init(&toUser, width / image->width(), 0, 0, height / image->height(), target.x - crop.left * width,
                          target.y - crop.top * height);
        // A crop adding a margin leaves it empty.
        const GraphicsRect picture{target.x - crop.left * width, target.y - crop.top * height, width, height};
        const double left = std::max(target.x, picture.x);
        const double top = std::max(target.y, picture.y);
        const GraphicsRect within{left, top, std::min(target.x + target.width, picture.x + picture.width) - left,
                                  std::min(target.y + target.height, picture.y + picture.height) - top};
        if (!pictureFillFinite(within)) return true;
        return pictureFillPaint(context, path, pattern.pattern, toUser, fill.alpha, &within);
    }

    const LayoutPictureTile& tile = *fill.tile;
    const auto [ownWidth, ownHeight] = pictureFillOwnSize(fill.assetID, assets, *image);
    const double tileWidth = ownWidth * (1 - crop.left - crop.right) * tile.scaleX;
    const double tileHeight = ownHeight * (1 - crop.top - crop.bottom) * tile.scaleY;
    if (!std::isfinite(tileWidth) || !std::isfinite(tileHeight) || !(tileWidth >= pictureFillSmallestTile) ||
        !(tileHeight >= pictureFillSmallestTile) || !std::isfinite(tile.offsetX) || !std::isfinite(tile.offsetY)) {
        return false;
    }
    const bool flipX = tile.flip == LayoutTileFlip::x || tile.flip == LayoutTileFlip::xy;
    const bool flipY = tile.flip == LayoutTileFlip::y || tile.flip == LayoutTileFlip::xy;
    std::optional<ImageSurface> own;
    const ImageSurface* source = image.get();
    int tilePixelsX = image->width();
    int tilePixelsY = image->height();
    if (flipX || flipY || crop != LayoutImageCrop{}) {
        own = pictureFillTileSurface(*image, crop, flipX, flipY);
        if (!own) return false;
        source = &*own;
        tilePixelsX = own->width() / (flipX ? 2 : 1);
        tilePixelsY = own->height() / (flipY ? 2 : 1);
    }
    // The anchor: a corner, an edge's middle or the centre of the box, where the first tile's same
    // point lies; then the offset.
    const auto alignment = static_cast<int>(tile.alignment);
    const double column = alignment % 3 / 2.0;  // 0 left, 0.5 middle, 1 right
    const double row = alignment / 3 / 2.0;
    const double originX = box.x + column * (box.width - tileWidth) + tile.offsetX;
    const double originY = box.y + row * (box.height - tileHeight) + tile.offsetY;
    PictureFillPattern pattern(cairo_pattern_create_for_surface(source->cairoSurface()));
    if (!pattern.usable()) return false;
    cairo_pattern_set_extend(pattern.pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t toUser;
    cairo_matrix_init(&toUser, tileWidth / tilePixelsX, 0, 0, tileHeight / tilePixelsY, originX, originY);
    return pictureFillPaint(context, path, pattern.pattern, toUser, fill.alpha, nullptr);
}

std::optional<LayoutColor> SlideRenderer::averageColor(const std::string& assetID, const SlideAssets& assets,
                                                       SlideImageCache& imageCache) {
    auto image = cachedImage(assetID, assets, imageCache);
    if (!image) return std::nullopt;
    cairo_surface_t* surface = image->cairoSurface();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (!data) return std::nullopt;
    const int stepX = std::max(1, image->width() / pictureFillAverageSamples);
    const int stepY = std::max(1, image->height() / pictureFillAverageSamples);
    double red = 0, green = 0, blue = 0, alpha = 0;
    std::int64_t count = 0;
    for (int y = 0; y < image->height(); y += stepY) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < image->width(); x += stepX, ++count) {
            const std::uint32_t pixel = line[x];
            alpha += (pixel >> 24) / 255.0;
            red += ((pixel >> 16) & 0xFF) / 255.0;
            green += ((pixel >> 8) & 0xFF) / 255.0;
            blue += (pixel & 0xFF) / 255.0;
        }
    }
    if (count == 0 || !(alpha > 0)) return LayoutColor{0, 0, 0, 0};
    // Premultiplied sums: dividing by the alpha sum gives the straight mean colour.
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return LayoutColor{unit(red / alpha), unit(green / alpha), unit(blue / alpha), unit(alpha / double(count))};
}

bool SlideRenderer::fillPattern(const LayoutPatternFill& fill, std::span<const LayoutPathCommand> path,
                                GraphicsContext& context, const GraphicsRect& box) {
    std::optional<LayoutPatternRows> rows = presetPatternRows(fill.preset);
    if (!rows || !std::isfinite(box.x) || !std::isfinite(box.y)) return false;
    ImageSurface cells(8, 8);
    cairo_surface_t* surface = cells.cairoSurface();
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto premultiplied = [](const LayoutColor& c) {
        auto unit = [](double v) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0); };
        const double a = unit(c.alpha);
        auto channel = [&](double v) { return static_cast<std::uint32_t>(std::lround(unit(v) * a * 255)); };
        return (static_cast<std::uint32_t>(std::lround(a * 255)) << 24) | (channel(c.red) << 16) |
               (channel(c.green) << 8) | channel(c.blue);
    };
    const std::uint32_t front = premultiplied(fill.foreground);
    const std::uint32_t back = premultiplied(fill.background);
    for (int y = 0; y < 8; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < 8; ++x) line[x] = ((*rows)[std::size_t(y)] & (0x80u >> x)) ? front : back;
    }
    cairo_surface_mark_dirty(surface);
    PictureFillPattern pattern(cairo_pattern_create_for_surface(surface));
    if (!pattern.usable()) return false;
    cairo_pattern_set_extend(pattern.pattern, CAIRO_EXTEND_REPEAT);
    // Cells stay square and sharp at any scale.
    cairo_pattern_set_filter(pattern.pattern, CAIRO_FILTER_NEAREST);
    cairo_matrix_t toUser;
    cairo_matrix_init(&toUser, patternCellSize, 0, 0, patternCellSize, box.x, box.y);
    return pictureFillPaint(context, path, pattern.pattern, toUser, 1, nullptr);
}

}  // namespace quillary::layout
