/*
 * Hashes paper requests for use as cache keys, and estimates a document's typical page shape from
 * a sample of its pages. The hash must take in values in a way that agrees with the request's
 * equality, so a field added to one belongs in the other.
 */
#include "app/reader/pdf_paper.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

namespace {

// Depends on the order of the calls, so the same values in other positions usually hash
// differently.
void combineHash(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The number of pages pageAspect samples at most.
constexpr std::int64_t aspectSamples = 24;

}  // namespace

std::size_t PDFPaperRequestHash::operator()(const PDFPaperRequest& request) const noexcept {
    // std::hash<double> gives 0.0 and -0.0, which compare equal, one hash.
    const std::hash<double> number;
    std::size_t seed = request.pages.size();
    for (std::int64_t page : request.pages) combineHash(seed, std::hash<std::int64_t>()(page));
    combineHash(seed, number(request.width));
    combineHash(seed, number(request.height));
    combineHash(seed, number(request.scale));
    // Each flag has its own bit, so the four combinations stay distinct.
    combineHash(seed, (request.rightToLeft ? 1u : 0u) | (request.spread ? 2u : 0u));
    combineHash(seed, request.marks.size());
    for (const PDFSearchMark& mark : request.marks) {
        combineHash(seed, std::hash<std::int64_t>()(mark.page));
        combineHash(seed, number(mark.x));
        combineHash(seed, number(mark.y));
        combineHash(seed, number(mark.width));
        combineHash(seed, number(mark.height));
    }
    return seed;
}

double pageAspect(const PDFDocument& document) {
    const std::int64_t count = document.pageCount();
    // 100 pages give a step of 4 and indices 0, 4 and so on to 92; 10 pages are all read.
    const std::int64_t step = count >= aspectSamples ? count / aspectSamples : 1;
    std::vector<double> ratios;
    for (std::int64_t taken = 0, index = 0; taken < aspectSamples && index < count; ++taken, index += step) {
        const std::optional<PDFPage> page = document.page(index);
        if (!page) continue;
        const PageSize size = page->size();
        // NaN must not reach the sort, which needs a consistent order.
        if (size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height)) {
            ratios.push_back(size.width / size.height);
        }
    }
    if (ratios.empty()) return defaultPageAspect;
    std::sort(ratios.begin(), ratios.end());
    // Ratios 0.7, 0.7, 0.75 and 1.4 give index 2, so 0.75: one wide page barely matters.
    return ratios[ratios.size() / 2];
}

}  // namespace quillary::reader
