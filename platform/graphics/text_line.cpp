#include "platform/graphics/text_line.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "base/utf8.h"
#include "platform/graphics/graphics_context.h"

namespace quillary {

namespace {

template <class T>
struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPointer = std::unique_ptr<T, GObjectDeleter<T>>;

struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

// FreeType refuses faces above 65,535 pixels per em, and cairo then keeps that face in error for
// the rest of the process (every later text in it fails to draw): sizes are set at most 16,384 pt,
// and a line is drawn only while it stays below the limit in device pixels.
constexpr double kTextLineLargestSize = 16384;
constexpr double kTextLineLargestDrawnPixels = 60000;

double usableSize(double size) {
    if (!std::isfinite(size) || size <= 0) return 0;
    return std::min(size, kTextLineLargestSize);
}

// The Frobenius norm of the user-to-device matrix bounds both scales cairo hands FreeType.
bool textLineDrawable(cairo_t* context, double size) {
    cairo_matrix_t matrix;
    cairo_get_matrix(context, &matrix);
    const double norm =
        std::sqrt(matrix.xx * matrix.xx + matrix.xy * matrix.xy + matrix.yx * matrix.yx + matrix.yy * matrix.yy);
    return std::isfinite(norm) && size * norm < kTextLineLargestDrawnPixels;
}

}  // namespace

struct TextLine::Layout {
    GObjectPointer<PangoContext> context;
    GObjectPointer<PangoLayout> layout;
    double size = 0;  // as set
};

TextLine::TextLine(std::string_view text, const TextLineStyle& style) : layout_(std::make_unique<Layout>()) {
    // The default font map belongs to the calling thread, so lines may be set on several threads.
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    layout_->context.reset(pango_font_map_create_context(fontMap));
    if (!layout_->context) throw std::bad_alloc();
    PangoContext* context = layout_->context.get();

    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    if (!style.language.empty()) {
        pango_context_set_language(context, pango_language_from_string(style.language.c_str()));
    }

    layout_->layout.reset(pango_layout_new(context));
    if (!layout_->layout) throw std::bad_alloc();
    PangoLayout* layout = layout_->layout.get();

    std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> description(pango_font_description_new());
    pango_font_description_set_family(description.get(), style.family.c_str());
    layout_->size = usableSize(style.size);
    pango_font_description_set_absolute_size(description.get(), layout_->size * PANGO_SCALE);
    pango_layout_set_font_description(layout, description.get());
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    // A size pango cannot set leaves the line empty rather than at some default size.
    std::string valid = usableSize(style.size) > 0 ? utf8::repaired(text) : std::string();
    pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));

    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line) {
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        width_ = static_cast<double>(logical.width) / PANGO_SCALE;
        ascent_ = static_cast<double>(-logical.y) / PANGO_SCALE;
        descent_ = static_cast<double>(logical.height + logical.y) / PANGO_SCALE;
    }
}

TextLine::~TextLine() = default;
TextLine::TextLine(TextLine&&) noexcept = default;
TextLine& TextLine::operator=(TextLine&&) noexcept = default;

void TextLine::draw(GraphicsContext& context, GraphicsPoint origin, const GraphicsColor& color) const {
    if (std::isnan(color.red) || std::isnan(color.green) || std::isnan(color.blue) || std::isnan(color.alpha)) return;
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) return;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_->layout.get(), 0);
    if (!line) return;
    cairo_t* cr = context.cairoContext();
    if (!textLineDrawable(cr, layout_->size)) return;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout_line(cr, line);
    cairo_restore(cr);
}

}  // namespace quillary
