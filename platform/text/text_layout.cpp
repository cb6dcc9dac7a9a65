/*
 * Breaks attributed text into positioned lines with pango, fed by a fontconfig catalog, and draws
 * them with cairo. The constructor runs start, which sets up width, context and default font, then
 * update, which cuts the text at paragraph breaks, shapes each paragraph in its own PangoLayout
 * and stacks the lines into lines_. A later update with the same characters reuses the paragraphs
 * set as before and places them afresh. The drawing methods take their pango lines from those
 * paragraphs. Pango counts in UTF-8 bytes and 1/1024 pt, the results in UTF-16 offsets and points.
 */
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

// Gives up one reference instead of destroying the object: pango's maps, contexts, layouts and
// fonts are reference counted, so another holder keeps them alive.
template <class T>
struct TextLayoutUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using TextLayoutObject = std::unique_ptr<T, TextLayoutUnref<T>>;

// A font description is not a GObject and has no reference count, so it needs its own deleter.
struct TextLayoutDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
using TextLayoutDescription = std::unique_ptr<PangoFontDescription, TextLayoutDescriptionFree>;

// In points. It comes to 1,024,000,000 pango units, just under the INT_MAX / 2 at which pangoUnits
// clamps.
constexpr double maximumFrameWidth = 1'000'000;
constexpr int tabInterval = 28 * PANGO_SCALE;

// Points to pango units and back (1/1024 pt in an int).
int pangoUnits(double points) {
    // 12.5 pt becomes 12,800. NaN and infinities become 0, as converting them to int is undefined.
    // Clamping to half the int range leaves room to add two converted lengths without overflow.
    double units = std::round(points * PANGO_SCALE);
    if (!std::isfinite(units)) return 0;
    return int(std::clamp(units, double(INT_MIN / 2), double(INT_MAX / 2)));
}
double fromPangoUnits(int units) { return double(units) / PANGO_SCALE; }

// Keeps negative values, which positiveOrZero turns into 0. Use this one where a negative length
// has a meaning, as in a line spacing adjustment.
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }
double positiveOrZero(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

// One pango font map per thread and fontconfig configuration: pango objects stay on their thread,
// and the map reads the catalog's configuration (it holds a reference, so the key stays unique).
PangoFontMap* textLayoutFontMap(FcConfig* config) {
    // The map owns its entries until the thread ends, so callers get a borrowed pointer. A null
    // config is a key like the others, and its font map stays on fontconfig's default
    // configuration.
    thread_local std::map<FcConfig*, TextLayoutObject<PangoFontMap>> maps;
    auto found = maps.find(config);
    if (found != maps.end()) return found->second.get();
    // Naming the FreeType backend makes this a fontconfig-based map, which the cast below relies
    // on. The result is null when pango was built without that backend.
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map) throw std::bad_alloc();
    if (config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    maps.emplace(config, TextLayoutObject<PangoFontMap>(map));
    return map;
}

// Widths between two steps go to the one further from normal when expanded and nearer to normal
// when condensed: 130 gives extra expanded, 80 gives semi-condensed. Exactly FC_WIDTH_NORMAL is
// needed for the normal stretch.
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
// FreeType refuses faces above 65,535 pixels per em, and cairo then keeps that face in error for
// the rest of the process, so every later text in it (any document, any size) fails to draw. Sizes
// are set at most 16,384 pt, and a line is drawn only while its largest font stays below the limit
// in device pixels.
constexpr double kLargestSetFontSize = 16384;
constexpr double kLargestDrawnFontPixels = 60000;

// Shared by describe and by the line metrics in shape, so that the size given to pango and the
// size measured agree. Zero stands for a size that cannot be used.
double usableFontSize(double size) { return std::isfinite(size) && size > 0 ? std::min(size, kLargestSetFontSize) : 0; }

// Whether a font of `size` user units stays within FreeType's limit under the context's matrix (its
// Frobenius norm bounds both scales cairo hands FreeType).
bool textLayoutFontDrawable(cairo_t* context, double size) {
    cairo_matrix_t matrix;
    cairo_get_matrix(context, &matrix);
    // The norm overstates a plain scale by the square root of 2, so the check errs towards not
    // drawing. At 2x a 16,384 pt font counts as about 46,341 pixels and is drawn; at 3x it counts
    // as about 69,511 and is not.
    const double norm =
        std::sqrt(matrix.xx * matrix.xx + matrix.xy * matrix.xy + matrix.yx * matrix.yx + matrix.yy * matrix.yy);
    return std::isfinite(norm) && size * norm < kLargestDrawnFontPixels;
}

// The pango description that makes fontconfig pick exactly this face.
TextLayoutDescription describe(const Font& font) {
    // Needs a font with a face that has at least one family name, since front() on an empty list
    // is undefined.
    TextLayoutDescription description(pango_font_description_new());
    if (!description) throw std::bad_alloc();
    const FontFace& face = *font.face();
    pango_font_description_set_family(description.get(), face.familyNames.front().c_str());
    // Fontconfig and pango use different weight scales: regular is 80 in the first and 400 in the
    // second, so the value is converted and rounded.
    pango_font_description_set_weight(description.get(),
                                      PangoWeight(std::lround(FcWeightToOpenTypeDouble(face.weight))));
    pango_font_description_set_style(description.get(), face.slant == FC_SLANT_ITALIC    ? PANGO_STYLE_ITALIC
                                                        : face.slant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE
                                                                                         : PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(description.get(), stretchOf(face.width));
    // An absolute size is not scaled by the context's resolution, so one point stays one user unit
    // when drawn.
    pango_font_description_set_absolute_size(description.get(), usableFontSize(font.size()) * PANGO_SCALE);
    return description;
}

// U+2028 is left out on purpose of the paragraph model: it stays in the paragraph's text, where
// pango starts a new line but no new paragraph spacing applies.
bool isParagraphBreak(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == 0x2029; }

struct ParagraphSpan {
    std::size_t start = 0;
    std::size_t contentEnd = 0;  // where the break starts
    std::size_t end = 0;         // after the break
};

// The spans follow one another without gaps. "a\r\nb" gives {0, 1, 3} and {3, 4, 4}, with CR LF as
// one break, and "a\n\nb" has the empty paragraph {2, 2, 3} in the middle. Empty text gives no
// spans.
std::vector<ParagraphSpan> paragraphsOf(const std::u16string& text) {
    std::vector<ParagraphSpan> paragraphs;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isParagraphBreak(text[i])) continue;
        std::size_t end = i + 1;
        if (text[i] == u'\r' && end < text.size() && text[end] == u'\n') ++end;
        paragraphs.push_back({start, i, end});
        start = end;
        // Resumes after the whole break, otherwise the LF of a CR LF would be taken for a second
        // one.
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

// With base 5, "é" followed by U+1F600 gives six bytes with the offsets 5, 5, 6, 6, 6, 6 and the
// end entry 8. Every byte of a character carries the offset of its first UTF-16 unit, and base
// makes the offsets count from the start of the whole text.
MappedUTF8 mappedUTF8(std::u16string_view utf16, std::size_t base) {
    MappedUTF8 mapped;
    // Three bytes per unit is the ceiling: a single unit needs at most three, and a surrogate pair
    // needs four for its two. The vectors therefore do not grow in the loop.
    mapped.text.reserve(utf16.size() * 3);
    mapped.utf16At.reserve(utf16.size() * 3 + 1);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::size_t before = mapped.text.size();
        std::size_t at = base + i;
        char32_t unit = utf16[i];
        // A pair joins into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
        // surrogate without its partner has no UTF-8 form and pango wants valid UTF-8, so it
        // becomes U+FFFD, still mapped to its one unit.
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
    // The extra entry lets a byte index equal to the text's size, such as the end of a line or
    // run, be looked up like the rest.
    mapped.utf16At.push_back(base + utf16.size());
    return mapped;
}

// The range is in bytes of the paragraph's UTF-8, with the end excluded. The list takes ownership
// of the attribute, so callers must not free it.
void insertAttribute(PangoAttrList* list, PangoAttribute* attribute, std::size_t from, std::size_t to) {
    if (!attribute) throw std::bad_alloc();
    attribute->start_index = guint(from);
    attribute->end_index = guint(to);
    pango_attr_list_insert(list, attribute);
}

guint16 colorComponent(double value) { return guint16(std::lround(std::clamp(finiteOr(value, 0), 0.0, 1.0) * 65535)); }

// Covers the attributes that shape reads for characters. One added there must be added here too,
// or update would keep lines shaped with the old value and runs that differ in it would be merged.
bool sameCharacters(const TextAttributes& x, const TextAttributes& y) {
    return x.font == y.font && x.color == y.color && x.language == y.language && x.underline == y.underline &&
           x.strikethrough == y.strikethrough && x.background == y.background && x.object == y.object;
}

// Whether two texts set the same characters the same way over [start, end): equal attributes but
// for the paragraph style.
bool sameCharacterAttributes(const AttributedText& a, const AttributedText& b, std::size_t start, std::size_t end) {
    const auto& runsA = a.runs();
    const auto& runsB = b.runs();
    // Finds the first run starting after the index and steps back one. This needs runs sorted by
    // start, with the first starting at or before the index.
    auto runHolding = [](const std::vector<AttributedText::Run>& runs, std::size_t index) {
        auto run = std::upper_bound(
            runs.begin(), runs.end(), index,
            [](std::size_t value, const AttributedText::Run& candidate) { return value < candidate.start; });
        return std::prev(run);
    };
    std::size_t position = start;
    while (position < end) {
        auto runA = runHolding(runsA, position);
        auto runB = runHolding(runsB, position);
        if (!sameCharacters(runA->attributes, runB->attributes)) return false;
        // Jumps to the nearer of the two run ends, so both lists are compared piece by piece even
        // when cut differently. Runs of [0, 10) against [0, 4) and [4, 10) are compared at 0 and
        // at 4.
        position = std::min(runA->start + runA->length, runB->start + runB->length);
    }
    return true;
}

// What shapes and breaks a paragraph, besides its characters.
struct ParagraphShaping {
    TextAlignment alignment = TextAlignment::left;
    bool wrap = true;
    int firstIndent = 0;
    int headIndent = 0;
    int tailIndent = 0;
    std::vector<TextTabStop> tabStops;
    int tabInterval = 0;

    // This equality decides in update whether old lines can stay, so a style value that changes
    // shaping or line breaks must be a member. Line heights and paragraph spacing are absent
    // because placement applies them after shaping.
    bool operator==(const ParagraphShaping&) const = default;
};

ParagraphShaping shapingOf(const ParagraphStyle& style) {
    // An interval that is zero, negative or not finite falls back to 28 pt, and a smaller one than
    // 1 pt is raised to 1 pt, which keeps the division in paragraphTabs away from zero.
    const double interval = positiveOrZero(style.defaultTabInterval);
    return {style.alignment,
            style.wrap,
            pangoUnits(positiveOrZero(style.firstLineHeadIndent)),
            pangoUnits(positiveOrZero(style.headIndent)),
            pangoUnits(positiveOrZero(style.tailIndent)),
            style.tabStops,
            interval > 0 ? pangoUnits(std::max(1.0, interval)) : tabInterval};
}

PangoTabAlign pangoTabAlignment(TextTabStop::Alignment alignment) {
    switch (alignment) {
        case TextTabStop::Alignment::left: return PANGO_TAB_LEFT;
        case TextTabStop::Alignment::centre: return PANGO_TAB_CENTER;
        case TextTabStop::Alignment::right: return PANGO_TAB_RIGHT;
        case TextTabStop::Alignment::decimal: return PANGO_TAB_DECIMAL;
    }
    return PANGO_TAB_LEFT;
}

// Most stops a paragraph is given: its own, then the default ones across the frame.
constexpr int maximumTabStops = 256;

// The paragraph's stops for pango, whose positions start at the layout's origin `offset` (in
// pango units from the frame's left edge). Stops left of the origin or not beyond the one before
// are dropped.
std::unique_ptr<PangoTabArray, void (*)(PangoTabArray*)> paragraphTabs(const ParagraphShaping& shaping, int offset,
                                                                       int frameWidth) {
    std::vector<std::pair<int, PangoTabAlign>> stops;
    int last = 0;
    for (const TextTabStop& stop : shaping.tabStops) {
        if (stops.size() == maximumTabStops) break;
        // Style positions count from the frame's edge and pango's from the layout's origin: a stop
        // at 40 pt with an offset of 10 pt is passed as 30 pt.
        const int position = pangoUnits(finiteOr(stop.position, 0)) - offset;
        if (position <= last) continue;
        stops.emplace_back(position, pangoTabAlignment(stop.alignment));
        last = position;
    }
    const int interval = std::max(1, shaping.tabInterval);
    // Default stops lie on multiples of the interval from the frame's edge, starting after the
    // last own stop. With an interval of 28 pt, an own stop at 40 pt and no offset, next starts at
    // 2, giving 56 pt. With an offset of 10 pt and no own stops the first one is 28 - 10 = 18 pt.
    for (int next = (last + offset) / interval + 1; stops.size() < maximumTabStops; ++next) {
        const long long position = static_cast<long long>(next) * interval - offset;
        if (position <= last) continue;
        // Keeps two stops even in a narrow frame, because pango continues beyond the last stop by
        // the gap between the last two.
        if (position > frameWidth && stops.size() >= 2) break;
        stops.emplace_back(static_cast<int>(std::min<long long>(position, INT_MAX / 2)), PANGO_TAB_LEFT);
        last = stops.back().first;
        if (last >= INT_MAX / 2) break;
    }
    // FALSE means the positions are in pango units and not in pixels.
    std::unique_ptr<PangoTabArray, void (*)(PangoTabArray*)> tabs(
        pango_tab_array_new(static_cast<int>(stops.size()), FALSE), pango_tab_array_free);
    if (!tabs) throw std::bad_alloc();
    for (std::size_t index = 0; index < stops.size(); ++index) {
        pango_tab_array_set_tab(tabs.get(), static_cast<int>(index), stops[index].second, stops[index].first);
        // Without this pango would align on the decimal point of the current locale, and the same
        // text would be laid out differently between locales.
        if (stops[index].second == PANGO_TAB_DECIMAL)
            pango_tab_array_set_decimal_point(tabs.get(), static_cast<int>(index), '.');
    }
    return tabs;
}

}  // namespace

struct TextLayout::Impl {
    struct ShapedLine {
        TextLayoutLine line;         // all but the placement
        PangoLayoutLine* pangoLine;  // owned by the paragraph's layout
        double widthFromIndent = 0;  // the head indent of the line plus its width
        double largestFontSize = 0;  // as set, of its runs and break
    };
    struct ShapedParagraph {
        ParagraphSpan span;
        ParagraphShaping shaping;
        // Moving a paragraph, as update does to reuse it, moves this pointer and not the layout
        // itself, so the pangoLine pointers in its lines stay valid.
        TextLayoutObject<PangoLayout> layout;
        std::vector<ShapedLine> lines;
    };

    const FontCatalog* catalog = nullptr;
    int frameWidth = 0;
    TextLayoutObject<PangoContext> context;
    std::optional<Font> defaultFont;
    TextLayoutDescription defaultDescription;
    // Answers of fontFor by pango font and requested face. An empty answer is stored as well, so a
    // face that could not be opened is not tried again.
    std::map<std::pair<PangoFont*, const FontFace*>, std::optional<Font>> fonts;
    std::vector<TextLayoutObject<PangoFont>> heldFonts;  // the keys above stay alive, so stay unique
    AttributedText text;  // the text as last laid out
    std::vector<ShapedParagraph> paragraphs;

    // Our font for a glyph run: the requested one when pango loaded its face, else pango's face at
    // the requested size.
    std::optional<Font> fontFor(PangoFont* pangoFont, const std::optional<Font>& requested) {
        // Looks in the cache first, then compares the file behind pango's font with the requested
        // one and opens pango's face if they differ, as happens when pango substitutes a font for
        // missing glyphs. The stored font may carry the size of an earlier request, so a cached
        // face is handed back at the size asked for now.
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
                // A font collection holds several faces in one file, so the path alone does not
                // identify a face and the index must match too.
                if (requested && requested->file() == reinterpret_cast<const char*>(file) &&
                    requested->faceIndex() == index) {
                    font = requested;
                } else if (auto face = FontFace::open(pattern)) {
                    font = Font(face, size);
                }
            }
        }
        if (pangoFont) heldFonts.emplace_back(PANGO_FONT(g_object_ref(pangoFont)));
        fonts.emplace(key, font);
        return font;
    }

    void start(double width, const FontCatalog& fontCatalog);
    ShapedParagraph shape(const ParagraphSpan& span, const ParagraphShaping& shaping);
};

void TextLayout::Impl::start(double width, const FontCatalog& fontCatalog) {
    catalog = &fontCatalog;
    // Infinity also ends up as 1 pt here; finite widths are held to the maximum below.
    if (!std::isfinite(width) || width <= 0) width = 1;
    frameWidth = pangoUnits(std::min(width, maximumFrameWidth));

    // The font map belongs to the calling thread, so updating and drawing this layout belong on
    // the thread that created it.
    context.reset(pango_font_map_create_context(textLayoutFontMap(fontCatalog.configuration())));
    if (!context) throw std::bad_alloc();
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinted metrics and rounded glyph positions would tie advances to the pixel grid. With both
    // off, widths stay fractional and line breaks do not depend on the scale at which the text is
    // drawn.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context.get(), 72);
    pango_context_set_round_glyph_positions(context.get(), FALSE);
    // Together with the disabled automatic direction in shape, this keeps a paragraph's base
    // direction left to right even when it opens with right-to-left text.
    pango_context_set_base_dir(context.get(), PANGO_DIRECTION_LTR);

    // Serves text without a font of its own. When the catalog has none, pango still gets a generic
    // description, but defaultFont stays empty and adds nothing to line metrics; such runs are
    // then reported in the face pango chose, at 12 pt.
    defaultFont = fontCatalog.userInterface("", 12);
    if (defaultFont) {
        defaultDescription = describe(*defaultFont);
    } else {
        defaultDescription.reset(pango_font_description_from_string("sans-serif"));
        if (!defaultDescription) throw std::bad_alloc();
        pango_font_description_set_absolute_size(defaultDescription.get(), 12 * PANGO_SCALE);
    }
}

TextLayout::Impl::ShapedParagraph TextLayout::Impl::shape(const ParagraphSpan& span, const ParagraphShaping& shaping) {
    ShapedParagraph paragraph{span, shaping, nullptr, {}};
    const std::u16string& whole = text.text();
    // The layout's origin sits at the smaller indent and pango indents the other lines from there.
    // With a first indent of 20 pt and a head indent of 50 pt the origin is 20 pt and pango's
    // indent is -30 pt, a hanging indent: the first line starts at 20 pt and the rest at 50 pt.
    const int offset = std::min(std::min(shaping.firstIndent, shaping.headIndent), frameWidth - 1);

    MappedUTF8 mapped =
        mappedUTF8(std::u16string_view(whole).substr(span.start, span.contentEnd - span.start), span.start);
    paragraph.layout.reset(pango_layout_new(context.get()));
    if (!paragraph.layout) throw std::bad_alloc();
    PangoLayout* layout = paragraph.layout.get();
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_font_description(layout, defaultDescription.get());
    pango_layout_set_tabs(layout, paragraphTabs(shaping, offset, frameWidth).get());
    pango_layout_set_indent(layout, shaping.firstIndent - shaping.headIndent);
    if (shaping.wrap) {
        // At least 1 unit, since pango reads -1 as no width at all and would stop wrapping when
        // the indents use up the frame.
        pango_layout_set_width(layout, std::max(1, frameWidth - offset - shaping.tailIndent));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, shaping.alignment == TextAlignment::centre  ? PANGO_ALIGN_CENTER
                                           : shaping.alignment == TextAlignment::right ? PANGO_ALIGN_RIGHT
                                                                                       : PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, shaping.alignment == TextAlignment::justified);
    } else {
        // Without a width pango has no frame to align in, so the lines are aligned by hand below.
        pango_layout_set_width(layout, -1);
    }

    PangoAttrList* attributes = pango_attr_list_new();
    if (!attributes) throw std::bad_alloc();
    std::unique_ptr<PangoAttrList, void (*)(PangoAttrList*)> attributeList(attributes, pango_attr_list_unref);
    // Runs come in text order, so the search for each one's bytes resumes where the last ended and
    // the paragraph is scanned once.
    std::size_t byte = 0;
    const auto& runs = text.runs();
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& run = runs[r];
        // Runs that differ only in paragraph style set their characters as one.
        std::size_t runEnd = run.start + run.length;
        while (r + 1 < runs.size() && runEnd < span.contentEnd &&
               sameCharacters(runs[r + 1].attributes, run.attributes)) {
            ++r;
            runEnd = runs[r].start + runs[r].length;
        }
        // Clips the run to this paragraph's content, as a run may span several paragraphs. The
        // break is left out because pango is not given it.
        std::size_t from = std::max(run.start, span.start);
        std::size_t to = std::min(runEnd, span.contentEnd);
        if (from >= to) continue;
        std::size_t fromByte = byte;
        while (fromByte < mapped.text.size() && mapped.utf16At[fromByte] < from) ++fromByte;
        std::size_t toByte = fromByte;
        while (toByte < mapped.text.size() && mapped.utf16At[toByte] < to) ++toByte;
        byte = toByte;
        // A run holding just the second half of a surrogate pair has no bytes: they carry the
        // offset of the first half, so the whole character goes to the run that holds it.
        if (fromByte == toByte) continue;
        const TextAttributes& attrs = run.attributes;
        if (attrs.font) {
            // Pango copies the description, so the temporary may end with this statement.
            insertAttribute(attributes, pango_attr_font_desc_new(describe(*attrs.font).get()), fromByte, toByte);
        }
        if (attrs.color) {
            insertAttribute(
                attributes,
                pango_attr_foreground_new(colorComponent(attrs.color->red), colorComponent(attrs.color->green),
                                          colorComponent(attrs.color->blue)),
                fromByte, toByte);
            // Pango's foreground colour has no alpha, which needs an attribute of its own.
            insertAttribute(attributes, pango_attr_foreground_alpha_new(colorComponent(attrs.color->alpha)), fromByte,
                            toByte);
        }
        if (attrs.language && !attrs.language->empty()) {
            insertAttribute(attributes, pango_attr_language_new(pango_language_from_string(attrs.language->c_str())),
                            fromByte, toByte);
        }
        if (attrs.underline) {
            insertAttribute(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), fromByte, toByte);
        }
        if (attrs.strikethrough) insertAttribute(attributes, pango_attr_strikethrough_new(TRUE), fromByte, toByte);
        if (attrs.background) {
            insertAttribute(attributes,
                            pango_attr_background_new(colorComponent(attrs.background->red),
                                                      colorComponent(attrs.background->green),
                                                      colorComponent(attrs.background->blue)),
                            fromByte, toByte);
        }
        if (attrs.object) {
            // One box per character: each its own shape attribute, so each its own item.
            const TextObject box{positiveOrZero(attrs.object->width), positiveOrZero(attrs.object->ascent),
                                 positiveOrZero(attrs.object->descent)};
            // Pango's y grows downwards from the baseline, so the top is negative: an ascent of 10
            // pt and a descent of 2 pt give y = -10,240 and a height of 12,288.
            const PangoRectangle logical{0, -pangoUnits(box.ascent), pangoUnits(box.width),
                                         pangoUnits(box.ascent + box.descent)};
            std::size_t characterStart = fromByte;
            while (characterStart < toByte) {
                std::size_t characterEnd = characterStart + 1;
                // Bytes of the form 10xxxxxx continue a character, so the three bytes of U+FFFC
                // get one box and not three.
                while (characterEnd < toByte && (static_cast<unsigned char>(mapped.text[characterEnd]) & 0xC0) == 0x80)
                    ++characterEnd;
                insertAttribute(attributes, pango_attr_shape_new(&logical, &logical), characterStart, characterEnd);
                characterStart = characterEnd;
            }
        }
    }
    // The layout takes its own reference to the list, so attributeList can drop its one at the
    // end.
    pango_layout_set_attributes(layout, attributes);
    pango_layout_set_text(layout, mapped.text.data(), int(mapped.text.size()));

    // The break's font, which counts in the last line's metrics.
    std::optional<Font> breakFont;
    if (span.end > span.contentEnd) {
        breakFont = text.attributesAt(span.contentEnd).font;
        if (!breakFont) breakFont = defaultFont;
    }

    // Asking for lines makes pango shape and break the text, so the settings must be complete by
    // here. Changing the layout later would discard the lines that the ShapedLine entries point
    // to.
    const int lineCount = pango_layout_get_line_count(layout);
    PangoLayoutIter* iterator = pango_layout_get_iter(layout);
    if (!iterator) throw std::bad_alloc();
    std::unique_ptr<PangoLayoutIter, void (*)(PangoLayoutIter*)> iteratorOwner(iterator, pango_layout_iter_free);
    for (int index = 0; index < lineCount; ++index, pango_layout_iter_next_line(iterator)) {
        PangoLayoutLine* pangoLine = pango_layout_iter_get_line_readonly(iterator);
        PangoRectangle logical{};
        pango_layout_iter_get_line_extents(iterator, nullptr, &logical);
        const bool lastLine = index + 1 == lineCount;

        TextLayoutLine line;
        std::size_t lineStartByte = std::min(mapped.text.size(), std::size_t(std::max(0, pangoLine->start_index)));
        std::size_t lineEndByte =
            std::min(mapped.text.size(), lineStartByte + std::size_t(std::max(0, pangoLine->length)));
        line.start = mapped.utf16At[lineStartByte];
        // The last line also covers the break, though pango never saw it: in "ab\ncd" the first
        // line starts at 0 and has length 3.
        std::size_t end = lastLine ? span.end : mapped.utf16At[lineEndByte];
        line.length = end - line.start;

        const int lineIndent = index == 0 ? shaping.firstIndent : shaping.headIndent;
        int x = logical.x + offset;
        if (!shaping.wrap) {
            double factor = shaping.alignment == TextAlignment::centre  ? 0.5
                            : shaping.alignment == TextAlignment::right ? 1.0
                                                                        : 0.0;
            // With a 200 pt frame, a 20 pt indent and a 100 pt line, centring gives 20 + 80 * 0.5
            // = 60 pt. A line wider than the room makes the difference negative, so it sticks out
            // on both sides when centred and on the left when right aligned.
            x = lineIndent + int(std::lround((frameWidth - lineIndent - logical.width) * factor));
        }
        line.x = fromPangoUnits(x);
        line.width = fromPangoUnits(logical.width);

        double ascent = 0, descent = 0, leading = 0, largestSize = 0;
        bool measured = false;
        // Raises the line's metrics to the largest of its fonts. A font set above 16,384 pt is
        // scaled to what pango draws, so 32,768 pt counts at half its metrics. An unusable size
        // counts as zero height but still as measured.
        auto measure = [&](const std::optional<Font>& font) {
            if (!font) return;
            largestSize = std::max(largestSize, usableFontSize(font->size()));
            // At the size pango sets (none for sizes that are not positive and finite).
            const double scale =
                font->size() > 0 && std::isfinite(font->size()) ? usableFontSize(font->size()) / font->size() : 0;
            ascent = std::max(ascent, font->ascent() * scale);
            descent = std::max(descent, font->descent() * scale);
            leading = std::max(leading, font->lineGap() * scale);
            measured = true;
        };
        int runX = x;
        // Pango lists the runs from left to right as displayed, so adding up their widths gives
        // each run's left edge, also in mixed-direction text.
        for (GSList* item = pangoLine->runs; item; item = item->next) {
            auto* run = static_cast<PangoGlyphItem*>(item->data);
            std::size_t runStart = std::min(mapped.text.size(), std::size_t(run->item->offset));
            std::size_t runEnd = std::min(mapped.text.size(), runStart + std::size_t(run->item->length));
            TextGlyphRun glyphRun;
            glyphRun.start = mapped.utf16At[runStart];
            glyphRun.length = mapped.utf16At[runEnd] - glyphRun.start;
            const TextAttributes& runAttributes = text.attributesAt(glyphRun.start);
            std::optional<Font> requested = runAttributes.font;
            if (!requested) requested = defaultFont;
            glyphRun.font = fontFor(run->item->analysis.font, requested);
            // Odd bidirectional embedding levels run right to left.
            glyphRun.rightToLeft = (run->item->analysis.level % 2) == 1;
            measure(glyphRun.font);
            const int runWidth = pango_glyph_string_get_width(run->glyphs);
            if (runAttributes.object && glyphRun.length > 0) {
                // The boxes of the run's characters side by side, in visual order.
                const double boxWidth = positiveOrZero(runAttributes.object->width);
                const double boxAscent = positiveOrZero(runAttributes.object->ascent);
                const double boxDescent = positiveOrZero(runAttributes.object->descent);
                // Adds to the font already measured for this run, so a small box does not make the
                // line lower than its font.
                ascent = std::max(ascent, boxAscent);
                descent = std::max(descent, boxDescent);
                measured = true;
                const int glyphCount = run->glyphs->num_glyphs;
                int glyphX = runX;
                for (int glyph = 0; glyph < glyphCount; ++glyph) {
                    // The cluster is a byte offset from the start of the run, so runStart is added
                    // before looking up the character's UTF-16 offset.
                    const int cluster = run->glyphs->log_clusters[glyph];
                    const std::size_t byte = std::min(mapped.text.size(), runStart + std::size_t(std::max(0, cluster)));
                    line.objects.push_back(
                        {mapped.utf16At[byte], fromPangoUnits(glyphX), boxWidth, boxAscent, boxDescent});
                    glyphX += run->glyphs->glyphs[glyph].geometry.width;
                }
            }
            runX += runWidth;
            line.runs.push_back(std::move(glyphRun));
        }
        // In an empty paragraph this is the sole run, so the break's font gives the line its
        // height. It adds no width.
        if (lastLine && span.end > span.contentEnd) {
            TextGlyphRun breakRun;
            breakRun.start = span.contentEnd;
            breakRun.length = span.end - span.contentEnd;
            breakRun.font = breakFont;
            breakRun.isLineBreak = true;
            measure(breakFont);
            line.runs.push_back(std::move(breakRun));
        }
        // Also reached when no font was found for the line's runs; without a fallback the line
        // would have no height.
        if (!measured) {
            // A line without glyphs or break (an empty line after U+2028): the font at its start.
            std::optional<Font> font = text.attributesAt(line.start).font;
            measure(font ? font : defaultFont);
        }
        line.ascent = ascent;
        line.descent = descent;
        line.leading = leading;
        // Uses the indent and not x, so the suggested width is the room the text needs, whatever
        // its alignment: a centred line does not count the space to its left.
        double fromIndent = fromPangoUnits(lineIndent + logical.width);
        paragraph.lines.push_back({std::move(line), pangoLine, fromIndent, largestSize});
    }
    return paragraph;
}

// Defaulted here, where Impl is complete, because destroying or replacing one needs its full
// definition.
TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

TextLayout::TextLayout(const AttributedText& text, double width, const FontCatalog& catalog)
    : impl_(std::make_unique<Impl>()) {
    // Must come before update: shape uses the context, frame width and default font set here.
    impl_->start(width, catalog);
    update(text);
}

void TextLayout::update(const AttributedText& text) {
    Impl& impl = *impl_;
    // Spans and lines hold offsets into the whole text, so one changed character means that every
    // paragraph is shaped again. With equal characters the spans are equal too, and old and new
    // paragraphs match by index.
    const bool sameCharacters = impl.text.text() == text.text();
    std::vector<Impl::ShapedParagraph> previous;
    if (sameCharacters) previous = std::move(impl.paragraphs);
    // Taken out before impl.text is replaced, as the comparison below needs the old attributes.
    // The new text must be in place before shaping, since shape reads impl.text and not the
    // argument.
    const AttributedText before = sameCharacters ? std::move(impl.text) : AttributedText();
    impl.text = text;
    impl.paragraphs.clear();

    // Shaping: a paragraph whose characters are set as before keeps its lines.
    auto spans = paragraphsOf(text.text());
    for (std::size_t p = 0; p < spans.size(); ++p) {
        const ParagraphSpan& span = spans[p];
        ParagraphShaping shaping = shapingOf(text.attributesAt(span.start).paragraphStyle.value_or(ParagraphStyle{}));
        // Recolouring one word reshapes its paragraph alone, and changing just the spacing or line
        // height reshapes none. The comparison runs to the end of the break, whose font counts in
        // the last line.
        if (p < previous.size() && previous[p].shaping == shaping &&
            sameCharacterAttributes(before, text, span.start, span.end)) {
            impl.paragraphs.push_back(std::move(previous[p]));
        } else {
            impl.paragraphs.push_back(impl.shape(span, shaping));
        }
    }

    // Placement, by the line model.
    lines_.clear();
    suggested_ = {};
    double y = 0;
    for (std::size_t p = 0; p < impl.paragraphs.size(); ++p) {
        const auto& paragraph = impl.paragraphs[p];
        ParagraphStyle style = text.attributesAt(paragraph.span.start).paragraphStyle.value_or(ParagraphStyle{});
        if (!paragraph.lines.empty()) y += positiveOrZero(style.spacingBefore);
        for (const auto& shaped : paragraph.lines) {
            TextLayoutLine line = shaped.line;
            // Read at the line's own start, while the paragraph spacing uses the style at the
            // paragraph's start. A style that changes within a paragraph thus affects line heights
            // from the next line on.
            const ParagraphStyle lineStyle = text.attributesAt(line.start).paragraphStyle.value_or(ParagraphStyle{});
            double natural = line.ascent + line.descent;
            double height = natural;
            // The multiple comes first, then the minimum, then the maximum, which wins if the two
            // conflict. The difference goes above the baseline: an ascent of 12 and a descent of 4
            // at a multiple of 1.5 give a height of 24 and a baseline at y + 20.
            if (positiveOrZero(lineStyle.lineHeightMultiple) > 0) height *= lineStyle.lineHeightMultiple;
            if (positiveOrZero(lineStyle.minimumLineHeight) > 0) height = std::max(height, lineStyle.minimumLineHeight);
            if (positiveOrZero(lineStyle.maximumLineHeight) > 0) height = std::min(height, lineStyle.maximumLineHeight);
            line.top = y;
            line.baseline = y + line.ascent + (height - natural);
            line.bottom = line.baseline + line.descent + line.leading + finiteOr(lineStyle.lineSpacingAdjustment, 0);
            y = line.bottom;
            suggested_.width = std::max(suggested_.width, shaped.widthFromIndent);
            lines_.push_back(std::move(line));
        }
        // Spacing after is left out below the last paragraph, so it does not add to the suggested
        // height.
        if (!paragraph.lines.empty() && p + 1 < impl.paragraphs.size()) y += positiveOrZero(style.spacingAfter);
    }
    if (!lines_.empty()) {
        // A negative spacing adjustment can lift the bottom above the descenders; the larger value
        // keeps them within the height.
        suggested_.height = std::max(lines_.back().bottom, lines_.back().baseline + lines_.back().descent);
    }
}

void TextLayout::drawLine(cairo_t* context, std::size_t line, double x, double y) const {
    // Here x and y are the left end of the line's baseline, and the line's own x and baseline are
    // not added, unlike in draw.
    if (!context || line >= lines_.size() || !std::isfinite(x) || !std::isfinite(y)) return;
    for (const auto& paragraph : impl_->paragraphs) {
        if (line < paragraph.lines.size()) {
            if (!textLayoutFontDrawable(context, paragraph.lines[line].largestFontSize)) return;
            cairo_move_to(context, x, y);
            pango_cairo_show_layout_line(context, paragraph.lines[line].pangoLine);
            return;
        }
        line -= paragraph.lines.size();
    }
}

void TextLayout::draw(cairo_t* context, double x, double y) const {
    if (!context || !std::isfinite(x) || !std::isfinite(y)) return;
    std::size_t index = 0;
    for (const auto& paragraph : impl_->paragraphs) {
        for (const auto& shaped : paragraph.lines) {
            // The index moves on before the size check, so a skipped line does not shift the
            // positions of those after it. update fills lines_ in this same order, one entry per
            // shaped line.
            const TextLayoutLine& line = lines_[index++];
            if (!textLayoutFontDrawable(context, shaped.largestFontSize)) continue;
            cairo_move_to(context, x + line.x, y + line.baseline);
            pango_cairo_show_layout_line(context, shaped.pangoLine);
        }
    }
}

}  // namespace quillary
