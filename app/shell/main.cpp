#include "app/automation/command_menu.h"
#include "app/cloud_sync/ui/cellular_download_alert.h"
#include "app/library_views/collection_details_view.h"
#include "app/library_views/cover_flow_view.h"
#include "app/library_views/download_book_button.h"
#include "app/library_views/tag_manager_view.h"
#include "app/page_turn/controller_input.h"
#include "app/page_turn/reading_settings_view.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "base/heap_settings.h"
#include "platform/ui/ui_runtime.h"

int main(int argc, char* argv[]) {
    quillary::applyHeapSettings();
    quillary::ui::initialize();
    // Later subsystems fill their slots here, before the stand-ins take the ones still empty.
    quillary::shell::ShellSlots& slots = quillary::shell::shellSlots();
    slots.readingSettingsView.fill(
        [](quillary::library_store::LibraryStore& library, quillary::shell::Dismiss dismiss) {
            return quillary::page_turn::makeReadingSettingsView(library, std::move(dismiss));
        });
    slots.tagManagerView.fill([](quillary::library_store::LibraryStore& library, quillary::shell::Dismiss dismiss) {
        return quillary::library_views::makeTagManagerView(library, std::move(dismiss));
    });
    slots.collectionDetailsView.fill([](quillary::shell::CollectionEditorInput input,
                                        quillary::shell::Dismiss dismiss) {
        return quillary::library_views::makeCollectionDetailsView(
            std::move(input.shelf), input.isNew, std::move(input.catalog), std::move(input.save), std::move(dismiss));
    });
    slots.coverFlow.fill([](quillary::shell::CoverFlowInput input) {
        return quillary::library_views::makeCoverFlow(std::move(input),
                                                      quillary::shell::QuillaryApp::processMainExecutor());
    });
    slots.downloadBookButton.fill([](const quillary::catalog::Book& book,
                                     quillary::library_store::LibraryStore& library,
                                     std::function<void(const quillary::catalog::Book&)> requestRemoval) {
        return quillary::library_views::makeDownloadBookButton(book, library, std::move(requestRemoval));
    });
    // Game controllers through libmanette, their commands on the process's main executor.
    slots.readerInput.fill([](const quillary::UUID& token, quillary::page_turn::ControllerActions actions) {
        return quillary::page_turn::ControllerInput::shared(quillary::shell::QuillaryApp::processMainExecutor())
            .subscribe(token, std::move(actions));
    });
    // The menu commands: application actions, their accelerators and the primary menu's model.
    slots.bookCommands.fill([](Gtk::Application& app, quillary::library_store::LibraryStore& library) {
        quillary::automation::CommandMenu::install(app, library);
    });
    slots.cellularDownloadConfirmation.fill(quillary::cloud_sync::presentCellularDownloadConfirmation);
    quillary::shell::installStandIns(slots);
    auto app = quillary::shell::QuillaryApp::create();
    return app->run(argc, argv);
}
