/*
 * Decides what the share menu offers and carries out a choice. current() computes the whole menu
 * from the fixed availability or from the store, and observers store a new one in menu_ when the
 * store changes. choose() starts share() as a task, which awaits the copy and then calls the
 * destination's handler, or the failed handler with a sentence from shareFailureMessage.
 * download() asks the store for the file instead.
 */
#include "app/automation/share_book_button_model.h"

#include <system_error>
#include <utility>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/library_store.h"
#include "base/async/attempt.h"
#include "base/async/job_now.h"
#include "base/async/task_handle.h"
#include "base/log.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation {

namespace {

constexpr log::Domain shareLog("automation.share");

using document_import::ShareFileNaming;

}  // namespace

// Rethrows the error to sort it by type, then adds a reason if one was found. In English, a full
// disk gives “Atlas” could not be prepared for sharing. No space left on device. A null error, or
// a cloud error of another kind than downloadBusy, gives the first sentence alone.
std::string shareFailureMessage(const catalog::Book& book, const std::exception_ptr& error) {
    std::string message = ui::localizedFormat("“%@” could not be prepared for sharing.", {book.title});
    std::string reason;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const cloud_sync::CloudFileError& failure) {
        if (failure.kind() == cloud_sync::CloudFileError::Kind::downloadBusy) {
            reason = ui::text("Its file is not on this device.");
        }
    } catch (const std::system_error& failure) {
        // The system's own words for the cause ("No space left on device"); never a path.
        reason = failure.code().message();
    } catch (const std::exception&) {
        // Told as the sentence alone; the log keeps the details.
        log::caught(shareLog, log::Level::debug, "A share failed without a system cause");
    }
    if (!reason.empty()) message += " " + reason;
    return message;
}

// menu_ is initialised by current(), which reads the library, book, availability and handlers, so
// those members must stay declared before it. With a given availability nothing is observed and
// the menu keeps to that pair.
ShareBookButtonModel::ShareBookButtonModel(library_store::LibraryStore& library, catalog::Book book,
                                           std::optional<shell::ShareAvailability> availability, ShareHandlers handlers)
    : library_(library),
      book_(std::move(book)),
      availability_(availability),
      handlers_(std::move(handlers)),
      menu_(current()) {
    if (availability_) return;
    // The fields the pair is read from (isCloudSyncEnabled reads the catalog's sync state and the
    // scope's block).
    auto refreshes = [this](const auto&) { menu_ = current(); };
    // The three observers pass values of different types, which the generic lambda ignores: each
    // change recomputes the full menu.
    subscriptions_.push_back(library_.unavailableBookIDs().observe(refreshes));
    subscriptions_.push_back(library_.observeCatalog(refreshes));
    subscriptions_.push_back(library_.cloudScopeBlocked().observe(refreshes));
}

std::string ShareBookButtonModel::title() { return ui::text("Share File"); }

std::string ShareBookButtonModel::symbol() { return "square.and.arrow.up"; }

ShareMenu ShareBookButtonModel::current() const {
    ShareMenu menu;
    if (availability_) {
        menu.unavailable = availability_->unavailable;
        menu.canDownload = availability_->canDownload;
    } else {
        menu.unavailable = library_.unavailableBookIDs().get().contains(book_.id);
        menu.canDownload = library_.isCloudSyncEnabled();
    }
    // canDownload is not tested here: a missing file without cloud sync still shows the download
    // item, only disabled.
    if (menu.unavailable) {
        menu.downloadTitle = ui::text("Download File");
        menu.downloadNote = ui::text("The file will be available to share after downloading.");
        return menu;
    }
    std::vector<ShareDestinationItem> destinations = {
        {ShareDestination::copyFilePath, ui::text("Copy File Path")},
        {ShareDestination::openContainingFolder, ui::text("Open Containing Folder")},
    };
    // The list has two entries, or three with an e-mail handler, and is copied into both naming
    // items.
    if (handlers_.sendByEmail) destinations.push_back({ShareDestination::sendByEmail, ui::text("Send by E-Mail…")});
    menu.shareItems = {
        {ShareFileNaming::bookTitle, ui::text("Use Book Title"), "book.closed", destinations},
        {ShareFileNaming::fileName, ui::text("Use File Name"), "doc", destinations},
    };
    return menu;
}

Task<void> ShareBookButtonModel::share(ShareFileNaming naming, ShareDestination destination) {
    // attempt() turns a thrown error into an outcome, so failures are handled below instead of
    // leaving the task. The members are used after this wait, so the caller must keep the model
    // alive, as choose() does.
    Outcome<std::filesystem::path> copy = co_await attempt(library_.sharedCopy(book_, naming));
    // A cancelled share ends silently: no handler is called and nothing is logged here.
    if (copy.wasCancelled()) co_return;
    if (copy.failed()) {
        // Told to the person as the window's toast; the log keeps the cause.
        log::failure(shareLog, log::Level::info, "A shared copy could not be prepared", copy.error(),
                     {log::operation("sharedCopy"), log::book(book_.id)});
        if (handlers_.failed) handlers_.failed(shareFailureMessage(book_, copy.error()));
        co_return;
    }
    const std::filesystem::path& path = copy.value();
    switch (destination) {
        case ShareDestination::copyFilePath:
            if (handlers_.copyFilePath) handlers_.copyFilePath(path);
            break;
        case ShareDestination::openContainingFolder:
            if (handlers_.openContainingFolder) handlers_.openContainingFolder(path);
            break;
        case ShareDestination::sendByEmail:
            if (handlers_.sendByEmail) handlers_.sendByEmail(path);
            break;
    }
}

void ShareBookButtonModel::choose(ShareFileNaming naming, ShareDestination destination) {
    // The task holds the model: the menu that started it may be gone before the copy is made.
    runAsJobNow(library_.mainExecutor(), [&] {
        // Captures copies, since the task runs on after this call has returned. shared_from_this()
        // requires that the model is already owned by a shared_ptr.
        spawn(library_.mainExecutor(),
              [self = shared_from_this(), naming, destination] { return self->share(naming, destination); });
    });
}

void ShareBookButtonModel::download() {
    runAsJobNow(library_.mainExecutor(), [&] {
        // Reads the state afresh, so the check rests on this moment and not on the menu as drawn:
        // if the file has arrived meanwhile, unavailable is false and nothing is requested.
        menu_ = current();
        if (!menu_.get().downloadEnabled()) return;
        // The store joins a request that runs, so a second press starts no second download.
        spawn(library_.mainExecutor(), library_.requestDownload(book_.id));
    });
}

}  // namespace quillary::automation
