#pragma once

// The settings form's widget over ReadingSettingsModel (reading_settings_model.h): its own header
// bar, titled "Settings" with "Done", over a preferences page holding the effect picker, the note,
// the four switches and, with a library, the panes of readingSettingsPanes(). It asks for the
// model's size and stays centred in a larger window.

#include <functional>
#include <memory>

#include "app/page_turn/reading_settings_model.h"

namespace Gtk {
class Widget;
}

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::page_turn {

// The library side of a form over the store: the chosen effect goes to
// LibraryStore::setSyncedPageTurnAnimation, as a job of the store's main executor.
std::unique_ptr<ReadingSettingsLibrary> storeReadingSettings(library_store::LibraryStore& library);

// The form over the library's settings and main executor; an effect chosen in it also goes to
// LibraryStore::setSyncedPageTurnAnimation. "Done" calls `dismiss`. Named "readingSettings".
Gtk::Widget* makeReadingSettingsView(library_store::LibraryStore& library, std::function<void()> dismiss);

// The form without a library: the picker, the note and the switches over `defaults`.
Gtk::Widget* makeReadingSettingsView(UserDefaults& defaults, Executor& main, std::function<void()> dismiss);

}  // namespace quillary::page_turn
