#pragma once

// The host that wraps one paged reading surface and plays its page turns. An owner freezes it on
// the page image now on screen (holdImage), moves the surface underneath, then hands the image
// of the new page to presentPage with the effect to play; the host animates between the two
// images in its layers above the surface and, when the turn ends, shows the surface again (or
// keeps the new page image above it with keepsPaperImage). It also places the gutter shading of
// a spread and the book edges.
//
// This is the host's logic over its layer model (transition_layers.h), with no display: the
// widget (page_transition_view.h) supplies the hooks, lays the host out, feeds it frame-clock
// ticks and draws its layers; tests drive it with a virtual clock. Main executor only.
//
// States: idle (neither holding nor animating: the surface, with the presented image above it
// when keepsPaperImage is set), holding (isHolding: a frozen page image over the surface) and
// turning (isHolding and isAnimating: the transition layers play).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/page_turn/book_edge_layers.h"
#include "app/page_turn/curl_preparation.h"
#include "app/page_turn/page_curl_renderer.h"
#include "app/page_turn/reader_thickness.h"
#include "app/page_turn/transition_layers.h"
#include "base/async/task_handle.h"
#include "core/catalog/book.h"
#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace quillary::page_turn {

// The paper of a view of `size` for an aspect ratio (width over height): as tall as fits, centred.
GraphicsRect paperFit(GraphicsSize size, double aspectRatio);

// A held page image drawn for a new host size: its paper (the paper fit of the old size) cut out
// and drawn into the paper fit of the new size, the margins filled with the image's top-left
// colour (white without one), at the image's pixels per point. The ratio is raised to 0.01.
// None when a size is empty or not finite, or the new bitmap cannot be made.
SharedPageImage refitHeldImage(const SharedPageImage& image, GraphicsSize oldSize, GraphicsSize newSize,
                               double aspectRatio);

class PageTransitionHost {
public:
    // What the host needs of the display it is shown on.
    struct Hooks {
        // The media time in seconds (the frame clock's time in the widget).
        std::function<double()> mediaTime;
        // Whether the host is drawn in the dark appearance.
        std::function<bool()> prefersDark;
        // Start and stop the frame ticks (the display link) that drive curl frames through tick().
        std::function<void()> startDisplayLink;
        std::function<void()> stopDisplayLink;
        // The layers (or the content's opacity) changed: draw again.
        std::function<void()> needsDisplay;
        // Add the pan recognizer to the host and the click recognizer to the content (the widget's
        // gestures); each is asked for at most once.
        std::function<void()> addSwipeRecognizer;
        std::function<void()> addContentTap;
    };

    // Where a pan gesture is: it began (its sequence claimed), moved, ended or was cancelled.
    enum class PanState { began, changed, ended, cancelled };

    static constexpr double minimumAspectRatio = 0.01;
    static constexpr std::chrono::milliseconds finishDelay{320};
    static constexpr double curlDuration = 0.5;
    // A drag curls once it has travelled more than this; a swipe needs at least swipeDistance in
    // its longer direction; clicks are ignored for selectionGrace after a text selection ended.
    static constexpr double curlStartDistance = 2;
    static constexpr double swipeDistance = 70;
    static constexpr double curlCommitProgress = 0.5;
    static constexpr double selectionGrace = 0.5;

    // `main` runs the task that finishes a layer-animated turn. Missing hooks do nothing (the
    // media time is then 0, the appearance light).
    PageTransitionHost(Executor& main, Hooks hooks);
    ~PageTransitionHost();
    PageTransitionHost(const PageTransitionHost&) = delete;
    PageTransitionHost& operator=(const PageTransitionHost&) = delete;

    // --- Set by owners --------------------------------------------------------------------------
    double paperAspectRatio = 0.72;                                // of one page or the whole spread
    bool usesSpread = false;                                       // curl frames then come from the spread renderer
    std::optional<double> gutterFraction;                          // of the paper width; 0.5 with two pages shown
    bool gutterEnabled = true;                                     // gutter shading and book edges are drawn
    std::optional<ReaderThickness::Layout> destinationBookLayout;  // presented when the turn ends
    std::function<void()> sizeChanged = [] {};                     // after a layout pass that changed the size
    bool keepsPaperImage = false;
    catalog::ReadingDirection swipeDirection = catalog::ReadingDirection::leftToRight;
    std::function<void(bool forward)> pageSwiped;
    // Asked before each step of a drag curl; also called, its answer ignored, whenever the host
    // becomes idle, so that the owner can prepare the next curl.
    std::function<bool()> mayUseInteractiveCurl = [] { return true; };
    SharedPageImage presentedImage;
    std::optional<CurlPreparation> preparedCurl;
    std::function<void()> clearSelection = [] {};
    std::function<bool(GraphicsPoint)> startsOnText;
    std::function<void()> contentTapped = [] {};
    std::function<void(GraphicsPoint fractions)> contentTappedAt;
    std::function<bool(GraphicsPoint)> acceptsContentTap = [](GraphicsPoint) { return true; };
    // The task that finishes a layer-animated turn; owners may cancel and clear it.
    std::optional<TaskHandle<void>> animationTask;

    // --- The drag under way (driven by the input of drags and swipes) -------------------------------
    std::optional<PageCurlRenderer> dragRenderer;
    bool dragForward = true;
    double dragProgress = 0;
    bool isSelectingText = false;
    std::optional<double> selectionEnded;  // media time at which the last text selection ended

    // --- Read by owners and the widget ----------------------------------------------------------------
    bool isHolding() const { return isHolding_; }
    bool isAnimating() const { return isAnimating_; }
    const std::optional<ReaderThickness::Layout>& presentedBookLayout() const { return presentedBookLayout_; }
    const TransitionLayers& layers() const { return layers_; }
    const BookEdgeLayers& bookEdges() const { return bookEdges_; }
    // The surface's opacity (the content's alpha value).
    double contentOpacity() const { return contentOpacity_; }
    GraphicsSize lastSize() const { return lastSize_; }
    bool hasPlayback() const { return static_cast<bool>(playback_); }
    bool displayLinkRunning() const { return displayLinkRunning_; }
    // The renderer of the curl playing now; null otherwise.
    const PageCurlRenderer* curlRenderer() const { return curlRenderer_.get(); }

    // --- Operations ------------------------------------------------------------------------------------
    // Shows the new page: animated with `effect` when there is an image, a previous image, a
    // non-empty size and the effect is not instant; at once (finishTransition) otherwise.
    void presentPage(SharedPageImage image, PageTurnAnimation effect, catalog::ReadingDirection direction, bool forward,
                     std::optional<ReaderThickness::Layout> layout);
    // Freezes the host on `image` (without one: the presented image, or the frame of the turn
    // under way). The layout becomes the presented one when `usesLayout` is set, or when `image`
    // is the very image being animated to (then the destination layout).
    void holdImage(SharedPageImage image, std::optional<ReaderThickness::Layout> layout, bool usesLayout);
    // Ends the turn or hold and shows the surface again.
    void finishTransition();
    // Stops a running turn and finishes it at once.
    void cancelTransition();
    // Stops the display link and the layer animations.
    void stopAnimations();
    void discardPreparedCurl();
    // Draws edges and gutter for a new layout, unless a turn or hold is under way.
    void updatePresentedBookLayout(std::optional<ReaderThickness::Layout> layout);
    void layoutGutter();
    void layoutBookEdges();
    // The layout pass for the host's size (the widget's allocation).
    void layout(GraphicsSize size);
    // One frame tick at the media time `now`: plays one curl frame.
    void tick(double now);
    // The appearance changed: the edges are drawn again in it.
    void appearanceChanged();

    // --- Drags, swipes and clicks ------------------------------------------------------------------------
    // Points and translations are in the host's coordinates (y down). Owners install the
    // recognizers when they make the host.
    // Adds the pan recognizer for swipes and drag curls, once.
    void installSwipeRecognizer();
    // Adds the click recognizer to the content, once; `accepts` becomes acceptsContentTap.
    void installContentTap(std::function<bool(GraphicsPoint)> accepts);
    bool hasSwipeRecognizer() const { return hasSwipeRecognizer_; }
    bool hasContentTap() const { return hasContentTap_; }
    // Whether a pan at `location` with `translation` so far may begin: not while text is being
    // selected, nor when it started on text (startsOnText at location − translation).
    bool panShouldBegin(GraphicsPoint location, GraphicsPoint translation) const;
    // Whether a click pressed at `location` may be recognized (acceptsContentTap).
    bool contentTapShouldBegin(GraphicsPoint location) const;
    // The two recognizers and the content's own run side by side.
    static constexpr bool recognizesSimultaneously() { return true; }
    // The pan recognizer's action: a drag curl when one is prepared, else a swipe when it ends.
    void swipedPaper(GraphicsPoint translation, PanState state);
    // Follows a drag (or trackpad scrolling) as curl progress; when it ends, turns the page at a
    // progress of 0.5 or more unless cancelled, else shows the flat page. True when the drag
    // belongs to the curl and must not be read as a swipe; false without a prepared curl, when
    // mayUseInteractiveCurl answers false or when the host has no size.
    bool trackCurlDrag(GraphicsPoint translation, bool ended, bool cancelled);
    // The click recognizer's action at its location in the host.
    void tappedContent(GraphicsPoint location) { handleContentTap(location); }
    // A click on the content: clears a selection, or reports the click to the owner (as fractions
    // of the host's size through contentTappedAt when set) unless holding, just after a selection
    // ended, or on a host without a size.
    void handleContentTap(GraphicsPoint point);
    // Text is (or is no longer) selected; `inContent`: in the content itself rather than in an
    // overlay above the page image.
    void setSelectingText(bool selecting, bool inContent);

private:
    enum class Motion { slide, stacked, crossfade };

    void resetLayerGeometry();
    void animateLayers(PageTurnAnimation effect, catalog::ReadingDirection direction, bool forward);
    void playCurl(const SharedPageImage& previous, const SharedPageImage& image, catalog::ReadingDirection direction,
                  bool forward);
    void startFinishingTask();
    void cancelAnimationTask();
    // Ends a drag curl without turning: `image`, the current page, shows flat again.
    void showFlatPage(const SharedPageImage& image);
    // Ends the drag under way on the prepared curl's flat page.
    void abandonDrag();
    double now() const;
    void changed() const;

    Executor& main_;
    Hooks hooks_;
    TransitionLayers layers_;
    BookEdgeLayers bookEdges_;
    std::optional<ReaderThickness::Layout> presentedBookLayout_;
    GraphicsSize lastSize_{0, 0};
    GraphicsSize bounds_{0, 0};
    double contentOpacity_ = 1;
    bool isHolding_ = false;
    bool isAnimating_ = false;
    bool displayLinkRunning_ = false;
    bool hasSwipeRecognizer_ = false;
    bool hasContentTap_ = false;
    std::function<void(double)> playback_;
    std::shared_ptr<const PageCurlRenderer> curlRenderer_;
    // Held weakly by the finishing task and the curl playback: they do nothing once it has gone.
    std::shared_ptr<PageTransitionHost*> life_;
};

}  // namespace quillary::page_turn
