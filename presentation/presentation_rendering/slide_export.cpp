#include "presentation/presentation_rendering/slide_export.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "base/async/cancellation.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/image_surface.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "presentation/presentation_rendering/render_error.h"

namespace quillary::layout {

namespace {

cairo_status_t slideExportWrite(void* closure, const unsigned char* data, unsigned int length) {
    try {
        auto* buffer = static_cast<Bytes*>(closure);
        buffer->insert(buffer->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

// Owns the PDF surface and its context; destroying them closes the document.
struct SlideExportPDF {
    cairo_surface_t* surface = nullptr;
    cairo_t* context = nullptr;

    ~SlideExportPDF() {
        if (context != nullptr) cairo_destroy(context);
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
    bool failed() const {
        return cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_status(context) != CAIRO_STATUS_SUCCESS;
    }
};

// Decoded pictures kept from slide to slide of one PDF, in bytes of pixels; past this the cache
// starts over at the next slide (a picture shown again is then decoded again, and still
// embedded once when it is a JPEG file kept whole).
constexpr std::size_t slideExportImageCacheBytes = std::size_t(192) << 20;

std::size_t slideExportImageBytes(const SlideImageCache& cache) {
    std::size_t bytes = 0;
    for (const auto& [id, surface] : cache) bytes += std::size_t(surface->width()) * std::size_t(surface->height()) * 4;
    return bytes;
}

// Threads decoding a document's pictures ahead of its pages: those it may run on, at most this many.
constexpr unsigned slideExportDecodingThreads = 4;

unsigned slideExportUsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The pixels a picture takes once decoded (at most `edge` pixels a side), from its header; 0 when
// it has none that reads.
std::size_t slideExportExpectedImageBytes(ByteView data, std::int64_t edge) {
    auto info = images::inspect(data);
    if (!info) return 0;
    const PixelSize size = info->uprightSize();
    if (size.width < 1 || size.height < 1) return 0;
    const double scale = std::min(1.0, double(edge) / double(std::max(size.width, size.height)));
    return std::size_t(std::ceil(double(size.width) * scale)) * std::size_t(std::ceil(double(size.height) * scale)) *
           4;
}

// The pictures the pages show, decoded ahead of drawing on helper threads while the pages are
// drawn: in the order they first appear and as many as the image cache holds. Decoding is most of
// the work of a deck full of photographs and each picture decodes on its own. Before a page is
// drawn its pictures are waited for (or decoded on the drawing thread when no helper has taken
// them yet) and put into the cache, which the drawing then reads as before; a picture that fails
// here is left for drawing to try again and report as it would without this.
class SlideExportDecodeAhead {
public:
    SlideExportDecodeAhead(const LayoutDocument& document, const std::vector<std::int64_t>& selected)
        : document_(document) {
        std::size_t bytes = 0;
        for (auto index : selected) {
            forEachPicture(document.slides[static_cast<std::size_t>(index)], [&](const std::string& assetID) {
                if (bytes >= slideExportImageCacheBytes || indices_.count(assetID)) return;
                auto asset = document.assets.find(assetID);
                if (asset == document.assets.end()) return;
                const std::size_t expected =
                    slideExportExpectedImageBytes(ByteView(asset->second), SlideRenderer::imageDecodeEdge);
                if (expected == 0) return;
                if (bytes + expected > slideExportImageCacheBytes) {
                    bytes = slideExportImageCacheBytes;
                    return;
                }
                bytes += expected;
                indices_.emplace(assetID, wanted_.size());
                wanted_.push_back(&assetID);
            });
            if (bytes >= slideExportImageCacheBytes) break;
        }
        decoded_.resize(wanted_.size());
        done_.assign(wanted_.size(), false);
        const unsigned processors = std::min(slideExportUsableProcessors(), slideExportDecodingThreads);
        const std::size_t helpers = std::min<std::size_t>(processors - 1, wanted_.size());
        try {
            for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { while (decodeNext()) {} });
        } catch (const std::exception&) {
            // Fewer helpers: the drawing thread decodes the rest when it needs them.
        }
    }

    ~SlideExportDecodeAhead() {
        stopped_ = true;
        for (auto& helper : helpers_) helper.join();
    }

    SlideExportDecodeAhead(const SlideExportDecodeAhead&) = delete;
    SlideExportDecodeAhead& operator=(const SlideExportDecodeAhead&) = delete;

    // Puts the pictures of `slide` decoded ahead into `images`, waiting for those being decoded.
    void prepare(const LayoutSlide& slide, SlideImageCache& images) {
        forEachPicture(slide, [&](const std::string& assetID) {
            auto found = indices_.find(assetID);
            if (found == indices_.end()) return;
            const std::size_t index = found->second;
            while (!isDone(index) && decodeNext()) {
            }
            std::unique_lock lock(mutex_);
            finished_.wait(lock, [&] { return bool(done_[index]); });
            // Handed over once: the cache owns it from here, and may drop it as it drops others.
            if (decoded_[index]) images.emplace(*wanted_[index], std::move(decoded_[index]));
        });
    }

private:
    // Every asset a slide draws a picture of, in drawing order: its background's, then each node's
    // picture fill and picture.
    template <class Visit>
    static void forEachPicture(const LayoutSlide& slide, Visit&& visit) {
        if (slide.backgroundPicture) visit(slide.backgroundPicture->assetID);
        for (const LayoutNode& node : slide.nodes) {
            if (node.pictureFill) visit(node.pictureFill->assetID);
            if (const auto* image = node.content.asImage()) visit(image->assetID);
        }
    }

    bool isDone(std::size_t index) {
        std::lock_guard lock(mutex_);
        return done_[index];
    }

    // Decodes the next picture nobody has taken; false when none is left or the export ended.
    bool decodeNext() {
        if (stopped_) return false;
        const std::size_t index = next_++;
        if (index >= wanted_.size()) return false;
        std::shared_ptr<const ImageSurface> surface;
        try {
            surface = SlideRenderer::decodedImage(*wanted_[index], document_.assets);
        } catch (...) {
            surface = nullptr;  // drawing decodes it again and fails as it does without this
        }
        std::lock_guard lock(mutex_);
        decoded_[index] = std::move(surface);
        done_[index] = true;
        finished_.notify_all();
        return true;
    }

    const LayoutDocument& document_;
    std::vector<const std::string*> wanted_;
    std::map<std::string_view, std::size_t> indices_;
    std::vector<std::shared_ptr<const ImageSurface>> decoded_;  // guarded by mutex_
    std::vector<bool> done_;                                    // guarded by mutex_
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::thread> helpers_;
};

bool slideExportPageSizeIsValid(const LayoutSize& size) {
    auto valid = [](double v) { return std::isfinite(v) && v > 0 && v <= largestPDFPageEdge; };
    return valid(size.width) && valid(size.height);
}

}  // namespace

PDFRenderResult detail::renderPDF(const LayoutDocument& document, bool includeHidden, const RenderOptions& options,
                                  const std::function<void(std::int64_t page)>& pageStarted) {
    checkCancellation();
    std::vector<std::int64_t> selected;
    for (std::size_t i = 0; i < document.slides.size(); ++i) {
        if (includeHidden || !document.slides[i].isHidden) selected.push_back(static_cast<std::int64_t>(i));
    }
    if (selected.empty()) throw RenderError::emptyDocument();
    for (auto index : selected) {
        if (!slideExportPageSizeIsValid(document.slides[static_cast<std::size_t>(index)].size)) {
            throw RenderError::invalidSize();
        }
    }

    PDFRenderResult result;
    {
        SlideExportPDF pdf;
        const LayoutSize& first = document.slides[static_cast<std::size_t>(selected.front())].size;
        pdf.surface = cairo_pdf_surface_create_for_stream(slideExportWrite, &result.data, first.width, first.height);
        pdf.context = cairo_create(pdf.surface);
        if (pdf.failed()) throw RenderError::outputUnavailable();
        if (!document.title.empty()) {
            cairo_pdf_surface_set_metadata(pdf.surface, CAIRO_PDF_METADATA_TITLE, document.title.c_str());
        }
        cairo_pdf_surface_set_metadata(pdf.surface, CAIRO_PDF_METADATA_CREATOR, "Tarnlight");
        GraphicsContext context(pdf.context);

        SlideImageCache images;
        // One cache for the document: a shadow met again on another page is blurred and embedded once.
        RasterShadowCache shadows;
        SlideExportDecodeAhead ahead(document, selected);
        std::int64_t page = 0;
        for (auto index : selected) {
            checkCancellation();
            if (slideExportImageBytes(images) > slideExportImageCacheBytes) images.clear();
            const LayoutSlide& slide = document.slides[static_cast<std::size_t>(index)];
            ahead.prepare(slide, images);
            cairo_pdf_surface_set_size(pdf.surface, slide.size.width, slide.size.height);
            if (pageStarted) pageStarted(page);
            auto notices = SlideRenderer::drawSlide(slide, document.assets, context, false, options.textLayoutPolicy,
                                                    std::nullopt, true, &images, &shadows);
            for (auto& notice : notices) result.notices.push_back({slide.id, index, std::move(notice)});
            cairo_show_page(pdf.context);
            // cairo's errors stick: a page it could not draw fails the export rather than come out blank.
            if (pdf.failed()) throw RenderError::outputUnavailable();
            ++page;
        }
        cairo_surface_finish(pdf.surface);
        if (pdf.failed()) throw RenderError::outputUnavailable();
    }
    checkCancellation();
    if (result.data.empty()) throw RenderError::outputUnavailable();
    result.pageCount = static_cast<std::int64_t>(selected.size());
    return result;
}

PDFRenderResult renderPDF(const LayoutDocument& document, bool includeHidden, const RenderOptions& options) {
    return detail::renderPDF(document, includeHidden, options, nullptr);
}

PNGRenderResult renderPNG(const LayoutSlide& slide, const SlideAssets& assets, const RenderOptions& options,
                          double scale) {
    double width = slide.size.width * scale;
    double height = slide.size.height * scale;
    if (!std::isfinite(scale) || !(scale > 0) || !(slide.size.width > 0) || !(slide.size.height > 0) ||
        !(width <= largestPNGEdge) || !(height <= largestPNGEdge)) {
        throw RenderError::invalidSize();
    }
    int pw = static_cast<int>(std::ceil(width));
    int ph = static_cast<int>(std::ceil(height));
    std::optional<ImageSurface> surface;
    try {
        surface.emplace(pw, ph);
    } catch (const std::exception&) {
        throw RenderError::bitmapUnavailable();
    }
    PNGRenderResult result;
    {
        std::optional<GraphicsContext> context;
        try {
            context.emplace(*surface);
        } catch (const std::exception&) {
            throw RenderError::bitmapUnavailable();
        }
        context->scale(scale, scale);
        result.notices =
            SlideRenderer::drawSlide(slide, assets, *context, false, options.textLayoutPolicy, std::nullopt, false);
        if (cairo_status(context->cairoContext()) != CAIRO_STATUS_SUCCESS) throw RenderError::bitmapUnavailable();
    }
    cairo_surface_t* target = surface->cairoSurface();
    cairo_surface_flush(target);
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) throw RenderError::bitmapUnavailable();

    // Straight RGBA from cairo's premultiplied native-endian ARGB.
    Pixels pixels;
    pixels.size = {pw, ph};
    pixels.bands = 4;
    pixels.data.resize(std::size_t(pw) * std::size_t(ph) * 4);
    const unsigned char* data = cairo_image_surface_get_data(target);
    int stride = cairo_image_surface_get_stride(target);
    std::uint8_t* out = pixels.data.data();
    for (int y = 0; y < ph; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < pw; ++x, out += 4) {
            std::uint32_t argb = row[x];
            std::uint32_t a = argb >> 24;
            auto straight = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
            out[0] = static_cast<std::uint8_t>(straight((argb >> 16) & 0xFF));
            out[1] = static_cast<std::uint8_t>(straight((argb >> 8) & 0xFF));
            out[2] = static_cast<std::uint8_t>(straight(argb & 0xFF));
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    Image image;
    try {
        image = Image::fromPixels(pixels);
    } catch (const std::exception&) {
        throw RenderError::bitmapUnavailable();
    }
    auto encoded = ImageEncoder::standard().encode(image, EncodedImageType::png, 1);
    if (!encoded || encoded->empty()) throw RenderError::outputUnavailable();
    result.data = std::move(*encoded);
    return result;
}

}  // namespace quillary::layout
