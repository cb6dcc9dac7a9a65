#pragma once

// The tags section of the book details form without a display: toggles on the form's copy of the
// book, the "New Tag" field and the tag manager sheet. The widget is
// app/library_views/book_tags_section.h.

#include <string>
#include <vector>

#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/book_tag.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

class BookTagsSectionModel {
public:
    // `book` is the form's copy: the toggles change only it, and the form decides when it is stored.
    BookTagsSectionModel(library_store::LibraryStore& library, Property<catalog::Book>& book);
    BookTagsSectionModel(const BookTagsSectionModel&) = delete;
    BookTagsSectionModel& operator=(const BookTagsSectionModel&) = delete;

    struct Toggle {
        catalog::BookTag tag;
        bool on = false;
    };
    // One per tag of Catalog::sortedTags, on when the copy carries it.
    std::vector<Toggle> toggles() const;
    void setTag(const UUID& tagID, bool on);

    // The "New Tag" field.
    Property<std::string> newTag;
    // Return in the field: LibraryStore::addTag with the text as typed (a matching tag is answered,
    // a blank name creates nothing); an answered id goes into the copy; the field empties always.
    // A tag created here stays in the library even when the form is cancelled.
    void submitNewTag();

    // The tag manager sheet is shown.
    Property<bool> managing{false};
    void manage() { managing = true; }

    library_store::LibraryStore& library() const { return library_; }
    const Property<catalog::Book>& book() const { return book_; }

private:
    library_store::LibraryStore& library_;
    Property<catalog::Book>& book_;
};

}  // namespace quillary::library_views
