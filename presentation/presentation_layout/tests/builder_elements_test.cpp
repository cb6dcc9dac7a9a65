#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"

namespace quillary::layout {
namespace {

using slides::Element;
using slides::ElementKind;
using slides::Rect;
using testing::BuilderFixture;
using testing::groupElement;
using testing::layoutErrorOf;
using testing::shapeElement;

// The tolerance is needed because turns go through sine and cosine: the cosine of 90 degrees, for
// one, does not come out as exactly 0 in a double.
void expectPoint(LayoutTransform::Point actual, double x, double y) {
    EXPECT_NEAR(actual.x, x, 1e-9);
    EXPECT_NEAR(actual.y, y, 1e-9);
}

TEST(ElementBuilderTest, FramesAreCheckedAndAMissingOneIsReported) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // No Rect is passed, so the element has no frame. The notice calls it by its name, and by its
    // id when the name is empty, as for e2 below.
    Element unplaced("e1", "Title 1", ElementKind::shape);
    builder.layoutElement(unplaced, {}, {});
    Element unnamed("e2", "", ElementKind::shape);
    builder.layoutElement(unnamed, {}, {});
    EXPECT_EQ(fixture.messages("layout.missingFrame"),
              (std::vector<std::string>{"Title 1 の位置は未解決です。抽出テキストで内容を確認できます。",
                                        "e2 の位置は未解決です。抽出テキストで内容を確認できます。"}));
    // An element without a frame is reported and then left out: it adds no node at all.
    EXPECT_TRUE(builder.nodes.empty());

    // A width of 0 must pass, since an upright line has no width. Only a negative extent is
    // refused, as the -1 below shows.
    builder.layoutElement(shapeElement("line", Rect{0, 0, 0, 100}, "line"), {}, {});
    ASSERT_EQ(builder.nodes.size(), 1u);
    EXPECT_EQ(builder.nodes[0].content, LayoutContent::shape(LayoutShape::line));

    Element negative = shapeElement("negative", Rect{0, 0, -1, 10});
    Element spun = shapeElement("spun", Rect{0, 0, 10, 10});
    // NaN compares false with everything, so a check of the form "value > limit" would let it
    // through; this case holds the builder to catching it.
    spun.rotation = std::numeric_limits<double>::quiet_NaN();
    Element far = shapeElement("far", Rect{1'000'001, 0, 10, 10});
    // These are errors and not notices: layoutElement throws, and the error carries the id of the
    // element at fault.
    for (const Element& bad : {negative, spun, far}) {
        EXPECT_EQ(layoutErrorOf([&] { builder.layoutElement(bad, {}, {}); }), LayoutError::invalidGeometry(bad.id));
    }
}

TEST(ElementBuilderTest, RotationAndFlipsTurnTheBoxAboutItsCentre) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Element turned = shapeElement("turned", Rect{10, 20, 100, 50});
    // The box starts at (10, 20) and is 100 by 50, so its centre is (10 + 50, 20 + 25) = (60, 45).
    // The node's own centre (50, 25) must land there whatever the angle.
    turned.rotation = 90;
    builder.layoutElement(turned, {}, {});
    const LayoutNode& node = builder.nodes.at(0);
    // The size stays that of the unturned box; the turn lives in the transform alone.
    EXPECT_EQ(node.size, (LayoutSize{100, 50}));
    expectPoint(node.transform.apply(50, 25), 60, 45);

    Element flipped = shapeElement("flipped", Rect{10, 20, 100, 50});
    flipped.flipHorizontal = true;
    builder.layoutElement(flipped, {}, {});
    // Mirrored about x = 60, the node's left edge at local x = 0 lands on the right edge, 10 + 100
    // = 110, while y stays 20.
    expectPoint(builder.nodes.at(1).transform.apply(0, 0), 110, 20);
    // The mirroring is also recorded beside the transform, horizontal first, so that text can be
    // treated apart from the shape.
    EXPECT_EQ(builder.nodes.at(1).textReflection, (LayoutTextReflection{true, false}));

    // A parent that would carry a point beyond 1e9 is refused.
    EXPECT_EQ(
        layoutErrorOf([&] {
            builder.layoutElement(shapeElement("huge", Rect{0, 0, 10, 10}), LayoutTransform::translation(2e9, 0), {});
        }),
        LayoutError::invalidGeometry("変換後の座標 huge"));
}

// A group adds no node for itself. It only changes the transform and the reflection that its
// children are laid out with.
TEST(ElementBuilderTest, GroupsMapTheirChildFrameAndHandFlipsDown) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Element child = shapeElement("child", Rect{30, 40, 20, 10});
    builder.layoutElement(groupElement("g", Rect{0, 0, 200, 100}, Rect{0, 0, 200, 100}, {child}), {}, {});
    ASSERT_EQ(builder.nodes.size(), 1u);
    // The child frame equals the group's frame, so the mapping changes nothing: the corners stay
    // at (30, 40) and (30 + 20, 40 + 10).
    expectPoint(builder.nodes[0].transform.apply(0, 0), 30, 40);
    expectPoint(builder.nodes[0].transform.apply(20, 10), 50, 50);

    // A child frame half the group's size doubles the children.
    builder.layoutElement(groupElement("g2", Rect{100, 0, 200, 100}, Rect{0, 0, 100, 50}, {child}), {}, {});
    // Both factors are 2 (200 / 100 and 100 / 50) and the group starts at x = 100. The near corner
    // goes to (100 + 30 * 2, 40 * 2) = (160, 80), the far one to (100 + 50 * 2, 50 * 2) = (200,
    // 100).
    expectPoint(builder.nodes[1].transform.apply(0, 0), 160, 80);
    expectPoint(builder.nodes[1].transform.apply(20, 10), 200, 100);

    // A child frame of width 0 would mean dividing by zero, and a missing one gives no scale at
    // all. Either way the children are dropped with a notice, so the node count stays at 2.
    builder.layoutElement(groupElement("flat", Rect{0, 0, 200, 100}, Rect{0, 0, 0, 100}, {child}), {}, {});
    builder.layoutElement(groupElement("none", Rect{0, 0, 200, 100}, std::nullopt, {child}), {}, {});
    EXPECT_EQ(builder.nodes.size(), 2u);
    EXPECT_EQ(fixture.messages("layout.group"),
              (std::vector<std::string>{"グループ内の座標領域が未解決のため描画できません。",
                                        "グループ内の座標領域が未解決のため描画できません。"}));

    // The inner group mirrors about x = 50 and the outer one mirrors back, so x = 30 goes to 70
    // and then to 30 again. The reflections must cancel as well, or the text would be marked as
    // mirrored in an unmirrored box.
    Element inner = groupElement("inner", Rect{0, 0, 100, 100}, Rect{0, 0, 100, 100}, {child});
    inner.flipHorizontal = true;
    Element outer = groupElement("outer", Rect{0, 0, 100, 100}, Rect{0, 0, 100, 100}, {inner});
    outer.flipHorizontal = true;
    // Even an empty effects value on a group brings the notice, and the children are still drawn.
    outer.effects = slides::ElementEffects{};
    builder.layoutElement(outer, {}, {});
    EXPECT_EQ(builder.nodes.back().textReflection, (LayoutTextReflection{false, false}));
    EXPECT_EQ(fixture.messages("layout.effects"), std::vector<std::string>{"グループ全体の効果は未対応です。"});
    // Flipped twice: the child lands where its own frame says.
    expectPoint(builder.nodes.back().transform.apply(0, 0), 30, 40);
}

TEST(ElementBuilderTest, OneHundredTwentyEightNestedGroupsFitASmallStack) {
    // Each turn of the loop wraps the element built so far, giving 128 groups around one leaf. All
    // frames are alike, so the leaf must still come out at (1, 1).
    Element nested = shapeElement("leaf", Rect{1, 1, 2, 2});
    for (int level = 0; level < 128; ++level) {
        nested = groupElement("g" + std::to_string(level), Rect{0, 0, 10, 10}, Rect{0, 0, 10, 10}, {nested});
    }
    BuilderFixture fixture;
    // The thread gets plain pointers to objects on this test's stack. They stay alive because the
    // test joins the thread before it goes on.
    struct Work {
        Builder* builder;
        const Element* element;
        bool done = false;
    } work{&fixture.builder(), &nested};
    // A quarter of a usual thread stack.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 2 << 20 is 2,097,152 bytes. The size has to be in the attributes before pthread_create reads
    // them; setting it later would not touch a running thread.
    pthread_attr_setstacksize(&attributes, 2 << 20);
    pthread_t thread;
    // An assertion and not an expectation: if no thread was started, there is no valid handle to
    // join below.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      // The lambda captures nothing, which is what lets it convert to the plain
                      // function pointer that pthread_create takes; the data comes in through the
                      // argument instead.
                      auto* work = static_cast<Work*>(argument);
                      // An exception leaving this function would end the whole process and not
                      // just this test, and so would running out of stack.
                      work->builder->layoutElement(*work->element, {}, {});
                      work->done = true;
                      return nullptr;
                  },
                  &work),
              0);
    // The join also makes the thread's writes visible here, so done and the builder's nodes can be
    // read without a lock.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(work.done);
    ASSERT_EQ(fixture.builder().nodes.size(), 1u);
    expectPoint(fixture.builder().nodes[0].transform.apply(0, 0), 1, 1);
}

// Makes a table that agrees with itself: one row for each height and one default cell for each
// width. The refusal cases below start from such a table and spoil one thing, either in the sizes
// passed or by popping a cell or a row.
slides::Table grid(std::vector<double> widths, std::vector<double> heights) {
    slides::Table table;
    table.columnWidths = widths;
    table.rowHeights = heights;
    for (std::size_t r = 0; r < heights.size(); ++r) {
        table.rows.emplace_back(widths.size(), slides::TableCell{});
    }
    return table;
}

TEST(ElementBuilderTest, TablesUseTheirColumnSumsAndReportAFrameThatDiffers) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // The frame is 100.005 wide and the columns add up to 60 + 40 = 100. A difference of 0.005 is
    // small enough to pass without a notice.
    Element close("close", "", ElementKind::table, Rect{10, 20, 100.005, 50});
    close.table = grid({60, 40}, {25, 25});
    builder.layoutElement(close, {}, {});
    EXPECT_TRUE(builder.notices.empty());
    ASSERT_EQ(builder.tables.size(), 1u);
    // The column sum is what counts, even when the frame is close: 100, not 100.005.
    EXPECT_EQ(builder.tables[0].width, 100);
    EXPECT_EQ(builder.tables[0].rowHeights, (std::vector<double>{25, 25}));
    // The frame still decides where the table stands, though its extent is not used.
    EXPECT_EQ(builder.tables[0].originTransform, LayoutTransform::translation(10, 20));

    // Here the frame is a whole point wider than the columns. That gives a notice naming both
    // sizes, and the table is laid out 100 wide all the same.
    Element wide("wide", "", ElementKind::table, Rect{0, 0, 101, 50});
    wide.table = grid({60, 40}, {25, 25});
    wide.effects = slides::ElementEffects{};
    builder.layoutElement(wide, {}, {});
    EXPECT_EQ(fixture.messages("layout.tableExtent"),
              std::vector<std::string>{"表の外枠 101.0 × 50.0 pt と列幅・行高の合計 100.0 × 50.0 pt が一致しません。"
                                       "原本の列幅・行高を使用します。"});
    EXPECT_EQ(fixture.messages("layout.effects"), std::vector<std::string>{"表全体の効果は未対応です。"});
    EXPECT_EQ(builder.tables[1].width, 100);
    EXPECT_EQ(builder.nodes.size(), 8u);  // the four cells of each table

    Element shortRow("short", "", ElementKind::table, Rect{0, 0, 100, 50});
    shortRow.table = grid({60, 40}, {25, 25});
    // The second row now has one cell for two columns. Cells are matched to columns by their place
    // in the row, so an uneven row is an error and is not padded.
    shortRow.table->rows[1].pop_back();
    EXPECT_EQ(layoutErrorOf([&] { builder.layoutElement(shortRow, {}, {}); }),
              LayoutError::invalidGeometry("表 short"));

    // tableExtent is called without a builder, so these cases test the table check alone. The
    // table is taken by value, so each case works on its own copy.
    auto extentError = [](slides::Table table) {
        return layoutErrorOf([&] { Builder::tableExtent(table.columnWidths, table.rowHeights, table.rows, "t"); });
    };
    // No columns at all, a column of width 0 and a row of negative height are each refused.
    // Columns are held to a stricter rule than rows, which may be 0 high.
    EXPECT_EQ(extentError(grid({}, {10})), LayoutError::invalidGeometry("表 t"));
    EXPECT_EQ(extentError(grid({10, 0}, {10})), LayoutError::invalidGeometry("表 t"));
    EXPECT_EQ(extentError(grid({10}, {10, -1})), LayoutError::invalidGeometry("表 t"));
    // Rows grow to fit their text, so a row of least height 0 is laid out (as real decks hold).
    EXPECT_EQ(Builder::tableExtent({10}, {0, 10}, grid({10}, {0, 10}).rows, "t"), (TableExtent{10, 10}));
    slides::Table unmatched = grid({10}, {10, 10});
    // One row is left for two heights, the other way in which the rows and the sizes can disagree.
    unmatched.rows.pop_back();
    EXPECT_EQ(extentError(unmatched), LayoutError::invalidGeometry("表 t"));
    // The table is well formed, but its columns add up to 1,200,000, which is over the limit. The
    // error text differs from the one for a malformed table.
    EXPECT_EQ(extentError(grid({600'000, 600'000}, {10})), LayoutError::invalidGeometry("表の寸法 t"));
    // The extent is the sum along each side: 1 + 2 = 3 wide and 3 high.
    EXPECT_EQ(Builder::tableExtent({1, 2}, {3}, grid({1, 2}, {3}).rows, "t"), (TableExtent{3, 3}));

    // A table element without table data is drawn as a labelled frame.
    builder.layoutElement(Element("empty", "Table 3", ElementKind::table, Rect{0, 0, 10, 10}), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("Table 3"));
}

TEST(ElementBuilderTest, PresetsNativeShapesAndTheirFallbacks) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // With no preset named, the shape falls back to a rectangle and says so in a notice.
    Element bare = shapeElement("bare", Rect{0, 0, 10, 10}, std::nullopt);
    builder.layoutElement(bare, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::shape(LayoutShape::rectangle));
    EXPECT_EQ(fixture.messages("layout.geometry"), std::vector<std::string>{"図形形状未指定のため矩形を使います。"});

    Element textBox = shapeElement("box", Rect{0, 0, 10, 10}, std::nullopt);
    // A text box has no preset as a matter of course, so it gets the same rectangle without a
    // notice: the count below is still 1, from the bare shape.
    textBox.isTextBox = true;
    builder.layoutElement(textBox, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::shape(LayoutShape::rectangle));
    EXPECT_EQ(fixture.messages("layout.geometry").size(), 1u);

    builder.layoutElement(shapeElement("oval", Rect{0, 0, 10, 10}, "ellipse"), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::shape(LayoutShape::ellipse));
    builder.layoutElement(shapeElement("arrow", Rect{0, 0, 10, 10}, "straightConnector1"), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::shape(LayoutShape::line));
    // A diamond has no native layout shape, so it comes out as paths.
    builder.layoutElement(shapeElement("diamond", Rect{0, 0, 10, 10}, "diamond"), {}, {});
    EXPECT_EQ(builder.nodes.back().content.kind(), LayoutContent::Kind::paths);
    // Adjustments are looked up by element id and not by preset, so the entry must be in place
    // before the element with that id is laid out.
    builder.presetAdjustments["rounded"] = {slides::GeometryGuide{"adj", "val 5000"}};
    builder.layoutElement(shapeElement("rounded", Rect{0, 0, 10, 10}, "roundRect"), {}, {});
    EXPECT_EQ(builder.nodes.back().content.kind(), LayoutContent::Kind::paths);

    // Picks out one element's geometry notices in the order they were raised, since by now the
    // builder holds those of several shapes.
    auto geometryNotices = [&](const std::string& id) {
        std::vector<std::string> list;
        for (const LayoutNotice& notice : builder.notices) {
            if (notice.elementID == id && notice.code == "layout.geometry") list.push_back(notice.message);
        }
        return list;
    };
    EXPECT_TRUE(geometryNotices("rounded").empty());

    // Adjustments send even a rectangle through the projector, which has none for it: the
    // projector's refusal and the unsupported shape.
    builder.presetAdjustments["adjusted"] = {slides::GeometryGuide{"adj", "val 5000"}};
    builder.layoutElement(shapeElement("adjusted", Rect{0, 0, 10, 10}, "rect"), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("rect"));
    EXPECT_EQ(geometryNotices("adjusted"),
              (std::vector<std::string>{"図形 rect の調整値 adj は未対応または重複しています。 説明枠を表示します。",
                                        "図形 rect は未対応です。"}));

    // With no adjustments set, an unknown preset brings only the one notice, against two for the
    // adjusted rectangle above.
    builder.layoutElement(shapeElement("cloud", Rect{0, 0, 10, 10}, "cloud"), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("cloud"));
    EXPECT_EQ(geometryNotices("cloud"), std::vector<std::string>{"図形 cloud は未対応です。"});

    builder.presetAdjustments["broken"] = {slides::GeometryGuide{"adj", "*/ w"}};
    builder.layoutElement(shapeElement("broken", Rect{0, 0, 10, 10}, "roundRect"), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("roundRect"));
    std::vector<std::string> broken = geometryNotices("broken");
    ASSERT_EQ(broken.size(), 2u);
    // Only the closing words are checked, as the first part of the message depends on what the
    // guide evaluation reports.
    EXPECT_TRUE(broken[0].ends_with(" 説明枠を表示します。")) << broken[0];
    EXPECT_EQ(broken[1], "図形 roundRect は未対応です。");

    // Without a preset, adjustments are tried on "rect"; the label stays empty-handed.
    builder.presetAdjustments["unnamed"] = {slides::GeometryGuide{"adj", "val 1"}};
    Element unnamed = shapeElement("unnamed", Rect{0, 0, 10, 10}, std::nullopt);
    unnamed.isTextBox = true;
    builder.layoutElement(unnamed, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("未対応図形"));
    // The notice carries the empty preset name as it is, hence the two spaces in a row, while the
    // node's label gets a readable fallback.
    EXPECT_EQ(geometryNotices("unnamed").back(), "図形  は未対応です。");

    EXPECT_EQ(nativeShape("rect"), LayoutShape::rectangle);
    EXPECT_EQ(nativeShape("line"), LayoutShape::line);
    // A preset that is drawn as paths is no native shape, and asking for one throws instead of
    // returning a default.
    EXPECT_THROW(nativeShape("diamond"), std::invalid_argument);
}

TEST(ElementBuilderTest, ContentForChartsDiagramsCustomGeometryAndOpaqueElements) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Element chart("chart", "Chart 1", ElementKind::opaque, Rect{0, 0, 10, 10});
    // A chart without a title gets a fixed label; the element's name, "Chart 1", is not used. Once
    // a title is set, as below, the title becomes the label.
    chart.chart = slides::Chart{};
    builder.layoutElement(chart, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("未対応チャート"));
    chart.chart->title = "Sales";
    builder.layoutElement(chart, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("Sales"));

    Element diagram("diagram", "", ElementKind::opaque, Rect{0, 0, 10, 10});
    diagram.diagram = slides::Diagram{};
    builder.layoutElement(diagram, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("未対応SmartArt"));
    // The diagram's texts are joined into one label, so "A" and "B" give "A・B"; with no texts the
    // fixed label is used.
    diagram.diagram->dataTexts = {"A", "B"};
    builder.layoutElement(diagram, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("A・B"));
    // This has to be checked before the last two elements, which do raise this notice: labelled
    // charts and diagrams do not.
    EXPECT_TRUE(fixture.messages("layout.unsupported").empty());

    Element freeform = shapeElement("free", Rect{0, 0, 10, 10}, std::nullopt);
    freeform.customGeometry = slides::CustomGeometry{};
    slides::GeometryPath path;
    // "w" and "h" are built-in guide names for the width and height, so this path is the diagonal
    // of the box.
    path.commands = {slides::PathCommand::move({"0", "0"}), slides::PathCommand::line({"w", "h"})};
    freeform.customGeometry->paths = {path};
    builder.layoutElement(freeform, {}, {});
    EXPECT_EQ(builder.nodes.back().content.kind(), LayoutContent::Kind::paths);
    // No guide is called "nowhere". One point that cannot be resolved turns the whole shape into a
    // labelled frame; the good segment is not drawn alone.
    freeform.customGeometry->paths[0].commands.push_back(slides::PathCommand::line({"nowhere", "0"}));
    builder.layoutElement(freeform, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("未対応の自由曲線"));
    ASSERT_EQ(fixture.messages("layout.customGeometry").size(), 1u);
    EXPECT_TRUE(fixture.messages("layout.customGeometry")[0].ends_with(" 説明枠を表示します。"));

    // With no name to show, the label and the notice fall back differently: the node gets a fixed
    // text, the notice the element kind "opaque". The named picture below uses its name in both.
    builder.layoutElement(Element("ole", "", ElementKind::opaque, Rect{0, 0, 10, 10}), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("未対応要素"));
    builder.layoutElement(Element("pic", "Picture 2", ElementKind::image, Rect{0, 0, 10, 10}), {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::unsupported("Picture 2"));
    EXPECT_EQ(fixture.messages("layout.unsupported"),
              (std::vector<std::string>{"opaque は説明枠で表示します。", "Picture 2 は説明枠で表示します。"}));
}

TEST(ElementBuilderTest, NodeAssemblyAndItsNoticesInOrder) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Element shape("s", "Shape", ElementKind::shape, Rect{5, 6, 10, 20});
    shape.geometry = slides::ShapeGeometry("rect");
    // One empty entry in each list is enough to raise its notice. The shape is still drawn as a
    // plain rectangle.
    shape.media = std::vector<slides::MediaReference>{slides::MediaReference{}};
    shape.nativeFeatures = std::vector<slides::NativeFeatureDescriptor>{slides::NativeFeatureDescriptor{}};
    shape.effects = slides::ElementEffects{};
    shape.effects->direct = std::vector<slides::VisualEffect>{slides::VisualEffect::outerShadow({})};
    builder.layoutElement(shape, {}, {});
    std::vector<std::string> codes;
    for (const LayoutNotice& notice : builder.notices) codes.push_back(notice.code);
    // The order is part of what is checked: media, native features, appearance and then the
    // shadow, which is worked out after the others.
    EXPECT_EQ(codes, (std::vector<std::string>{"layout.media", "layout.nativeFeature", "layout.appearance",
                                               "layout.shadowApproximation"}));
    const LayoutNode& node = builder.nodes.at(0);
    EXPECT_EQ(node.id, "s");
    EXPECT_EQ(node.sourceElementID, "s");
    EXPECT_EQ(node.name, "Shape");
    // Neither paint was given, and none is made up; the layout.appearance notice above goes with
    // this. The painted shape below has both and gets no such notice.
    EXPECT_FALSE(node.fill);
    EXPECT_FALSE(node.stroke);
    EXPECT_TRUE(node.shadow);
    EXPECT_FALSE(node.text);
    EXPECT_FALSE(node.textFrame);
    EXPECT_EQ(node.textReflection, (LayoutTextReflection{false, false}));

    // A second fixture keeps the notices of the first shape out of the lists checked here.
    BuilderFixture painted;
    Element filled = shapeElement("f", Rect{0, 0, 10, 10});
    filled.fill = slides::Fill::picture({});
    filled.stroke = slides::Stroke{};
    filled.stroke->color = slides::Color::rgb("00FF00");
    painted.builder().layoutElement(filled, {}, {});
    const LayoutNode& paintedNode = painted.builder().nodes.at(0);
    // A picture fill without an image is painted mid grey, never left transparent.
    EXPECT_EQ(paintedNode.fill, (LayoutColor{0.5, 0.5, 0.5, 1}));
    EXPECT_FALSE(paintedNode.pictureFill);
    EXPECT_EQ(paintedNode.stroke->color, (LayoutColor{0, 1, 0, 1}));
    EXPECT_EQ(painted.messages("layout.fill"),
              std::vector<std::string>{"画像の塗りに使う画像がないため、灰色で代替します。"});
    EXPECT_TRUE(painted.messages("layout.appearance").empty());
}

TEST(ElementBuilderTest, ImagesAreStoredOnceWithinTheAssetBudget) {
    slides::Presentation presentation = testing::memoryPresentation({});
    // The 4 is the budget for image bytes: the first picture fills it exactly, and the 8 bytes of
    // two pictures would still be below 100.
    BuilderFixture fixture(presentation, testing::limitedOptions(4, 100, 100));
    Builder& builder = fixture.builder();
    Element picture("p1", "", ElementKind::image, Rect{0, 0, 10, 10});
    picture.image = slides::Image::fromData(Bytes{1, 2, 3, 4}, "image/png", "a cat");
    // Edges left out of a crop count as 0, so this gives {0.1, 0, 0.2, 0}.
    picture.image->crop = slides::ImageCrop{0.1, std::nullopt, 0.2, std::nullopt};
    builder.layoutElement(picture, {}, {});
    EXPECT_EQ(builder.nodes.back().content, LayoutContent::image("256/p1", "a cat"));
    EXPECT_EQ(builder.nodes.back().imageCrop, (LayoutImageCrop{0.1, 0, 0.2, 0}));
    EXPECT_EQ(builder.assetBytes, 4);
    EXPECT_EQ(builder.assets.at("256/p1"), (Bytes{1, 2, 3, 4}));

    Element second = picture;
    // The asset key ends in the element's id, so the same bytes under a new id count again: 4 + 4
    // = 8 is over the budget of 4.
    second.id = "p2";
    // The first and third values take 0.6 + 0.6 = 1.2 of the picture, leaving nothing to show. It
    // does not matter here, where the budget error comes first, but the fixture below uses it.
    second.image->crop = slides::ImageCrop{0.6, 0, 0.6, 0};
    EXPECT_EQ(layoutErrorOf([&] { builder.layoutElement(second, {}, {}); }),
              LayoutError::limitExceeded("画像Dataの合計"));

    Element pathless("p3", "", ElementKind::image, Rect{0, 0, 10, 10});
    // An image with neither bytes nor a path is an error, unlike the picture element with no image
    // at all, which becomes a labelled frame.
    pathless.image = slides::Image{};
    EXPECT_EQ(layoutErrorOf([&] { builder.layoutElement(pathless, {}, {}); }),
              LayoutError::invalidGeometry("画像参照 p3"));

    // Default limits let the picture in, so the bad crop is reached: it is dropped with a notice
    // and the whole picture is kept.
    BuilderFixture cropped;
    cropped.builder().layoutElement(second, {}, {});
    EXPECT_FALSE(cropped.builder().nodes.back().imageCrop);
    EXPECT_EQ(cropped.messages("layout.imageCrop"),
              std::vector<std::string>{"画像のトリミング範囲が不正または上限外のため、元画像を枠へ配置します。"});
}

TEST(ElementBuilderTest, TheNodeBudgetCountsDrawnNodesOnly) {
    BuilderFixture fixture(testing::memoryPresentation({}), testing::limitedOptions(0, 0, 0));
    Builder& builder = fixture.builder();
    // With every limit at 0, these two calls pass only because neither draws anything: one has no
    // frame, the other no child frame. The first real node then goes over the budget.
    builder.layoutElement(Element("unplaced", "", ElementKind::shape), {}, {});
    builder.layoutElement(groupElement("g", Rect{0, 0, 10, 10}, std::nullopt, {}), {}, {});
    EXPECT_EQ(builder.nodeCount, 0);
    EXPECT_EQ(layoutErrorOf([&] {
                  builder.layoutElement(shapeElement("s", Rect{0, 0, 1, 1}), {}, {});
              }),
              LayoutError::limitExceeded("描画ノード数"));
}

// Builds a finished node with text, ready for appendNode. This skips layoutElement, so a test can
// choose any transform it likes.
LayoutNode textNode(LayoutTransform transform, LayoutSize size = {100, 20}) {
    LayoutNode node("t", "t", "", size, transform, LayoutContent::shape(LayoutShape::rectangle));
    node.text = LayoutText({}, 3.6, 7.2, 3.6, 7.2, "t", true);
    return node;
}

TEST(ElementBuilderTest, TextScaleOfNodesInScaledGroups) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // A move without any stretching needs no text scale, so the field stays empty instead of
    // holding {1, 1}.
    builder.appendNode(textNode(LayoutTransform::translation(5, 5)));
    EXPECT_FALSE(builder.nodes.back().textScale);

    LayoutTransform group = LayoutTransform::scaling(2, 1);
    builder.appendNode(textNode(group));
    EXPECT_EQ(builder.nodes.back().textScale, (LayoutSize{2, 1}));
    EXPECT_TRUE(builder.notices.empty());

    // A turned box stretched along one axis is skewed, its sides no longer at right angles, and no
    // pair of width and height factors describes that. A scale is still set, together with a
    // notice.
    builder.appendNode(textNode(group.concatenating(LayoutTransform::rotation(30))));
    ASSERT_TRUE(builder.nodes.back().textScale);
    EXPECT_EQ(fixture.messages("layout.groupTextSkew").size(), 1u);

    // A factor near 0 and one of 20,000 both lose the text scale, and the nodes are added all the
    // same. Both nodes have the id "t", and their common notice is listed once.
    builder.appendNode(textNode(LayoutTransform::scaling(1e-7, 1e-7)));
    EXPECT_FALSE(builder.nodes.back().textScale);
    builder.appendNode(textNode(LayoutTransform::scaling(20'000, 1), {100, 20}));
    EXPECT_FALSE(builder.nodes.back().textScale);
    EXPECT_EQ(fixture.messages("layout.groupTextScale"),
              std::vector<std::string>{"文字のグループ倍率が退化または上限外のため、図形と同じ変換で代替します。"});
    // All five nodes count, including the two without a usable scale and although they share one
    // id.
    EXPECT_EQ(builder.nodeCount, 5);

    // Without text nothing is measured.
    LayoutNode plain = textNode(LayoutTransform::scaling(1e-7, 1));
    plain.text.reset();
    builder.appendNode(plain);
    EXPECT_FALSE(builder.nodes.back().textScale);
}

TEST(ElementBuilderTest, CancellationStopsBeforeTheNextElement) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    std::vector<Element> children;
    for (int i = 0; i < 3; ++i) children.push_back(shapeElement("c" + std::to_string(i), Rect{0, 0, 1, 1}));
    Element group = groupElement("g", Rect{0, 0, 10, 10}, Rect{0, 0, 10, 10}, children);
    // A full run first shows that the group gives three nodes when nothing is cancelled, so the
    // unchanged count at the end means that the second run added none.
    builder.layoutElement(group, {}, {});
    EXPECT_EQ(builder.nodes.size(), 3u);

    CancellationSource source;
    // layoutElement gets no token as an argument; it finds the one of the surrounding scope, so
    // the scope must still be alive when the call is made.
    CancellationScope scope(source.token());
    source.cancel();
    EXPECT_THROW(builder.layoutElement(group, {}, {}), Cancelled);
    EXPECT_EQ(builder.nodes.size(), 3u);
}

}  // namespace
}  // namespace quillary::layout
