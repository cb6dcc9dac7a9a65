#pragma once

// The PPTX reader's context and the readers of DrawingML that every reading step shares:
// colours, fills and lines, custom geometry and effects, text bodies and tables.
//
// One PPTXReader serves one read. It is a small value copied into every reading step; the
// copies share one warning collector and one table-cell budget, so a read runs on one task at a
// time and different reads share nothing. Readers keep what they do not interpret (as XML text
// or attribute text) with a warning; bad input fails with the SlideError that names it, and
// nothing partial is returned.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/slide_warning.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

// Table cells counted so far in one read, against the read's maxTableCells.
class TableReadBudget {
public:
    std::int64_t used() const { return used_; }
    // Adds `cells`, or fails with limitExceeded("PPTX tableセル数") and adds nothing when the
    // total would pass `limit`. Counts are never given back.
    void charge(std::int64_t cells, std::int64_t limit);

private:
    std::int64_t used_ = 0;
};

class PPTXReader {
public:
    using ExtraParts = std::map<std::string, SharedBytes, std::less<>>;
    using ExtraTypes = std::map<std::string, std::string, std::less<>>;

    // `extraParts` take precedence over the archive's parts of the same path; `extraTypes` are
    // their content types. Both are empty for a whole-document read.
    explicit PPTXReader(OPCPackage package, ReadOptions options = {}, ExtraParts extraParts = {},
                        ExtraTypes extraTypes = {});

    // The whole file.
    const SharedBytes& data() const { return package_.archive().data(); }
    const OPCPackage& package() const { return package_; }
    const ReadOptions& options() const { return options_; }
    const ExtraParts& extraParts() const { return *extraParts_; }
    const ExtraTypes& extraTypes() const { return *extraTypes_; }
    // Shared by every copy of this reader.
    WarningCollector& warnings() const { return *warnings_; }
    TableReadBudget& tableBudget() const { return *tableBudget_; }

    // ---- Parts and relationships ---------------------------------------------------------

    // The root element of a part: the extra part of that path, else the archive's verified
    // part, parsed within the read's limits. Throws the archive's and the XML reader's errors.
    MarkupNodePtr parsePart(std::string_view part) const;

    // The relationships of a part, types shortened, in document order. A relationships part held
    // among the extra parts is read here; any other comes from the package.
    std::shared_ptr<const RelationshipMap> relationships(std::string_view part) const;

    // Adds a PartReference for every relationship id held in the relationship attributes of
    // `node` and its descendants (document order, attributes by key) that `seen` does not hold
    // yet. An id the map lacks is kept with neither path nor target, with a warning.
    void collectReferences(const MarkupNode& node, std::set<std::string, std::less<>>& seen,
                           const RelationshipMap& relationships, std::vector<PartReference>& references,
                           std::string_view part) const;

    // ---- Numbers ---------------------------------------------------------------------------

    // Absent for an absent value; otherwise the whole text as a finite number, else
    // corruptedPackage("不正な数値 <label>: <part>").
    static std::optional<double> parseNumber(std::optional<std::string_view> value, std::string_view part,
                                             std::string_view label);
    // The unprefixed attribute as a crop fraction ("25%" and 25000 are 0.25); absent when missing,
    // corruptedPackage("不正な画像crop: <part>") when it is not a finite number.
    static std::optional<double> parseCropFraction(std::string_view attribute, const MarkupNode& node,
                                                   std::string_view part);
    // The offset child's x and y and the extent child's cx and cy, in points; absent when the
    // node, a child or an attribute is missing or a value is not a finite number.
    static std::optional<Rect> readTransformRect(const MarkupNode* node, std::string_view offsetName,
                                                 std::string_view extentName);

    // ---- Colours, fills and lines ----------------------------------------------------------

    // The colour element among the children of `node` (a solidFill, a gradient stop, a shadow,
    // a scheme entry…), unresolved, with its transforms. Never fails.
    std::optional<Color> readColor(const MarkupNode* node, std::string_view part) const;
    // The fill of a properties element, by priority: noFill, solidFill, gradFill, pattFill,
    // blipFill. Fails on a bad gradient stop, angle or crop, or a picture reference that is not
    // an image.
    std::optional<Fill> readFill(const MarkupNode* node, std::string_view part) const;
    // The line of an "ln" element; absent for no element or a noFill line. Never fails.
    std::optional<Stroke> readStroke(const MarkupNode* node, std::string_view part) const;
    // An "effectRef", "bgRef" or similar: "idx" and the colour among its children.
    std::optional<StyleReference> readStyleReference(const MarkupNode* node, std::string_view part) const;

    // ---- Geometry and effects --------------------------------------------------------------

    // A "custGeom" with its paths, guides and adjustments as written. Fails only when cancelled.
    std::optional<CustomGeometry> readCustomGeometry(const MarkupNode* node, std::string_view part) const;
    // The "gd" entries of the child list `listName` ("gdLst" or "avLst").
    static std::vector<GeometryGuide> readGeometryGuides(std::string_view listName, const MarkupNode& node);
    // The effect list or DAG of shape properties and the effect reference of a shape style.
    std::optional<ElementEffects> readEffects(const MarkupNode* shapeProperties, const MarkupNode* style,
                                              std::string_view part) const;

    // ---- Text ------------------------------------------------------------------------------

    // A "txBody": body properties, list style and paragraphs. Fails on a hyperlink id that the
    // part's relationships lack, and when cancelled.
    TextBody readTextBody(const MarkupNode& textBody, const RelationshipMap& relationships,
                          std::string_view part) const;
    TextStyle readRunProperties(const MarkupNode* node, std::string_view part) const;
    ParagraphStyle readParagraphProperties(const MarkupNode* node, std::string_view part) const;
    std::optional<TextSpacing> readSpacing(const MarkupNode* node, std::string_view part) const;
    std::optional<TextListStyle> readListStyle(const MarkupNode* node, std::string_view part) const;

    // ---- Tables ----------------------------------------------------------------------------

    // A DrawingML "tbl". Charges the read's table-cell budget from its row and cell counts
    // before any cell is built.
    Table readTable(const MarkupNode& table, const RelationshipMap& relationships, std::string_view part) const;

private:
    void warn(SlideWarning::Code code, std::string_view part, std::string_view element, std::string_view message,
              std::optional<FeatureID> feature = std::nullopt) const;
    TextStyleLevel readStyleLevel(const MarkupNode& paragraphProperties, std::string_view part) const;
    std::optional<Link> readHyperlink(const MarkupNode* runProperties, const RelationshipMap& relationships,
                                      std::string_view part) const;
    PictureFill readPictureFill(const MarkupNode& blipFill, std::string_view part) const;
    GradientFill readGradientFill(const MarkupNode& gradFill, std::string_view part) const;
    std::shared_ptr<const RelationshipMap> readExtraRelationships(std::string_view part,
                                                                  std::string_view relationshipsPart) const;

    OPCPackage package_;
    ReadOptions options_;
    std::shared_ptr<const ExtraParts> extraParts_;
    std::shared_ptr<const ExtraTypes> extraTypes_;
    std::shared_ptr<WarningCollector> warnings_;
    std::shared_ptr<TableReadBudget> tableBudget_;
};

// A TextStyle with every field absent.
TextStyle emptyTextStyle();

// The first element child of `node` in the DrawingML namespace (Transitional or Strict) with that
// local name; null when `node` is null or none matches.
MarkupNodePtr firstDrawingMLChild(const MarkupNode* node, std::string_view name);

}  // namespace quillary::slides
