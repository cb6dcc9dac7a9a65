/*
 * Puts the pages of a web book on screen with GTK and WebKit. Page views are made first, each set
 * up from its reader's state at that moment; makeHost then wraps their widgets in one container
 * and builds the transition view around it. From then on, layout, background and snapshot requests
 * go to that container. Preview views take a similar path through callbacks, but join the
 * container as hidden children. The object keeps the URL scheme handlers and views it makes in its
 * own lists, so they last beyond the call that made them.
 */
#include "app/web_reader/web_spread_surface_view.h"

#include <utility>

#include "app/page_turn/page_capture.h"
#include "app/web_reader/typography_style.h"

namespace quillary::web_reader {

namespace {

// Gives null for a view that isn't a WebKitReaderView or has no web view. Glib::wrap returns the
// C++ wrapper of the underlying GTK widget, which is what the container's calls take.
Gtk::Widget* widgetOf(const std::shared_ptr<WebReaderView>& view) {
    auto* webKitView = dynamic_cast<WebKitReaderView*>(view.get());
    WebView* webView = webKitView ? webKitView->webView() : nullptr;
    return webView ? Glib::wrap(webView->widget()) : nullptr;
}

}  // namespace

WebSpreadSurfaceView::WebSpreadSurfaceView(Executor& mainExecutor, const PageScripts* scripts)
    : main_(mainExecutor), scripts_(scripts ? *scripts : PageScripts::shared()) {}

// The transition view was built on a reference to the container, so it has to go first; the
// reverse order would leave it referring to a destroyed widget.
WebSpreadSurfaceView::~WebSpreadSurfaceView() {
    transitionView_.reset();
    container_.reset();
}

std::shared_ptr<WebReaderView> WebSpreadSurfaceView::makePageView(WebReaderCoordinator& reader, std::size_t,
                                                                  const std::filesystem::path& folder, bool external) {
    // The setup is read from the reader now and turned into user scripts before the view exists,
    // so the reader must already hold its page offset, layout kind and typography when this is
    // called.
    PageScriptSetup setup;
    setup.paginated = true;
    setup.pageOffset = reader.pageOffset();
    setup.fixedLayout = reader.fixedLayout;
    setup.typographyScript = typographyUserScript(reader.typography, scripts_);
    setup.external = external;
    WebViewOptions options;
    options.pageScripts = true;
    options.scripts = pageUserScripts(scripts_, setup);
    std::shared_ptr<WebKitReaderView> view = WebKitReaderView::make(main_, options, reader.weakReference());
    view->addMessageHandlers({"readingTap", "readingSelection", "readingPress", "pagination"});
    // The same `external` value goes to the page scripts and to the scheme; keep the two in step.
    auto scheme = std::make_shared<PublicationScheme>(folder, external, main_);
    view->webView()->serveScheme(std::string(PublicationScheme::scheme), scheme);
    // The move empties the local pointer, so it has to come after serveScheme.
    schemes_.push_back(std::move(scheme));
    pageViews_.push_back(view);
    return view;
}

// The order of `views` becomes the container's index order, which viewFrame and isViewShown use
// later.
void WebSpreadSurfaceView::makeHost(const std::vector<std::shared_ptr<WebReaderView>>& views) {
    std::vector<Gtk::Widget*> widgets;
    for (const auto& view : views) widgets.push_back(widgetOf(view));
    container_ = std::make_unique<WebSpreadContainer>(std::move(widgets));
    transitionView_ = std::make_unique<page_turn::PageTransitionView>(*container_, main_);
}

// Valid only after makeHost, since the transition view doesn't exist before it.
page_turn::PageTransitionHost& WebSpreadSurfaceView::host() { return transitionView_->host(); }

void WebSpreadSurfaceView::configureContainer(int count, bool spread, bool singleOnTrailing, double aspect) {
    container_->configure(count, spread, singleOnTrailing, aspect);
}

int WebSpreadSurfaceView::containerCount() const { return container_ ? container_->count() : 0; }

// The size is the widget's current allocation in GTK's logical units, so it is zero until the
// container has been laid out.
GraphicsSize WebSpreadSurfaceView::containerBounds() const {
    if (!container_) return {};
    return {static_cast<double>(container_->get_width()), static_cast<double>(container_->get_height())};
}

// The container places its views by the same frames on every allocation; a new allocation
// places them now.
void WebSpreadSurfaceView::placeView(std::size_t, GraphicsRect) {
    if (container_)
        container_->configure(container_->count(), container_->spread(), container_->singleOnTrailing(),
                              container_->aspect());
}

// An index without a placed frame gives an empty rectangle: with one frame placed, index 1 is past
// the end and returns {}.
GraphicsRect WebSpreadSurfaceView::viewFrame(std::size_t index) const {
    if (!container_ || index >= container_->placedFrames().size()) return {};
    return container_->placedFrames()[index];
}

// get_visible reads the widget's own flag, so a view can count as shown while a parent is hidden.
bool WebSpreadSurfaceView::isViewShown(std::size_t index) const {
    return container_ && index < container_->views().size() && container_->views()[index]->get_visible();
}

void WebSpreadSurfaceView::setContainerBackground(GraphicsColor colour) {
    if (container_) container_->setBackground(colour);
}

// Null before makeHost; callers have to handle a missing image.
SharedPageImage WebSpreadSurfaceView::contentImage() {
    return container_ ? page_turn::snapshotImage(*container_) : nullptr;
}

PreviewPageViews WebSpreadSurfaceView::previewViews(const std::filesystem::path& folder) {
    PreviewPageViews views;
    // The callbacks hold the display weakly, so keeping them doesn't keep it alive. This needs the
    // display to be owned by a shared_ptr; otherwise lock() fails and `make` returns null.
    const std::weak_ptr<WebSpreadSurfaceView> weakSelf = weak_from_this();
    views.make = [weakSelf, folder](WebReaderCoordinator& reader) -> std::shared_ptr<WebReaderView> {
        const auto self = weakSelf.lock();
        if (!self) return nullptr;
        PageScriptSetup setup;
        setup.paginated = true;
        setup.pageOffset = reader.pageOffset();
        setup.fixedLayout = reader.fixedLayout;
        setup.typographyScript = typographyUserScript(reader.typography, self->scripts_);
        WebViewOptions options;
        options.pageScripts = false;  // the book's own scripts never run in a preview
        options.scripts = pageUserScripts(self->scripts_, setup);
        std::shared_ptr<WebKitReaderView> view = WebKitReaderView::make(self->main_, options, reader.weakReference());
        // Passing false here means a preview doesn't follow the `external` choice given to the
        // live pages.
        auto scheme = std::make_shared<PublicationScheme>(folder, false, self->main_);
        view->webView()->serveScheme(std::string(PublicationScheme::scheme), scheme);
        self->schemes_.push_back(std::move(scheme));
        // The view joins the widget tree here, before it is returned, so `place` can then find it
        // in the container.
        if (self->container_)
            if (Gtk::Widget* widget = widgetOf(view)) self->container_->addHiddenView(*widget);
        self->previewViews_.push_back(view);
        return view;
    };
    views.place = [weakSelf](WebReaderView& view, GraphicsRect frame) {
        const auto self = weakSelf.lock();
        auto* webKitView = dynamic_cast<WebKitReaderView*>(&view);
        if (!self || !self->container_ || !webKitView || !webKitView->webView()) return;
        self->container_->placeHiddenView(*Glib::wrap(webKitView->webView()->widget()), frame);
    };
    // Does nothing once the display or container is gone, so a late removal is harmless.
    views.remove = [weakSelf](WebReaderView& view) {
        const auto self = weakSelf.lock();
        auto* webKitView = dynamic_cast<WebKitReaderView*>(&view);
        if (!self || !self->container_ || !webKitView || !webKitView->webView()) return;
        self->container_->removeHiddenView(*Glib::wrap(webKitView->webView()->widget()));
    };
    return views;
}

}  // namespace quillary::web_reader
