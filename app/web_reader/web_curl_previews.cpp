#include "app/web_reader/web_curl_previews.h"

#include <algorithm>
#include <utility>

#include "app/web_reader/spread_layout.h"
#include "base/async/cancellation.h"

namespace quillary::web_reader {

struct WebCurlPreviews::State {
    std::filesystem::path folder;
    catalog::ReadingTypography typography;
    WebReaderEnvironment environment;
    PreviewPageViews pageViews;
    std::vector<std::shared_ptr<WebReaderCoordinator>> readers;
    std::vector<std::shared_ptr<WebReaderView>> views;
    std::int64_t generation = 0;

    bool isReady(std::size_t index, const catalog::PublicationPage& page) const {
        if (index >= readers.size()) return false;
        const WebReaderCoordinator& reader = *readers[index];
        return reader.readyToDisplay && reader.lastPath() == page.path.str() &&
               reader.presentedPageOffset() == page.offset;
    }
    bool allReady(const std::vector<catalog::PublicationPage>& pages) const {
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (!isReady(i, pages[i])) return false;
        return true;
    }
    void addReader(const catalog::PublicationPage& page) {
        auto reader = std::make_shared<WebReaderCoordinator>(environment);
        reader->external = false;
        reader->failed = [] {};  // a preview's loading errors reach nobody
        reader->typography = typography;
        reader->setPaginated(true);
        reader->setPageOffset(page.offset);
        reader->fixedLayout = page.fixedLayout;
        reader->scrollChapters.reset();
        std::shared_ptr<WebReaderView> view = pageViews.make ? pageViews.make(*reader) : nullptr;
        readers.push_back(std::move(reader));
        views.push_back(std::move(view));
    }
};

WebCurlPreviews::WebCurlPreviews(std::filesystem::path folder, catalog::ReadingTypography typography,
                                 WebReaderEnvironment environment, PreviewPageViews views)
    : state_(std::make_shared<State>()) {
    state_->folder = std::move(folder);
    state_->typography = std::move(typography);
    state_->environment = std::move(environment);
    state_->pageViews = std::move(views);
}

WebCurlPreviews::~WebCurlPreviews() = default;

std::int64_t WebCurlPreviews::generation() const { return state_->generation; }
const std::filesystem::path& WebCurlPreviews::folder() const { return state_->folder; }
const catalog::ReadingTypography& WebCurlPreviews::typography() const { return state_->typography; }
const std::vector<std::shared_ptr<WebReaderCoordinator>>& WebCurlPreviews::readers() const { return state_->readers; }
const std::vector<std::shared_ptr<WebReaderView>>& WebCurlPreviews::views() const { return state_->views; }

bool WebCurlPreviews::isReady(std::size_t index, const catalog::PublicationPage& page) const {
    return state_->isReady(index, page);
}

Task<SharedPageImage> WebCurlPreviews::render(std::vector<catalog::PublicationPage> pages, bool spread,
                                              bool singleOnTrailing, GraphicsSize size) {
    const std::shared_ptr<State> state = state_;
    checkCancellation();
    if (pages.empty()) co_return nullptr;
    if (pages.size() > 2) pages.resize(2);
    const std::int64_t generation = ++state->generation;
    while (state->readers.size() < pages.size()) state->addReader(pages[state->readers.size()]);

    const double aspect = spreadAspect(pages);
    const std::vector<GraphicsRect> frames =
        spreadPageFrames(size, static_cast<int>(pages.size()), spread, singleOnTrailing, aspect);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        WebReaderCoordinator& reader = *state->readers[i];
        const std::shared_ptr<WebReaderView>& view = state->views[i];
        if (view && i < frames.size() && state->pageViews.place) state->pageViews.place(*view, frames[i]);
        reader.immediateNavigation = true;
        reader.fixedLayout = pages[i].fixedLayout;
        const std::int64_t oldOffset = reader.pageOffset();
        reader.setPageOffset(pages[i].offset);
        if (!view) continue;
        if (reader.lastPath() == pages[i].path.str()) {
            if (oldOffset != pages[i].offset && reader.documentLoaded()) reader.schedulePresentation(view, true, 0);
        } else {
            reader.loadPage(view, pages[i].path.str());
        }
    }

    for (int check = 0; check < maximumChecks; ++check) {
        checkCancellation();
        if (state->generation != generation) throw Cancelled();
        if (state->allReady(pages)) break;
        co_await sleepFor(checkInterval);
    }
    if (state->generation != generation || !state->allReady(pages)) co_return nullptr;

    std::vector<SharedPageImage> images;
    const std::size_t count = std::min(state->views.size(), pages.size());
    for (std::size_t i = 0; i < count; ++i) {
        checkCancellation();
        const std::shared_ptr<WebReaderCoordinator> reader = state->readers[i];
        const std::shared_ptr<WebReaderView> view = state->views[i];
        if (!view) co_return nullptr;
        co_await reader->settleCurrentPage(view);
        SharedPageImage image = co_await view->snapshot();
        checkCancellation();
        if (state->generation != generation) throw Cancelled();
        if (!image) co_return nullptr;
        images.push_back(std::move(image));
    }
    co_return composeSpreadImage(images, spread, singleOnTrailing, size, aspect);
}

void WebCurlPreviews::tearDown() {
    ++state_->generation;
    const std::size_t count = std::min(state_->readers.size(), state_->views.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!state_->views[i]) continue;
        state_->readers[i]->tearDown(*state_->views[i]);
        if (state_->pageViews.remove) state_->pageViews.remove(*state_->views[i]);
    }
}

}  // namespace quillary::web_reader
