// Outlines folded along an element's inheritance chain: theme line references, the ln elements of
// each level, and the cap, join and line-end sizes the model's Stroke has no room for.

#include <limits>
#include <string>
#include <utility>

#include "presentation/presentation_layout/decimal_integer.h"
#include "presentation/presentation_layout/pptx_inheritance.h"

namespace quillary::layout {

using slides::Stroke;

namespace line_inheritance {

// An inch is 914,400 EMU and 72 points, hence 12,700 EMU per point: w="19050" gives a width of
// 1.5.
constexpr double emuPerPoint = 12'700;
constexpr const char* formattingCode = "layout.lineFormatting";


bool isKnownEndSize(std::string_view value) { return value == "sm" || value == "med" || value == "lg"; }

// The order of the children decides, not the order of the names: asked for round or bevel, it
// returns a bevel written before a round. Children outside DrawingML are skipped, and null means
// that none matched.
const InheritanceXML* firstDrawingChild(const InheritanceXML& element, std::initializer_list<std::string_view> names) {
    for (const InheritanceXML* child : element.children()) {
        if (!child->inDrawingML()) continue;
        for (std::string_view name : names) {
            if (child->name() == name) return child;
        }
    }
    return nullptr;
}

}  // namespace line_inheritance

// Folds the chain front to back, later entries overriding earlier ones, so the chain must run from
// the most general level to the element itself. The result is empty both when the line is switched
// off and when no level mentions a line. Cap, join and line-end sizes are not part of the result;
// they are left in lineFormatting_ under the element's id.
std::optional<Stroke> PPTXInheritance::inheritedStroke(std::span<const InheritanceXML* const> chain,
                                                       const std::string& elementID) {
    LineState state;
    for (const InheritanceXML* entry : chain) {
        const InheritanceXML* style = entry->child("style");
        // A theme reference starts over: stroke, formatting and the no-line flag folded from
        // earlier levels are dropped before the referenced theme line is applied.
        if (const InheritanceXML* reference = style ? style->child("lnRef") : nullptr) {
            state.stroke.reset();
            state.noLine = false;
            state.formatting = InheritedLineFormatting();
            std::optional<std::string_view> written = reference->attribute("idx");
            // Missing or unreadable counts as negative: both refused below.
            const std::int64_t index = written ? strictDecimalInteger(*written).value_or(-1) : -1;
            // Without a format scheme or a line style list, styles is empty and any idx other than
            // 0 is refused below.
            const InheritanceXML* list = formatScheme_ ? formatScheme_->child("lnStyleLst") : nullptr;
            std::vector<const InheritanceXML*> styles = list ? list->childrenNamed("ln") : std::vector<const InheritanceXML*>();
            // idx counts from 1 and 0 means no line. With three theme lines, idx="2" takes
            // styles[1], while 4 and -1 are reported and draw no line.
            if (index == 0) {
                state.noLine = true;
            } else if (index >= 1 && index <= static_cast<std::int64_t>(styles.size())) {
                // The colour inside lnRef fills in for the theme line's placeholder colour. If
                // none can be read, that is reported and the theme line is applied all the same.
                std::optional<slides::Color> placeholder = InheritanceXML::color(reference);
                if (!placeholder) addNotice("layout.color", "未対応または不正な色指定があります。", elementID);
                applyLineProperties(*styles[static_cast<std::size_t>(index - 1)], placeholder, state, elementID);
            } else {
                addNotice("layout.lineReference", "テーマ線の参照番号または参照先が不正です。", elementID);
                state.noLine = true;
            }
        }
        // The level's own ln comes after its lnRef, so that direct settings override the theme
        // line.
        const InheritanceXML* properties = entry->child("spPr");
        if (const InheritanceXML* line = properties ? properties->child("ln") : nullptr)
            applyLineProperties(*line, std::nullopt, state, elementID);
    }
    reportLineFormatting(state.lines, elementID);
    // Stored even when no stroke is returned; a second call for the same id replaces the entry.
    lineFormatting_[elementID] = state.formatting;
    // The flag is separate from the stroke, so that a noFill does not lose what was folded before
    // it: a 2 pt width under a noFill comes back when a later level sets solidFill.
    if (state.noLine) return std::nullopt;
    return state.stroke;
}

// Overlays one ln on the state. Only what the ln states is changed; whatever it omits, or names
// with an unknown value for dash or arrowhead, stays as the earlier levels left it.
void PPTXInheritance::applyLineProperties(const InheritanceXML& line, const std::optional<slides::Color>& placeholder,
                                          LineState& state, const std::string& elementID) {
    // Only the pointer is kept, so the XML tree must stay alive until reportLineFormatting has
    // run.
    state.lines.push_back(&line);
    Stroke stroke = state.stroke ? *state.stroke : Stroke();

    if (const InheritanceXML* fill =
            line_inheritance::firstDrawingChild(line, {"noFill", "solidFill", "gradFill", "pattFill", "blipFill", "grpFill"})) {
        if (fill->name() == "noFill") {
            state.noLine = true;
        } else if (fill->name() == "solidFill") {
            std::optional<slides::Color> color = styleColor(fill, placeholder, elementID);
            // A solid line whose colour cannot be resolved is still drawn, in the theme's tx1
            // colour.
            stroke.color = color ? *color : slides::Color::theme("tx1");
            state.noLine = false;
        } else {
            addNotice("layout.lineFill", "グラデーション・パターンなどの線の塗りは未対応です。透明で代替します。", elementID);
            state.noLine = true;
        }
    }
    if (auto width = line.numberAttribute("w")) stroke.width = *width / line_inheritance::emuPerPoint;
    if (const InheritanceXML* dash = line.child("prstDash")) {
        if (auto value = dash->attribute("val")) {
            if (auto kind = slides::strokeDashFromRawValue(*value)) {
                stroke.dash = *kind;
            } else {
                addNotice(line_inheritance::formattingCode, "破線の種類 " + std::string(*value) + " は不正または未対応です。",
                          elementID);
            }
        }
    }
    // headEnd is the start of the path and tailEnd its finish. An end without a type keeps the
    // inherited arrowhead, though its w and len are still taken below.
    for (auto [name, arrow] : {std::pair{"headEnd", &stroke.startArrow}, std::pair{"tailEnd", &stroke.endArrow}}) {
        const InheritanceXML* end = line.child(name);
        std::optional<std::string_view> type = end ? end->attribute("type") : std::nullopt;
        if (!type) continue;
        if (auto kind = slides::arrowheadFromRawValue(*type)) {
            *arrow = *kind;
        } else {
            addNotice(line_inheritance::formattingCode, "線端の種類 " + std::string(*type) + " は不正または未対応です。",
                      elementID);
        }
    }

    InheritedLineFormatting& formatting = state.formatting;
    if (auto cap = line.attribute("cap")) formatting.cap = std::string(*cap);
    // Only the join's name is kept; a miter's lim is not stored, and reportLineFormatting mentions
    // it.
    if (const InheritanceXML* join = line_inheritance::firstDrawingChild(line, {"round", "bevel", "miter"}))
        formatting.join = std::string(join->name());
    // An absent end or attribute leaves the inherited size in place. The value is stored as
    // written, even one that isKnownEndSize rejects.
    auto take = [](const InheritanceXML* end, std::string_view attribute, std::optional<std::string>& field) {
        if (auto value = end ? end->attribute(attribute) : std::nullopt) field = std::string(*value);
    };
    take(line.child("headEnd"), "w", formatting.startWidth);
    take(line.child("headEnd"), "len", formatting.startLength);
    take(line.child("tailEnd"), "w", formatting.endWidth);
    take(line.child("tailEnd"), "len", formatting.endLength);
    // Any ln leaves a stroke behind, even one without children or with noFill; inheritedStroke
    // applies the no-line flag at the end.
    state.stroke = stroke;
}

// Looks at the ln elements as written and not at the folded result, so a value that a later level
// overrides is reported too. Absent attributes raise nothing.
void PPTXInheritance::reportLineFormatting(std::span<const InheritanceXML* const> lines, const std::string& elementID) {
    using line_inheritance::formattingCode;
    for (const InheritanceXML* line : lines) {
        if (auto cap = line->attribute("cap"); cap && *cap != "flat" && *cap != "rnd" && *cap != "sq")
            addNotice(formattingCode, "線端cap " + std::string(*cap) + " は不正または未対応です。", elementID);
        for (std::string_view end : {"headEnd", "tailEnd"}) {
            const InheritanceXML* element = line->child(end);
            if (!element) continue;
            for (std::string_view attribute : {"w", "len"}) {
                if (auto value = element->attribute(attribute); value && !line_inheritance::isKnownEndSize(*value))
                    addNotice(formattingCode, "線端のサイズ " + std::string(*value) + " は不正です。既定値で近似します。",
                              elementID);
            }
        }
        // applyLineProperties reads only prstDash, so a custom pattern leaves the stroke's dash
        // untouched.
        if (line->child("custDash"))
            addNotice(formattingCode, "任意の破線間隔は未対応です。既定の線で近似します。", elementID);
        if (auto compound = line->attribute("cmpd"); compound && *compound != "sng")
            addNotice(formattingCode, "複合線 " + std::string(*compound) + " は単線で近似します。", elementID);
        if (auto alignment = line->attribute("algn"); alignment && *alignment != "ctr")
            addNotice(formattingCode, "線の内側配置は中央配置で近似します。", elementID);
        if (const InheritanceXML* miter = line->child("miter"); miter && miter->attribute("lim"))
            addNotice(formattingCode, "線のmiter制限は描画側の既定値で近似します。", elementID);
    }
}

}  // namespace quillary::layout
