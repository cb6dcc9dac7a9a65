#include "app/library_views/model/book_tags_section_model.h"

#include <optional>

#include "app/library_store/library_store.h"
#include "base/async/job_now.h"
#include "core/catalog/catalog.h"

namespace quillary::library_views {

BookTagsSectionModel::BookTagsSectionModel(library_store::LibraryStore& library, Property<catalog::Book>& book)
    : library_(library), book_(book) {}

std::vector<BookTagsSectionModel::Toggle> BookTagsSectionModel::toggles() const {
    std::vector<Toggle> result;
    const catalog::Book& book = book_.get();
    for (catalog::BookTag& tag : library_.catalog().sortedTags()) {
        const bool on = book.tagIDs.contains(tag.id);
        result.push_back({std::move(tag), on});
    }
    return result;
}

void BookTagsSectionModel::setTag(const UUID& tagID, bool on) {
    if (book_.get().tagIDs.contains(tagID) == on) return;
    book_.modify([&](catalog::Book& book) {
        if (on) {
            book.tagIDs.insert(tagID);
        } else {
            book.tagIDs.erase(tagID);
        }
    });
}

void BookTagsSectionModel::submitNewTag() {
    const std::string typed = newTag.get();
    // The field's Return comes from GTK between the main executor's jobs.
    const std::optional<UUID> id =
        runAsJobNow(library_.mainExecutor(), [&] { return library_.addTag(typed, std::nullopt); });
    if (id) setTag(*id, true);
    newTag = std::string();
}

}  // namespace quillary::library_views
