/*
 * Holds the arithmetic and choices behind the listing's layout: column and cell widths, the
 * bookshelf's size, row and pile measures, and which kind of body is shown. The functions keep no
 * state and depend on their arguments and the shared metrics. For the grid, thumbnailColumnWidth
 * comes first, columnCount fits that width into the space, and cellWidth shares the space out.
 */
#include "app/shell/listing/model/listing_body_layout.h"

#include <algorithm>
#include <cmath>

namespace quillary::shell {

using M = ListingBodyMetrics;

double thumbnailColumnWidth(double thumbnailWidth, double magnification) {
    const double product = thumbnailWidth * magnification;
    // A NaN product (an unreadable setting) falls back to the smallest column.
    if (!(product >= M::minimumThumbnail)) return M::minimumThumbnail;
    return std::min(product, M::maximumThumbnail);
}

double rowGap(bool showsCovers, bool spaciousRows) {
    if (showsCovers) return M::gridRowGap;
    return spaciousRows ? M::spaciousRowGap : M::compactRowGap;
}

double gridCoverHeight(double thumbnailWidth, double magnification) {
    return thumbnailColumnWidth(thumbnailWidth, magnification) / M::coverAspect;
}

std::optional<double> shelfWidth(bool showsCovers, bool flowsCovers, bool showsBookshelf, double thumbnailWidth,
                                 double magnification) {
    // A shelf exists only in the cover grid, so the list and the flowing gallery give no width,
    // whatever the bookshelf setting is.
    if (!showsCovers || flowsCovers || !showsBookshelf) return std::nullopt;
    return thumbnailColumnWidth(thumbnailWidth, magnification);
}

double shelfBottomPadding(std::optional<double> width) {
    if (!width) return 0;
    // The depth is 7.5% of the width but at least 7 points. A width of 100 gives 7.5 and a padding
    // of 7.5 + 4.05 = 11.55; a width of 80 would give 6, so 7 is used and the padding is 10.78.
    const double depth = std::max(0.075 * *width, 7.0);
    return depth + 0.6 * (0.9 * depth);
}

std::size_t columnCount(double innerWidth, double columnWidth) {
    // n columns have n - 1 gaps, so adding one gap to the inner width lets each column count as
    // its width plus a gap.
    const double fit = std::floor((innerWidth + M::columnSpacing) / (columnWidth + M::columnSpacing));
    // Written as a negation so that NaN also ends in one column; it must come before the cast,
    // which is undefined for NaN or negative values.
    if (!(fit >= 1)) return 1;
    return static_cast<std::size_t>(fit);
}

double cellWidth(double innerWidth, double columnWidth, std::size_t columns) {
    // Zero would divide by zero below, and columns - 1 would wrap round to a huge unsigned number.
    if (columns == 0) columns = 1;
    const double share = (innerWidth - M::columnSpacing * static_cast<double>(columns - 1)) / static_cast<double>(columns);
    // n was chosen so that the share is at least c, unless one column is wider than W.
    return std::min(std::max(share, 0.0), columnWidth + M::columnSlack);
}

double stackPileOffset(bool grid, bool spaciousRows) {
    if (grid) return 10;
    return spaciousRows ? 5 : 4;
}

RowSize stackRowPileSize(bool spaciousRows) { return spaciousRows ? RowSize{52, 67} : RowSize{42, 54}; }

RowSize bookRowCoverSize(bool spaciousRows) { return spaciousRows ? RowSize{44, 61} : RowSize{36, 50}; }

int rowTitleLines(bool spaciousRows) { return spaciousRows ? 3 : 2; }

std::vector<PileLayer> stackPileLayers(std::size_t bookCount, double offset) {
    std::vector<PileLayer> layers;
    // A pile has at most two layers, however many books the stack holds. Layer 1 is added before
    // layer 0, a single book gets layer 0 alone, and an empty stack gets none.
    if (bookCount >= 2) layers.push_back(PileLayer{1, 0, 0, offset, offset});
    if (bookCount >= 1) layers.push_back(PileLayer{0, offset, offset, 0, 0});
    return layers;
}

std::string sectionScrollID(const std::string& sectionID) { return "reading-" + sectionID; }

ListingBodyChoice chooseListingBody(catalog::BookSortOrder sortOrder, bool showsTagSections) {
    // Tag sections win over the sort order, so reading sections appear only when tag sections are
    // off.
    if (showsTagSections) return {ListingBodyKind::tagSections, false};
    if (sortOrder == catalog::BookSortOrder::reading) return {ListingBodyKind::readingSections, true};
    return {ListingBodyKind::plainGrid, false};
}

std::vector<JumpButton> jumpButtons(const std::vector<ReadingSection>& sections) {
    std::vector<JumpButton> buttons;
    buttons.reserve(sections.size());
    for (const ReadingSection& section : sections) {
        buttons.push_back(JumpButton{section.id, section.id, "Jump to " + section.id});
    }
    return buttons;
}

}  // namespace quillary::shell
