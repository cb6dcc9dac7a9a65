/*
 * Checks the tag line, the finish button, the cover's finished mark and the collection label on
 * two levels: plain models are asked for their texts and decisions, and widgets for what they show
 * or announce. Tests that build widgets go through the fixture, which readies a display first. The
 * placement and rule summary tests are pure computation and need none.
 */
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "app/widgets/collection_label.h"
#include "app/widgets/cover_finished_mark.h"
#include "app/widgets/finish_book_button.h"
#include "app/widgets/model/collection_label_model.h"
#include "app/widgets/model/finish_book_button_model.h"
#include "app/widgets/model/finished_mark_placement.h"
#include "app/widgets/model/tag_flow.h"
#include "app/widgets/model/tag_line_model.h"
#include "app/widgets/tag_line.h"
#include "platform/ui/icons.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views {
namespace {

// n must be a single digit, since the eleven zeros before it leave room for one more in the last
// group of twelve.
UUID smallViewsID(int n) { return *UUID::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)); }

class SmallViews : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
};

TEST_F(SmallViews, TagLineReadsOutItsNamesAsOneElement) {
    EXPECT_EQ(TagLineModel{}.accessibilityLabel(), "");
    // The middle name holds markup characters, so the expected label shows that names are joined
    // with a comma and a space and otherwise kept as plain text.
    const TagLineModel three{{catalog::BookTag::make(smallViewsID(1), "Essays", catalog::IconColor(1, 0, 0)),
                              catalog::BookTag::make(smallViewsID(2), "<b>Bold</b>"),
                              catalog::BookTag::make(smallViewsID(3), "To Read")}};
    EXPECT_EQ(three.accessibilityLabel(), "Essays, <b>Bold</b>, To Read");

    auto* line = Gtk::make_managed<TagLine>(three);
    Gtk::Window window;
    window.set_child(*line);
    // GTK's check returns null when the property matches and a string otherwise, so null is the
    // passing result.
    EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(line->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                 "Essays, <b>Bold</b>, To Read"),
              nullptr);
    EXPECT_EQ(line->items().size(), 3u);
    // The line speaks for its items, so each of them must be hidden from assistive tools;
    // otherwise the names could be read a second time.
    for (Gtk::Widget* item : line->items())
        EXPECT_TRUE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(item->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN));
    auto* empty = Gtk::make_managed<TagLine>(TagLineModel{});
    EXPECT_TRUE(empty->items().empty());
}

TEST_F(SmallViews, FinishButtonLabelsAndTheValueItSets) {
    std::vector<bool> set;
    FinishBookButtonModel unfinished{false, [&](bool value) { set.push_back(value); }};
    FinishBookButtonModel finished{true, [&](bool value) { set.push_back(value); }};
    EXPECT_EQ(unfinished.title(), "Mark as Finished");
    EXPECT_EQ(unfinished.symbol(), "checkmark.seal");
    EXPECT_EQ(finished.title(), "Mark as Unfinished");
    EXPECT_EQ(finished.symbol(), "xmark.seal");
    EXPECT_TRUE(ui::iconName(unfinished.symbol()));
    EXPECT_TRUE(ui::iconName(finished.symbol()));
    // Pressing sets the opposite of the model's state: the finished book gives false first, then
    // the unfinished one gives true.
    finished.press();
    unfinished.press();
    EXPECT_EQ(set, (std::vector<bool>{false, true}));
    // The widget forwards a click to the model.
    FinishBookButton button(finished);
    g_signal_emit_by_name(button.gobj(), "clicked");
    EXPECT_EQ(set, (std::vector<bool>{false, true, false}));
}

TEST(FinishedMarkPlacement, TwoOrFourPointsInsideTheFaceCorner) {
    const FlowFrame face{10, 20, 100, 140};
    // The face's right edge is 10 + 100 = 110 and its bottom edge 20 + 140 = 160, so an inset of 2
    // gives 108, 158 and an inset of 4 gives 106, 156.
    EXPECT_EQ(finishedMarkPlacement(face, true, true), (MarkPlacement{108, 158}));
    EXPECT_EQ(finishedMarkPlacement(face, true, false), (MarkPlacement{106, 156}));
    // Without a face, or with the second argument false, the result is empty and there is no
    // centre to use.
    EXPECT_FALSE(finishedMarkPlacement(std::nullopt, true, true));
    EXPECT_FALSE(finishedMarkPlacement(face, false, false));
}

TEST_F(SmallViews, CoverMarkTakesNoClicksAndReadsFinished) {
    CoverFinishedMark small(true), regular(false);
    // A mark that is no pointer target lets clicks through to the cover it lies on.
    EXPECT_FALSE(small.get_can_target());
    EXPECT_LT(small.sealSize(), regular.sealSize());
    EXPECT_EQ(
        gtk_test_accessible_check_property(GTK_ACCESSIBLE(small.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Finished"),
        nullptr);
}

TEST_F(SmallViews, CollectionLabelShowsItsFlagOnlyWhenAsked) {
    catalog::Shelf shelf;
    shelf.id = smallViewsID(4);
    shelf.title = "Reading %@ <i>list</i>";
    shelf.icon = catalog::CollectionIcon::heart;
    shelf.isFlagged = true;
    struct Case {
        bool flagged;
        bool showsFlag;
        bool mark;
    };
    // The mark needs both the flag and the request, so of the four combinations the first alone
    // shows it.
    for (const Case c :
         {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}, Case{false, false, false}}) {
        shelf.isFlagged = c.flagged;
        const CollectionLabelModel model{shelf, c.showsFlag};
        EXPECT_EQ(model.showsFlagMark(), c.mark);
        CollectionLabel label(model);
        Gtk::Widget* flag = ui::testing::findByName(label, "collectionFlag");
        EXPECT_EQ(flag != nullptr, c.mark);
        if (flag) {
            EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(flag->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                         "Flagged"),
                      nullptr);
        }
    }
    const CollectionLabelModel plain{shelf, false};
    EXPECT_EQ(plain.title(), "Reading %@ <i>list</i>");
    EXPECT_EQ(plain.iconSymbol(), "heart");
}

TEST(CollectionRuleSummary, TheFourSentences) {
    catalog::CollectionRule rule;
    rule.mode = catalog::CollectionRuleMode::addMatching;
    EXPECT_EQ(collectionRuleSummary(rule), "Adds matching books automatically. No conditions yet.");
    // Three default conditions are enough, because the expected sentence gives their number alone.
    rule.conditions.resize(3);
    EXPECT_EQ(collectionRuleSummary(rule), "Adds books matching 3 conditions automatically.");
    rule.mode = catalog::CollectionRuleMode::onlyMatching;
    rule.match = catalog::CollectionRuleMatch::any;  // the match does not count
    EXPECT_EQ(collectionRuleSummary(rule), "Shows only books matching 3 conditions.");
    rule.conditions.clear();
    EXPECT_EQ(collectionRuleSummary(rule), "Shows only matching books. No conditions yet.");
}

}  // namespace
}  // namespace quillary::library_views
