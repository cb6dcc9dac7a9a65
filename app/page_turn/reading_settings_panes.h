#pragma once

// The panes of other parts of the application that the settings form shows when it has a
// library: the sync settings and the storage settings (made for the library) and the agent
// instructions. Each part fills its factory at start-up, before any form is made; a factory left
// empty leaves its pane out, and so does one that makes nothing. Main thread only.

#include <functional>

namespace Gtk {
class Widget;
}

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::page_turn {

struct ReadingSettingsPanes {
    std::function<Gtk::Widget*(library_store::LibraryStore&)> cloudSync;  // CloudSyncSettings
    std::function<Gtk::Widget*(library_store::LibraryStore&)> storage;    // StorageSettings
    std::function<Gtk::Widget*()> agent;                                  // AgentSettings
};

// The process's factories.
ReadingSettingsPanes& readingSettingsPanes();

}  // namespace quillary::page_turn
