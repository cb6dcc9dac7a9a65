#pragma once

// Choosing the concrete font for every character of a run: its script class picks among the run's
// Latin, East Asian and complex-script families; what none of them can show falls back to the
// user-interface font of a fitting language and fontconfig's cascade; bold and italic come only
// from real faces. Every fallback or missing style is told in a Japanese notice on the span.
//
// A character is a grapheme cluster. Letters are the Unicode categories L and M, digits N, emoji
// the characters with the emoji-presentation property.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/text/font.h"
#include "platform/text/font_catalog.h"
#include "presentation/presentation_model/layout_text.h"

namespace quillary::layout {

enum class ScriptClass {
    latin,
    japanese,
    eastAsian,      // East Asian text not taken as Japanese
    complexScript,  // any other script, and emoji
    neutral,        // spaces, punctuation, symbols, marks: the class of the character before
};

// The class of one character (a grapheme cluster, UTF-8) under the run's language.
ScriptClass classifyScript(std::string_view character, const std::optional<std::string>& language);

// The fonts made for one text, by font key ("Meiryo/18.0": the family, "/", the size as notices
// write numbers), the keys whose font is a face standing in for the family, and the keys known to
// have no usable font. Only grows; a family refused once at a size is not asked of fontconfig again.
struct FontLookupCache {
    explicit FontLookupCache(const FontCatalog& catalog = FontCatalog::shared()) : catalog(&catalog) {}

    const FontCatalog* catalog;
    std::unordered_map<std::string, Font> found;
    std::unordered_set<std::string> standIns;
    std::unordered_set<std::string> failed;
};

std::string fontKey(std::string_view family, double size);

// The font of a family at a size, when one of its names (family, full or PostScript name, compared
// in lower case and without anything but letters and digits) is the family asked for; else the
// metric-compatible face fontconfig binds to the family (Liberation Sans for Arial, Carlito for
// Calibri), its key then among the cache's stand-ins. An empty name or an unresolved theme font
// ("+mn-lt") is never looked up; the SF Pro families stand for the user-interface font.
std::optional<Font> lookUpFontFamily(std::string_view name, double size, FontLookupCache& cache);

struct ResolvedFontSpan {
    std::string text;
    // Absent only when fontconfig knows no face at all: the text is left undrawn.
    std::optional<Font> font;
    // Why the span is not drawn as asked, absent when it is.
    std::optional<std::string> notice;

    bool operator==(const ResolvedFontSpan&) const = default;
};

// The run's text cut into spans of one font each, in text order; none for an empty text.
std::vector<ResolvedFontSpan> resolveFontSpans(const LayoutRun& run, FontLookupCache& cache);

}  // namespace quillary::layout
