#include "app/library_views/model/download_book_button_model.h"

#include <optional>
#include <utility>

#include "app/library_store/library_store.h"
#include "app/widgets/model/download_texts.h"
#include "base/async/job_now.h"
#include "base/async/task_handle.h"
#include "core/catalog/catalog.h"
#include "core/sync_state/sync_document_ids.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

namespace {

// Whether the book's document records its uploaded file: without that there is nothing to
// download, and removing the local copy would lose it.
bool recordsUploadedFile(const catalog::Catalog& catalog, const UUID& bookID) {
    if (!catalog.syncState) return false;
    const auto document = catalog.syncState->documents.find(catalog::bookDocumentID(bookID));
    if (document == catalog.syncState->documents.end()) return false;
    return document->second.decodedField<catalog::SyncAsset>("asset").has_value();
}

}  // namespace

std::string DownloadFace::title() const {
    switch (kind) {
        case DownloadFaceKind::none: return {};
        case DownloadFaceKind::downloadFile: return ui::text("Download File");
        case DownloadFaceKind::removeDownload: return ui::text("Remove Download");
    }
    return {};
}

std::string DownloadFace::iconName() const {
    switch (kind) {
        case DownloadFaceKind::none: return {};
        case DownloadFaceKind::downloadFile: return "folder-download-symbolic";
        case DownloadFaceKind::removeDownload: return "weather-overcast-symbolic";
    }
    return {};
}

DownloadFace downloadFace(const library_store::LibraryStore& library, const UUID& bookID) {
    if (!library.cloudSyncAvailable() || !recordsUploadedFile(library.catalog(), bookID)) return {};
    if (library.unavailableBookIDs().get().contains(bookID)) {
        return {DownloadFaceKind::downloadFile,
                library.isCloudSyncEnabled() && !library.removingDownloadIDs().get().contains(bookID)};
    }
    return {DownloadFaceKind::removeDownload, library.canRemoveDownload(bookID)};
}

DownloadBookButtonModel::DownloadBookButtonModel(library_store::LibraryStore& library, catalog::Book book,
                                                 RequestRemoval requestRemoval)
    : library_(library),
      book_(std::move(book)),
      requestRemoval_(std::move(requestRemoval)),
      face_(downloadFace(library, book_.id)) {
    // Every store field the face (and canRemoveDownload) reads.
    auto refreshes = [this](const auto&) { refresh(); };
    subscriptions_.push_back(library_.observeCatalog(refreshes));
    subscriptions_.push_back(library_.isReady().observe(refreshes));
    subscriptions_.push_back(library_.unavailableBookIDs().observe(refreshes));
    subscriptions_.push_back(library_.removingDownloadIDs().observe(refreshes));
    subscriptions_.push_back(library_.requestingDownloadIDs().observe(refreshes));
    subscriptions_.push_back(library_.deletingIDs().observe(refreshes));
    subscriptions_.push_back(library_.activeReaderIDs().observe(refreshes));
    subscriptions_.push_back(library_.sharingBookIDs().observe(refreshes));
    subscriptions_.push_back(library_.transferringBookIDs().observe(refreshes));
    subscriptions_.push_back(library_.cloudStatus().observe(refreshes));
    subscriptions_.push_back(library_.cloudScopeBlocked().observe(refreshes));
}

void DownloadBookButtonModel::refresh() { face_ = downloadFace(library_, book_.id); }

void DownloadBookButtonModel::press() {
    // Handlers come from GTK between the main executor's jobs; read the face as the store has it now.
    runAsJobNow(library_.mainExecutor(), [&] {
        refresh();
        const DownloadFace face = face_.get();
        if (!face.enabled) return;
        if (face.kind == DownloadFaceKind::downloadFile) {
            // The store joins a request that runs, so a second press starts no second download.
            spawn(library_.mainExecutor(), library_.requestDownload(book_.id));
        } else if (face.kind == DownloadFaceKind::removeDownload) {
            if (requestRemoval_) {
                requestRemoval_(book_);
            } else {
                confirming = true;
            }
        }
    });
}

ui::Alert DownloadBookButtonModel::removalAlert() {
    auto confirm = [this] {
        runAsJobNow(library_.mainExecutor(), [&] {
            // The store declines on its own when the removal is no longer allowed.
            spawn(library_.mainExecutor(), library_.removeDownload(book_.id));
        });
        confirming = false;
    };
    return ui::Alert{ui::text("Remove Download?"),
                     removeDownloadAlertMessage(),
                     {{ui::text("Remove Download"), ui::ButtonRole::destructive, confirm},
                      {ui::text("Cancel"), ui::ButtonRole::cancel, [this] { confirming = false; }}}};
}

}  // namespace quillary::library_views
