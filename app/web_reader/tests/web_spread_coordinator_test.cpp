// The web spread on fake page views, a fake display around a real page transition host and a
// manual executor with a virtual clock: where a lone page sits, updates that change only the
// neighbours, re-presentation, failures of the idle view, taps, margin colours, resizes, the curl
// preparation and a surface made without pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/web_reader/spread_layout.h"
#include "app/web_reader/tests/support/fake_page_view.h"
#include "app/web_reader/web_spread_coordinator.h"

namespace quillary::web_reader {
namespace web_spread_coordinator_test {
namespace {

using namespace std::chrono_literals;
using catalog::PublicationPage;
using catalog::ReadingDirection;
using page_turn::PageTransitionHost;
using page_turn::PageTurnAnimation;
using testing::FakePageView;

PublicationPage page(const char* path, std::int64_t offset) {
    PublicationPage value;
    value.path = path;
    value.offset = offset;
    return value;
}

PublicationPage fixedPage(const char* path) {
    PublicationPage value = page(path, 0);
    value.fixedLayout = catalog::FixedPageLayout{400, 800, catalog::PagePlacement::automatic};
    return value;
}

struct FakeSpreadDisplay : WebSpreadDisplay {
    explicit FakeSpreadDisplay(ManualExecutor& main) : main(main), transitionHost(main, {}) {}

    ManualExecutor& main;
    PageTransitionHost transitionHost;
    std::vector<std::shared_ptr<FakePageView>> pageViews;
    std::vector<std::shared_ptr<FakePageView>> previewPageViews;
    std::vector<WebReaderView*> behind;  // the preview views in the host
    std::vector<GraphicsRect> frames{2};
    int count = 1;
    bool spread = false;
    bool trailing = false;
    double aspect = webPageAspect;
    std::optional<GraphicsColor> background;
    std::set<std::string> neverLoads;  // for preview views
    GraphicsColor previewColour{0, 0, 1, 1};

    std::shared_ptr<WebReaderView> makePageView(WebReaderCoordinator& reader, std::size_t, const std::filesystem::path&,
                                                bool) override {
        auto view = std::make_shared<FakePageView>(main, reader.weakReference());
        pageViews.push_back(view);
        return view;
    }
    void makeHost(const std::vector<std::shared_ptr<WebReaderView>>&) override {}
    PageTransitionHost& host() override { return transitionHost; }
    bool hasContainer() const override { return true; }
    void configureContainer(int newCount, bool newSpread, bool newTrailing, double newAspect) override {
        count = newCount;
        spread = newSpread;
        trailing = newTrailing;
        aspect = newAspect;
        const auto placed = spreadPageFrames(containerBounds(), count, spread, trailing, aspect);
        for (std::size_t i = 0; i < placed.size(); ++i) placeView(i, placed[i]);
    }
    int containerCount() const override { return count; }
    GraphicsSize containerBounds() const override { return transitionHost.lastSize(); }
    // In whole pixels, as the container places its views.
    void placeView(std::size_t index, GraphicsRect frame) override {
        const double x = std::round(frame.x), y = std::round(frame.y);
        frame = {x, y, std::round(frame.maxX()) - x, std::round(frame.maxY()) - y};
        frames[index] = frame;
        if (index < pageViews.size()) pageViews[index]->size = {frame.width, frame.height};
    }
    GraphicsRect viewFrame(std::size_t index) const override { return frames[index]; }
    bool isViewShown(std::size_t index) const override { return static_cast<int>(index) < count; }
    void setContainerBackground(GraphicsColor colour) override { background = colour; }
    SharedPageImage contentImage() override { return nullptr; }
    PreviewPageViews previewViews(const std::filesystem::path&) override {
        PreviewPageViews views;
        views.make = [this](WebReaderCoordinator& reader) {
            auto view = std::make_shared<FakePageView>(main, reader.weakReference());
            view->neverLoads = neverLoads;
            view->colour = previewColour;
            previewPageViews.push_back(view);
            behind.insert(behind.begin(), view.get());
            return view;
        };
        views.place = [](WebReaderView& view, GraphicsRect frame) {
            static_cast<FakePageView&>(view).size = {frame.width, frame.height};
        };
        views.remove = [this](WebReaderView& view) {
            behind.erase(std::remove(behind.begin(), behind.end(), &view), behind.end());
        };
        return views;
    }
};

class WebSpreadCoordinatorTest : public ::testing::Test {
protected:
    WebSpreadCoordinatorTest() {
        display->transitionHost.layout({1200, 830});
        coordinator = WebSpreadSurface::makeCoordinator(testing::fakeEnvironment(main, scripts));
        surface.folder = "/books/B";
        surface.failed = [this] { ++failures; };
        surface.marginChanged = [this](GraphicsColor colour) { margins.push_back(colour); };
        surface.contentTappedAt = [this](GraphicsPoint point) { taps.push_back(point); };
        surface.curlCommitted = [this](bool forward) { commits.push_back(forward); };
    }
    ~WebSpreadCoordinatorTest() override {
        WebSpreadSurface::dismantleView(*coordinator);
        main.advance(1s);
    }

    void make(std::vector<PublicationPage> pages) {
        surface.pages = std::move(pages);
        surface.makeView(*coordinator, display);
        update();
    }
    void update() {
        surface.updateView(*coordinator);
        main.advance(1s);
    }
    int snapshots() const {
        int total = 0;
        for (const auto& view : display->pageViews) total += view->snapshots;
        return total;
    }
    int loads() const {
        std::size_t total = 0;
        for (const auto& view : display->pageViews) total += view->loads.size();
        return static_cast<int>(total);
    }
    PageTransitionHost& host() { return display->transitionHost; }

    ManualExecutor main;
    PageScripts scripts;
    std::shared_ptr<FakeSpreadDisplay> display = std::make_shared<FakeSpreadDisplay>(main);
    std::shared_ptr<WebSpreadCoordinator> coordinator;
    WebSpreadSurface surface;
    int failures = 0;
    std::vector<GraphicsColor> margins;
    std::vector<GraphicsPoint> taps;
    std::vector<bool> commits;
};

TEST_F(WebSpreadCoordinatorTest, ALonePageOfASpreadSitsBySideOfTheBookAndItsDirection) {
    struct Case {
        ReadingDirection direction;
        bool atStart;
        bool trailing;
    };
    for (const Case& c :
         {Case{ReadingDirection::leftToRight, true, true}, Case{ReadingDirection::leftToRight, false, false},
          Case{ReadingDirection::rightToLeft, true, false}, Case{ReadingDirection::rightToLeft, false, true}}) {
        SCOPED_TRACE(std::string(c.direction == ReadingDirection::rightToLeft ? "rtl" : "ltr") +
                     (c.atStart ? " start" : " end"));
        auto shown = std::make_shared<FakeSpreadDisplay>(main);
        shown->transitionHost.layout({1200, 830});
        auto spreadCoordinator = WebSpreadSurface::makeCoordinator(testing::fakeEnvironment(main, scripts));
        WebSpreadSurface value = surface;
        value.pages = {page("ch1.xhtml", 0)};
        value.spread = true;
        value.direction = c.direction;
        value.previousPages = c.atStart ? std::vector<PublicationPage>{} : std::vector{page("ch0.xhtml", 0)};
        value.nextPages = c.atStart ? std::vector{page("ch2.xhtml", 0)} : std::vector<PublicationPage>{};
        value.makeView(*spreadCoordinator, shown);
        value.updateView(*spreadCoordinator);
        main.advance(1s);
        EXPECT_EQ(shown->trailing, c.trailing);
        EXPECT_EQ(shown->count, 1);
        EXPECT_DOUBLE_EQ(shown->frames[0].x, c.trailing ? 600 : 0);
        EXPECT_TRUE(shown->transitionHost.usesSpread);
        EXPECT_FALSE(shown->transitionHost.gutterFraction.has_value());
        EXPECT_NE(shown->transitionHost.presentedImage, nullptr);
        WebSpreadSurface::dismantleView(*spreadCoordinator);
        main.advance(1s);
    }
}

TEST_F(WebSpreadCoordinatorTest, OnePageWithoutASpreadFillsTheMiddle) {
    make({page("ch1.xhtml", 0)});
    EXPECT_EQ(display->count, 1);
    EXPECT_FALSE(display->spread);
    EXPECT_DOUBLE_EQ(display->frames[0].x, 300);
    EXPECT_FALSE(host().gutterFraction.has_value());
    EXPECT_FALSE(host().usesSpread);
    EXPECT_DOUBLE_EQ(host().paperAspectRatio, webPageAspect);
    ASSERT_NE(host().presentedImage, nullptr);
    EXPECT_EQ(host().presentedImage->width(), 1200);
}

TEST_F(WebSpreadCoordinatorTest, TwoPagesShareTheHostWithAGutterAndPagesPastTheSecondAreIgnored) {
    surface.spread = true;
    make({page("ch1.xhtml", 0), page("ch1.xhtml", 1), page("ch1.xhtml", 2)});
    EXPECT_EQ(coordinator->requests.size(), 2u);
    EXPECT_EQ(display->count, 2);
    EXPECT_EQ(host().gutterFraction, 0.5);
    EXPECT_DOUBLE_EQ(host().paperAspectRatio, 2 * webPageAspect);
    EXPECT_DOUBLE_EQ(display->frames[1].x, 600);
    EXPECT_NE(host().presentedImage, nullptr);
}

TEST_F(WebSpreadCoordinatorTest, ChangingOnlyTheNeighboursPresentsNothingAndPreparesANewCurl) {
    surface.animation = PageTurnAnimation::curl;
    surface.spread = true;
    surface.previousPages = {page("ch0.xhtml", 0), page("ch0.xhtml", 1)};
    surface.nextPages = {page("ch2.xhtml", 0), page("ch2.xhtml", 1)};
    make({page("ch1.xhtml", 0), page("ch1.xhtml", 1)});
    ASSERT_TRUE(host().preparedCurl.has_value());
    const SharedPageImage presented = host().presentedImage;
    const int loadsBefore = loads();
    const int snapshotsBefore = snapshots();
    host().preparedCurl.reset();

    surface.nextPages = {page("ch3.xhtml", 0), page("ch3.xhtml", 1)};
    update();
    EXPECT_EQ(loads(), loadsBefore);
    EXPECT_EQ(snapshots(), snapshotsBefore);
    EXPECT_EQ(host().presentedImage, presented);
    ASSERT_TRUE(host().preparedCurl.has_value());
    EXPECT_EQ(host().preparedCurl->image, presented);
    ASSERT_NE(host().preparedCurl->previous, nullptr);
    ASSERT_NE(host().preparedCurl->next, nullptr);
    EXPECT_TRUE(host().preparedCurl->spread);
    // A drag that turns the page tells the reader screen.
    host().preparedCurl->committed(true);
    EXPECT_EQ(commits, std::vector<bool>{true});
}

TEST_F(WebSpreadCoordinatorTest, ANewTypographySpreadOrDirectionPresentsTheSamePagesAgain) {
    make({page("ch1.xhtml", 0)});
    int before = snapshots();
    surface.typography = catalog::ReadingTypography(std::string("Serif"), 22.0);
    update();
    EXPECT_GT(snapshots(), before);
    before = snapshots();
    surface.spread = true;
    update();
    EXPECT_GT(snapshots(), before);
    before = snapshots();
    surface.direction = ReadingDirection::rightToLeft;
    update();
    EXPECT_GT(snapshots(), before);
    EXPECT_EQ(loads(), 1);
}

TEST_F(WebSpreadCoordinatorTest, AnImmediateSpreadIsInstantAndEveryReaderNavigatesImmediately) {
    surface.animation = PageTurnAnimation::slide;
    make({page("ch1.xhtml", 0)});
    EXPECT_FALSE(coordinator->readers[0]->immediateNavigation);
    surface.immediate = true;
    surface.pages = {page("ch1.xhtml", 1)};
    surface.updateView(*coordinator);
    EXPECT_EQ(coordinator->style, PageTurnAnimation::instant);
    for (const auto& reader : coordinator->readers) EXPECT_TRUE(reader->immediateNavigation);
    main.advance(1s);
    EXPECT_FALSE(host().isAnimating());
    EXPECT_FALSE(host().isHolding());
    // Without `immediate` the configured effect plays.
    surface.immediate = false;
    surface.pages = {page("ch1.xhtml", 2)};
    surface.updateView(*coordinator);
    EXPECT_EQ(coordinator->style, PageTurnAnimation::slide);
    main.advance(1s);
}

TEST_F(WebSpreadCoordinatorTest, OnlyAShownSlotReportsAFailure) {
    make({page("ch1.xhtml", 0)});
    coordinator->readers[1]->failed();
    EXPECT_EQ(failures, 0);
    coordinator->readers[0]->failed();
    EXPECT_EQ(failures, 1);
}

TEST_F(WebSpreadCoordinatorTest, ATapOnTheRightHandPageIsMappedToTheSpread) {
    surface.spread = true;
    make({page("ch1.xhtml", 0), page("ch1.xhtml", 1)});
    coordinator->readers[1]->reading.contentTappedAt(0.5, 0.5);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_DOUBLE_EQ(taps[0].x, 0.75);
    EXPECT_DOUBLE_EQ(taps[0].y, 0.5);
    // Taps on the pages are theirs; taps on the margin are the host's.
    EXPECT_FALSE(host().acceptsContentTap({300, 400}));
    surface.pages = {page("ch1.xhtml", 0)};
    surface.spread = false;
    update();
    EXPECT_TRUE(host().acceptsContentTap({100, 400}));
}

TEST_F(WebSpreadCoordinatorTest, FixedLayoutPagesReportNoMarginYetTheContainerTakesTheCornerColour) {
    make({fixedPage("p1.xhtml")});
    EXPECT_TRUE(margins.empty());
    ASSERT_TRUE(display->background.has_value());
    EXPECT_EQ(*display->background, (GraphicsColor{1, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(display->aspect, 0.5);
}

TEST_F(WebSpreadCoordinatorTest, AReflowableSpreadReportsItsMarginOncePerChange) {
    make({page("ch1.xhtml", 0)});
    surface.pages = {page("ch1.xhtml", 1)};
    update();
    ASSERT_EQ(margins.size(), 1u);
    EXPECT_EQ(margins[0], (GraphicsColor{1, 0, 0, 1}));
    for (const auto& view : display->pageViews) view->colour = {0, 1, 0, 1};
    surface.pages = {page("ch1.xhtml", 2)};
    update();
    ASSERT_EQ(margins.size(), 2u);
    EXPECT_EQ(margins[1], (GraphicsColor{0, 1, 0, 1}));
}

TEST_F(WebSpreadCoordinatorTest, AResizeSnapshotsAgainInstantlyAndReplacesTheCurl) {
    surface.animation = PageTurnAnimation::slide;
    make({page("ch1.xhtml", 0)});
    surface.animation = PageTurnAnimation::curl;
    surface.nextPages = {page("ch1.xhtml", 1)};
    update();  // the neighbours changed: a curl from the presented image
    ASSERT_TRUE(host().preparedCurl.has_value());
    ASSERT_EQ(host().preparedCurl->image->width(), 1200);
    const int before = snapshots();
    host().layout({1000, 700});
    EXPECT_EQ(coordinator->style, PageTurnAnimation::instant);
    main.advance(1s);
    EXPECT_GT(snapshots(), before);
    ASSERT_NE(host().presentedImage, nullptr);
    EXPECT_EQ(host().presentedImage->width(), 1000);
    ASSERT_TRUE(host().preparedCurl.has_value());
    EXPECT_EQ(host().preparedCurl->image->width(), 1000);
    ASSERT_NE(host().preparedCurl->next, nullptr);
    EXPECT_EQ(host().preparedCurl->next->width(), 1000);
}

TEST_F(WebSpreadCoordinatorTest, NoCurlIsPreparedWhenANeighbourImageIsMissing) {
    display->neverLoads = {"quillary://book/never.xhtml"};
    surface.animation = PageTurnAnimation::curl;
    surface.nextPages = {page("never.xhtml", 0)};
    make({page("ch1.xhtml", 0)});
    main.advance(5s);
    EXPECT_NE(host().presentedImage, nullptr);
    EXPECT_FALSE(host().preparedCurl.has_value());
}

TEST_F(WebSpreadCoordinatorTest, LeavingTheCurlEffectDiscardsTheCurlAndTheTypographyReplacesTheRenderer) {
    surface.animation = PageTurnAnimation::curl;
    surface.nextPages = {page("ch2.xhtml", 0)};
    make({page("ch1.xhtml", 0)});
    ASSERT_TRUE(host().preparedCurl.has_value());
    ASSERT_EQ(display->behind.size(), 1u);
    surface.typography = catalog::ReadingTypography(std::string("Serif"), 20.0);
    update();
    // The old renderer's view left the host; the new one's took its place.
    ASSERT_EQ(display->previewPageViews.size(), 2u);
    EXPECT_EQ(display->behind, std::vector<WebReaderView*>{display->previewPageViews[1].get()});
    surface.animation = PageTurnAnimation::slide;
    update();
    EXPECT_FALSE(host().preparedCurl.has_value());
}

TEST_F(WebSpreadCoordinatorTest, ASurfaceWithoutPagesShowsNothingUntilPagesCome) {
    make({});
    EXPECT_TRUE(host().isHolding());
    EXPECT_EQ(host().presentedImage, nullptr);
    EXPECT_EQ(loads(), 0);
    surface.pages = {page("ch1.xhtml", 0)};
    update();
    EXPECT_EQ(loads(), 1);
    EXPECT_NE(host().presentedImage, nullptr);
}

TEST_F(WebSpreadCoordinatorTest, AFailedSnapshotRevealsTheLivePages) {
    for (const auto& view : display->pageViews) view->snapshotFails = true;
    surface.pages = {page("ch1.xhtml", 0)};
    surface.makeView(*coordinator, display);
    for (const auto& view : display->pageViews) view->snapshotFails = true;
    update();
    EXPECT_FALSE(host().isHolding());
    EXPECT_EQ(host().presentedImage, nullptr);
}

TEST_F(WebSpreadCoordinatorTest, SelectionsAreClearedOnANewSpreadAndTellTheHost) {
    make({page("ch1.xhtml", 0)});
    coordinator->readers[0]->reading.selectionChanged(true);
    EXPECT_TRUE(host().isSelectingText);
    surface.pages = {page("ch1.xhtml", 1)};
    update();
    for (const auto& view : display->pageViews)
        EXPECT_EQ(std::count(view->evaluations.begin(), view->evaluations.end(), "getSelection().removeAllRanges()"),
                  1);
    coordinator->readers[0]->reading.selectionChanged(false);
    EXPECT_FALSE(host().isSelectingText);
}

}  // namespace
}  // namespace web_spread_coordinator_test
}  // namespace quillary::web_reader
