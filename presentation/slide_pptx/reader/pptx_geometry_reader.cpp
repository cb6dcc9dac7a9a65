// Custom geometry and effects. Nothing is evaluated: guide formulas, path coordinates and arc
// parameters stay as written, the outer shadow is the one effect decoded into numbers, and every
// other effect is kept as its XML.

#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

// Turns a custom geometry element into path commands and a shape's effect markup into effect
// records. readCustomGeometry reads the guide lists first, then walks the paths and their commands
// in document order, and last warns about the children it did not read. readEffects joins the
// style's effect reference with the effects set on the shape itself. Neither rejects content it
// cannot interpret: the text or XML goes into the result and a warning goes to the collector
// shared by the reader's copies, under one of the two feature ids here.
const FeatureID kGeometryFeature("GEO-004");
const FeatureID kEffectFeature("PNT-009");

// Copies the text so that the result does not depend on the markup tree staying alive. An
// attribute that is present but empty gives an empty string, not an absent value.
std::optional<std::string> optionalText(std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

// A missing list and an empty one both give an empty vector. A guide without a name or formula
// still gets its entry, with an empty string in that place.
std::vector<GeometryGuide> PPTXReader::readGeometryGuides(std::string_view listName, const MarkupNode& node) {
    std::vector<GeometryGuide> guides;
    const MarkupNodePtr list = node.childNamed(listName);
    if (!list) return guides;
    for (const MarkupNodePtr& guide : list->childrenNamed("gd"))
        guides.push_back(
            {std::string(guide->attribute("name").value_or("")), std::string(guide->attribute("fmla").value_or(""))});
    return guides;
}

std::optional<CustomGeometry> PPTXReader::readCustomGeometry(const MarkupNode* node, std::string_view part) const {
    if (!node) return std::nullopt;
    CustomGeometry geometry;
    geometry.guides = readGeometryGuides("gdLst", *node);
    geometry.adjustments = readGeometryGuides("avLst", *node);
    // One warning covers both lists, however many formulas they hold.
    if (!geometry.guides.empty() || !geometry.adjustments.empty())
        warn(SlideWarning::Code::uninterpretedFormatting, part, node->name(), "guide・adjustment式の評価は未対応です",
             kGeometryFeature);

    if (const MarkupNodePtr list = node->childNamed("pathLst")) {
        for (const MarkupNodePtr& pathNode : list->childrenNamed("path")) {
            checkCancellation();
            GeometryPath path;
            for (const auto& entry : pathNode->content()) {
                const MarkupNode* command = entry.nodePointer();
                if (!command) continue;
                // Checked per command as well as per path, since a single path may hold a very
                // long command list.
                checkCancellation();

                std::vector<GeometryPoint> points;
                for (const MarkupNodePtr& pt : command->childrenNamed("pt")) {
                    const auto x = pt->attribute("x");
                    const auto y = pt->attribute("y");
                    // A point lacking either coordinate is dropped, not filled with zero. A
                    // cubicBezTo with one such point among three is left with 2, misses the count
                    // test below and is kept as XML.
                    if (!x || !y) continue;
                    // A coordinate that is no number names a guide; the layout engine resolves it.
                    if (!pptx::parseDecimal(*x) || !pptx::parseDecimal(*y))
                        warn(SlideWarning::Code::uninterpretedFormatting, part, "pt", "パスのguide座標は未解決です",
                             kGeometryFeature);
                    // The text is stored whether or not it is a number, so a guide name reaches
                    // the model unchanged. A point warns at most once, even when both coordinates
                    // are names.
                    points.push_back({std::string(*x), std::string(*y)});
                }

                // A command outside DrawingML gets an empty name, which matches no branch and so
                // ends in the final else. A foreign element called lnTo is thus not taken for a
                // line.
                const std::string_view name = command->isDrawingML() ? command->name() : std::string_view();
                // The point count must match exactly. A moveTo with 2 points is kept as
                // unsupported instead of using the first one.
                if (name == "moveTo" && points.size() == 1) {
                    path.commands.push_back(PathCommand::move(std::move(points[0])));
                } else if (name == "lnTo" && points.size() == 1) {
                    path.commands.push_back(PathCommand::line(std::move(points[0])));
                } else if (name == "quadBezTo" && points.size() == 2) {
                    path.commands.push_back(PathCommand::quadratic(std::move(points[0]), std::move(points[1])));
                } else if (name == "cubicBezTo" && points.size() == 3) {
                    path.commands.push_back(
                        PathCommand::cubic(std::move(points[0]), std::move(points[1]), std::move(points[2])));
                } else if (name == "close") {
                    path.commands.push_back(PathCommand::close());
                } else if (name == "arcTo") {
                    const auto widthRadius = command->attribute("wR");
                    const auto heightRadius = command->attribute("hR");
                    const auto startAngle = command->attribute("stAng");
                    const auto sweepAngle = command->attribute("swAng");
                    // Presence is all that is tested here. The four values are passed on as text,
                    // which is why a complete arc still raises a warning.
                    if (widthRadius && heightRadius && startAngle && sweepAngle) {
                        path.commands.push_back(PathCommand::arc(std::string(*widthRadius), std::string(*heightRadius),
                                                                 std::string(*startAngle), std::string(*sweepAngle)));
                        warn(SlideWarning::Code::uninterpretedFormatting, part, "arcTo", "円弧の評価は未対応です",
                             kGeometryFeature);
                    } else {
                        path.commands.push_back(PathCommand::unsupported(command->xmlString()));
                        warn(SlideWarning::Code::uninterpretedFormatting, part, "arcTo", "不正な円弧を保持します",
                             kGeometryFeature);
                    }
                } else {
                    // The unsupported entry takes the command's own place in the list, so the
                    // commands around it keep their order.
                    path.commands.push_back(PathCommand::unsupported(command->xmlString()));
                    warn(SlideWarning::Code::uninterpretedFormatting, part, command->name(),
                         "不正または未対応のパス命令を保持します", kGeometryFeature);
                }
            }
            // Text that is no finite number leaves the size without a value and raises no warning,
            // unlike a point coordinate.
            if (const auto width = pathNode->attribute("w")) path.width = pptx::parseFiniteDecimal(*width);
            if (const auto height = pathNode->attribute("h")) path.height = pptx::parseFiniteDecimal(*height);
            path.fillMode = optionalText(pathNode->attribute("fill"));
            path.stroke = pptx::onUnlessCleared(pathNode->attribute("stroke"));
            path.extrusionOK = pptx::onUnlessCleared(pathNode->attribute("extrusionOk"));
            geometry.paths.push_back(std::move(path));
        }
    }

    // A second pass over the direct children gives any element besides the three lists a warning
    // under its own name, for example cxnLst or rect. Their content survives through rawXML below.
    for (const auto& entry : node->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        const std::string_view name = child->name();
        if (name != "pathLst" && name != "gdLst" && name != "avLst")
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, "追加geometry情報を原本で保持します",
                 kGeometryFeature);
    }
    geometry.rawXML = node->xmlString();
    return geometry;
}

// The result is absent when there is no effect reference and neither an effectLst nor an
// effectDag. A reference alone is enough to return a value.
std::optional<ElementEffects> PPTXReader::readEffects(const MarkupNode* shapeProperties, const MarkupNode* style,
                                                      std::string_view part) const {
    ElementEffects effects;
    if (style) effects.reference = readStyleReference(style->childNamed("effectRef").get(), part);

    const MarkupNodePtr list = shapeProperties ? shapeProperties->childNamed("effectLst") : MarkupNodePtr();
    const MarkupNodePtr graph = shapeProperties ? shapeProperties->childNamed("effectDag") : MarkupNodePtr();
    if (!list && !graph) {
        if (!effects.reference) return std::nullopt;
        return effects;
    }

    std::vector<VisualEffect> direct;
    if (list) {
        for (const auto& entry : list->content()) {
            const MarkupNode* effect = entry.nodePointer();
            if (!effect) continue;
            if (effect->name() == "outerShdw" && effect->isDrawingML()) {
                OuterShadow shadow;
                // DrawingML writes lengths in EMU, 12700 to a point, and angles in 60000ths of a
                // degree: a dist of 38100 is 3 points and a dir of 5400000 is 90 degrees. Scales
                // are fractions, so an sx of 50000 is 0.5.
                shadow.blurRadius = pptx::emuToPoints(effect->attribute("blurRad"));
                shadow.distance = pptx::emuToPoints(effect->attribute("dist"));
                shadow.direction = pptx::angleToDegrees(effect->attribute("dir"));
                shadow.scaleX = pptx::percentageToFraction(effect->attribute("sx"));
                shadow.scaleY = pptx::percentageToFraction(effect->attribute("sy"));
                shadow.skewX = pptx::angleToDegrees(effect->attribute("kx"));
                shadow.skewY = pptx::angleToDegrees(effect->attribute("ky"));
                shadow.alignment = optionalText(effect->attribute("algn"));
                shadow.rotateWithShape = pptx::onUnlessCleared(effect->attribute("rotWithShape"));
                // The colour is a child element of the shadow, not an attribute, so the shadow
                // element itself is passed as the container.
                shadow.color = readColor(effect, part);
                direct.push_back(VisualEffect::outerShadow(std::move(shadow)));
            } else {
                direct.push_back(VisualEffect::unsupported(std::string(effect->name()), effect->xmlString()));
                warn(SlideWarning::Code::uninterpretedFormatting, part, effect->name(),
                     "この効果の解釈・合成は未対応です", kEffectFeature);
            }
        }
    }
    // The whole graph becomes one entry, placed after the list's effects when a shape has both.
    if (graph) {
        direct.push_back(VisualEffect::unsupported(std::string(graph->name()), graph->xmlString()));
        warn(SlideWarning::Code::uninterpretedFormatting, part, "effectDag", "効果DAGは未対応です", kEffectFeature);
    }
    // An empty effectLst arrives here with an empty vector, and a result is still returned even
    // without a reference.
    effects.direct = std::move(direct);
    return effects;
}

}  // namespace quillary::slides
