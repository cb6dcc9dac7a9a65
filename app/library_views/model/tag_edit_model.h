#pragma once

// The tag editor's state without a display: the draft, its name rules, the footer, the button
// rule and "Create" / "Save". The widget is app/library_views/tag_edit_view.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/library_views/model/tag_manager_model.h"
#include "base/async/property.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/collection_icon.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

class TagEditModel {
public:
    // `dismiss` closes the sheet; it is called after "Create" or "Save" and by cancel().
    TagEditModel(library_store::LibraryStore& library, TagEdit edit, std::function<void()> dismiss);
    TagEditModel(const TagEditModel&) = delete;
    TagEditModel& operator=(const TagEditModel&) = delete;

    // The draft as typed; later changes to the stored tag do not reach it.
    const catalog::BookTag& draft() const { return draft_; }
    bool isNew() const { return isNew_; }
    // Raised after every change of the draft and of the catalog: what the form shows may differ.
    const Property<std::int64_t>& changes() const { return changes_; }

    void setName(std::string name);
    void setColor(std::optional<catalog::IconColor> color);
    // "No Color".
    void clearColor() { setColor(std::nullopt); }

    // The draft's name as it would be stored (BookTag::normalizedName).
    std::string cleanedName() const;
    // The draft's id and colour under its cleaned name, or "Tag" when that is empty.
    catalog::BookTag previewTag() const;
    // Whether another tag of the library (stored order, the draft's own id skipped) matches the
    // cleaned name.
    bool nameIsTaken() const;

    struct Footer {
        std::string text;
        bool warns = false;  // drawn in red
    };
    Footer footer() const;
    std::string title() const;         // "New Tag" / "Edit Tag"
    std::string confirmTitle() const;  // "Create" / "Save"
    bool canConfirm() const { return !cleanedName().empty() && !nameIsTaken(); }
    bool canClearColor() const { return draft_.color.has_value(); }

    // "Create": LibraryStore::addTag with the cleaned name and colour (a matching tag is answered
    // and left alone). "Save": LibraryStore::updateTag, refused without a word when the catalog
    // changed meanwhile. Either way the sheet closes.
    void confirm();
    void cancel();

private:
    void changed() { changes_ = changes_.get() + 1; }

    library_store::LibraryStore& library_;
    catalog::BookTag draft_;
    bool isNew_ = false;
    std::function<void()> dismiss_;
    Property<std::int64_t> changes_{0};
    Subscription catalogChanges_;
};

}  // namespace quillary::library_views
