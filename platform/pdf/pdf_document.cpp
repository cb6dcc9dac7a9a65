#include "platform/pdf/pdf_document.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

std::shared_ptr<PopplerDocument> owned(PopplerDocument* document) {
    return std::shared_ptr<PopplerDocument>(document, [](PopplerDocument* held) { g_object_unref(held); });
}

[[noreturn]] void throwOpenError(GError* error) {
    const bool locked = error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
    const std::string message = error && error->message ? error->message : "The PDF document could not be opened.";
    if (error) g_error_free(error);
    throw locked ? PDFError::locked(message) : PDFError::damaged(message);
}

std::optional<std::string> taken(gchar* text) {
    if (!text) return std::nullopt;
    std::string result(text);
    g_free(text);
    return result;
}

}  // namespace

PDFDocument PDFDocument::open(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    if (!uri) throwOpenError(error);
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!document) throwOpenError(error);
    PDFDocument result;
    result.document_ = owned(document);
    return result;
}

PDFDocument PDFDocument::open(Bytes data) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
    g_bytes_unref(bytes);  // the document keeps its own reference
    if (!document) throwOpenError(error);
    PDFDocument result;
    result.document_ = owned(document);
    return result;
}

std::int64_t PDFDocument::pageCount() const { return poppler_document_get_n_pages(document_.get()); }

std::optional<PDFPage> PDFDocument::page(std::int64_t index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    PopplerPage* page = poppler_document_get_page(document_.get(), static_cast<int>(index));
    if (!page) return std::nullopt;
    PDFPage result;
    result.page_ = std::shared_ptr<PopplerPage>(page, [](PopplerPage* held) { g_object_unref(held); });
    return result;
}

std::optional<std::string> PDFDocument::title() const { return taken(poppler_document_get_title(document_.get())); }

std::optional<std::string> PDFDocument::author() const { return taken(poppler_document_get_author(document_.get())); }

namespace {

// The page index a go-to destination leads to, named destinations looked up in the document.
std::optional<std::int64_t> outlineDestinationPage(PopplerDocument* document, const PopplerDest* dest) {
    if (!dest) return std::nullopt;
    int pageNumber = dest->page_num;  // from 1
    if (dest->type == POPPLER_DEST_NAMED) {
        if (!dest->named_dest) return std::nullopt;
        PopplerDest* found = poppler_document_find_dest(document, dest->named_dest);
        if (!found) return std::nullopt;
        pageNumber = found->page_num;
        poppler_dest_free(found);
    }
    if (pageNumber < 1) return std::nullopt;
    return static_cast<std::int64_t>(pageNumber) - 1;
}

PDFOutlineItem outlineItemOf(PopplerDocument* document, PopplerIndexIter* iterator, std::int64_t depth) {
    PDFOutlineItem item;
    item.depth = depth;
    PopplerAction* action = poppler_index_iter_get_action(iterator);
    if (!action) return item;
    if (action->any.title && *action->any.title) item.label = std::string(action->any.title);
    // An outline item's own destination reaches us as a go-to action too.
    if (action->type == POPPLER_ACTION_GOTO_DEST) item.pageIndex = outlineDestinationPage(document, action->goto_dest.dest);
    poppler_action_free(action);
    return item;
}

}  // namespace

std::vector<PDFOutlineItem> PDFDocument::outline() const {
    std::vector<PDFOutlineItem> items;
    PopplerDocument* document = document_.get();
    PopplerIndexIter* top = poppler_index_iter_new(document);
    if (!top) return items;
    const std::int64_t pages = pageCount();
    // The iterators from the top level down to the level being read; each one stands on the item
    // being visited at its level.
    std::vector<PopplerIndexIter*> levels{top};
    while (!levels.empty()) {
        PopplerIndexIter* iterator = levels.back();
        PDFOutlineItem item = outlineItemOf(document, iterator, static_cast<std::int64_t>(levels.size()));
        if (item.pageIndex && *item.pageIndex >= pages) item.pageIndex.reset();
        items.push_back(std::move(item));
        if (static_cast<std::int64_t>(items.size()) >= maximumOutlineItems) break;
        if (static_cast<std::int64_t>(levels.size()) < maximumOutlineDepth) {
            if (PopplerIndexIter* child = poppler_index_iter_get_child(iterator)) {
                levels.push_back(child);
                continue;
            }
        }
        // No children: on to the next sibling, climbing while a level is done.
        while (!levels.empty() && !poppler_index_iter_next(levels.back())) {
            poppler_index_iter_free(levels.back());
            levels.pop_back();
        }
    }
    for (PopplerIndexIter* iterator : levels) poppler_index_iter_free(iterator);
    return items;
}

PageSize PDFPage::size() const {
    PageSize size;
    poppler_page_get_size(page_.get(), &size.width, &size.height);
    return size;
}

std::optional<PixelSize> PDFPage::renderedSize(PageSize box, std::int64_t maxWidth, std::int64_t maxHeight) {
    if (!(box.width > 0 && box.height > 0) || maxWidth < 1 || maxHeight < 1) return std::nullopt;
    const double scale =
        std::min(static_cast<double>(maxWidth) / box.width, static_cast<double>(maxHeight) / box.height);
    return PixelSize{static_cast<std::int64_t>(std::clamp<double>(std::lround(box.width * scale), 1, maxWidth)),
                     static_cast<std::int64_t>(std::clamp<double>(std::lround(box.height * scale), 1, maxHeight))};
}

std::optional<Image> PDFPage::render(std::int64_t maxWidth, std::int64_t maxHeight) const {
    const PageSize box = size();
    const std::optional<PixelSize> fitted = renderedSize(box, maxWidth, maxHeight);
    if (!fitted) return std::nullopt;
    const int width = static_cast<int>(fitted->width);
    const int height = static_cast<int>(fitted->height);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_scale(context, width / box.width, height / box.height);
    poppler_page_render(page_.get(), context);
    const bool drawn = cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    cairo_surface_flush(surface);
    if (!drawn || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }

    Pixels pixels;
    pixels.size = {width, height};
    pixels.bands = 3;
    pixels.data.resize(static_cast<std::size_t>(width) * height * 3);
    const unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(rows + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* out = pixels.data.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = row[x];  // 0x00RRGGBB in native order
            out[x * 3] = static_cast<std::uint8_t>(pixel >> 16);
            out[x * 3 + 1] = static_cast<std::uint8_t>(pixel >> 8);
            out[x * 3 + 2] = static_cast<std::uint8_t>(pixel);
        }
    }
    cairo_surface_destroy(surface);
    return Image::fromPixels(pixels);
}

}  // namespace quillary
