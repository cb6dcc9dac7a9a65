#include "platform/text/text_layout.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <new>

#include "base/utf8.h"
#include "platform/text/font_face.h"

namespace quillary {

namespace {

template <class T>
struct TextLayoutUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using TextLayoutObject = std::unique_ptr<T, TextLayoutUnref<T>>;

struct TextLayoutDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
using TextLayoutDescription = std::unique_ptr<PangoFontDescription, TextLayoutDescriptionFree>;

constexpr double maximumFrameWidth = 1'000'000;
constexpr double tabInterval = 28;

// Points to pango units and back (1/1024 pt in an int).
int pangoUnits(double points) {
    double units = std::round(points * PANGO_SCALE);
    if (!std::isfinite(units)) return 0;
    return int(std::clamp(units, double(INT_MIN / 2), double(INT_MAX / 2)));
}
double fromPangoUnits(int units) { return double(units) / PANGO_SCALE; }

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }
double positiveOrZero(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

// One pango font map per thread and fontconfig configuration: pango objects stay on their thread,
// and the map reads the catalog's configuration (it holds a reference, so the key stays unique).
PangoFontMap* textLayoutFontMap(FcConfig* config) {
    thread_local std::map<FcConfig*, TextLayoutObject<PangoFontMap>> maps;
    auto found = maps.find(config);
    if (found != maps.end()) return found->second.get();
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map) throw std::bad_alloc();
    if (config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    maps.emplace(config, TextLayoutObject<PangoFontMap>(map));
    return map;
}

PangoStretch stretchOf(int fontconfigWidth) {
    if (fontconfigWidth <= FC_WIDTH_ULTRACONDENSED) return PANGO_STRETCH_ULTRA_CONDENSED;
    if (fontconfigWidth <= FC_WIDTH_EXTRACONDENSED) return PANGO_STRETCH_EXTRA_CONDENSED;
    if (fontconfigWidth <= FC_WIDTH_CONDENSED) return PANGO_STRETCH_CONDENSED;
    if (fontconfigWidth < FC_WIDTH_NORMAL) return PANGO_STRETCH_SEMI_CONDENSED;
    if (fontconfigWidth == FC_WIDTH_NORMAL) return PANGO_STRETCH_NORMAL;
    if (fontconfigWidth <= FC_WIDTH_SEMIEXPANDED) return PANGO_STRETCH_SEMI_EXPANDED;
    if (fontconfigWidth <= FC_WIDTH_EXPANDED) return PANGO_STRETCH_EXPANDED;
    if (fontconfigWidth <= FC_WIDTH_EXTRAEXPANDED) return PANGO_STRETCH_EXTRA_EXPANDED;
    return PANGO_STRETCH_ULTRA_EXPANDED;
}

// Font sizes pango can represent.
double usableFontSize(double size) { return std::isfinite(size) && size > 0 ? std::min(size, 100000.0) : 0; }

// The pango description that makes fontconfig pick exactly this face.
TextLayoutDescription describe(const Font& font) {
    TextLayoutDescription description(pango_font_description_new());
    if (!description) throw std::bad_alloc();
    const FontFace& face = *font.face();
    pango_font_description_set_family(description.get(), face.familyNames.front().c_str());
    pango_font_description_set_weight(description.get(), PangoWeight(std::lround(FcWeightToOpenTypeDouble(face.weight))));
    pango_font_description_set_style(description.get(), face.slant == FC_SLANT_ITALIC    ? PANGO_STYLE_ITALIC
                                                        : face.slant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE
                                                                                         : PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(description.get(), stretchOf(face.width));
    pango_font_description_set_absolute_size(description.get(), usableFontSize(font.size()) * PANGO_SCALE);
    return description;
}

bool isParagraphBreak(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == 0x2029; }

struct ParagraphSpan {
    std::size_t start = 0;
    std::size_t contentEnd = 0;  // where the break starts
    std::size_t end = 0;         // after the break
};

std::vector<ParagraphSpan> paragraphsOf(const std::u16string& text) {
    std::vector<ParagraphSpan> paragraphs;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isParagraphBreak(text[i])) continue;
        std::size_t end = i + 1;
        if (text[i] == u'\r' && end < text.size() && text[end] == u'\n') ++end;
        paragraphs.push_back({start, i, end});
        start = end;
        i = end - 1;
    }
    // A text ending with a break has no further paragraph to lay out.
    if (start < text.size()) paragraphs.push_back({start, text.size(), text.size()});
    return paragraphs;
}

// UTF-8 of a UTF-16 range with the UTF-16 offset of every byte (and of the end).
struct MappedUTF8 {
    std::string text;
    std::vector<std::size_t> utf16At;
};

MappedUTF8 mappedUTF8(std::u16string_view utf16, std::size_t base) {
    MappedUTF8 mapped;
    mapped.text.reserve(utf16.size() * 3);
    mapped.utf16At.reserve(utf16.size() * 3 + 1);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::size_t before = mapped.text.size();
        std::size_t at = base + i;
        char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] < 0xE000) {
            utf8::append(mapped.text, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            utf8::append(mapped.text, 0xFFFD);
        } else {
            utf8::append(mapped.text, unit);
        }
        mapped.utf16At.insert(mapped.utf16At.end(), mapped.text.size() - before, at);
    }
    mapped.utf16At.push_back(base + utf16.size());
    return mapped;
}

void insertAttribute(PangoAttrList* list, PangoAttribute* attribute, std::size_t from, std::size_t to) {
    if (!attribute) throw std::bad_alloc();
    attribute->start_index = guint(from);
    attribute->end_index = guint(to);
    pango_attr_list_insert(list, attribute);
}

guint16 colorComponent(double value) {
    return guint16(std::lround(std::clamp(finiteOr(value, 0), 0.0, 1.0) * 65535));
}

}  // namespace

struct TextLayout::Impl {
    TextLayoutObject<PangoContext> context;
    std::vector<TextLayoutObject<PangoLayout>> layouts;
    std::vector<PangoLayoutLine*> lines;  // owned by the layouts
    std::optional<Font> defaultFont;
    TextLayoutDescription defaultDescription;
    std::map<std::pair<PangoFont*, const FontFace*>, std::optional<Font>> fonts;

    // Our font for a glyph run: the requested one when pango loaded its face, else pango's face at
    // the requested size.
    std::optional<Font> fontFor(PangoFont* pangoFont, const std::optional<Font>& requested) {
        const FontFace* requestedFace = requested ? requested->face().get() : nullptr;
        auto key = std::make_pair(pangoFont, requestedFace);
        if (auto found = fonts.find(key); found != fonts.end()) {
            if (found->second && requested && found->second->face() == requested->face()) return requested;
            if (found->second && requested) return found->second->withSize(requested->size());
            return found->second;
        }
        std::optional<Font> font;
        if (pangoFont && PANGO_IS_FC_FONT(pangoFont)) {
            FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(pangoFont));
            FcChar8* file = nullptr;
            int index = 0;
            if (pattern && FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
                double size = requested ? requested->size() : 12;
                if (requested && requested->file() == reinterpret_cast<const char*>(file) &&
                    requested->faceIndex() == index) {
                    font = requested;
                } else if (auto face = FontFace::open(pattern)) {
                    font = Font(face, size);
                }
            }
        }
        fonts.emplace(key, font);
        return font;
    }
};

TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

TextLayout::TextLayout(const AttributedText& text, double width, const FontCatalog& catalog)
    : impl_(std::make_unique<Impl>()) {
    if (!std::isfinite(width) || width <= 0) width = 1;
    width = std::min(width, maximumFrameWidth);
    const int frameWidth = pangoUnits(width);

    impl_->context.reset(pango_font_map_create_context(textLayoutFontMap(catalog.configuration())));
    if (!impl_->context) throw std::bad_alloc();
    PangoContext* context = impl_->context.get();
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 72);
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);

    impl_->defaultFont = catalog.userInterface("", 12);
    if (impl_->defaultFont) {
        impl_->defaultDescription = describe(*impl_->defaultFont);
    } else {
        impl_->defaultDescription.reset(pango_font_description_from_string("sans-serif"));
        pango_font_description_set_absolute_size(impl_->defaultDescription.get(), 12 * PANGO_SCALE);
    }

    PangoTabArray* tabs = pango_tab_array_new_with_positions(1, FALSE, PANGO_TAB_LEFT, pangoUnits(tabInterval));
    if (!tabs) throw std::bad_alloc();
    std::unique_ptr<PangoTabArray, void (*)(PangoTabArray*)> tabArray(tabs, pango_tab_array_free);

    const std::u16string& whole = text.text();
    auto paragraphs = paragraphsOf(whole);
    double y = 0;
    double widest = 0;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const ParagraphSpan& span = paragraphs[p];
        ParagraphStyle style = text.attributesAt(span.start).paragraphStyle.value_or(ParagraphStyle{});
        const int firstIndent = pangoUnits(positiveOrZero(style.firstLineHeadIndent));
        const int headIndent = pangoUnits(positiveOrZero(style.headIndent));
        const int offset = std::min(std::min(firstIndent, headIndent), frameWidth - 1);

        MappedUTF8 mapped = mappedUTF8(std::u16string_view(whole).substr(span.start, span.contentEnd - span.start),
                                       span.start);
        TextLayoutObject<PangoLayout> layoutObject(pango_layout_new(context));
        if (!layoutObject) throw std::bad_alloc();
        PangoLayout* layout = layoutObject.get();
        pango_layout_set_auto_dir(layout, FALSE);
        pango_layout_set_font_description(layout, impl_->defaultDescription.get());
        pango_layout_set_tabs(layout, tabArray.get());
        pango_layout_set_indent(layout, firstIndent - headIndent);
        if (style.wrap) {
            pango_layout_set_width(layout, std::max(1, frameWidth - offset));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_alignment(layout, style.alignment == TextAlignment::centre  ? PANGO_ALIGN_CENTER
                                               : style.alignment == TextAlignment::right ? PANGO_ALIGN_RIGHT
                                                                                         : PANGO_ALIGN_LEFT);
            pango_layout_set_justify(layout, style.alignment == TextAlignment::justified);
        } else {
            pango_layout_set_width(layout, -1);
        }

        PangoAttrList* attributes = pango_attr_list_new();
        if (!attributes) throw std::bad_alloc();
        std::unique_ptr<PangoAttrList, void (*)(PangoAttrList*)> attributeList(attributes, pango_attr_list_unref);
        std::size_t byte = 0;
        for (const auto& run : text.runs()) {
            std::size_t from = std::max(run.start, span.start);
            std::size_t to = std::min(run.start + run.length, span.contentEnd);
            if (from >= to) continue;
            std::size_t fromByte = byte;
            while (fromByte < mapped.text.size() && mapped.utf16At[fromByte] < from) ++fromByte;
            std::size_t toByte = fromByte;
            while (toByte < mapped.text.size() && mapped.utf16At[toByte] < to) ++toByte;
            byte = toByte;
            if (fromByte == toByte) continue;
            const TextAttributes& attrs = run.attributes;
            if (attrs.font) {
                insertAttribute(attributes, pango_attr_font_desc_new(describe(*attrs.font).get()), fromByte, toByte);
            }
            if (attrs.color) {
                insertAttribute(attributes,
                                pango_attr_foreground_new(colorComponent(attrs.color->red),
                                                          colorComponent(attrs.color->green),
                                                          colorComponent(attrs.color->blue)),
                                fromByte, toByte);
                insertAttribute(attributes, pango_attr_foreground_alpha_new(colorComponent(attrs.color->alpha)),
                                fromByte, toByte);
            }
            if (attrs.language && !attrs.language->empty()) {
                insertAttribute(attributes,
                                pango_attr_language_new(pango_language_from_string(attrs.language->c_str())),
                                fromByte, toByte);
            }
            if (attrs.underline) {
                insertAttribute(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), fromByte, toByte);
            }
        }
        pango_layout_set_attributes(layout, attributes);
        pango_layout_set_text(layout, mapped.text.data(), int(mapped.text.size()));

        // The break's font, which counts in the last line's metrics.
        std::optional<Font> breakFont;
        if (span.end > span.contentEnd) {
            breakFont = text.attributesAt(span.contentEnd).font;
            if (!breakFont) breakFont = impl_->defaultFont;
        }

        const int lineCount = pango_layout_get_line_count(layout);
        if (lineCount > 0) y += positiveOrZero(style.spacingBefore);
        PangoLayoutIter* iterator = pango_layout_get_iter(layout);
        if (!iterator) throw std::bad_alloc();
        std::unique_ptr<PangoLayoutIter, void (*)(PangoLayoutIter*)> iteratorOwner(iterator, pango_layout_iter_free);
        for (int index = 0; index < lineCount; ++index, pango_layout_iter_next_line(iterator)) {
            PangoLayoutLine* pangoLine = pango_layout_iter_get_line_readonly(iterator);
            PangoRectangle logical{};
            pango_layout_iter_get_line_extents(iterator, nullptr, &logical);
            const bool lastLine = index + 1 == lineCount;

            TextLayoutLine line;
            std::size_t lineStartByte = std::size_t(std::max(0, pangoLine->start_index));
            std::size_t lineEndByte = std::min(mapped.text.size(), lineStartByte + std::size_t(std::max(0, pangoLine->length)));
            line.start = mapped.utf16At[std::min(lineStartByte, mapped.text.size())];
            std::size_t end = lastLine ? span.end : mapped.utf16At[lineEndByte];
            line.length = end - line.start;

            const int lineIndent = index == 0 ? firstIndent : headIndent;
            int x = logical.x + offset;
            if (!style.wrap) {
                double factor = style.alignment == TextAlignment::centre ? 0.5
                                : style.alignment == TextAlignment::right ? 1.0
                                                                          : 0.0;
                x = lineIndent + int(std::lround((frameWidth - lineIndent - logical.width) * factor));
            }
            line.x = fromPangoUnits(x);
            line.width = fromPangoUnits(logical.width);
            widest = std::max(widest, fromPangoUnits(lineIndent + logical.width));

            double ascent = 0, descent = 0, leading = 0;
            bool measured = false;
            auto measure = [&](const std::optional<Font>& font) {
                if (!font) return;
                ascent = std::max(ascent, font->ascent());
                descent = std::max(descent, font->descent());
                leading = std::max(leading, font->lineGap());
                measured = true;
            };
            for (GSList* item = pangoLine->runs; item; item = item->next) {
                auto* run = static_cast<PangoGlyphItem*>(item->data);
                std::size_t runStart = std::size_t(run->item->offset);
                std::size_t runEnd = std::min(mapped.text.size(), runStart + std::size_t(run->item->length));
                TextGlyphRun glyphRun;
                glyphRun.start = mapped.utf16At[std::min(runStart, mapped.text.size())];
                glyphRun.length = mapped.utf16At[runEnd] - glyphRun.start;
                std::optional<Font> requested = text.attributesAt(glyphRun.start).font;
                if (!requested) requested = impl_->defaultFont;
                glyphRun.font = impl_->fontFor(run->item->analysis.font, requested);
                glyphRun.rightToLeft = (run->item->analysis.level % 2) == 1;
                measure(glyphRun.font);
                line.runs.push_back(std::move(glyphRun));
            }
            if (lastLine && span.end > span.contentEnd) {
                TextGlyphRun breakRun;
                breakRun.start = span.contentEnd;
                breakRun.length = span.end - span.contentEnd;
                breakRun.font = breakFont;
                breakRun.isLineBreak = true;
                measure(breakFont);
                line.runs.push_back(std::move(breakRun));
            }
            if (!measured) {
                // A line without glyphs or break (an empty line after U+2028): the font at its start.
                std::optional<Font> font = text.attributesAt(line.start).font;
                measure(font ? font : impl_->defaultFont);
            }

            const ParagraphStyle lineStyle = text.attributesAt(line.start).paragraphStyle.value_or(ParagraphStyle{});
            double natural = ascent + descent;
            double height = natural;
            if (positiveOrZero(lineStyle.lineHeightMultiple) > 0) height *= lineStyle.lineHeightMultiple;
            if (positiveOrZero(lineStyle.minimumLineHeight) > 0) height = std::max(height, lineStyle.minimumLineHeight);
            if (positiveOrZero(lineStyle.maximumLineHeight) > 0) height = std::min(height, lineStyle.maximumLineHeight);
            line.ascent = ascent;
            line.descent = descent;
            line.leading = leading;
            line.top = y;
            line.baseline = y + ascent + (height - natural);
            line.bottom = line.baseline + descent + leading + finiteOr(lineStyle.lineSpacingAdjustment, 0);
            y = line.bottom;

            lines_.push_back(std::move(line));
            impl_->lines.push_back(pangoLine);
        }
        if (lineCount > 0 && p + 1 < paragraphs.size()) y += positiveOrZero(style.spacingAfter);
        impl_->layouts.push_back(std::move(layoutObject));
    }
    suggested_.width = widest;
    if (!lines_.empty()) suggested_.height = std::max(lines_.back().bottom, lines_.back().baseline + lines_.back().descent);
}

void TextLayout::drawLine(cairo_t* context, std::size_t line, double x, double y) const {
    if (!context || line >= impl_->lines.size() || !std::isfinite(x) || !std::isfinite(y)) return;
    cairo_move_to(context, x, y);
    pango_cairo_show_layout_line(context, impl_->lines[line]);
}

void TextLayout::draw(cairo_t* context, double x, double y) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) drawLine(context, i, x + lines_[i].x, y + lines_[i].baseline);
}

}  // namespace quillary
