#pragma once

// A listing widget in a window of its own for the display tests: under a header bar that holds
// its "More" button, as the library window places it, or alone.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/shell/listing/model/tests/listing_fixture.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/listing/view/tests/cover_flow_strip.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {

struct ListingWindowOptions {
    const char* title = nullptr;  // none: the widget alone, without a header bar
    int width = 720;
    int height = 480;
    ListingViews views{};  // the views later parts provide; none by default
};

class ListingWindow {
public:
    ListingWindow() = default;
    ListingWindow(const ListingWindow&) = delete;
    ListingWindow& operator=(const ListingWindow&) = delete;
    ~ListingWindow() { close(); }

    // Presents the widget over `listing` and waits until it is mapped.
    BookListingWidget& show(BookListing& listing, const ListingWindowOptions& options) {
        window = new Gtk::Window();
        window->set_default_size(options.width, options.height);
        ListingViews views = options.views;
        if (!views.coverFlow) views.coverFlow = &makeCoverFlowStrip;
        widget = Gtk::make_managed<BookListingWidget>(listing, *window, views);
        if (options.title) {
            auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
            GtkWidget* header = adw_header_bar_new();
            adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new(options.title, nullptr));
            column->append(*Glib::wrap(header));
            adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(widget->moreMenuButton().gobj()));
            column->append(*widget);
            window->set_child(*column);
        } else {
            window->set_child(*widget);
        }
        window->present();
        ui::testing::runUntil([&] { return widget->get_mapped(); });
        return *widget;
    }

    // Destroys the window, giving GTK a moment to finish with it before it is freed.
    void close() {
        if (!window) return;
        window->destroy();
        ui::testing::runFor(std::chrono::milliseconds(50));
        delete window;
        window = nullptr;
        widget = nullptr;
    }

    Gtk::Window* window = nullptr;
    BookListingWidget* widget = nullptr;
};

// A listing test with a window: accessible properties come from GTK's test back end, not the
// desktop's bus (a bus shared with other sessions may come and go while these tests run, and each
// lost connection logs a critical); the window closes before the fixture ends the cover loads.
class ListingWindowTest : public ListingFixture {
protected:
    void SetUp() override {
        setenv("GTK_A11Y", "test", 0);
        ui::testing::useDisplay();
    }
    void TearDown() override {
        host_.close();
        ListingFixture::TearDown();
    }

    ListingWindow host_;
};

// Draws a shown window into `file`, in $QUILLARY_SCREENS_DIR when set (else a scratch folder).
inline void screenshot(Gtk::Window& window, const char* file) {
    test_support::TemporaryFolder scratch{"quillary-listing-screens"};
    const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
    const std::filesystem::path folder = screens ? std::filesystem::path(screens) : scratch.path();
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(ui::testing::renderToPNG(window, folder / file));
}

}  // namespace quillary::shell::testing
