#pragma once

// The spreads before and after the one on screen, rendered off screen into one image each for the
// interactive curl. A renderer belongs to one spread surface, one book folder and one typography:
// it keeps a pool of at most two page readers (one a slot) whose views sit in the spread's host
// behind everything, so they lay out and paint like the visible pages without being seen. Each
// render supersedes every earlier one; the readers keep their chapters between renders, so a
// neighbour in a chapter already shown only moves to its page. Main executor only.
//
// The views come from PreviewPageViews (WebKit views in the application, fakes in tests).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/web_reader/web_reader_coordinator.h"
#include "base/async/task.h"
#include "core/catalog/publication_page.h"
#include "core/catalog/reading_typography.h"
#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace quillary::web_reader {

// How the renderer gets and places its page views.
struct PreviewPageViews {
    // A view for `reader` (content scripts off, no message handlers; the typography, initial
    // page, fixed layout, pagination and WebRTC removal scripts; the book scheme of the folder
    // without outside content), put into the container behind all its other children when the
    // container still exists.
    std::function<std::shared_ptr<WebReaderView>(WebReaderCoordinator& reader)> make;
    // Gives the view its frame in the container (sized by hand: a hidden view still lays out).
    std::function<void(WebReaderView& view, GraphicsRect frame)> place;
    // Takes the view out of the container.
    std::function<void(WebReaderView& view)> remove;
};

class WebCurlPreviews {
public:
    static constexpr int maximumChecks = 400;
    static constexpr std::chrono::milliseconds checkInterval{10};

    // An empty pool at generation 0. `environment` is that of the readers (its main executor
    // runs the waits).
    WebCurlPreviews(std::filesystem::path folder, catalog::ReadingTypography typography,
                    WebReaderEnvironment environment, PreviewPageViews views);
    ~WebCurlPreviews();
    WebCurlPreviews(const WebCurlPreviews&) = delete;
    WebCurlPreviews& operator=(const WebCurlPreviews&) = delete;

    // The image of `pages` (visual order; pages past the second are ignored) laid out as a spread
    // of `size`. None for no pages, a page not ready after the checks, a newer render noticed
    // right after the wait, or a page image that cannot be had. Fails with Cancelled when the
    // calling task is cancelled or a newer render (or tearDown) supersedes it while it waits or
    // snapshots, and with what settling fails with.
    Task<SharedPageImage> render(std::vector<catalog::PublicationPage> pages, bool spread, bool singleOnTrailing,
                                 GraphicsSize size);
    // Reader `index` shows `page`: ready to display, the page's chapter last loaded and its offset
    // presented.
    bool isReady(std::size_t index, const catalog::PublicationPage& page) const;
    // Ends the renderer: a render under way stops at its next check; the readers are torn down
    // and their views taken out of the container.
    void tearDown();

    std::int64_t generation() const;
    const std::filesystem::path& folder() const;
    const catalog::ReadingTypography& typography() const;
    const std::vector<std::shared_ptr<WebReaderCoordinator>>& readers() const;
    const std::vector<std::shared_ptr<WebReaderView>>& views() const;

    struct State;

private:
    // Shared with the renders under way, which may outlive the renderer.
    std::shared_ptr<State> state_;
};

}  // namespace quillary::web_reader
