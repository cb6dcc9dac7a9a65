#pragma once

// The file picker of "Add Books…", behind an interface so that tests script what it ends with.

#include <functional>
#include <memory>

#include "app/shell/library_view.h"

namespace Gtk {
class Window;
}

namespace quillary::shell {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Shows the picker over `parent`; `finished` is called once with what it ended with, never
    // after close().
    virtual void open(Gtk::Window& parent, std::function<void(PickedFiles)> finished) = 0;
    // Closes a shown picker without an answer.
    virtual void close() = 0;
};

using FilePickerFactory = std::function<std::unique_ptr<FilePicker>()>;

// GTK's native file chooser: several files, the importable types, no folders.
std::unique_ptr<FilePicker> makeNativeFilePicker();

}  // namespace quillary::shell
