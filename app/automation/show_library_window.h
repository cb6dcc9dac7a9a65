#pragma once

// The hook that brings a library window forward, which "Add Books…", the store's requests that
// open a book and the automation call: the frontmost library window comes back when minimised
// (and is otherwise left as it is); with library windows on screen and any window visible
// nothing happens; otherwise one new library window opens.

#include <functional>

namespace Gtk {
class Window;
}
namespace quillary::shell {
class LibraryWindowOrder;
class QuillaryApp;
}  // namespace quillary::shell

namespace quillary::automation {

// What the hook reads and does, so that tests run it over fake windows.
struct LibraryWindowPlaces {
    const shell::LibraryWindowOrder* order = nullptr;
    std::function<bool(Gtk::Window&)> isMinimized;
    std::function<void(Gtk::Window&)> unminimize;
    std::function<bool()> anyWindowVisible;  // of the application's windows
    std::function<int()> openWindowCount;    // library windows on screen
    std::function<void()> openLibraryWindow;

    // The application's own: its windows, GDK's minimised state, LibraryView::openWindowCount
    // and QuillaryApp::openLibraryWindow. `order` must outlive the places.
    static LibraryWindowPlaces of(shell::QuillaryApp& app, const shell::LibraryWindowOrder& order);
};

enum class ShowLibraryWindowOutcome { restored, leftAsItIs, alreadyOnScreen, opened };

ShowLibraryWindowOutcome showLibraryWindow(const LibraryWindowPlaces& places);

}  // namespace quillary::automation
