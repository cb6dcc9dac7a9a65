#pragma once

// Text as the source states it: bodies, paragraphs, runs, character and paragraph formatting,
// per-level list styles and fields. A formatting field left out by the source is absent, and
// absent means inherited; only the layout engine resolves inheritance.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_values.h"

namespace quillary::slides {

struct Font {
    std::optional<std::string> family;  // Latin typeface
    std::optional<double> size;         // points
    std::optional<std::string> eastAsianFamily;
    std::optional<std::string> complexScriptFamily;
    std::map<std::string, std::string> supplementalFamilies;  // script tag → typeface (theme fonts)

    friend bool operator==(const Font&, const Font&) = default;
};

// Character formatting; a default TextStyle inherits everything.
struct TextStyle {
    Font font;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;  // any underline kind but "none" is true
    std::optional<Color> color;
    std::optional<std::string> language;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The hyperlink of a run.
struct Link {
    struct External {
        std::string target;  // as written in the package
        friend bool operator==(const External&, const External&) = default;
    };
    struct Slide {
        // The target slide: as read from a package, the slide part's path (slide import and the
        // writer map links by part); a model slide id where a link is made in the model.
        std::string slideID;
        friend bool operator==(const Slide&, const Slide&) = default;
    };

    std::variant<External, Slide> content;

    static Link external(std::string target) { return {External{std::move(target)}}; }
    static Link slide(std::string slideID) { return {Slide{std::move(slideID)}}; }

    std::string_view caseName() const;

    friend bool operator==(const Link&, const Link&) = default;
};

enum class TextAlignment { left, center, right, justified };  // "l", "ctr", "r", "just"
enum class VerticalAlignment { top, center, bottom };         // "t", "ctr", "b"

std::string_view rawValue(TextAlignment alignment);
std::optional<TextAlignment> textAlignmentFromRawValue(std::string_view raw);
std::string_view rawValue(VerticalAlignment alignment);
std::optional<VerticalAlignment> verticalAlignmentFromRawValue(std::string_view raw);

// An absent Bullet means inherited, which differs from `none`.
struct Bullet {
    struct Character {
        std::string character;
        friend bool operator==(const Character&, const Character&) = default;
    };
    struct Numbered {
        std::string scheme;  // the numbering scheme token as written; JSON "_0"
        std::int64_t start = 1;
        friend bool operator==(const Numbered&, const Numbered&) = default;
    };
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };

    std::variant<Character, Numbered, None> content;

    static Bullet character(std::string character) { return {Character{std::move(character)}}; }
    static Bullet numbered(std::string scheme, std::int64_t start) { return {Numbered{std::move(scheme), start}}; }
    static Bullet none() { return {None{}}; }

    std::string_view caseName() const;

    friend bool operator==(const Bullet&, const Bullet&) = default;
};

// A spacing with its unit: points, or a fraction where 1.0 is 100 %.
struct TextSpacing {
    struct Points {
        double value = 0;
        friend bool operator==(const Points&, const Points&) = default;
    };
    struct Percentage {
        double value = 0;
        friend bool operator==(const Percentage&, const Percentage&) = default;
    };

    std::variant<Points, Percentage> content;

    static TextSpacing points(double value) { return {Points{value}}; }
    static TextSpacing percentage(double value) { return {Percentage{value}}; }

    std::string_view caseName() const;

    friend bool operator==(const TextSpacing&, const TextSpacing&) = default;
};

// Paragraph formatting; every field optional. Each spacing exists in a plain form (points for
// the spaces, a multiple for the line spacing) and a TextSpacing form, which counts when both
// are present. Members are in the order of the explicit initializer (bullet before the
// TextSpacing forms).
struct ParagraphStyle {
    std::optional<TextAlignment> alignment;
    std::optional<std::int64_t> level;  // 0-based outline level
    std::optional<double> leftMargin;
    std::optional<double> indent;  // negative for a hanging indent
    std::optional<double> spaceBefore;
    std::optional<double> spaceAfter;
    std::optional<double> lineSpacing;
    std::optional<Bullet> bullet;
    std::optional<TextSpacing> lineSpacingValue;
    std::optional<TextSpacing> spaceBeforeValue;
    std::optional<TextSpacing> spaceAfterValue;

    std::optional<TextSpacing> effectiveLineSpacing() const;
    std::optional<TextSpacing> effectiveSpaceBefore() const;
    std::optional<TextSpacing> effectiveSpaceAfter() const;

    // This style with `overlay` laid over it: what the overlay states wins; a spacing the
    // overlay states in either form replaces both forms and comes out as TextSpacing.
    ParagraphStyle overlaid(const ParagraphStyle& overlay) const;

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// The defaults of one outline level.
struct TextStyleLevel {
    ParagraphStyle paragraph;
    TextStyle text;

    friend bool operator==(const TextStyleLevel&, const TextStyleLevel&) = default;
};

// Per-level styles: applied as defaultStyle, then the entry of the paragraph's level.
struct TextListStyle {
    std::optional<TextStyleLevel> defaultStyle;
    std::map<std::int64_t, TextStyleLevel> levels;  // 0-based level (lvl1pPr is 0); JSON keys "0", "1" …

    friend bool operator==(const TextListStyle&, const TextListStyle&) = default;
};

// A field run's definition (slide number, date and time).
struct TextField {
    std::string id;          // as written; empty when absent
    std::string type;        // as written; empty when absent
    std::string cachedText;  // shown when the field cannot be evaluated
    std::optional<TextStyleLevel> paragraphStyle;

    friend bool operator==(const TextField&, const TextField&) = default;
};

struct TextRun {
    std::string text;  // for a field, the stored text (the field's cachedText)
    TextStyle style;
    std::optional<Link> link;
    std::optional<TextField> field;

    friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct Paragraph {
    std::vector<TextRun> runs;
    ParagraphStyle style;
    TextStyle defaultTextStyle;  // pPr/defRPr
    TextStyle endTextStyle;      // endParaRPr

    // One run holding the whole text (a newline stays a character of it); default
    // defaultTextStyle and endTextStyle.
    static Paragraph fromText(std::string text, TextStyle runStyle, ParagraphStyle paragraphStyle);

    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

struct TextBody {
    std::vector<Paragraph> paragraphs;
    std::optional<Insets> insets;
    std::optional<VerticalAlignment> verticalAlignment;
    std::optional<bool> wrap;  // false for wrap "none"
    std::optional<TextListStyle> listStyle;

    // One paragraph per "\n"-separated piece (the empty text gives one empty run), each with
    // the run style and a paragraph style holding only the alignment.
    static TextBody fromText(std::string_view text, const TextStyle& runStyle,
                             std::optional<TextAlignment> alignment = std::nullopt,
                             std::optional<Insets> insets = std::nullopt,
                             std::optional<VerticalAlignment> verticalAlignment = std::nullopt);

    // Run texts joined without separator, paragraphs joined with "\n".
    std::string plainText() const;

    friend bool operator==(const TextBody&, const TextBody&) = default;
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(Font)
QUILLARY_SLIDES_CODEC(TextStyle)
QUILLARY_SLIDES_CODEC(Link)
QUILLARY_SLIDES_CODEC(TextAlignment)
QUILLARY_SLIDES_CODEC(VerticalAlignment)
QUILLARY_SLIDES_CODEC(Bullet)
QUILLARY_SLIDES_CODEC(TextSpacing)
QUILLARY_SLIDES_CODEC(ParagraphStyle)
QUILLARY_SLIDES_CODEC(TextStyleLevel)
QUILLARY_SLIDES_CODEC(TextListStyle)
QUILLARY_SLIDES_CODEC(TextField)
QUILLARY_SLIDES_CODEC(TextRun)
QUILLARY_SLIDES_CODEC(Paragraph)
QUILLARY_SLIDES_CODEC(TextBody)
}  // namespace quillary::json
