/*
 * Builds book lists as pointers plus one shared owner, and compares them by value.
 */
#include "app/shell/listing/model/shared_books.h"

#include <utility>

namespace quillary::shell {

SharedBooks::SharedBooks(std::vector<catalog::Book> books) {
    // Held on the heap, so the books keep their addresses while the owner is handed on and the
    // list is copied.
    auto owned = std::make_shared<const std::vector<catalog::Book>>(std::move(books));
    std::vector<const catalog::Book*> references;
    references.reserve(owned->size());
    for (const catalog::Book& book : *owned) references.push_back(&book);
    *this = SharedBooks(std::move(owned), std::move(references));
}

SharedBooks::SharedBooks(std::shared_ptr<const void> owner, std::vector<const catalog::Book*> books)
    : owner_(std::move(owner)) {
    // An empty list sets neither field, and references() then yields an empty span.
    if (books.size() == 1) {
        single_ = books.front();
    } else if (!books.empty()) {
        many_ = std::make_shared<const std::vector<const catalog::Book*>>(std::move(books));
    }
}

bool operator==(const SharedBooks& a, const SharedBooks& b) {
    const auto left = a.references();
    const auto right = b.references();
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The same pointer means an equal book, so only books stored apart are compared in full.
        if (left[i] != right[i] && !(*left[i] == *right[i])) return false;
    }
    return true;
}

}  // namespace quillary::shell
