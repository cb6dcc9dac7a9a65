#pragma once

// The download control of one book without a display: which face it shows ("Download File",
// "Remove Download" or none), whether it is enabled, and what a press does. The widget is
// app/library_views/download_book_button.h.

#include <functional>
#include <string>
#include <vector>

#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "platform/ui/model/alert.h"

namespace quillary::catalog {
struct Catalog;
}
namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

enum class DownloadFaceKind {
    none,            // no control at all
    downloadFile,    // the file is only in the cloud folder
    removeDownload,  // the file is here and its original is recorded there
};

struct DownloadFace {
    DownloadFaceKind kind = DownloadFaceKind::none;
    bool enabled = false;

    std::string title() const;     // localized; empty for none
    std::string iconName() const;  // a symbolic icon; empty for none

    friend bool operator==(const DownloadFace&, const DownloadFace&) = default;
};

// The face from the store as it stands, in this order: none unless cloud sync is available and the
// book's sync document carries an "asset" that decodes; "Download File" while the store counts the
// file unavailable (enabled while sync is on and no removal of it runs); else "Remove Download"
// (enabled while LibraryStore::canRemoveDownload holds).
DownloadFace downloadFace(const library_store::LibraryStore& library, const UUID& bookID);

class DownloadBookButtonModel {
public:
    using RequestRemoval = std::function<void(const catalog::Book&)>;

    // Without `requestRemoval` (the details form) "Remove Download" asks in the button's own alert;
    // with it (the listing's menu) the press calls it and the caller confirms.
    DownloadBookButtonModel(library_store::LibraryStore& library, catalog::Book book,
                            RequestRemoval requestRemoval = nullptr);
    DownloadBookButtonModel(const DownloadBookButtonModel&) = delete;
    DownloadBookButtonModel& operator=(const DownloadBookButtonModel&) = delete;

    // Derived again after every change of a store field the face reads; an equal face tells no one.
    const Property<DownloadFace>& face() const { return face_; }
    // The button's own "Remove Download?" alert is shown.
    Property<bool> confirming{false};

    // A press of the face as shown; nothing while it is disabled. "Download File" starts
    // LibraryStore::requestDownload on the main executor without waiting for it.
    void press();
    // "Remove Download?": "Remove Download" starts LibraryStore::removeDownload, "Cancel" leaves the
    // file; both close the alert.
    ui::Alert removalAlert();

    const catalog::Book& book() const { return book_; }
    // No removal request was given: "Remove Download" opens removalAlert.
    bool confirmsItself() const { return !requestRemoval_; }

private:
    void refresh();

    library_store::LibraryStore& library_;
    catalog::Book book_;
    RequestRemoval requestRemoval_;
    Property<DownloadFace> face_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillary::library_views
