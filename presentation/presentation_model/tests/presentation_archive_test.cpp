/*
 * Exercises PresentationArchive from two sides: validate on archives built in memory, and
 * encodedJSON and decode on bytes. Small builders make valid slides, nodes and source elements,
 * table rows change a fresh copy of a base archive, and outcome turns the result into a string
 * that a row can compare. Several rows hold two faults at once and pin which is reported first, so
 * the order of checks is part of the tested contract. The later tests cover exact bytes, size
 * limits, malformed text and deep nesting, where the type of the exception shows which stage
 * refused the input.
 */
#include "presentation/presentation_model/presentation_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_depth.h"
#include "presentation/presentation_model/layout_json.h"

namespace quillary::layout::presentation_archive_test {
namespace {

using Kind = PresentationArchiveError::Kind;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The arguments are, in order, the caps on encoded JSON bytes, source bytes, asset bytes, nodes
// and slides. The byte caps are 2^30 here, far above what the tests build, so a failure under
// these limits comes from another rule.
const PresentationArchiveLimits roomy(1 << 30, 1 << 30, 1 << 30, 1000, 100);

// The 100 by 50 size matters to the text scale rows, whose products with the scale factors are
// chosen to land on or just over a limit.
LayoutNode node(std::string id) {
    return LayoutNode(id, id, "", {100, 50}, LayoutTransform::translation(10, 10),
                      LayoutContent::shape(LayoutShape::rectangle));
}

// The node list is moved in, so a slide owns its nodes. The 960 width also appears in the encoded
// text, where a decoding case searches for it.
LayoutSlide slide(std::string id, std::vector<LayoutNode> nodes = {}) {
    return LayoutSlide(std::move(id), "", {960, 540}, LayoutColor::white(), false, std::move(nodes), "", "", {});
}

// The fields are ID, name, kind, text box flag and children. The flag is false, which the
// wrong-type decoding case relies on when it replaces that value in the text.
ArchivedSourceElement element(std::string id, std::vector<ArchivedSourceElement> children = {}) {
    return {std::move(id), "", "shape", false, std::move(children)};
}

// The two nullopt values are the layout part and the properties JSON. Both are left out of the
// encoded text when absent.
ArchivedSourceSlide sourceSlide(std::string id, std::vector<ArchivedSourceElement> elements = {}) {
    return {std::move(id), "", std::nullopt, std::move(elements), std::nullopt};
}

// The source stays absent, so rows that need one must set it themselves.
PresentationArchive archiveWith(std::vector<LayoutSlide> slides, std::vector<ArchivedSourceSlide> sourceSlides = {}) {
    LayoutDocument layout;
    layout.slides = std::move(slides);
    return PresentationArchive(std::move(layout), std::nullopt, std::move(sourceSlides));
}

// A chain of `levels` source elements, each the only child of the one before.
std::vector<ArchivedSourceElement> chain(int levels) {
    // Built from the inside out: chain(3) makes e2 first, wraps it in e1, then in e0, and returns
    // a list holding only e0. Zero levels give an empty list.
    std::vector<ArchivedSourceElement> elements;
    for (int level = levels - 1; level >= 0; --level)
        elements = {element("e" + std::to_string(level), std::move(elements))};
    return elements;
}

// The outcome of validating: "ok", "unsupportedVersion", or the kind and detail of the error.
std::string outcome(const PresentationArchive& archive, const PresentationArchiveLimits& limits) {
    // Only PresentationArchiveError is turned into text. An exception of another type leaves this
    // function and fails the calling test.
    try {
        archive.validate(limits);
        return "ok";
    } catch (const PresentationArchiveError& error) {
        switch (error.kind()) {
            case Kind::invalid: return "invalid " + error.detail();
            case Kind::limit: return "limit " + error.detail();
            case Kind::unsupportedVersion: return "unsupportedVersion";
        }
    }
    // Reached only if the kind matches none of the cases; no row expects this text, so such a
    // value would show up as a mismatch.
    return "?";
}

// For invalid and limit the detail follows a fixed prefix in the message. unsupportedVersion has
// an empty detail, so outcome has only its name to report.
TEST(PresentationArchiveTest, ErrorTexts) {
    EXPECT_STREQ(PresentationArchiveError::invalid("素材ID").what(), "中間形式の情報が不正です: 素材ID");
    EXPECT_EQ(PresentationArchiveError::limit("ページ数").description(), "中間形式の上限を超えました: ページ数");
    EXPECT_EQ(PresentationArchiveError::unsupportedVersion().description(),
              "中間形式またはレイアウトの版を読み取れません。");
    EXPECT_EQ(PresentationArchiveError::unsupportedVersion().detail(), "");
}

// The constructor takes no format arguments and fills in the identifier and version itself. An
// archive with no slides, assets or source is valid.
TEST(PresentationArchiveTest, NewArchiveCarriesTheFormat) {
    PresentationArchive archive(LayoutDocument{}, std::nullopt, {});
    EXPECT_EQ(archive.format, "app.quillary.presentation-archive");
    EXPECT_EQ(archive.formatVersion, 1);
    EXPECT_EQ(outcome(archive, roomy), "ok");
}

struct Row {
    std::string label;
    // Applied to the row's own copy of the base archive. A null function leaves the copy as it
    // was.
    std::function<void(PresentationArchive&)> change;
    std::optional<PresentationArchiveLimits> limits;  // roomy when absent
    // Written in the form outcome returns, such as "limit ページ数".
    std::string expected;
};

// Each row starts from a new copy of the base, so a change made by one row cannot reach the next.
// EXPECT_EQ lets the remaining rows run after a mismatch, and the label tells which row it was.
void runRows(const std::vector<Row>& rows, const PresentationArchive& base) {
    for (const Row& row : rows) {
        PresentationArchive archive = base;
        // Calling an empty std::function throws std::bad_function_call, so rows with nullptr need
        // this guard.
        if (row.change) row.change(archive);
        EXPECT_EQ(outcome(archive, row.limits.value_or(roomy)), row.expected) << row.label;
    }
}

TEST(PresentationArchiveTest, VersionsAndLimits) {
    // With every cap negative, a version error can only be reported if the version is checked
    // before the limits are looked at.
    const PresentationArchiveLimits negative(-1, -1, -1, -1, -1);
    // Returns a change that sets only the schema version. The rows place the accepted range at 1
    // to 8: both ends pass, while 0 and 9 are refused.
    auto schema = [](std::int64_t version) {
        return [version](PresentationArchive& a) { a.layout.schemaVersion = version; };
    };
    // The rows fix the order version, negative cap, slide count, source. A cap of zero is legal
    // and means that nothing of that sort may be present, so the empty archive passes under all
    // zeros.
    std::vector<Row> rows = {
        {"format version 2 before any limit", [](PresentationArchive& a) { a.formatVersion = 2; }, negative,
         "unsupportedVersion"},
        {"format version 0", [](PresentationArchive& a) { a.formatVersion = 0; }, std::nullopt, "unsupportedVersion"},
        {"other format identifier", [](PresentationArchive& a) { a.format = "app.quillary.presentation-archive2"; },
         std::nullopt, "unsupportedVersion"},
        {"schema 0 before any limit", schema(0), negative, "unsupportedVersion"},
        {"schema 9 before any limit", schema(9), negative, "unsupportedVersion"},
        {"schema 1", schema(1), std::nullopt, "ok"},
        {"schema 5", schema(5), std::nullopt, "ok"},
        {"schema 8", schema(8), std::nullopt, "ok"},
        {"all limits negative", nullptr, negative, "limit 負の上限"},
        {"negative encoded bytes", nullptr, PresentationArchiveLimits(-1, 0, 0, 0, 0), "limit 負の上限"},
        {"negative source bytes", nullptr, PresentationArchiveLimits(0, -1, 0, 0, 0), "limit 負の上限"},
        {"negative asset bytes", nullptr, PresentationArchiveLimits(0, 0, -1, 0, 0), "limit 負の上限"},
        {"negative nodes", nullptr, PresentationArchiveLimits(0, 0, 0, -1, 0), "limit 負の上限"},
        {"negative slides", nullptr, PresentationArchiveLimits(0, 0, 0, 0, std::numeric_limits<std::int64_t>::min()),
         "limit 負の上限"},
        {"negative limit before the slide count",
         [](PresentationArchive& a) {
             // Two slides also exceed a cap of -1, yet the negative cap itself has to be reported,
             // not the page count.
             a.layout.slides = {slide("1"), slide("2")};
         },
         PresentationArchiveLimits(0, 0, 0, 0, -1), "limit 負の上限"},
        {"zero limits, empty archive", nullptr, PresentationArchiveLimits(0, 0, 0, 0, 0), "ok"},
        {"maxSlides 0 with a layout slide", [](PresentationArchive& a) { a.layout.slides = {slide("1")}; },
         PresentationArchiveLimits(0, 0, 0, 0, 0), "limit ページ数"},
        {"maxSlides 0 with a source slide", [](PresentationArchive& a) { a.sourceSlides = {sourceSlide("1")}; },
         PresentationArchiveLimits(0, 0, 0, 0, 0), "limit ページ数"},
        {"slide count before the source",
         [](PresentationArchive& a) {
             // Two faults at once: two source slides against a cap of one, and below a source with
             // neither name nor media type. The slide count must win.
             a.sourceSlides = {sourceSlide("1"), sourceSlide("2")};
             a.source = ArchivedPresentationSource{"", "", {}};
         },
         PresentationArchiveLimits(0, 0, 0, 0, 1), "limit ページ数"},
    };
    runRows(rows, archiveWith({}));
}

TEST(PresentationArchiveTest, SourceAndAssets) {
    // The content is filler, every byte 7, and the first row still passes, so validate does not
    // demand a real presentation in the source bytes. The size defaults to 4 and is varied only by
    // the rows about the byte cap.
    auto source = [](std::string name, std::string type, std::size_t size = 4) {
        return [=](PresentationArchive& a) { a.source = ArchivedPresentationSource{name, type, Bytes(size, 7)}; };
    };
    // The lambda holds its own copy of the map, because the change runs later, when runRows
    // reaches the row, and the argument is gone by then.
    auto assets = [](std::map<std::string, Bytes> entries) {
        return [=](PresentationArchive& a) { a.layout.assets = entries; };
    };
    const std::string pptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    // A source name has to be a bare file name: not empty, not "..", and without a slash in any
    // position. Caps are inclusive: 10 source bytes pass a cap of 10 and 11 do not, and two assets
    // of 10 bytes pass 20 but fail 19. The row with name "a/b" and 11 bytes shows that the size is
    // checked before the name.
    std::vector<Row> rows = {
        {"bare file name", source("決算 2024.pptx", pptx), std::nullopt, "ok"},
        {"file name with a slash", source("slides/deck.pptx", pptx), std::nullopt, "invalid 原本の名前・形式"},
        {"file name ending in a slash", source("deck.pptx/", pptx), std::nullopt, "invalid 原本の名前・形式"},
        {"file name slash", source("/", pptx), std::nullopt, "invalid 原本の名前・形式"},
        {"file name dot dot", source("..", pptx), std::nullopt, "invalid 原本の名前・形式"},
        {"empty file name", source("", pptx), std::nullopt, "invalid 原本の名前・形式"},
        {"empty media type", source("deck.pptx", ""), std::nullopt, "invalid 原本の名前・形式"},
        {"source bytes at the limit", source("deck.pptx", pptx, 10), PresentationArchiveLimits(0, 10, 0, 0, 0), "ok"},
        {"source bytes over, before the name", source("a/b", "", 11), PresentationArchiveLimits(0, 10, 0, 0, 0),
         "limit 原本サイズ"},
        {"empty asset key", assets({{"", Bytes{1}}}), std::nullopt, "invalid 素材ID"},
        {"assets at the total", assets({{"a", Bytes(10)}, {"b", Bytes(10)}}), PresentationArchiveLimits(0, 0, 20, 0, 0),
         "ok"},
        {"assets over the total", assets({{"a", Bytes(10)}, {"b", Bytes(10)}}),
         PresentationArchiveLimits(0, 0, 19, 0, 0), "limit 素材サイズ"},
        // Keys are visited in order: the empty key comes first, before any total is reached;
        // "z" with an empty key is met after the total is exceeded at "m".
        {"empty key before the total", assets({{"", Bytes{}}, {"m", Bytes(30)}}),
         PresentationArchiveLimits(0, 0, 20, 0, 0), "invalid 素材ID"},
        {"total before a later key", assets({{"m", Bytes(30)}, {"z", Bytes{}}}),
         PresentationArchiveLimits(0, 0, 20, 0, 0), "limit 素材サイズ"},
        {"source before assets",
         [](PresentationArchive& a) {
             // The empty asset key and the empty media type are both invalid. The error must name
             // the source, which shows that assets are checked after it.
             a.layout.assets = {{"", Bytes{}}};
             a.source = ArchivedPresentationSource{"deck.pptx", "", {}};
         },
         std::nullopt, "invalid 原本の名前・形式"},
    };
    runRows(rows, archiveWith({}));
}

TEST(PresentationArchiveTest, LayoutSlidesAndNodes) {
    // Lifts a change of one node to a change of the archive: a valid node is altered and placed
    // alone on a single slide, so the altered part is the only possible fault.
    auto withNode = [](std::function<void(LayoutNode&)> change) {
        return [change](PresentationArchive& a) {
            LayoutNode n = node("n");
            change(n);
            a.layout.slides = {slide("s", {n})};
        };
    };
    // The slide is built valid and resized afterwards, since the slide builder fixes its size.
    auto withSlideSize = [](double width, double height) {
        return [=](PresentationArchive& a) {
            a.layout.slides = {slide("s")};
            a.layout.slides[0].size = {width, height};
        };
    };
    // Only the width and the dash lengths vary; both must be finite and not negative, and zero is
    // allowed.
    auto strokeOf = [](double width, std::vector<double> dash) {
        return [=](LayoutNode& n) { n.stroke = LayoutStroke(LayoutColor::black(), width, dash, false, false); };
    };
    // Two separate rules apply to the text scale: each factor must lie between 1e-6 and 1e6, and
    // the node size times the factor may not exceed 1e6. The size argument lets a row break one
    // rule without the other.
    auto scale = [](double sx, double sy, LayoutSize size = {100, 50}) {
        return [=](LayoutNode& n) {
            n.textScale = LayoutSize{sx, sy};
            n.size = size;
        };
    };
    // Offsets may be negative but must be finite. The blur must be finite and at least zero.
    auto shadow = [](double x, double y, double blur) {
        return [=](LayoutNode& n) { n.shadow = LayoutShadow{x, y, blur, LayoutColor::black()}; };
    };
    // A slide needs a size above zero while a node may have zero, and both stop at 100,000
    // inclusive. The NaN rows matter because NaN fails every ordered comparison: a check that only
    // asks whether a value is below the minimum or above the maximum would let it through. For
    // text scale, 100 * 10001 is 1,000,100 and fails, while 50 * 20000 is exactly 1,000,000 and
    // passes. The factor 1000001 is paired with a zero size, so the product is 0 and only the
    // factor's own range can refuse it.
    std::vector<Row> rows = {
        {"duplicate slide id",
         [](PresentationArchive& a) {
             // The repeated ID is not next to its twin, so comparing neighbours alone would miss
             // it.
             a.layout.slides = {slide("1"), slide("2"), slide("1")};
         },
         std::nullopt, "invalid ページIDの重複・欠落"},
        {"empty slide id", [](PresentationArchive& a) { a.layout.slides = {slide("")}; }, std::nullopt,
         "invalid ページIDの重複・欠落"},
        {"slide width 0", withSlideSize(0, 540), std::nullopt, "invalid ページ寸法"},
        {"slide height over 100,000", withSlideSize(960, 100000.5), std::nullopt, "invalid ページ寸法"},
        {"slide size 100,000", withSlideSize(100000, 100000), std::nullopt, "ok"},
        {"slide width NaN", withSlideSize(nan, 540), std::nullopt, "invalid ページ寸法"},
        {"node width 0", withNode([](LayoutNode& n) {
             n.size = {0, 0};
         }),
         std::nullopt, "ok"},
        {"node width -0", withNode([](LayoutNode& n) {
             // Negative zero compares equal to zero, so it must not be treated as a negative
             // width.
             n.size = {-0.0, 1};
         }),
         std::nullopt, "ok"},
        {"node width negative", withNode([](LayoutNode& n) {
             n.size = {-1, 1};
         }),
         std::nullopt, "invalid ノード寸法・変換"},
        {"node height over 100,000", withNode([](LayoutNode& n) {
             n.size = {1, 100001};
         }),
         std::nullopt, "invalid ノード寸法・変換"},
        {"node transform infinite", withNode([](LayoutNode& n) { n.transform.ty = inf; }), std::nullopt,
         "invalid ノード寸法・変換"},
        {"node transform NaN", withNode([](LayoutNode& n) { n.transform.c = nan; }), std::nullopt,
         "invalid ノード寸法・変換"},
        {"empty node id", withNode([](LayoutNode& n) { n.id = ""; }), std::nullopt, "invalid ノードIDの重複・欠落"},
        {"stroke width 0, dash -0", withNode(strokeOf(0, {-0.0, 2})), std::nullopt, "ok"},
        {"stroke width negative", withNode(strokeOf(-1, {})), std::nullopt, "invalid 線幅・破線"},
        {"stroke width infinite", withNode(strokeOf(inf, {})), std::nullopt, "invalid 線幅・破線"},
        {"dash negative", withNode(strokeOf(1, {3, -1})), std::nullopt, "invalid 線幅・破線"},
        {"dash NaN", withNode(strokeOf(1, {nan})), std::nullopt, "invalid 線幅・破線"},
        {"text scale 1e-6", withNode(scale(0.000001, 1)), std::nullopt, "ok"},
        {"text scale 5e-7", withNode(scale(0.0000005, 1)), std::nullopt, "invalid 文字のグループ倍率"},
        {"text scale 1e6", withNode(scale(1, 1000000, {1, 1})), std::nullopt, "ok"},
        {"text scale over 1e6", withNode(scale(1000001, 1, {0, 0})), std::nullopt, "invalid 文字のグループ倍率"},
        {"text scale NaN", withNode(scale(nan, 1)), std::nullopt, "invalid 文字のグループ倍率"},
        {"scaled width over 1e6", withNode(scale(10001, 1, {100, 50})), std::nullopt, "invalid 文字のグループ倍率"},
        {"scaled height at 1e6", withNode(scale(1, 20000, {100, 50})), std::nullopt, "ok"},
        {"shadow blur 0", withNode(shadow(-3, 3, 0)), std::nullopt, "ok"},
        {"shadow blur -1", withNode(shadow(0, 0, -1)), std::nullopt, "invalid 影"},
        {"shadow offset infinite", withNode(shadow(inf, 0, 1)), std::nullopt, "invalid 影"},
        {"shadow blur NaN", withNode(shadow(0, 0, nan)), std::nullopt, "invalid 影"},
        {"size before stroke", withNode([](LayoutNode& n) {
             // Both the size and the stroke width are invalid; the size error must come out first.
             n.size = {-1, 1};
             n.stroke = LayoutStroke(LayoutColor::black(), -1, {}, false, false);
         }),
         std::nullopt, "invalid ノード寸法・変換"},
        {"stroke before text scale", withNode([](LayoutNode& n) {
             // The zero text scale is below 1e-6 and would fail too, but the stroke is checked
             // earlier.
             n.stroke = LayoutStroke(LayoutColor::black(), -1, {}, false, false);
             n.textScale = LayoutSize{0, 0};
         }),
         std::nullopt, "invalid 線幅・破線"},
    };
    runRows(rows, archiveWith({}));
}

TEST(PresentationArchiveTest, NodeIdentitiesAndCount) {
    // The set of node IDs seen so far has to start empty for each slide, while the next check
    // shows that a repeat within one slide is refused.
    EXPECT_EQ(outcome(archiveWith({slide("1", {node("a"), node("b")}), slide("2", {node("a"), node("b")})}), roomy),
              "ok")
        << "node IDs may repeat across slides";
    EXPECT_EQ(outcome(archiveWith({slide("1", {node("a"), node("b"), node("a")})}), roomy),
              "invalid ノードIDの重複・欠落");

    // 3 slides of 40 nodes against 100: the count fails at the 21st node of the third slide.
    auto fortyNodes = [](std::function<void(std::vector<LayoutNode>&)> change = nullptr) {
        // The IDs n0 to n39 are distinct within the slide, so without a change the list can fail
        // only on the count.
        std::vector<LayoutNode> nodes;
        for (int i = 0; i < 40; ++i) nodes.push_back(node("n" + std::to_string(i)));
        if (change) change(nodes);
        return nodes;
    };
    // The zero caps on source and asset bytes do no harm, because these archives carry neither.
    // Only the node cap of 100 is in play.
    const PresentationArchiveLimits hundred(1 << 30, 0, 0, 100, 10);
    // The first two slides are always untouched and use up 80 of the 100 nodes, which leaves 20
    // for the third.
    auto three = [&](std::function<void(std::vector<LayoutNode>&)> changeThird) {
        return archiveWith({slide("1", fortyNodes()), slide("2", fortyNodes()), slide("3", fortyNodes(changeThird))});
    };
    EXPECT_EQ(outcome(three(nullptr), hundred), "limit ノード数");
    // Index 19 is node 80 + 20 = 100, still within the cap, so its negative width is found before
    // the count can fail.
    EXPECT_EQ(outcome(three([](auto& nodes) {
                          nodes[19].size = {-1, 0};
                      }),
                      hundred),
              "invalid ノード寸法・変換")
        << "the 20th node of the third slide is still checked";
    // Index 20 is node 101. The count must be tested before the node itself, or this would report
    // the size instead.
    EXPECT_EQ(outcome(three([](auto& nodes) {
                          nodes[20].size = {-1, 0};
                      }),
                      hundred),
              "limit ノード数")
        << "the 21st is over the count before it is checked";
    // Cut to 20 nodes, the third slide brings the total to exactly 100, which is allowed.
    EXPECT_EQ(outcome(three([](auto& nodes) { nodes.resize(20); }), hundred), "ok");
}

TEST(PresentationArchiveTest, SourceSlidesAndElements) {
    // Source elements follow their own rules: at most 128 levels deep, IDs neither empty nor
    // repeated anywhere within one source slide, and a count that runs over all source slides
    // together.
    std::vector<Row> rows = {
        {"source depth 128", [](PresentationArchive& a) { a.sourceSlides = {sourceSlide("s", chain(128))}; },
         std::nullopt, "ok"},
        {"source depth 129", [](PresentationArchive& a) { a.sourceSlides = {sourceSlide("s", chain(129))}; },
         std::nullopt, "limit 原本の階層深さ"},
        {"element IDs repeated across slides",
         [](PresentationArchive& a) {
             // Both slides use g and x, which is allowed because uniqueness is judged for each
             // source slide separately.
             a.sourceSlides = {sourceSlide("1", {element("g", {element("x")})}),
                               sourceSlide("2", {element("g", {element("x")})})};
         },
         std::nullopt, "ok"},
        {"element ID repeated at top level",
         [](PresentationArchive& a) {
             a.sourceSlides = {sourceSlide("1", {element("x"), element("x")})};
         },
         std::nullopt, "invalid 原本要素ID"},
        {"element ID repeated inside a group",
         [](PresentationArchive& a) {
             // The two x elements sit at different depths, one inside g and one beside it.
             // Tracking IDs only among siblings would accept this.
             a.sourceSlides = {sourceSlide("1", {element("g", {element("a"), element("x")}), element("x")})};
         },
         std::nullopt, "invalid 原本要素ID"},
        {"child repeating its group's ID",
         [](PresentationArchive& a) { a.sourceSlides = {sourceSlide("1", {element("g", {element("g")})})}; },
         std::nullopt, "invalid 原本要素ID"},
        {"empty element ID", [](PresentationArchive& a) { a.sourceSlides = {sourceSlide("1", {element("")})}; },
         std::nullopt, "invalid 原本要素ID"},
        {"duplicate source slide ID",
         [](PresentationArchive& a) {
             a.sourceSlides = {sourceSlide("1"), sourceSlide("1")};
         },
         std::nullopt, "invalid 原本ページID"},
        {"empty source slide ID", [](PresentationArchive& a) { a.sourceSlides = {sourceSlide("")}; }, std::nullopt,
         "invalid 原本ページID"},
        {"elements counted at every depth over all slides",
         [](PresentationArchive& a) {
             // The chain gives 3 elements and the second slide gives a, b and the nested c, so the
             // total is 6 against a cap of 5. Counting each slide alone, or only the top level,
             // would let it pass.
             a.sourceSlides = {sourceSlide("1", chain(3)),
                               sourceSlide("2", {element("a"), element("b", {element("c")})})};
         },
         PresentationArchiveLimits(0, 0, 0, 5, 10), "limit 原本ノード数"},
        {"elements at the count",
         [](PresentationArchive& a) {
             // 3 + 2 is exactly the cap of 5. Both chains start at e0, which is fine across
             // slides.
             a.sourceSlides = {sourceSlide("1", chain(3)), sourceSlide("2", chain(2))};
         },
         PresentationArchiveLimits(0, 0, 0, 5, 10), "ok"},
        {"layout nodes and source elements counted apart",
         [](PresentationArchive& a) {
             // Three layout nodes and three source elements each meet the cap of 3. One shared
             // counter would reach 6 and fail.
             a.layout.slides = {slide("1", {node("a"), node("b"), node("c")})};
             a.sourceSlides = {sourceSlide("1", chain(3))};
         },
         PresentationArchiveLimits(0, 0, 0, 3, 10), "ok"},
        {"layout slides before source slides",
         [](PresentationArchive& a) {
             // Both lists repeat an ID, and the error must be the layout's, so the layout slides
             // are checked first.
             a.layout.slides = {slide("1"), slide("1")};
             a.sourceSlides = {sourceSlide("1"), sourceSlide("1")};
         },
         std::nullopt, "invalid ページIDの重複・欠落"},
    };
    runRows(rows, archiveWith({}));
}

// ---- JSON ------------------------------------------------------------------------------------

std::string textOf(const Bytes& bytes) { return std::string(asText(bytes)); }

// Fills in the optional parts that the small builders leave out, so that a field dropped by the
// encoder or decoder breaks the round trip. It must stay valid, because encodedJSON validates
// first. The ID sp2 appears on both slides, which is allowed.
PresentationArchive richArchive() {
    LayoutNode shape = node("sp2");
    // The two flags differ, and so do the two line ends. Swapping either pair in only one
    // direction of the codec would make the decoded archive unequal.
    shape.stroke = LayoutStroke(
        LayoutColor{0.1, 0.2, 0.3, 0.5}, 1.5, {3, 1.5}, true, false, LayoutLineEnd{LayoutLineEndKind::arrow, 2, 5},
        LayoutLineEnd{LayoutLineEndKind::none, 3, 3}, LayoutLineCap::square, LayoutLineJoin::round);
    shape.shadow = LayoutShadow{2.5, -2.5, 4, LayoutColor{0, 0, 0, 0.35}};
    shape.textScale = LayoutSize{0.5, 2};
    shape.fill = LayoutColor{1, 0.5, 0, 1};
    LayoutNode picture("pic", "pic", "写真", {200, 150}, LayoutTransform::rotation(30),
                       LayoutContent::image("img1", "猫"));
    picture.imageCrop = LayoutImageCrop{0.1, 0, 0, 0.2};
    LayoutPath path{
        {LayoutPathCommand::move({0, 0}), LayoutPathCommand::cubic({1, 2}, {3, 4}, {5, 6}), LayoutPathCommand::close()},
        true,
        true};
    LayoutNode freeform("ff", "ff", "", {5, 6}, LayoutTransform::identity, LayoutContent::paths({path}));

    LayoutDocument layout;
    layout.title = "決算説明 \"2024\"";
    layout.slides = {
        LayoutSlide("256", "表紙", {960, 540}, LayoutColor::white(), false, {shape, picture, freeform}, "ノート",
                    "本文", {LayoutNotice("layout.imageCrop", "切り抜き", "256", "pic")}),
        LayoutSlide("257", "", {960, 540}, LayoutColor{0.1, 0.1, 0.1, 1}, true, {node("sp2")}, "", "", {}),
    };
    // One asset holds a zero byte and a byte that is not valid UTF-8, so it cannot pass through as
    // plain text. The other is empty, which is allowed as long as its key is not.
    layout.assets = {{"img1", Bytes{0x89, 'P', 'N', 'G', 0, 0xFF}}, {"img2", Bytes{}}};
    layout.notices = {LayoutNotice("reader.x", "注意")};

    ArchivedPresentationSource source{"決算.pptx",
                                      "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                                      Bytes{'P', 'K', 3, 4, 0, 0xFE}};
    // The first slide has a layout part, properties and a nested group; the second has none of
    // them. Both the present and the absent form of each optional field are thus written and read.
    std::vector<ArchivedSourceSlide> slides = {
        {"256",
         "表紙",
         "ppt/slideLayouts/slideLayout1.xml",
         {element("sp2"), {"grp", "グループ", "group", false, {{"tb", "テキスト", "shape", true, {}}, element("pic")}}},
         toBytes(R"({"id":"256"})")},
        {"257", "", std::nullopt, {}, std::nullopt},
    };
    return PresentationArchive(layout, source, slides);
}

TEST(PresentationArchiveTest, RichArchiveRoundTrips) {
    PresentationArchive archive = richArchive();
    Bytes bytes = archive.encodedJSON(roomy);
    PresentationArchive decoded = PresentationArchive::decode(bytes, roomy);
    EXPECT_EQ(decoded, archive);
    EXPECT_EQ(decoded.encodedJSON(roomy), bytes) << "the same archive gives the same bytes";

    // Sorted keys at every level and no white space: the bytes are their own canonical form.
    std::string text = textOf(bytes);
    // Parsing and writing again in canonical form changes nothing only if the encoder already
    // sorted the keys and added no white space.
    EXPECT_EQ(json::writeCanonical(json::parse(text)), text);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind(R"({"format":"app.quillary.presentation-archive","formatVersion":1,"layout":{"assets":)", 0),
              0u)
        << text.substr(0, 120);
    // Bytes are Base64 text.
    EXPECT_NE(text.find(R"("data":"UEsDBAD+")"), std::string::npos);
    // The last byte 0xFF ends in six set bits, which is '/' in standard Base64, just as 0xFE in
    // the source gives the closing '+' above. The URL-safe alphabet, or a slash escaped as "\/",
    // would fail these searches.
    EXPECT_NE(text.find(R"("img1":"iVBORwD/")"), std::string::npos);
    EXPECT_NE(text.find(R"("propertiesJSON":"eyJpZCI6IjI1NiJ9")"), std::string::npos);
    // Slide 257 has no layout part. Its key must be left out rather than written as null.
    EXPECT_EQ(text.find(R"("layoutPart":null)"), std::string::npos);
}

TEST(PresentationArchiveTest, AbsentSourceHasNoKey) {
    PresentationArchive archive = archiveWith({slide("1")}, {sourceSlide("1")});
    std::string text = textOf(archive.encodedJSON(roomy));
    Json parsed = json::parse(text);
    std::vector<std::string> keys;
    // Collects the top-level keys, so comparing the whole list proves that "source" is missing and
    // that nothing extra was written.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "formatVersion", "layout", "sourceSlides"}));
    // Comparing the complete object also shows that the layout part and properties keys are
    // absent.
    EXPECT_EQ(parsed["sourceSlides"][0], Json::parse(R"({"elements":[],"id":"1","name":""})"));
    EXPECT_EQ(PresentationArchive::decode(asBytes(text), roomy).source, std::nullopt);
}

TEST(PresentationArchiveTest, EncodedSizeLimit) {
    PresentationArchive archive = richArchive();
    Bytes bytes = archive.encodedJSON(roomy);
    auto size = static_cast<std::int64_t>(bytes.size());
    // The first cap equals the encoded size, to show that it is inclusive; the next limits are one
    // byte smaller. The other caps are wide enough for the archive, so only the JSON size decides.
    const PresentationArchiveLimits exact(size, 1000, 1000, 100, 10);
    const PresentationArchiveLimits under(size - 1, 1000, 1000, 100, 10);

    EXPECT_EQ(archive.encodedJSON(exact), bytes);
    EXPECT_EQ(PresentationArchive::decode(bytes, exact), archive);
    try {
        (void)archive.encodedJSON(under);
        // Reached only when nothing was thrown. Without it, a missing exception would let the test
        // pass unnoticed.
        ADD_FAILURE() << "encoding over the size limit";
    } catch (const PresentationArchiveError& error) {
        EXPECT_EQ(error, PresentationArchiveError::limit("JSONサイズ"));
    }
    try {
        (void)PresentationArchive::decode(bytes, under);
        ADD_FAILURE() << "decoding over the size limit";
    } catch (const PresentationArchiveError& error) {
        EXPECT_EQ(error, PresentationArchiveError::limit("JSONサイズ"));
    }

    // The size is checked before parsing: one byte over fails with the limit even for text that
    // is not JSON, which at the limit is a decoding error.
    std::string garbage(static_cast<std::size_t>(size), '{');
    // The exception type tells the stages apart: json::Error comes from parsing, so the size check
    // has let this text through.
    EXPECT_THROW((void)PresentationArchive::decode(asBytes(garbage), exact), json::Error);
    garbage.push_back('{');
    EXPECT_THROW((void)PresentationArchive::decode(asBytes(garbage), exact), PresentationArchiveError);

    // Empty bytes fail the size check only under a negative limit.
    EXPECT_THROW((void)PresentationArchive::decode({}, PresentationArchiveLimits(0, 0, 0, 0, 0)), json::Error);
    // Zero bytes are more than -1, so the size check fires. The error names the JSON size and not
    // the negative cap, which validate would report for the same limits.
    try {
        (void)PresentationArchive::decode({}, PresentationArchiveLimits(-1, 0, 0, 0, 0));
        ADD_FAILURE();
    } catch (const PresentationArchiveError& error) {
        EXPECT_EQ(error, PresentationArchiveError::limit("JSONサイズ"));
    }
}

TEST(PresentationArchiveTest, InvalidArchiveEncodesNothing) {
    // The repeated slide ID makes validation fail, and encodedJSON must pass that same error on
    // instead of returning bytes.
    PresentationArchive archive = archiveWith({slide("1"), slide("1")});
    try {
        (void)archive.encodedJSON(roomy);
        ADD_FAILURE() << "an archive that fails validation was encoded";
    } catch (const PresentationArchiveError& error) {
        EXPECT_EQ(error, PresentationArchiveError::invalid("ページIDの重複・欠落"));
    }

    // A number JSON cannot hold that validation does not look at fails in the layout's encoder.
    PresentationArchive unwritable = archiveWith({slide("1")});
    // Set after construction on an otherwise valid archive. The exception type differs from the
    // validation error above, which shows that the failure comes from writing.
    unwritable.layout.slides[0].background.red = nan;
    EXPECT_THROW((void)unwritable.encodedJSON(roomy), LayoutJSONWriteError);
}

TEST(PresentationArchiveTest, DecodingChecksAfterReading) {
    // All the broken inputs below are made from this text by one replacement each, so its exact
    // key order and spacing matter to the search strings.
    const std::string valid = textOf(archiveWith({slide("1")}, {sourceSlide("1", {element("a")})}).encodedJSON(roomy));
    // Replaces the first match in a copy and leaves the original text alone. If the search string
    // is missing, the expectation records it, and replace then throws std::out_of_range because
    // the position is npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string label;
        std::string text;
        // Set when reading itself should fail. When it is empty the text must read, and
        // validationOutcome then says how the check afterwards ends.
        std::optional<json::ErrorKind> decodingError;
        // Leads to the faulty value, as in sourceSlides[0].elements[0].isTextBox. It is empty for
        // a missing top-level key and for 1e400, which is too large for a double.
        std::string path;
        std::string validationOutcome;
    };
    // The number 0 is not accepted for a boolean, and a null source reads the same as no source.
    // The duplicate case puts a second element with ID a in front of the existing one, so the text
    // is well formed and only validation can refuse it.
    const Case cases[] = {
        {"valid", valid, std::nullopt, "", "ok"},
        {"missing key", replaced(R"("formatVersion":1,)", ""), json::ErrorKind::keyNotFound, "", ""},
        {"wrong type", replaced(R"("isTextBox":false)", R"("isTextBox":0)"), json::ErrorKind::typeMismatch,
         "sourceSlides[0].elements[0].isTextBox", ""},
        {"bad Base64", replaced(R"("assets":{})", R"("assets":{"a":"***"})"), json::ErrorKind::dataCorrupted,
         "layout.assets.a", ""},
        {"width 1e400", replaced(R"("width":960)", R"("width":1e400)"), json::ErrorKind::dataCorrupted, "", ""},
        {"null source is absent", replaced(R"("format":)", R"("source":null,"format":)"), std::nullopt, "", "ok"},
        {"newer version", replaced(R"("formatVersion":1)", R"("formatVersion":2)"), std::nullopt, "",
         "unsupportedVersion"},
        {"duplicate ID",
         replaced(R"("elements":[)", R"("elements":[{"children":[],"id":"a","isTextBox":false,"kind":"","name":""},)"),
         std::nullopt, "", "invalid 原本要素ID"},
    };
    for (const Case& c : cases) {
        try {
            PresentationArchive archive = PresentationArchive::decode(asBytes(c.text), roomy);
            // Rows that expect a decoding error leave validationOutcome empty, so they fail here
            // if decode returns normally.
            EXPECT_EQ(c.validationOutcome, "ok") << c.label;
        } catch (const json::Error& error) {
            // A row that expected no decoding error holds an empty optional, which never equals a
            // kind, so an unexpected json::Error is reported too.
            EXPECT_EQ(std::optional(error.kind()), c.decodingError) << c.label << ": " << error.what();
            EXPECT_EQ(error.path(), c.path) << c.label;
        } catch (const PresentationArchiveError& error) {
            // Reading must have succeeded for this error to be the right one, so a row that names
            // a decoding error fails here.
            EXPECT_FALSE(c.decodingError) << c.label;
            // Builds the same form as outcome does, because decode throws the validation error
            // itself and leaves no archive to pass to outcome.
            std::string got = error.kind() == Kind::unsupportedVersion
                                  ? "unsupportedVersion"
                                  : (error.kind() == Kind::invalid ? "invalid " : "limit ") + error.detail();
            EXPECT_EQ(got, c.validationOutcome) << c.label;
        }
    }
}

// Outside input must not be able to make decoding recurse without bound: a chain of 100,000
// nested source elements fits the size limit but fails at depth 129 without being built.
TEST(PresentationArchiveTest, DeepSourceChainFailsWhileDecoding) {
    // The text is put together by hand because encodedJSON validates first and would refuse more
    // than 128 levels.
    auto nested = [](int levels) {
        std::string text = R"({"format":"app.quillary.presentation-archive","formatVersion":1,)"
                           R"("layout":{"assets":{},"notices":[],"schemaVersion":8,"slides":[],"title":""},)"
                           R"("sourceSlides":[{"elements":)";
        // Each level opens an array and an object and leaves the object's children value
        // unfinished. For two levels, e0 opens, e1 opens inside it, the empty array becomes e1's
        // children, and two "}]" pairs close them again.
        for (int i = 0; i < levels; ++i)
            text += R"([{"id":"e)" + std::to_string(i) + R"(","isTextBox":false,"kind":"group","name":"","children":)";
        text += "[]";
        for (int i = 0; i < levels; ++i) text += "}]";
        text += R"(,"id":"1","name":""}]})";
        return text;
    };
    // Element IDs in the input are all distinct, so only the depth can fail.
    EXPECT_EQ(PresentationArchive::decode(asBytes(nested(128)), roomy).sourceSlides[0].elements[0].id, "e0");
    // 129 is the first depth refused and 200 lies well past it. Each element adds two levels of
    // JSON, so 200 elements make about 400, which the parser still reads; the depth rule for
    // source elements has to be what stops them.
    for (int levels : {129, 200}) {
        std::string text = nested(levels);
        // The node cap used here is 1 << 20, or 1,048,576, far more than the elements in the text,
        // so the count cannot fail before the depth does.
        try {
            (void)PresentationArchive::decode(asBytes(text), PresentationArchiveLimits(1 << 30, 0, 0, 1 << 20, 10));
            ADD_FAILURE() << levels << " levels decoded";
        } catch (const PresentationArchiveError& error) {
            EXPECT_EQ(error, PresentationArchiveError::limit("原本の階層深さ")) << levels;
        }
    }
    // Deeper than any JSON parse reads: refused by the parse, before anything is built.
    EXPECT_THROW((void)PresentationArchive::decode(asBytes(nested(100000)), PresentationArchiveLimits(1 << 30, 0, 0, 1 << 20, 10)),
                 json::NestingError);
}

}  // namespace
}  // namespace quillary::layout::presentation_archive_test
