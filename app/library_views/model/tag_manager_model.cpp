#include "app/library_views/model/tag_manager_model.h"

#include <cmath>
#include <unordered_map>

#include "app/library_store/library_store.h"
#include "base/async/job_now.h"
#include "core/catalog/catalog.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

std::vector<TagRow> tagRows(const catalog::Catalog& catalog) {
    // One map of counts for all rows: a row never walks the books itself.
    std::unordered_map<UUID, std::int64_t> counts;
    counts.reserve(catalog.tags.size());
    for (const catalog::BookTag& tag : catalog.tags) counts.emplace(tag.id, 0);
    for (const catalog::Book& book : catalog.books) {
        for (const UUID& id : book.tagIDs) {
            auto found = counts.find(id);
            if (found != counts.end()) ++found->second;
        }
    }
    std::vector<TagRow> rows;
    std::vector<catalog::BookTag> sorted = catalog.sortedTags();
    rows.reserve(sorted.size());
    for (catalog::BookTag& tag : sorted) {
        const std::int64_t count = counts[tag.id];
        rows.push_back({std::move(tag), count, ui::pluralFormat("%lld book", "%lld books", count)});
    }
    return rows;
}

bool isTrailingSwipe(double velocityX, double velocityY, bool rightToLeft) {
    constexpr double slowest = 300;  // pixels per second
    const double towardsLeading = rightToLeft ? velocityX : -velocityX;
    return towardsLeading >= slowest && towardsLeading > 2 * std::abs(velocityY);
}

TagEdit TagEdit::newTag() { return {catalog::BookTag{UUID::random(), "", std::nullopt}, true}; }

TagEdit TagEdit::existing(const catalog::BookTag& tag) { return {tag, false}; }

TagManagerModel::TagManagerModel(library_store::LibraryStore& library)
    : library_(library), rows_(tagRows(library.catalog())) {
    catalogChanges_ = library_.observeCatalog([this](const catalog::Catalog& catalog) { rows_ = tagRows(catalog); });
}

bool TagManagerModel::showsEmptyState() const { return library_.catalog().tags.empty(); }

ui::Alert TagManagerModel::removalAlert() {
    return ui::Alert{ui::text("Delete Tag?"),
                     ui::text("The tag is removed from every book. The books stay in your library."),
                     {{ui::text("Delete Tag"), ui::ButtonRole::destructive, [this] { confirmRemoval(); }},
                      {ui::text("Cancel"), ui::ButtonRole::cancel, [this] { removing = std::nullopt; }}}};
}

void TagManagerModel::confirmRemoval() {
    if (const std::optional<catalog::BookTag> tag = removing.get()) {
        // Alert answers come from GTK between the main executor's jobs.
        runAsJobNow(library_.mainExecutor(), [&] { library_.removeTag(tag->id); });
    }
    removing = std::nullopt;
}

}  // namespace quillary::library_views
