#pragma once

// The "Share File" menu of one book without a display: its items as the store's state allows
// them, and what choosing one does. The copy is prepared only when a destination is chosen
// (LibraryStore::sharedCopy, a copy under Sharing/); then its path goes where the person asked.
// The handlers do the desktop's part (share_book_button.h holds the real ones). Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document_import/import/share_file_naming.h"
#include "app/shell/slots.h"
#include "base/async/property.h"
#include "base/async/task.h"
#include "core/catalog/book.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::automation {

// Where a prepared copy goes.
enum class ShareDestination { copyFilePath, openContainingFolder, sendByEmail };

struct ShareDestinationItem {
    ShareDestination destination;
    std::string title;  // "Copy File Path", "Open Containing Folder", "Send by E-Mail…"

    friend bool operator==(const ShareDestinationItem&, const ShareDestinationItem&) = default;
};

// "Use Book Title" or "Use File Name" with the destinations it offers.
struct ShareNamingItem {
    document_import::ShareFileNaming naming;
    std::string title;
    std::string symbol;  // "book.closed", "doc"
    std::vector<ShareDestinationItem> destinations;

    friend bool operator==(const ShareNamingItem&, const ShareNamingItem&) = default;
};

// What the menu shows now: the two share items, or "Download File" with its note.
struct ShareMenu {
    bool unavailable = false;
    bool canDownload = false;
    std::vector<ShareNamingItem> shareItems;  // empty while unavailable
    std::string downloadTitle;                // "Download File" while unavailable, else empty
    std::string downloadNote;                 // "The file will be available to share after downloading."

    bool downloadEnabled() const { return unavailable && canDownload; }
    friend bool operator==(const ShareMenu&, const ShareMenu&) = default;
};

// The desktop's part of a share.
struct ShareHandlers {
    std::function<void(const std::filesystem::path& copy)> copyFilePath;
    std::function<void(const std::filesystem::path& copy)> openContainingFolder;
    // Empty when no e-mail program is there: the item is left out.
    std::function<void(const std::filesystem::path& copy)> sendByEmail;
    // A copy that could not be prepared, as a sentence for the person.
    std::function<void(const std::string& message)> failed;
};

// Held by a shared pointer: a share that is under way keeps its model alive.
class ShareBookButtonModel : public std::enable_shared_from_this<ShareBookButtonModel> {
public:
    // Without `availability` the pair is read from the store (`unavailableBookIDs` holding the
    // book, `isCloudSyncEnabled`) and followed as it changes.
    ShareBookButtonModel(library_store::LibraryStore& library, catalog::Book book,
                         std::optional<shell::ShareAvailability> availability, ShareHandlers handlers);
    ShareBookButtonModel(const ShareBookButtonModel&) = delete;
    ShareBookButtonModel& operator=(const ShareBookButtonModel&) = delete;

    static std::string title();   // "Share File"
    static std::string symbol();  // "square.and.arrow.up"

    const Property<ShareMenu>& menu() const { return menu_; }
    const catalog::Book& book() const { return book_; }

    // Prepares the copy named as `naming` says and hands its path to the destination's handler;
    // a failure goes to `failed` (and the log), never further. Awaitable, for tests.
    Task<void> share(document_import::ShareFileNaming naming, ShareDestination destination);
    // share(), started on the store's main executor and not awaited, holding the model: what the
    // menu's items do.
    void choose(document_import::ShareFileNaming naming, ShareDestination destination);
    // "Download File": starts LibraryStore::requestDownload without waiting, while enabled.
    void download();

private:
    ShareMenu current() const;

    library_store::LibraryStore& library_;
    catalog::Book book_;
    std::optional<shell::ShareAvailability> availability_;
    ShareHandlers handlers_;
    Property<ShareMenu> menu_;
    std::vector<Subscription> subscriptions_;
};

// The sentence for a copy that could not be prepared.
std::string shareFailureMessage(const catalog::Book& book, const std::exception_ptr& error);

}  // namespace quillary::automation
