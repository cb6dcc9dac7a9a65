#include "app/web_reader/web_reader_surface.h"

#include <webkit/webkit.h>

#include <utility>

#include "app/page_turn/page_transition_view.h"
#include "app/web_reader/typography_style.h"

namespace quillary::web_reader {

WebReaderSurfaceView::WebReaderSurfaceView(std::shared_ptr<WebKitReaderView> webView,
                                           std::shared_ptr<PublicationScheme> scheme, Executor& mainExecutor)
    : webView_(std::move(webView)), scheme_(std::move(scheme)) {
    Gtk::Widget* content = Glib::wrap(webView_->webView()->widget());
    transitionView_ = std::make_unique<page_turn::PageTransitionView>(*content, mainExecutor);
}

// The host lets its content go before the web view does.
WebReaderSurfaceView::~WebReaderSurfaceView() { transitionView_.reset(); }

std::shared_ptr<WebReaderCoordinator> WebReaderSurface::makeCoordinator(WebReaderEnvironment environment) {
    return std::make_shared<WebReaderCoordinator>(std::move(environment));
}

void WebReaderSurface::configure(WebReaderCoordinator& coordinator) const {
    coordinator.external = external;
    coordinator.failed = failed;
    coordinator.typography = typography;
    coordinator.setPaginated(pageOffset.has_value());
    coordinator.setPageOffset(pageOffset.value_or(0));
    coordinator.fixedLayout = fixedLayout;
    coordinator.scrollChapters = scrollChapters;
}

std::vector<UserScript> WebReaderSurface::userScripts(const PageScripts& scripts) const {
    PageScriptSetup setup;
    setup.paginated = pageOffset.has_value();
    setup.pageOffset = pageOffset.value_or(0);
    setup.fixedLayout = fixedLayout;
    setup.typographyScript = typographyUserScript(typography, scripts);
    if (scrollChapters) setup.chapters = *scrollChapters;
    setup.external = external;
    return pageUserScripts(scripts, setup);
}

std::vector<std::string_view> WebReaderSurface::messageHandlers() const {
    std::vector<std::string_view> names = {"readingTap", "readingSelection", "readingPress"};
    if (pageOffset) names.push_back("pagination");
    if (scrollChapters) names.push_back("readingScroll");
    return names;
}

std::unique_ptr<WebReaderSurfaceView> WebReaderSurface::makeView(WebReaderCoordinator& coordinator,
                                                                 Executor& mainExecutor) const {
    configure(coordinator);
    WebViewOptions options;
    options.pageScripts = true;
    options.scripts = userScripts();
    std::shared_ptr<WebKitReaderView> webView =
        WebKitReaderView::make(mainExecutor, options, coordinator.weakReference());
    webView->addMessageHandlers(messageHandlers());
    auto scheme = std::make_shared<PublicationScheme>(folder, external, mainExecutor);
    webView->webView()->serveScheme(std::string(PublicationScheme::scheme), scheme);
    if (pageOffset || scrollChapters) {
        coordinator.folder = folder;
        coordinator.markedView = webView;
        coordinator.observeSearchMarks();
    }
    auto view = std::make_unique<WebReaderSurfaceView>(webView, scheme, mainExecutor);
    if (pageOffset) {
        coordinator.presentationHost = &view->widget().host();
        coordinator.presentationHost->holdImage(nullptr, std::nullopt, false);
    }
    return view;
}

void WebReaderSurface::updateView(WebReaderCoordinator& coordinator, const std::shared_ptr<WebReaderView>& view) const {
    coordinator.reading.contentTapped = contentTapped;
    coordinator.reading.contentTappedAt = contentTappedAt;
    coordinator.failed = failed;
    coordinator.pathChanged = pathChanged;
    coordinator.pageSelected = pageSelected;
    coordinator.reading.layoutChanged = layoutChanged;
    coordinator.linkSelected = linkSelected;
    coordinator.reading.scrollChanged = scrollChanged;
    coordinator.immediateNavigation = immediateNavigation;
    coordinator.animation = animation;
    coordinator.direction = direction;
    coordinator.forward = forward;
    if (!pageOffset) {
        coordinator.loadPage(view, path);
    } else {
        coordinator.fixedLayout = fixedLayout;
        const std::int64_t oldOffset = coordinator.pageOffset();
        coordinator.setPageOffset(*pageOffset);
        if (!coordinator.lastPath() || *coordinator.lastPath() != path)
            coordinator.loadPage(view, path);
        else if (oldOffset != *pageOffset && coordinator.documentLoaded())
            coordinator.schedulePresentation(view, true, 0);
    }
    if (coordinator.scrollChapters) {
        coordinator.scrollPosition = scrollPosition;
        if (requestID != coordinator.scrollRequestID) {
            coordinator.scrollRequestID = requestID;
            coordinator.scrollAnchor = scrollAnchor;
            coordinator.scrollToPosition(view);
        }
    }
    coordinator.applyTypography(typography, view);
}

void WebReaderSurface::updateView(WebReaderSurfaceView& view, WebReaderCoordinator& coordinator) const {
    updateView(coordinator, view.webView());
}

void WebReaderSurface::dismantleView(WebReaderSurfaceView& view, WebReaderCoordinator& coordinator) {
    coordinator.tearDown(*view.webView());
    coordinator.presentationHost = nullptr;
}

}  // namespace quillary::web_reader
