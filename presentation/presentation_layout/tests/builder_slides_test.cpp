#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace {

using slides::Color;
using slides::Fill;
using slides::Rect;
using slides::Slide;
using testing::generousOptions;
using testing::memoryPresentation;
using testing::shapeElement;

// These texts are compared literally with the notices the layout emits, so a change of wording
// there has to be repeated here.
constexpr const char* missingPicture = "画像の塗りに使う画像がないため、灰色で代替します。";
constexpr const char* unknownPattern = "未対応のパターンのため、前景と背景の中間色で代替します。";
constexpr const char* unnamedPattern = "パターンの種類が指定されていないため、背景色で塗ります。";

// Wraps the slide in a one-slide presentation and lays out the whole document, so the checks made
// at document level run too. The slide is returned by value because the document ends with this
// function.
LayoutSlide onlySlide(const Slide& slide, const LayoutOptions& options = generousOptions()) {
    LayoutDocument document = LayoutEngine::layout(memoryPresentation({slide}), "", options);
    return document.slides.at(0);
}

// Keeps the order and any repeats, so a comparison also shows when a code appears twice.
std::vector<std::string> codes(const LayoutSlide& slide) {
    std::vector<std::string> list;
    for (const LayoutNotice& notice : slide.notices) list.push_back(notice.code);
    return list;
}

TEST(SlideBuilderTest, EveryKindOfBackground) {
    slides::GradientFill gradient;
    gradient.stops = {{0, Color::rgb("FF0000")}, {1, Color::rgb("0000FF")}};
    slides::GradientFill repeated = gradient;
    repeated.rawXML =
        "<a:gradFill xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
        "<a:tileRect l=\"50%\"/></a:gradFill>";
    // Half foreground and half background, so the mean colour is (0.5, 0, 0.5). It stays in
    // background even though the pattern itself is drawn.
    const slides::PatternFill checks{"pct50", Color::rgb("FF0000"), Color::rgb("0000FF"), ""};
    const LayoutColor grey{0.5, 0.5, 0.5, 1};
    struct Case {
        std::optional<Fill> fill;
        LayoutColor background;
        bool gradient;
        bool pattern;
        std::vector<LayoutNotice> notices;
    };
    const std::vector<Case> cases = {
        {Fill::solid(Color::rgb("00FF00")), LayoutColor{0, 1, 0, 1}, false, false, {}},
        {Fill::solid(Color::theme("accent9")),
         LayoutColor::white(),
         false,
         false,
         {LayoutNotice("layout.color", "テーマ色 accent9 は未解決です。代替色を使います。", "s", std::nullopt)}},
        {Fill::gradient(gradient), LayoutColor::white(), true, false, {}},
        // A gradient that cannot be drawn stands in as the mean of its ramp: red to blue.
        {Fill::gradient(repeated),
         LayoutColor{0.5, 0, 0.5, 1},
         false,
         false,
         {LayoutNotice("layout.fill", "グラデーションのtileRectによる繰り返しは未対応です。平均色で代替します。",
                       "s")}},
        {Fill::pattern(checks), LayoutColor{0.5, 0, 0.5, 1}, false, true, {}},
        {Fill::pattern({}), LayoutColor::white(), false, false, {LayoutNotice("layout.fill", unnamedPattern, "s")}},
        {Fill::pattern(slides::PatternFill{"spiral", Color::rgb("000000"), Color::rgb("FFFFFF"), ""}),
         grey,
         false,
         false,
         {LayoutNotice("layout.fill", unknownPattern, "s")}},
        {Fill::picture({}), grey, false, false, {LayoutNotice("layout.fill", missingPicture, "s")}},
        {Fill::none(), LayoutColor::white(), false, false, {}},
        {std::nullopt,
         LayoutColor::white(),
         false,
         false,
         {LayoutNotice("layout.background", "背景未指定のため白を使います。継承背景は未解決です。", "s")}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The id "s" is the one the expected notices carry. The index is streamed into the checks
        // on the background and notices, since the cases have no names.
        LayoutSlide slide = onlySlide(Slide("s", "Name", {}, std::nullopt, cases[i].fill));
        EXPECT_EQ(slide.background, cases[i].background) << i;
        EXPECT_EQ(slide.backgroundGradient.has_value(), cases[i].gradient) << i;
        EXPECT_EQ(slide.backgroundPattern.has_value(), cases[i].pattern) << i;
        EXPECT_FALSE(slide.backgroundPicture) << i;
        EXPECT_EQ(slide.notices, cases[i].notices) << i;
        EXPECT_EQ(slide.size, (LayoutSize{960, 540}));
        EXPECT_EQ(slide.name, "Name");
        EXPECT_FALSE(slide.tables);
        EXPECT_EQ(slide.notes, "");
    }
}

// Notices about the slide itself come first, then those of its elements in drawing order. The
// missing picture is reported once for the slide and once for e1, because the element id is part
// of what makes a notice distinct.
TEST(SlideBuilderTest, SlideLevelNoticesComeBeforeElementNoticesAndEachOnce) {
    Slide slide("s", "", {}, std::nullopt, Fill::picture({}));
    slides::Element picture = shapeElement("e1", Rect{0, 0, 10, 10});
    picture.fill = Fill::picture({});
    slides::Element pattern = shapeElement("e2", Rect{0, 0, 10, 10});
    pattern.fill = Fill::pattern({});
    // The same picture is placed twice on purpose: it yields two of the three nodes expected below
    // but only one notice for e1.
    slide.elements = {picture, picture, pattern};
    slide.transition = slides::SlideTransition{};
    slide.timing = slides::SlideTiming{};
    slide.comments = std::vector<slides::SlideComment>{slides::SlideComment{}};
    slide.nativeFeatures = std::vector<slides::NativeFeatureDescriptor>{slides::NativeFeatureDescriptor{}};
    slide.isHidden = true;
    slide.notes = slides::TextBody::fromText("first\nsecond", {});

    LayoutSlide laidOut = onlySlide(slide);
    EXPECT_EQ(laidOut.notices,
              (std::vector<LayoutNotice>{
                  LayoutNotice("layout.fill", missingPicture, "s"),
                  LayoutNotice("layout.animation", "画面切替・アニメーションは再生せず、静止画として表示します。", "s"),
                  LayoutNotice("layout.comments", "コメントはスライド上に表示しません。", "s"),
                  LayoutNotice("layout.nativeFeature", "スライドの追加機能には未対応の内容があります。", "s"),
                  LayoutNotice("layout.fill", missingPicture, "s", "e1"),
                  LayoutNotice("layout.fill", unnamedPattern, "s", "e2"),
              }));
    EXPECT_TRUE(laidOut.isHidden);
    EXPECT_EQ(laidOut.nodes.size(), 3u);
    EXPECT_EQ(laidOut.notes, "first\nsecond");

    // A present but empty comment list raises no notice, and a transition without any timing is
    // enough for the animation notice.
    Slide quiet("q", "", {});
    quiet.background = Fill::none();
    quiet.transition = slides::SlideTransition{};
    quiet.comments = std::vector<slides::SlideComment>{};
    EXPECT_EQ(codes(onlySlide(quiet)), std::vector<std::string>{"layout.animation"});
}

TEST(SlideBuilderTest, SlideNumbersAndIdentifiers) {
    Slide first("a", "", {});
    first.background = Fill::none();
    slides::Presentation twice = memoryPresentation({first, first});
    // A try block is used instead of EXPECT_THROW so that the kind of the error can be checked as
    // well as its type.
    try {
        LayoutEngine::layout(twice, "", generousOptions());
        ADD_FAILURE() << "a repeated slide id was laid out";
    } catch (const slides::SlideError& error) {
        EXPECT_EQ(error.kind(), slides::SlideError::Kind::invalidModel);
    }

    Slide second("b", "", {});
    second.background = Fill::none();
    slides::Presentation numbered = memoryPresentation({first, second});
    // Numbers count on from the first slide: 5 for "a", so 5 + 1 = 6 for "b".
    numbered.firstSlideNumber = 5;
    slides::Presentation copy = numbered;
    // Drives the builder without the engine, since the slide number and id are read from the
    // builder and not from the laid-out slide.
    Builder builder(copy, generousOptions(), std::make_shared<PPTXInheritance>(copy, generousOptions()));
    builder.layoutSlide(copy.slides[1]);
    EXPECT_EQ(builder.slideNumber, 6);
    EXPECT_EQ(builder.slideID, "b");
}

// The hiragana and katakana blocks together run from U+3040 to U+30FF. Both ends are tested as raw
// bytes, where an off-by-one in the range or in the UTF-8 decoding would show.
TEST(SlideBuilderTest, ContainsKana) {
    EXPECT_TRUE(containsKana("ア"));               // U+30A2
    EXPECT_TRUE(containsKana("ゝ"));               // U+309D
    EXPECT_TRUE(containsKana("abc\xE3\x81\x80"));  // U+3040, the first of the block
    EXPECT_TRUE(containsKana("\xE3\x83\xBF"));     // U+30FF, the last
    EXPECT_FALSE(containsKana("漢字Latin"));
    EXPECT_FALSE(containsKana("漢字 Latin"));
    EXPECT_FALSE(containsKana(""));
    EXPECT_FALSE(containsKana("\xE3\x83"));  // a cut-off sequence is no kana
}

TEST(SlideBuilderTest, AnImageSharedByTwoSlidesIsStoredAndCountedOnce) {
    using slides::testing::PPTXBuilder;
    // Two slides show the same picture part.
    slides::testing::SlideSpec spec;
    // The shape names its picture by relationship id, and both slides use the same shape. The
    // image must therefore get rId2 on each slide, which the two assertions below make sure of
    // before anything is laid out.
    spec.shapes = slides::testing::pictureShape(2, "rId2");
    PPTXBuilder shared;
    int a = shared.addSlide(spec);
    int b = shared.addSlide(spec);
    ASSERT_EQ(shared.addImage(a), "rId2");
    ASSERT_EQ(shared.addRelationship(shared.slidePath(b), "image",
                                     slides::testing::relativeTarget(shared.slidePath(b), "ppt/media/image1.png")),
              "rId2");
    slides::ReadResult read = SlideFacade::read(slides::SharedBytes(shared.build()));
    const std::int64_t size = static_cast<std::int64_t>(slides::testing::tinyPNG().size());

    // The byte limit equals the size of one copy, so layout succeeds only if the shared picture is
    // counted once; counting it for both slides would need twice the limit.
    LayoutDocument document = LayoutEngine::layout(read.presentation, "", testing::limitedOptions(size, 100, 1 << 20));
    ASSERT_EQ(document.assets.size(), 1u);
    EXPECT_EQ(document.assets.begin()->first, "ppt/media/image1.png");
    EXPECT_EQ(static_cast<std::int64_t>(document.assets.begin()->second.size()), size);
    for (const LayoutSlide& slide : document.slides) {
        ASSERT_EQ(slide.nodes.size(), 1u);
        EXPECT_EQ(slide.nodes[0].content.asImage()->assetID, "ppt/media/image1.png");
    }
    // One byte less than a single copy must fail, which proves that the limit above was really
    // being applied.
    EXPECT_EQ(testing::layoutErrorOf(
                  [&] { LayoutEngine::layout(read.presentation, "", testing::limitedOptions(size - 1, 100, 1 << 20)); }),
              LayoutError::limitExceeded("画像Dataの合計"));
}

}  // namespace
}  // namespace quillary::layout
