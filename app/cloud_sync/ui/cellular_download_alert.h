#pragma once

// "Download Using Mobile Data?" over a library window: an AdwMessageDialog shown while the
// confirmation's originals wait, and withdrawn when they stop waiting (an answer, or Wi-Fi).
// Escape and a close request leave it up.

#include <memory>

#include "app/cloud_sync/cellular_download_confirmation.h"

namespace Gtk {
class Window;
}

namespace quillary::cloud_sync {

// The confirmation lives as long as the window.
void bindCellularDownloadConfirmation(Gtk::Window& window, std::shared_ptr<CellularDownloadConfirmation> confirmation);

// What the shell's CellularDownloadConfirmation slot is filled with: the confirmation over the
// window's store.
void presentCellularDownloadConfirmation(Gtk::Window& window, library_store::LibraryStore& store);

}  // namespace quillary::cloud_sync
