#pragma once

// The GTK display of a web spread: the two page web views (WebKitReaderView) in a
// WebSpreadContainer inside a PageTransitionView, and the neighbour previews' web views as hidden
// children of the container (behind the pages, at opacity 0, sized by hand). The reader places
// widget() and takes it out of its container before this goes. Main thread only.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/page_turn/page_transition_view.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/web_reader_view.h"
#include "app/web_reader/web_spread_container.h"
#include "app/web_reader/web_spread_coordinator.h"

namespace quillary::web_reader {

class WebSpreadSurfaceView final : public WebSpreadDisplay, public std::enable_shared_from_this<WebSpreadSurfaceView> {
public:
    // `scripts` are the page scripts of every view (PageScripts::shared() when null).
    explicit WebSpreadSurfaceView(Executor& mainExecutor, const PageScripts* scripts = nullptr);
    ~WebSpreadSurfaceView() override;
    WebSpreadSurfaceView(const WebSpreadSurfaceView&) = delete;
    WebSpreadSurfaceView& operator=(const WebSpreadSurfaceView&) = delete;

    // Null until makeHost.
    page_turn::PageTransitionView* widget() { return transitionView_.get(); }
    WebSpreadContainer* container() { return container_.get(); }
    const std::vector<std::shared_ptr<WebKitReaderView>>& pageViews() const { return pageViews_; }

    std::shared_ptr<WebReaderView> makePageView(WebReaderCoordinator& reader, std::size_t slot,
                                                const std::filesystem::path& folder, bool external) override;
    void makeHost(const std::vector<std::shared_ptr<WebReaderView>>& views) override;
    page_turn::PageTransitionHost& host() override;
    bool hasContainer() const override { return static_cast<bool>(container_); }
    void configureContainer(int count, bool spread, bool singleOnTrailing, double aspect) override;
    int containerCount() const override;
    GraphicsSize containerBounds() const override;
    void placeView(std::size_t index, GraphicsRect frame) override;
    GraphicsRect viewFrame(std::size_t index) const override;
    bool isViewShown(std::size_t index) const override;
    void setContainerBackground(GraphicsColor colour) override;
    SharedPageImage contentImage() override;
    PreviewPageViews previewViews(const std::filesystem::path& folder) override;

private:
    Executor& main_;
    const PageScripts& scripts_;
    std::vector<std::shared_ptr<WebKitReaderView>> pageViews_;
    std::vector<std::shared_ptr<PublicationScheme>> schemes_;
    std::vector<std::shared_ptr<WebKitReaderView>> previewViews_;
    std::unique_ptr<WebSpreadContainer> container_;
    std::unique_ptr<page_turn::PageTransitionView> transitionView_;
};

}  // namespace quillary::web_reader
