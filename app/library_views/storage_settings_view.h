#pragma once

// The settings form's "Storage" pane over StorageSettingsModel (model/storage_settings_model.h):
// a preferences group, shown only while files of removed books take space, with the size row and
// "Remove". It measures while it is mapped.

namespace Gtk {
class Widget;
}

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// Named "storageSettings".
Gtk::Widget* makeStorageSettingsView(library_store::LibraryStore& library);

}  // namespace quillary::library_views
