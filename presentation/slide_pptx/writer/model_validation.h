#pragma once

// The check a save runs before it writes anything: a model the writer cannot store faithfully
// (text XML cannot hold, clashing ids, non-finite or absurd measures, colours that are not
// DrawingML colours, formatting outside what the serialisers emit, inconsistent tables, content
// of another kind than the element's) is refused with invalidModel and one Japanese message.
//
// Validation only reads the model and stops at the first violation. The paragraph-properties
// serialiser runs validateParagraphStyle and validateTextStyle again for each paragraph, so
// every path that writes text is held to the same rules. Cancellation is tested at the start
// of validateForWriting, at each element, table cell and paragraph (Cancelled).

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::slides {

// Measures at or beyond this magnitude (points, degrees) are refused.
inline constexpr double kWriterCoordinateLimit = 1e11;
// Slide-level elements have depth 0 and each group adds 1.
inline constexpr int kWriterDeepestElementDepth = 127;

// The names a theme colour reference may carry (ST_SchemeColorVal).
extern const std::array<std::string_view, 17> schemeColorNames;
// The entries every theme's colour scheme must hold, in the order they are tested and written.
extern const std::array<std::string_view, 12> requiredThemeColorNames;
// The auto-number schemes of DrawingML (ST_TextAutonumberScheme), in the standard's order.
extern const std::array<std::string_view, 41> autoNumberSchemes;
// The content types a new picture's bytes may have.
extern const std::array<std::string_view, 8> newImageContentTypes;

// The whole model, in document order.
void validateForWriting(const Presentation& presentation);
// One element and its children. `elementIDs` holds the ids seen on this slide so far and
// takes this element's; `depth` is 0 for a slide-level element.
void validateElement(const Element& element, std::set<std::string, std::less<>>& elementIDs, int depth);
void validateTextBody(const std::optional<TextBody>& body);
void validateParagraphStyle(const ParagraphStyle& style);
// Per-script fonts are allowed only in the theme fonts.
void validateTextStyle(const TextStyle& style, bool allowSupplementalFonts);
void validateColor(const Color& color);
void validateStroke(const std::optional<Stroke>& stroke);
void validateRect(const Rect& rect);
void validateInsets(const std::optional<Insets>& insets);

// True for U+0000–U+0008, U+000B, U+000C, U+000E–U+001F, U+FFFE, U+FFFF, and for bytes that
// are not UTF-8 (no XML part can hold them either). Tab, line feed and carriage return pass.
bool containsXMLUnsafeCharacter(std::string_view text);
// True when a byte is not a hexadecimal digit; false for the empty text.
bool containsNonHexDigit(std::string_view text);
// True when a byte is not an ASCII letter or digit; false for the empty text.
bool containsNonAlphanumeric(std::string_view text);
// Six hexadecimal digits of either case ("2364aa", "2364AA").
bool isRGBText(std::string_view text);

// User-perceived characters (extended grapheme clusters) of UTF-8 text, counted up to `limit`:
// the answer is min(count, limit). Throws std::bad_alloc, or SlideError::unsupportedContainer
// when ICU's segmentation data is not installed.
std::size_t userPerceivedCharacterCount(std::string_view text, std::size_t limit);

}  // namespace quillary::slides
