#pragma once

// What fills the reader's content area for the current state, and the values each reading
// surface is given. Display-free: the screen (widgets/reader_screen.h) turns the choice into a
// surface and hands it the value; a surface whose identity stays keeps its view.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/page_turn/thickness_scrubber.h"
#include "app/reader/pdf_reader_surface.h"
#include "app/reader/pdf_scroll_surface.h"
#include "app/web_reader/web_reader_surface.h"
#include "app/web_reader/web_spread_coordinator.h"
#include "app/web_reader/word_scroll.h"

namespace quillary::reader {

// The rows of the choice after the body's own (the native reader, the waiting state), first
// match wins.
enum class ReadingSurfaceRow : std::uint8_t {
    unavailable,  // the load failed: "Book Unavailable", "This book could not be opened."
    pageDisplay,  // the Word surface failed: "Book Unavailable" with the "Page Display" button
    wordScroll,
    pdfScroll,
    pdfPages,
    webScroll,
    webPages,
    opening,  // "Opening Book…": nothing loaded, a web list without the page, chapters to come
};

struct ReadingSurfaceChoice {
    ReadingSurfaceRow row = ReadingSurfaceRow::opening;
    // A new identity makes the surface anew: the document object for the PDF and Word surfaces,
    // "true"/"false" (outside content) for the web pages, "scroll-" followed by it for the web scroll.
    std::string identity;

    friend bool operator==(const ReadingSurfaceChoice&, const ReadingSurfaceChoice&) = default;
};

// Runs a surface's callback into the reader (the screen makes each one a main-loop job).
using ReaderPerform = std::function<void(const std::function<void()>&)>;

// The paged contents' frame for a content size: the layout L, the paper to report to the page
// indicator, the scrubber's values when it shows.
struct PagedContent {
    page_turn::ReaderThickness::Layout layout;
    std::optional<page_turn::ThicknessScrubber::Values> scrubber;
};

}  // namespace quillary::reader
