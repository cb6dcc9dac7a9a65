// The finish celebration's card and the download control under the virtual display, on the real
// store: the card over a window, taking no clicks and going after its time; the control's own
// "Remove Download?" alert.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "app/library_store/tests/download_fixture.h"
#include "app/library_views/download_book_button.h"
#include "app/library_views/finish_celebration_view.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views::finish_download_window_test {
namespace {

namespace fs = std::filesystem;
using library_store::testing::bookUUID;
using namespace std::chrono_literals;

std::optional<fs::path> screenshotsFolder() {
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) return fs::path(folder);
    return std::nullopt;
}

void screenshot(Gtk::Window& window, const char* name) {
    if (const std::optional<fs::path> folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        EXPECT_TRUE(ui::testing::renderToPNG(window, *folder / name));
    }
}

using ui::testing::shownWindowNamed;

class FinishDownloadWindowTest : public library_store::testing::DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        ui::testing::useDisplay();
    }
    void TearDown() override {
        if (window_) {
            window_->hide();
            delete window_;
            window_ = nullptr;
        }
        ui::testing::runFor(20ms);
        EXPECT_EQ(ui::testing::loggedProblems(), 0) << "no GTK critical or warning";
        DownloadFixture::TearDown();
    }

    Gtk::Window& show(Gtk::Widget& child, int width, int height) {
        window_ = new Gtk::Window();
        window_->set_default_size(width, height);
        window_->set_child(child);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return child.get_mapped() && child.get_width() > 0; }));
        return *window_;
    }

    Gtk::Window* window_ = nullptr;
};

TEST_F(FinishDownloadWindowTest, TheCardShowsOverTheContentTakesNoClicksAndGoesAfterItsTime) {
    RecordingAnnouncer announcer;
    auto model = std::make_shared<FinishCelebrationModel>(main_, announcer);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* beneath = Gtk::make_managed<Gtk::Button>("The reader's page");
    beneath->set_name("beneath");
    overlay->set_child(*beneath);
    auto* celebration = Gtk::make_managed<FinishCelebrationView>(model);
    overlay->add_overlay(*celebration);
    Gtk::Window& window = show(*overlay, 640, 480);

    model->setMoment(library_store::FinishMoment{UUID::random(), 12});
    main_.runReady();
    ASSERT_NE(celebration->card(), nullptr);
    screenshot(window, "celebration-start.png");
    EXPECT_TRUE(ui::testing::runUntil([&] { return celebration->card()->get_opacity() >= 0.99; }));
    ui::testing::runFor(600ms);  // the spring settles
    screenshot(window, "celebration-shown.png");
    EXPECT_EQ(announcer.announcements, std::vector<std::string>{"Finished. Finished books: 12"});

    // Picking at the card's centre finds the widget beneath.
    const double x = window.get_width() / 2.0;
    const double y = window.get_height() / 2.0;
    Gtk::Widget* picked = window.pick(x, y);
    ASSERT_NE(picked, nullptr);
    EXPECT_TRUE(picked == beneath || picked->is_ancestor(*beneath)) << picked->get_name();
    EXPECT_FALSE(celebration->get_can_target());

    main_.advance(1600ms);
    EXPECT_EQ(model->moment().get(), std::nullopt);
    EXPECT_NE(celebration->card(), nullptr) << "it fades out first";
    EXPECT_TRUE(ui::testing::runUntil([&] { return celebration->card() == nullptr; }));
    screenshot(window, "celebration-gone.png");
}

TEST_F(FinishDownloadWindowTest, UnmarkingRemovesTheCardAtOnceAndANewMomentReplacesIt) {
    RecordingAnnouncer announcer;
    auto model = std::make_shared<FinishCelebrationModel>(main_, announcer);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_child(*Gtk::make_managed<Gtk::Button>("page"));
    auto* celebration = Gtk::make_managed<FinishCelebrationView>(model);
    overlay->add_overlay(*celebration);
    show(*overlay, 480, 360);

    model->setMoment(library_store::FinishMoment{UUID::random(), 1});
    model->setMoment(library_store::FinishMoment{UUID::random(), 2});
    ASSERT_NE(celebration->card(), nullptr);
    // The card of the newer moment (the old one's memory may be reused, so compare what it shows).
    auto* count = dynamic_cast<Gtk::Label*>(celebration->card()->get_last_child());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->get_text(), "Finished books: 2");
    int cards = 0;
    for (Gtk::Widget* child = celebration->get_first_child(); child; child = child->get_next_sibling()) ++cards;
    EXPECT_EQ(cards, 1);
    model->setMoment(std::nullopt);
    EXPECT_EQ(celebration->card(), nullptr);
    EXPECT_EQ(celebration->get_first_child(), nullptr);
}

TEST_F(FinishDownloadWindowTest, WithAnimationsOffTheCardFadesInAndOut) {
    const Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
    const bool animations = settings->property_gtk_enable_animations().get_value();
    settings->property_gtk_enable_animations() = false;
    RecordingAnnouncer announcer;
    auto model = std::make_shared<FinishCelebrationModel>(main_, announcer);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_child(*Gtk::make_managed<Gtk::Button>("page"));
    auto* celebration = Gtk::make_managed<FinishCelebrationView>(model);
    overlay->add_overlay(*celebration);
    show(*overlay, 480, 360);

    model->setMoment(library_store::FinishMoment{UUID::random(), 3});
    ASSERT_NE(celebration->card(), nullptr);
    EXPECT_EQ(celebration->card()->get_opacity(), 0) << "the fade starts from nothing";
    EXPECT_TRUE(ui::testing::runUntil([&] { return celebration->card()->get_opacity() >= 0.99; }))
        << "libadwaita would jump to the end; the fade runs on its own";
    main_.advance(1600ms);
    EXPECT_TRUE(ui::testing::runUntil([&] { return celebration->card() == nullptr; }));
    settings->property_gtk_enable_animations() = animations;
}

TEST_F(FinishDownloadWindowTest, WithoutARemovalRequestTheButtonOpensItsOwnAlert) {
    library_store::LibraryStore& store = downloadStore(uploadedLibrary(1));
    catalog::Book book = store.catalog().books[0];
    auto* button = Gtk::make_managed<DownloadBookButton>(store, book, nullptr);
    Gtk::Window& window = show(*button, 360, 120);
    EXPECT_TRUE(button->get_visible());
    EXPECT_TRUE(button->button().get_sensitive());
    screenshot(window, "download-button.png");

    g_signal_emit_by_name(button->button().gobj(), "clicked");
    EXPECT_TRUE(button->model()->confirming.get());
    Gtk::Window* alert = nullptr;
    EXPECT_TRUE(ui::testing::runUntil([&] { return (alert = shownWindowNamed("alert")) != nullptr; }));
    ASSERT_NE(alert, nullptr);
    ui::testing::runFor(100ms);
    screenshot(*alert, "download-remove-alert.png");
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert->gobj()), "response1");  // "Cancel"
    EXPECT_TRUE(ui::testing::runUntil([&] { return !button->model()->confirming.get(); }));
    main_.runReady();
    EXPECT_TRUE(filesInPlace(book.id));
}

}  // namespace
}  // namespace quillary::library_views::finish_download_window_test
