#pragma once

// The settings form's "Cloud Sync" pane over CloudSyncSettingsModel
// (model/cloud_sync_settings_model.h): one preferences group holding the target rows (an
// AdwComboRow, entry rows for a server, a folder row with "Choose…"), then the switch, the status
// and the rows the store's state calls for, each shown or hidden as the model's rows change. The
// review row pushes the review of conflicting edits through the form's navigation.

#include "app/page_turn/reading_settings_panes.h"

namespace Gtk {
class Widget;
}

namespace quillary {
class Executor;
class SecretStore;
}  // namespace quillary

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// Named "cloudSyncSettings". Passwords go to `secrets` as jobs of `secretWorker`.
Gtk::Widget* makeCloudSyncSettingsView(library_store::LibraryStore& library, SecretStore& secrets,
                                       Executor& secretWorker, const page_turn::SettingsNavigation& navigation);

}  // namespace quillary::library_views
