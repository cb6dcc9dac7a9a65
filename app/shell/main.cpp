#include "app/automation/agent_settings.h"
#include "app/automation/automation_service.h"
#include "app/automation/command_menu.h"
#include "app/automation/share_book_button.h"
#include "app/cloud_sync/ui/cellular_download_alert.h"
#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/webkit_pages/webkit_offscreen_page.h"
#include "app/library_views/book_details_view.h"
#include "app/library_views/cloud_sync_settings_view.h"
#include "app/library_views/collection_details_view.h"
#include "app/library_views/cover_flow_view.h"
#include "app/library_views/download_book_button.h"
#include "app/library_views/storage_settings_view.h"
#include "app/library_views/tag_manager_view.h"
#include "app/page_turn/controller_input.h"
#include "app/page_turn/reading_settings_panes.h"
#include "app/page_turn/reading_settings_view.h"
#include "app/reader/widgets/reader_screen.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/web_reader/page_scripts.h"
#include "app/web_reader/web_page_services.h"
#include "base/async/thread_pool.h"
#include "base/heap_settings.h"
#include "platform/resources/resource_paths.h"
#include "platform/secrets/secret_store.h"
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
    // "Book Details": the form, its share control the automation's ShareBookButton.
    slots.bookDetailsView.fill([](const quillary::catalog::Book& book, quillary::library_store::LibraryStore& library,
                                  quillary::shell::Dismiss dismiss) {
        return quillary::library_views::makeBookDetailsView(
            book, library, std::move(dismiss),
            [](const quillary::catalog::Book& shared, quillary::library_store::LibraryStore& store) {
                return quillary::automation::makeShareBookButton(shared, store, std::nullopt);
            });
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
    // "Share File": a copy under Sharing/ handed to the clipboard, the file manager or xdg-email.
    slots.shareBookButton.fill([](const quillary::catalog::Book& book, quillary::library_store::LibraryStore& library,
                                  std::optional<quillary::shell::ShareAvailability> availability) {
        return quillary::automation::makeShareBookButton(book, library, availability);
    });
    // The settings form's "Cloud Sync" pane: passwords in the desktop's keyring, reached from the
    // shared pool (the keyring may wait for its daemon or an unlock prompt). Until the application
    // makes its store with cloud sync available, it shows the "not available" form.
    quillary::page_turn::readingSettingsPanes().cloudSync =
        [](quillary::library_store::LibraryStore& library, const quillary::page_turn::SettingsNavigation& navigation) {
            static auto* secrets = new quillary::KeyringSecretStore(quillary::shell::QuillaryApp::applicationID);
            return quillary::library_views::makeCloudSyncSettingsView(library, *secrets, quillary::ThreadPool::shared(),
                                                                      navigation);
        };
    quillary::page_turn::readingSettingsPanes().storage = [](quillary::library_store::LibraryStore& library) {
        return quillary::library_views::makeStorageSettingsView(library);
    };
    // The settings form's "AI Agents" pane.
    quillary::page_turn::readingSettingsPanes().agent = [] { return quillary::automation::makeAgentSettings(); };
    // The automation's D-Bus service, on the application's connection.
    slots.automation.fill([](Gtk::Application& app, GDBusConnection* connection, const std::string& objectPath) {
        return quillary::automation::AutomationService::install(app, connection, objectPath);
    });
    slots.cellularDownloadConfirmation.fill(quillary::cloud_sync::presentCellularDownloadConfirmation);
    // The off-screen pages of web books (measuring, page previews, covers) over the web reading
    // services and the resources' scripts; they serve the shared renderer until the process ends.
    slots.webPagePreviews.fill([](quillary::Executor& main) {
        using namespace quillary;
        const std::filesystem::path resources = resourceFolder();
        static const auto* scripts = new web_reader::PageScripts(web_reader::PageScripts::read(resources));
        static const auto* services =
            new web_reader::WebPageServices(web_reader::WebReaderEnvironment::standard(main), *scripts);
        static auto* pages = new document_import::WebKitOffscreenPages(main, *services, resources);
        static auto* preview = new document_import::PublicationPreview(main, *pages);
        document_import::PublicationPreview::setShared(preview);
    });
    slots.readerView.fill(quillary::reader::makeReaderScreen);
    quillary::shell::installStandIns(slots);
    // A verb (add-books, list-tags …) is the automation's, never a file to open.
    if (argc > 1 && quillary::automation::isAutomationVerb(argv[1]))
        return quillary::automation::runAutomationVerb(argc, argv);
    auto app = quillary::shell::QuillaryApp::create();
    return app->run(argc, argv);
}
