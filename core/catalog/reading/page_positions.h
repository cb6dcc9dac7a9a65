#pragma once

// Finding positions in a web book's page list. A web book's page numbers only mean something
// together with the page list they were measured against; Book::replaceWebPages and
// Book::remapPage (book.h) carry them over to a new measurement.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/catalog/publication_page.h"

namespace quillary::catalog {

// The page of `pages` that holds `location`: among the pages of its chapter, the one with the same
// text offset and the nearest page offset (the earlier on a tie), else the last one starting before
// the text offset, else the chapter's first page. nullopt when no page has the chapter's path.
std::optional<std::int64_t> pageIndexForLocation(const PublicationPage& location, const std::vector<PublicationPage>& pages);

// The page of `pages` that holds text offset `textOffset` of chapter `path`: the last page of the
// chapter starting at or before the offset, or the chapter's first page when the offset lies before
// all of them. nullopt when no page has the path.
std::optional<std::int64_t> pageIndexForTextOffset(std::string_view path, std::int64_t textOffset,
                                                   const std::vector<PublicationPage>& pages);

}  // namespace quillary::catalog
