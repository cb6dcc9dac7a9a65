#pragma once

// Page positions inside a web publication. A web book's page index i is element i of its page list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/shared_text.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog {

// The side of a spread a fixed-layout page asks for; a page without a fixed layout counts as automatic.
enum class PagePlacement : std::uint8_t { automatic, left, right, center };

template <>
struct RawValues<PagePlacement> {
    static constexpr std::array<std::string_view, 4> texts = {"automatic", "left", "right", "center"};
};

// The page box of a pre-paginated chapter.
struct FixedPageLayout {
    double width = 0;
    double height = 0;
    PagePlacement placement = PagePlacement::automatic;

    friend bool operator==(const FixedPageLayout&, const FixedPageLayout&) = default;
};

struct PublicationPage {
    SharedText path;               // the chapter file that holds the page; the pages of a chapter share it
    std::int64_t offset = 0;       // the page's offset inside its chapter, as the pagination recorded it
    std::int64_t textOffset = 0;   // the text position at which the page starts
    std::optional<FixedPageLayout> fixedLayout;  // only for pages of pre-paginated chapters

    PagePlacement placement() const { return fixedLayout ? fixedLayout->placement : PagePlacement::automatic; }

    friend bool operator==(const PublicationPage&, const PublicationPage&) = default;
};

}  // namespace quillary::catalog

template <>
struct std::hash<quillary::catalog::FixedPageLayout> {
    std::size_t operator()(const quillary::catalog::FixedPageLayout& value) const noexcept;
};
template <>
struct std::hash<quillary::catalog::PublicationPage> {
    std::size_t operator()(const quillary::catalog::PublicationPage& value) const noexcept;
};

namespace quillary::json {
template <>
struct Codec<catalog::PagePlacement, void> {
    static catalog::PagePlacement decode(const Json& value);
    static Json encode(catalog::PagePlacement value);
};
template <>
struct Codec<catalog::FixedPageLayout, void> {
    static catalog::FixedPageLayout decode(const Json& value);
    static Json encode(const catalog::FixedPageLayout& value);
};
template <>
struct Codec<catalog::PublicationPage, void> {
    static catalog::PublicationPage decode(const Json& value);
    static Json encode(const catalog::PublicationPage& value);
};
}  // namespace quillary::json
