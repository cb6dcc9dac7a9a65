/*
 * Works out from the store's catalog which tags the chosen books share, and writes a tag's
 * membership for those books back through the store. No toggle state is kept, so the toggles must
 * be asked for again after a change.
 */
#include "app/widgets/model/tag_menu_model.h"

#include <utility>

#include "app/library_store/library_store.h"
#include "base/async/job_now.h"

namespace quillary::library_views {

TagMenuModel::TagMenuModel(library_store::LibraryStore& library, std::set<UUID> ids,
                           std::optional<std::function<void()>> manage)
    : library_(library), ids_(std::move(ids)), manage_(std::move(manage)) {}

// The first chosen book without the tag settles the answer as false. When no chosen book is in the
// catalog, any stays false, so the tag reads as off.
bool TagMenuModel::hasTag(const UUID& tagID) const {
    bool any = false;
    for (const catalog::Book& book : library_.catalog().books) {
        if (!ids_.contains(book.id)) continue;
        any = true;
        if (!book.tagIDs.contains(tagID)) return false;
    }
    return any;
}

std::vector<TagMenuModel::Toggle> TagMenuModel::toggles() const {
    std::vector<Toggle> result;
    for (catalog::BookTag& tag : library_.catalog().sortedTags()) {
        // Worked out before the tag is moved into the result, since it needs the tag's ID.
        const bool on = hasTag(tag.id);
        result.push_back({std::move(tag), on});
    }
    return result;
}

bool TagMenuModel::showsDivider() const { return offersManage() && !library_.catalog().tags.empty(); }

void TagMenuModel::setTag(const UUID& tagID, bool on) {
    // A local copy keeps the set independent of this model while the change runs.
    const std::set<UUID> ids = ids_;
    // The menu's action runs outside the main executor's jobs when GTK calls it.
    runAsJobNow(library_.mainExecutor(), [&] {
        library_.updateCatalog(false, [&](catalog::Catalog& catalog) { catalog.setTagMembership(tagID, ids, on); });
    });
}

void TagMenuModel::manage() const {
    // Tests both the optional and the function inside it, since calling an empty std::function
    // throws.
    if (manage_ && *manage_) (*manage_)();
}

}  // namespace quillary::library_views
