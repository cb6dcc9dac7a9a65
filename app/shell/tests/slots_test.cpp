#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "app/shell/listing/view/tests/cover_flow_strip.h"
#include "app/shell/stand_ins.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell {
namespace {

UUID slotsTestID(int n) { return *UUID::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)); }

catalog::Book slotsTestBook(int n, const std::string& title) {
    catalog::Book book;
    book.id = slotsTestID(n);
    book.title = title;
    return book;
}

TEST(ShellSlots, AFilledSlotAnswersItsFakeAndAnEmptyOneReportsItself) {
    ShellSlots slots;
    EXPECT_EQ(slots.emptySlots().size(), 14u);
    EXPECT_FALSE(slots.readerInput.isFilled());
    try {
        slots.readerInput(slotsTestID(1), {});
        ADD_FAILURE() << "an empty slot answered";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "ReaderInput is empty");
    }

    // A recording fake in the controller side of the reader input.
    std::vector<std::pair<UUID, int>> registered;
    int ended = 0;
    slots.readerInput.fill([&](const UUID& token, page_turn::ControllerActions actions) {
        int turned = 0;
        if (actions.turn) (*actions.turn)(+1), turned = 1;
        registered.emplace_back(token, turned);
        return Subscription([&ended] { ++ended; });
    });
    page_turn::ControllerActions actions;
    int steps = 0;
    actions.turn = [&steps](int step) { steps += step; };
    {
        Subscription subscription = slots.readerInput(slotsTestID(2), actions);
        EXPECT_EQ(registered, (std::vector<std::pair<UUID, int>>{{slotsTestID(2), 1}}));
        EXPECT_EQ(steps, 1);
        EXPECT_EQ(ended, 0);
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(slots.emptySlots().size(), 13u);
    EXPECT_EQ(slots.emptySlots().front(), "ReaderView");
}

TEST(ShellSlots, StandInsFillTheirSlotsAndKeepWhatASubsystemFilled) {
    ShellSlots slots;
    int wallsMade = 0;
    slots.bookshelfWall.fill([&]() -> Gtk::Widget* {
        ++wallsMade;
        return nullptr;
    });
    installStandIns(slots);
    EXPECT_EQ(slots.emptySlots(),
              (std::vector<std::string>{"ReaderView", "ReadingSettingsView", "ReaderInput", "BookDetailsView",
                                        "CollectionDetailsView", "TagManagerView", "CoverFlow", "DownloadBookButton",
                                        "BookCommands", "Automation", "ShareBookButton",
                                        "CellularDownloadConfirmation", "WebPagePreviews"}));
    EXPECT_EQ(slots.bookshelfWall(), nullptr);
    EXPECT_EQ(wallsMade, 1);
}

class ShellStandIns : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
};

TEST_F(ShellStandIns, TheGalleryStripHonoursItsFields) {
    Property<std::optional<UUID>> centered{slotsTestID(2)};
    std::vector<UUID> activated;
    CoverFlowInput input;
    input.items = {{slotsTestID(1), slotsTestBook(1, "One"), {slotsTestID(1)}, 10, "One", false},
                   {slotsTestID(2), slotsTestBook(2, "Two"), {slotsTestID(2)}, 10, "Two", true},
                   {slotsTestID(3), slotsTestBook(3, "Three"), {slotsTestID(3), slotsTestID(4)}, 20, "A stack", false}};
    input.selected = std::set<UUID>{slotsTestID(4)};
    input.centered = &centered;
    input.activate = [&](const UUID& id) { activated.push_back(id); };
    Gtk::Window window;
    Gtk::Widget* gallery = makeCoverFlowStrip(std::move(input));
    window.set_child(*gallery);
    std::vector<Gtk::Button*> covers;
    for (Gtk::Widget* w = ui::testing::findByName(*gallery, "coverFlowItem"); w; w = w->get_next_sibling())
        covers.push_back(dynamic_cast<Gtk::Button*>(w));
    ASSERT_EQ(covers.size(), 3u);
    EXPECT_TRUE(covers[1]->has_css_class("centered"));
    EXPECT_FALSE(covers[0]->has_css_class("centered"));
    EXPECT_TRUE(covers[2]->has_css_class("suggested-action")) << "a stack with a selected book is selected";
    EXPECT_FALSE(covers[0]->has_css_class("suggested-action"));
    g_signal_emit_by_name(covers[0]->gobj(), "clicked");
    EXPECT_EQ(centered.get(), slotsTestID(1));
    EXPECT_EQ(activated, std::vector<UUID>{slotsTestID(1)});
    EXPECT_TRUE(covers[0]->has_css_class("centered"));
    EXPECT_FALSE(covers[1]->has_css_class("centered"));
}

}  // namespace
}  // namespace quillary::shell
