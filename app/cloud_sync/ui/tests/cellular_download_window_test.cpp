// "Download Using Mobile Data?" in the running application's library window, the slot filled as
// the application entry fills it, over a host that counts the passes asked for.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "app/cloud_sync/tests/support/failing_sync_host.h"
#include "app/cloud_sync/ui/cellular_download_alert.h"
#include "app/library_store/library_store.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "base/async/cancellation.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/model/byte_count.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::cloud_sync::cellular_download_window_test {
namespace {

namespace fs = std::filesystem;

// Matches the widget name, not the title. Hidden windows are skipped, so the steps below can read
// null as "the alert is gone" even if a hidden window of that name still exists.
Gtk::Window* shownWindowNamed(const char* name) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (window->get_name() == name && window->get_visible()) return window;
    return nullptr;
}

// The button labelled `label` under `root`, depth first.
GtkWidget* buttonLabelled(GtkWidget* root, const std::string& label) {
    // A button without a text label returns a null label, hence the check before comparing. A
    // button that doesn't match still has its children searched.
    if (GTK_IS_BUTTON(root)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(root));
        if (text && label == text) return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = buttonLabelled(child, label)) return found;
    return nullptr;
}

// The store's host, its syncNow counted and ended as cancelled (quietly: no cloud here).
struct CountingHost {
    // Members are initialized in declaration order, so inner must stay declared above counting,
    // which is built from it. The call named in the list ends with the given exception, and the
    // test reads the recorded names back through failures().
    explicit CountingHost(library_store::LibraryStore& store)
        : inner(store), counting(inner, {"syncNow"}, std::make_exception_ptr(Cancelled())) {}
    StoreSyncHost inner;
    testing::FailingSyncHost counting;
};

// Fixed ids, so the books saved in the catalog and the downloads asked for later are the same
// ones.
const UUID firstBook = *UUID::parse("00000000-0000-4000-8000-000000000001");
const UUID secondBook = *UUID::parse("00000000-0000-4000-8000-000000000002");

// The digest is one character repeated to the 64 hex digits of a SHA-256, and the chunk list stays
// empty, as no content is fetched. The 40,000,000 bytes come back in the expected alert text.
catalog::SyncAsset largeAsset(char digit) { return {std::string(64, digit), 40'000'000, catalog::BookFormat::pdf, {}}; }

// A timer inside the application's main loop walks through the steps: an original is refused on
// mobile data, the alert survives Escape and a close request, Download approves it, a second book
// raises the alert again, and Wi-Fi withdraws it. The expectations on what was gathered follow
// once the loop has ended.
TEST(CellularDownloadWindowTest, ShownWhilePendingAnsweredByItsButtonsOnly) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-cellular-download-window");
    // Set before the application is created, so its data and settings land in the temporary folder
    // and not in those of the person running the test.
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const fs::path root = folder.path() / "data" / "Quillary";
    {
        // Saved before the application starts, so the library it loads already holds both books;
        // the alert text names the first by its title.
        catalog::Catalog library;
        for (const auto& [id, title] : {std::pair{firstBook, "The Waves"}, std::pair{secondBook, "Orlando"}})
            library.books.push_back(catalog::Book::create(
                id, title, "Virginia Woolf", 120, {}, catalog::BookFormat::pdf, std::nullopt, FixedClock(Date(7e8))));
        library.normalizeArrangements();
        catalog::CatalogDatabase(root).save(library);
    }
    shell::ShellSlots& slots = shell::shellSlots();
    std::shared_ptr<CountingHost> host;
    // As app/shell/main.cpp fills it, over the counting host.
    slots.cellularDownloadConfirmation.fill([&](Gtk::Window& window, library_store::LibraryStore& store) {
        host = std::make_shared<CountingHost>(store);
        // Shares ownership of the whole CountingHost while pointing at its counting member, so
        // inner and counting both live as long as the confirmation holds the seam.
        std::shared_ptr<LibrarySyncHost> seam(host, &host->counting);
        bindCellularDownloadConfirmation(window,
                                         std::make_shared<CellularDownloadConfirmation>(seam, store.mainExecutor()));
    });
    shell::installStandIns(slots);

    auto app = shell::QuillaryApp::create();
    // Without this flag, an instance already running under the same application id would take over
    // the activation, and no window would open in this process.
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    // Steps run in this order, but escaped jumps straight to done when the alert or its button is
    // missing.
    enum class Step { loading, shown, escaped, downloaded, shownAgain, wifi, done };
    Step step = Step::loading;
    std::string heading;
    std::string body;
    bool stayedUp = false;
    bool timedOut = false;
    // Belongs to the application's library. It is set in the loading step, before any later step
    // reads it, and must not be used once the application is gone.
    CellularDownloads* downloads = nullptr;
    // Returning true keeps the timer running. Each step acts at most once and then returns, so the
    // main loop can carry out the effects before the next tick looks at them.
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            switch (step) {
                case Step::loading: {
                    if (!app->scenes() || app->get_windows().empty()) return true;
                    library_store::LibraryStore& library = app->scenes()->library();
                    // A set host shows that the slot has run, so the confirmation is already bound
                    // when the first download is refused.
                    if (!library.isReady().get() || !host) return true;
                    EXPECT_FALSE(shownWindowNamed("alert"));
                    downloads = &library.cellularDownloads();
                    downloads->setNetwork(CellularDownloads::Network::cellular);
                    // The refusal also leaves the book pending, which is what brings the alert up.
                    EXPECT_FALSE(downloads->shouldDownload(firstBook, largeAsset('a')));
                    step = Step::shown;
                    return true;
                }
                case Step::shown: {
                    Gtk::Window* alert = shownWindowNamed("alert");
                    // Visible is not enough: the picture and the key press need a window that is
                    // mapped.
                    if (!alert || !alert->get_mapped()) return true;
                    heading = adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert->gobj()));
                    body = adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(alert->gobj()));
                    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOTS")) {
                        fs::create_directories(screenshots);
                        ui::testing::renderToPNG(*alert, fs::path(screenshots) / "cellular-download-alert.png");
                    }
                    // Escape, then a close request as the window manager makes it.
                    EXPECT_TRUE(ui::testing::pressEscape(*alert));
                    gtk_window_close(alert->gobj());
                    step = Step::escaped;
                    return true;
                }
                case Step::escaped: {
                    Gtk::Window* alert = shownWindowNamed("alert");
                    // Looked at one tick after Escape and the close request, so a withdrawal would
                    // have taken effect by now. The book must still be pending and no pass asked
                    // for, since neither gesture counts as an answer.
                    stayedUp = alert && !downloads->pending.get().empty() && host->counting.failures().empty();
                    if (!alert) {
                        step = Step::done;
                        return true;
                    }
                    GtkWidget* download = buttonLabelled(GTK_WIDGET(alert->gobj()), "Download");
                    EXPECT_TRUE(download);
                    if (!download) {
                        step = Step::done;
                        return true;
                    }
                    g_signal_emit_by_name(download, "clicked");
                    step = Step::downloaded;
                    return true;
                }
                case Step::downloaded: {
                    // Waits for both effects of the button, the alert gone and a pass asked for.
                    // If either never comes, the guard timer ends the run.
                    if (shownWindowNamed("alert") || host->counting.failures().empty()) return true;
                    EXPECT_EQ(downloads->approved.get().count(firstBook), 1u);
                    // Approval covers only the first book, so another one on mobile data is
                    // refused and must raise the alert anew.
                    EXPECT_FALSE(downloads->shouldDownload(secondBook, largeAsset('b')));
                    step = Step::shownAgain;
                    return true;
                }
                case Step::shownAgain: {
                    Gtk::Window* alert = shownWindowNamed("alert");
                    if (!alert || !alert->get_mapped()) return true;
                    // Nobody answers this second alert; the change of network alone has to take it
                    // down.
                    downloads->setNetwork(CellularDownloads::Network::wifi);
                    step = Step::wifi;
                    return true;
                }
                case Step::wifi:
                    if (shownWindowNamed("alert")) return true;
                    step = Step::done;
                    app->activate_action("quit");
                    return false;
                // Reached only when the escaped step gave up, as the wifi step ends the timer
                // itself.
                case Step::done: app->activate_action("quit"); return false;
            }
            return false;
        },
        50);
    // Keeps a stuck step from hanging the run: after 90 seconds the loop is quit, and the failure
    // message gives the step as a number, for example 4 for shownAgain, counting from loading as
    // 0.
    sigc::connection guard = Glib::signal_timeout().connect(
        [&] {
            timedOut = true;
            app->quit();
            return false;
        },
        90'000);
    const int status = app->run(0, nullptr);
    // Both callbacks capture locals by reference, so neither may fire after this point.
    poll.disconnect();
    guard.disconnect();
    // Copied before the host is released; the host is null if the slot was never called.
    std::vector<std::string> passes = host ? host->counting.failures() : std::vector<std::string>{};
    // The slots outlive this test, and the function put in above refers to its local host.
    slots.cellularDownloadConfirmation.fill(nullptr);
    app.reset();
    host.reset();

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut) << "stopped at step " << static_cast<int>(step);
    EXPECT_EQ(step, Step::done);
    EXPECT_EQ(heading, "Download Using Mobile Data?");
    EXPECT_EQ(body,
              "1 book\n\nThe original book files will use mobile data.\nThe Waves\n" + ui::byteCountText(40'000'000));
    EXPECT_TRUE(stayedUp) << "Escape or a close request took the alert away";
    // Exactly one pass, from the Download button: Escape, the close request and the switch to
    // Wi-Fi must add none.
    EXPECT_EQ(passes, std::vector<std::string>{"syncNow"});
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::cloud_sync::cellular_download_window_test
