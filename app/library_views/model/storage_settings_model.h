#pragma once

// The storage settings pane without a display: the size of the files kept from books removed on
// other devices, measured while the pane is shown and again whenever the number of books
// changes, and "Remove". The widget is app/library_views/storage_settings_view.h.

#include <cstdint>
#include <memory>
#include <string>

#include "base/async/property.h"
#include "base/async/task_handle.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

class StorageSettingsModel {
public:
    explicit StorageSettingsModel(library_store::LibraryStore& library);
    ~StorageSettingsModel();
    StorageSettingsModel(const StorageSettingsModel&) = delete;
    StorageSettingsModel& operator=(const StorageSettingsModel&) = delete;

    // The last measured size in bytes; 0 until measured. The section shows only above 0.
    const Property<std::int64_t>& unusedSize() const { return state_->unusedSize; }
    bool showsSection() const { return unusedSize().get() > 0; }
    // "Files from Removed Books": the size as a byte count.
    std::string sizeText() const;

    // The pane came into view: measures now and whenever the number of books changes (a change
    // cancels the running measurement and starts another). Ends with stop() or the model.
    void start();
    void stop();
    bool measuring() const { return measurement_.isValid() && !measurement_.isDone(); }

    // "Remove": LibraryStore::removeUnusedFiles, then a new measurement, on a task of its own that
    // the pane does not own (it runs to its end after the pane has gone). Never disabled.
    void remove();

    static std::string sectionTitle();  // "Storage"
    static std::string footer();

private:
    // What the remove task shares with the model, so that it may outlive it.
    struct State {
        Property<std::int64_t> unusedSize{0};
    };

    void measure();

    library_store::LibraryStore& library_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::size_t bookCount_ = 0;
    bool started_ = false;
    Subscription catalogSubscription_;
    TaskOwner measurements_;
    TaskHandle<void> measurement_;
};

}  // namespace quillary::library_views
