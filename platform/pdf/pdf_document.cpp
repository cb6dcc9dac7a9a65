#include "platform/pdf/pdf_document.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <numeric>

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

PDFDocument PDFDocument::adopt(PopplerDocument* document, PDFSource source) {
    PDFDocument result;
    result.document_ = owned(document);
    result.source_ = std::move(source);
    result.shownPages_.resize(static_cast<std::size_t>(std::max(0, poppler_document_get_n_pages(document))));
    std::iota(result.shownPages_.begin(), result.shownPages_.end(), 0);
    return result;
}

PDFDocument PDFDocument::open(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (absolute.empty()) absolute = path;
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
    if (!uri) throwOpenError(error);
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!document) throwOpenError(error);
    return adopt(document, std::move(absolute));
}

PDFDocument PDFDocument::open(Bytes data) { return open(PDFSource(std::make_shared<const Bytes>(std::move(data)))); }

PDFDocument PDFDocument::open(const PDFSource& source) {
    if (const auto* path = std::get_if<std::filesystem::path>(&source)) return open(*path);
    const std::shared_ptr<const Bytes>& data = std::get<std::shared_ptr<const Bytes>>(source);
    if (!data) throw PDFError::damaged("There are no bytes to read the PDF document from.");
    // poppler reads the shared bytes in place; the GBytes holds them as long as the document does.
    auto* holder = new std::shared_ptr<const Bytes>(data);
    GBytes* bytes = g_bytes_new_with_free_func(
        data->data(), data->size(), [](gpointer held) { delete static_cast<std::shared_ptr<const Bytes>*>(held); },
        holder);
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
    g_bytes_unref(bytes);  // the document keeps its own reference
    if (!document) throwOpenError(error);
    return adopt(document, source);
}

std::int64_t PDFDocument::pageCount() const { return static_cast<std::int64_t>(shownPages_.size()); }

std::optional<PDFPage> PDFDocument::page(std::int64_t index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    PopplerPage* page = poppler_document_get_page(document_.get(), shownPages_[static_cast<std::size_t>(index)]);
    if (!page) return std::nullopt;
    PDFPage result;
    result.page_ = std::shared_ptr<PopplerPage>(page, [](PopplerPage* held) { g_object_unref(held); });
    result.document_ = document_;
    result.index_ = index;
    return result;
}

void PDFDocument::removeHiddenPages(std::span<const std::int64_t> hidden) {
    std::vector<std::int64_t> numbers(hidden.begin(), hidden.end());
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Going down from the highest number, a removal never moves the pages below it, so every
    // number still names its page as it stood before the call: mark them, then close the gaps once.
    std::vector<bool> removed(shownPages_.size(), false);
    std::int64_t left = pageCount();
    for (std::int64_t number : numbers) {
        if (number < 0 || number >= left || left <= 1) continue;
        removed[static_cast<std::size_t>(number)] = true;
        --left;
    }
    std::size_t kept = 0;
    for (std::size_t index = 0; index < shownPages_.size(); ++index) {
        if (!removed[index]) shownPages_[kept++] = shownPages_[index];
    }
    shownPages_.resize(kept);
}

std::optional<std::int64_t> PDFDocument::shownIndex(std::int64_t filePage) const {
    const auto found = std::lower_bound(shownPages_.begin(), shownPages_.end(), filePage);
    if (found == shownPages_.end() || *found != filePage) return std::nullopt;
    return found - shownPages_.begin();
}

std::optional<std::string> PDFDocument::title() const { return taken(poppler_document_get_title(document_.get())); }

std::optional<std::string> PDFDocument::author() const { return taken(poppler_document_get_author(document_.get())); }

bool PDFDocument::allowsPrinting() const {
    return (poppler_document_get_permissions(document_.get()) & POPPLER_PERMISSIONS_OK_TO_PRINT) != 0;
}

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
    // The iterators from the top level down to the level being read; each one stands on the item
    // being visited at its level.
    std::vector<PopplerIndexIter*> levels{top};
    while (!levels.empty()) {
        PopplerIndexIter* iterator = levels.back();
        PDFOutlineItem item = outlineItemOf(document, iterator, static_cast<std::int64_t>(levels.size()));
        if (item.pageIndex) item.pageIndex = shownIndex(*item.pageIndex);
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

namespace {

PDFRect pdfRectOf(const PopplerRectangle& box) {
    return {std::min(box.x1, box.x2), std::min(box.y1, box.y2), std::abs(box.x2 - box.x1), std::abs(box.y2 - box.y1)};
}

}  // namespace

PDFRect PDFPage::cropBox() const {
    PopplerRectangle box{};
    poppler_page_get_crop_box(page_.get(), &box);
    return pdfRectOf(box);
}

void PDFPage::draw(cairo_t* context) const { poppler_page_render(page_.get(), context); }

void PDFPage::drawForPrinting(cairo_t* context) const { poppler_page_render_for_printing(page_.get(), context); }

std::string PDFPage::text() const { return taken(poppler_page_get_text(page_.get())).value_or(std::string()); }

std::vector<PDFRect> PDFPage::characterBoxes() const {
    PopplerRectangle* boxes = nullptr;
    guint count = 0;
    std::vector<PDFRect> result;
    if (poppler_page_get_text_layout(page_.get(), &boxes, &count)) {
        result.reserve(count);
        for (guint i = 0; i < count; ++i) result.push_back(pdfRectOf(boxes[i]));
    }
    g_free(boxes);
    return result;
}

std::int64_t PDFPage::characterCount() const { return static_cast<std::int64_t>(characterBoxes().size()); }

std::optional<std::int64_t> PDFPage::characterIndex(PDFPoint point) const {
    const std::vector<PDFRect> boxes = characterBoxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const PDFRect& box = boxes[i];
        // The boxes that stand for line ends have no area: no point is on them.
        if (box.width > 0 && box.height > 0 && point.x >= box.x && point.x <= box.x + box.width && point.y >= box.y &&
            point.y <= box.y + box.height) {
            return static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

std::vector<PDFRect> PDFPage::selectionRegion(const PDFRect& selection) const {
    if (!std::isfinite(selection.x) || !std::isfinite(selection.y) || !std::isfinite(selection.width) ||
        !std::isfinite(selection.height)) {
        return {};
    }
    PopplerRectangle corners{selection.x, selection.y, selection.x + selection.width, selection.y + selection.height};
    // The list form keeps the rectangles in points; the region form rounds them to whole units.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GList* region = poppler_page_get_selection_region(page_.get(), 1.0, POPPLER_SELECTION_GLYPH, &corners);
    std::vector<PDFRect> result;
    for (GList* item = region; item; item = item->next) {
        const PDFRect rect = pdfRectOf(*static_cast<const PopplerRectangle*>(item->data));
        if (rect.width > 0 && rect.height > 0) result.push_back(rect);
    }
    poppler_page_selection_region_free(region);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return result;
}

std::string PDFPage::selectedText(const PDFRect& selection) const {
    if (!std::isfinite(selection.x) || !std::isfinite(selection.y) || !std::isfinite(selection.width) ||
        !std::isfinite(selection.height)) {
        return {};
    }
    PopplerRectangle corners{selection.x, selection.y, selection.x + selection.width, selection.y + selection.height};
    char* text = poppler_page_get_selected_text(page_.get(), POPPLER_SELECTION_GLYPH, &corners);
    std::string result = text ? text : "";
    g_free(text);
    return result;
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
