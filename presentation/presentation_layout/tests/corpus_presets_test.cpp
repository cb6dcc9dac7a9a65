// The preset shapes of real decks written by others, with their boxes and adjustment values as
// the files give them, projected natively.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/files.h"
#include "base/testing/corpus.h"
#include "presentation/presentation_layout/drawing_path_projector.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::layout {
namespace {

namespace fs = std::filesystem;

// Gives 0 when the attribute is missing or doesn't start with a number, because from_chars then
// leaves value as it was. Reading stops at the first character that doesn't fit, so "12700x" gives
// 12,700, and the locale plays no part.
double emuAttribute(const slides::MarkupNode& node, std::string_view key) {
    auto text = node.attribute(key);
    double value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

constexpr std::string_view savedDiagramNamespace = "http://schemas.microsoft.com/office/drawing/2008/diagram";

// The folder has to end in a slash. The search for another slash starts right behind it, so
// "ppt/slides/slide1.xml" is accepted and a part in a subfolder such as "ppt/slides/_rels/" is
// not.
bool isPartIn(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && path.ends_with(".xml") && path.find('/', folder.size()) == std::string_view::npos;
}

// Slides, layouts and masters, and the drawings saved for SmartArt diagrams (which hold most of
// the adjusted presets).
std::optional<std::optional<std::string_view>> shapePropertiesNamespace(std::string_view path) {
    // The result has two levels. An empty outer optional means that the part is skipped; a filled
    // one holding an empty inner optional means that the part is searched with no namespace given.
    // Returning nullopt here instead would skip the slides.
    for (std::string_view folder : {"ppt/slides/", "ppt/slideLayouts/", "ppt/slideMasters/"})
        if (isPartIn(path, folder)) return std::optional<std::string_view>();
    // "ppt/diagrams/" is 13 characters long, so the rest of "ppt/diagrams/drawing1.xml" is
    // "drawing1.xml". isPartIn runs first and ensures that the path is long enough for substr.
    if (isPartIn(path, "ppt/diagrams/") && path.substr(13).starts_with("drawing")) return savedDiagramNamespace;
    return std::nullopt;
}

TEST(CorpusPresetsTest, RealPresetShapesProjectInsideTheirBoxes) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no presentation corpus beside the checkout";

    int nativeShapes = 0;
    int adjustedShapes = 0;
    for (const fs::path& file : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(file.filename().string());
        slides::PackageArchive archive(files::readFile(file));
        for (const auto& path : archive.paths()) {
            auto propertiesNamespace = shapePropertiesNamespace(path);
            if (!propertiesNamespace) continue;
            auto root = slides::MarkupNode::parse(archive.readPart(path), path);
            for (const auto& properties : root->descendantsNamed("spPr", *propertiesNamespace)) {
                auto geometry = properties->childNamed("prstGeom");
                auto frame = properties->childNamed("xfrm");
                auto extent = frame ? frame->childNamed("ext") : nullptr;
                // A placeholder that takes its size from its layout has no ext of its own, so
                // there is no box to project it into.
                if (!geometry || !extent) continue;
                const std::string name(geometry->attribute("prst").value_or(""));
                std::vector<slides::GeometryGuide> adjustments;
                if (auto list = geometry->childNamed("avLst"))
                    for (const auto& guide : list->childrenNamed("gd"))
                        adjustments.push_back(
                            {std::string(guide->attribute("name").value_or("")), std::string(guide->attribute("fmla").value_or(""))});
                // A point is 12,700 EMU, so a cx of 1,270,000 makes a width of 100 points.
                const double width = emuAttribute(*extent, "cx") / 12'700;
                const double height = emuAttribute(*extent, "cy") / 12'700;
                SCOPED_TRACE(std::string(path) + " " + name);

                std::optional<std::vector<LayoutPath>> paths;
                try {
                    paths = DrawingPathProjector::projectPreset(name, adjustments, width, height);
                } catch (const GeometryProjectionError& error) {
                    ADD_FAILURE() << error.description();
                    continue;
                }
                // projectPreset must return a value for exactly the names in nativePresets; a name
                // known to just one of them fails here.
                EXPECT_EQ(paths.has_value(), DrawingPathProjector::nativePresets().contains(name));
                if (!paths) continue;
                ++nativeShapes;
                if (!adjustments.empty()) ++adjustedShapes;
                // This one is fatal, since front() below needs a path to exist.
                ASSERT_EQ(paths->size(), 1u);
                // Every point lies in the box (a third-bend connector may reach outside it).
                for (const auto& command : paths->front().commands) {
                    // Control points are collected along with end points. A cubic curve stays
                    // within the hull of its four points, so when these lie in the box the whole
                    // curve does. A close has no points and leaves the list empty.
                    std::vector<LayoutPoint> points;
                    std::visit(
                        [&](const auto& c) {
                            using C = std::decay_t<decltype(c)>;
                            // The branch has to be chosen at compile time: with a plain if,
                            // c.point would have to compile for the alternatives that have no such
                            // member.
                            if constexpr (std::is_same_v<C, LayoutPathCommand::Move> ||
                                          std::is_same_v<C, LayoutPathCommand::Line>)
                                points = {c.point};
                            else if constexpr (std::is_same_v<C, LayoutPathCommand::Cubic>)
                                points = {c.control1, c.control2, c.end};
                        },
                        command.value);
                    if (name == "bentConnector3") continue;
                    for (const auto& point : points) {
                        // The margin of a millionth of a point absorbs rounding for points that
                        // lie on an edge.
                        EXPECT_GE(point.x, -1e-6);
                        EXPECT_LE(point.x, width + 1e-6);
                        EXPECT_GE(point.y, -1e-6);
                        EXPECT_LE(point.y, height + 1e-6);
                    }
                }
            }
        }
    }
    // The decks hold rectangles, rounded rectangles, ellipses, hexagons, arrows, chevrons and
    // connectors, some with adjustments of their own.
    EXPECT_GT(nativeShapes, 100);
    // The two minimum counts keep the test from passing on a corpus whose shapes hardly ever reach
    // the box check.
    EXPECT_GT(adjustedShapes, 5);
}

}  // namespace
}  // namespace quillary::layout
