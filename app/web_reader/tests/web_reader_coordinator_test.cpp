// The web reader coordinator on a fake view and a manual executor with a virtual clock: loading
// under the rule list, the navigation policy of each mode, failures and finishes, typography,
// scroll requests, search marks and teardown; and the book URLs it builds and reads.
#include "app/web_reader/web_reader_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web_reader/search_marks.h"
#include "app/web_reader/typography_style.h"
#include "app/web_reader/web_reader_surface.h"
#include "base/async/manual_executor.h"
#include "base/json.h"
#include "platform/web_view/web_view_error.h"

namespace quillary::web_reader {
namespace web_reader_coordinator_test {

using namespace std::chrono_literals;
using catalog::ReadingTypography;
using catalog::TextRange;
using document_import::ScrollChapter;

struct FakeReaderView : WebReaderView {
    std::vector<std::string> loads;
    int stops = 0;
    std::vector<UserScript> scripts;
    int rulesAdded = 0;
    int handlersRemoved = 0;
    int detached = 0;
    int opaque = 0;
    std::vector<std::string> evaluated;
    std::function<Json(const std::string&)> answer;  // the page's answer to an evaluation
    std::chrono::milliseconds answerDelay{0};        // how long the page takes to answer
    std::string currentURI;

    void load(const std::string& uri) override {
        loads.push_back(uri);
        currentURI = uri;
    }
    void stopLoading() override { ++stops; }
    const std::vector<UserScript>& userScripts() const override { return scripts; }
    void setUserScripts(std::vector<UserScript> list) override { scripts = std::move(list); }
    void addContentRules(const ContentRuleList&) override { ++rulesAdded; }
    void removeAllMessageHandlers() override { ++handlersRemoved; }
    void detachNavigation() override { ++detached; }
    Task<Json> evaluate(std::string script) override {
        evaluated.push_back(script);
        if (answerDelay.count() > 0) co_await sleepFor(answerDelay);
        co_return answer ? answer(script) : Json();
    }
    Task<Json> callAsyncFunction(std::string body, Json) override {
        evaluated.push_back(std::move(body));
        co_return Json();
    }
    std::string uri() const override { return currentURI; }
    void setFullyOpaque() override { ++opaque; }

    int count(const std::string& script) const {
        return static_cast<int>(std::count(evaluated.begin(), evaluated.end(), script));
    }
};

const std::filesystem::path bookFolder = "/library/Books/6F9619FF-8B86-D011-B42D-00C04FC964FF";

class WebReaderCoordinatorTest : public ::testing::Test {
public:
    WebReaderCoordinatorTest() {
        environment.mainExecutor = &main;
        environment.searchMarks = &marks;
        environment.compileOfflineRules = [this]() -> Task<ContentRuleList> {
            ++compilations;
            co_await sleepFor(compileTime);
            if (compileFails) {
                compileFails = false;
                throw WebViewError::ruleList("refused");
            }
            co_return ContentRuleList("QuillaryOffline-v1", nullptr);
        };
        coordinator = std::make_unique<WebReaderCoordinator>(environment);
        listen(*coordinator);
    }

    void listen(WebReaderCoordinator& target) {
        target.failed = [this] { ++failures; };
        target.finished = [this] { ++finishes; };
        target.pathChanged = [this](const std::string& path) { pathChanges.push_back(path); };
        target.linkSelected = [this](const std::string& path, const std::optional<std::string>& fragment) {
            links.push_back({path, fragment});
        };
        target.pageSelected = [this](const std::string& path, std::int64_t page) { pages.push_back({path, page}); };
        target.reading.contentTapped = [this] { ++taps; };
        target.reading.scrollChanged = [this](const std::string& path, std::int64_t offset) {
            scrolls.push_back({path, offset});
        };
    }

    // Runs what is ready and what the next second brings: the rule list, the page's answers, but
    // not a navigation's time limit.
    void settle() { main.advance(1s); }

    static std::string url(const std::string& path) { return *bookURL(path); }
    static NavigationAction link(std::string uri) { return {std::move(uri), true}; }
    static NavigationAction other(std::string uri) { return {std::move(uri), false}; }

    // Loads `path` through the rule list and finishes it.
    void loadAndFinish(const std::string& path) {
        coordinator->loadPage(view, path);
        settle();
        coordinator->navigationCommitted(url(path));
        coordinator->documentFinished(view, url(path));
        settle();
    }

    std::vector<ScrollChapter> chapters() const {
        return {{"OEBPS/a.xhtml", "<p>A</p>"}, {"OEBPS/b.xhtml", "<p>B</p>"}, {"OEBPS/c.xhtml", "<p>C</p>"}};
    }

    ManualExecutor main;
    SearchMarks marks;
    WebReaderEnvironment environment;
    std::chrono::milliseconds compileTime = 500ms;
    bool compileFails = false;
    int compilations = 0;
    int failures = 0;
    int finishes = 0;
    int taps = 0;
    std::vector<std::string> pathChanges;
    std::vector<std::pair<std::string, std::optional<std::string>>> links;
    std::vector<std::pair<std::string, std::int64_t>> pages;
    std::vector<std::pair<std::string, std::int64_t>> scrolls;
    std::shared_ptr<FakeReaderView> view = std::make_shared<FakeReaderView>();
    std::unique_ptr<WebReaderCoordinator> coordinator;
};

TEST_F(WebReaderCoordinatorTest, StartsWithItsInitialValues) {
    const WebReaderCoordinator fresh(environment);
    EXPECT_FALSE(fresh.lastPath());
    EXPECT_FALSE(fresh.external);
    EXPECT_FALSE(fresh.ready);
    EXPECT_FALSE(fresh.preparingRules);
    EXPECT_FALSE(fresh.paginated());
    EXPECT_FALSE(fresh.documentLoaded());
    EXPECT_FALSE(fresh.readyToDisplay);
    EXPECT_FALSE(fresh.immediateNavigation);
    EXPECT_TRUE(fresh.forward);
    EXPECT_FALSE(fresh.reading.contentTappedAt);
    EXPECT_EQ(fresh.typography, ReadingTypography());
    EXPECT_EQ(fresh.pageOffset(), 0);
    EXPECT_FALSE(fresh.fixedLayout);
    EXPECT_FALSE(fresh.activeNavigation);
    EXPECT_FALSE(fresh.presentationTask.isValid());
    EXPECT_FALSE(fresh.presentedPageOffset());
    EXPECT_FALSE(fresh.presentedPath);
    EXPECT_EQ(fresh.presentationHost, nullptr);
    EXPECT_FALSE(fresh.folder);
    EXPECT_TRUE(fresh.markedView.expired());
    EXPECT_EQ(fresh.presentationGeneration, 0);
    EXPECT_EQ(fresh.animation, page_turn::PageTurnAnimation::instant);
    EXPECT_EQ(fresh.direction, catalog::ReadingDirection::leftToRight);
    EXPECT_FALSE(fresh.scrollChapters);
    EXPECT_FALSE(fresh.scrollPosition);
    EXPECT_FALSE(fresh.scrollAnchor);
    EXPECT_EQ(fresh.scrollRequestID, -1);
}

TEST_F(WebReaderCoordinatorTest, BookURLsEscapeWhatAPathCannotHoldAndReadBackDecoded) {
    struct Case {
        std::string path;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"OEBPS/0001.xhtml", "quillary://book/OEBPS/0001.xhtml"},
        {"Text/a b.xhtml", "quillary://book/Text/a%20b.xhtml"},
        {"本文/第1章.xhtml", "quillary://book/%E6%9C%AC%E6%96%87/%E7%AC%AC1%E7%AB%A0.xhtml"},
        {"a#b?c%d.xhtml", "quillary://book/a%23b%3Fc%25d.xhtml"},
        {"", "quillary://book/"},
        {"bad\xff.xhtml", std::nullopt},
        {std::string("nul\0.xhtml", 9), std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(bookURL(test.path), test.url) << test.path;
        if (!test.url) continue;
        const auto parts = bookURLParts(*test.url);
        ASSERT_TRUE(parts) << *test.url;
        EXPECT_TRUE(parts->isBook);
        EXPECT_EQ(parts->path, test.path);
        EXPECT_FALSE(parts->fragment);
    }
    const auto anchored = bookURLParts("QUILLARY://Book/OEBPS/0001.xhtml#f.%E6%95%B0%E5%BC%8F");
    ASSERT_TRUE(anchored);
    EXPECT_TRUE(anchored->isBook);
    EXPECT_EQ(anchored->fragment, "f.数式");
    EXPECT_FALSE(bookURLParts("quillary://other/a.xhtml")->isBook);
    EXPECT_EQ(bookURLParts("MAILTO:someone@example.com")->scheme, "mailto");
    EXPECT_FALSE(bookURLParts("not a url"));
    EXPECT_FALSE(bookURLParts("quillary://book/%FF.xhtml"));
}

TEST_F(WebReaderCoordinatorTest, TwoLoadsWhileTheRuleListCompilesGiveOneCompilationAndOneNavigationToTheSecond) {
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    main.runReady();
    EXPECT_TRUE(coordinator->preparingRules);
    coordinator->loadPage(view, "OEBPS/b.xhtml");
    settle();
    EXPECT_EQ(compilations, 1);
    EXPECT_EQ(view->rulesAdded, 1);
    EXPECT_TRUE(coordinator->ready);
    EXPECT_FALSE(coordinator->preparingRules);
    EXPECT_EQ(view->loads, std::vector<std::string>{url("OEBPS/b.xhtml")});
    EXPECT_EQ(coordinator->activeNavigation, url("OEBPS/b.xhtml"));

    // Once the list is in, a new path navigates at once.
    coordinator->loadPage(view, "OEBPS/c.xhtml");
    EXPECT_EQ(view->loads.back(), url("OEBPS/c.xhtml"));
    EXPECT_EQ(compilations, 1);
}

TEST_F(WebReaderCoordinatorTest, LoadingTheLastPathAgainDoesNothingEvenBeforeItFinished) {
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    settle();
    EXPECT_EQ(compilations, 1);
    ASSERT_EQ(view->loads.size(), 1u);
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    EXPECT_EQ(view->loads.size(), 1u);
    EXPECT_FALSE(coordinator->documentLoaded());
}

TEST_F(WebReaderCoordinatorTest, AFailedCompilationCallsFailedAndTheNextNewPathCompilesAgain) {
    compileFails = true;
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    settle();
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(coordinator->ready);
    EXPECT_FALSE(coordinator->preparingRules);
    EXPECT_TRUE(view->loads.empty());

    coordinator->loadPage(view, "OEBPS/a.xhtml");  // the same path: nothing
    settle();
    EXPECT_EQ(compilations, 1);

    coordinator->loadPage(view, "OEBPS/b.xhtml");
    settle();
    EXPECT_EQ(compilations, 2);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(view->loads, std::vector<std::string>{url("OEBPS/b.xhtml")});
}

TEST_F(WebReaderCoordinatorTest, OutsideContentNavigatesAtOnceWithoutRuleListOrWebRTCRemoval) {
    coordinator->external = true;
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    EXPECT_EQ(view->loads, std::vector<std::string>{url("OEBPS/a.xhtml")});
    settle();
    EXPECT_EQ(compilations, 0);
    EXPECT_EQ(view->rulesAdded, 0);

    const PageScripts& scripts = PageScripts::shared();
    const auto hasRemoval = [&](const std::vector<UserScript>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& script) { return script.source == scripts.webRTCRemoval; });
    };
    WebReaderSurface surface;
    surface.scrollChapters = chapters();
    surface.external = true;
    EXPECT_FALSE(hasRemoval(surface.userScripts()));
    surface.external = false;
    EXPECT_TRUE(hasRemoval(surface.userScripts()));
    // A typography change keeps the choice.
    coordinator->applyTypography(ReadingTypography(std::nullopt, 24), view);
    EXPECT_FALSE(hasRemoval(view->scripts));
}

TEST_F(WebReaderCoordinatorTest, APathThatMakesNoURLLoadsAndReportsNothing) {
    coordinator->external = true;
    coordinator->loadPage(view, "bad\xff.xhtml");
    settle();
    EXPECT_TRUE(view->loads.empty());
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(coordinator->lastPath(), "bad\xff.xhtml");
    main.advance(2min);
    EXPECT_EQ(failures, 0);
}

TEST_F(WebReaderCoordinatorTest, PaginatedLinksToOtherChaptersGoToTheOwnerAndAnchorsToTheirPage) {
    coordinator->setPaginated(true);
    loadAndFinish("OEBPS/a.xhtml");
    ASSERT_EQ(view->loads.size(), 1u);
    EXPECT_EQ(view->opaque, 2);  // at the load and when the finished chapter's page is asked for
    EXPECT_TRUE(coordinator->documentLoaded());

    EXPECT_EQ(coordinator->decidePolicy(view, link("quillary://book/OEBPS/b.xhtml#n1")), NavigationPolicy::cancel);
    EXPECT_EQ(coordinator->decidePolicy(view, link("quillary://book/OEBPS/b.xhtml")), NavigationPolicy::cancel);
    EXPECT_EQ(coordinator->decidePolicy(view, link(url("OEBPS/a.xhtml"))), NavigationPolicy::cancel);
    using Link = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(links, (std::vector<Link>{
                         {"OEBPS/b.xhtml", "n1"}, {"OEBPS/b.xhtml", std::nullopt}, {"OEBPS/a.xhtml", std::nullopt}}));
    EXPECT_EQ(view->loads.size(), 1u);

    // A same-chapter anchor: the page the look-up answers, and only an integer selects one.
    const std::pair<Json, std::optional<std::int64_t>> answers[] = {{Json(3), 3},
                                                                    {Json(2.0), 2},
                                                                    {Json(2.5), std::nullopt},
                                                                    {Json("3"), std::nullopt},
                                                                    {Json(), std::nullopt},
                                                                    {Json::array({1}), std::nullopt}};
    for (const auto& [answer, page] : answers) {
        pages.clear();
        view->answer = [answer = answer](const std::string&) { return answer; };
        EXPECT_EQ(coordinator->decidePolicy(view, link("quillary://book/OEBPS/a.xhtml#%E6%95%B0")),
                  NavigationPolicy::cancel);
        settle();
        EXPECT_EQ(view->evaluated.back(), anchorLookupScript("数"));
        if (page)
            EXPECT_EQ(pages, (std::vector<std::pair<std::string, std::int64_t>>{{"OEBPS/a.xhtml", *page}}))
                << answer.dump();
        else
            EXPECT_TRUE(pages.empty()) << answer.dump();
    }
    // Moves that are no link clicks: book URLs go on, other schemes only with outside content.
    EXPECT_EQ(coordinator->decidePolicy(view, other(url("OEBPS/b.xhtml"))), NavigationPolicy::allow);
    EXPECT_EQ(coordinator->decidePolicy(view, other("https://example.com/")), NavigationPolicy::cancel);
    coordinator->external = true;
    EXPECT_EQ(coordinator->decidePolicy(view, other("https://example.com/")), NavigationPolicy::allow);
    EXPECT_EQ(links.size(), 3u);
}

TEST_F(WebReaderCoordinatorTest, ScrolledLinksToItsChaptersGoToTheOwnerAndOtherBookFilesNavigate) {
    coordinator->scrollChapters = chapters();
    loadAndFinish("OEBPS/a.xhtml");
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(view->opaque, 0);
    pathChanges.clear();

    EXPECT_EQ(coordinator->decidePolicy(view, link("quillary://book/OEBPS/c.xhtml#n.1")), NavigationPolicy::cancel);
    using Link = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(links, (std::vector<Link>{{"OEBPS/c.xhtml", "n.1"}}));

    // Another book file: allowed, and the main frame's move is taken when it commits.
    const std::string notes = "quillary://book/OEBPS/notes.xhtml";
    EXPECT_EQ(coordinator->decidePolicy(view, link(notes)), NavigationPolicy::allow);
    EXPECT_EQ(links.size(), 1u);
    coordinator->navigationCommitted(notes);
    EXPECT_EQ(pathChanges, std::vector<std::string>{"OEBPS/notes.xhtml"});
    EXPECT_EQ(coordinator->lastPath(), "OEBPS/notes.xhtml");
    coordinator->documentFinished(view, notes);
    EXPECT_EQ(finishes, 2);
    // Outside URLs of a scrolled view: only with outside content.
    EXPECT_EQ(coordinator->decidePolicy(view, link("https://example.com/")), NavigationPolicy::cancel);
    coordinator->external = true;
    EXPECT_EQ(coordinator->decidePolicy(view, link("https://example.com/")), NavigationPolicy::allow);
    EXPECT_EQ(coordinator->decidePolicy(view, link("http://example.com/")), NavigationPolicy::allow);
    // A commit of another scheme changes no path.
    coordinator->navigationCommitted("https://example.com/");
    EXPECT_EQ(pathChanges.size(), 1u);
}

TEST_F(WebReaderCoordinatorTest, OtherSchemesAreCancelledInEveryMode) {
    struct Mode {
        bool paginated;
        bool chapters;
        bool external;
    };
    for (const Mode mode : {Mode{true, false, false}, Mode{false, true, false}, Mode{false, false, false},
                            Mode{true, false, true}, Mode{false, true, true}}) {
        WebReaderCoordinator target(environment);
        listen(target);
        target.setPaginated(mode.paginated);
        if (mode.chapters) target.scrollChapters = chapters();
        target.external = mode.external;
        for (const char* uri : {"mailto:someone@example.com", "MAILTO:someone@example.com", "file:///etc/passwd",
                                "tel:+441234", "javascript:alert(1)", "ftp://example.com/a", "not a url"}) {
            EXPECT_EQ(target.decidePolicy(view, link(uri)), NavigationPolicy::cancel) << uri;
            EXPECT_EQ(target.decidePolicy(view, other(uri)), NavigationPolicy::cancel) << uri;
        }
        EXPECT_EQ(target.decidePolicy(view, {std::nullopt, true}), NavigationPolicy::cancel);
        EXPECT_EQ(target.decidePolicy(view, link("https://example.com/")),
                  mode.external ? NavigationPolicy::allow : NavigationPolicy::cancel);
    }
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(view->loads.empty());
}

TEST_F(WebReaderCoordinatorTest, FailuresCountOnlyForTheActiveNavigationAndNeverWhenCancelled) {
    loadAndFinish("OEBPS/a.xhtml");
    coordinator->loadPage(view, "OEBPS/b.xhtml");
    coordinator->navigationFailed(url("OEBPS/b.xhtml"), true);   // -999
    coordinator->navigationFailed(url("OEBPS/a.xhtml"), false);  // not the active one
    EXPECT_EQ(failures, 0);
    coordinator->loadPage(view, "OEBPS/c.xhtml");
    coordinator->navigationFailed(url("OEBPS/c.xhtml"), false);
    EXPECT_EQ(failures, 1);
    main.advance(2min);  // the failed navigation's timer went with it
    EXPECT_EQ(failures, 1);
}

TEST_F(WebReaderCoordinatorTest, AFinishForAPathLeftBehindIsIgnored) {
    for (const bool paginated : {false, true}) {
        WebReaderCoordinator target(environment);
        listen(target);
        target.setPaginated(paginated);
        target.external = true;
        finishes = 0;
        target.loadPage(view, "OEBPS/a.xhtml");
        target.loadPage(view, "OEBPS/b.xhtml");
        target.documentFinished(view, url("OEBPS/a.xhtml"));
        EXPECT_FALSE(target.documentLoaded()) << paginated;
        EXPECT_EQ(finishes, 0);
        target.documentFinished(view, url("OEBPS/b.xhtml"));
        EXPECT_TRUE(target.documentLoaded()) << paginated;
        EXPECT_EQ(finishes, paginated ? 0 : 1);  // a paginated page finishes once presented
    }
}

TEST_F(WebReaderCoordinatorTest, ANavigationThatNeverEndsIsStoppedAndFailsAfterItsMinute) {
    coordinator->external = true;
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    main.advance(59s);
    EXPECT_EQ(failures, 0);
    main.advance(1s);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(view->stops, 1);
    EXPECT_FALSE(coordinator->activeNavigation);
    coordinator->navigationFailed(url("OEBPS/a.xhtml"), true);  // the stop's own cancellation
    EXPECT_EQ(failures, 1);

    // One that finishes in time is left alone, and a new navigation starts its own minute.
    coordinator->loadPage(view, "OEBPS/b.xhtml");
    main.advance(30s);
    coordinator->loadPage(view, "OEBPS/c.xhtml");
    main.advance(45s);
    EXPECT_EQ(failures, 1);
    coordinator->documentFinished(view, url("OEBPS/c.xhtml"));
    main.advance(5min);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(view->stops, 1);
}

TEST_F(WebReaderCoordinatorTest, TypographyChangesRebuildTheScriptsAndRestyleAtOnce) {
    coordinator->scrollChapters = chapters();
    loadAndFinish("OEBPS/a.xhtml");
    const PageScripts& scripts = PageScripts::shared();
    view->scripts = {{"old", UserScript::Time::documentEnd, UserScript::Frames::mainFrame, UserScript::World::client}};
    view->evaluated.clear();

    coordinator->applyTypography(ReadingTypography(), view);  // the same again: nothing
    settle();
    EXPECT_EQ(view->scripts.size(), 1u);
    EXPECT_TRUE(view->evaluated.empty());

    const ReadingTypography large(std::string("DejaVu Serif"), 30);
    coordinator->scrollPosition = catalog::PublicationPage{SharedText("OEBPS/b.xhtml"), 0, 12, std::nullopt};
    coordinator->applyTypography(large, view);
    settle();
    EXPECT_EQ(coordinator->typography, large);
    std::vector<std::string> sources;
    for (const UserScript& script : view->scripts) sources.push_back(script.source);
    EXPECT_EQ(sources, (std::vector<std::string>{scripts.tap, scripts.webRTCRemoval, scripts.fixedLayout,
                                                 ScrollChapter::script(chapters()), typographyUserScript(large)}));
    EXPECT_EQ(view->scripts[1].frames, UserScript::Frames::allFrames);
    EXPECT_EQ(view->scripts[1].world, UserScript::World::page);
    EXPECT_EQ(view->evaluated, (std::vector<std::string>{typographyUserScript(large),
                                                         scrollCallScript("OEBPS/b.xhtml", 12, std::nullopt)}));
    EXPECT_EQ(view->loads.size(), 1u);

    // Paginated: the pagination and then the initial page follow the fixed-layout script.
    WebReaderCoordinator paged(environment);
    paged.setPaginated(true);
    paged.setPageOffset(4);
    paged.applyTypography(large, view);
    sources.clear();
    for (const UserScript& script : view->scripts) sources.push_back(script.source);
    EXPECT_EQ(sources,
              (std::vector<std::string>{scripts.tap, scripts.webRTCRemoval, scripts.fixedLayout, scripts.pagination,
                                        initialPageScript(4, std::nullopt), typographyUserScript(large)}));
}

TEST_F(WebReaderCoordinatorTest, AFixedLayoutChapterKeepsItsTypography) {
    coordinator->setPaginated(true);
    coordinator->fixedLayout = catalog::FixedPageLayout{600, 800, catalog::PagePlacement::automatic};
    loadAndFinish("OEBPS/a.xhtml");
    const std::vector<UserScript> before = view->scripts;
    view->evaluated.clear();
    coordinator->applyTypography(ReadingTypography(std::nullopt, 40), view);
    settle();
    EXPECT_EQ(view->scripts, before);
    EXPECT_TRUE(view->evaluated.empty());
    EXPECT_EQ(coordinator->typography, ReadingTypography());
}

TEST_F(WebReaderCoordinatorTest, ALoadOfAPaginatedViewPutsAFreshInitialPageFirst) {
    coordinator->setPaginated(true);
    coordinator->setPageOffset(2);
    view->scripts = {
        {"tap", UserScript::Time::documentEnd, UserScript::Frames::mainFrame, UserScript::World::client},
        {initialPageScript(0, std::nullopt), UserScript::Time::documentStart, UserScript::Frames::mainFrame,
         UserScript::World::client},
        {"pagination", UserScript::Time::documentEnd, UserScript::Frames::mainFrame, UserScript::World::client}};
    const std::int64_t generation = coordinator->presentationGeneration;
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    ASSERT_EQ(view->scripts.size(), 3u);
    EXPECT_EQ(view->scripts[0].source, initialPageScript(2, std::nullopt));
    EXPECT_EQ(view->scripts[0].time, UserScript::Time::documentStart);
    EXPECT_EQ(view->scripts[1].source, "tap");
    EXPECT_EQ(view->scripts[2].source, "pagination");
    EXPECT_EQ(coordinator->presentationGeneration, generation + 1);
    EXPECT_FALSE(coordinator->readyToDisplay);
}

TEST_F(WebReaderCoordinatorTest, AnUpdateWithAnUnchangedRequestDoesNotScroll) {
    WebReaderSurface surface;
    surface.folder = bookFolder;
    surface.path = "OEBPS/a.xhtml";
    surface.scrollChapters = chapters();
    surface.scrollPosition = catalog::PublicationPage{SharedText("OEBPS/b.xhtml"), 0, 40, std::nullopt};
    surface.requestID = 0;
    surface.scrollChanged = [this](const std::string& path, std::int64_t offset) { scrolls.push_back({path, offset}); };
    surface.configure(*coordinator);
    surface.updateView(*coordinator, view);
    settle();
    const std::string first = scrollCallScript("OEBPS/b.xhtml", 40, std::nullopt);
    EXPECT_EQ(view->count(first), 1);
    EXPECT_EQ(coordinator->scrollRequestID, 0);

    surface.scrollPosition = catalog::PublicationPage{SharedText("OEBPS/c.xhtml"), 0, 7, std::nullopt};
    surface.scrollAnchor = "n1";
    surface.updateView(*coordinator, view);
    settle();
    const std::string second = scrollCallScript("OEBPS/c.xhtml", 7, std::string("n1"));
    EXPECT_EQ(view->count(second), 0);
    EXPECT_EQ(view->count(scrollCallScript("OEBPS/c.xhtml", 7, std::nullopt)), 0);
    EXPECT_EQ(coordinator->scrollPosition, surface.scrollPosition);  // kept for the next scroll
    EXPECT_FALSE(coordinator->scrollAnchor);

    surface.requestID = 1;
    surface.updateView(*coordinator, view);
    settle();
    EXPECT_EQ(view->count(second), 1);
    // A scroll report uses the anchor up.
    coordinator->receiveMessage("readingScroll", Json::object({{"path", "OEBPS/c.xhtml"}, {"textOffset", 9}}),
                                "quillary://book/OEBPS/a.xhtml");
    EXPECT_FALSE(coordinator->scrollAnchor);
    EXPECT_EQ(scrolls, (std::vector<std::pair<std::string, std::int64_t>>{{"OEBPS/c.xhtml", 9}}));
}

TEST_F(WebReaderCoordinatorTest, AMarksNotificationAppliesTheMarksOfTheFolderAgain) {
    coordinator->scrollChapters = chapters();
    coordinator->folder = bookFolder;
    coordinator->markedView = view;
    coordinator->observeSearchMarks();
    marks.setMarks(bookFolder, "OEBPS/b.xhtml", {TextRange{2, 5}});  // before the load: nothing drawn
    settle();
    EXPECT_TRUE(view->evaluated.empty());

    loadAndFinish("OEBPS/a.xhtml");
    const std::vector<TextRange> found = {{2, 5}};
    EXPECT_EQ(view->count(highlightScript(found, std::string("OEBPS/b.xhtml"))), 1);

    marks.setMarks(bookFolder, "OEBPS/c.xhtml", {TextRange{0, 3}, TextRange{10, 12}});
    settle();
    const std::vector<TextRange> next = {{0, 3}, {10, 12}};
    EXPECT_EQ(view->count(highlightScript(next, std::string("OEBPS/c.xhtml"))), 1);
    marks.clearFolder(bookFolder);
    settle();
    EXPECT_EQ(view->count(highlightScript({}, std::nullopt)), 1);

    // Paginated: the marks of the last path, drawn in the flow.
    WebReaderCoordinator paged(environment);
    paged.setPaginated(true);
    paged.external = true;
    paged.folder = bookFolder;
    paged.markedView = view;
    paged.observeSearchMarks();
    paged.loadPage(view, "OEBPS/a.xhtml");
    paged.documentFinished(view, url("OEBPS/a.xhtml"));
    marks.setMarks(bookFolder, "OEBPS/a.xhtml", {TextRange{4, 9}});
    settle();
    const std::vector<TextRange> paginated = {{4, 9}};
    EXPECT_EQ(view->count(highlightScript(paginated, std::nullopt)), 1);
}

TEST_F(WebReaderCoordinatorTest, AfterTearDownNoCallbackFiresAndLateResultsAreDropped) {
    coordinator->setPaginated(true);
    coordinator->folder = bookFolder;
    coordinator->markedView = view;
    coordinator->observeSearchMarks();
    loadAndFinish("OEBPS/a.xhtml");
    // In flight: an anchor look-up waiting for the page's answer, and a navigation.
    view->answer = [](const std::string&) { return Json(5); };
    view->answerDelay = 300ms;
    coordinator->decidePolicy(view, link("quillary://book/OEBPS/a.xhtml#x"));
    main.runReady();
    ASSERT_EQ(view->evaluated.back(), anchorLookupScript("x"));
    coordinator->loadPage(view, "OEBPS/b.xhtml");
    const std::size_t evaluations = view->evaluated.size();
    const std::int64_t generation = coordinator->presentationGeneration;

    coordinator->tearDown(*view);
    EXPECT_EQ(view->detached, 1);
    EXPECT_EQ(view->handlersRemoved, 1);
    EXPECT_EQ(view->stops, 1);
    EXPECT_FALSE(coordinator->activeNavigation);
    EXPECT_EQ(coordinator->presentationGeneration, generation + 1);
    settle();
    main.advance(2min);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(view->evaluated.size(), evaluations);

    coordinator->navigationFailed(url("OEBPS/b.xhtml"), false);
    coordinator->documentFinished(view, url("OEBPS/b.xhtml"));
    coordinator->navigationCommitted(url("OEBPS/c.xhtml"));
    EXPECT_EQ(coordinator->decidePolicy(view, link("quillary://book/OEBPS/c.xhtml")), NavigationPolicy::cancel);
    coordinator->receiveMessage("readingTap", Json::object(), url("OEBPS/b.xhtml"));
    dispatchScriptMessage(*coordinator, "readingTap", Json::object(), url("OEBPS/b.xhtml"));
    marks.setMarks(bookFolder, "OEBPS/a.xhtml", {TextRange{0, 1}});
    coordinator->loadPage(view, "OEBPS/d.xhtml");
    coordinator->applyTypography(ReadingTypography(std::nullopt, 30), view);
    settle();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(taps, 0);
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(pathChanges.empty());
    EXPECT_EQ(view->evaluated.size(), evaluations);
    EXPECT_EQ(view->loads.size(), 2u);
}

TEST_F(WebReaderCoordinatorTest, ACompilationThatEndsAfterTearDownInstallsNothing) {
    coordinator->loadPage(view, "OEBPS/a.xhtml");
    main.runReady();
    coordinator->tearDown(*view);
    settle();
    EXPECT_EQ(view->rulesAdded, 0);
    EXPECT_TRUE(view->loads.empty());
    EXPECT_EQ(failures, 0);
    // And one that ends after its coordinator went.
    auto gone = std::make_unique<WebReaderCoordinator>(environment);
    listen(*gone);
    gone->loadPage(view, "OEBPS/a.xhtml");
    main.runReady();
    gone.reset();
    settle();
    EXPECT_TRUE(view->loads.empty());
    // And one whose coordinator went in the turn the load began, before the compilation started
    // (an off-screen page dropped at once): nothing is compiled.
    const int compiled = compilations;
    auto dropped = std::make_unique<WebReaderCoordinator>(environment);
    listen(*dropped);
    dropped->loadPage(view, "OEBPS/a.xhtml");
    dropped.reset();
    settle();
    EXPECT_EQ(compilations, compiled);
    EXPECT_TRUE(view->loads.empty());
}

TEST_F(WebReaderCoordinatorTest, AnAnchorLookUpWhoseCoordinatorWentBeforeItStartedAsksNothing) {
    coordinator->setPaginated(true);
    loadAndFinish("OEBPS/a.xhtml");
    view->answer = [](const std::string&) { return Json(3); };
    const std::size_t evaluations = view->evaluated.size();
    EXPECT_EQ(coordinator->decidePolicy(view, link("quillary://book/OEBPS/a.xhtml#x")), NavigationPolicy::cancel);
    coordinator.reset();
    settle();
    EXPECT_EQ(view->evaluated.size(), evaluations);
    EXPECT_TRUE(pages.empty());
}

TEST_F(WebReaderCoordinatorTest, PageMessagesReachTheCallbacks) {
    coordinator->scrollChapters = chapters();
    loadAndFinish("OEBPS/a.xhtml");
    coordinator->receiveMessage("readingTap", Json::object(), url("OEBPS/a.xhtml"));
    EXPECT_EQ(taps, 1);
    // A scroll report needs a book view.
    coordinator->receiveMessage("readingScroll", Json::object({{"path", "OEBPS/b.xhtml"}, {"textOffset", 3}}),
                                "https://example.com/");
    EXPECT_TRUE(scrolls.empty());
}

}  // namespace web_reader_coordinator_test
}  // namespace quillary::web_reader
