#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <any>

#include "platform/ui/binding.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/lookup_names.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/texts.h"

namespace quillary::ui {
namespace {

class UIBinding : public ::testing::Test {
protected:
    void SetUp() override { testing::useDisplay(); }
};

TEST_F(UIBinding, AWidgetFollowsItsPropertyWhileItLives) {
    Property<std::string> title{"First"};
    auto* label = new Gtk::Label();
    bindProperty<std::string>(*label, title, [label](const std::string& value) { setPlainText(*label, value); });
    EXPECT_EQ(label->get_text(), "First");
    title = "Second <i>x</i>";
    EXPECT_EQ(label->get_text(), "Second <i>x</i>");
    int calls = 0;
    auto* counted = new Gtk::Label();
    bindProperty<std::string>(*counted, title, [&calls](const std::string&) { ++calls; });
    EXPECT_EQ(calls, 1);
    delete counted;
    title = "Third";  // the deleted widget's binding has ended
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(label->get_text(), "Third");
    delete label;
    title = "Fourth";
}

TEST_F(UIBinding, FocusedValuesAreTheActiveWindowsOwn) {
    auto& focused = FocusedValues::shared();
    auto first = std::make_unique<Gtk::Window>();
    auto second = std::make_unique<Gtk::Window>();
    focused.publish(*first, "printBook", std::string("first"));
    EXPECT_EQ(focused.value<std::string>("printBook"), "first");
    focused.publish(*second, "findInList", 2);
    focused.windowActivated(first.get());
    EXPECT_EQ(focused.value<std::string>("printBook"), "first");
    EXPECT_FALSE(focused.has("findInList"));
    focused.windowActivated(second.get());
    EXPECT_FALSE(focused.value<std::string>("printBook"));
    EXPECT_EQ(focused.value<int>("findInList"), 2);
    EXPECT_FALSE(focused.value<std::string>("findInList")) << "a value of another type reads as none";
    const auto before = focused.generation.get();
    focused.publish(*second, "findInList", std::any());
    EXPECT_FALSE(focused.has("findInList"));
    EXPECT_GT(focused.generation.get(), before);
    // A window's values go with it.
    second.reset();
    EXPECT_EQ(focused.activeWindow(), first.get());
    EXPECT_EQ(focused.value<std::string>("printBook"), "first");
    first.reset();
    EXPECT_EQ(focused.activeWindow(), nullptr);
    EXPECT_FALSE(focused.has("printBook"));
}

// A lookup name finds a widget as its widget name would, without being its style id; taken away,
// the widget answers to its widget name again.
TEST_F(UIBinding, ALookupNameFindsAWidgetWithoutBeingItsStyleID) {
    Gtk::Box box;
    auto* label = Gtk::make_managed<Gtk::Label>("A");
    label->set_name("cell");
    box.append(*label);
    EXPECT_EQ(lookupName(*label), "cell");
    setLookupName(*label, "cell-42");
    EXPECT_EQ(lookupName(*label), "cell-42");
    EXPECT_EQ(std::string(label->get_name()), "cell") << "the widget name, its CSS id, stays";
    EXPECT_EQ(testing::findByName(box, "cell-42"), label);
    EXPECT_EQ(testing::findByName(box, "cell"), nullptr);
    setLookupName(*label, "");
    EXPECT_EQ(testing::findByName(box, "cell-42"), nullptr);
    EXPECT_EQ(testing::findByName(box, "cell"), label);
}

}  // namespace
}  // namespace quillary::ui
