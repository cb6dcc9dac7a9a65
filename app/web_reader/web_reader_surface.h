#pragma once

// The surface the reader screen places for the continuous scrolled reading of a web publication
// (and, given a page offset, a single paginated page): a value whose fields are the inputs of one
// update, with the three calls of a platform view: makeView builds the web view and wraps it in a
// page transition host, updateView hands the reader's current values to the coordinator, and
// dismantleView stops the coordinator for good. Main thread only.
//
// The folder, `external`, whether it is paginated and the scroll chapters are taken only when the
// view is built; a change of any of them needs a new view (the reader gives its scrolled surface
// an identity that includes the outside-content setting).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/web_reader_coordinator.h"
#include "app/web_reader/web_reader_view.h"

namespace quillary::page_turn {
class PageTransitionView;
}

namespace quillary::web_reader {

// What makeView builds: the web view and the page transition host around it, whose widget the
// reader places (and takes out of its container before this goes).
class WebReaderSurfaceView {
public:
    WebReaderSurfaceView(std::shared_ptr<WebKitReaderView> webView, std::shared_ptr<PublicationScheme> scheme,
                         Executor& mainExecutor);
    ~WebReaderSurfaceView();
    WebReaderSurfaceView(const WebReaderSurfaceView&) = delete;
    WebReaderSurfaceView& operator=(const WebReaderSurfaceView&) = delete;

    page_turn::PageTransitionView& widget() { return *transitionView_; }
    const std::shared_ptr<WebKitReaderView>& webView() const { return webView_; }
    const std::shared_ptr<PublicationScheme>& scheme() const { return scheme_; }

private:
    std::shared_ptr<WebKitReaderView> webView_;
    std::shared_ptr<PublicationScheme> scheme_;
    std::unique_ptr<page_turn::PageTransitionView> transitionView_;
};

struct WebReaderSurface {
    std::filesystem::path folder;  // the book folder
    std::string path;              // the chapter to show
    bool external = false;
    catalog::ReadingTypography typography;
    std::function<void()> failed;
    std::function<void(const std::string& path)> pathChanged;
    std::optional<std::int64_t> pageOffset;  // present for a paginated view
    std::optional<catalog::FixedPageLayout> fixedLayout;
    bool immediateNavigation = false;
    page_turn::PageTurnAnimation animation = page_turn::PageTurnAnimation::instant;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    bool forward = true;
    std::function<void()> contentTapped;
    std::function<void(double x, double y)> contentTappedAt;
    std::function<void(const std::string& path, std::int64_t page)> pageSelected;
    std::function<void(const std::string& path, const document_import::ChapterMeasurement&)> layoutChanged;
    std::function<void(const std::string& path, const std::optional<std::string>& fragment)> linkSelected;
    std::optional<std::vector<document_import::ScrollChapter>> scrollChapters;
    std::optional<catalog::PublicationPage> scrollPosition;
    std::optional<std::string> scrollAnchor;
    std::int64_t requestID = 0;  // a new value asks for a new scroll
    std::function<void(const std::string& path, std::int64_t textOffset)> scrollChanged;

    // A plain coordinator with its initial values.
    static std::shared_ptr<WebReaderCoordinator> makeCoordinator(WebReaderEnvironment environment);

    // The first step of makeView: external, failed, typography, paginated (a page offset is
    // given), the page offset (or 0), the fixed layout and the scroll chapters into the coordinator.
    void configure(WebReaderCoordinator& coordinator) const;
    // The user scripts and message handlers the view is built with.
    std::vector<UserScript> userScripts(const PageScripts& scripts = PageScripts::shared()) const;
    std::vector<std::string_view> messageHandlers() const;

    // Builds the view in this order: the coordinator configured, the handlers "readingTap",
    // "readingSelection", "readingPress" (then "pagination" when paginated and "readingScroll"
    // with chapters), an ephemeral session with the book's own scripts on, the user scripts, a
    // PublicationScheme of the folder, the shown web view; with pages or chapters the folder, the
    // marked view and the search-marks observer; the navigation signals; the page transition host
    // (paginated: the coordinator's presentation host, holding nothing until a page is presented).
    std::unique_ptr<WebReaderSurfaceView> makeView(WebReaderCoordinator& coordinator, Executor& mainExecutor) const;
    // Hands this value to the coordinator: callbacks and turn settings, the chapter to load (or,
    // paginated within the chapter, the changed offset to present), a scroll for a new request
    // and the typography.
    void updateView(WebReaderCoordinator& coordinator, const std::shared_ptr<WebReaderView>& view) const;
    void updateView(WebReaderSurfaceView& view, WebReaderCoordinator& coordinator) const;
    // The coordinator torn down with the view.
    static void dismantleView(WebReaderSurfaceView& view, WebReaderCoordinator& coordinator);
};

}  // namespace quillary::web_reader
