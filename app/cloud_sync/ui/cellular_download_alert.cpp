/*
 * Ties a mobile-data confirmation to an alert over a window through callbacks that read whether it
 * is presented, observe changes and build the alert.
 */
#include "app/cloud_sync/ui/cellular_download_alert.h"

#include <gtkmm/window.h>

#include <utility>

#include "platform/ui/alerts.h"

namespace quillary::cloud_sync {

// Each callback captures the shared pointer by value, so the confirmation lives for as long as the
// alert binding keeps its callbacks.
void bindCellularDownloadConfirmation(Gtk::Window& window, std::shared_ptr<CellularDownloadConfirmation> confirmation) {
    ui::PresentedValue presented{
        [confirmation] { return confirmation->isPresented(); },
        [confirmation](std::function<void()> changed) { return confirmation->observePresented(std::move(changed)); },
        nullptr};
    ui::bindAlert(window, std::move(presented), [confirmation] { return confirmation->alert(); });
}

void presentCellularDownloadConfirmation(Gtk::Window& window, library_store::LibraryStore& store) {
    bindCellularDownloadConfirmation(window, std::make_shared<CellularDownloadConfirmation>(
                                                 std::make_shared<StoreSyncHost>(store), store.mainExecutor()));
}

}  // namespace quillary::cloud_sync
