#include "app/page_turn/reader_input.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/page_turn/tests/support/fake_controllers.h"
#include "base/async/glib_main_executor.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::reader_input_test {
namespace {

using catalog::ReadingDirection;
using testing::FakeController;
using testing::FakeControllerSource;

TEST(ReaderKeys, StepsInEveryReadingDirection) {
    struct Row {
        ReaderKey key;
        const char* trigger;
        int leftToRight;
        int rightToLeft;
        int vertical;
    };
    const Row rows[] = {
        {ReaderKey::left, "Left", -1, +1, -1},
        {ReaderKey::right, "Right", +1, -1, +1},
        {ReaderKey::up, "Up", -1, -1, -1},
        {ReaderKey::down, "Down", +1, +1, +1},
        {ReaderKey::space, "space", +1, +1, +1},
        {ReaderKey::returnKey, "Return", +1, +1, +1},
        {ReaderKey::backSpace, "BackSpace", -1, -1, -1},
    };
    ASSERT_EQ(std::size(rows), allReaderKeys.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(allReaderKeys[i], row.key);
        EXPECT_STREQ(readerKeyTrigger(row.key), row.trigger);
        EXPECT_EQ(readerKeyStep(row.key, ReadingDirection::leftToRight), row.leftToRight) << row.trigger;
        EXPECT_EQ(readerKeyStep(row.key, ReadingDirection::rightToLeft), row.rightToLeft) << row.trigger;
        EXPECT_EQ(readerKeyStep(row.key, ReadingDirection::vertical), row.vertical) << row.trigger;
    }
}

std::vector<std::string> shortcutTriggers(GtkEventController* controller) {
    std::vector<std::string> triggers;
    auto* list = G_LIST_MODEL(controller);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(list, i));
        char* text = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut));
        triggers.emplace_back(text);
        g_free(text);
        g_object_unref(shortcut);
    }
    return triggers;
}

// Runs every shortcut's action as its key would, in the controller's order.
void activateShortcuts(GtkEventController* controller, Gtk::Widget& widget) {
    auto* list = G_LIST_MODEL(controller);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(list, i));
        gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut), GTK_SHORTCUT_ACTION_EXCLUSIVE, widget.gobj(),
                                     nullptr);
        g_object_unref(shortcut);
    }
}

bool hasControllerNamed(Gtk::Widget& widget, const char* name) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    bool found = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        const char* controllerName = gtk_event_controller_get_name(controller);
        found = controllerName && std::string(controllerName) == name;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

class ReaderInputTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        for (Gtk::Window* window : windows_) {
            window->close();
            delete window;
        }
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    // A shown window whose child is a plain box, the content a ReaderInput attaches to.
    Gtk::Box& shownContent(const char* title) {
        auto* window = new Gtk::Window();
        windows_.push_back(window);
        window->set_title(title);
        window->set_default_size(320, 240);
        auto* box = Gtk::make_managed<Gtk::Box>();
        auto* content = Gtk::make_managed<Gtk::Box>();
        content->set_hexpand(true);
        content->set_vexpand(true);
        box->append(*content);
        window->set_child(*box);
        window->present();
        EXPECT_TRUE(ui::testing::runUntil([content] { return content->get_mapped(); }));
        return *content;
    }

    ControllerActions turning(ReadingDirection direction = ReadingDirection::leftToRight) {
        ControllerActions actions;
        actions.turn = [this](int step) {
            turns_.push_back(step);
            inJob_.push_back(main_.isCurrent());
        };
        actions.direction = direction;
        return actions;
    }
    std::vector<UUID> tokens() const {
        std::vector<UUID> made;
        for (const auto& screen : input_.screens()) made.push_back(screen.token);
        return made;
    }

    GLibMainExecutor main_;
    std::unique_ptr<FakeControllerSource> sourceMade_ = std::make_unique<FakeControllerSource>();
    std::shared_ptr<FakeControllerSource::Shared> controllers_ = sourceMade_->shared();
    ControllerInput input_{main_, std::move(sourceMade_)};
    std::vector<int> turns_;
    std::vector<bool> inJob_;
    std::vector<Gtk::Window*> windows_;
};

TEST_F(ReaderInputTest, ShortcutsAndRegistrationFollowKeysTurnAndMapping) {
    Gtk::Box& content = shownContent("reader");
    auto reader = std::make_unique<ReaderInput>(content, true, turning(), input_);
    ASSERT_TRUE(reader->shortcuts());
    EXPECT_EQ(gtk_shortcut_controller_get_scope(GTK_SHORTCUT_CONTROLLER(reader->shortcuts())),
              GTK_SHORTCUT_SCOPE_MANAGED);
    EXPECT_EQ(shortcutTriggers(reader->shortcuts()),
              (std::vector<std::string>{"Left", "Right", "Up", "Down", "space", "Return", "BackSpace"}));
    EXPECT_EQ(tokens(), std::vector<UUID>{reader->token()});

    activateShortcuts(reader->shortcuts(), content);
    EXPECT_EQ(turns_, (std::vector<int>{-1, +1, -1, +1, +1, +1, -1}));
    EXPECT_EQ(inJob_, std::vector<bool>(7, true)) << "turns run inside main-executor jobs";

    // Right to left: the arrows swap, the rest stay.
    turns_.clear();
    reader->update(true, turning(ReadingDirection::rightToLeft));
    activateShortcuts(reader->shortcuts(), content);
    EXPECT_EQ(turns_, (std::vector<int>{+1, -1, -1, +1, +1, +1, -1}));
    EXPECT_EQ(input_.screens().back().actions.direction, ReadingDirection::rightToLeft);

    // Keys off, or no turn: no shortcuts, still registered in the same place.
    Gtk::Box& other = shownContent("other");
    ReaderInput later(other, false, turning(), input_);
    EXPECT_FALSE(later.shortcuts());
    reader->update(false, turning());
    EXPECT_FALSE(reader->shortcuts());
    EXPECT_FALSE(hasControllerNamed(content, "reader-keys"));
    reader->update(true, ControllerActions{});
    EXPECT_FALSE(reader->shortcuts());
    EXPECT_EQ(tokens(), (std::vector<UUID>{reader->token(), later.token()}));
    reader->update(true, turning());
    EXPECT_TRUE(reader->shortcuts());
    EXPECT_TRUE(hasControllerNamed(content, "reader-keys"));

    // Unmapped: unregistered and without shortcuts; shown again: registered last.
    content.set_visible(false);
    EXPECT_FALSE(reader->shortcuts());
    EXPECT_FALSE(hasControllerNamed(content, "reader-keys"));
    EXPECT_EQ(tokens(), std::vector<UUID>{later.token()});
    content.set_visible(true);
    EXPECT_TRUE(reader->shortcuts());
    EXPECT_EQ(tokens(), (std::vector<UUID>{later.token(), reader->token()}));

    // Gone while shown: unregistered, its shortcuts taken off the widget.
    reader.reset();
    EXPECT_FALSE(hasControllerNamed(content, "reader-keys"));
    EXPECT_EQ(tokens(), std::vector<UUID>{later.token()});
}

TEST_F(ReaderInputTest, TwoReadersShownCommandsGoToTheOneShownLastThenToTheOther) {
    FakeController& pad = FakeControllerSource::connect(*controllers_, FakeController::gamepad());
    Gtk::Box& first = shownContent("first");
    std::vector<int> firstTurns;
    ControllerActions firstActions;
    firstActions.turn = [&](int step) { firstTurns.push_back(step); };
    ReaderInput firstReader(first, true, firstActions, input_);

    Gtk::Box& second = shownContent("second");
    ReaderInput secondReader(second, true, turning(ReadingDirection::rightToLeft), input_);
    pad.click(ControllerButton::padLeft);
    ASSERT_TRUE(ui::testing::runUntil([&] { return !turns_.empty(); }));
    EXPECT_EQ(turns_, std::vector<int>{+1});

    second.set_visible(false);
    EXPECT_FALSE(second.get_mapped());
    pad.click(ControllerButton::padLeft);
    ASSERT_TRUE(ui::testing::runUntil([&] { return !firstTurns.empty(); }));
    EXPECT_EQ(firstTurns, std::vector<int>{-1});
    EXPECT_EQ(turns_, std::vector<int>{+1});
}

TEST_F(ReaderInputTest, AContentDestroyedFirstIsLetGo) {
    auto* window = new Gtk::Window();
    auto* content = Gtk::make_managed<Gtk::Box>();
    window->set_child(*content);
    window->present();
    ASSERT_TRUE(ui::testing::runUntil([content] { return content->get_mapped(); }));
    ReaderInput reader(*content, true, turning(), input_);
    EXPECT_EQ(input_.screens().size(), 1u);
    // Destroying the window unmaps and finalizes the content before the delete returns.
    window->close();
    delete window;
    EXPECT_TRUE(input_.screens().empty());
    EXPECT_FALSE(reader.shortcuts());
    reader.update(true, turning());
    EXPECT_TRUE(input_.screens().empty());
}

}  // namespace
}  // namespace quillary::page_turn::reader_input_test
