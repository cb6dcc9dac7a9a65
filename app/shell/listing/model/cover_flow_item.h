#pragma once

// One cover of the gallery (a book, or a stack shown by its first book) and what a gallery is
// given.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/book.h"

namespace Gtk {
class Widget;
}

namespace quillary::document_import {
class LibraryFileWorker;
}

namespace quillary::shell {

struct CoverFlowItem {
    UUID id;  // the listing entry's id
    catalog::Book book;
    std::vector<UUID> bookIDs;
    std::int64_t pages = 1;
    std::string title;
    bool flagged = false;

    friend bool operator==(const CoverFlowItem&, const CoverFlowItem&) = default;
};

// What the gallery is given. A gallery is made for one set of these values; whoever shows it
// makes a new one when they change.
struct CoverFlowInput {
    std::vector<CoverFlowItem> items;
    document_import::LibraryFileWorker* worker = nullptr;  // cover loading
    std::int64_t coverGeneration = 0;
    std::optional<std::set<UUID>> selected;  // absent unless the listing is selecting
    bool takesFocus = false;
    Property<std::optional<UUID>>* centered = nullptr;  // read and written by the gallery
    std::function<void(const UUID&)> activate;
    Gtk::Widget* caption = nullptr;  // none: no caption
    // Where the gallery starts: the index of the centred item (0 when none matches).
    double position = 0;
    std::int64_t nearest = 0;
};

}  // namespace quillary::shell
