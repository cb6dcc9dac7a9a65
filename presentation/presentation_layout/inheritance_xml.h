#pragma once

// The element trees the inheritance resolver re-reads package parts into: slides, layouts,
// masters, themes and relationship parts. A tree is read once and never changed; its nodes live
// in one arena that the root's shared pointer keeps, names and attribute keys are stored once per
// tree, and a node holds only views into that memory. Pointers to nodes (and the views the
// queries hand back) are valid while a pointer to the root lives.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/model/model_fill.h"

namespace quillary::layout {

namespace inheritance_detail {
struct TreeBuilder;
struct ElementName;
}  // namespace inheritance_detail

class InheritanceXML {
public:
    // Elements per part and open elements at once.
    static constexpr std::int64_t maxElements = 1'000'000;
    static constexpr std::size_t maxDepth = 128;

    // An attribute under its key: "URI|local" for a prefix mapped in scope ("r:id" under the
    // relationships URI), otherwise the qualified name as written ("val", "xml:lang").
    struct Attribute {
        std::string_view key;
        std::string_view value;
    };

    // The root of the part's tree. Refuses "<!DOCTYPE" and "<!ENTITY" in any of five encodings
    // before parsing. Fails with Cancelled (before, at any element and after the parse),
    // SlideError::invalidXML(part, "DTD / ENTITYは禁止です"), LayoutError::limitExceeded
    // ("継承XMLの深さ・要素数") for element 1,000,001 or depth 129, and SlideError::invalidXML(part,
    // the parser's message) for malformed XML.
    static std::shared_ptr<const InheritanceXML> parse(ByteView data, std::string_view part);

    std::string_view name() const;
    std::string_view namespaceURI() const;  // "" for none
    std::span<const Attribute> attributes() const { return {attributes_, attributeCount_}; }
    std::span<const InheritanceXML* const> children() const { return {children_, childCount_}; }
    // Character data and CDATA directly inside this element, joined.
    std::string_view text() const { return {text_, textSize_}; }

    // Whether the element is in the DrawingML or PresentationML namespace (either form).
    bool inDrawingNamespaces() const;
    bool inDrawingML() const;
    bool inPresentationML() const;

    // ---- Queries -------------------------------------------------------------------------------

    // The first child in the drawing namespaces with that local name.
    const InheritanceXML* child(std::string_view localName) const;
    std::vector<const InheritanceXML*> childrenNamed(std::string_view localName) const;
    std::optional<std::string_view> attribute(std::string_view key) const;
    // The whole text as a C-locale double (a leading "+" allowed, no white space); may be ±inf or NaN.
    std::optional<double> numberAttribute(std::string_view key) const;
    // "1", "true", "on" / "0", "false", "off", compared exactly; nothing for anything else.
    std::optional<bool> boolAttribute(std::string_view key) const;
    // Under the Transitional relationships URI first, then the Strict one.
    std::optional<std::string_view> relationshipAttribute(std::string_view localName) const;
    // The cNvPr id of the first PresentationML "nv…" child; later "nv" children are not tried.
    std::optional<std::string_view> shapeID() const;
    // nv…/nvPr/ph of the same first "nv" child.
    const InheritanceXML* placeholderElement() const;
    // The children of cSld/spTree without nvGrpSpPr and grpSpPr (by local name alone).
    std::vector<const InheritanceXML*> shapeTreeElements() const;
    // spPr/xfrm, else grpSpPr/xfrm, else the element's own xfrm.
    const InheritanceXML* transformElement() const;
    // The attributes as a dictionary (a later key replaces an earlier one).
    std::map<std::string, std::string> attributeDictionary() const;
    // The element and everything inside it as XML text that parses alone: every element and
    // namespaced attribute declares its namespace where it stands. Character data directly inside
    // an element comes before its children.
    std::string markup() const;

    // ---- Colours and fills ---------------------------------------------------------------------

    // The colour of the element's first DrawingML colour child (srgbClr, schemeClr, sysClr,
    // scrgbClr, hslClr, prstClr); nothing when there is none or it cannot be read.
    static std::optional<slides::Color> color(const InheritanceXML* element);
    // Whether the element has a DrawingML solidFill, noFill, gradFill, blipFill, pattFill or grpFill child.
    static bool hasFill(const InheritanceXML* element);

    InheritanceXML(const InheritanceXML&) = delete;
    InheritanceXML& operator=(const InheritanceXML&) = delete;

private:
    friend struct inheritance_detail::TreeBuilder;
    InheritanceXML() = default;

    const inheritance_detail::ElementName* names_ = nullptr;
    const Attribute* attributes_ = nullptr;
    const InheritanceXML* const* children_ = nullptr;
    const char* text_ = nullptr;
    std::uint32_t attributeCount_ = 0;
    std::uint32_t childCount_ = 0;
    std::uint32_t textSize_ = 0;
};

// A fraction written as "50%" (÷ 100) or "50000" (÷ 100,000), finite; nothing otherwise.
std::optional<double> inheritanceFraction(std::string_view text);

// A C-locale double of the whole text (a leading "+" allowed, no white space).
std::optional<double> inheritanceNumber(std::string_view text);

}  // namespace quillary::layout
