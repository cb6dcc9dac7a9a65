#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/alerts.h"
#include "platform/ui/animations.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/toasts.h"

namespace quillary::ui {
namespace {

using namespace std::chrono_literals;

Gtk::Window* dialogsTestToplevel(const char* name) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (window->get_name() == name && window->get_visible()) return window;
    return nullptr;
}

class UIDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        testing::useDisplay();
        parent_ = std::make_unique<Gtk::Window>();
        parent_->set_default_size(320, 240);
        parent_->present();
        ASSERT_TRUE(testing::runUntil([this] { return parent_->get_mapped(); }));
    }
    void TearDown() override {
        parent_.reset();
        testing::runFor(20ms);
    }
    std::unique_ptr<Gtk::Window> parent_;
};

Alert dialogsTestAlert(int* deleted, int* kept) {
    return {"Delete “%@ <b>x</b>”?",
            "The file <i>stays</i>.",
            {{"Delete", ButtonRole::destructive, [deleted] { ++*deleted; }},
             {"Keep", ButtonRole::cancel, [kept] { ++*kept; }}}};
}

TEST_F(UIDialogs, AnAlertClosedWithEscapeWritesFalse) {
    Property<bool> presented{false};
    int deleted = 0, kept = 0;
    bindAlert(*parent_, PresentedValue::of(presented), [&] { return dialogsTestAlert(&deleted, &kept); });
    EXPECT_FALSE(dialogsTestToplevel("alert"));
    presented = true;
    Gtk::Window* alert = nullptr;
    ASSERT_TRUE(testing::runUntil([&] { return (alert = dialogsTestToplevel("alert")) != nullptr; }));
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert->gobj())), "Delete “%@ <b>x</b>”?");
    EXPECT_FALSE(adw_message_dialog_get_body_use_markup(ADW_MESSAGE_DIALOG(alert->gobj())));
    ASSERT_TRUE(testing::pressEscape(*alert));
    EXPECT_TRUE(testing::runUntil([&] { return !presented.get() && !dialogsTestToplevel("alert"); }));
    // Escape answers the cancel button.
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(deleted, 0);
}

// The button labelled `label` under `root`, depth first.
GtkWidget* dialogsTestButton(GtkWidget* root, const std::string& label) {
    if (GTK_IS_BUTTON(root) && gtk_button_get_label(GTK_BUTTON(root)) &&
        label == gtk_button_get_label(GTK_BUTTON(root)))
        return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = dialogsTestButton(child, label)) return found;
    return nullptr;
}

TEST_F(UIDialogs, AnAlertOverADerivedValueIgnoresEscapeAndCloseAndGoesWithItsButton) {
    Property<int> waiting{0};
    int deleted = 0, kept = 0;
    PresentedValue derived{[&] { return waiting.get() > 0; },
                           [&](std::function<void()> changed) {
                               return waiting.observe([changed = std::move(changed)](const int&) { changed(); });
                           },
                           nullptr};
    bindAlert(*parent_, std::move(derived), [&] {
        Alert alert = dialogsTestAlert(&deleted, &kept);
        alert.buttons[0].action = [&] {
            ++deleted;
            waiting = 0;
        };
        return alert;
    });
    waiting = 2;
    Gtk::Window* alert = nullptr;
    ASSERT_TRUE(testing::runUntil([&] { return (alert = dialogsTestToplevel("alert")) != nullptr; }));
    ASSERT_TRUE(testing::pressEscape(*alert));
    gtk_window_close(alert->gobj());
    testing::runFor(50ms);
    EXPECT_EQ(dialogsTestToplevel("alert"), alert);
    EXPECT_EQ(waiting.get(), 2);
    EXPECT_EQ(kept + deleted, 0) << "a dismissal answered a button";

    GtkWidget* button = dialogsTestButton(GTK_WIDGET(alert->gobj()), "Delete");
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button, "clicked");
    EXPECT_TRUE(testing::runUntil([&] { return !dialogsTestToplevel("alert"); }));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(waiting.get(), 0);
}

TEST_F(UIDialogs, AnAlertDrawsCancelFirstAndScrollsItsDetailsWithinHalfTheParent) {
    Property<bool> presented{false};
    int deleted = 0, kept = 0;
    bindAlert(*parent_, PresentedValue::of(presented), [&] {
        Alert alert = dialogsTestAlert(&deleted, &kept);
        for (int line = 0; line < 200; ++line) alert.details += "file " + std::to_string(line) + ".pdf\n";
        return alert;
    });
    presented = true;
    Gtk::Window* alert = nullptr;
    ASSERT_TRUE(testing::runUntil([&] { return (alert = dialogsTestToplevel("alert")) != nullptr; }));
    ASSERT_TRUE(testing::runUntil([&] { return alert->get_mapped() && alert->get_height() > 0; }));
    std::vector<std::string> labels;
    // The dialog keeps a second, hidden row of its buttons for narrow screens.
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
        if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_mapped())
            labels.push_back(button->get_label());
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) visit(*child);
    };
    visit(*alert);
    EXPECT_EQ(labels, (std::vector<std::string>{"Keep", "Delete"}));
    auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(testing::findByName(*alert, "alert-details-scroll"));
    ASSERT_TRUE(scrolled);
    EXPECT_EQ(scrolled->get_max_content_height(), 120);  // half of 240
    auto* details = dynamic_cast<Gtk::Label*>(testing::findByName(*alert, "alert-details"));
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->get_selectable());
    EXPECT_FALSE(details->get_use_markup());
    testing::runFor(50ms);
    EXPECT_LT(scrolled->get_height(), 200);
    ASSERT_TRUE(testing::pressEscape(*alert));
    EXPECT_TRUE(testing::runUntil([&] { return !presented.get() && !dialogsTestToplevel("alert"); }));
    EXPECT_EQ(kept, 1);
}

TEST_F(UIDialogs, AnAlertButtonRunsItsActionAndAnOutsideWriteCloses) {
    Property<std::optional<int>> request;
    int deleted = 0, kept = 0;
    bindAlert(*parent_, PresentedValue::of(request), [&] { return dialogsTestAlert(&deleted, &kept); });
    request = 7;
    Gtk::Window* alert = nullptr;
    ASSERT_TRUE(testing::runUntil([&] { return (alert = dialogsTestToplevel("alert")) != nullptr; }));
    EXPECT_EQ(adw_message_dialog_get_response_appearance(ADW_MESSAGE_DIALOG(alert->gobj()), "response0"),
              ADW_RESPONSE_DESTRUCTIVE);
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert->gobj()), "response0");
    EXPECT_TRUE(testing::runUntil([&] { return !request.get().has_value() && !dialogsTestToplevel("alert"); }));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(kept, 0);

    request = 8;
    ASSERT_TRUE(testing::runUntil([&] { return dialogsTestToplevel("alert") != nullptr; }));
    request = std::nullopt;
    EXPECT_TRUE(testing::runUntil([&] { return !dialogsTestToplevel("alert"); }));
    EXPECT_EQ(deleted + kept, 1) << "closing from outside answers nothing";
}

// Windows whose frames take longer to draw than a frame lasts (a spinner on a slow renderer) keep
// GTK's paint source, at G_PRIORITY_HIGH_IDLE + 20, ready at every turn of the loop: an answered
// alert still goes.
TEST_F(UIDialogs, AnAnsweredAlertGoesWhileFramesAreAlwaysDue) {
    Property<bool> presented{false};
    int deleted = 0, kept = 0;
    bindAlert(*parent_, PresentedValue::of(presented), [&] { return dialogsTestAlert(&deleted, &kept); });
    presented = true;
    Gtk::Window* alert = nullptr;
    ASSERT_TRUE(testing::runUntil([&] { return (alert = dialogsTestToplevel("alert")) != nullptr; }));
    int frames = 0;
    GSource* drawing = g_idle_source_new();
    g_source_set_priority(drawing, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(
        drawing,
        +[](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &frames, nullptr);
    g_source_attach(drawing, nullptr);
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert->gobj()), "response1");
    EXPECT_FALSE(presented.get());
    EXPECT_TRUE(testing::runUntil([&] { return !dialogsTestToplevel("alert"); }, 2s));
    EXPECT_TRUE(testing::runUntil([&] { return frames > 0; }));
    g_source_destroy(drawing);
    g_source_unref(drawing);
    EXPECT_EQ(kept, 1);
}

TEST_F(UIDialogs, EveryDismissalOfASheetWritesFalse) {
    Property<bool> presented{false};
    std::function<void()> dismissSheet;
    bindSheet(*parent_, PresentedValue::of(presented), {"Edit Collection", 400, 300},
              [&](std::function<void()> dismiss) {
                  dismissSheet = dismiss;
                  auto* label = Gtk::make_managed<Gtk::Label>("Content");
                  label->set_name("sheetContent");
                  return label;
              });
    Gtk::Window* sheet = nullptr;
    for (int round = 0; round < 3; ++round) {
        presented = true;
        ASSERT_TRUE(testing::runUntil([&] { return (sheet = dialogsTestToplevel("sheet")) != nullptr; }));
        EXPECT_TRUE(sheet->get_modal());
        EXPECT_TRUE(testing::findByName(*sheet, "sheetContent"));
        if (round == 0) {
            ASSERT_TRUE(testing::pressEscape(*sheet));
        }
        if (round == 1) sheet->close();
        if (round == 2) dismissSheet();
        EXPECT_TRUE(testing::runUntil([&] { return !presented.get() && !dialogsTestToplevel("sheet"); })) << round;
    }
    presented = true;
    ASSERT_TRUE(testing::runUntil([&] { return dialogsTestToplevel("sheet") != nullptr; }));
    presented = false;
    EXPECT_TRUE(testing::runUntil([&] { return !dialogsTestToplevel("sheet"); }));
}

TEST_F(UIDialogs, AToastShowsAndTimesOut) {
    auto* content = Gtk::make_managed<Gtk::Label>("Library");
    ToastOverlay toasts(*content);
    parent_->set_child(toasts.widget());
    bool dismissed = false;
    toasts.show("Saved “<b>x</b>”", 1, [&] { dismissed = true; });
    const auto shownToast = [&] {
        for (Gtk::Widget* child = toasts.widget().get_first_child(); child; child = child->get_next_sibling())
            if (std::string(gtk_widget_get_css_name(child->gobj())) == "toast") return true;
        return false;
    };
    EXPECT_TRUE(testing::runUntil(shownToast, 2s));
    EXPECT_FALSE(dismissed);
    EXPECT_TRUE(testing::runUntil([&] { return dismissed; }, 5s));
    EXPECT_TRUE(testing::runUntil([&] { return !shownToast(); }, 3s));
}

TEST_F(UIDialogs, AnAnimationWithAnimationsOffLandsAtOnce) {
    auto settings = Gtk::Settings::get_default();
    auto* content = Gtk::make_managed<Gtk::Label>("Moving");
    parent_->set_child(*content);
    ASSERT_TRUE(testing::runUntil([&] { return content->get_mapped(); }));
    settings->property_gtk_enable_animations() = false;
    double last = -1;
    int done = 0;
    auto timed = Animation::timed(*content, 0, 1, 10, Easing::easeOut, {[&](double v) { last = v; }, [&] { ++done; }});
    timed->play();
    EXPECT_TRUE(timed->finished());
    EXPECT_EQ(last, 1);
    EXPECT_EQ(done, 1);
    auto spring = Animation::spring(*content, 0.3, 1, 0.4, 0.55, {[&](double v) { last = v; }, [&] { ++done; }});
    spring->play();
    EXPECT_TRUE(spring->finished());
    EXPECT_EQ(last, 1);
    EXPECT_EQ(done, 2);

    // With animations on, a mapped widget's animation runs on its frame clock.
    settings->property_gtk_enable_animations() = true;
    auto running =
        Animation::timed(*content, 0, 1, 0.2, Easing::linear, {[&](double v) { last = v; }, [&] { ++done; }});
    running->play();
    EXPECT_FALSE(running->finished());
    EXPECT_TRUE(testing::runUntil([&] { return running->finished(); }, 3s));
    EXPECT_EQ(running->value(), 1);
    EXPECT_EQ(done, 3);
}

}  // namespace
}  // namespace quillary::ui
