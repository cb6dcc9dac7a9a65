/*
 * Remembers at most one place to return to after a far jump. record stores it, and it then stays
 * through turns and further jumps until the reader shows that page again, another device's
 * position arrives or clear is called. record and isNear share one distance measure, so a page is
 * either near or far, never both. pickReaderOffer settles which single offer is shown.
 */
#include "core/catalog/reading/jump_back.h"

#include <algorithm>

namespace quillary::catalog {

namespace {

// How far `page` lies outside [lo, hi]: 0 inside. Unsigned, so that no pair of indices overflows.
std::uint64_t distanceOutside(std::int64_t page, const std::vector<std::int64_t>& shown) {
    // shown must not be empty, since both iterators are dereferenced; the two callers test that
    // first. A gap between the lowest and highest shown page counts as inside.
    auto [lo, hi] = std::minmax_element(shown.begin(), shown.end());
    if (page < *lo) return static_cast<std::uint64_t>(*lo) - static_cast<std::uint64_t>(page);
    if (page > *hi) return static_cast<std::uint64_t>(page) - static_cast<std::uint64_t>(*hi);
    return 0;
}

}  // namespace

void JumpBack::record(PageMove move, const std::vector<std::int64_t>& shownBefore, std::int64_t page,
                      const JumpOrigin& from) {
    switch (move) {
        // An ordinary turn leaves a kept origin alone, so reading on after a jump does not lose
        // the way back.
        case PageMove::turn: return;
        case PageMove::otherDevicePosition: origin.reset(); return;
        case PageMove::jump: break;
    }
    if (origin) return;  // the first far jump of a series is the one to go back to
    // With pages 4 and 5 shown, a jump to 7 is 2 away and not kept, while one to 8 is 3 away and
    // is. With nothing shown before, any jump counts as far.
    if (shownBefore.empty() || distanceOutside(page, shownBefore) >= static_cast<std::uint64_t>(farDistance)) origin = from;
}

void JumpBack::clearWhenReturned(const std::vector<std::int64_t>& shown, std::optional<std::int64_t> originPage) {
    // Without a page for the origin there is nothing to compare, and the origin is kept.
    if (originPage && std::find(shown.begin(), shown.end(), *originPage) != shown.end()) origin.reset();
}

bool JumpBack::isNear(std::int64_t page, const std::vector<std::int64_t>& shown) {
    if (shown.empty()) return false;
    return distanceOutside(page, shown) < static_cast<std::uint64_t>(farDistance);
}

std::optional<ReaderOfferKind> pickReaderOffer(bool otherDevicePosition, bool finish, bool jumpBack) {
    if (otherDevicePosition) return ReaderOfferKind::otherDevicePosition;
    if (finish) return ReaderOfferKind::finish;
    if (jumpBack) return ReaderOfferKind::jumpBack;
    return std::nullopt;
}

}  // namespace quillary::catalog

std::size_t std::hash<quillary::catalog::JumpOrigin>::operator()(const quillary::catalog::JumpOrigin& value) const noexcept {
    std::size_t seed = std::hash<std::int64_t>()(value.page);
    std::size_t location = value.location ? std::hash<quillary::catalog::PublicationPage>()(*value.location) : 0;
    // An absent location contributes 0 before mixing. The shifted seed makes the result depend on
    // the order of the two parts, unlike a plain xor.
    return seed ^ (location + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

std::size_t std::hash<quillary::catalog::JumpBack>::operator()(const quillary::catalog::JumpBack& value) const noexcept {
    // Objects without an origin compare equal, so they need one common hash; any fixed value
    // serves.
    return value.origin ? std::hash<quillary::catalog::JumpOrigin>()(*value.origin) : 0x51ED270B;
}
