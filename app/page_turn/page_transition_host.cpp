/*
 * Turns one page image into the next on two layers and returns to rest between turns. presentPage
 * starts a turn: slides and fades are layer animations ended by a delayed task, while a curl
 * replaces the old layer's picture on display link ticks until its time is up. Both end in
 * finishTransition, which resets the layers and adopts the destination layout. A pan goes through
 * swipedPaper, which drives a prepared curl or reports a plain swipe. isAnimating_, isHolding_ and
 * isSelectingText are shared by these paths, so the order in which they change matters.
 */
#include "app/page_turn/page_transition_host.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/page_turn/page_capture.h"
#include "base/async/task.h"
#include "platform/graphics/graphics_context.h"

namespace quillary::page_turn {

namespace {

using catalog::ReadingDirection;

// Guards the divisions by a size further down. A width or height that is not a number fails the
// comparison with 0, and an infinite one fails isfinite.
bool isPositive(GraphicsSize size) {
    return size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height);
}

// The ratio the layer animations and the refit use: never below 0.01 (nor not a number).
double raisedRatio(double ratio) {
    return ratio >= PageTransitionHost::minimumAspectRatio ? ratio : PageTransitionHost::minimumAspectRatio;
}

// A layout's paper in the host's coordinates, whose origin is the layout's surface origin.
GraphicsRect paperInHost(const ReaderThickness::Layout& layout) {
    return {layout.paper.x - layout.surface.x, layout.paper.y - layout.surface.y, layout.paper.width,
            layout.paper.height};
}

// `rect` as a fraction of `size`: the contents rectangle that shows that part of an image laid
// over the whole host.
GraphicsRect unitRect(const GraphicsRect& rect, GraphicsSize size) {
    // A paper 450 wide at x 275 in a host of 1000 by 600 gives an x of 0.275 and a width of 0.45.
    // The size must not be zero.
    return {rect.x / size.width, rect.y / size.height, rect.width / size.width, rect.height / size.height};
}

// The paper fit of a host of `size`, in the pixels of an image laid over the whole host: where a
// curl renderer finds the paper.
GraphicsRect paperInPixels(GraphicsSize size, double aspectRatio, const PageImage& image) {
    // The two axes are scaled separately, so the image need not have exactly the host's
    // proportions. Callers check first that the size is positive, since it divides here.
    const GraphicsRect paper = paperFit(size, aspectRatio);
    const double x = image.width() / size.width;
    const double y = image.height() / size.height;
    return {paper.x * x, paper.y * y, paper.width * x, paper.height * y};
}

// Clears what the end of a slide or crossfade leaves on a layer; frames, masks and shadows are
// resetLayerGeometry's part.
void resetMotion(TransitionLayer& layer) {
    layer.opacity = 1;
    layer.transform = {};
}

// Ends a layer animation turn once its time has passed. It holds only a weak pointer while it
// sleeps, so a waiting task does not keep the host's life token alive.
Task<void> finishAfterDelay(std::weak_ptr<PageTransitionHost*> life) {
    try {
        co_await sleepFor(PageTransitionHost::finishDelay);
    } catch (const Cancelled&) {
        co_return;  // a cancelled turn was finished, or replaced, by whoever cancelled it
    }
    // The lock fails once the destructor has dropped life_, and the task then ends without
    // touching the host.
    const auto host = life.lock();
    if (!host) co_return;
    (*host)->finishTransition();
}

}  // namespace

// The largest centred rectangle of the given width to height ratio. For 800 by 600 and a ratio of
// 0.75 the height is min(600, 1066.7) = 600 and the width 450, leaving 175 on each side. The ratio
// must be above 0.
GraphicsRect paperFit(GraphicsSize size, double aspectRatio) {
    const double height = std::min(size.height, size.width / aspectRatio);
    const double width = aspectRatio * height;
    return {(size.width - width) / 2, (size.height - height) / 2, width, height};
}

// Cuts the paper out of the old picture and draws it at the paper's place in the new size, keeping
// the pixel density. An image 1600 pixels wide for a host of 800 by 600 has a scale of 2; with a
// ratio of 1, its 600 point paper is redrawn 500 points wide, at x 250, when the host becomes 1000
// by 500. The new image has 2000 by 1000 pixels.
SharedPageImage refitHeldImage(const SharedPageImage& image, GraphicsSize oldSize, GraphicsSize newSize,
                               double aspectRatio) {
    if (!image || !isPositive(oldSize) || !isPositive(newSize)) return nullptr;
    const double ratio = raisedRatio(aspectRatio);
    const double scale = image->width() / oldSize.width;  // pixels per point
    const SharedPageImage paper = cropImage(image, paperFit(oldSize, ratio), oldSize);
    if (!paper) return nullptr;
    const double pixelWidth = std::floor(newSize.width * scale);
    const double pixelHeight = std::floor(newSize.height * scale);
    constexpr double largest = std::numeric_limits<int>::max();
    // Checked before the casts below, because converting a double outside int's range is
    // undefined.
    if (!std::isfinite(pixelWidth) || !std::isfinite(pixelHeight) || pixelWidth > largest || pixelHeight > largest)
        return nullptr;
    // The new margins take the colour of the old picture's corner, so they blend with it; white is
    // the fallback.
    const GraphicsColor margin = cornerPixelColor(image).value_or(GraphicsColor{1, 1, 1, 1});
    return PageImage::drawn(std::max(1, static_cast<int>(pixelWidth)), std::max(1, static_cast<int>(pixelHeight)),
                            [&](GraphicsContext& context) {
                                context.scale(scale, scale);
                                context.fillRect({0, 0, newSize.width, newSize.height}, margin);
                                context.drawImage(*paper, paperFit(newSize, ratio));
                            });
}

// life_ holds the host's address. The finishing task and the curl playback keep weak copies of it
// and lock them to learn whether the host still exists.
PageTransitionHost::PageTransitionHost(Executor& main, Hooks hooks)
    : main_(main), hooks_(std::move(hooks)), life_(std::make_shared<PageTransitionHost*>(this)) {
    layers_.oldLayer.background = GraphicsColor{1, 1, 1, 1};
    layoutGutter();
}

PageTransitionHost::~PageTransitionHost() {
    cancelAnimationTask();
    life_.reset();
}

double PageTransitionHost::now() const { return hooks_.mediaTime ? hooks_.mediaTime() : 0; }

void PageTransitionHost::changed() const {
    if (hooks_.needsDisplay) hooks_.needsDisplay();
}

void PageTransitionHost::cancelAnimationTask() {
    if (animationTask) animationTask->cancel();
    animationTask.reset();
}

// Undoes the paper frames, mask, stacking and shadow that animateLayers may have set, so that one
// effect does not leak into the next. Contents and visibility are left to the caller.
void PageTransitionHost::resetLayerGeometry() {
    layers_.overlayMask.reset();
    for (TransitionLayer* layer : {&layers_.oldLayer, &layers_.nextLayer}) {
        layer->zPosition = 0;
        layer->shadowOpacity = 0;
        layer->shadowPath.reset();
        layer->contentsRect = {0, 0, 1, 1};
        layer->frame = layers_.overlayBounds;
    }
}

// Makes `image` the current page and plays the turn to it from the one before. A turn or drag
// still under way is ended first.
void PageTransitionHost::presentPage(SharedPageImage image, PageTurnAnimation effect, ReadingDirection direction,
                                     bool forward, std::optional<ReaderThickness::Layout> layout) {
    destinationBookLayout = std::move(layout);
    discardPreparedCurl();
    stopAnimations();
    cancelAnimationTask();

    // presentedImage already names the destination while a turn runs, so a turn that interrupts
    // another starts from that destination and not from a half-moved frame.
    SharedPageImage previous = std::move(presentedImage);
    presentedImage = std::move(image);
    // With nothing to turn from or to, or no area to turn in, the new page is shown at once
    // through the same ending as a played turn.
    if (effect == PageTurnAnimation::instant || !presentedImage || !previous || !isPositive(bounds_)) {
        finishTransition();
        return;
    }

    isAnimating_ = true;
    layoutGutter();
    isHolding_ = true;
    layoutGutter();
    contentOpacity_ = 1;

    resetMotion(layers_.oldLayer);
    resetMotion(layers_.nextLayer);
    resetLayerGeometry();
    layers_.oldLayer.contents = previous;
    layers_.nextLayer.contents = presentedImage;
    layers_.oldLayer.hidden = false;
    // A curl frame contains both pages and is shown in the old layer, so the next layer is not
    // needed.
    layers_.nextLayer.hidden = effect == PageTurnAnimation::curl;

    if (effect == PageTurnAnimation::curl)
        playCurl(previous, presentedImage, direction, forward);
    else
        animateLayers(effect, direction, forward);
    changed();
}

// Sets each layer to its final place and adds an animation that leads there. dx and dy are where
// the next page starts; the old page leaves by the same distance the opposite way.
void PageTransitionHost::animateLayers(PageTurnAnimation effect, ReadingDirection direction, bool forward) {
    const GraphicsSize size = bounds_;
    const double ratio = raisedRatio(paperAspectRatio);
    const GraphicsRect paper = presentedBookLayout_ ? paperInHost(*presentedBookLayout_) : paperFit(size, ratio);
    // In a vertical book slideOnePage becomes a plain slide over the full height, without the
    // mask.
    const bool onePage = effect == PageTurnAnimation::slideOnePage && direction != ReadingDirection::vertical;

    // Forward in a vertical book moves the old page up and off (y grows downwards).
    double dx = 0, dy = 0;
    if (direction == ReadingDirection::vertical) {
        dy = forward ? size.height : -size.height;
    } else {
        // Half the paper is one page of a spread: a paper 900 wide moves by 450.
        const double distance = onePage ? paper.width * 0.5 : size.width;
        // Going forward left to right gives a positive dx, so the next page comes from the right.
        // Either a right-to-left book or turning back flips the sign, and both together restore
        // it.
        dx = (forward != (direction == ReadingDirection::rightToLeft)) ? distance : -distance;
    }

    TransitionLayer& oldLayer = layers_.oldLayer;
    TransitionLayer& nextLayer = layers_.nextLayer;
    nextLayer.hidden = false;
    if (onePage) {
        // The turn is seen only inside the paper, each layer showing its image's paper part.
        layers_.overlayMask = paper;
        for (TransitionLayer* layer : {&oldLayer, &nextLayer}) {
            layer->frame = paper;
            layer->contentsRect = unitRect(paper, size);
        }
    }

    // One start time for both layers, so that the two pages move in step.
    const double begin = now();
    const auto moveAway = [&](TransitionLayer& layer) {
        LayerAnimation animation;
        animation.keyPath = LayerAnimation::KeyPath::transform;
        animation.fromTransform = {};
        animation.toTransform = {-dx, -dy};
        animation.beginTime = begin;
        layer.transform = animation.toTransform;
        layer.addAnimation(animation);
    };
    const auto moveIn = [&](TransitionLayer& layer) {
        LayerAnimation animation;
        animation.keyPath = LayerAnimation::KeyPath::transform;
        animation.fromTransform = {dx, dy};
        animation.toTransform = {};
        animation.beginTime = begin;
        layer.transform = animation.toTransform;
        layer.addAnimation(animation);
    };

    switch (effect) {
        case PageTurnAnimation::slide:
        case PageTurnAnimation::slideOnePage:
            moveAway(oldLayer);
            moveIn(nextLayer);
            break;
        case PageTurnAnimation::stackedSlide: {
            // The moving page is placed by the paper fit, whatever layout is presented.
            TransitionLayer& moving = forward ? oldLayer : nextLayer;
            const GraphicsRect fitted = paperFit(size, ratio);
            moving.frame = fitted;
            moving.contentsRect = unitRect(fitted, size);
            moving.zPosition = 1;
            moving.shadowColor = {0, 0, 0, 1};
            moving.shadowOpacity = 0.28;
            moving.shadowRadius = 10;
            moving.shadowOffset = {0, 0};
            // In the layer's own coordinates, hence the origin at 0 and not at the fitted place.
            moving.shadowPath = GraphicsRect{0, 0, fitted.width, fitted.height};
            if (forward)
                moveAway(oldLayer);
            else
                moveIn(nextLayer);
            break;
        }
        // Only the old layer fades. The next one keeps full opacity for the whole fade.
        case PageTurnAnimation::crossfade: {
            LayerAnimation animation;
            animation.keyPath = LayerAnimation::KeyPath::opacity;
            animation.fromOpacity = 1;
            animation.toOpacity = 0;
            animation.beginTime = begin;
            oldLayer.opacity = 0;
            oldLayer.addAnimation(animation);
            break;
        }
        case PageTurnAnimation::instant:
        case PageTurnAnimation::curl: break;  // not layer animations
    }
    startFinishingTask();
}

// presentPage has already cancelled the earlier task, so an old delay cannot finish the new turn
// too soon.
void PageTransitionHost::startFinishingTask() { animationTask = spawn(main_, finishAfterDelay(life_)); }

// Prepares a curl and leaves the drawing to tick. The renderer is shared with the playback
// function, so it lasts as long as either holder needs it.
void PageTransitionHost::playCurl(const SharedPageImage& previous, const SharedPageImage& image,
                                  ReadingDirection direction, bool forward) {
    auto renderer = std::make_shared<const PageCurlRenderer>(previous, image, direction, forward, usesSpread,
                                                             paperInPixels(bounds_, paperAspectRatio, *previous));
    layers_.oldLayer.contents = renderer->fromImage();
    curlRenderer_ = renderer;

    const double start = now();
    std::weak_ptr<PageTransitionHost*> life = life_;
    playback_ = [life, renderer, start](double time) {
        const auto alive = life.lock();
        if (!alive) return;
        PageTransitionHost& host = **alive;
        // The curl takes half a second, and the cubic below eases it at both ends: 0.125 s gives t
        // = 0.25 and a progress of 0.156, 0.25 s gives 0.5 for both. The tick's time must come
        // from the same clock as now().
        const double t = std::clamp((time - start) * 2, 0.0, 1.0);
        const double progress = (3 - 2 * t) * t * t;
        // A tick without a frame leaves the last one on screen.
        if (SharedPageImage frame = renderer->frame(progress)) {
            host.layers_.oldLayer.contents = std::move(frame);
            host.changed();
        }
        // Tested apart from the frame, so the turn ends on time even when no frame could be made.
        if (t >= 1) host.finishTransition();
    };
    displayLinkRunning_ = true;
    if (hooks_.startDisplayLink) hooks_.startDisplayLink();
}

void PageTransitionHost::tick(double now) {
    if (!playback_) return;
    // A copy: the last frame finishes the turn, which clears playback_ while it runs.
    const std::function<void(double)> play = playback_;
    play(now);
}

// The common ending of turns, abandoned drags and instant changes: it brings the host to rest on
// presentedImage.
void PageTransitionHost::finishTransition() {
    contentOpacity_ = 1;
    TransitionLayer& oldLayer = layers_.oldLayer;
    TransitionLayer& nextLayer = layers_.nextLayer;
    // At rest the old layer carries the current page if the host keeps a paper image; otherwise
    // both layers are hidden.
    oldLayer.hidden = !(keepsPaperImage && presentedImage);
    nextLayer.hidden = true;
    oldLayer.contents = keepsPaperImage ? presentedImage : nullptr;
    nextLayer.contents = nullptr;
    resetMotion(oldLayer);
    resetMotion(nextLayer);
    resetLayerGeometry();
    // The destination's layout is adopted only now, so the gutter and book edges are those of the
    // old page until the turn is over.
    presentedBookLayout_ = destinationBookLayout;
    layoutBookEdges();
    stopAnimations();
    isAnimating_ = false;
    layoutGutter();
    isHolding_ = false;
    layoutGutter();
    changed();
    // The answer is not used here; the call gives the owner a chance to act now that the host is
    // idle. It comes last, so a callback that calls back in finds the state settled.
    if (!isHolding_ && !isAnimating_ && !isSelectingText && mayUseInteractiveCurl) mayUseInteractiveCurl();
}

// Freezes the host on a picture: the given one, else the frame now showing in a running turn, else
// the current page. It stays held until finishTransition or the end of a later drag clears
// isHolding_.
void PageTransitionHost::holdImage(SharedPageImage image, std::optional<ReaderThickness::Layout> layout,
                                   bool usesLayout) {
    // This and the layout are settled before discardPreparedCurl, which can run finishTransition
    // and so clear isAnimating_.
    const bool same = image && isAnimating_ && image == presentedImage;
    std::optional<ReaderThickness::Layout> chosen = usesLayout ? std::move(layout) : destinationBookLayout;
    discardPreparedCurl();

    TransitionLayer& oldLayer = layers_.oldLayer;
    TransitionLayer& nextLayer = layers_.nextLayer;
    if (image)
        presentedImage = std::move(image);
    else if (isAnimating_ && oldLayer.contents)
        presentedImage = oldLayer.contents;  // the frame of the turn under way

    stopAnimations();
    cancelAnimationTask();
    isAnimating_ = false;
    layoutGutter();
    isHolding_ = true;
    layoutGutter();
    contentOpacity_ = 1;

    resetMotion(oldLayer);
    resetMotion(nextLayer);
    resetLayerGeometry();
    oldLayer.frame = {0, 0, bounds_.width, bounds_.height};
    oldLayer.contents = presentedImage;
    oldLayer.hidden = false;
    nextLayer.hidden = true;
    // Without a layout of its own, a held picture takes over the destination's layout only if it
    // is the very page the turn was heading for. Otherwise the presented layout stays with it.
    if (usesLayout || same) {
        destinationBookLayout = chosen;
        presentedBookLayout_ = std::move(chosen);
        layoutBookEdges();
        layoutGutter();
    }
    changed();
}

// A picture that is merely held stays; only a running turn is brought to its end.
void PageTransitionHost::cancelTransition() {
    stopAnimations();
    cancelAnimationTask();
    if (isAnimating_) finishTransition();
}

// Stops the motion but leaves isAnimating_ and the finishing task as they are, so callers deal
// with those themselves. Clearing playback_ makes any late tick do nothing.
void PageTransitionHost::stopAnimations() {
    if (displayLinkRunning_) {
        displayLinkRunning_ = false;
        if (hooks_.stopDisplayLink) hooks_.stopDisplayLink();
    }
    playback_ = nullptr;
    curlRenderer_.reset();
    layers_.oldLayer.removeAnimation();
    layers_.nextLayer.removeAnimation();
}

void PageTransitionHost::discardPreparedCurl() {
    // Read before the reset below, which would hide that a drag was under way.
    const bool dragging = dragRenderer.has_value();
    preparedCurl.reset();
    dragRenderer.reset();
    dragProgress = 0;
    layoutGutter();
    // A drag curl under way ends with its preparation: the host would otherwise stay holding.
    if (dragging) {
        isHolding_ = false;
        finishTransition();
    }
}

// A layout that arrives during a hold or a turn is dropped, not kept for later; finishTransition
// takes its layout from destinationBookLayout.
void PageTransitionHost::updatePresentedBookLayout(std::optional<ReaderThickness::Layout> layout) {
    if (isHolding_ || isAnimating_) return;
    presentedBookLayout_ = std::move(layout);
    layoutBookEdges();
    layoutGutter();
}

// Depends on the layout, the bounds and isAnimating_, so it is called again after a change to any
// of them.
void PageTransitionHost::layoutGutter() {
    GraphicsRect paper;
    std::optional<double> gutter;
    if (presentedBookLayout_) {
        const ReaderThickness::Layout& layout = *presentedBookLayout_;
        paper = paperInHost(layout);
        // Layout values are measured from another origin: a gutter at 300 on a surface that starts
        // at 100 lies at 200 in the host.
        if (layout.gutter) gutter = *layout.gutter - layout.surface.x;
    } else {
        paper = paperFit(bounds_, paperAspectRatio);
        if (gutterFraction) gutter = paper.x + paper.width * *gutterFraction;
    }
    GutterLayer& layer = layers_.gutter;
    layer.hidden = !gutter || !gutterEnabled || isAnimating_;
    const double width = paper.width * GutterLayer::widthFraction;
    // Centred on the gutter. Without one the layer is hidden, and the middle of the paper stands
    // in.
    layer.frame = {gutter.value_or(paper.center().x) - width * 0.5, paper.y, width, paper.height};
    changed();
}

void PageTransitionHost::layoutBookEdges() {
    const bool dark = hooks_.prefersDark && hooks_.prefersDark();
    // Turning the gutter off takes the book edges away too.
    bookEdges_.update(gutterEnabled ? presentedBookLayout_ : std::nullopt, dark);
    changed();
}

void PageTransitionHost::appearanceChanged() { layoutBookEdges(); }

void PageTransitionHost::installSwipeRecognizer() {
    if (hasSwipeRecognizer_) return;
    hasSwipeRecognizer_ = true;
    if (hooks_.addSwipeRecognizer) hooks_.addSwipeRecognizer();
}

// The newest predicate replaces the former one on each call, even when the recognizer is already
// there.
void PageTransitionHost::installContentTap(std::function<bool(GraphicsPoint)> accepts) {
    acceptsContentTap = std::move(accepts);
    // A second recognizer would report every click twice.
    if (hasContentTap_) return;
    hasContentTap_ = true;
    if (hooks_.addContentTap) hooks_.addContentTap();
}

bool PageTransitionHost::panShouldBegin(GraphicsPoint location, GraphicsPoint translation) const {
    if (isSelectingText) return false;
    // Location less translation is where the pan began: at (120, 80) after moving by (20, -5), it
    // started at (100, 85). That point decides, not where the pointer is now.
    if (startsOnText) return !startsOnText({location.x - translation.x, location.y - translation.y});
    return true;
}

bool PageTransitionHost::contentTapShouldBegin(GraphicsPoint location) const {
    return !acceptsContentTap || acceptsContentTap(location);
}

// The prepared curl is asked first. A gesture it does not take counts as a swipe, and only once it
// has ended without being cancelled.
void PageTransitionHost::swipedPaper(GraphicsPoint t, PanState state) {
    if (isSelectingText || !isPositive(bounds_)) return;
    const bool ended = state == PanState::ended || state == PanState::cancelled;
    const bool cancelled = state == PanState::cancelled;
    if (trackCurlDrag(t, ended, cancelled)) return;
    if (state != PanState::ended) return;
    // The longer axis decides, with a tie going to horizontal. A pan of (-80, 30) is horizontal
    // with a travel of 80: forward in a left-to-right book, back in a right-to-left one.
    const bool horizontal = std::abs(t.x) >= std::abs(t.y);
    const double travel = horizontal ? std::abs(t.x) : std::abs(t.y);
    if (travel < swipeDistance || !pageSwiped) return;
    // y grows downwards: up is forward; left is forward unless the book reads right to left.
    const bool forward = horizontal ? (t.x < 0) != (swipeDirection == ReadingDirection::rightToLeft) : t.y < 0;
    pageSwiped(forward);
}

// Returns true when the curl has taken the gesture, which keeps swipedPaper from turning a page
// for it as well.
bool PageTransitionHost::trackCurlDrag(GraphicsPoint t, bool ended, bool cancelled) {
    if (mayUseInteractiveCurl && !mayUseInteractiveCurl()) {
        // Refused during a drag (the page was zoomed): the drag ends on the flat page.
        if (dragRenderer && preparedCurl) abandonDrag();
        return false;
    }
    if (!preparedCurl || !isPositive(bounds_)) return false;
    // A copy: committing discards the preparation and calls out to its owner.
    const CurlPreparation curl = *preparedCurl;
    const bool vertical = curl.direction == ReadingDirection::vertical;
    const bool rightToLeft = curl.direction == ReadingDirection::rightToLeft;
    const double extent = vertical ? bounds_.height : bounds_.width;
    const double travel = vertical ? t.y : t.x;

    // Small movements do not start a curl. Once there is a renderer this is skipped, so the
    // direction and the two pages are fixed for the rest of the drag.
    if (!dragRenderer && std::abs(travel) > curlStartDistance) {
        const bool forward = vertical ? travel < 0 : (travel < 0) != rightToLeft;
        dragForward = forward;
        const SharedPageImage& target = forward ? curl.next : curl.previous;
        // No page on that side: the gesture neither curls nor swipes.
        if (!target || !curl.image) return true;
        dragRenderer.emplace(curl.image, target, curl.direction, forward, usesSpread,
                             paperInPixels(bounds_, paperAspectRatio, *curl.image));
        isHolding_ = true;
        layoutGutter();
    }

    // The direction chosen at the start holds: moving back past the start keeps the progress at 0.
    const double sign = (vertical ? dragForward : dragForward != rightToLeft) ? -1 : 1;
    // The sign makes travel in the chosen direction positive: forward in a left-to-right book, a
    // travel of -200 over a width of 800 gives 0.25. In a right-to-left book +200 gives the same.
    dragProgress = std::clamp(sign * travel / std::max(extent, 1.0), 0.0, 1.0);
    if (dragRenderer) {
        TransitionLayer& oldLayer = layers_.oldLayer;
        if (SharedPageImage frame = dragRenderer->frame(dragProgress)) oldLayer.contents = std::move(frame);
        oldLayer.hidden = false;
        layers_.nextLayer.hidden = true;
        changed();
    }

    if (ended) {
        // Worked out before the renderer is reset, since it asks whether there is one. A gesture
        // too short to start a curl therefore ends on the flat page.
        const bool commit = !cancelled && dragProgress >= curlCommitProgress && dragRenderer;
        const SharedPageImage& target = dragForward ? curl.next : curl.previous;
        // Dropped before discardPreparedCurl runs, which would otherwise see a drag under way and
        // finish the transition before the new page is held.
        dragRenderer.reset();
        isHolding_ = false;
        layoutGutter();
        if (commit && target) {
            const bool forward = dragForward;
            discardPreparedCurl();
            holdImage(target, forward ? curl.nextLayout : curl.previousLayout, true);
            // Called after the target is held, so the owner is told of the turn with the new page
            // already in place.
            if (curl.committed) curl.committed(forward);
        } else {
            showFlatPage(curl.image);
        }
    }
    return true;
}

// preparedCurl must be set, as both callers check. The preparation is kept, so a later drag can
// curl again.
void PageTransitionHost::abandonDrag() {
    dragRenderer.reset();
    isHolding_ = false;
    layoutGutter();
    showFlatPage(preparedCurl->image);
}

// The image has to be the current one first, because finishTransition shows whatever
// presentedImage names.
void PageTransitionHost::showFlatPage(const SharedPageImage& image) {
    presentedImage = image;
    finishTransition();
}

void PageTransitionHost::handleContentTap(GraphicsPoint point) {
    if (isSelectingText) {
        if (clearSelection) clearSelection();
        return;
    }
    // presentPage sets isHolding_ for a turn too, so this also drops taps made while pages are
    // moving.
    if (isHolding_ || !isPositive(bounds_)) return;
    // Keeps a click just after a selection has ended from also counting as a tap on the page.
    if (selectionEnded && now() - *selectionEnded < selectionGrace) return;
    if (contentTappedAt)
        contentTappedAt({point.x / bounds_.width, point.y / bounds_.height});
    else if (contentTapped)
        contentTapped();
}

// Handles the start and end of a selection, and also a repeated start in the content while the
// paper image still covers it. Other repeats change nothing.
void PageTransitionHost::setSelectingText(bool selecting, bool inContent) {
    bool starts = false;
    if (selecting != isSelectingText) {
        if (selecting) {
            starts = true;
        } else {
            selectionEnded = now();
            isSelectingText = false;
        }
    } else {
        if (!(selecting && inContent)) return;
        if (layers_.oldLayer.hidden) return;
        starts = true;
    }

    if (starts) {
        // Set before abandonDrag, whose finishTransition would otherwise call
        // mayUseInteractiveCurl while a selection is starting.
        isSelectingText = true;
        // Selecting wins: the drag is abandoned and the current page shows again.
        if (dragRenderer && preparedCurl) abandonDrag();
    }

    if (!isHolding_ && !isAnimating_) {
        TransitionLayer& oldLayer = layers_.oldLayer;
        // The paper image steps aside during a selection in the content and returns afterwards, if
        // the host keeps one.
        oldLayer.hidden = (selecting && inContent) || !(keepsPaperImage && presentedImage);
        if (!oldLayer.hidden) oldLayer.contents = presentedImage;
        changed();
    }

    if (!selecting && !isHolding_ && !isAnimating_ && !isSelectingText && mayUseInteractiveCurl)
        mayUseInteractiveCurl();
}

// Takes the host's new size. A change of size ends any drag or turn first, so that the refit works
// on a page at rest.
void PageTransitionHost::layout(GraphicsSize size) {
    bounds_ = size;
    const bool sizeDiffers = size != lastSize_;
    if (sizeDiffers) {
        const GraphicsSize oldSize = lastSize_;
        lastSize_ = size;
        discardPreparedCurl();
        cancelTransition();
        if (keepsPaperImage && presentedImage) {
            // A null result leaves the picture as it was.
            if (SharedPageImage refitted = refitHeldImage(presentedImage, oldSize, size, paperAspectRatio)) {
                presentedImage = refitted;
                layers_.oldLayer.contents = std::move(refitted);
            }
        }
    }
    // Set after the turn has ended, so resetLayerGeometry has just used the old bounds; that is
    // why the layer frames are assigned again below.
    layers_.overlayBounds = {0, 0, size.width, size.height};
    if (sizeDiffers) {
        if (sizeChanged) sizeChanged();
        // GTK lays a widget out again whenever a child asks, not only when its size changes: the
        // frames a running turn gave its layers stay unless the size changed.
        layers_.oldLayer.frame = layers_.overlayBounds;
        layers_.nextLayer.frame = layers_.overlayBounds;
    }
    layoutGutter();
}

}  // namespace quillary::page_turn
