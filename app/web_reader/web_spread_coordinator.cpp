/*
 * Shows one or two pages of a web publication as a spread, with a WebReaderCoordinator and a view
 * per slot and a transition host that animates composed images of them. makeHost builds both slots
 * and has to come first, since update() returns at once without a display. update() compares the
 * new values with the last ones and loads or moves the readers; when the requested pages are
 * ready, presentIfReady starts runPresentation, which snapshots them, composes one image, presents
 * it and has the neighbours prepared for a curl. New requests, resizes and teardown raise the
 * shared generation, which makes older coroutines give up.
 */
#include "app/web_reader/web_spread_coordinator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/page_turn/page_capture.h"
#include "app/web_reader/spread_layout.h"
#include "app/web_reader/web_reader_log.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/web_view/web_view_error.h"

namespace quillary::web_reader {

using page_turn::PageTurnAnimation;

namespace {

constexpr const char* clearSelectionScript = "getSelection().removeAllRanges()";

Task<SharedPageImage> settledSnapshot(WebReaderCoordinator& reader, std::shared_ptr<WebReaderView> view) {
    co_await reader.settleCurrentPage(view);
    SharedPageImage image = co_await view->snapshot();
    // The view reports a page it could not draw as a null image. Turning that into an error sends
    // it down the same failure path as a page that would not settle.
    if (!image) throw WebViewError::cannotDecodeContentData();
    co_return image;
}

}  // namespace

// The values of one presentation, fixed when it starts. update() can change the coordinator's own
// fields while the snapshots are awaited, and the generation shows whether that happened.
struct WebSpreadCoordinator::Capture {
    std::size_t count = 0;
    std::int64_t generation = 0;
    PageTurnAnimation style = PageTurnAnimation::instant;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    bool forward = true;
};

WebSpreadCoordinator::WebSpreadCoordinator(WebReaderEnvironment environment)
    : snapshotPage([](WebReaderCoordinator& reader, std::shared_ptr<WebReaderView> view) {
          return settledSnapshot(reader, std::move(view));
      }),
      environment_(std::move(environment)) {}

WebSpreadCoordinator::~WebSpreadCoordinator() = default;

std::shared_ptr<WebSpreadCoordinator> WebSpreadSurface::makeCoordinator(WebReaderEnvironment environment) {
    return std::make_shared<WebSpreadCoordinator>(std::move(environment));
}

void WebSpreadSurface::makeView(WebSpreadCoordinator& coordinator,
                                const std::shared_ptr<WebSpreadDisplay>& display) const {
    coordinator.makeHost(display, folder, pages, external, typography, failed);
}

// MARK: - The host

void WebSpreadCoordinator::makeHost(const std::shared_ptr<WebSpreadDisplay>& display,
                                    const std::filesystem::path& bookFolder,
                                    const std::vector<catalog::PublicationPage>& pages, bool external,
                                    const catalog::ReadingTypography& bookTypography, std::function<void()> failed) {
    // The callbacks below are stored in readers that this object owns, so a strong reference would
    // form a cycle and keep the coordinator alive.
    const std::weak_ptr<WebSpreadCoordinator> weakSelf = weakReference();
    folder = bookFolder;
    // Both slots are built even for a lone page, so that a later update can show two pages without
    // creating a web view.
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // Slot 1 of a lone page starts on the same page; without pages both wait for the first.
        const std::optional<catalog::PublicationPage> page =
            pages.empty() ? std::nullopt : std::optional(pages[std::min(slot, pages.size() - 1)]);
        auto reader = std::make_shared<WebReaderCoordinator>(environment_);
        reader->external = external;
        reader->failed = failed;
        reader->typography = bookTypography;
        reader->setPaginated(true);
        reader->setPageOffset(page ? page->offset : 0);
        reader->fixedLayout = page ? page->fixedLayout : std::nullopt;
        reader->scrollChapters.reset();
        std::shared_ptr<WebReaderView> view = display->makePageView(*reader, slot, bookFolder, external);
        reader->folder = bookFolder;
        reader->markedView = view;
        reader->observeSearchMarks();
        // Each slot reports on its own. presentIfReady checks all requested slots, so the report
        // of the last one to become ready starts the presentation.
        reader->finished = [weakSelf] {
            if (auto self = weakSelf.lock()) self->presentIfReady();
        };
        reader->presentationUnavailable = [weakSelf, slot] {
            auto self = weakSelf.lock();
            // While a lone page is shown, slot 1 lies beyond the requests, and its trouble must
            // not disturb slot 0.
            if (self && slot < self->requests.size() && !self->host.expired()) self->revealLivePages();
        };
        reader->reading.selectionChanged = [weakSelf, slot](bool selected) {
            if (auto self = weakSelf.lock()) self->pageSelectionChanged(slot, selected);
        };
        // One flag serves both slots and holds the latest report from either page.
        reader->reading.pressedOnText = [weakSelf](bool onText) {
            if (auto self = weakSelf.lock()) self->pressOnText = onText;
        };
        // readers and views grow together: one index means the same slot in both, and the rest of
        // the class relies on it.
        readers.push_back(std::move(reader));
        views.push_back(std::move(view));
    }

    display->makeHost(views);
    host = display;
    page_turn::PageTransitionHost& transitionHost = display->host();
    transitionHost.keepsPaperImage = true;
    // The point is ignored, because the page that received the press has already reported through
    // pressedOnText whether it hit text.
    transitionHost.startsOnText = [weakSelf](GraphicsPoint) {
        const auto self = weakSelf.lock();
        return self && self->pressOnText;
    };
    typography = bookTypography;
    transitionHost.sizeChanged = [weakSelf] {
        if (auto self = weakSelf.lock()) self->hostSizeChanged();
    };
    transitionHost.installSwipeRecognizer();
    // Weak because the transition host is reached through the display, and its callback should not
    // keep that display alive.
    const std::weak_ptr<WebSpreadDisplay> weakDisplay = display;
    transitionHost.installContentTap([weakDisplay](GraphicsPoint point) {
        const auto shown = weakDisplay.lock();
        if (!shown || !shown->hasContainer()) return false;
        // A point inside a shown page gives false, as the page reports its own taps through
        // forwardTap; a point in the margin gives true. The right and bottom edges are exclusive,
        // so a point on the line where two pages meet counts for the second one.
        for (std::size_t i = 0; i < 2; ++i) {
            if (!shown->isViewShown(i)) continue;
            const GraphicsRect frame = shown->viewFrame(i);
            if (point.x >= frame.x && point.x < frame.maxX() && point.y >= frame.y && point.y < frame.maxY())
                return false;
        }
        return true;
    });
    transitionHost.holdImage(nullptr, std::nullopt, false);
}

// MARK: - Updates

void WebSpreadCoordinator::update(const WebSpreadSurface& surface) {
    const auto display = host.lock();
    if (!display) return;
    page_turn::PageTransitionHost& transitionHost = display->host();

    transitionHost.contentTapped = surface.contentTapped ? surface.contentTapped : [] {};
    transitionHost.contentTappedAt = surface.contentTappedAt;
    // Empty callbacks are replaced by functions that do nothing, so that later code can call them
    // without a check.
    marginChanged = surface.marginChanged ? surface.marginChanged : [](GraphicsColor) {};
    // A surface without a layout function leaves the earlier one in place instead of clearing it.
    if (surface.bookLayout) bookLayout = surface.bookLayout;

    const bool spreadChanged = surface.spread != spread;
    spread = surface.spread;
    // The two conditions act as an exclusive or. Left to right without previous pages gives false
    // != true, so a lone opening page goes on the trailing side; with previous pages it does not.
    // Right to left reverses both results.
    singleOnTrailing = (surface.direction == catalog::ReadingDirection::rightToLeft) != surface.previousPages.empty();
    // Has to be computed before the assignments below, which overwrite the old values it compares.
    const bool neighboursUnchanged = !spreadChanged && surface.animation == configuredStyle &&
                                     surface.direction == direction && surface.previousPages == previousPages &&
                                     surface.nextPages == nextPages;
    configuredStyle = surface.animation;
    previousPages = surface.previousPages;
    nextPages = surface.nextPages;
    pageTurned = surface.pageTurned ? surface.pageTurned : [](bool) {};
    curlCommitted = surface.curlCommitted ? surface.curlCommitted : pageTurned;

    const std::weak_ptr<WebSpreadCoordinator> weakSelf = weakReference();
    transitionHost.swipeDirection = surface.direction;
    transitionHost.pageSwiped = [weakSelf](bool swipeForward) {
        if (auto self = weakSelf.lock()) self->forwardPageSwipe(swipeForward);
    };
    // Other styles have no use for a prepared curl, so a finished one is dropped and one still
    // being rendered is cancelled.
    if (surface.animation != PageTurnAnimation::curl) {
        transitionHost.discardPreparedCurl();
        previewTask.cancel();
    }

    for (std::size_t i = 0; i < readers.size(); ++i) {
        WebReaderCoordinator& reader = *readers[i];
        // The surface is only borrowed for this call, so its callbacks are copied into the
        // closure. They are set again on each update and thus follow the latest surface.
        reader.reading.contentTappedAt = [weakSelf, i, tappedAt = surface.contentTappedAt,
                                          tapped = surface.contentTapped](double x, double y) {
            if (auto self = weakSelf.lock()) self->forwardTap(i, {x, y}, tappedAt, tapped);
        };
        reader.reading.contentTapped = surface.contentTapped;
        // Goes through whenPageIndexValid so that a failure in a slot that is not requested stays
        // unreported.
        reader.failed = [weakSelf, i, failed = surface.failed] {
            if (auto self = weakSelf.lock()) self->whenPageIndexValid(i, failed);
        };
        reader.pageSelected = surface.pageSelected;
        reader.reading.layoutChanged = surface.layoutChanged;
        reader.linkSelected = surface.linkSelected;
        reader.immediateNavigation = surface.animation == PageTurnAnimation::instant || surface.immediate;
    }

    std::vector<catalog::PublicationPage> pages = surface.pages;
    if (pages.size() > 2) pages.resize(2);  // a spread has two slots

    // The same pages in the same form need no new image: the one on show stays and only its layout
    // is refreshed. Changed neighbours or a switch to the curl style still require a new
    // preparation, provided an image is already presented.
    if (requests == pages && surface.typography == typography && !spreadChanged && surface.direction == direction) {
        transitionHost.updatePresentedBookLayout(bookLayout(pages));
        if (!neighboursUnchanged && transitionHost.presentedImage) prepareCurl(transitionHost.presentedImage);
        return;
    }

    // Cancelling alone may not stop a coroutine whose wait has just ended; with the generation
    // raised, such a coroutine finds itself outdated at its next check.
    ++generation;
    snapshotTask.cancel();
    snapshotTask = {};
    previewTask.cancel();
    if (std::any_of(selections.begin(), selections.end(), [](bool selected) { return selected; })) {
        // The script runs in both views, even when only one slot reported a selection.
        for (const auto& view : views) {
            if (!view) continue;
            // Not awaited: the pages clear their selections in their own time.
            spawn(mainExecutor(), view->evaluate(clearSelectionScript));
        }
    }
    // Keeps the old page on show while the web views change underneath. Before the first
    // presentation there is no such image, so the display's current content is held instead.
    transitionHost.holdImage(transitionHost.presentedImage ? transitionHost.presentedImage : display->contentImage(),
                             std::nullopt, false);

    requests = pages;
    typography = surface.typography;
    needsPresentation = true;
    // An immediate update affects this one presentation. configuredStyle keeps the reader's
    // choice, so curl previews are still prepared after an immediate jump.
    style = surface.immediate ? PageTurnAnimation::instant : surface.animation;
    direction = surface.direction;
    forward = surface.forward;

    transitionHost.usesSpread = spread || pages.size() > 1;
    // Two pages meet at half the width; with any other number there is no gutter.
    transitionHost.gutterFraction = pages.size() == 2 ? std::optional(0.5) : std::nullopt;
    transitionHost.layoutGutter();
    const double aspect = spreadAspect(pages);
    // With a page aspect of 0.75, a spread gives 1.5 even when it holds a lone page, while a
    // single page without a spread gives 0.75. The max makes an empty request count as one page.
    transitionHost.paperAspectRatio =
        aspect * (spread ? 2.0 : static_cast<double>(std::max<std::size_t>(pages.size(), 1)));
    transitionHost.layoutGutter();

    if (display->hasContainer())
        display->configureContainer(static_cast<int>(pages.size()), spread, singleOnTrailing, aspect);

    for (std::size_t i = 0; i < pages.size() && i < readers.size(); ++i) {
        WebReaderCoordinator& reader = *readers[i];
        const std::shared_ptr<WebReaderView>& view = views[i];
        reader.fixedLayout = pages[i].fixedLayout;
        // Read before it is overwritten, since the comparison below decides whether the page has
        // to move.
        const std::int64_t oldOffset = reader.pageOffset();
        reader.setPageOffset(pages[i].offset);
        if (view) {
            // Going from offset 3 to 4 within a chapter moves the loaded document, while another
            // chapter is loaded afresh. If the same chapter is still loading, no move is
            // scheduled; the new offset has already been stored in the reader.
            if (reader.lastPath() == pages[i].path.str()) {
                if (oldOffset != pages[i].offset && reader.documentLoaded()) reader.schedulePresentation(view, true, 0);
            } else {
                reader.loadPage(view, pages[i].path.str());
            }
            reader.applyTypography(surface.typography, view);
        }
    }
    // If only the direction or the spread setting changed, the readers may be ready already and
    // have no reason to report again, so the check is made here too.
    presentIfReady();
}

// MARK: - Presentation

bool WebSpreadCoordinator::isReaderReady(std::size_t index, const catalog::PublicationPage& page) const {
    if (index >= readers.size()) return false;
    const WebReaderCoordinator& reader = *readers[index];
    return reader.readyToDisplay && reader.lastPath() == page.path.str() && reader.presentedPageOffset() == page.offset;
}

// May be called at any time and as often as needed: it returns without effect until a presentation
// is wanted, the host has a size and each requested page is ready.
void WebSpreadCoordinator::presentIfReady() {
    const auto display = host.lock();
    if (!needsPresentation || requests.empty() || !display) return;
    const GraphicsSize size = display->host().lastSize();
    // Written as a negation so that a NaN size is refused along with zero and negative ones.
    if (!(size.width > 0) || !(size.height > 0)) return;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (!isReaderReady(i, requests[i])) return;
    // Cleared before the task starts, so that further reports from the readers do not present the
    // same request again.
    needsPresentation = false;
    // The views get their frames before the snapshots are taken, so that the pictures match the
    // layout the image is composed for.
    if (display->hasContainer()) {
        const int count = display->containerCount();
        const std::vector<GraphicsRect> frames =
            spreadPageFrames(display->containerBounds(), count, spread, singleOnTrailing, spreadAspect(requests));
        for (std::size_t i = 0; i < frames.size(); ++i) display->placeView(i, frames[i]);
    }
    Capture capture{requests.size(), generation, style, direction, forward};
    snapshotTask = tasks_.spawn(mainExecutor(), runPresentation(weakReference(), display, capture));
}

Task<void> WebSpreadCoordinator::runPresentation(std::weak_ptr<WebSpreadCoordinator> weakSelf,
                                                 std::weak_ptr<WebSpreadDisplay> weakHost, Capture capture) {
    // Has to be asked after each wait: meanwhile the coordinator or display may have gone, the
    // task may have been cancelled, or a newer request may have replaced this one.
    const auto current = [&]() {
        const auto self = weakSelf.lock();
        return self && !weakHost.expired() && !isCancelled() && self->generation == capture.generation;
    };
    std::vector<SharedPageImage> images;
    bool failed = false;
    {
        auto self = weakSelf.lock();
        if (!self || weakHost.expired()) co_return;
        const std::size_t count = std::min(capture.count, self->views.size());
        for (std::size_t i = 0; i < count; ++i) {
            std::shared_ptr<WebReaderCoordinator> reader = self->readers[i];
            std::shared_ptr<WebReaderView> view = self->views[i];
            // Copied out together with the reader and the view, because the coordinator may be
            // destroyed while the snapshot is awaited.
            auto snapshotter = self->snapshotPage;
            self.reset();  // the coordinator is held only between the waits
            // attempt() turns an exception into an outcome, so that a page without an image leads
            // to the live pages instead of ending the task.
            Outcome<SharedPageImage> image = co_await attempt(snapshotter(*reader, std::move(view)));
            if (!current()) co_return;
            // The lock succeeds: current() has just found the coordinator alive, and nothing is
            // awaited in between.
            self = weakSelf.lock();
            // One missing page abandons the whole image, so a spread is not presented with half of
            // its content.
            if (!image) {
                log::failure(webReaderLog, log::Level::debug, "A spread page gave no image", image.error());
                failed = true;
                break;
            }
            images.push_back(image.value());
        }
    }
    if (!current()) co_return;
    const auto self = weakSelf.lock();
    const auto display = weakHost.lock();
    if (failed) {
        self->revealLivePages();
        co_return;
    }
    page_turn::PageTransitionHost& transitionHost = display->host();
    const double aspect = spreadAspect(self->requests);
    SharedPageImage spreadImage =
        composeSpreadImage(images, self->spread, self->singleOnTrailing, transitionHost.lastSize(), aspect);
    if (!spreadImage) {
        log::debug(webReaderLog, "A spread image could not be composed");
        self->revealLivePages();
        co_return;
    }
    const std::optional<GraphicsColor> corner = page_turn::cornerPixelColor(spreadImage);
    // The corner colour fills the space around the live pages, so it matches the composed image;
    // white stands in when no corner could be read.
    if (display->hasContainer()) display->setContainerBackground(corner.value_or(GraphicsColor{1, 1, 1, 1}));
    const bool anyFixed =
        std::any_of(self->requests.begin(), self->requests.end(),
                    [](const catalog::PublicationPage& page) { return page.fixedLayout.has_value(); });
    // Fixed-layout pages leave the reported margin colour as it was. The comparison with the last
    // value keeps the callback from firing when nothing changed.
    if (!anyFixed && corner && corner != self->margin) {
        self->margin = corner;
        self->marginChanged(*corner);
    }
    // Style and direction come from the capture. The requests can be read from the coordinator,
    // because the generation check showed that they have not been replaced.
    transitionHost.presentPage(spreadImage, capture.style, capture.direction, capture.forward,
                               self->bookLayout(self->requests));
    self->prepareCurl(spreadImage);
}

// The fallback when no image can be made: it ends whatever transition is running without a
// presented image, so that the web views themselves are seen. The layout and the cleared image
// must be in place before finishTransition, which completes the change.
void WebSpreadCoordinator::revealLivePages() {
    const auto display = host.lock();
    if (!display) return;
    page_turn::PageTransitionHost& transitionHost = display->host();
    transitionHost.destinationBookLayout = bookLayout(requests);
    transitionHost.discardPreparedCurl();
    transitionHost.stopAnimations();
    if (transitionHost.animationTask) transitionHost.animationTask->cancel();
    transitionHost.animationTask.reset();
    transitionHost.presentedImage = nullptr;
    transitionHost.finishTransition();
}

// MARK: - The curl

void WebSpreadCoordinator::prepareCurl(SharedPageImage current) {
    const auto display = host.lock();
    if (configuredStyle != PageTurnAnimation::curl || !display || !folder) return;
    previewTask.cancel();
    // The renderer is kept from one page turn to the next and replaced when the typography
    // differs, since neighbours drawn with the old settings would not match the page on show. A
    // preparation still running holds its own reference to the old renderer.
    if (!previewRenderer || !(previewTypography == typography)) {
        if (previewRenderer) previewRenderer->tearDown();
        previewRenderer =
            std::make_shared<WebCurlPreviews>(*folder, typography, environment_, display->previewViews(*folder));
        previewTypography = typography;
    }
    // The neighbours, the size and the generation are passed by value, so a later update cannot
    // change them under the running task.
    previewTask = tasks_.spawn(mainExecutor(),
                               runCurlPreparation(weakReference(), display, previewRenderer, previousPages, nextPages,
                                                  display->host().lastSize(), generation, std::move(current)));
}

Task<void> WebSpreadCoordinator::runCurlPreparation(std::weak_ptr<WebSpreadCoordinator> weakSelf,
                                                    std::weak_ptr<WebSpreadDisplay> weakHost,
                                                    std::shared_ptr<WebCurlPreviews> renderer,
                                                    std::vector<catalog::PublicationPage> previous,
                                                    std::vector<catalog::PublicationPage> next, GraphicsSize size,
                                                    std::int64_t generation, SharedPageImage current) {
    // Read anew for each render rather than once, as the settings can change during the first
    // wait. Both helpers answer false when the coordinator has gone.
    const auto spreadNow = [&] {
        const auto self = weakSelf.lock();
        return self && self->spread;
    };
    const auto rightToLeft = [&] {
        const auto self = weakSelf.lock();
        return self && self->direction == catalog::ReadingDirection::rightToLeft;
    };
    // The third argument is opposite for the two neighbours: left to right it is true for the
    // previous pages and false for the next ones, and right to left the other way round.
    Outcome<SharedPageImage> previousImage =
        co_await attempt(renderer->render(previous, spreadNow(), !rightToLeft(), size));
    if (!previousImage) co_return;
    Outcome<SharedPageImage> nextImage = co_await attempt(renderer->render(next, spreadNow(), rightToLeft(), size));
    if (!nextImage) co_return;

    const auto self = weakSelf.lock();
    const auto display = weakHost.lock();
    // A preparation that has been overtaken must not replace a newer one, and none may be stored
    // once the style is no longer curl.
    if (!self || !display || isCancelled() || self->generation != generation ||
        self->configuredStyle != PageTurnAnimation::curl)
        co_return;
    // At the start or end of the book a neighbour has no pages, and a missing image is expected. A
    // neighbour that has pages but no image abandons the preparation for both sides.
    if ((!previous.empty() && !previousImage.value()) || (!next.empty() && !nextImage.value())) co_return;
    page_turn::PageTransitionHost& transitionHost = display->host();
    page_turn::CurlPreparation preparation;
    preparation.image = std::move(current);
    preparation.previous = previousImage.value();
    preparation.next = nextImage.value();
    preparation.direction = self->direction;
    // Taken from the host, where it is also true for two pages shown without the spread setting.
    preparation.spread = transitionHost.usesSpread;
    preparation.previousLayout = self->bookLayout(previous);
    preparation.nextLayout = self->bookLayout(next);
    // The callback is looked up when the curl is committed, so it is the one from the latest
    // update.
    preparation.committed = [weakSelf](bool curlForward) {
        if (auto owner = weakSelf.lock()) owner->curlCommitted(curlForward);
    };
    transitionHost.preparedCurl = std::move(preparation);
}

// MARK: - Input

void WebSpreadCoordinator::forwardTap(std::size_t index, GraphicsPoint point,
                                      const std::function<void(GraphicsPoint)>& tappedAt,
                                      const std::function<void()>& tapped) {
    const auto display = host.lock();
    if (!display) return;
    const GraphicsRect frame = display->viewFrame(index);
    const GraphicsSize bounds = display->host().lastSize();
    // Turns a fraction of the page into a fraction of the whole host. In a host 800 wide, a tap at
    // 0.5 in a page that starts at 400 and is 400 wide gives (400 + 200) / 800 = 0.75. The lower
    // bound of 1 avoids dividing by zero before the host has a size.
    const GraphicsPoint spreadPoint{(frame.x + point.x * frame.width) / std::max(bounds.width, 1.0),
                                    (frame.y + point.y * frame.height) / std::max(bounds.height, 1.0)};
    // The callback that takes a position wins; the plain one is called only in its absence, so one
    // tap is not reported twice.
    if (tappedAt)
        tappedAt(spreadPoint);
    else if (tapped)
        tapped();
}

void WebSpreadCoordinator::forwardPageSwipe(bool swipeForward) {
    if (pageTurned) pageTurned(swipeForward);
}

void WebSpreadCoordinator::whenPageIndexValid(std::size_t index, const std::function<void()>& action) const {
    if (index < requests.size() && action) action();
}

// The host's state covers both slots: if slot 0 loses its selection while slot 1 still has one,
// the host stays in its selecting state.
void WebSpreadCoordinator::pageSelectionChanged(std::size_t index, bool selected) {
    if (index < selections.size()) selections[index] = selected;
    if (const auto display = host.lock())
        display->host().setSelectingText(std::any_of(selections.begin(), selections.end(), [](bool s) { return s; }),
                                         true);
}

// An image composed for the old size no longer fits, so running work is dropped and the same
// requests are presented again without animation. If the readers are not ready yet,
// needsPresentation stays set and their next report completes the job.
void WebSpreadCoordinator::hostSizeChanged() {
    ++generation;
    snapshotTask.cancel();
    previewTask.cancel();
    needsPresentation = true;
    style = PageTurnAnimation::instant;
    presentIfReady();
}

void WebSpreadCoordinator::tearDown() {
    // Coroutines are made outdated and cancelled first, so that none of them presents anything
    // while the previews, the host and the readers are taken down in turn.
    ++generation;
    snapshotTask.cancel();
    snapshotTask = {};
    previewTask.cancel();
    previewTask = {};
    if (previewRenderer) previewRenderer->tearDown();
    previewRenderer.reset();
    if (const auto display = host.lock()) {
        display->host().discardPreparedCurl();
        display->host().cancelTransition();
    }
    // The readers come last and are torn down even if the display has already gone, as this object
    // holds its own references to their views.
    for (std::size_t i = 0; i < readers.size() && i < views.size(); ++i)
        if (views[i]) readers[i]->tearDown(*views[i]);
}

}  // namespace quillary::web_reader
