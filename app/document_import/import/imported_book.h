#pragma once

#include "core/catalog/book.h"

namespace quillary::document_import {

// What an import answers: the new book, complete and not yet in the catalog.
struct ImportedBook {
    catalog::Book book;

    friend bool operator==(const ImportedBook&, const ImportedBook&) = default;
};

}  // namespace quillary::document_import
