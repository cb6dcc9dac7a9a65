#pragma once

// The inheritance resolver of one layout run: for each slide, what it takes from its layout,
// master and theme, read again from the package XML of a PPTX or PPTM source (the typed layout
// and master reads of the PPTX reader supply their elements). A presentation without such a
// source gets its slides passed through with no theme and an empty colour map.
//
// Every part is fetched and parsed at most once per run, within 64 MiB per part and the run's
// maxFileBytes for all parts together (a part counts before it is parsed, so one that fails still
// counts). Errors end the run; what can still be drawn becomes a notice on the slide.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "presentation/presentation_layout/inheritance_xml.h"
#include "presentation/presentation_layout/layout_options.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_model/layout_text.h"
#include "presentation/slide_core/model/layout_records.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::layout {

// The raw line settings the model's Stroke has no room for, as written in the package XML.
struct InheritedLineFormatting {
    std::optional<std::string> cap;          // "flat", "rnd", "sq"
    std::optional<std::string> join;         // "round", "bevel", "miter"
    std::optional<std::string> startWidth;   // headEnd w: "sm", "med", "lg"
    std::optional<std::string> startLength;  // headEnd len
    std::optional<std::string> endWidth;     // tailEnd w
    std::optional<std::string> endLength;    // tailEnd len

    bool operator==(const InheritedLineFormatting&) const = default;
};

// One slide as it must be drawn.
struct InheritedSlide {
    slides::Slide slide;
    std::optional<slides::ThemePart> theme;
    std::map<std::string, std::string> colorMap;  // scheme slot ("bg1", "tx1") → theme colour name
    std::vector<LayoutNotice> notices;
    std::map<std::string, LayoutTextOverflow> textOverflows;  // by element ID
    std::map<std::string, LayoutTextTurn> textTurns;          // by table cell key (element ID/row/cell)
    std::map<std::string, std::vector<slides::GeometryGuide>> presetAdjustments;
    std::map<std::string, InheritedLineFormatting> lineFormatting;
    // By element ID: the raster image part that stands in for the element's vector picture (EMF,
    // WMF) or embedded object, as its own XML names it.
    std::map<std::string, std::string> rasterPictures;
};

class PPTXInheritance {
public:
    // A relationship of a source part, as the resolver keeps it.
    struct Relationship {
        std::string id;
        std::string type;                // last segment of the type URI: "slide", "slideLayout", "theme" …
        std::optional<std::string> path;  // none for an external target

        bool operator==(const Relationship&) const = default;
    };

    // How often the package was touched, for the read-once guarantees.
    struct ReadCounts {
        int parts = 0;    // parts fetched and parsed
        int layouts = 0;  // typed layout reads
        int masters = 0;  // typed master reads

        bool operator==(const ReadCounts&) const = default;
    };

    static constexpr std::int64_t maxPartBytes = 67'108'864;

    // Finds the presentation part and the slide parts of a PPTX or PPTM source; any other
    // presentation gives an empty resolver. Fails with SlideError::corruptedPackage
    // ("プレゼンテーションの参照がありません") without an internal officeDocument relationship, and
    // with the errors of tree and partRelationships. The presentation must outlive the resolver.
    PPTXInheritance(const slides::Presentation& presentation, const LayoutOptions& options);

    // The slide as it must be drawn. Fails with the errors of the part reads and typed reads, and
    // SlideError::invalidRelationship(layout path, "型付き読取とマスター参照が一致しません") when a
    // layout's master relationship and its typed read disagree.
    InheritedSlide resolveSlide(const slides::Slide& slide);

    // ---- Package access ------------------------------------------------------------------------

    // The parsed part, cached. `expectedRoot` names the root's local name in the drawing
    // namespaces. Fails with missingPart, LayoutError::limitExceeded("継承XMLの合計サイズ"), the
    // errors of InheritanceXML::parse and SlideError::invalidXML(path, "継承パーツの種類が不正です").
    std::shared_ptr<const InheritanceXML> tree(const std::string& path,
                                               std::optional<std::string_view> expectedRoot = std::nullopt);
    // The source's officeDocument relationships in document order ("" is the package), cached.
    const std::vector<Relationship>& partRelationships(const std::string& source);
    // The path of the one relationship of that type; none when there is none or its target is
    // external (then with a notice). Fails with invalidRelationship(source, type + " の参照が複数あります").
    std::optional<std::string> relatedPart(const std::string& source, std::string_view type);
    // The target, percent-decoded, resolved against the source's folder ("/" from the root); a
    // fragment alone ("#_ftn1") names the source part.
    static std::string resolveTarget(std::string_view target, std::string_view source);
    // Records a notice on the current slide unless an equal one is there.
    void addNotice(std::string code, std::string message, std::optional<std::string> elementID = std::nullopt);

    // ---- Slides, themes and backgrounds --------------------------------------------------------

    const slides::SlideLayoutReadResult& slideLayout(const std::string& path);
    const slides::SlideMasterReadResult& slideMaster(const std::string& path);
    slides::ThemePart themePart(const InheritanceXML& tree, const std::string& path,
                                const std::optional<slides::ThemePart>& base);
    std::optional<slides::Fill> inheritedBackground(const InheritanceXML& background, std::string_view part = {});
    std::vector<slides::Element> inheritedShapes(const std::vector<slides::Element>& elements,
                                                 const InheritanceXML& tree, const std::string& partPath,
                                                 const InheritanceXML* masterTree);
    // The first element, depth first (a group before its members), whose shapeID is `id`.
    static const InheritanceXML* shapeElement(std::string_view id, std::span<const InheritanceXML* const> elements);
    // shapeElement for every ID at once: one walk, the first match kept, so that matching the
    // elements of a large shape tree stays linear.
    using ShapeIndex = std::unordered_map<std::string_view, const InheritanceXML*>;
    static ShapeIndex shapeIndex(std::span<const InheritanceXML* const> elements);

    // ---- Fills ---------------------------------------------------------------------------------

    // The colour child of `parent` with "phClr" standing for the placeholder colour.
    std::optional<slides::Color> styleColor(const InheritanceXML* parent, const std::optional<slides::Color>& placeholder,
                                            const std::optional<std::string>& elementID);
    // The fill a properties element states; none when it states none. `part` is the part the XML
    // comes from, whose relationships name a picture fill's image (none: the picture is missing).
    std::optional<slides::Fill> propertiesFill(const InheritanceXML* properties,
                                               const std::optional<slides::Color>& placeholder,
                                               const std::optional<std::string>& elementID, std::string_view part = {});
    // The theme fill a fillRef or bgRef names, its colour standing for "phClr".
    std::optional<slides::Fill> referencedFill(const InheritanceXML& reference,
                                               const std::optional<std::string>& elementID);

    // ---- Elements ------------------------------------------------------------------------------
    //
    // An element's inheritance chain lists, least specific first, the master placeholder matched
    // by type, the layout placeholder matched by index and the element's own XML; absent levels
    // are left out. Nothing here fails: what cannot be inherited becomes a notice.

    // A copy of the element with what it inherits filled in; records its side-table entries under
    // its ID and its notices.
    slides::Element resolveElement(const slides::Element& element, const InheritanceXML* xml,
                                   const InheritanceXML* layoutRoot, const InheritanceXML* masterRoot);
    // Group members: each matched by ID among the group's XML children, never against the layout.
    std::vector<slides::Element> resolveElements(const std::vector<slides::Element>& children,
                                                 const InheritanceXML* group, const InheritanceXML* masterRoot);
    // A decorative layout or master shape. Its XML is matched by its own ID, but it comes back, with
    // each of its members, under the ID `partPath` + "#" + own ID: node IDs stay unique on the slide
    // (IDs are unique only per part) and its notices and side-table entries are its own.
    slides::Element resolveInheritedElement(const slides::Element& element, const InheritanceXML* xml,
                                            const InheritanceXML* masterRoot, const std::string& partPath);
    // The top-level shape of `root` whose placeholder matches: by `idx` compared as text (absent
    // reads "0"), or by type. Two or more matches give none and a notice.
    const InheritanceXML* matchPlaceholder(const InheritanceXML* placeholder, const InheritanceXML* root,
                                           bool byIndex, const std::string& elementID);
    // The `type` attribute, "obj" when absent, "ctrTitle" as "title".
    static std::string placeholderType(const InheritanceXML& placeholder);
    // Depth first; none without an ID.
    static const slides::Element* findElement(std::optional<std::string_view> id,
                                              const std::vector<slides::Element>& elements);
    // The read element of a layout's or master's placeholder shape `match`: among the top-level
    // elements read under its id (a repeated id is read as "<id>~<n>"), the one with its
    // placeholder type and index, else the first; findElement for a shape that is no placeholder.
    static const slides::Element* placeholderModel(const InheritanceXML* match,
                                                   const std::vector<slides::Element>& elements);
    // Offset and extent each from the most specific transform that has one, in points.
    static std::optional<slides::Rect> inheritedFrame(std::span<const InheritanceXML* const> transforms);
    // The most specific chain entry with an explicit fill or a fill reference.
    static const InheritanceXML* fillSource(std::span<const InheritanceXML* const> chain);
    std::optional<slides::Fill> nodeFill(const InheritanceXML& entry, const std::string& elementID,
                                         std::string_view part = {});
    // One `ln` read on its own; none for noFill.
    static std::optional<slides::Stroke> plainStroke(const InheritanceXML& line);
    void reportImagePlacement(const InheritanceXML* xml, const std::string& elementID);
    // The first raster image (PNG, JPEG, GIF, TIFF, BMP) a blip inside the element names through
    // `part`'s relationships, in document order: a blip's own picture, then those of its extension
    // list; every branch of alternate content inside an embedded object counts. None without one.
    std::optional<std::string> rasterPicture(const InheritanceXML& element, std::string_view part);

    // ---- Lines ---------------------------------------------------------------------------------

    struct LineState {
        std::optional<slides::Stroke> stroke;
        bool noLine = false;
        InheritedLineFormatting formatting;
        std::vector<const InheritanceXML*> lines;  // the ln elements applied, in order
    };

    // The chain's lines and line references folded into one stroke (none: no line); records the
    // element's line formatting.
    std::optional<slides::Stroke> inheritedStroke(std::span<const InheritanceXML* const> chain,
                                                  const std::string& elementID);
    void applyLineProperties(const InheritanceXML& line, const std::optional<slides::Color>& placeholder,
                             LineState& state, const std::string& elementID);
    void reportLineFormatting(std::span<const InheritanceXML* const> lines, const std::string& elementID);

    // ---- Text ----------------------------------------------------------------------------------

    // Insets, anchor and wrap the model left open, from the chain's bodyPr elements; every
    // paragraph through inheritedParagraph. `placeholderType` is the type as written ("obj" when
    // the ph has none), none for a shape that is no placeholder.
    slides::TextBody resolveTextBody(const slides::TextBody& body, std::span<const InheritanceXML* const> chain,
                                     const InheritanceXML* masterRoot, const std::optional<std::string>& placeholderType,
                                     const std::string& elementID);
    // From bodyPr (and tcPr) elements, least specific first; a cell clips horizontally by default.
    LayoutTextOverflow textOverflow(std::span<const InheritanceXML* const> elements, const std::string& key,
                                    bool tableCell);
    // The paragraph with everything it inherits folded in, general sources first.
    slides::Paragraph inheritedParagraph(const slides::Paragraph& paragraph, std::size_t index,
                                         const std::string& elementID, const std::string& masterStyleName,
                                         const InheritanceXML* masterRoot, std::span<const InheritanceXML* const> chain,
                                         std::span<const InheritanceXML* const> textBodies);
    static void overlayListStyle(const std::optional<slides::TextListStyle>& listStyle, std::int64_t level,
                                 slides::TextStyle& text, slides::ParagraphStyle& paragraph);
    slides::TextStyle runProperties(const InheritanceXML* properties, const std::string& elementID);
    std::optional<slides::Color> textFillColor(const InheritanceXML* properties, const std::string& elementID);
    slides::ParagraphStyle paragraphProperties(const InheritanceXML* properties, const std::string& elementID);
    static std::optional<slides::TextSpacing> textSpacing(const InheritanceXML& properties, std::string_view childName);

    // ---- State ---------------------------------------------------------------------------------

    const slides::Presentation& presentation() const { return *presentation_; }
    std::int64_t xmlBytes() const { return xmlBytes_; }
    ReadCounts readCounts() const { return readCounts_; }
    const std::map<std::string, std::string>& slidePaths() const { return slidePaths_; }
    const std::optional<slides::ThemePart>& theme() const { return theme_; }
    const InheritanceXML* formatScheme() const { return formatScheme_; }
    const std::map<std::string, std::string>& colorMap() const { return colorMap_; }
    const std::vector<LayoutNotice>& notices() const { return notices_; }
    const std::vector<slides::Element>& layoutElements() const { return layoutElements_; }
    const std::vector<slides::Element>& masterElements() const { return masterElements_; }
    const std::map<std::string, slides::TextListStyle>& masterTextStyles() const { return masterTextStyles_; }
    const std::string& slideID() const { return slideID_; }

private:
    std::optional<slides::Fill> propertiesFillOf(std::span<const InheritanceXML* const> children,
                                                 const std::optional<slides::Color>& placeholder,
                                                 const std::optional<std::string>& elementID, std::string_view part);
    // A blipFill read again: its image through `part`'s relationships, its crop, and its XML
    // written out for the builder to place it.
    slides::PictureFill inheritedPictureFill(const InheritanceXML& blipFill,
                                             const std::optional<std::string>& elementID, std::string_view part);
    void resetSlideState(const slides::Slide& slide);
    // A paragraph-level element's defRPr and its paragraph properties laid over the accumulation.
    void overlayTextSource(const InheritanceXML* source, const std::string& elementID, slides::TextStyle& text,
                           slides::ParagraphStyle& paragraph);
    void resolveTableCells(slides::Table& table, const InheritanceXML& xml, const std::string& elementID);
    // The p children of a txBody, and the first sample paragraph of a level, looked up once per
    // text body resolution: every paragraph asks, so a body of many paragraphs stays linear.
    const std::vector<const InheritanceXML*>& xmlParagraphs(const InheritanceXML& textBody);
    const InheritanceXML* sampleParagraph(const InheritanceXML& textBody, std::int64_t level);

    const slides::Presentation* presentation_;
    LayoutOptions options_;
    std::map<std::string, std::shared_ptr<const InheritanceXML>> trees_;
    std::map<std::string, std::vector<Relationship>> relationships_;
    std::int64_t xmlBytes_ = 0;
    std::shared_ptr<const InheritanceXML> main_;
    std::map<std::string, std::string> slidePaths_;
    std::map<std::string, slides::SlideLayoutReadResult> layouts_;
    std::map<std::string, slides::SlideMasterReadResult> masters_;
    ReadCounts readCounts_;

    // The slide being resolved.
    std::vector<slides::Element> layoutElements_;
    std::vector<slides::Element> masterElements_;
    std::map<std::string, slides::TextListStyle> masterTextStyles_;
    std::optional<slides::ThemePart> theme_;
    const InheritanceXML* formatScheme_ = nullptr;  // inside a cached tree
    std::map<std::string, std::string> colorMap_;
    std::vector<LayoutNotice> notices_;
    std::map<std::string, LayoutTextOverflow> textOverflows_;
    std::map<std::string, LayoutTextTurn> textTurns_;
    std::map<std::string, std::vector<slides::GeometryGuide>> presetAdjustments_;
    std::map<std::string, InheritedLineFormatting> lineFormatting_;
    std::map<std::string, std::string> rasterPictures_;
    std::string slideID_;
    // The parts of the slide being resolved, and the part whose XML holds the element being
    // resolved (the slide's, or a layout's or master's for the shapes that show through).
    std::string layoutPart_;
    std::string masterPart_;
    std::string elementPart_;

    // Alive only while resolveTextBody runs (the trees it points into outlive it).
    bool paragraphCacheActive_ = false;
    std::map<const InheritanceXML*, std::vector<const InheritanceXML*>> paragraphCache_;
    std::map<std::pair<const InheritanceXML*, std::int64_t>, const InheritanceXML*> sampleCache_;
};

}  // namespace quillary::layout
