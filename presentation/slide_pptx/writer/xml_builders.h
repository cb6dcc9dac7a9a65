#pragma once

// The XML the writer creates: each builder turns one model value into PresentationML or
// DrawingML text (Transitional vocabulary) by joining fixed literals and converted values, in
// a fixed attribute order. Only relationships are built as a tree, appended to the
// relationships part being written.
//
// Model texts are escaped (xmlEscaped in element content, xmlAttributeEscaped in attribute
// values); theme colour values and ids the builders made themselves are written as they are.
// What the emitted elements cannot express (colour transforms; gradient, pattern and picture
// fills; list styles; per-edge cell borders, typed cell values and formulas; inconsistent
// fields) is refused with unsafeEdit, so a save fails instead of writing a simplified form.
// A builder that fails returns nothing. Numbers follow writer_units.h.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

// Answers the relationship id a run link is written with, adding the relationship to the part
// being written when needed: `target` is the link's target text (a URL, or a slide) and
// `slideLink` tells a slide jump from an external link. Its errors pass through the builders.
using LinkResolver = std::function<std::string(std::string_view target, bool slideLink)>;

// ---- Package pieces ------------------------------------------------------------------------

// The id of a relationship of `relationships` (a Relationships root) with this type, target and
// mode, appending a new one ("tvrId" + the smallest free number from 1) when none matches.
// A short type ("image") is completed with the officeDocument relationships namespace, Strict
// when `strict`; a type starting with "http" stays. Internal targets are percent-encoded part
// names, external ones stay as given.
std::string ensureRelationship(MarkupNode& relationships, std::string_view type, std::string_view target, bool external,
                               bool strict);

// A PresentationML part: the XML declaration and the root `p:<rootName>` declaring the a, r
// and p prefixes around `body`.
std::string wrapPresentationPart(std::string_view rootName, std::string_view body);

// The smallest shape id from 2 that `usedIDs` lacks, added to it. Seed the set with the ids
// already taken (1 is the shape tree's own group on a new slide).
std::string nextShapeID(std::set<std::string, std::less<>>& usedIDs);

// ---- Shapes --------------------------------------------------------------------------------

// `p:xfrm` when `presentationML` (graphic frames), else `a:xfrm`; a group's child frame
// becomes chOff/chExt.
std::string transformXML(const Element& element, bool presentationML);
// The empty text for no fill.
std::string fillXML(const std::optional<Fill>& fill);
std::string colorXML(const Color& color);
// `a:<elementName>`: "ln" for shapes, "lnL", "lnR", "lnT", "lnB" for cell edges. No stroke is
// written as a line without fill.
std::string lineXML(const std::optional<Stroke>& stroke, std::string_view elementName);

// ---- Text ----------------------------------------------------------------------------------

// `p:txBody` when `presentationML` (shapes, notes), `a:txBody` in table cells.
std::string textBodyXML(const TextBody& body, bool presentationML, const LinkResolver& links);
std::string paragraphXML(const Paragraph& paragraph, const LinkResolver& links);
// Validates both styles first (the rules of model_validation.h).
std::string paragraphPropertiesXML(const ParagraphStyle& style, const TextStyle& defaultRunStyle);
// `a:<elementName>` holding spcPct or spcPts; the empty text for no spacing. A scaled value
// that is negative, not finite or above 2,147,483,647 fails with invalidModel("間隔が範囲外です").
std::string spacingXML(const std::optional<TextSpacing>& spacing, std::string_view elementName);
// `a:<elementName>` ("rPr", "defRPr", "endParaRPr") with a hyperlink when `relationshipID` is given.
std::string runPropertiesXML(const TextStyle& style, std::string_view elementName,
                             const std::optional<std::string>& relationshipID, bool slideJump);

// ---- Tables --------------------------------------------------------------------------------

std::string tableXML(const Table& table, const LinkResolver& links);
// The one border of a cell as its four edge lines (lnL, lnR, lnT, lnB).
std::string cellBordersXML(const Stroke& stroke);

// ---- Theme and document properties ---------------------------------------------------------

// The theme part generated for a new package.
std::string themeXML(const Theme& theme);
// `a:<elementName>` ("majorFont", "minorFont") with the Latin, East Asian, complex-script and
// per-script typefaces.
std::string themeFontXML(const Font& font, std::string_view elementName);
// The core properties part: title, subject, creator, description and keywords when set.
std::string corePropertiesXML(const Metadata& metadata);

// The 187 preset shape names of DrawingML (ST_ShapeType), built once; safe to share between threads.
const std::set<std::string, std::less<>>& presetShapeNames();

}  // namespace quillary::slides
