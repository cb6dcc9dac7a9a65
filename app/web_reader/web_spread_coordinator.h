#pragma once

// The paged surface of a web publication: one page, or two side by side, each in a web view of
// its own driven by a web reader coordinator of its own, both in one spread container inside a
// page transition host. The page readers animate nothing: they load their chapter, show their
// page and report ready; the spread then snapshots each page, composes one image of the whole
// spread and hands it to the host, which turns from the image it holds to the new one. With the
// curl effect the spreads before and after are rendered off screen (WebCurlPreviews) for the
// host's interactive curl.
//
// WebSpreadSurface is the value the reader screen makes on every redraw; WebSpreadCoordinator the
// long-lived object that owns the readers, their views and every task. Everything runs on the
// main executor; staleness is `generation` and task cancellation, never locks. The coordinator
// works on WebSpreadDisplay (the host, the container and the views), so tests drive it with fake
// views and a virtual clock; web_spread_surface_view.h is the GTK display.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/page_turn/page_transition_host.h"
#include "app/page_turn/reader_thickness.h"
#include "app/web_reader/web_curl_previews.h"
#include "app/web_reader/web_reader_coordinator.h"
#include "base/async/task_handle.h"
#include "core/catalog/book.h"
#include "core/catalog/publication_page.h"
#include "core/catalog/reading_typography.h"
#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace quillary::web_reader {

using BookLayoutFunction =
    std::function<std::optional<page_turn::ReaderThickness::Layout>(const std::vector<catalog::PublicationPage>&)>;

// What the spread needs of its display: the live page views, the host and the container that
// lays the two page views out (the host's content), and the views of the previews.
class WebSpreadDisplay {
public:
    virtual ~WebSpreadDisplay() = default;
    // The live view of `reader` for `slot` (handlers "readingTap", "readingSelection",
    // "readingPress" and "pagination"; the book's scripts on; the book scheme of `folder`).
    virtual std::shared_ptr<WebReaderView> makePageView(WebReaderCoordinator& reader, std::size_t slot,
                                                        const std::filesystem::path& folder, bool external) = 0;
    // Makes the container of the two views and the host around it.
    virtual void makeHost(const std::vector<std::shared_ptr<WebReaderView>>& views) = 0;
    virtual page_turn::PageTransitionHost& host() = 0;
    // Whether the host's content is the container.
    virtual bool hasContainer() const = 0;
    virtual void configureContainer(int count, bool spread, bool singleOnTrailing, double aspect) = 0;
    virtual int containerCount() const = 0;
    virtual GraphicsSize containerBounds() const = 0;
    // Gives view `index` of the container its frame.
    virtual void placeView(std::size_t index, GraphicsRect frame) = 0;
    // Where view `index` is now, and whether it is shown.
    virtual GraphicsRect viewFrame(std::size_t index) const = 0;
    virtual bool isViewShown(std::size_t index) const = 0;
    virtual void setContainerBackground(GraphicsColor colour) = 0;
    // The host's content as last drawn; none before it is.
    virtual SharedPageImage contentImage() = 0;
    // The views of a preview renderer: made behind everything in the host.
    virtual PreviewPageViews previewViews(const std::filesystem::path& folder) = 0;
};

struct WebSpreadSurface;

class WebSpreadCoordinator {
public:
    explicit WebSpreadCoordinator(WebReaderEnvironment environment);
    ~WebSpreadCoordinator();
    WebSpreadCoordinator(const WebSpreadCoordinator&) = delete;
    WebSpreadCoordinator& operator=(const WebSpreadCoordinator&) = delete;

    // Fields in their order, with the values of a new coordinator.
    std::vector<std::shared_ptr<WebReaderCoordinator>> readers;  // two once the host exists
    std::vector<std::shared_ptr<WebReaderView>> views;
    std::weak_ptr<WebSpreadDisplay> host;
    std::vector<catalog::PublicationPage> requests;  // at most two; page i is shown by reader i
    bool spread = false;
    bool singleOnTrailing = false;
    catalog::ReadingTypography typography;
    std::int64_t generation = 0;
    TaskHandle<> snapshotTask;
    bool needsPresentation = false;
    page_turn::PageTurnAnimation style = page_turn::PageTurnAnimation::instant;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    bool forward = true;
    page_turn::PageTurnAnimation configuredStyle = page_turn::PageTurnAnimation::instant;
    std::vector<catalog::PublicationPage> previousPages;
    std::vector<catalog::PublicationPage> nextPages;
    std::shared_ptr<WebCurlPreviews> previewRenderer;
    TaskHandle<> previewTask;
    catalog::ReadingTypography previewTypography;
    std::function<void(bool forward)> pageTurned = [](bool) {};
    std::function<void(bool forward)> curlCommitted = [](bool) {};
    std::function<void(GraphicsColor)> marginChanged = [](GraphicsColor) {};
    std::optional<GraphicsColor> margin;
    BookLayoutFunction bookLayout = [](const std::vector<catalog::PublicationPage>&) {
        return std::optional<page_turn::ReaderThickness::Layout>();
    };
    std::optional<std::filesystem::path> folder;
    std::array<bool, 2> selections{false, false};
    bool pressOnText = false;
    // Takes the image of one page view: settled, then its snapshot; fails with
    // WebViewError::cannotDecodeContentData when there is no image.
    std::function<Task<SharedPageImage>(WebReaderCoordinator&, std::shared_ptr<WebReaderView>)> snapshotPage;

    // Builds the two page readers and views, the container and the host on `display`. An empty
    // `pages` makes slots for no page: the host holds blank until pages come.
    void makeHost(const std::shared_ptr<WebSpreadDisplay>& display, const std::filesystem::path& folder,
                  const std::vector<catalog::PublicationPage>& pages, bool external,
                  const catalog::ReadingTypography& typography, std::function<void()> failed);
    // Takes the surface's values: the same spread refreshes the book layout (and the curl when
    // the neighbours changed); anything else presents the new pages.
    void update(const WebSpreadSurface& surface);
    void presentIfReady();
    bool isReaderReady(std::size_t index, const catalog::PublicationPage& page) const;
    void revealLivePages();
    void prepareCurl(SharedPageImage current);
    void forwardTap(std::size_t index, GraphicsPoint point, const std::function<void(GraphicsPoint)>& tappedAt,
                    const std::function<void()>& tapped);
    void forwardPageSwipe(bool forward);
    // Runs `action` only while `index` is below the number of requests.
    void whenPageIndexValid(std::size_t index, const std::function<void()>& action) const;
    void pageSelectionChanged(std::size_t index, bool selected);
    void hostSizeChanged();
    void tearDown();

    std::weak_ptr<WebSpreadCoordinator> weakReference() { return std::shared_ptr<WebSpreadCoordinator>(life_, this); }
    Executor& mainExecutor() const { return *environment_.mainExecutor; }

private:
    struct Capture;
    static Task<void> runPresentation(std::weak_ptr<WebSpreadCoordinator> self, std::weak_ptr<WebSpreadDisplay> host,
                                      Capture capture);
    static Task<void> runCurlPreparation(std::weak_ptr<WebSpreadCoordinator> self, std::weak_ptr<WebSpreadDisplay> host,
                                         std::shared_ptr<WebCurlPreviews> renderer,
                                         std::vector<catalog::PublicationPage> previous,
                                         std::vector<catalog::PublicationPage> next, GraphicsSize size,
                                         std::int64_t generation, SharedPageImage current);

    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    WebReaderEnvironment environment_;
    TaskOwner tasks_;
};

// The value the reader screen makes for a web book read in pages.
struct WebSpreadSurface {
    std::filesystem::path folder;
    std::vector<catalog::PublicationPage> pages;  // visual order, left to right; one or two
    bool external = false;
    catalog::ReadingTypography typography;
    page_turn::PageTurnAnimation animation = page_turn::PageTurnAnimation::instant;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    bool forward = true;
    bool immediate = false;
    std::function<void(GraphicsPoint)> contentTappedAt;  // relative to the spread; may be absent
    std::function<void()> contentTapped = [] {};
    std::function<void()> failed = [] {};
    std::function<void(const std::string& path, std::int64_t page)> pageSelected;
    std::function<void(const std::string& path, const document_import::ChapterMeasurement&)> layoutChanged;
    std::function<void(const std::string& path, const std::optional<std::string>& fragment)> linkSelected;
    std::vector<catalog::PublicationPage> previousPages;
    std::vector<catalog::PublicationPage> nextPages;
    std::function<void(bool forward)> pageTurned = [](bool) {};
    std::function<void(bool forward)> curlCommitted;  // absent: pageTurned
    std::function<void(GraphicsColor)> marginChanged = [](GraphicsColor) {};
    bool spread = false;
    BookLayoutFunction bookLayout;

    static std::shared_ptr<WebSpreadCoordinator> makeCoordinator(WebReaderEnvironment environment);
    // makeHost with the surface's folder, pages, outside content, typography and `failed`.
    void makeView(WebSpreadCoordinator& coordinator, const std::shared_ptr<WebSpreadDisplay>& display) const;
    void updateView(WebSpreadCoordinator& coordinator) const { coordinator.update(*this); }
    static void dismantleView(WebSpreadCoordinator& coordinator) { coordinator.tearDown(); }
};

}  // namespace quillary::web_reader
