#pragma once

// The pagination of a web publication for one typography: every page of the book in reading
// order and the table of contents with book-wide page indices.

#include <cstdint>
#include <string>
#include <vector>

#include "core/catalog/publication_page.h"

namespace quillary::document_import {

struct ContentsEntry {
    std::string title;
    std::int64_t level = 1;  // nesting depth, 1 at the top
    std::int64_t page = 0;
    std::string anchor;      // element id of the heading, empty for a page alone

    friend bool operator==(const ContentsEntry&, const ContentsEntry&) = default;
};

struct PublicationLayout {
    std::vector<catalog::PublicationPage> pages;
    std::vector<ContentsEntry> contents;

    friend bool operator==(const PublicationLayout&, const PublicationLayout&) = default;
};

}  // namespace quillary::document_import
