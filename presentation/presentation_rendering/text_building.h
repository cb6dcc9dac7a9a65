#pragma once

// The one builder of slide text: a LayoutText becomes an attributed text whose runs carry the
// resolved fonts (font_resolution.h), whose paragraphs carry their styles, and whose line pitch is
// corrected from the text layout's own spacing towards office spacing with the fonts' office line
// metrics. Drawing, shrinking, frame growth and table rows all build their text here, so what is
// measured is what is drawn. Every approximation is a Japanese notice about the element.
//
// Three phases: paragraphs are assembled (with the largest font size on their first and last line
// as the bases of percentage spacing before and after); the whole text is laid out once and its
// lines measured (points spacing has its leading cancelled on every line but the last); then each
// boundary between lines of percentage-spaced paragraphs gets the office pitch through a line
// spacing adjustment on the upper line. All corrections come from that one layout; they are not
// iterated. The text is shaped once: later steps only place its lines again.
//
// Nothing here throws but std::bad_alloc.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/attributed_text.h"
#include "platform/text/font_catalog.h"
#include "platform/text/text_layout.h"
#include "presentation/presentation_model/layout_text.h"
#include "presentation/presentation_rendering/font_resolution.h"
#include "presentation/presentation_rendering/render_notice.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

struct BuiltAttributedText {
    AttributedText text;
    std::vector<RenderNotice> notices;
    // The text laid out at textLayoutWidth as drawing and measuring take it; absent for an empty
    // text. Like every layout, it belongs to the thread that built it.
    std::optional<TextLayout> layout;
};

// The width every layout of the text uses: with `wrap`, the box width minus the left and right
// insets (values that are not numbers count as 0), at least 1; without it, 1,000,000. The height is
// never limited.
double textLayoutWidth(const LayoutText& text, double boxWidth);

// The text of a box `boxWidth` points wide (insets included), with the notices for `elementID`.
// An empty text (no paragraphs, or none with characters) gives an empty text and the notices met.
BuiltAttributedText buildAttributedText(const LayoutText& text, std::string_view elementID, double boxWidth,
                                        const FontCatalog& catalog = FontCatalog::shared());

// The working state of one build: font lookups, office metrics by font key
// ("PostScriptName/18.0"), the notices, and the font a newline takes after a visible character.
struct TextBuildContext {
    explicit TextBuildContext(std::string elementID, const FontCatalog& catalog = FontCatalog::shared())
        : elementID(std::move(elementID)), fonts(catalog) {}

    std::string elementID;
    FontLookupCache fonts;
    std::unordered_map<std::string, SlideRenderer::OfficeFontMetrics> metrics;
    std::vector<RenderNotice> notices;
    std::optional<Font> pendingNewlineFont;

    // The font's office metrics, read once per PostScript name and size.
    const SlideRenderer::OfficeFontMetrics& officeMetrics(const Font& font);
};

// "PostScriptName/18.0": the key of the office metrics cache.
std::string officeMetricsKey(const Font& font);

// Appends a run as spans of one resolved font each (their notices once), in the run's colour, with
// its language and underline. A newline after a visible character takes that character's font,
// across runs too; a second newline in a row keeps its own.
void appendResolvedRun(AttributedText& text, const LayoutRun& run, TextBuildContext& context);

// The style of a paragraph: alignment ("ctr" centre, "r" right, "just" justified, anything else
// left), wrapping or clipping, head indents (never negative), spacing before and after (points as
// they are, a percentage times its base, else the plain values), the line height multiple or, for
// points spacing, that height as minimum and maximum, and the adjustment when one is given.
ParagraphStyle makeParagraphStyle(const LayoutParagraph& paragraph, bool wrap, std::optional<double> adjustment,
                                  double beforeBase, double afterBase);

// The largest point size among the fonts of a line's glyph runs (its break included), 0 for none.
double largestFontSizeOnLine(const TextLayoutLine& line);

// The newline set: U+000A–000D, U+0085, U+2028, U+2029.
bool isNewlineScalar(char32_t scalar);
// White space (the space separators and U+0009) and the newline set.
bool isWhitespaceOrNewlineScalar(char32_t scalar);
// Whether the text holds a scalar that is not in the set (a lone surrogate never is).
bool containsScalarOutside(std::u16string_view text, bool (*inSet)(char32_t));

// Appends the notice unless the list already holds one with the same element and message.
void appendUniqueNotice(std::vector<RenderNotice>& notices, RenderNotice notice);

}  // namespace quillary::layout
