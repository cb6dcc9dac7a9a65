#pragma once

// The tag manager's state without a display: its rows, the editor's draft and the tag waiting for
// the delete confirmation. The widget is app/library_views/tag_manager_view.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/book_tag.h"
#include "platform/ui/model/alert.h"

namespace quillary::catalog {
struct Catalog;
}
namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// One row: a tag and how many books carry it (archived books included).
struct TagRow {
    catalog::BookTag tag;
    std::int64_t bookCount = 0;
    std::string countText;  // "%lld book" / "%lld books"

    friend bool operator==(const TagRow&, const TagRow&) = default;
};

// The rows in Catalog::sortedTags order; the counts come from one pass over the books.
std::vector<TagRow> tagRows(const catalog::Catalog& catalog);

// What the editor sheet works on: a copy of the tag (or a new tag's draft) and whether it is new.
// A new draft's id only names the sheet: the store gives the created tag an id of its own.
struct TagEdit {
    catalog::BookTag tag;
    bool isNew = false;

    static TagEdit newTag();
    static TagEdit existing(const catalog::BookTag& tag);

    friend bool operator==(const TagEdit&, const TagEdit&) = default;
};

// Whether a swipe on a row, at the velocity it ended with (pixels per second), is the trailing
// swipe that asks to delete: mostly sideways, fast enough, towards the leading edge (leftwards
// in a left-to-right layout).
bool isTrailingSwipe(double velocityX, double velocityY, bool rightToLeft);

class TagManagerModel {
public:
    explicit TagManagerModel(library_store::LibraryStore& library);
    TagManagerModel(const TagManagerModel&) = delete;
    TagManagerModel& operator=(const TagManagerModel&) = delete;

    // Recomputed once per catalog change; an equal result tells no one.
    const Property<std::vector<TagRow>>& rows() const { return rows_; }
    // "No Tags" while the library has no tags.
    bool showsEmptyState() const;

    // The editor's draft; none: no editor. Any dismissal of the sheet writes none.
    Property<std::optional<TagEdit>> editing;
    // The tag whose deletion waits for the confirmation; none: no alert.
    Property<std::optional<catalog::BookTag>> removing;

    void startNewTag() { editing = TagEdit::newTag(); }
    // The row itself, "Edit Tag": the editor on a copy of the tag.
    void edit(const catalog::BookTag& tag) { editing = TagEdit::existing(tag); }
    // "Delete Tag" of the context menu or the swipe.
    void askToRemove(const catalog::BookTag& tag) { removing = tag; }

    // "Delete Tag?": its "Delete Tag" removes the tag from the library and from every book
    // (LibraryStore::removeTag), "Cancel" changes nothing.
    ui::Alert removalAlert();
    void confirmRemoval();

    library_store::LibraryStore& library() const { return library_; }

private:
    library_store::LibraryStore& library_;
    Property<std::vector<TagRow>> rows_;
    Subscription catalogChanges_;
};

}  // namespace quillary::library_views
