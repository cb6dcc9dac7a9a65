#pragma once

// A collection's label wherever collections are listed: its icon in its colour (the accent colour
// without one), its title as typed and, when asked for and the collection is flagged, an orange
// flag read out as "Flagged"; and the summary of an automatic collection's rule. The widget is
// app/widgets/collection_label.h.

#include <string>
#include <string_view>

#include "core/catalog/shelf.h"

namespace quillary::library_views {

struct CollectionLabelModel {
    catalog::Shelf shelf;
    bool showsFlag = false;

    const std::string& title() const { return shelf.title; }
    bool showsFlagMark() const { return showsFlag && shelf.isFlagged; }
    std::string_view iconSymbol() const;
};

// The one-line description of an automatic collection's rule: only its mode and the number of
// its conditions count.
std::string collectionRuleSummary(const catalog::CollectionRule& rule);

}  // namespace quillary::library_views
