// The Word scroll coordinator on a fake view and manual executors (the conversion runs only when
// its executor is run, so a test can dismantle while it waits), and the surface's texts and folders.
#include "app/web_reader/word_scroll.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/web_view/web_view_error.h"

namespace quillary::web_reader {
namespace word_scroll_test {

namespace fs = std::filesystem;

struct FakeWordView : WordScrollView {
    bool rulesFail = false;
    std::function<Json()> readiness = [] { return Json(true); };
    std::vector<fs::path> loads;
    std::vector<std::string> evaluated;
    int dismantled = 0;

    Task<void> addOfflineRules() override {
        if (rulesFail) throw WebViewError::ruleList("refused");
        co_return;
    }
    void loadFile(const fs::path& page) override { loads.push_back(page); }
    Task<Json> runReadiness() override { co_return readiness(); }
    void evaluate(std::string script) override { evaluated.push_back(std::move(script)); }
    void dismantle() override { ++dismantled; }
};

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

class WordScrollCoordinatorTest : public ::testing::Test {
public:
    WordScrollCoordinatorTest() {
        environment.mainExecutor = &main;
        environment.conversionExecutor = &conversion;
        environment.makeFolder = [this] {
            if (folderFails) throw std::system_error(EACCES, std::generic_category(), "no folder");
            return makeWordFolder(root.path() / "word");
        };
        environment.writeHTML = [this](const fs::path&, const fs::path& target) {
            ++conversions;
            if (conversionFails) throw std::runtime_error("unreadable");
            files::writeFileAtomically(target, ByteView(reinterpret_cast<const std::uint8_t*>("<p>x</p>"), 8));
            return target;
        };
        coordinator = std::make_shared<WordScrollCoordinator>(environment);
        coordinator->failed = [this] { ++failures; };
        coordinator->tapped = [this] { ++taps; };
        coordinator->changed = [this](std::int64_t page, std::int64_t offset) { changes.push_back({page, offset}); };
    }

    // Loading through to the file load, then the readiness answer.
    void loadAndPrepare() {
        coordinator->startLoading(view, "/books/book.docx");
        main.run();
        conversion.run();
        main.run();
        ASSERT_EQ(view->loads.size(), 1u);
        coordinator->didFinishNavigation(view);
        main.run();
    }

    WordScrollSurface surface(std::int64_t requestID, std::int64_t page, std::optional<std::int64_t> offset) {
        WordScrollSurface value;
        value.page = page;
        value.textOffset = offset;
        value.requestID = requestID;
        return value;
    }

    test_support::TemporaryFolder root;
    ManualExecutor main;
    ManualExecutor conversion;
    WordScrollEnvironment environment;
    bool folderFails = false;
    bool conversionFails = false;
    int conversions = 0;
    int failures = 0;
    int taps = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
    std::shared_ptr<FakeWordView> view = std::make_shared<FakeWordView>();
    std::shared_ptr<WordScrollCoordinator> coordinator;
};

TEST_F(WordScrollCoordinatorTest, StartsWithThePartsInitialValues) {
    WordScrollCoordinator fresh(environment);
    EXPECT_EQ(fresh.requestID, -1);
    EXPECT_EQ(fresh.destination, 0);
    EXPECT_FALSE(fresh.textOffset);
    EXPECT_FALSE(fresh.ready);
    EXPECT_FALSE(fresh.task.isValid());
    EXPECT_FALSE(fresh.temporary);
    fresh.changed(1, 2);  // the initial closures do nothing
    fresh.tapped();
    fresh.failed();
}

TEST_F(WordScrollCoordinatorTest, LoadsThePageOfAPrivateFolderAndShowsTheRequestOnceReady) {
    WordScrollSurface request = surface(4, 7, std::nullopt);
    coordinator->update(request, *view);  // before readiness: only recorded
    EXPECT_TRUE(view->evaluated.empty());
    loadAndPrepare();
    ASSERT_TRUE(coordinator->temporary);
    EXPECT_EQ(view->loads[0], *coordinator->temporary / "word.html");
    EXPECT_EQ(modeOf(*coordinator->temporary), 0700u);
    EXPECT_EQ(modeOf(root.path() / "word"), 0700u);
    EXPECT_TRUE(coordinator->ready);
    EXPECT_EQ(view->evaluated, std::vector<std::string>{"globalThis.quillaryWord?.show(7,null)"});
    EXPECT_EQ(failures, 0);

    const fs::path folder = *coordinator->temporary;
    coordinator->dismantle(*view);
    EXPECT_EQ(view->dismantled, 1);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(coordinator->temporary);
}

TEST_F(WordScrollCoordinatorTest, AnUnchangedRequestDoesNotScrollButItsClosuresAreUsed) {
    loadAndPrepare();
    EXPECT_EQ(view->evaluated, std::vector<std::string>{"globalThis.quillaryWord?.show(0,null)"});  // readiness
    view->evaluated.clear();
    coordinator->update(surface(1, 3, 120), *view);
    EXPECT_EQ(view->evaluated, std::vector<std::string>{"globalThis.quillaryWord?.show(3,120)"});

    int newTaps = 0;
    int newFailures = 0;
    std::vector<std::int64_t> newPages;
    WordScrollSurface same = surface(1, 9, std::nullopt);
    same.tapped = [&] { ++newTaps; };
    same.failed = [&] { ++newFailures; };
    same.changed = [&](std::int64_t page, std::int64_t) { newPages.push_back(page); };
    coordinator->update(same, *view);
    EXPECT_EQ(view->evaluated.size(), 1u);
    EXPECT_EQ(coordinator->destination, 3);
    coordinator->receive("wordTap", Json(true));
    coordinator->receive("wordScroll", Json::parse(R"({"page":5,"offset":900})"));
    coordinator->didFailNavigation();
    EXPECT_EQ(newTaps, 1);
    EXPECT_EQ(newPages, std::vector<std::int64_t>{5});
    EXPECT_EQ(newFailures, 1);
    EXPECT_EQ(taps, 0);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(failures, 0);
}

TEST_F(WordScrollCoordinatorTest, ScrollReportsWaitForReadinessTapsDoNotAndMalformedBodiesAreDropped) {
    coordinator->receive("wordScroll", Json::parse(R"({"page":1,"offset":10})"));
    coordinator->receive("wordTap", Json(nullptr));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(taps, 1);

    loadAndPrepare();
    for (const char* body : {R"([1,2])", R"({"page":1})", R"({"offset":1})", R"({"page":"1","offset":2})",
                             R"({"page":1.5,"offset":2})", R"({"page":1,"offset":2,"extra":"x"})", "true", "null"}) {
        coordinator->receive("wordScroll", Json::parse(body));
    }
    coordinator->receive("readingScroll", Json::parse(R"({"page":1,"offset":2})"));
    EXPECT_TRUE(changes.empty());
    coordinator->receive("wordScroll", Json::parse(R"({"page":2,"offset":345})"));
    coordinator->receive("wordTap", Json(true));
    EXPECT_EQ(changes, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 345}}));
    EXPECT_EQ(taps, 2);
}

TEST_F(WordScrollCoordinatorTest, EachFailureOfTheLoadOrTheReadinessCallsFailedOnce) {
    struct Case {
        const char* name;
        std::function<void(WordScrollCoordinatorTest&)> arrange;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"rule list", [](auto& test) { test.view->rulesFail = true; }, false},
        {"folder", [](auto& test) { test.folderFails = true; }, false},
        {"conversion", [](auto& test) { test.conversionFails = true; }, false},
        {"readiness false", [](auto& test) { test.view->readiness = [] { return Json(false); }; }, true},
        {"readiness number", [](auto& test) { test.view->readiness = [] { return Json(1); }; }, true},
        {"readiness nothing", [](auto& test) { test.view->readiness = [] { return Json(nullptr); }; }, true},
        {"readiness error",
         [](auto& test) { test.view->readiness = []() -> Json { throw WebViewError::evaluation("boom"); }; }, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        view = std::make_shared<FakeWordView>();
        coordinator = std::make_shared<WordScrollCoordinator>(environment);
        coordinator->failed = [this] { ++failures; };
        folderFails = conversionFails = false;
        failures = 0;
        testCase.arrange(*this);
        coordinator->update(surface(0, 2, std::nullopt), *view);
        coordinator->startLoading(view, "/books/book.docx");
        main.run();
        conversion.run();
        main.run();
        EXPECT_EQ(view->loads.size(), testCase.loads ? 1u : 0u);
        if (testCase.loads) {
            coordinator->didFinishNavigation(view);
            main.run();
        }
        EXPECT_EQ(failures, 1);
        EXPECT_FALSE(coordinator->ready);
        EXPECT_TRUE(view->evaluated.empty());
        coordinator->dismantle(*view);
        EXPECT_EQ(failures, 1);
    }
    EXPECT_TRUE(fs::is_empty(root.path() / "word"));
}

TEST_F(WordScrollCoordinatorTest, DismantlingDuringTheConversionReportsNothingLoadsNothingAndRemovesTheFolder) {
    coordinator->startLoading(view, "/books/book.docx");
    main.run();
    ASSERT_TRUE(coordinator->temporary);
    const fs::path folder = *coordinator->temporary;
    EXPECT_TRUE(fs::is_directory(folder));
    coordinator->dismantle(*view);
    EXPECT_FALSE(fs::exists(folder));
    conversion.run();  // the conversion ends after its view went: it cannot write into the folder
    main.run();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(view->loads.empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WordScrollCoordinatorTest, AViewThatWentAwayStopsTheTasksWithoutAReport) {
    coordinator->startLoading(view, "/books/book.docx");
    main.run();
    const fs::path folder = *coordinator->temporary;
    view.reset();
    conversion.run();
    main.run();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(WordScrollNavigationTest, LinksAndWebSchemesGoNowhere) {
    struct Case {
        bool link;
        const char* uri;
        bool allowed;
    };
    for (const Case& testCase : std::vector<Case>{{false, "file:///run/user/0/quillary-word/1-a/word.html", true},
                                                  {true, "file:///run/user/0/quillary-word/1-a/word.html", false},
                                                  {true, "#note", false},
                                                  {false, "http://127.0.0.1/", false},
                                                  {false, "HTTPS://example.com/", false},
                                                  {false, "about:blank", true},
                                                  {false, "", true},
                                                  {false, "httpx://x", true}}) {
        EXPECT_EQ(WordScrollCoordinator::allowsNavigation(testCase.link, testCase.uri), testCase.allowed)
            << testCase.uri;
    }
}

TEST(WordScrollTextsTest, PagesScriptRuleListAndShowCalls) {
    const std::string script =
        pagesScript({"One \"quoted\"\n", std::string("bad \xC3\x28 byte"), "", "日本語"}, "WORD");
    EXPECT_EQ(
        script,
        "const quillaryWordPages = [\"One \\\"quoted\\\"\\n\",\"bad \xEF\xBF\xBD( byte\",\"\",\"日本語\"];\nWORD");
    EXPECT_EQ(pagesScript({}, "W"), "const quillaryWordPages = [];\nW");
    EXPECT_EQ(wordRuleListJSON(), R"([{"trigger":{"url-filter":"^https?://"},"action":{"type":"block"}}])");
    EXPECT_EQ(wordShowScript(-2, std::nullopt), "globalThis.quillaryWord?.show(-2,null)");
    EXPECT_EQ(wordShowScript(3, 0), "globalThis.quillaryWord?.show(3,0)");
}

TEST(WordScrollFoldersTest, ParentFollowsTheRuntimeFolderElseTheCache) {
    XdgFolders folders;
    folders.cache = "/home/a/.cache";
    EXPECT_EQ(wordFolderParent(folders, "/run/user/1000"), fs::path("/run/user/1000/quillary-word"));
    EXPECT_EQ(wordFolderParent(folders, std::nullopt), fs::path("/home/a/.cache/Quillary/word"));
    EXPECT_EQ(wordFolderParent(folders, ""), fs::path("/home/a/.cache/Quillary/word"));
    EXPECT_EQ(wordFolderParent(folders, "relative"), fs::path("/home/a/.cache/Quillary/word"));
}

TEST(WordScrollFoldersTest, FoldersArePrivateAndOnlyThoseOfEndedProcessesAreRemoved) {
    test_support::TemporaryFolder root;
    const fs::path parent = root.path() / "deep" / "word";
    fs::create_directories(parent);
    fs::permissions(parent, fs::perms::all);  // too wide: narrowed
    const fs::path mine = makeWordFolder(parent);
    EXPECT_EQ(mine.parent_path(), parent);
    EXPECT_EQ(modeOf(parent), 0700u);
    EXPECT_EQ(modeOf(mine), 0700u);
    EXPECT_NE(makeWordFolder(parent), mine);

    // pid 1 runs; a pid above the kernel's limit never does.
    fs::create_directories(parent / "1-abcdef");
    fs::create_directories(parent / "2147483646-abcdef" / "word.html");
    fs::create_directories(parent / "notes");
    removeLeftWordFolders(parent);
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(parent / "1-abcdef"));
    EXPECT_FALSE(fs::exists(parent / "2147483646-abcdef"));
    EXPECT_TRUE(fs::exists(parent / "notes"));
    removeLeftWordFolders(root.path() / "missing");  // nothing to do, no error

    const fs::path link = root.path() / "link";
    fs::create_directory_symlink(parent, link);
    EXPECT_THROW(makeWordFolder(link), std::system_error);
}

}  // namespace word_scroll_test
}  // namespace quillary::web_reader
