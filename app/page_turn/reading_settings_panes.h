#pragma once

// The panes of other parts of the application that the settings form shows when it has a
// library: the sync settings and the storage settings (made for the library) and the agent
// instructions. Each part fills its factory at start-up, before any form is made; a factory left
// empty leaves its pane out, and so does one that makes nothing. Main thread only.

#include <functional>
#include <string>

namespace Gtk {
class Widget;
}

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::page_turn {

// The form's navigation: a pane opens a page of its own over the form, inside the same window.
struct SettingsNavigation {
    // Makes a page with `make` and slides it in over the form with a header bar of its own (a back
    // button and `title`). The `close` handed to `make` slides back to the form; the page goes then.
    using MakePage = std::function<Gtk::Widget*(std::function<void()> close)>;
    std::function<void(std::string title, MakePage make)> push;
};

struct ReadingSettingsPanes {
    // CloudSyncSettings, which pushes the review of conflicting edits.
    std::function<Gtk::Widget*(library_store::LibraryStore&, const SettingsNavigation&)> cloudSync;
    std::function<Gtk::Widget*(library_store::LibraryStore&)> storage;  // StorageSettings
    std::function<Gtk::Widget*()> agent;                                // AgentSettings
};

// The process's factories.
ReadingSettingsPanes& readingSettingsPanes();

}  // namespace quillary::page_turn
