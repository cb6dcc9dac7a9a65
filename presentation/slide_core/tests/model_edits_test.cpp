/*
 * Covers the editing layer over the slide model: element factories, identifier and depth
 * validation, scoped edits, and the layout helpers. The scoped edits take a callback, validate
 * what it did and keep the result only if it is valid, so many tests save a copy first and compare
 * it after a failed edit. Refusals are checked through failure, which turns the thrown SlideError
 * into a comparable value. The layout tests rely on the fixed vertical position and height that
 * shape gives its elements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/uuid.h"
#include "presentation/slide_core/model/model_edits.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {
namespace {

// Only x and width vary; y is 5 and height 8 throughout, and the expected frames in the
// arrangement tests are worked out from these values.
Element shape(std::string id, double x = 0, double width = 10) {
    return Element(std::move(id), "", ElementKind::shape, Rect{x, 5, width, 8}, ShapeGeometry("rect"));
}

// A chain of groups whose deepest element lies at `depth`.
Element nested(std::size_t depth) {
    // Builds from the inside out with a loop, so large depths need no recursion here. For depth 2
    // the shape "level-2" is wrapped in group "level-1", then in "level-0"; depth 0 gives the bare
    // shape.
    Element bottom = shape("level-" + std::to_string(depth));
    for (std::size_t level = depth; level-- > 0;) {
        Element group("level-" + std::to_string(level), "", ElementKind::group);
        group.children.push_back(std::move(bottom));
        bottom = std::move(group);
    }
    return bottom;
}

// Runs the call and returns its SlideError; other exceptions pass through. If nothing is thrown,
// the failure is recorded and stalePlan is only a filler value.
SlideError failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "no SlideError";
    return SlideError::stalePlan();
}

// Parsing alone is not enough: the text must also come back unchanged, so another spelling of the
// same UUID, such as different letter case, does not pass.
bool isUUIDText(const std::string& text) {
    auto parsed = UUID::parse(text);
    return parsed && parsed->uuidString() == text;
}

TEST(ElementFactoryTest, FactoriesAppendElementsWithFreshIds) {
    Slide slide("s", "", {});
    TextStyle style;
    style.bold = true;
    const std::string box = addTextBox(slide, "one\ntwo", style, TextAlignment::center, "Title", Rect{1, 2, 3, 4});
    const std::string connector = addConnector(slide, Point{100, 50}, Point{20, 80}, Stroke{}, "straightConnector1");
    const std::string picture = addImage(slide, Image::fromPath("ppt/media/a.png", "image/png", "alt"), Rect{0, 0, 5, 5});
    const std::string table = addTable(slide, Table{}, Rect{0, 0, 50, 20});
    const std::string ellipse = addShape(slide, "ellipse", Fill::none(), std::nullopt, std::nullopt, "Oval", Rect{});

    ASSERT_EQ(slide.elements.size(), 5u);
    for (const std::string& id : {box, connector, picture, table, ellipse}) EXPECT_TRUE(isUUIDText(id)) << id;
    EXPECT_NE(box, connector);

    const Element& text = slide.elements[0];
    EXPECT_EQ(text.id, box);
    EXPECT_TRUE(text.isTextBox);
    EXPECT_EQ(text.geometry, ShapeGeometry("rect"));
    ASSERT_TRUE(text.text.has_value());
    // The line break in "one\ntwo" starts a new paragraph instead of staying inside a run, and
    // each paragraph gets the given style and alignment.
    ASSERT_EQ(text.text->paragraphs.size(), 2u);
    EXPECT_EQ(text.text->paragraphs[1].runs[0].text, "two");
    EXPECT_EQ(text.text->paragraphs[1].runs[0].style, style);
    EXPECT_EQ(text.text->paragraphs[0].style.alignment, TextAlignment::center);
    EXPECT_FALSE(text.text->insets.has_value());

    const Element& line = slide.elements[1];
    EXPECT_EQ(line.kind, ElementKind::connector);
    // The connector runs from (100, 50) to (20, 80). Its frame takes the smaller coordinates as
    // its corner and the distances as its size: x 20, y 50, 80 wide, 30 high. It runs right to
    // left, so it is flipped horizontally, and downwards, so it is not flipped vertically.
    EXPECT_EQ(line.frame, (Rect{20, 50, 80, 30}));
    EXPECT_TRUE(line.flipHorizontal);
    EXPECT_FALSE(line.flipVertical);
    EXPECT_EQ(line.geometry, ShapeGeometry("straightConnector1"));
    EXPECT_TRUE(line.name.empty());

    EXPECT_EQ(slide.elements[2].kind, ElementKind::image);
    EXPECT_FALSE(slide.elements[2].geometry.has_value());
    EXPECT_EQ(slide.elements[3].kind, ElementKind::table);
    EXPECT_EQ(slide.elements[4].fill, Fill::none());
    EXPECT_FALSE(slide.elements[4].isTextBox);
}

TEST(IdentifierValidationTest, SlideAndElementIds) {
    Presentation presentation(720, 540, {Slide("a", "", {shape("1"), shape("2")}), Slide("b", "", {shape("1")})},
                              Metadata{}, Theme{});
    EXPECT_NO_THROW(validateIdentifiers(presentation));  // the same element id on two slides is fine

    Presentation repeated = presentation;
    repeated.slides[1].id = "a";
    EXPECT_EQ(failure([&] { validateIdentifiers(repeated); }), SlideError::invalidModel("空または重複したスライドID"));
    Presentation empty = presentation;
    empty.slides[0].id.clear();
    EXPECT_EQ(failure([&] { validateIdentifiers(empty); }), SlideError::invalidModel("空または重複したスライドID"));

    Element group("g", "", ElementKind::group);
    group.children.push_back(shape("g"));  // repeats its group's id
    EXPECT_EQ(failure([&] { validateElementTree({group}); }), SlideError::invalidModel("空または重複した要素ID"));
    EXPECT_EQ(failure([&] { validateElementTree({shape("x"), shape("")}); }),
              SlideError::invalidModel("空または重複した要素ID"));
}

TEST(IdentifierValidationTest, DepthLimitAndLastFirstOrder) {
    // Top-level elements are at depth 0, so nested(128) has 129 levels and still passes; one more
    // level is refused.
    EXPECT_NO_THROW(validateElementTree({nested(128)}));
    EXPECT_EQ(failure([&] { validateElementTree({nested(129)}); }), SlideError::invalidModel("要素の階層が深すぎます"));
    EXPECT_EQ(failure([&] { validateElementTree({nested(2'000)}); }),
              SlideError::invalidModel("要素の階層が深すぎます"));
    // Last-first: the too-deep tree after the repeated id is met first.
    EXPECT_EQ(failure([&] { validateElementTree({shape("d"), shape("d"), nested(129)}); }),
              SlideError::invalidModel("要素の階層が深すぎます"));

    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    // The single element is valid, so only the cancelled token can cause the exception: validation
    // checks it even for a tiny tree.
    EXPECT_THROW(validateElementTree({shape("x")}), Cancelled);
}

TEST(ScopedEditTest, EditSlideCommitsOnlyValidResults) {
    Presentation presentation(720, 540, {Slide("a", "", {shape("1")}), Slide("b", "", {shape("1")})}, Metadata{},
                              Theme{});
    const Presentation before = presentation;

    // Whatever the callback returns is handed back to the caller, here 7.
    EXPECT_EQ(editSlide(presentation, "b",
                        [](Slide& slide) {
                            slide.name = "renamed";
                            return 7;
                        }),
              7);
    EXPECT_EQ(presentation.slides[1].name, "renamed");
    presentation = before;

    // "c" would be unique, but the id is what the slide was looked up by, so changing it is
    // refused in any case.
    EXPECT_EQ(failure([&] { editSlide(presentation, "b", [](Slide& slide) { slide.id = "c"; }); }),
              SlideError::invalidModel("編集中のスライドIDは変更できません"));
    // The element list is validated after the callback: slide "b" already holds an element "1".
    EXPECT_EQ(failure([&] { editSlide(presentation, "b", [](Slide& slide) { slide.elements.push_back(shape("1")); }); }),
              SlideError::invalidModel("空または重複した要素ID"));
    EXPECT_EQ(failure([&] { editSlide(presentation, "z", [](Slide&) {}); }), SlideError::slideNotFound("z"));
    // The callback empties the slide before it throws. Its own exception type must come through
    // unchanged and the emptied list must not be kept.
    EXPECT_THROW(editSlide(presentation, "a",
                           [](Slide& slide) {
                               slide.elements.clear();
                               throw std::runtime_error("change failed");
                           }),
                 std::runtime_error);
    // One comparison covers all four failed edits above, because none of them may leave a trace.
    EXPECT_EQ(presentation.slides, before.slides);

    // An invalid presentation is refused before the change runs.
    Presentation invalid = before;
    invalid.slides[1].id = "a";
    bool ran = false;
    // Slide "a" does exist, so the error comes from the repeated id and not from the lookup. The
    // flag proves the callback was never entered.
    EXPECT_EQ(failure([&] { editSlide(invalid, "a", [&ran](Slide&) { ran = true; }); }),
              SlideError::invalidModel("空または重複したスライドID"));
    EXPECT_FALSE(ran);
}

TEST(ScopedEditTest, EditElementFindsNestedElementsAndKeepsIds) {
    Element group("g", "", ElementKind::group);
    group.children = {shape("inner"), shape("other")};
    Slide slide("s", "", {shape("top"), group});
    const Slide before = slide;

    // "other" sits inside the group, so the lookup has to descend into children.
    editElement(slide, "other", [](Element& element) { element.name = "found"; });
    EXPECT_EQ(slide.elements[1].children[1].name, "found");
    slide = before;

    EXPECT_EQ(failure([&] { editElement(slide, "inner", [](Element& element) { element.id = "renamed"; }); }),
              SlideError::invalidModel("編集中の要素IDは変更できません"));
    // "top" is unique inside the group but repeats an element beside it, so validation has to span
    // the whole slide and not just the edited element.
    EXPECT_EQ(failure([&] { editElement(slide, "g", [](Element& element) { element.children.push_back(shape("top")); }); }),
              SlideError::invalidModel("空または重複した要素ID"));
    EXPECT_EQ(failure([&] { editElement(slide, "none", [](Element&) {}); }), SlideError::elementNotFound("none"));
    EXPECT_EQ(slide, before);

    Slide repeated("s", "", {shape("x"), shape("x")});
    // The callback changes nothing; the edit fails because the slide already holds a repeated id.
    EXPECT_EQ(failure([&] { editElement(repeated, "x", [](Element&) {}); }),
              SlideError::invalidModel("空または重複した要素ID"));
}

TEST(ScopedEditTest, EditTextOnlyOnShapesWithText) {
    Element box = shape("t");
    box.text = TextBody::fromText("old", TextStyle{});
    const std::size_t length = editText(box, [](TextBody& body) {
        body.paragraphs[0].runs[0].text = "new text";
        return body.plainText().size();
    });
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(box.text->plainText(), "new text");

    // The paragraphs are cleared before the throw, yet the text must keep its last committed
    // value.
    EXPECT_THROW(editText(box,
                          [](TextBody& body) {
                              body.paragraphs.clear();
                              throw std::runtime_error("change failed");
                          }),
                 std::runtime_error);
    EXPECT_EQ(box.text->plainText(), "new text");

    Element table("tb", "", ElementKind::table);
    table.table = Table{};
    // The table is given text on purpose, to show that having text is not enough: the element also
    // has to be of the shape kind.
    table.text = TextBody::fromText("cell", TextStyle{});
    // Copies each element, since the entries of an initializer list are const and editText needs
    // one it can change.
    for (Element element : {shape("no-text"), table, Element("c", "", ElementKind::connector)}) {
        EXPECT_EQ(failure([&] { editText(element, [](TextBody&) {}); }),
                  SlideError::invalidModel("この要素には編集できるshapeの文字がありません"));
    }
}

TEST(ArrangementTest, AlignMovesOneCoordinate) {
    std::vector<Element> elements{shape("a", 5, 30), Element("free", "", ElementKind::shape)};
    // The right edge is 0 + 100 and the width 30, so x becomes 70 while y stays at 5. "free" has
    // no frame and is skipped, not given one.
    Layout::align(elements, Layout::Alignment::right, Rect{0, 0, 100, 50});
    EXPECT_EQ(elements[0].frame, (Rect{70, 5, 30, 8}));
    EXPECT_FALSE(elements[1].frame.has_value());
    // Centred vertically: (50 - 8) / 2 = 21, with x left at 70.
    Layout::align(elements, Layout::Alignment::verticalCenter, Rect{0, 0, 100, 50});
    EXPECT_EQ(elements[0].frame, (Rect{70, 21, 30, 8}));
    // The area's own origin counts: 10 + (100 - 30) / 2 = 45.
    Layout::align(elements, Layout::Alignment::horizontalCenter, Rect{10, 0, 100, 50});
    EXPECT_EQ(elements[0].frame->x, 45);
    // 10 + 50 - 8 = 52 puts the lower edge on the area's lower edge.
    Layout::align(elements, Layout::Alignment::bottom, Rect{0, 10, 100, 50});
    EXPECT_EQ(elements[0].frame->y, 52);
}

TEST(ArrangementTest, DistributeSpreadsInArrayOrder) {
    std::vector<Element> elements{shape("a", 50, 10), Element("free", "", ElementKind::shape), shape("b", 0, 20),
                                  shape("c", 3, 30)};
    // The widths 10, 20 and 30 leave 40 of the 100 free, shared as two gaps of 20: x is 0, then 0
    // + 10 + 20 = 30, then 30 + 20 + 20 = 70. Array order decides, not the old positions, as "a"
    // started furthest right. The frameless element takes no width and adds no gap.
    Layout::distribute(elements, Layout::Axis::horizontal, Rect{0, 0, 100, 10});
    EXPECT_EQ(elements[0].frame->x, 0);
    EXPECT_EQ(elements[2].frame->x, 30);
    EXPECT_EQ(elements[3].frame->x, 70);
    EXPECT_EQ(elements[3].frame->y, 5);

    std::vector<Element> single{shape("a", 50, 10)};
    // With one element there is no gap to compute, so it simply goes to the start of the area;
    // dividing by the number of gaps would mean dividing by zero.
    Layout::distribute(single, Layout::Axis::horizontal, Rect{12, 0, 100, 10});
    EXPECT_EQ(single[0].frame->x, 12);

    // 30 + 31 = 61, one more than the area's width of 60.
    std::vector<Element> wide{shape("a", 1, 30), shape("b", 2, 31)};
    const std::vector<Element> before = wide;
    EXPECT_EQ(failure([&] { Layout::distribute(wide, Layout::Axis::horizontal, Rect{0, 0, 60, 10}); }),
              SlideError::invalidModel("均等配置する要素が指定領域に収まりません"));
    // Both heights of 8 would fit, so the refusal here is due to the infinite extent alone.
    EXPECT_EQ(failure([&] {
                  Layout::distribute(wide, Layout::Axis::vertical,
                                     Rect{0, 0, 60, std::numeric_limits<double>::infinity()});
              }),
              SlideError::invalidModel("均等配置する要素が指定領域に収まりません"));
    EXPECT_EQ(wide, before);
}

TEST(ArrangementTest, GridCellsAndRefusals) {
    // Two gaps of 10 leave 300 for three columns, so each is 100 wide; one gap leaves 100 for two
    // rows, so each is 50 high. Cells come row by row: index 4 is the second row's middle cell, at
    // x 100 + 10 and y 50 + 10.
    std::vector<Rect> cells = Layout::grid(2, 3, Rect{0, 0, 320, 110}, 10, Insets{});
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0], (Rect{0, 0, 100, 50}));
    EXPECT_EQ(cells[2], (Rect{220, 0, 100, 50}));
    EXPECT_EQ(cells[4], (Rect{110, 60, 100, 50}));

    // The insets are read as top, left, bottom, right: x is 10 + 2, y is 20 + 1, the width 100 - 2
    // - 4 = 94 and the height 50 - 1 - 3 = 46.
    EXPECT_EQ(Layout::grid(1, 1, Rect{10, 20, 100, 50}, 0, Insets{1, 2, 3, 4}).front(), (Rect{12, 21, 94, 46}));
    // 10,000 columns and 100,000 cells are still accepted; the refused cases below go just past
    // the first and clearly past the second.
    EXPECT_EQ(Layout::grid(10, 10'000, Rect{0, 0, 1e6, 1e6}, 0, Insets{}).size(), 100'000u);

    // Comparisons with NaN are false, so a check such as "spacing below 0" alone would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int64_t rows;
        std::int64_t columns;
        double spacing;
        Insets insets;
    };
    // Among these, 10,001 columns fail although they make only 20,002 cells, and 400 by 300 fails
    // with 120,000 cells. Spacing 200 needs 400 for its two gaps, more than the width of 320.
    for (const Case& c : std::vector<Case>{{0, 3, 10, {}},
                                           {2, 10'001, 0, {}},
                                           {2, 3, -1, {}},
                                           {400, 300, 0, {}},
                                           {2, 3, nan, {}},
                                           {2, 3, 10, Insets{0, nan, 0, 0}},
                                           {2, 3, 200, {}}}) {
        EXPECT_EQ(failure([&] { Layout::grid(c.rows, c.columns, Rect{0, 0, 320, 110}, c.spacing, c.insets); }),
                  SlideError::invalidModel("グリッドのサイズ・行列数・余白が不正です"))
            << c.rows << "×" << c.columns << " spacing " << c.spacing;
    }
}

}  // namespace
}  // namespace quillary::slides
