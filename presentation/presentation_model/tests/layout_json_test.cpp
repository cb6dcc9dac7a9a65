/*
 * Tests the JSON form of the layout records: what is written, what is read back, and which error
 * with which path a bad value gives. One sample document, richDocument, feeds the round trip and
 * is also damaged in a single spot by many of the failure rows. The edge cases form a table of
 * rows, each holding an action and its expected outcome; one loop runs them and maps both
 * exception types onto a common enumeration. Positions of slides, nodes, paragraphs and runs in
 * the sample appear in the expected paths, so the sample and the rows must change together.
 */
#include "presentation/presentation_model/layout_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"

namespace quillary::layout::layout_json_test {
namespace {

using json::ErrorKind;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const LayoutColor red{1, 0, 0, 1};
const LayoutColor black{0, 0, 0, 1};

// The record that sixKeys spells out as JSON. The two must stay in step, since the rows compare
// them in both directions.
LayoutNode minimalNode() {
    return LayoutNode("n1", "e1", "", {10, 5}, LayoutTransform::identity, LayoutContent::shape(LayoutShape::rectangle));
}

// A run with its four optional fields absent, for places where only the text matters. Its colour
// is opaque black and its size 18.
LayoutRun run(std::string text) {
    return {std::move(text), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, false, false, false, black};
}

// Keys in the order the object holds them, so that tests can check the written order and not only
// which keys exist.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A document that uses every record, every content case and every optional field.
LayoutDocument richDocument() {
    // Has both line ends, the cap and the join set, so the optional stroke keys appear at least
    // once. The strokes further down leave them out.
    LayoutStroke stroke(LayoutColor{0.2, 0.4, 0.6, 0.8}, 2.5, {5, 2.5, 0.5, 2.5}, true, false,
                        LayoutLineEnd{LayoutLineEndKind::stealth, 2, 5}, LayoutLineEnd{LayoutLineEndKind::none, 3, 3},
                        LayoutLineCap::round, LayoutLineJoin::bevel);

    LayoutRun bullet{"•", "Arial", std::nullopt, std::nullopt, "ja-JP", 24, false, false, false, red};
    // Quotes, a line break, a backslash escape and Japanese text in one run make the writer's
    // escaping and the reader's decoding take part in the round trip. It is run 1 of the
    // paragraph, which a failure row addresses by that index.
    LayoutRun body{"日本語と \"quotes\"\n", "+mn-lt", "Hiragino Sans", "Arial", "ja-JP", 24.5, true, true, true,
                   LayoutColor{0, 0, 0, 0.25}};
    LayoutParagraph first({bullet, body}, "just", -18, 18, 6, 0, 1.2, LayoutSpacing::percentage(1.2),
                          LayoutSpacing::points(6), LayoutSpacing::points(0), run(""));
    // Has no runs and none of the optional spacings, so only its end run carries text properties.
    // A failure row removes the font size from exactly that end run.
    LayoutParagraph second({}, "ctr", 0, 0, 0, 0, 1, std::nullopt, std::nullopt, std::nullopt, run(""));
    LayoutText text({first, second}, 3.6, 7.2, 3.6, 7.2, "ctr", false,
                    LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::ellipsis},
                    LayoutTextTurn::anticlockwise);

    // Shared by the first node and the first slide's background. It has no path or focus, which
    // lets the round trip check that those keys are left out.
    LayoutGradient gradient{{{0, red}, {0.5, LayoutColor{0, 0, 1, 0}}, {1, LayoutColor::white()}}, -45, true};

    // The transform is a rotation by 60 degrees with full-length decimals, so a writer that rounds
    // would break the equality. Its last value is negative zero, whose sign has to survive in the
    // text. The two absent optionals leave no key between "shadow" and "textFrame".
    LayoutNode shapeNode("sp1", "sp1", "Title 1", {400, 80.25}, LayoutTransform{0.5, 0.8660254037844386, -0.8660254037844386, 0.5, 100, -0.0},
                         LayoutContent::shape(LayoutShape::roundedRectangle), LayoutColor{1, 1, 0, 1}, stroke, text,
                         LayoutShadow{2.1213203435596424, 2.1213203435596424, 4, LayoutColor{0, 0, 0, 0.35}},
                         std::nullopt, std::nullopt,
                         LayoutTextFrame{LayoutTransform::translation(100, 50), 60, true, false},
                         LayoutTextReflection{true, false}, LayoutSize{1.5, 0.75}, gradient);

    LayoutNode imageNode("pic", "pic", "Picture", {200, 150}, LayoutTransform::translation(10, 20),
                         LayoutContent::image("asset-1", "猫の写真"));
    // One crop value is negative and one is 0, so neither sign nor zero may be treated as absent.
    imageNode.imageCrop = LayoutImageCrop{0.1, -0.25, 0, 0.05};
    imageNode.stroke = LayoutStroke(black, 1, {}, false, false);

    // Uses each kind of path command once, with close as the fifth; the round trip looks it up at
    // index 4.
    LayoutPath outline{{LayoutPathCommand::move({0, 0}), LayoutPathCommand::line({10, 0}),
                        LayoutPathCommand::quadratic({15, 5}, {10, 10}),
                        LayoutPathCommand::cubic({5, 15}, {0, 12.5}, {0, 10}), LayoutPathCommand::close()},
                       true, true};
    // 1e-7 and 1e21 lie outside the range that is written as plain decimals, so this path
    // exercises the exponent form in both directions.
    LayoutPath openLine{{LayoutPathCommand::move({1e-7, 1e21}), LayoutPathCommand::line({-3, 4})}, false, true};
    LayoutNode pathNode("cs", "cs", "Freeform", {20, 20}, LayoutTransform::scaling(-1, 1),
                        LayoutContent::paths({outline, openLine}), red);

    // The first series has a point with a label and one without, the latter at index 2 so that the
    // point indices have a gap. The second series has no points at all, which must read back as an
    // empty list.
    LayoutChart chart{
        "barChart",
        true,
        {LayoutChartSeries{
             "売上", LayoutColor::fromHex("2364AA", 1), {LayoutChartPoint(0, 5, "一月"), LayoutChartPoint(2, 9.5)}},
         LayoutChartSeries{"系列2", red, {}}},
        "四半期",
        true,
        false,
        true,
        0,
        9.5,
        3,
        2.5};
    LayoutNode chartNode("ch", "ch", "Chart", {300, 200}, LayoutTransform::identity, LayoutContent::chart(chart));

    LayoutNode cellNode("tbl/0/1", "tbl", "", {50, 30}, LayoutTransform::translation(50, 0),
                        LayoutContent::shape(LayoutShape::rectangle));
    // Row 0, spanning 2 rows, at column offset 50. This is the only node with a table cell, and a
    // failure row sets its row to 1.5.
    cellNode.tableCell = LayoutTableCell{"tbl", 0, 2, 50};
    LayoutNode unsupportedNode("dg", "dg", "Diagram", {10, 10}, LayoutTransform::identity,
                               LayoutContent::unsupported("未対応SmartArt"));

    LayoutTable table{"tbl", 100, {30, 20.5}, LayoutTransform::translation(5, 5), 90, false, true};

    // Fills that spread from a focus, repeat a picture or a pattern.
    LayoutNode texturedNode("tx", "tx", "Texture", {120, 60}, LayoutTransform::identity,
                            LayoutContent::shape(LayoutShape::ellipse), LayoutColor{0.5, 0.5, 0.5, 1});
    // A gradient with a path and two relative rectangles, the counterpart of the plain one above.
    // The values -0.8 and 1.8 lie outside 0 to 1 and must be kept as they are.
    texturedNode.gradient = LayoutGradient{
        {{0, red}, {1, black}},          0, false, LayoutGradientPath::circle, LayoutRelativeRect{0.5, -0.8, 0.5, 1.8},
        LayoutRelativeRect{0, 0, -1, -1}};
    // Tiled, with no stretch rectangle. The second slide's background picture is the reverse, so
    // either key is written once and left out once.
    texturedNode.pictureFill = LayoutPictureFill{
        "asset-1", LayoutImageCrop{0.1, 0, 0, 0}, std::nullopt,
        LayoutPictureTile{2.5, -1, 0.5, 0.25, LayoutTileFlip::xy, LayoutTileAlignment::bottomRight}, 0.47};
    texturedNode.patternFill = LayoutPatternFill{"dkHorz", black, LayoutColor::white()};

    // Rows and round-trip checks refer to these nodes by index: 0 is the shape with text, 1 the
    // picture, 2 the paths, 3 the chart, 4 the table cell and 6 the textured one. Add a new node
    // at the end, or the expected paths no longer match.
    LayoutSlide firstSlide("256", "Intro", {960, 540}, LayoutColor::white(), false,
                           {shapeNode, imageNode, pathNode, chartNode, cellNode, unsupportedNode, texturedNode},
                           "話者ノート\n二行目", "Title\nBody",
                           {LayoutNotice("layout.imageCrop", "画像の切り抜き", "256", "pic")},
                           std::vector<LayoutTable>{table}, gradient);
    // The counterpart of the first slide: no nodes, empty strings, no tables and no background
    // gradient. The rows that check left-out slide keys depend on those two staying absent.
    LayoutSlide hiddenSlide("257", "", {960, 540}, LayoutColor{0.1, 0.2, 0.3, 1}, true, {}, "", "", {});
    hiddenSlide.backgroundPicture =
        LayoutPictureFill{"asset-1", std::nullopt, LayoutRelativeRect{-0.1, 0, 0.25, 0}, std::nullopt, 1};
    hiddenSlide.backgroundPattern = LayoutPatternFill{"pct50", red, black};

    // The schema version keeps its default, which the round-trip test expects to be written as 8.
    LayoutDocument document;
    document.title = "決算説明";
    document.slides = {firstSlide, hiddenSlide};
    // Six bytes make two full Base64 groups, "iVBO" and "RwD/", so no padding is needed. The zero
    // byte would cut the data short if it were handled as a C string, and the empty asset must be
    // written as "" and not dropped.
    document.assets = {{"asset-1", Bytes{0x89, 'P', 'N', 'G', 0, 255}}, {"empty", Bytes{}}};
    // The first notice has no slide ID and the second an empty one; the two must stay distinct in
    // the JSON.
    document.notices = {LayoutNotice("reader.unsupportedContent", "未対応の内容", std::nullopt, "x"),
                        LayoutNotice("reader.notesOmitted", "ノート", "")};
    return document;
}

// The four kinds of json::Error, one value for a LayoutJSONWriteError, and ok for an action that
// throws neither.
enum class Outcome { ok, keyNotFound, valueNotFound, typeMismatch, dataCorrupted, invalidValue };

struct Row {
    // The defaults let a row that must succeed consist of a label and an action alone. Failure
    // rows add the outcome, the path and, where it helps, a piece of the message.
    Row(std::string label, std::function<void()> action, Outcome outcome = Outcome::ok, std::string path = {},
        std::string message = {})
        : label(std::move(label)),
          action(std::move(action)),
          outcome(outcome),
          path(std::move(path)),
          message(std::move(message)) {}

    std::string label;
    // Runs inside the test's try block. It may hold expectations of its own, which then report
    // under the row's label.
    std::function<void()> action;
    Outcome outcome;
    // Compared for failure rows even when empty: an empty path says that the failure lies at the
    // top value itself.
    std::string path;     // where the failure is reported
    // Empty means that the message is not checked.
    std::string message;  // a part of the failure's message
};

// For rows that must succeed: reads the text and compares the record. Comparing the record shows
// what an absent or null key turns into, for example an alpha of 1.
template <class T>
std::function<void()> reads(std::string text, T expected) {
    // Captured by value because the action runs long after the arguments are gone.
    return [text, expected] { EXPECT_EQ(fromJSONText<T>(text), expected) << text; };
}
// The result is dropped, so this form suits rows that expect a failure. With an expected outcome
// of ok it would only show that reading does not throw.
template <class T>
std::function<void()> reads(std::string text) {
    return [text] { (void)fromJSONText<T>(text); };
}
// Takes a function that builds the JSON rather than the JSON itself, so building happens when the
// row runs. An exception of a known type thrown while building would therefore count as the row's
// outcome too.
template <class T>
std::function<void()> readsJSON(std::function<Json()> make) {
    return [make] { (void)fromJSON<T>(make()); };
}
// Compares the whole text, so the order of the keys, the form of the numbers and any superfluous
// key are tested along with the values.
template <class T>
std::function<void()> writes(T value, std::string expected) {
    return [value, expected] { EXPECT_EQ(toJSONText(value), expected); };
}
// For values that cannot be written: the result is dropped and the row expects the exception from
// toJSON.
template <class T>
std::function<void()> writes(T value) {
    return [value] { (void)toJSON(value); };
}

Outcome outcomeOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::keyNotFound: return Outcome::keyNotFound;
        case ErrorKind::valueNotFound: return Outcome::valueNotFound;
        case ErrorKind::typeMismatch: return Outcome::typeMismatch;
        case ErrorKind::dataCorrupted: return Outcome::dataCorrupted;
    }
    // Not reached for the four kinds handled above.
    return Outcome::ok;
}

// Lets the test compare outcomes as words, so a failed expectation prints "typeMismatch" instead
// of a bare number.
const char* nameOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::ok: return "ok";
        case Outcome::keyNotFound: return "keyNotFound";
        case Outcome::valueNotFound: return "valueNotFound";
        case Outcome::typeMismatch: return "typeMismatch";
        case Outcome::dataCorrupted: return "dataCorrupted";
        case Outcome::invalidValue: return "invalidValue";
    }
    return "?";
}

constexpr const char* identity = R"({"a":1,"b":0,"c":0,"d":1,"tx":0,"ty":0})";
// "_0" is the key for a payload without a label, as also used by the spacing and path rows.
const std::string rectangle = R"({"shape":{"_0":"rectangle"}})";
// Compared as text when writing, so the keys stand in the order the writer uses. Rows that need
// more keys cut off the final brace with substr and append their own ending. The constant
// rectangle must stay defined above, since both strings are initialised at run time in the order
// they are defined.
const std::string sixKeys = std::string(R"({"id":"n1","sourceElementID":"e1","name":"","size":{"width":10,"height":5},)") +
                            R"("transform":)" + identity + R"(,"content":)" + rectangle + "}";
const std::string cell = R"({"tableID":"t","row":1,"rowSpan":2,"columnOffset":0})";
// Left without its closing brace so that a row can append optional keys and then close it. The
// colour has no alpha, which reads as 1 and so equals black.
const std::string strokeBase = R"({"color":{"red":0,"green":0,"blue":0},"width":1,"dash":[],"startArrow":false,"endArrow":false)";

// Builds the table in three stages: rows written out by hand, rows generated for the six required
// node keys, and rows that damage one spot of a larger record. The paths follow one rule. A
// missing key is reported at the object that lacks it, with the key named in the message; a value
// that is null or of the wrong type is reported at its own key. So a colour without "blue" fails
// at the empty path, and one with a null "red" fails at "red".
std::vector<Row> rows() {
    // For values with a payload the known case keys are counted and there must be exactly one:
    // {"note":1,"percentage":{...}} reads, because the unknown key does not count, while
    // {"pt":{...}} has none and {"points":{...},"percentage":{...}} has two, and both are refused.
    // Integers accept 2.0 but not 1.5, and 9223372036854775808 fails because it is one above the
    // largest 64-bit signed value. Coded strings must match exactly, so "Flat" and "ROUND" fail.
    // The line cap is spelled "rnd" where the line join is spelled "round".
    std::vector<Row> rows = {
        // Nodes: six required keys, nothing else written.
        {"six-key node reads", reads<LayoutNode>(sixKeys, minimalNode())},
        {"six-key node writes only them", writes(minimalNode(), sixKeys)},
        {"node ignores unknown keys",
         reads<LayoutNode>(sixKeys.substr(0, sixKeys.size() - 1) + R"(,"extra":[1,2]})", minimalNode())},
        {"node optional key null is absent",
         reads<LayoutNode>(sixKeys.substr(0, sixKeys.size() - 1) + R"(,"fill":null,"text":null})", minimalNode())},
        {"node as array", reads<LayoutNode>("[]"), Outcome::typeMismatch, "", "object"},
        {"node fill of wrong type", reads<LayoutNode>(sixKeys.substr(0, sixKeys.size() - 1) + R"(,"fill":"red"})"),
         Outcome::typeMismatch, "fill"},

        // Colours: alpha may be missing or null on reading, is always written.
        {"colour without alpha", reads<LayoutColor>(R"({"red":1,"green":0,"blue":0})", red)},
        {"colour with null alpha", reads<LayoutColor>(R"({"red":1,"green":0,"blue":0,"alpha":null})", red)},
        {"colour with alpha 0",
         reads<LayoutColor>(R"({"red":1,"green":0,"blue":0,"alpha":0})", LayoutColor{1, 0, 0, 0})},
        {"colour out of range kept",
         reads<LayoutColor>(R"({"red":2,"green":-1,"blue":0.5})", LayoutColor{2, -1, 0.5, 1})},
        {"colour without blue", reads<LayoutColor>(R"({"red":1,"green":0})"), Outcome::keyNotFound, "", "\"blue\""},
        {"colour with null red", reads<LayoutColor>(R"({"red":null,"green":0,"blue":0})"), Outcome::valueNotFound,
         "red"},
        {"colour with text alpha", reads<LayoutColor>(R"({"red":1,"green":0,"blue":0,"alpha":"1"})"),
         Outcome::typeMismatch, "alpha"},
        {"colour writes alpha", writes(red, R"({"red":1,"green":0,"blue":0,"alpha":1})")},

        // Coded values compare exactly.
        {"cap rnd", reads<LayoutLineCap>(R"("rnd")", LayoutLineCap::round)},
        {"cap sq", reads<LayoutLineCap>(R"("sq")", LayoutLineCap::square)},
        {"cap round", reads<LayoutLineCap>(R"("round")"), Outcome::dataCorrupted, "", "round"},
        {"cap Flat", reads<LayoutLineCap>(R"("Flat")"), Outcome::dataCorrupted},
        {"cap as number", reads<LayoutLineCap>("1"), Outcome::typeMismatch},
        {"join round", reads<LayoutLineJoin>(R"("round")", LayoutLineJoin::round)},
        {"join ROUND", reads<LayoutLineJoin>(R"("ROUND")"), Outcome::dataCorrupted},
        {"cap writes rnd", writes(LayoutLineCap::round, R"("rnd")")},
        {"shape Rectangle", reads<LayoutShape>(R"("Rectangle")"), Outcome::dataCorrupted},
        {"shape rightArrow", reads<LayoutShape>(R"("rightArrow")", LayoutShape::rightArrow)},
        {"stroke cap round", reads<LayoutStroke>(strokeBase + R"(,"cap":"round"})"), Outcome::dataCorrupted, "cap"},
        {"stroke line end kind",
         reads<LayoutStroke>(strokeBase + R"(,"endDecoration":{"kind":"Arrow","width":3,"length":3}})"),
         Outcome::dataCorrupted, "endDecoration.kind"},
        {"stroke without optionals writes five keys",
         writes(
             LayoutStroke(black, 1, {}, false, false),
             R"({"color":{"red":0,"green":0,"blue":0,"alpha":1},"width":1,"dash":[],"startArrow":false,"endArrow":false})")},
        {"stroke without optionals reads",
         reads<LayoutStroke>(strokeBase + "}", LayoutStroke(black, 1, {}, false, false))},
        {"vertical overflow hidden", reads<LayoutVerticalTextOverflow>(R"("hidden")"), Outcome::dataCorrupted},
        {"text overflow hidden",
         reads<LayoutText>(
             R"({"paragraphs":[],"top":0,"left":0,"bottom":0,"right":0,"verticalAlignment":"t","wrap":true,)"
             R"("overflow":{"horizontal":"clip","vertical":"hidden"}})"),
         Outcome::dataCorrupted, "overflow.vertical"},
        {"text turn sideways",
         reads<LayoutText>(
             R"({"paragraphs":[],"top":0,"left":0,"bottom":0,"right":0,"verticalAlignment":"t","wrap":true,)"
             R"("turn":"sideways"})"),
         Outcome::dataCorrupted, "turn"},
        {"text turn vert",
         reads<LayoutText>(
             R"({"paragraphs":[],"top":0,"left":0,"bottom":0,"right":0,"verticalAlignment":"t","wrap":true,)"
             R"("turn":"vert"})",
             LayoutText({}, 0, 0, 0, 0, "t", true, std::nullopt, LayoutTextTurn::clockwise))},
        {"text without overflow writes no key",
         writes(
             LayoutText({}, 3.6, 7.2, 3.6, 7.2, "t", true),
             R"({"paragraphs":[],"top":3.6,"left":7.2,"bottom":3.6,"right":7.2,"verticalAlignment":"t","wrap":true})")},

        // Enumerations with payloads: exactly one case key.
        {"spacing points", reads<LayoutSpacing>(R"({"points":{"_0":12}})", LayoutSpacing::points(12))},
        {"spacing writes points", writes(LayoutSpacing::points(12), R"({"points":{"_0":12}})")},
        {"spacing writes percentage", writes(LayoutSpacing::percentage(12), R"({"percentage":{"_0":12}})")},
        {"spacing with two cases", reads<LayoutSpacing>(R"({"points":{"_0":12},"percentage":{"_0":1}})"),
         Outcome::typeMismatch, "", "Invalid number of keys found, expected one."},
        {"spacing without a case", reads<LayoutSpacing>("{}"), Outcome::typeMismatch, "",
         "Invalid number of keys found, expected one."},
        {"spacing with only an unknown key", reads<LayoutSpacing>(R"({"pt":{"_0":12}})"), Outcome::typeMismatch, "",
         "Invalid number of keys found, expected one."},
        {"spacing with an extra unknown key",
         reads<LayoutSpacing>(R"({"note":1,"percentage":{"_0":1.5}})", LayoutSpacing::percentage(1.5))},
        {"spacing without _0", reads<LayoutSpacing>(R"({"points":{}})"), Outcome::keyNotFound, "points", "\"_0\""},
        {"spacing with null payload", reads<LayoutSpacing>(R"({"points":null})"), Outcome::typeMismatch, "points"},
        {"spacing with text amount", reads<LayoutSpacing>(R"({"points":{"_0":"12"}})"), Outcome::typeMismatch,
         "points._0"},
        {"spacing as text", reads<LayoutSpacing>(R"("points")"), Outcome::typeMismatch},
        {"close with empty object", reads<LayoutPathCommand>(R"({"close":{}})", LayoutPathCommand::close())},
        {"close with other keys", reads<LayoutPathCommand>(R"({"close":{"x":1}})", LayoutPathCommand::close())},
        {"close with null", reads<LayoutPathCommand>(R"({"close":null})"), Outcome::typeMismatch, "close"},
        {"close writes empty object", writes(LayoutPathCommand::close(), R"({"close":{}})")},
        {"move and line together",
         reads<LayoutPathCommand>(R"({"move":{"_0":{"x":1,"y":2}},"line":{"_0":{"x":1,"y":2}}})"),
         Outcome::typeMismatch, "", "Invalid number of keys found, expected one."},
        {"move with a note",
         reads<LayoutPathCommand>(R"({"move":{"_0":{"x":1,"y":2}},"note":1})", LayoutPathCommand::move({1, 2}))},
        {"cubic without end",
         reads<LayoutPathCommand>(R"({"cubic":{"control1":{"x":0,"y":0},"control2":{"x":1,"y":1}}})"),
         Outcome::keyNotFound, "cubic", "\"end\""},
        {"quadratic writes labels", writes(LayoutPathCommand::quadratic({1, 2}, {3, 4}),
                                           R"({"quadratic":{"control":{"x":1,"y":2},"end":{"x":3,"y":4}}})")},
        {"content image",
         reads<LayoutContent>(R"({"image":{"assetID":"a","alternativeText":""}})", LayoutContent::image("a", ""))},
        {"content image without text", reads<LayoutContent>(R"({"image":{"assetID":"a"}})"), Outcome::keyNotFound,
         "image", "alternativeText"},
        {"content shape Rectangle", reads<LayoutContent>(R"({"shape":{"_0":"Rectangle"}})"), Outcome::dataCorrupted,
         "shape._0"},
        {"content nested path error",
         reads<LayoutContent>(
             R"({"paths":{"_0":[{"commands":[{"move":{"_0":{"x":0,"y":0}}},{"line":{"_0":{"x":1}}}],"fill":true,"stroke":true}]}})"),
         Outcome::keyNotFound, "paths._0[0].commands[1].line._0", "\"y\""},

        // Integers and doubles.
        {"cell row 1.5", reads<LayoutTableCell>(R"({"tableID":"t","row":1.5,"rowSpan":1,"columnOffset":0})"),
         Outcome::dataCorrupted, "row"},
        {"cell row 2.0", reads<LayoutTableCell>(R"({"tableID":"t","row":2.0,"rowSpan":1,"columnOffset":0})",
                                                LayoutTableCell{"t", 2, 1, 0})},
        {"cell row text", reads<LayoutTableCell>(R"({"tableID":"t","row":"1","rowSpan":1,"columnOffset":0})"),
         Outcome::typeMismatch, "row"},
        {"cell row span too large",
         reads<LayoutTableCell>(R"({"tableID":"t","row":0,"rowSpan":9223372036854775808,"columnOffset":0})"),
         Outcome::dataCorrupted, "rowSpan"},
        {"cell row span 1e300", reads<LayoutTableCell>(R"({"tableID":"t","row":0,"rowSpan":1e300,"columnOffset":0})"),
         Outcome::dataCorrupted, "rowSpan"},
        {"cell reads", reads<LayoutTableCell>(cell, LayoutTableCell{"t", 1, 2, 0})},
        {"chart point index 0.5", reads<LayoutChartPoint>(R"({"index":0.5,"value":1})"), Outcome::dataCorrupted,
         "index"},
        {"chart point without label writes no key", writes(LayoutChartPoint(3, 2.5), R"({"index":3,"value":2.5})")},
        {"size width 10", reads<LayoutSize>(R"({"width":10,"height":2.5})", LayoutSize{10, 2.5})},
        {"size writes integral doubles as integers", writes(LayoutSize{12, 0.1}, R"({"width":12,"height":0.1})")},
        {"size writes negative zero", writes(LayoutSize{-0.0, 1e-7}, R"({"width":-0.0,"height":1e-7})")},

        // Numbers JSON cannot hold are refused on writing, with their path.
        {"stroke width NaN", writes(LayoutStroke(black, nan, {}, false, false)), Outcome::invalidValue, "width"},
        {"stroke width infinity", writes(LayoutStroke(black, inf, {}, false, false)), Outcome::invalidValue, "width"},
        {"stroke dash -infinity", writes(LayoutStroke(black, 1, {1, -inf}, false, false)), Outcome::invalidValue,
         "dash[1]"},
        {"colour NaN alpha", writes(LayoutColor{0, 0, 0, nan}), Outcome::invalidValue, "alpha"},

        // Notices and slides: optional keys left out, absent is not "".
        {"notice without slideID", writes(LayoutNotice("layout.x", "m"), R"({"code":"layout.x","message":"m"})")},
        {"notice with empty slideID",
         writes(LayoutNotice("layout.x", "m", ""), R"({"code":"layout.x","message":"m","slideID":""})")},
        {"notice reads absent slideID",
         reads<LayoutNotice>(R"({"code":"layout.x","message":"m"})", LayoutNotice("layout.x", "m"))},
        {"notice reads null slideID",
         reads<LayoutNotice>(R"({"code":"layout.x","message":"m","slideID":null})", LayoutNotice("layout.x", "m"))},
        {"notice reads empty slideID",
         reads<LayoutNotice>(R"({"code":"layout.x","message":"m","slideID":""})", LayoutNotice("layout.x", "m", ""))},
        {"notice without message", reads<LayoutNotice>(R"({"code":"layout.x"})"), Outcome::keyNotFound, "", "message"},
        {"paragraph without spacings writes none",
         writes(
             LayoutParagraph({}, "l", 0, 0, 0, 0, 1),
             R"({"runs":[],"alignment":"l","leftMargin":0,"indent":0,"spaceBefore":0,"spaceAfter":0,"lineSpacing":1})")},
        {"not JSON", reads<LayoutDocument>("{\"schemaVersion\":"), Outcome::dataCorrupted},
    };

    // Each of the six required node keys.
    for (const char* key : {"id", "sourceElementID", "name", "size", "transform", "content"}) {
        // The pointer is captured by value and refers to a string literal, so it stays valid after
        // the loop has moved on.
        rows.push_back({std::string("node without ") + key, readsJSON<LayoutNode>([key] {
                            Json node = json::parse(sixKeys);
                            node.erase(key);
                            return node;
                        }),
                        Outcome::keyNotFound, "", std::string("\"") + key + "\""});
        // A null is a different failure from a missing key: valueNotFound instead of keyNotFound,
        // reported at the key itself and not at the node. For optional keys such as "fill", null
        // counts as absent instead.
        rows.push_back({std::string("node with null ") + key, readsJSON<LayoutNode>([key] {
                            Json node = json::parse(sixKeys);
                            node[key] = nullptr;
                            return node;
                        }),
                        Outcome::valueNotFound, key});
    }

    // Slides: optional "tables" and "backgroundGradient", required "notes".
    rows.push_back({"slide without tables or gradient", [] {
                        // The first slide has both keys, so erasing them really changes the input.
                        Json slide = toJSON(richDocument().slides[0]);
                        slide.erase("tables");
                        slide.erase("backgroundGradient");
                        LayoutSlide read = fromJSON<LayoutSlide>(slide);
                        EXPECT_FALSE(read.tables);
                        EXPECT_FALSE(read.backgroundGradient);
                    }});
    rows.push_back({"slide without tables writes no key", [] {
                        // The second slide has neither, and absent optionals must leave no key
                        // behind, not even a null.
                        Json slide = toJSON(richDocument().slides[1]);
                        EXPECT_FALSE(slide.contains("tables"));
                        EXPECT_FALSE(slide.contains("backgroundGradient"));
                    }});
    rows.push_back({"slide without notes", readsJSON<LayoutSlide>([] {
                        Json slide = toJSON(richDocument().slides[1]);
                        // The notes of this slide are an empty string. The key is required all the
                        // same, so an empty value and a missing one are not interchangeable here.
                        slide.erase("notes");
                        return slide;
                    }),
                    Outcome::keyNotFound, "", "notes"});

    // Whole documents fail as a whole, with the path to the nested problem.
    rows.push_back({"document with a run lacking fontSize", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        // The indices must match richDocument. Indexing a JSON value that can be
                        // changed adds a missing key or element as null instead of failing, so a
                        // wrong path would alter the document somewhere else. Run 1 is the body
                        // text.
                        document["slides"][0]["nodes"][0]["text"]["paragraphs"][0]["runs"][1].erase("fontSize");
                        return document;
                    }),
                    Outcome::keyNotFound, "slides[0].nodes[0].text.paragraphs[0].runs[1]", "\"fontSize\""});
    rows.push_back({"document with an end run lacking fontSize", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        // The second paragraph has no runs, so the failure can only come from its
                        // end run.
                        document["slides"][0]["nodes"][0]["text"]["paragraphs"][1]["endRun"].erase("fontSize");
                        return document;
                    }),
                    Outcome::keyNotFound, "slides[0].nodes[0].text.paragraphs[1].endRun", "\"fontSize\""});
    rows.push_back({"document with a fractional schema version", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        // Half a version is no integer, so the reader must refuse it rather than
                        // cut it down to 8.
                        document["schemaVersion"] = 8.5;
                        return document;
                    }),
                    Outcome::dataCorrupted, "schemaVersion"});
    rows.push_back({"document with bad Base64", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        // A padding sign in the middle makes this invalid Base64. The path names
                        // the asset by its key, "assets.asset-1", not by an index.
                        document["assets"]["asset-1"] = "iVBOR=w";
                        return document;
                    }),
                    Outcome::dataCorrupted, "assets.asset-1"});
    rows.push_back({"document with a cell row of 1.5", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        document["slides"][0]["nodes"][4]["tableCell"]["row"] = 1.5;
                        return document;
                    }),
                    Outcome::dataCorrupted, "slides[0].nodes[4].tableCell.row"});
    rows.push_back({"document with an unknown gradient path", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        // Differs from the valid "circle" only in its capital letter, which shows
                        // that the match is exact deep inside a document too.
                        document["slides"][0]["nodes"][6]["gradient"]["path"] = "Circle";
                        return document;
                    }),
                    Outcome::dataCorrupted, "slides[0].nodes[6].gradient.path"});
    rows.push_back({"document with an unknown tile alignment", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        // Alignments are written as short codes, such as "br" for the bottom right
                        // corner, so a spelled-out word is refused.
                        document["slides"][0]["nodes"][6]["pictureFill"]["tile"]["alignment"] = "center";
                        return document;
                    }),
                    Outcome::dataCorrupted, "slides[0].nodes[6].pictureFill.tile.alignment"});
    rows.push_back({"document with a picture fill lacking its asset", readsJSON<LayoutDocument>([] {
                        Json document = toJSON(richDocument());
                        document["slides"][1]["backgroundPicture"].erase("assetID");
                        return document;
                    }),
                    Outcome::keyNotFound, "slides[1].backgroundPicture", "\"assetID\""});
    rows.push_back({"document with a NaN stroke width", [] {
                        LayoutDocument document = richDocument();
                        // Set in the record, not in the JSON, since JSON has no way to hold NaN.
                        // The picture node must keep its stroke in richDocument, because the
                        // optional is dereferenced without a check.
                        document.slides[0].nodes[1].stroke->width = nan;
                        (void)toJSONText(document);
                    },
                    Outcome::invalidValue, "slides[0].nodes[1].stroke.width"});
    rows.push_back({"document with an infinite gradient angle", [] {
                        LayoutDocument document = richDocument();
                        // Goes through toJSON where the row above uses toJSONText, so both ways of
                        // writing are shown to refuse such numbers.
                        document.slides[0].backgroundGradient->angle = -inf;
                        (void)toJSON(document);
                    },
                    Outcome::invalidValue, "slides[0].backgroundGradient.angle"});
    return rows;
}

// Runs each row under its label and turns what it throws into an outcome, a path and a message to
// compare. An exception of another type is not caught here and ends the whole test, leaving the
// remaining rows unrun.
TEST(LayoutJSONTest, EdgeCases) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.label);
        // Stays ok unless a catch block below sets it, so a row that should fail but does not is
        // reported as "ok" against the expected name.
        Outcome outcome = Outcome::ok;
        std::string path;
        std::string message;
        try {
            row.action();
        } catch (const json::Error& error) {
            outcome = outcomeOf(error.kind());
            path = error.path();
            message = error.message();
        } catch (const LayoutJSONWriteError& error) {
            outcome = Outcome::invalidValue;
            path = error.path();
            message = error.what();
        }
        EXPECT_EQ(nameOf(outcome), std::string(nameOf(row.outcome))) << message;
        // A row that must succeed has no path or message to compare; its own expectations ran
        // inside the action.
        if (row.outcome == Outcome::ok) continue;
        EXPECT_EQ(path, row.path);
        if (!row.message.empty()) {
            // Only a part of the message is looked for, usually the name of the missing key, so
            // the wording around it may change.
            EXPECT_NE(message.find(row.message), std::string::npos) << message;
        }
    }
}

// Shows first that nothing is lost between record and text, then looks at single spots of the
// JSON. The spot checks are needed because a reader and writer that share the same mistake would
// still agree with each other.
TEST(LayoutJSONTest, RichDocumentRoundTrips) {
    const LayoutDocument document = richDocument();
    std::string text = toJSONText(document);
    LayoutDocument back = fromJSONText<LayoutDocument>(text);
    EXPECT_EQ(back, document);
    // Finds differences that the comparison of records cannot: 0.0 equals -0.0 as a double, but
    // the text would change from "-0.0" to "0".
    EXPECT_EQ(toJSONText(back), text) << "the text is stable";

    // Sorted keys, as an archive stores them, read back the same.
    std::string canonical = json::writeCanonical(toJSON(document));
    // Makes sure that the two forms really differ. In declaration order "schemaVersion" comes
    // first, in sorted order "assets" does; without a difference the next check would prove
    // nothing new about key order.
    EXPECT_NE(canonical, text);
    EXPECT_EQ(fromJSONText<LayoutDocument>(canonical), document);

    // The form itself: declaration order, assets as Base64, negative zero kept, whole numbers bare.
    Json root = toJSON(document);
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"schemaVersion", "title", "slides", "assets", "notices"}));
    EXPECT_EQ(root["schemaVersion"], 8);
    EXPECT_EQ(root["assets"]["asset-1"], "iVBORwD/");
    EXPECT_EQ(root["assets"]["empty"], "");
    // The closing brace is part of the search, so the negative zero must be the last value of the
    // transform. The 100 before it shows that whole numbers carry no fraction.
    EXPECT_NE(text.find(R"("tx":100,"ty":-0.0})"), std::string::npos);
    // Lists the six required keys and then the optional ones this node has set. An absent optional
    // that was written as null would show up here as an extra key.
    EXPECT_EQ(keysOf(root["slides"][0]["nodes"][0]),
              (std::vector<std::string>{"id", "sourceElementID", "name", "size", "transform", "content", "fill",
                                        "stroke", "text", "shadow", "textFrame", "textReflection", "textScale",
                                        "gradient"}));
    EXPECT_EQ(root["slides"][0]["nodes"][2]["content"]["paths"]["_0"][0]["commands"][4], json::parse(R"({"close":{}})"));
    EXPECT_EQ(root["slides"][0]["nodes"][0]["stroke"]["cap"], "rnd");
    EXPECT_EQ(root["slides"][0]["nodes"][0]["text"]["paragraphs"][0]["lineSpacingValue"],
              json::parse(R"({"percentage":{"_0":1.2}})"));
    // The second point was built without a label, so its key must be missing and not hold an empty
    // string.
    EXPECT_FALSE(root["slides"][0]["nodes"][3]["content"]["chart"]["_0"]["series"][0]["points"][1].contains("label"));
    EXPECT_EQ(keysOf(root["slides"][0]["nodes"][6]),
              (std::vector<std::string>{"id", "sourceElementID", "name", "size", "transform", "content", "fill",
                                        "gradient", "pictureFill", "patternFill"}));
    EXPECT_EQ(root["slides"][0]["nodes"][6]["gradient"]["path"], "circle");
    EXPECT_EQ(root["slides"][0]["nodes"][6]["gradient"]["focus"],
              json::parse(R"({"left":0.5,"top":-0.8,"right":0.5,"bottom":1.8})"));
    EXPECT_EQ(root["slides"][0]["nodes"][6]["pictureFill"]["tile"],
              json::parse(R"({"offsetX":2.5,"offsetY":-1,"scaleX":0.5,"scaleY":0.25,"flip":"xy","alignment":"br"})"));
    // Tiled here, so there is no stretch; the second slide's background below has a stretch and no
    // tile.
    EXPECT_FALSE(root["slides"][0]["nodes"][6]["pictureFill"].contains("stretch"));
    EXPECT_FALSE(root["slides"][0]["nodes"][0]["gradient"].contains("path"));
    EXPECT_EQ(keysOf(root["slides"][1]["backgroundPicture"]),
              (std::vector<std::string>{"assetID", "stretch", "alpha"}));
    EXPECT_EQ(root["slides"][1]["backgroundPattern"]["preset"], "pct50");
    // The two notices differ in this: the first has no slide ID, the second an empty one that must
    // still be written.
    EXPECT_FALSE(root["notices"][0].contains("slideID"));
    EXPECT_EQ(root["notices"][1]["slideID"], "");
}

// Pins down that records compare field by field. Each pair differs in one detail that a looser
// comparison could overlook, such as absent against empty, or the order of equal parts.
TEST(LayoutJSONTest, EqualityIsFieldByFieldWithoutTolerance) {
    LayoutRun absentLanguage = run("a");
    LayoutRun emptyLanguage = run("a");
    emptyLanguage.language = "";
    EXPECT_NE(absentLanguage, emptyLanguage);
    EXPECT_NE(toJSONText(absentLanguage), toJSONText(emptyLanguage));

    // The same number in another case is another value: 12 points is not 12 as a percentage.
    EXPECT_NE(LayoutSpacing::points(12), LayoutSpacing::percentage(12));

    LayoutStroke plain(black, 1, {4, 3}, false, true);
    LayoutStroke capped = plain;
    // An absent cap is not the same as an explicit flat one, even though both might be drawn
    // alike.
    capped.cap = LayoutLineCap::flat;
    EXPECT_NE(plain, capped);
    LayoutStroke otherDash(black, 1, {4, 3.5}, false, true);
    EXPECT_NE(plain, otherDash);
    LayoutStroke decorated = plain;
    decorated.endDecoration = LayoutLineEnd{LayoutLineEndKind::triangle, 3, 3};
    LayoutStroke longer = plain;
    // Differs from the decorated stroke only in the last number of the line end, 5 instead of 3,
    // so the comparison has to reach into the nested record.
    longer.endDecoration = LayoutLineEnd{LayoutLineEndKind::triangle, 3, 5};
    EXPECT_NE(decorated, longer);

    LayoutPath forward{{LayoutPathCommand::move({0, 0}), LayoutPathCommand::line({1, 1})}, true, true};
    // Holds the same two commands as the path above in reverse, so equality must respect their
    // order.
    LayoutPath backward{{LayoutPathCommand::line({1, 1}), LayoutPathCommand::move({0, 0})}, true, true};
    EXPECT_NE(forward, backward);

    LayoutShadow shadow{nan, 0, 0, black};
    // NaN is not equal to itself, so a record holding one differs even from itself. A comparison
    // that took a shortcut for identical objects would fail here.
    EXPECT_NE(shadow, shadow);
    // Two documents built separately are equal, so the comparison depends on contents and not on
    // identity.
    EXPECT_EQ(richDocument(), richDocument());
}

}  // namespace
}  // namespace quillary::layout::layout_json_test
