// The settings form with the sync and storage panes under the virtual display, on the real store
// with the recording cloud service: the rows a server target and a folder target show, an applied
// password leaving its entry, the pushed review of conflicting edits closing itself after the last
// value is kept, and the storage section.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "app/common/cloud_sync/cloud_sync_status.h"
#include "app/common/cloud_sync/sync_target.h"
#include "app/library_store/tests/other_device.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "app/library_views/cloud_sync_settings_view.h"
#include "app/library_views/storage_settings_view.h"
#include "app/page_turn/reading_settings_panes.h"
#include "app/page_turn/reading_settings_view.h"
#include "platform/secrets/secret_store.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views::settings_panes_window_test {
namespace {

namespace fs = std::filesystem;
using cloud_sync::SyncTarget;
using library_store::LibraryStore;
using library_store::testing::bookIn;
using library_store::testing::bookUUID;
using library_store::testing::internals;
using namespace std::chrono_literals;

void screenshot(Gtk::Window& window, const char* name) {
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) {
        fs::create_directories(folder);
        EXPECT_TRUE(ui::testing::renderToPNG(window, fs::path(folder) / name));
    }
}

// Whether a label under `root` shows exactly `text`.
bool showsText(Gtk::Widget& root, const std::string& text) {
    if (GTK_IS_LABEL(root.gobj()) && text == gtk_label_get_text(GTK_LABEL(root.gobj()))) return true;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (showsText(*child, text)) return true;
    return false;
}

bool shown(Gtk::Widget& root, const char* name) {
    Gtk::Widget* widget = ui::testing::findByName(root, name);
    return widget && widget->get_mapped();
}

// Scrolls the settings page so that the widget named `name` starts at its top.
void scrollTo(Gtk::Window& window, const char* name) {
    Gtk::Widget* widget = ui::testing::findByName(window, name);
    if (!widget) return;
    GtkWidget* scroller = gtk_widget_get_ancestor(widget->gobj(), GTK_TYPE_SCROLLED_WINDOW);
    if (!scroller) return;
    double x = 0;
    double y = 0;
    GtkWidget* content = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller));
    if (!gtk_widget_translate_coordinates(widget->gobj(), content, 0, 0, &x, &y)) return;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    gtk_adjustment_set_value(adjustment, y - 12);
    ui::testing::runFor(100ms);
}

class SettingsPanesWindowTest : public library_store::testing::SyncFixture {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        page_turn::ReadingSettingsPanes& panes = page_turn::readingSettingsPanes();
        saved_ = panes;
        panes.cloudSync = [this](LibraryStore& library, const page_turn::SettingsNavigation& navigation) {
            return makeCloudSyncSettingsView(library, secrets_, main_, navigation);
        };
        panes.storage = [](LibraryStore& library) { return makeStorageSettingsView(library); };
        panes.agent = nullptr;
    }
    void TearDown() override {
        if (window_) {
            window_->hide();
            delete window_;
            window_ = nullptr;
        }
        ui::testing::runFor(20ms);
        main_.runReady();
        page_turn::readingSettingsPanes() = saved_;
        EXPECT_EQ(ui::testing::loggedProblems(), 0) << "no GTK critical or warning";
        SyncFixture::TearDown();
    }

    // The store's jobs and the display's events, until `done`.
    bool settle(const std::function<bool()>& done) {
        return ui::testing::runUntil([&] {
            main_.runReady();
            return done();
        });
    }

    Gtk::Window& showSettings(LibraryStore& store) {
        Gtk::Widget* form = page_turn::makeReadingSettingsView(store, [] {});
        window_ = new Gtk::Window();
        window_->set_name("settings");
        window_->set_default_size(620, 900);
        window_->set_child(*form);
        window_->present();
        EXPECT_TRUE(settle([&] { return form->get_mapped() && form->get_width() > 0; }));
        return *window_;
    }

    // Two books, the first with a title changed here and elsewhere at once; an orphan file.
    LibraryStore& conflictingStore() {
        LibraryStore& store = syncStore(syncLibrary(2));
        internals(store).cloud = cloud_;
        internals(store).cloudStatus = cloud_sync::CloudSyncStatus::current;
        library_store::testing::OtherDevice other(store.catalog());
        other.change([](catalog::Catalog& library) { bookIn(library, bookUUID(1))->title = "Theirs & <Co>"; });
        onMain([&] {
            store.updateCatalog(false, [](catalog::Catalog& library) { bookIn(library, bookUUID(1))->title = "Ours"; });
        });
        main_.runReady();
        run(store.mergeFetchedDocuments(other.documentsNewerThan(*store.catalog().syncState), {}));
        changeInMemory([](catalog::Catalog& library) { library.syncState->lastSuccess = Date(800'000'000.0); });
        std::ofstream(root_ / "Books" / (bookUUID(500).uuidString() + ".pdf")) << std::string(5'000, 'x');
        return store;
    }

    MemorySecretStore secrets_;
    page_turn::ReadingSettingsPanes saved_;
    Gtk::Window* window_ = nullptr;
};

TEST_F(SettingsPanesWindowTest, AServerTargetThenAFolderTargetAndThePushedReview) {
    const SyncTarget server = SyncTarget::server("https://dav.example.org/ann/Quillary/", "ann");
    cloud_sync::SyncTargetSettings(defaults_, secrets_).setTarget(server, std::string("secret"));
    LibraryStore& store = conflictingStore();
    Gtk::Window& window = showSettings(store);

    EXPECT_TRUE(settle([&] { return shown(window, "storageSettings"); })) << "the orphan file's size";
    EXPECT_TRUE(shown(window, "serverAddress"));
    EXPECT_TRUE(shown(window, "userName"));
    EXPECT_TRUE(shown(window, "password"));
    EXPECT_FALSE(shown(window, "syncFolder"));
    EXPECT_TRUE(shown(window, "syncNow"));
    EXPECT_TRUE(shown(window, "lastSynced"));
    EXPECT_TRUE(shown(window, "reviewConflictingEdits"));
    EXPECT_TRUE(shown(window, "eraseSyncData"));
    auto* toggle = dynamic_cast<Gtk::Switch*>(ui::testing::findByName(window, "syncThisLibrary"));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->get_active());
    EXPECT_TRUE(settle([&] {
        return std::string(adw_preferences_row_get_title(
                   ADW_PREFERENCES_ROW(ui::testing::findByName(window, "password")->gobj()))) == "Password (Saved)";
    })) << "a stored password shows as such, never its text";
    scrollTo(window, "cloudSyncSettings");
    screenshot(window, "settings-sync-server.png");

    // An applied password leaves its entry for the secret store.
    GtkWidget* password = ui::testing::findByName(window, "password")->gobj();
    gtk_editable_set_text(GTK_EDITABLE(password), "another secret");
    g_signal_emit_by_name(password, "apply");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(password)), "");
    EXPECT_TRUE(settle([&] { return secrets_.lookup(server.secretKey()) == std::string("another secret"); }));

    // The review, pushed over the form; keeping the last value closes it and the row goes.
    ui::testing::findByName(window, "reviewConflictingEdits")->activate();
    EXPECT_TRUE(settle([&] { return shown(window, "conflictReview"); }));
    ui::testing::runFor(400ms);  // the slide ends
    screenshot(window, "conflict-review.png");
    Gtk::Widget* section = ui::testing::findByName(window, "conflictGroup");
    ASSERT_TRUE(section);
    EXPECT_TRUE(showsText(*section, std::string(store.catalog().books[0].title) + " \u00b7 Title"))
        << "a title with markup characters shows as typed";
    Gtk::Widget* value = ui::testing::findByName(*ui::testing::findByName(window, "conflictReview"), "conflictValue");
    ASSERT_TRUE(value);
    value->activate();
    EXPECT_TRUE(settle([&] { return !ui::testing::findByName(window, "conflictReview"); }))
        << "the page goes once the slide back ends";
    EXPECT_FALSE(shown(window, "reviewConflictingEdits"));
    EXPECT_TRUE(store.catalog().syncState->conflicts.empty());

    // A folder target: its row alone under the combo.
    cloud_sync::SyncTargetSettings(defaults_, secrets_).setTarget(SyncTarget::folderAt(folder_.path() / "Sync"));
    EXPECT_TRUE(settle([&] { return shown(window, "syncFolder"); }));
    EXPECT_FALSE(shown(window, "serverAddress"));
    EXPECT_FALSE(shown(window, "password"));
    EXPECT_FALSE(secrets_.lookup(server.secretKey())) << "no password outlives its server";
    scrollTo(window, "cloudSyncSettings");
    screenshot(window, "settings-sync-folder.png");

    // "Remove": the storage section goes once the new measurement is 0.
    ui::testing::findByName(window, "removeUnusedFiles")->activate();
    EXPECT_TRUE(settle([&] { return !shown(window, "storageSettings"); }));
}

TEST_F(SettingsPanesWindowTest, WithoutCloudSyncOnlyTheComboTheDisabledSwitchAndTheNotes) {
    LibraryStore& store = syncStore(syncLibrary(1), false);
    Gtk::Window& window = showSettings(store);
    EXPECT_TRUE(shown(window, "syncTarget"));
    EXPECT_FALSE(shown(window, "serverAddress"));
    EXPECT_FALSE(shown(window, "syncFolder"));
    EXPECT_TRUE(shown(window, "syncNotAvailable"));
    EXPECT_FALSE(shown(window, "syncNow"));
    EXPECT_FALSE(shown(window, "eraseSyncData"));
    EXPECT_FALSE(shown(window, "storageSettings"));
    auto* toggle = dynamic_cast<Gtk::Switch*>(ui::testing::findByName(window, "syncThisLibrary"));
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->get_active());
    EXPECT_FALSE(ui::testing::findByName(window, "syncThisLibraryRow")->get_sensitive());
    scrollTo(window, "cloudSyncSettings");
    screenshot(window, "settings-sync-not-available.png");
}

TEST_F(SettingsPanesWindowTest, ASwitchTheStoreRefusesSpringsBackAndTheStatusSaysWhy) {
    LibraryStore& store = syncStore(syncLibrary(1, false));
    internals(store).cloudScopeBlocked = true;
    Gtk::Window& window = showSettings(store);
    auto* toggle = dynamic_cast<Gtk::Switch*>(ui::testing::findByName(window, "syncThisLibrary"));
    ASSERT_TRUE(toggle);
    ASSERT_FALSE(toggle->get_active());
    toggle->set_active(true);
    EXPECT_FALSE(toggle->get_active()) << "the store's value at once";
    auto* status = dynamic_cast<Gtk::Label*>(ui::testing::findByName(window, "syncStatus"));
    ASSERT_TRUE(status);
    const std::string refused(
        cloud_sync::statusText(cloud_sync::CloudSyncStatus::environmentChange, cloud_sync::SyncTargetKind::none));
    EXPECT_TRUE(settle([&] { return std::string(status->get_text()) == refused; })) << std::string(status->get_text());
    EXPECT_FALSE(toggle->get_active());
    EXPECT_FALSE(store.isCloudSyncEnabled());
}

}  // namespace
}  // namespace quillary::library_views::settings_panes_window_test
