#include "app/library_views/model/storage_settings_model.h"

#include <utility>

#include "app/library_store/library_store.h"
#include "base/async/cancellation.h"
#include "base/async/job_now.h"
#include "base/async/task.h"
#include "core/catalog/catalog.h"
#include "platform/ui/model/byte_count.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

StorageSettingsModel::StorageSettingsModel(library_store::LibraryStore& library) : library_(library) {}

StorageSettingsModel::~StorageSettingsModel() { stop(); }

std::string StorageSettingsModel::sizeText() const { return ui::byteCountText(unusedSize().get()); }

void StorageSettingsModel::start() {
    if (started_) return;
    started_ = true;
    runAsJobNow(library_.mainExecutor(), [&] {
        bookCount_ = library_.catalog().books.size();
        catalogSubscription_ = library_.observeCatalog([this](const catalog::Catalog& catalog) {
            if (catalog.books.size() == bookCount_) return;
            bookCount_ = catalog.books.size();
            measure();
        });
        measure();
    });
}

void StorageSettingsModel::stop() {
    started_ = false;
    catalogSubscription_.reset();
    measurements_.cancelAll();
}

void StorageSettingsModel::measure() {
    measurements_.cancelAll();
    measurement_ = measurements_.spawn(library_.mainExecutor(), [&library = library_, state = state_]() -> Task<void> {
        const std::int64_t size = co_await library.unusedFileSize();
        if (isCancelled()) co_return;
        state->unusedSize = size;
    });
}

void StorageSettingsModel::remove() {
    runAsJobNow(library_.mainExecutor(), [&] {
        // The store lives as long as the application; the size is shared with the model.
        spawn(library_.mainExecutor(), [&library = library_, state = state_]() -> Task<void> {
            co_await library.removeUnusedFiles();
            state->unusedSize = co_await library.unusedFileSize();
        });
    });
}

std::string StorageSettingsModel::sectionTitle() { return ui::text("Storage"); }

std::string StorageSettingsModel::footer() {
    return ui::text(
        "Originals and other files kept after books were deleted on another device. Removing them does not change "
        "any book in your library.");
}

}  // namespace quillary::library_views
