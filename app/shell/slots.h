#pragma once

// The places in the shell that later subsystems fill: the application entry fills them at
// start-up, before any window exists. Until a subsystem fills its slot, whatever would show it is
// left out, except where a stand-in fills the slot (see installStandIns). An empty slot reports
// itself: isFilled() is false and calling it fails with std::logic_error naming the slot.

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/automation/focused_commands.h"
#include "app/common/page_turn/controller_actions.h"
#include "app/shell/listing/model/cover_flow_item.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/catalog.h"
#include "core/catalog/shelf.h"

typedef struct _GDBusConnection GDBusConnection;

namespace Gtk {
class Application;
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::document_import {
class LibraryFileWorker;
}
namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

template <class Signature>
class Slot;

template <class R, class... Args>
class Slot<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    explicit Slot(std::string name) : name_(std::move(name)) {}

    void fill(Function function) { function_ = std::move(function); }
    bool isFilled() const { return static_cast<bool>(function_); }
    const std::string& name() const { return name_; }

    R operator()(Args... arguments) const {
        if (!function_) throw std::logic_error(name_ + " is empty");
        return function_(std::forward<Args>(arguments)...);
    }

private:
    std::string name_;
    Function function_;
};

// What a collection editor is given: the collection (a new value for creation), whether it is new,
// the catalog as the presenter has it, and what receives the edited collection on confirmation.
struct CollectionEditorInput {
    catalog::Shelf shelf;
    bool isNew = false;
    catalog::Catalog catalog;
    std::function<void(const catalog::Shelf&)> save;
};

// Whether a book can be shared and downloaded (the listing passes none).
struct ShareAvailability {
    bool unavailable = false;
    bool canDownload = false;
};

using Dismiss = std::function<void()>;

struct ShellSlots {
    // 6: the reader of one book; calls focusChanged(true) when it comes on screen, false when it
    // leaves. `dismiss` closes it (the window pops its path); `switching` is the window's book
    // switching, which the window keeps current while the reader lives.
    Slot<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&, std::function<void(bool)> focusChanged,
                      Dismiss dismiss, const Property<std::optional<automation::BookSwitching>>* switching)>
        readerView{"ReaderView"};
    // 8: the settings form, with its own Done item.
    Slot<Gtk::Widget*(library_store::LibraryStore&, Dismiss)> readingSettingsView{"ReadingSettingsView"};
    // 8: the controller side of ReaderInput: registers the actions under the token until the
    // subscription ends.
    Slot<Subscription(const UUID& token, page_turn::ControllerActions)> readerInput{"ReaderInput"};
    // 9
    Slot<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&, Dismiss)> bookDetailsView{"BookDetailsView"};
    Slot<Gtk::Widget*(CollectionEditorInput, Dismiss)> collectionDetailsView{"CollectionDetailsView"};
    Slot<Gtk::Widget*(library_store::LibraryStore&, Dismiss)> tagManagerView{"TagManagerView"};
    Slot<Gtk::Widget*(CoverFlowInput)> coverFlow{"CoverFlow"};
    Slot<Gtk::Widget*()> bookshelfWall{"Bookshelf.Wall"};
    Slot<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&,
                      std::function<void(const catalog::Book&)> requestRemoval)>
        downloadBookButton{"DownloadBookButton"};
    // 10
    Slot<void(Gtk::Application&, library_store::LibraryStore&)> bookCommands{"BookCommands"};
    // 10: the automation's D-Bus objects, exported on the application's connection as it registers,
    // before it owns its name (a caller that sees the name finds them); the subscription unexports.
    Slot<Subscription(Gtk::Application&, GDBusConnection*, const std::string& objectPath)> automation{"Automation"};
    Slot<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&, std::optional<ShareAvailability>)>
        shareBookButton{"ShareBookButton"};
    // 11: presents "Download Using Mobile Data?" over the window while downloads wait.
    Slot<void(Gtk::Window&, library_store::LibraryStore&)> cellularDownloadConfirmation{"CellularDownloadConfirmation"};
    // 7: at start-up, once the main executor exists: the web reading services behind the shared
    // off-screen page renderer (PublicationPreview::setShared), which measures web books and draws
    // their page previews and covers.
    Slot<void(Executor&)> webPagePreviews{"WebPagePreviews"};

    // The names of the slots nobody filled, in the order above.
    std::vector<std::string> emptySlots() const;
};

// The process's slots, filled by the application entry.
ShellSlots& shellSlots();

}  // namespace quillary::shell
