#pragma once

// The way back after a far jump inside a book, and which of the reader's offers to show.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/catalog/publication_page.h"

namespace quillary::catalog {

// How the reader reached a page.
enum class PageMove : std::uint8_t {
    turn,                 // an ordinary turn to the previous or next page or spread
    jump,                 // a move to a chosen place (an internal link, a chapter)
    otherDevicePosition,  // the reading position another device reported
};

// The position the reader left.
struct JumpOrigin {
    std::int64_t page = 0;
    // For a web publication, the page position at that index, so that the origin can be found
    // again after the book is measured anew.
    std::optional<PublicationPage> location;

    friend bool operator==(const JumpOrigin&, const JumpOrigin&) = default;
};

struct JumpBack {
    // A jump counts as far when it lands this many pages or more outside the pages shown before it.
    static constexpr std::int64_t farDistance = 3;

    std::optional<JumpOrigin> origin;  // absent when there is nothing to offer

    // Keeps the origin of the first far jump of a series; another device's position forgets it.
    void record(PageMove move, const std::vector<std::int64_t>& shownBefore, std::int64_t page, const JumpOrigin& from);
    // Forgets the origin once the reader shows its page again. originPage: where the kept origin lies
    // in the current pagination, or nullopt when the reader has no page for it.
    void clearWhenReturned(const std::vector<std::int64_t>& shown, std::optional<std::int64_t> originPage);
    void clear() { origin.reset(); }

    // Whether `page` lies within the shown pages or fewer than farDistance pages from them.
    static bool isNear(std::int64_t page, const std::vector<std::int64_t>& shown);

    friend bool operator==(const JumpBack&, const JumpBack&) = default;
};

// The reader's offers, in order of precedence.
enum class ReaderOfferKind : std::uint8_t { otherDevicePosition, finish, jumpBack };

// The one offer to show among those available, or nullopt.
std::optional<ReaderOfferKind> pickReaderOffer(bool otherDevicePosition, bool finish, bool jumpBack);

}  // namespace quillary::catalog

template <>
struct std::hash<quillary::catalog::JumpOrigin> {
    std::size_t operator()(const quillary::catalog::JumpOrigin& value) const noexcept;
};
template <>
struct std::hash<quillary::catalog::JumpBack> {
    std::size_t operator()(const quillary::catalog::JumpBack& value) const noexcept;
};
