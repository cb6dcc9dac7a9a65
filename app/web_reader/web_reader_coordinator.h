#pragma once

// The engine behind every web reading view: one coordinator drives one web view that shows a web
// publication. It loads chapters from the book folder server under the offline rule list, keeps
// the page scripts in place, decides which navigations the page may make, turns script messages
// into callbacks, applies typography and search marks again when they change, and scrolls the
// continuous view. Main thread only.
//
// It talks to its view through WebReaderView, so tests drive it on a fake view; WebKitReaderView
// is the WebKitGTK one. WebKitGTK has no navigation objects: the active navigation is the URI the
// last navigate() loaded, and a finish or failure belongs to it when their URIs agree. Policy comes
// from decide-policy, which does not tell frames apart, so the scrolled view takes a move of its
// main frame to a book URL when the load is committed (load-changed only tells of the main frame).
// WebKit has no time limit per request: a timer of ours stops a navigation that never ends and
// counts it failed.
//
// Asynchronous results (the rule list, evaluations, the anchor look-up) come back on the main
// executor holding the coordinator and the view weakly; after tearDown nothing it does reaches a
// callback.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/layout/scroll_chapter.h"
#include "app/document_import/layout/web_reading_services.h"
#include "app/web_reader/page_scripts.h"
#include "app/web_reader/script_messages.h"
#include "app/web_reader/search_marks.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "base/json_fwd.h"
#include "core/catalog/book.h"
#include "core/catalog/publication_page.h"
#include "core/catalog/reading_typography.h"
#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"
#include "platform/web_view/content_rules.h"
#include "platform/web_view/web_view.h"

namespace quillary::page_turn {
class PageTransitionHost;
}

namespace quillary::web_reader {

// A navigation the page asks for, as decide-policy tells of it.
struct NavigationAction {
    std::optional<std::string> uri;  // none: the request has no URL
    bool linkActivated = false;      // a link click
};

enum class NavigationPolicy { allow, cancel };

// What the coordinator does with its web view.
class WebReaderView {
public:
    virtual ~WebReaderView() = default;
    virtual void load(const std::string& uri) = 0;
    virtual void stopLoading() = 0;
    virtual const std::vector<UserScript>& userScripts() const = 0;
    // Takes effect from the next document on.
    virtual void setUserScripts(std::vector<UserScript> scripts) = 0;
    virtual void addContentRules(const ContentRuleList& rules) = 0;
    virtual void removeAllMessageHandlers() = 0;
    // Stops telling the coordinator of navigations, policies and new windows.
    virtual void detachNavigation() = 0;
    // The result of `script` in the client world (fails with WebViewError).
    virtual Task<Json> evaluate(std::string script) = 0;
    // `body` as an async function of the members of `arguments`, in the client world.
    virtual Task<Json> callAsyncFunction(std::string body, Json arguments) = 0;
    // The URI of the document shown or loading, empty before the first load.
    virtual std::string uri() const = 0;
    virtual void setFullyOpaque() = 0;
    // The presentation's side, with defaults for views that never present a page.
    // The view's size in points; empty when it has none.
    virtual GraphicsSize bounds() const { return {}; }
    // The visible region at the view's width, as the widest bitmap of WebKit's snapshot; none when
    // the snapshot fails.
    virtual Task<SharedPageImage> snapshot() { co_return nullptr; }
    // The view as it was last drawn in its window (what a host holds before it has a page image).
    virtual SharedPageImage drawnImage() { return nullptr; }
};

// What the coordinator compiles its rule list with and where it announces search marks.
struct WebReaderEnvironment {
    Executor* mainExecutor = nullptr;
    std::function<Task<ContentRuleList>()> compileOfflineRules;  // "QuillaryOffline-v1"
    SearchMarks* searchMarks = nullptr;                          // SearchMarks::shared() when null
    const PageScripts* scripts = nullptr;                        // PageScripts::shared() when null
    std::chrono::milliseconds navigationLimit{60'000};           // a navigation that takes longer fails

    // The offline rule list compiled in <XDG cache>/Quillary/content-filters.
    static WebReaderEnvironment standard(Executor& mainExecutor);
};

// The book URL of a path inside the folder: "quillary://book/" and the path, each byte outside
// the URL's unreserved characters, sub-delimiters, ":", "@" and "/" percent-encoded. Nothing for a
// path that is no UTF-8 text or holds a NUL.
std::optional<std::string> bookURL(std::string_view path);

// A URL taken apart as the policy reads it.
struct BookURLParts {
    bool isBook = false;                  // scheme "quillary" and host "book" (in any case)
    std::string scheme;                   // in lower case
    std::string path;                     // percent-decoded, without its leading "/"
    std::optional<std::string> fragment;  // percent-decoded; none without "#"
};
// Nothing for text that is no URL (or whose path or fragment does not decode to UTF-8).
std::optional<BookURLParts> bookURLParts(std::string_view uri);

class WebKitReaderView;

class WebReaderCoordinator final : public document_import::PublicationPageCoordinator, public ScriptMessageTarget {
public:
    explicit WebReaderCoordinator(WebReaderEnvironment environment);
    ~WebReaderCoordinator() override;
    WebReaderCoordinator(const WebReaderCoordinator&) = delete;
    WebReaderCoordinator& operator=(const WebReaderCoordinator&) = delete;

    // Fields in their order. `finished` and `failed` are PublicationPageCoordinator's; the state
    // other views read (lastPath, documentLoaded, paginated, pageOffset, presentedPageOffset) is
    // behind the accessors below. The six callbacks of the page's messages (contentTapped,
    // contentTappedAt, selectionChanged, pressedOnText, scrollChanged, layoutChanged) are in
    // `reading`; an empty callback does nothing.
    bool external = false;        // no rule list, no WebRTC removal, http and https navigations allowed
    bool ready = false;           // the offline rule list is installed
    bool preparingRules = false;  // the offline rule list is being compiled
    ReadingCallbacks reading;
    std::function<void(const std::string& path)> pathChanged;  // the scrolled view's main frame moved
    catalog::ReadingTypography typography;
    std::optional<catalog::FixedPageLayout> fixedLayout;
    std::optional<std::string> activeNavigation;  // the URI the last navigate() loaded
    std::int64_t presentationGeneration = 0;
    TaskHandle<> presentationTask;
    bool readyToDisplay = false;
    page_turn::PageTransitionHost* presentationHost = nullptr;  // the surface clears it before the host goes
    bool immediateNavigation = false;
    std::function<void()> presentationUnavailable;
    page_turn::PageTurnAnimation animation = page_turn::PageTurnAnimation::instant;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    bool forward = true;
    std::optional<std::vector<document_import::ScrollChapter>> scrollChapters;
    std::optional<catalog::PublicationPage> scrollPosition;
    std::optional<std::string> scrollAnchor;
    std::int64_t scrollRequestID = -1;
    std::function<void(const std::string& path, std::int64_t page)> pageSelected;
    std::function<void(const std::string& path, const std::optional<std::string>& fragment)> linkSelected;
    std::optional<std::filesystem::path> folder;  // the book folder, for search marks
    std::weak_ptr<WebReaderView> markedView;
    Subscription marksObserver;
    std::optional<std::string> presentedPath;

    // ---- Read by other views
    std::optional<std::string> lastPath() const override { return lastPath_; }
    bool documentLoaded() const override { return documentLoaded_; }
    bool paginated() const override { return paginated_; }
    void setPaginated(bool paginated) { paginated_ = paginated; }
    std::int64_t pageOffset() const override { return pageOffset_; }
    void setPageOffset(std::int64_t offset) override { pageOffset_ = offset; }
    std::optional<std::int64_t> presentedPageOffset() const override { return presentedPageOffset_; }
    bool isTornDown() const { return tornDown_; }

    // ---- Operations
    // Shows the chapter `path`: nothing while it is the last path; the rule list first, once.
    void loadPage(const std::shared_ptr<WebReaderView>& view, const std::string& path);
    // The document-start script for the current page offset and fixed layout.
    std::string initialPageScript() const override;
    // Puts a fresh initial-page script first and the other scripts back in their order.
    void refreshInitialPageScript(WebReaderView& view);
    // Loads the book URL of `path` as the active navigation; nothing when it makes no URL.
    void navigate(const std::shared_ptr<WebReaderView>& view, const std::string& path);
    // The end of a compilation that loadPage started for `requestedPath`.
    void contentRulesCompiled(const std::shared_ptr<WebReaderView>& view, const std::optional<ContentRuleList>& rules,
                              const std::string& requestedPath);
    // Takes a typography change: scripts rebuilt and the new style applied without a reload.
    void applyTypography(const catalog::ReadingTypography& value, const std::shared_ptr<WebReaderView>& view);
    // Scrolls the continuous view to scrollPosition (or scrollAnchor in its chapter).
    void scrollToPosition(const std::shared_ptr<WebReaderView>& view);
    // Draws the search marks of the folder (or of the last path) in the marked view.
    void applySearchMarks();
    // What a "QuillarySearchMarksChanged" announcement runs.
    void searchMarksChangedHandler();
    // Starts following the announcements of the environment's search marks into marksObserver.
    void observeSearchMarks();
    // Presents pageOffset of the current chapter: a new generation, the host frozen on its image,
    // then runPresentation as presentationTask. `animated` picks `animation` over instant; a move
    // within the chapter on show is immediate (no font or image waits) with immediateNavigation or
    // an instant turn. `attempt` is 0 except for the retries of a failed presentation.
    void schedulePresentation(const std::shared_ptr<WebReaderView>& view, bool animated, int attempt);
    // Shows the current page again and returns once it is painted (the settle script). Fails as
    // the call does, and with Cancelled when the calling task was cancelled meanwhile.
    Task<void> settleCurrentPage(std::shared_ptr<WebReaderView> view);

    // What one presentation was asked for, captured when it was scheduled.
    struct PresentationRequest {
        std::int64_t generation = 0;
        std::int64_t pageOffset = 0;
        bool immediate = false;
        std::optional<std::string> path;  // lastPath then
        page_turn::PageTurnAnimation animation = page_turn::PageTurnAnimation::instant;
        catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
        bool forward = true;
        int attempt = 0;
    };
    // Failed presentations are tried again after this, up to maximumPresentationAttempts in all.
    static constexpr std::chrono::milliseconds presentationRetryDelay{60};
    static constexpr int maximumPresentationAttempts = 3;
    // Stops for good: no callback fires after it and late results are dropped.
    void tearDown(WebReaderView& view);

    // ---- Events of the view
    // The main frame's document finished loading; `uri` is the view's.
    void documentFinished(const std::shared_ptr<WebReaderView>& view, const std::string& uri);
    // A navigation failed; `cancelled` for WebKit's cancellation (-999), which is no failure.
    void navigationFailed(const std::string& uri, bool cancelled);
    // The main frame committed to `uri` (the scrolled view takes a move to a book URL here).
    void navigationCommitted(const std::string& uri);
    NavigationPolicy decidePolicy(const std::shared_ptr<WebReaderView>& view, const NavigationAction& action);
    // A script message `name` from the view whose URI is `viewURI`.
    void receiveMessage(std::string_view name, const Json& body, std::string_view viewURI);

    // ---- ScriptMessageTarget
    const ReadingCallbacks& readingCallbacks() const override;
    void clearScrollAnchor() override { scrollAnchor.reset(); }

    // ---- PublicationPageCoordinator, on a WebView's own WebKit view (WebView::owner); another
    // view throws std::invalid_argument. The first load binds the view (boundView).
    void loadPage(WebKitWebView* view, const std::string& path) override;
    void schedulePresentation(WebKitWebView* view, bool animated, int attempt) override;

    // A reference that expires when the coordinator goes, however it is owned (a surface shares
    // it, the off-screen renderer holds it alone); tasks and views hold it instead of the coordinator.
    std::weak_ptr<WebReaderCoordinator> weakReference() { return std::shared_ptr<WebReaderCoordinator>(life_, this); }

    // The view bound by the WebKit form of loadPage.
    const std::shared_ptr<WebKitReaderView>& boundView() const { return boundView_; }

private:
    // The detached tasks take the coordinator weakly from the start: they begin after the job that
    // spawned them, when the coordinator may have gone already.
    static Task<void> compileRules(std::weak_ptr<WebReaderCoordinator> coordinator, std::weak_ptr<WebReaderView> view,
                                   std::string requestedPath);
    // The presentation task. It holds both weakly and, after each wait, stops unless the request
    // is still the current one (not cancelled, same generation, same chapter).
    static Task<void> runPresentation(std::weak_ptr<WebReaderCoordinator> coordinator,
                                      std::weak_ptr<WebReaderView> view, PresentationRequest request);
    bool isCurrent(const PresentationRequest& request) const;
    void presentationFailed(const std::shared_ptr<WebReaderView>& view, const PresentationRequest& request);
    void resetPresentationHost();
    static Task<void> lookUpAnchor(std::weak_ptr<WebReaderCoordinator> coordinator, std::weak_ptr<WebReaderView> view,
                                   std::string path, std::string fragment);
    void evaluateIgnoringResult(const std::shared_ptr<WebReaderView>& view, std::string script);
    void startNavigationTimer(const std::weak_ptr<WebReaderView>& view);
    void cancelNavigationTimer();
    PageScriptSetup scriptSetup() const;
    const PageScripts& scripts() const;
    SearchMarks& searchMarks() const;
    void fail();

    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    WebReaderEnvironment environment_;
    std::optional<std::string> lastPath_;
    bool paginated_ = false;
    std::int64_t pageOffset_ = 0;
    bool documentLoaded_ = false;
    std::optional<std::int64_t> presentedPageOffset_;
    bool tornDown_ = false;
    TaskOwner tasks_;
    TimerService::TimerID navigationTimer_ = 0;
    std::shared_ptr<WebKitReaderView> boundView_;
};

}  // namespace quillary::web_reader
