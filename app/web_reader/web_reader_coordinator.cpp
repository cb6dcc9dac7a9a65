#include "app/web_reader/web_reader_coordinator.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "app/page_turn/page_transition_host.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/typography_style.h"
#include "app/web_reader/web_reader_log.h"
#include "app/web_reader/web_reader_view.h"
#include "base/async/attempt.h"
#include "base/json.h"
#include "platform/settings/xdg_folders.h"

namespace quillary::web_reader {

namespace {

constexpr std::string_view initialPagePrefix = "globalThis.quillaryInitialPage=";

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& character : result) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return result;
}

// Kept as they are in a book URL's path: the unreserved characters, the sub-delimiters, ":", "@"
// and "/"; everything else is percent-encoded.
bool keptInBookPath(unsigned char character) {
    if (std::isalnum(character)) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(character)) != std::string_view::npos;
}

template <class... Arguments, class... Values>
void callIfSet(const std::function<void(Arguments...)>& callback, Values&&... values) {
    if (callback) callback(std::forward<Values>(values)...);
}

}  // namespace

std::optional<std::string> bookURL(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url(PublicationScheme::bookURLPrefix);
    for (char byte : path) {
        const auto character = static_cast<unsigned char>(byte);
        if (keptInBookPath(character)) {
            url += byte;
        } else {
            url += '%';
            url += hex[character >> 4];
            url += hex[character & 0xF];
        }
    }
    return url;
}

std::optional<BookURLParts> bookURLParts(std::string_view uri) {
    const std::string text(uri);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!parsed) {
        g_clear_error(&error);
        return std::nullopt;
    }
    BookURLParts parts;
    parts.scheme = lowercased(g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "");
    const char* host = g_uri_get_host(parsed);
    parts.isBook = parts.scheme == PublicationScheme::scheme && host && lowercased(host) == "book";
    bool decoded = true;
    const auto decode = [&decoded](const char* encoded) {
        std::string value;
        if (!encoded) return value;
        char* plain = g_uri_unescape_string(encoded, nullptr);
        if (!plain || !g_utf8_validate(plain, -1, nullptr)) {
            decoded = false;
        } else {
            value = plain;
        }
        g_free(plain);
        return value;
    };
    parts.path = decode(g_uri_get_path(parsed));
    if (!parts.path.empty() && parts.path.front() == '/') parts.path.erase(0, 1);
    if (const char* fragment = g_uri_get_fragment(parsed)) parts.fragment = decode(fragment);
    g_uri_unref(parsed);
    if (!decoded) return std::nullopt;
    return parts;
}

WebReaderEnvironment WebReaderEnvironment::standard(Executor& mainExecutor) {
    WebReaderEnvironment environment;
    environment.mainExecutor = &mainExecutor;
    environment.compileOfflineRules = [&mainExecutor] {
        return web_reader::compileOfflineRules(mainExecutor, contentFilterFolder(XdgFolders::current()));
    };
    return environment;
}

WebReaderCoordinator::WebReaderCoordinator(WebReaderEnvironment environment) : environment_(std::move(environment)) {
    if (!environment_.mainExecutor) throw std::invalid_argument("a web reader needs the main executor");
    if (!environment_.compileOfflineRules) throw std::invalid_argument("a web reader needs its rule list");
}

WebReaderCoordinator::~WebReaderCoordinator() {
    life_.reset();
    cancelNavigationTimer();
}

const PageScripts& WebReaderCoordinator::scripts() const {
    return environment_.scripts ? *environment_.scripts : PageScripts::shared();
}

SearchMarks& WebReaderCoordinator::searchMarks() const {
    return environment_.searchMarks ? *environment_.searchMarks : SearchMarks::shared();
}

const ReadingCallbacks& WebReaderCoordinator::readingCallbacks() const {
    static const ReadingCallbacks silent;
    return tornDown_ ? silent : reading;
}

void WebReaderCoordinator::fail() {
    if (!tornDown_) callIfSet(failed);
}

PageScriptSetup WebReaderCoordinator::scriptSetup() const {
    PageScriptSetup setup;
    setup.paginated = paginated_;
    setup.pageOffset = pageOffset_;
    setup.fixedLayout = fixedLayout;
    setup.typographyScript = typographyUserScript(typography, scripts());
    if (scrollChapters) setup.chapters = *scrollChapters;
    setup.external = external;
    return setup;
}

// MARK: - Loading

void WebReaderCoordinator::loadPage(const std::shared_ptr<WebReaderView>& view, const std::string& path) {
    if (tornDown_ || !view) return;
    if (lastPath_ == path) return;
    lastPath_ = path;
    documentLoaded_ = false;
    if (paginated_) {
        ++presentationGeneration;
        presentationTask.cancel();
        readyToDisplay = false;
        if (presentationHost) presentationHost->holdImage(nullptr, std::nullopt, false);
        view->setFullyOpaque();
        refreshInitialPageScript(*view);
    }
    if (external || ready) {
        navigate(view, path);
        return;
    }
    if (preparingRules) return;  // the compilation under way goes to the latest last path
    preparingRules = true;
    tasks_.spawn(*environment_.mainExecutor, compileRules(weakReference(), view, path));
}

Task<void> WebReaderCoordinator::compileRules(std::weak_ptr<WebReaderCoordinator> weakSelf,
                                              std::weak_ptr<WebReaderView> weakView, std::string requestedPath) {
    Task<ContentRuleList> compilation;
    {
        const auto self = weakSelf.lock();
        if (!self || self->tornDown_) co_return;
        compilation = self->environment_.compileOfflineRules();
    }
    const Outcome<ContentRuleList> rules = co_await attempt(std::move(compilation));
    const auto self = weakSelf.lock();
    const auto view = weakView.lock();
    if (!self || !view || self->tornDown_) co_return;
    if (!rules) {
        if (rules.wasCancelled()) co_return;
        log::failure(webReaderLog, log::Level::info, "The offline rule list did not compile", rules.error());
        self->contentRulesCompiled(view, std::nullopt, requestedPath);
        co_return;
    }
    self->contentRulesCompiled(view, rules.value(), requestedPath);
}

void WebReaderCoordinator::contentRulesCompiled(const std::shared_ptr<WebReaderView>& view,
                                                const std::optional<ContentRuleList>& rules,
                                                const std::string& requestedPath) {
    if (tornDown_ || !view) return;
    preparingRules = false;
    if (!rules) {
        fail();
        return;
    }
    view->addContentRules(*rules);
    ready = true;
    navigate(view, lastPath_.value_or(requestedPath));
}

std::string WebReaderCoordinator::initialPageScript() const {
    return web_reader::initialPageScript(pageOffset_, fixedLayout);
}

void WebReaderCoordinator::refreshInitialPageScript(WebReaderView& view) {
    std::vector<UserScript> scripts;
    scripts.push_back({initialPageScript(), UserScript::Time::documentStart, UserScript::Frames::mainFrame,
                       UserScript::World::client});
    for (const UserScript& script : view.userScripts())
        if (!std::string_view(script.source).starts_with(initialPagePrefix)) scripts.push_back(script);
    view.setUserScripts(std::move(scripts));
}

void WebReaderCoordinator::navigate(const std::shared_ptr<WebReaderView>& view, const std::string& path) {
    if (tornDown_ || !view) return;
    const std::optional<std::string> url = bookURL(path);
    if (!url) return;
    activeNavigation = *url;
    view->load(*url);
    startNavigationTimer(view);
}

void WebReaderCoordinator::startNavigationTimer(const std::weak_ptr<WebReaderView>& weakView) {
    cancelNavigationTimer();
    TimerService& timers = environment_.mainExecutor->timers();
    const std::weak_ptr<WebReaderCoordinator> weakSelf = weakReference();
    const std::string uri = activeNavigation.value_or("");
    navigationTimer_ = timers.startTimer(timers.now() + environment_.navigationLimit, [weakSelf, weakView, uri] {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->navigationTimer_ = 0;
        if (self->tornDown_ || self->activeNavigation != uri) return;
        log::info(webReaderLog, "A chapter did not load in time", {log::field("URI", uri)});
        self->activeNavigation.reset();
        if (const auto view = weakView.lock()) view->stopLoading();
        self->fail();
    });
}

void WebReaderCoordinator::cancelNavigationTimer() {
    if (navigationTimer_) environment_.mainExecutor->timers().cancelTimer(std::exchange(navigationTimer_, 0));
}

// MARK: - Navigation events

void WebReaderCoordinator::documentFinished(const std::shared_ptr<WebReaderView>& view, const std::string& uri) {
    if (tornDown_) return;
    if (activeNavigation == uri) cancelNavigationTimer();
    if (paginated_ && activeNavigation != uri) return;
    if (isBookURI(uri)) {
        const std::optional<BookURLParts> parts = bookURLParts(uri);
        if (!lastPath_ || !parts || parts->path != *lastPath_) return;
    }
    // The chapter asked for is in, whatever form of its URI the view reports.
    cancelNavigationTimer();
    documentLoaded_ = true;
    if (paginated_) {
        applySearchMarks();
        schedulePresentation(view, true, 0);
        return;
    }
    scrollToPosition(view);
    applySearchMarks();
    if (!tornDown_) callIfSet(finished);
}

void WebReaderCoordinator::navigationFailed(const std::string& uri, bool cancelled) {
    if (tornDown_ || activeNavigation != uri) return;
    cancelNavigationTimer();
    if (cancelled) return;
    fail();
}

void WebReaderCoordinator::navigationCommitted(const std::string& uri) {
    if (tornDown_ || paginated_) return;
    const std::optional<BookURLParts> parts = bookURLParts(uri);
    if (!parts || !parts->isBook) return;
    lastPath_ = parts->path;
    callIfSet(pathChanged, parts->path);
}

NavigationPolicy WebReaderCoordinator::decidePolicy(const std::shared_ptr<WebReaderView>& view,
                                                    const NavigationAction& action) {
    if (tornDown_ || !action.uri) return NavigationPolicy::cancel;
    const std::optional<BookURLParts> parts = bookURLParts(*action.uri);
    if (!parts) return NavigationPolicy::cancel;
    const bool allowedOutside = external && (parts->scheme == "https" || parts->scheme == "http");
    if (scrollChapters && parts->isBook && action.linkActivated) {
        const bool chapter = std::any_of(scrollChapters->begin(), scrollChapters->end(),
                                         [&](const auto& candidate) { return candidate.path == parts->path; });
        if (chapter) {
            callIfSet(linkSelected, parts->path, parts->fragment);
            return NavigationPolicy::cancel;
        }
    }
    if (paginated_) {
        if (parts->isBook && action.linkActivated) {
            if (!lastPath_ || parts->path != *lastPath_ || !parts->fragment) {
                callIfSet(linkSelected, parts->path, parts->fragment);
            } else if (view) {
                tasks_.spawn(*environment_.mainExecutor,
                             lookUpAnchor(weakReference(), view, parts->path, *parts->fragment));
            }
            return NavigationPolicy::cancel;
        }
        return parts->isBook || allowedOutside ? NavigationPolicy::allow : NavigationPolicy::cancel;
    }
    // The scrolled view's own moves of its main frame are taken when they commit.
    return parts->isBook || allowedOutside ? NavigationPolicy::allow : NavigationPolicy::cancel;
}

Task<void> WebReaderCoordinator::lookUpAnchor(std::weak_ptr<WebReaderCoordinator> weakSelf,
                                              std::weak_ptr<WebReaderView> weakView, std::string path,
                                              std::string fragment) {
    if (weakSelf.expired()) co_return;
    // The view is held while its own call runs.
    const auto view = weakView.lock();
    if (!view) co_return;
    Task<Json> lookUp = view->evaluate(anchorLookupScript(fragment));
    const Outcome<Json> answer = co_await attempt(std::move(lookUp));
    const auto self = weakSelf.lock();
    if (!self || self->tornDown_ || !answer) {
        if (answer.failed()) log::failure(webReaderLog, log::Level::debug, "The anchor look-up failed", answer.error());
        co_return;
    }
    // Only an integer names a page; 2.0 from the page counts as 2.
    const Json& value = answer.value();
    std::optional<std::int64_t> page;
    if (value.is_number_integer()) {
        page = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == static_cast<double>(static_cast<std::int64_t>(number))) page = static_cast<std::int64_t>(number);
    }
    if (page) callIfSet(self->pageSelected, path, *page);
}

void WebReaderCoordinator::receiveMessage(std::string_view name, const Json& body, std::string_view viewURI) {
    if (tornDown_) return;
    dispatchScriptMessage(*this, name, body, viewURI);
}

// MARK: - Typography, scrolling, marks

void WebReaderCoordinator::evaluateIgnoringResult(const std::shared_ptr<WebReaderView>& view, std::string script) {
    tasks_.spawn(*environment_.mainExecutor,
                 [](std::weak_ptr<WebReaderView> weakView, std::string script) -> Task<void> {
                     const auto view = weakView.lock();
                     if (!view) co_return;
                     Task<Json> evaluation = view->evaluate(std::move(script));
                     const Outcome<Json> result = co_await attempt(std::move(evaluation));
                     if (result.failed())
                         log::failure(webReaderLog, log::Level::debug, "A page call failed", result.error());
                 }(view, std::move(script)));
}

void WebReaderCoordinator::applyTypography(const catalog::ReadingTypography& value,
                                           const std::shared_ptr<WebReaderView>& view) {
    if (tornDown_ || !view) return;
    if (fixedLayout || value == typography) return;
    typography = value;
    PageScriptSetup setup = scriptSetup();
    view->setUserScripts(typographyChangeUserScripts(scripts(), setup));
    evaluateIgnoringResult(view, *setup.typographyScript);
    if (paginated_ && documentLoaded_) schedulePresentation(view, false, 0);
    scrollToPosition(view);
}

void WebReaderCoordinator::scrollToPosition(const std::shared_ptr<WebReaderView>& view) {
    if (tornDown_ || !view || !scrollPosition) return;
    evaluateIgnoringResult(view,
                           scrollCallScript(scrollPosition->path.str(), scrollPosition->textOffset, scrollAnchor));
}

void WebReaderCoordinator::applySearchMarks() {
    if (tornDown_ || !documentLoaded_ || !folder || !lastPath_) return;
    const std::shared_ptr<WebReaderView> view = markedView.lock();
    if (!view) return;
    const SearchMarks& marks = searchMarks();
    std::vector<catalog::TextRange> ranges;
    std::optional<std::string> path;
    if (scrollChapters) {
        if (std::optional<SearchMarks::FolderMarks> first = marks.firstMarks(*folder)) {
            ranges = std::move(first->ranges);
            path = std::move(first->path);
        }
    } else {
        ranges = marks.ranges(*folder, *lastPath_);
    }
    evaluateIgnoringResult(view, highlightScript(ranges, path, scripts()));
}

void WebReaderCoordinator::searchMarksChangedHandler() { applySearchMarks(); }

void WebReaderCoordinator::observeSearchMarks() {
    const std::weak_ptr<WebReaderCoordinator> weakSelf = weakReference();
    marksObserver = searchMarks().observeChanges([weakSelf] {
        if (const auto self = weakSelf.lock()) self->searchMarksChangedHandler();
    });
}

// MARK: - Presentation

void WebReaderCoordinator::schedulePresentation(const std::shared_ptr<WebReaderView>& view, bool animated,
                                                int attempt) {
    if (tornDown_ || !view) return;
    PresentationRequest request;
    request.generation = ++presentationGeneration;
    request.animation = animated ? animation : page_turn::PageTurnAnimation::instant;
    request.immediate = (immediateNavigation || request.animation == page_turn::PageTurnAnimation::instant) &&
                        presentedPath == lastPath_ && presentedPageOffset_.has_value();
    request.pageOffset = pageOffset_;
    request.path = lastPath_;
    request.direction = direction;
    request.forward = forward;
    request.attempt = attempt;
    presentationTask.cancel();
    readyToDisplay = false;
    if (presentationHost)
        presentationHost->holdImage(presentationHost->presentedImage ? nullptr : view->drawnImage(), std::nullopt,
                                    false);
    view->setFullyOpaque();
    presentationTask = tasks_.spawn(*environment_.mainExecutor, runPresentation(weakReference(), view, request));
}

bool WebReaderCoordinator::isCurrent(const PresentationRequest& request) const {
    return !tornDown_ && !isCancelled() && request.generation == presentationGeneration && request.path == lastPath_;
}

namespace {

// Only an integer names a page; 2.0 from the page counts as 2.
std::optional<std::int64_t> pageNumber(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::abs(number) < 9.0e15 && number == std::trunc(number))
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace

Task<void> WebReaderCoordinator::runPresentation(std::weak_ptr<WebReaderCoordinator> weakSelf,
                                                 std::weak_ptr<WebReaderView> weakView, PresentationRequest request) {
    Outcome<Json> answer = Outcome<Json>::ofError(std::make_exception_ptr(Cancelled()));
    {
        const auto self = weakSelf.lock();
        const auto view = weakView.lock();
        if (!self || !view || !self->isCurrent(request)) co_return;
        Json arguments = Json::object();
        arguments["offset"] = request.pageOffset;
        arguments["immediate"] = request.immediate;
        arguments["generation"] = request.generation;
        // The view is held while its own call runs.
        Task<Json> call = view->callAsyncFunction(self->scripts().presentationRequest, std::move(arguments));
        answer = co_await attempt(std::move(call));
    }
    auto self = weakSelf.lock();
    auto view = weakView.lock();
    if (!self || !view || !self->isCurrent(request)) co_return;
    if (!answer) {
        if (answer.wasCancelled()) co_return;
        log::failure(webReaderLog, log::Level::debug, "A page was not presented", answer.error(),
                     {log::field("ATTEMPT", static_cast<std::int64_t>(request.attempt))});
        self->presentationFailed(view, request);
        co_return;
    }
    // Another page (a fixed layout's page 0 for any other offset), or null for a newer request in
    // the page: nothing to present.
    if (pageNumber(answer.value()) != request.pageOffset) co_return;

    SharedPageImage image;
    const GraphicsSize bounds = view->bounds();
    if (self->presentationHost && bounds.width > 0 && bounds.height > 0) {
        Task<SharedPageImage> snapshot = view->snapshot();
        self.reset();
        const Outcome<SharedPageImage> taken = co_await attempt(std::move(snapshot));
        self = weakSelf.lock();
        if (taken) image = taken.value();
        if (!self || weakView.expired() || !self->isCurrent(request)) co_return;
    }
    self->presentedPageOffset_ = request.pageOffset;
    self->presentedPath = request.path;
    self->readyToDisplay = true;
    if (self->presentationHost) {
        self->presentationHost->presentPage(
            std::move(image), request.immediate ? page_turn::PageTurnAnimation::instant : request.animation,
            request.direction, request.forward, std::nullopt);
    } else {
        view->setFullyOpaque();
    }
    if (!self->tornDown_) callIfSet(self->finished);
}

void WebReaderCoordinator::presentationFailed(const std::shared_ptr<WebReaderView>& view,
                                              const PresentationRequest& request) {
    if (request.attempt + 1 < maximumPresentationAttempts) {
        const std::weak_ptr<WebReaderCoordinator> weakSelf = weakReference();
        const std::weak_ptr<WebReaderView> weakView = view;
        // Runs as the presentation task, so a newer request cancels the wait too.
        presentationTask = tasks_.spawn(*environment_.mainExecutor, [weakSelf, weakView, request]() -> Task<void> {
            co_await sleepFor(presentationRetryDelay);
            const auto self = weakSelf.lock();
            const auto view = weakView.lock();
            if (!self || !view || self->tornDown_ || request.generation != self->presentationGeneration) co_return;
            self->schedulePresentation(view, false, request.attempt + 1);
        });
        return;
    }
    log::info(webReaderLog, "Pages cannot be presented",
              {log::field("ATTEMPTS", static_cast<std::int64_t>(request.attempt + 1))});
    resetPresentationHost();
    callIfSet(presentationUnavailable);
}

void WebReaderCoordinator::resetPresentationHost() {
    page_turn::PageTransitionHost* host = presentationHost;
    if (!host) return;
    host->destinationBookLayout.reset();
    host->discardPreparedCurl();
    host->stopAnimations();
    if (host->animationTask) host->animationTask->cancel();
    host->animationTask.reset();
    host->presentedImage.reset();
    host->finishTransition();
}

Task<void> WebReaderCoordinator::settleCurrentPage(std::shared_ptr<WebReaderView> view) {
    if (!view) throw std::invalid_argument("settling needs a view");
    co_await view->callAsyncFunction(scripts().settle, Json());
    checkCancellation();
}

// MARK: - Teardown

void WebReaderCoordinator::tearDown(WebReaderView& view) {
    ++presentationGeneration;
    presentationTask.cancel();
    presentationTask = {};
    activeNavigation.reset();
    cancelNavigationTimer();
    view.detachNavigation();
    if (presentationHost) presentationHost->cancelTransition();
    view.removeAllMessageHandlers();
    view.stopLoading();
    tornDown_ = true;
    tasks_.cancelAll();
    marksObserver = Subscription();
}

// MARK: - On a WebView's WebKit view

void WebReaderCoordinator::loadPage(WebKitWebView* view, const std::string& path) {
    if (tornDown_) return;
    WebView* owner = WebView::owner(view);
    if (!owner) throw std::invalid_argument("the coordinator drives only the views of a WebView");
    if (!boundView_ || boundView_->webView() != owner) boundView_ = WebKitReaderView::attach(*owner, weakReference());
    loadPage(boundView_, path);
}

void WebReaderCoordinator::schedulePresentation(WebKitWebView*, bool animated, int attempt) {
    if (boundView_) schedulePresentation(boundView_, animated, attempt);
}

}  // namespace quillary::web_reader
