/*
 * Turns UTF-16 match ranges into poppler highlight annotations and takes them off again. The
 * page's UTF-8 text is first decoded into characters with UTF-16 offsets, which are paired by
 * index with the page's character boxes. Each range then walks those characters, uniting boxes
 * until a line end, and every finished line becomes one annotation on the page. The returned
 * highlights hold the page, the annotation and a shared removal flag, which is what the later
 * removal works from.
 */
#include "platform/pdf/pdf_search_highlights.h"

#include <poppler.h>

#include <algorithm>

#include "base/utf8.h"

namespace quillary {

namespace {

// One character of the page's text: where it starts in UTF-16 units, whether it ends a line.
struct HighlightCharacter {
    std::int64_t utf16Start = 0;
    std::int64_t utf16End = 0;
    bool lineEnd = false;
};

// Two counters run side by side: position in UTF-8 bytes and units in UTF-16 units. A value above
// 0xFFFF takes a surrogate pair, so "a😀\n" gives 0–1, 1–3 and 3–4, the last marked as a line end.
std::vector<HighlightCharacter> highlightCharacters(std::string_view text) {
    std::vector<HighlightCharacter> characters;
    std::int64_t units = 0;
    for (std::size_t position = 0; position < text.size();) {
        const utf8::Scalar scalar = utf8::decodeReplacing(text, position);
        const std::int64_t width = scalar.value > 0xFFFF ? 2 : 1;
        characters.push_back({units, units + width, scalar.value == U'\n' || scalar.value == U'\r'});
        units += width;
        position += scalar.length;
    }
    return characters;
}

// Works on edges, since widths can't be compared directly: {10, 20, 5, 8} and {15, 18, 6, 10} give
// {10, 18, 11, 10}.
PDFRect highlightUnion(const PDFRect& a, const PDFRect& b) {
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    const double right = std::max(a.x + a.width, b.x + b.width);
    const double bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

}  // namespace

std::int64_t PDFPage::annotationCount() const {
    // The list is built for this call and counts annotations of every kind, not just search
    // highlights; it has to go back through poppler's own free function.
    GList* mapping = poppler_page_get_annot_mapping(page_.get());
    const std::int64_t count = g_list_length(mapping);
    poppler_page_free_annot_mapping(mapping);
    return count;
}

PDFRect PDFSearchHighlight::annotationRect() const {
    PopplerRectangle rect{};
    poppler_annot_get_rectangle(annotation_.get(), &rect);
    // Taking the minimum and the absolute difference gives a non-negative size whichever two
    // opposite corners the rectangle holds.
    return {std::min(rect.x1, rect.x2), std::min(rect.y1, rect.y2), std::abs(rect.x2 - rect.x1),
            std::abs(rect.y2 - rect.y1)};
}

std::vector<PDFSearchHighlight> addSearchHighlights(const PDFPage& page, std::span<const PDFTextRange> ranges) {
    std::vector<PDFSearchHighlight> added;
    const std::string text = page.text();
    if (text.empty() || ranges.empty()) return added;
    const std::vector<HighlightCharacter> characters = highlightCharacters(text);
    const std::vector<PDFRect> boxes = page.characterBoxes();
    // The text and its layout come from the same pass of poppler, one box per character; should
    // they ever differ, only the characters with a box count.
    const std::size_t count = std::min(characters.size(), boxes.size());
    if (count == 0) return added;
    const std::int64_t textUnits = characters.back().utf16End;

    gdouble pageWidth = 0;
    gdouble pageHeight = 0;
    poppler_page_get_size(page.page_.get(), &pageWidth, &pageHeight);
    PopplerDocument* document = page.document_.get();
    if (!document) return added;

    auto addLine = [&](const PDFRect& line) {
        const PDFRect bounds{line.x - 1, line.y - 1, line.width + 2, line.height + 2};
        // Written as a negated comparison so that a NaN size is turned away too.
        if (!(bounds.width > 0 && bounds.height > 0)) return;
        // Annotations are placed in PDF units from the shown page's bottom-left corner, y upwards.
        PopplerRectangle rect{bounds.x, pageHeight - bounds.y - bounds.height, bounds.x + bounds.width,
                              pageHeight - bounds.y};
        // Corner order is upper left, upper right, lower left, lower right; y2 is the upper edge
        // here because y grows upwards.
        PopplerQuadrilateral quad{{rect.x1, rect.y2}, {rect.x2, rect.y2}, {rect.x1, rect.y1}, {rect.x2, rect.y1}};
        GArray* quads = g_array_sized_new(FALSE, FALSE, sizeof(PopplerQuadrilateral), 1);
        g_array_append_val(quads, quad);
        PopplerAnnot* annotation = poppler_annot_text_markup_new_highlight(document, &rect, quads);
        // Released before the null check, so the early return doesn't leak the array.
        g_array_unref(quads);
        if (!annotation) return;
        // The yellow of the renderer's marks.
        PopplerColor yellow{65535, 52428, 0};
        poppler_annot_set_color(annotation, &yellow);
        poppler_annot_markup_set_opacity(POPPLER_ANNOT_MARKUP(annotation), 0.5);
        poppler_page_add_annot(page.page_.get(), annotation);
        PDFSearchHighlight highlight;
        highlight.page_ = page;
        // The pointer takes over the reference the constructor returned, and copies of the
        // highlight share it; the last one to go releases it.
        highlight.annotation_ =
            std::shared_ptr<PopplerAnnot>(annotation, [](PopplerAnnot* held) { g_object_unref(held); });
        highlight.removed_ = std::make_shared<bool>(false);
        highlight.bounds_ = bounds;
        added.push_back(std::move(highlight));
    };

    for (const PDFTextRange& range : ranges) {
        // Empty, reversed and out-of-text ranges are skipped without stopping the others. An upper
        // bound equal to textUnits is valid, as the range is half-open.
        if (range.lowerBound < 0 || range.upperBound <= range.lowerBound || range.upperBound > textUnits) continue;
        std::optional<PDFRect> line;
        for (std::size_t i = 0; i < count; ++i) {
            const HighlightCharacter& character = characters[i];
            // A character counts when any part of it overlaps the range, so a range covering half
            // a surrogate pair still marks the whole character. Offsets only ascend, which is why
            // the loop may stop at the first character past the end.
            if (character.utf16End <= range.lowerBound) continue;
            if (character.utf16Start >= range.upperBound) break;
            if (character.lineEnd) {
                // With "\r\n" the second character finds no open line and adds nothing. Without
                // the reset, one rectangle would stretch over both lines.
                if (line) addLine(*line);
                line.reset();
                continue;
            }
            const PDFRect& box = boxes[i];
            if (!(box.width > 0 && box.height > 0)) continue;
            line = line ? highlightUnion(*line, box) : box;
        }
        // A match that doesn't end in a line end still has its last line open here.
        if (line) addLine(*line);
    }
    return added;
}

void removeSearchHighlights(std::span<const PDFSearchHighlight> highlights) {
    for (const PDFSearchHighlight& highlight : highlights) {
        // The flag is read through the shared pointer, so a copy of a highlight already removed is
        // skipped, as is a default-constructed one.
        if (!highlight.annotation_ || !highlight.page_.page_ || !highlight.removed_ || *highlight.removed_) continue;
        poppler_page_remove_annot(highlight.page_.page_.get(), highlight.annotation_.get());
        *highlight.removed_ = true;
    }
}

}  // namespace quillary
