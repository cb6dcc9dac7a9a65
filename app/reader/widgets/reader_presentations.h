#pragma once

// What the reader screen presents over itself, each exactly while the model's flag is set: the
// "Text Appearance" sheet (TypographyControls over the reader's binding), "Book Details", the
// "Print" choice and the "Delete Permanently?" alert (ui::bindSheet / ui::bindAlert over the
// screen's window); a dismissal writes the flag false. It also publishes the reader's find-in-book
// command for the window (FindInBookMenu). The page browser is presented on its own.

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/reader/reader_view.h"
#include "base/async/property.h"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::web_reader {
class FindInBookMenu;
}

namespace quillary::reader {

class ReaderPresentations {
public:
    ReaderPresentations(Gtk::Widget& screen, ReaderView& model, ReaderPerform perform);
    // Closes whatever is up: the bindings stay with the window, the reader does not.
    ~ReaderPresentations();
    ReaderPresentations(const ReaderPresentations&) = delete;
    ReaderPresentations& operator=(const ReaderPresentations&) = delete;

    // Follows the model's flags and command; binds to the screen's window the first time it has one.
    void refresh();

    static constexpr std::array<ReaderPresentation, 4> presented = {
        ReaderPresentation::typography, ReaderPresentation::details, ReaderPresentation::printChoice,
        ReaderPresentation::deleting};

private:
    void bind(Gtk::Window& window);
    void publishFindInBook();

    Gtk::Widget& screen_;
    ReaderView& model_;
    ReaderPerform perform_;
    // The flags as the window's bindings see them, in the order of `presented`.
    std::array<std::shared_ptr<Property<bool>>, presented.size()> flags_;
    std::vector<Subscription> dismissals_;
    Gtk::Window* bound_ = nullptr;
    std::unique_ptr<web_reader::FindInBookMenu> findInBook_;
    std::optional<std::pair<bool, bool>> published_;  // (open present, in front) last published
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillary::reader
