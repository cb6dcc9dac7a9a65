// The library window with its ReaderInput slot filled as the application entry fills it, over a
// controller input whose controllers are fakes: the window registers without turning pages, and a
// controller's options button toggles its columns.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/page_turn/controller_input.h"
#include "app/page_turn/tests/support/fake_controllers.h"
#include "app/shell/library_window.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::reader_input_window_test {
namespace {

namespace fs = std::filesystem;
using page_turn::ControllerButton;
using page_turn::ControllerInput;
using page_turn::testing::FakeController;
using page_turn::testing::FakeControllerSource;

Gtk::Application& readerInputTestApp() {
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto made =
            Gtk::Application::create("app.quillary.QuillaryReaderInputTests", Gio::Application::Flags::NON_UNIQUE);
        made->register_application();
        made->hold();
        return made;
    }();
    return *app;
}

TEST(ReaderInputWindowTest, TheSlotRegistersTheLibraryWindowAndOptionsTogglesItsColumns) {
    ui::testing::useDisplay();
    GLibMainExecutor main;
    test_support::TemporaryFolder folder("quillary-reader-input");
    UserDefaults defaults(folder.path() / "config" / "settings.json");
    LibraryDefaults settings(defaults);
    auto store = std::make_shared<library_store::LibraryStore>(
        folder.path() / "Quillary", false, cloud_sync::CloudSyncScope(),
        [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
        library_store::StoreEnvironment{main, defaults, std::make_shared<document_import::RecordingDocumentServices>(),
                                        nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr, false});

    auto source = std::make_unique<FakeControllerSource>();
    auto controllers = source->shared();
    ControllerInput input(main, std::move(source));
    ShellSlots slots;
    // As the entry fills it, over this input instead of the process's libmanette one.
    slots.readerInput.fill([&input](const UUID& token, page_turn::ControllerActions actions) {
        return input.subscribe(token, std::move(actions));
    });
    installStandIns(slots);

    LibraryWindow& window = LibraryWindow::create(readerInputTestApp(), *store, settings, main, slots);
    window.window().present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return window.window().get_mapped(); }));
    ASSERT_EQ(input.screens().size(), 1u);
    const page_turn::ControllerActions& registered = input.screens().front().actions;
    EXPECT_FALSE(registered.turn);
    EXPECT_FALSE(registered.start);
    EXPECT_TRUE(registered.menu);
    EXPECT_EQ(registered.direction, catalog::ReadingDirection::leftToRight);

    // Connected after the window registered: configured by the connection alone.
    FakeController& pad = FakeControllerSource::connect(*controllers, FakeController::gamepad());
    const ColumnVisibility before = window.view().columnVisibility.get();
    pad.click(ControllerButton::select);
    ASSERT_TRUE(ui::testing::runUntil([&] { return window.view().columnVisibility.get() != before; }));
    EXPECT_EQ(window.view().columnVisibility.get(),
              before == ColumnVisibility::detailOnly ? ColumnVisibility::all : ColumnVisibility::detailOnly);
    const ColumnVisibility toggled = window.view().columnVisibility.get();
    pad.click(ControllerButton::select);
    ASSERT_TRUE(ui::testing::runUntil([&] { return window.view().columnVisibility.get() != toggled; }));

    // A book opened in the window takes the menu away; the window keeps its place before a
    // screen registered after it.
    const UUID later = *UUID::parse("00000000-0000-4000-8000-000000000201");
    input.registerScreen(later, {});
    const UUID windowToken = input.screens().front().token;
    window.view().openBookFromList(*UUID::parse("00000000-0000-4000-8000-000000000001"));
    ASSERT_EQ(input.screens().size(), 2u);
    EXPECT_EQ(input.screens().front().token, windowToken);
    EXPECT_FALSE(input.screens().front().actions.menu);
    EXPECT_EQ(input.screens().back().token, later);
    input.unregisterScreen(later);

    // Closed: no longer registered.
    window.window().close();
    ASSERT_TRUE(ui::testing::runUntil([&] { return input.screens().empty(); }));
    if (library_store::testing::internals(*store).ruleClock)
        library_store::testing::internals(*store).ruleClock->cancel();
    // Cover loads resume on `main` when their decodes end: it stays until then.
    EXPECT_TRUE(ui::testing::runUntil([] { return coverLoadsRunning() == 0; }, std::chrono::minutes(1)));
}

}  // namespace
}  // namespace quillary::shell::reader_input_window_test
