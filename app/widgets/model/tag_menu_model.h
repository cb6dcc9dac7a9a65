#pragma once

// The menu that switches tags on and off for a set of books; the widget is app/widgets/tag_menu.h.

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/book_tag.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// What the tag menu shows and does for a set of books. Switching goes through the store's one
// mutation path with Catalog::setTagMembership; books of `ids` the catalog lacks are skipped.
class TagMenuModel {
public:
    TagMenuModel(library_store::LibraryStore& library, std::set<UUID> ids,
                 std::optional<std::function<void()>> manage = std::nullopt);

    struct Toggle {
        catalog::BookTag tag;
        bool on = false;
    };
    // One per tag of Catalog::sortedTags, on only when every listed book in the catalog has it.
    std::vector<Toggle> toggles() const;
    bool hasTag(const UUID& tagID) const;
    // A divider before "Manage Tags…" only when the library has tags (and that item is offered).
    bool showsDivider() const;
    // "Manage Tags…" is left out when the embedder gives no action.
    bool offersManage() const { return manage_.has_value(); }

    void setTag(const UUID& tagID, bool on);
    void manage() const;

    library_store::LibraryStore& library() const { return library_; }

private:
    library_store::LibraryStore& library_;
    std::set<UUID> ids_;
    std::optional<std::function<void()>> manage_;
};

}  // namespace quillary::library_views
