// showLibraryWindow over fake windows: unshown GTK windows in a fake order, their minimised state
// and the application's visibility given by the test.

#include "app/automation/show_library_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include <gtkmm/window.h>

#include "app/shell/library_view.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::automation::show_library_window_test {
namespace {

// Checks which outcome showLibraryWindow picks and which callbacks it uses to get there. A test
// fills a FakeWindows with an order, a minimised set, a count and a visibility flag, passes its
// places() to the function, then reads back what was restored and how many windows were opened.
// The first entry in the order plays the front window.
class FakeWindowOrder : public shell::LibraryWindowOrder {
public:
    std::vector<Gtk::Window*> windows;
    std::vector<Gtk::Window*> libraryWindows() const override { return windows; }
};

// Inputs and recorded effects sit in one object, so a test can set the state before the call and
// inspect it after.
struct FakeWindows {
    FakeWindowOrder order;
    std::set<Gtk::Window*> minimized;
    std::vector<Gtk::Window*> restored;
    bool anyVisible = false;
    int count = 0;
    int opened = 0;

    // The callbacks capture this and the order is passed by pointer, so the FakeWindows must
    // outlive the returned places.
    LibraryWindowPlaces places() {
        LibraryWindowPlaces places;
        places.order = &order;
        places.isMinimized = [this](Gtk::Window& window) { return minimized.count(&window) > 0; };
        places.unminimize = [this](Gtk::Window& window) {
            restored.push_back(&window);
            // Dropping the window from the set makes a later isMinimized answer false, as a real
            // restore would.
            minimized.erase(&window);
        };
        places.anyWindowVisible = [this] { return anyVisible; };
        places.openWindowCount = [this] { return count; };
        // Opening just counts: neither the order nor count changes.
        places.openLibraryWindow = [this] { ++opened; };
        return places;
    }
};

class ShowLibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTK needs a display before a window can be constructed, so this comes first.
        ui::testing::useDisplay();
        front_ = std::make_unique<Gtk::Window>();
        back_ = std::make_unique<Gtk::Window>();
    }
    std::unique_ptr<Gtk::Window> front_;
    std::unique_ptr<Gtk::Window> back_;
};

TEST_F(ShowLibraryWindowTest, AMinimisedFrontLibraryWindowIsRestoredAndNothingOpens) {
    FakeWindows fake;
    fake.order.windows = {front_.get(), back_.get()};
    fake.minimized = {front_.get(), back_.get()};
    EXPECT_EQ(showLibraryWindow(fake.places()), ShowLibraryWindowOutcome::restored);
    // Comparing the whole list also proves that the back window, minimised too, was not touched
    // and that the front one was restored once.
    EXPECT_EQ(fake.restored, std::vector<Gtk::Window*>{front_.get()});
    EXPECT_EQ(fake.opened, 0);
}

TEST_F(ShowLibraryWindowTest, AShownFrontLibraryWindowIsLeftAsItIs) {
    FakeWindows fake;
    fake.order.windows = {front_.get(), back_.get()};
    fake.minimized = {back_.get()};  // only the front one counts
    EXPECT_EQ(showLibraryWindow(fake.places()), ShowLibraryWindowOutcome::leftAsItIs);
    EXPECT_TRUE(fake.restored.empty());
    EXPECT_EQ(fake.opened, 0);
}

TEST_F(ShowLibraryWindowTest, WithoutLibraryWindowsTheCountAndVisibilityDecide) {
    struct Case {
        const char* name;
        int count;
        bool anyVisible;
        ShowLibraryWindowOutcome outcome;
        int opened;
    };
    // The order stays empty in these cases. A count of 1 with something visible gives
    // alreadyOnScreen; taking away either one leads to one opening.
    const std::vector<Case> cases = {
        {"a library window on screen and a visible other window", 1, true, ShowLibraryWindowOutcome::alreadyOnScreen,
         0},
        {"counted but nothing visible", 1, false, ShowLibraryWindowOutcome::opened, 1},
        {"nothing counted, a visible settings window", 0, true, ShowLibraryWindowOutcome::opened, 1},
        {"no window at all", 0, false, ShowLibraryWindowOutcome::opened, 1},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A fresh fake per case keeps the opened counter from carrying over.
        FakeWindows fake;
        fake.count = entry.count;
        fake.anyVisible = entry.anyVisible;
        EXPECT_EQ(showLibraryWindow(fake.places()), entry.outcome);
        EXPECT_EQ(fake.opened, entry.opened);
    }
}

}  // namespace
}  // namespace quillary::automation::show_library_window_test
