// The off-screen renderer's queue on a fake page and the test loop's virtual clock: sharing,
// skipping, the hold-back behind reader measurements, the load and readiness limits, and the
// rules a measurement answer must follow.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/layout/publication_preview.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/json.h"

namespace quillary::document_import::publication_preview_test {
namespace {

using namespace std::chrono_literals;
using catalog::FixedPageLayout;
using catalog::PagePlacement;
using catalog::ReadingTypography;

// A failed load ends the wait at once, while one that never ends has to run into the renderer's
// time limit.
enum class LoadOutcome { finishes, fails, never };

// What the next pages do, and what every page was asked.
struct FakePageScript {
    LoadOutcome load = LoadOutcome::finishes;
    // With the snapshot's 300 ms a rendering takes 500 ms on the virtual clock, a sum that later
    // tests use.
    TimerService::Duration loadTime = 200ms;
    int readyAfterChecks = 1;  // 0: never ready
    Json measureAnswer = Json::parse(R"({"starts":[0,812],"headings":[]})");
    bool measureThrows = false;
    TimerService::Duration snapshotTime = 300ms;
};

// Shared between page and test, because the renderer gives up its page when a job ends while the
// test reads the record afterwards. An empty stoppedAt means that stopLoading was not called.
struct FakePageRecord {
    OffscreenPageSetup setup;
    std::string path;
    TimerService::Duration madeAt{};
    std::optional<TimerService::Duration> stoppedAt;
    std::vector<std::string> evaluations;
    std::vector<std::int64_t> shownPages;
    std::vector<double> snapshotWidths;
};

// A type of its own, so a test can tell that the error was passed on as it is and not turned into
// an ImportFailure.
struct FakeEvaluationError : std::exception {
    const char* what() const noexcept override { return "no pagination object"; }
};

// Stands in for a real web page with timers on the test's executor, so no real time passes. The
// script decides how loading, readiness, measuring and the snapshot go, and each request is noted
// in the record.
class FakeOffscreenPage final : public OffscreenPage {
public:
    FakeOffscreenPage(ManualExecutor& main, FakePageScript script, std::shared_ptr<FakePageRecord> record)
        : main_(main), script_(std::move(script)), record_(std::move(record)) {}
    ~FakeOffscreenPage() override {
        // A page can be given up while its load is still running; 0 means that no timer was
        // started.
        if (timer_) main_.cancelTimer(timer_);
    }

    void load(const std::string& path) override {
        record_->path = path;
        if (script_.load == LoadOutcome::never) return;
        // The timer holds the load state and not the page, so it cannot reach a page that is
        // already gone.
        auto state = state_;
        const bool fails = script_.load == LoadOutcome::fails;
        timer_ = main_.startTimer(main_.now() + script_.loadTime, [state, fails] {
            if (fails)
                state->failed = true;
            else
                state->finished = true;
        });
    }
    bool loadFinished() const override { return state_->finished; }
    bool loadFailed() const override { return state_->failed; }

    // The script is taken by value because a coroutine keeps its own copy of its parameters, while
    // a reference could outlive the caller's string.
    Task<Json> evaluate(std::string script) override {
        record_->evaluations.push_back(script);
        if (script == preview_scripts::renderReadiness || script == preview_scripts::measureReadiness) {
            // Both readiness scripts share one count. With readyAfterChecks at 3 the answers are
            // false, false, true; with 0 they stay false.
            ++readinessChecks_;
            co_return Json(script_.readyAfterChecks > 0 && readinessChecks_ >= script_.readyAfterChecks);
        }
        if (script == preview_scripts::measure) {
            if (script_.measureThrows) throw FakeEvaluationError();
            co_return script_.measureAnswer;
        }
        co_return Json();
    }
    void showPage(std::int64_t offset) override { record_->shownPages.push_back(offset); }
    Task<std::optional<Bytes>> snapshot(double width) override {
        // Noted before the sleep, so a test can see that a snapshot is under way.
        record_->snapshotWidths.push_back(width);
        co_await sleepFor(script_.snapshotTime);
        co_return toBytes("png " + record_->path + " " + std::to_string(static_cast<int>(width)));
    }
    void stopLoading() override { record_->stoppedAt = main_.elapsed(); }

private:
    struct LoadState {
        bool finished = false;
        bool failed = false;
    };
    ManualExecutor& main_;
    FakePageScript script_;
    std::shared_ptr<FakePageRecord> record_;
    std::shared_ptr<LoadState> state_ = std::make_shared<LoadState>();
    TimerService::TimerID timer_ = 0;
    int readinessChecks_ = 0;
};

// Each page takes a copy of next when it is made, not when its job is queued. A change to next
// therefore leaves pages already made alone but reaches jobs still waiting for their turn.
class FakePages final : public OffscreenPageFactory {
public:
    explicit FakePages(ManualExecutor& main) : main_(main) {}
    std::unique_ptr<OffscreenPage> makePage(const OffscreenPageSetup& setup) override {
        auto record = std::make_shared<FakePageRecord>();
        record->setup = setup;
        record->madeAt = main_.elapsed();
        made.push_back(record);
        return std::make_unique<FakeOffscreenPage>(main_, next, record);
    }

    FakePageScript next;
    std::vector<std::shared_ptr<FakePageRecord>> made;

private:
    ManualExecutor& main_;
};

// The helpers only start a task; nothing moves until the test drives the executor. runReady does
// what is due now, advance moves the clock by a given time, and run goes on until the work is
// done.
class PublicationPreviewTest : public ::testing::Test {
protected:
    TaskHandle<std::optional<Bytes>> renderLater(std::string path, double width = 360,
                                                 std::optional<std::int64_t> page = std::nullopt) {
        return spawn(main_, preview_.render(folder_, std::move(path), ReadingTypography(), page, std::nullopt, width));
    }
    TaskHandle<ChapterMeasurement> measureLater(std::string path, bool background) {
        return spawn(main_, preview_.measure(folder_, std::move(path), ReadingTypography(), std::nullopt, background));
    }
    // Must describe the same request as renderLater with no page, or the lookups in waiting() and
    // pending() would miss the job.
    std::string keyOf(const std::string& path, double width = 360) {
        return PublicationPreview::requestKey({folder_, path, ReadingTypography(), std::nullopt, std::nullopt, width});
    }
    static std::string text(const std::optional<Bytes>& bytes) {
        return bytes ? std::string(asText(*bytes)) : std::string("nil");
    }

    // The order matters: the pages refer to the executor and the renderer to both, and members are
    // destroyed in reverse, so the renderer goes first.
    ManualExecutor main_;
    FakePages pages_{main_};
    PublicationPreview preview_{main_, pages_};
    std::filesystem::path folder_ = "/library/Books/0A1B";
};

TEST_F(PublicationPreviewTest, CallersOfOneJobShareOneRendering) {
    auto first = renderLater("ch1.xhtml");
    auto second = renderLater("ch1.xhtml");
    // Starts both requests without moving the clock, so the job is still open when they meet.
    main_.runReady();
    // waiting() counts the callers of a key, pending() holds its job once however many wait.
    EXPECT_EQ(preview_.waiting().at(keyOf("ch1.xhtml")), 2);
    EXPECT_EQ(preview_.pending().size(), 1u);
    main_.run();
    ASSERT_TRUE(first.isDone() && second.isDone());
    EXPECT_EQ(text(first.result()), "png ch1.xhtml 360");
    EXPECT_EQ(text(second.result()), "png ch1.xhtml 360");
    EXPECT_EQ(pages_.made.size(), 1u);
    EXPECT_TRUE(preview_.pending().empty());
    // Both must be cleared when the job ends, or a later request would join a job that is already
    // over.
    EXPECT_TRUE(preview_.waiting().empty());

    // A request after the job ended starts a new job.
    auto later = renderLater("ch1.xhtml");
    main_.run();
    EXPECT_EQ(text(later.result()), "png ch1.xhtml 360");
    EXPECT_EQ(pages_.made.size(), 2u);
}

TEST_F(PublicationPreviewTest, ACancelledCallerBeforeItsTurnSkipsTheJobWithoutAPage) {
    auto front = renderLater("front.xhtml");
    auto skipped = renderLater("skipped.xhtml");
    auto after = renderLater("after.xhtml");
    main_.runReady();
    ASSERT_EQ(pages_.made.size(), 1u);
    // Cancelling takes the caller out of waiting() at once, but the job keeps its place in the
    // queue. When its turn comes it finds no caller left and ends without making a page.
    skipped.cancel();
    main_.runReady();
    EXPECT_FALSE(preview_.waiting().contains(keyOf("skipped.xhtml")));
    EXPECT_TRUE(preview_.pending().contains(keyOf("skipped.xhtml")));  // queued until its turn
    main_.run();
    EXPECT_EQ(text(skipped.result()), "nil");
    EXPECT_EQ(text(front.result()), "png front.xhtml 360");
    EXPECT_EQ(text(after.result()), "png after.xhtml 360");
    ASSERT_EQ(pages_.made.size(), 2u);
    EXPECT_EQ(pages_.made[1]->path, "after.xhtml");
    EXPECT_FALSE(preview_.pending().contains(keyOf("skipped.xhtml")));
    EXPECT_TRUE(preview_.waiting().empty());
}

TEST_F(PublicationPreviewTest, ACallerCancelledMidRenderGetsTheDataAndWidthsAreSeparateJobs) {
    auto narrow = renderLater("ch1.xhtml", 360);
    auto wide = renderLater("ch1.xhtml", 900);
    EXPECT_NE(keyOf("ch1.xhtml", 360), keyOf("ch1.xhtml", 900));
    main_.runReady();
    // Loading ended at 200 ms and the snapshot lasts until 500 ms at the earliest, so 250 ms falls
    // inside it. The wider job is still queued, hence only one page.
    main_.advance(250ms);  // loaded, snapshot under way
    ASSERT_EQ(pages_.made.size(), 1u);
    ASSERT_EQ(pages_.made[0]->snapshotWidths.size(), 1u);
    narrow.cancel();
    main_.runReady();
    EXPECT_FALSE(preview_.waiting().contains(keyOf("ch1.xhtml", 360)));
    main_.run();
    // A rendering under way is finished even when its last caller has cancelled, and that caller
    // still receives the data.
    EXPECT_EQ(text(narrow.result()), "png ch1.xhtml 360");
    EXPECT_EQ(text(wide.result()), "png ch1.xhtml 900");
    EXPECT_EQ(pages_.made.size(), 2u);
}

TEST_F(PublicationPreviewTest, AJobAtTheFrontWaitsForReaderMeasurements) {
    // Long enough that the look at 900 ms falls inside the measurement's load.
    pages_.next.loadTime = 1s;
    auto measurement = measureLater("ch1.xhtml", false);
    auto preview = renderLater("ch2.xhtml");
    main_.runReady();
    EXPECT_EQ(preview_.measuring(), 1);
    main_.advance(900ms);
    ASSERT_EQ(pages_.made.size(), 1u);  // only the measurement's page
    main_.run();
    ASSERT_EQ(pages_.made.size(), 2u);
    ASSERT_TRUE(pages_.made[0]->stoppedAt);
    EXPECT_EQ(preview_.measuring(), 0);
    const auto heldFor = pages_.made[1]->madeAt - *pages_.made[0]->stoppedAt;
    // The preview may not start before the measurement's page was stopped, and must start within
    // 50 ms after it.
    EXPECT_GE(heldFor, 0ms);
    EXPECT_LE(heldFor, 50ms);
    EXPECT_EQ(measurement.result().starts, (std::vector<std::int64_t>{0, 812}));
    EXPECT_EQ(text(preview.result()), "png ch2.xhtml 360");
}

TEST_F(PublicationPreviewTest, ReaderMeasurementsRunInTurn) {
    pages_.next.loadTime = 500ms;
    auto first = measureLater("ch1.xhtml", false);
    auto second = measureLater("ch2.xhtml", false);
    main_.runReady();
    // The count includes the measurement still waiting for its turn, so previews are held back
    // until the whole row of them is done.
    EXPECT_EQ(preview_.measuring(), 2);
    main_.advance(400ms);
    EXPECT_EQ(pages_.made.size(), 1u);
    EXPECT_EQ(preview_.measuring(), 2);
    main_.run();
    ASSERT_EQ(pages_.made.size(), 2u);
    // The second page is made only after the first was stopped; the two never load side by side.
    EXPECT_GE(pages_.made[1]->madeAt, *pages_.made[0]->stoppedAt);
    EXPECT_EQ(preview_.measuring(), 0);
    EXPECT_TRUE(first.isDone() && second.isDone());
    // Measuring pages are paginated with the initial-page and pagination scripts, never light.
    EXPECT_TRUE(pages_.made[0]->setup.paginated);
    EXPECT_TRUE(pages_.made[0]->setup.initialPageScript);
    EXPECT_TRUE(pages_.made[0]->setup.paginationScript);
    EXPECT_FALSE(pages_.made[0]->setup.lightAppearance);
}

TEST_F(PublicationPreviewTest, AHeldBackgroundMeasurementEndsWhenCancelledAndTheQueueGoesOn) {
    pages_.next.loadTime = 1s;
    auto reader = measureLater("reader.xhtml", false);
    auto background = measureLater("background.xhtml", true);
    auto preview = renderLater("after.xhtml");
    main_.runReady();
    main_.advance(300ms);
    // At 300 ms the reader's measurement is still loading, so the background one is cancelled
    // while held back, before it has a page. The queue must then move on to the preview behind it.
    background.cancel();
    main_.run();
    EXPECT_THROW(background.result(), Cancelled);
    EXPECT_EQ(reader.result().starts.size(), 2u);
    EXPECT_EQ(text(preview.result()), "png after.xhtml 360");
    ASSERT_EQ(pages_.made.size(), 2u);
    EXPECT_EQ(pages_.made[1]->path, "after.xhtml");

    // A reader measurement that fails still lowers the count.
    pages_.next.load = LoadOutcome::fails;
    auto failing = measureLater("missing.xhtml", false);
    main_.run();
    // If a failure left the count raised, the renderings queued after it would be held back for
    // good.
    EXPECT_EQ(preview_.measuring(), 0);
    try {
        failing.result();
        ADD_FAILURE() << "a failed load measured";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidText);
    }
}

TEST_F(PublicationPreviewTest, ABackgroundMeasurementWaitsForTheJobBeforeIt) {
    auto preview = renderLater("first.xhtml");
    auto background = measureLater("second.xhtml", true);
    main_.run();
    ASSERT_EQ(pages_.made.size(), 2u);
    EXPECT_EQ(pages_.made[1]->path, "second.xhtml");
    // 200 ms of loading and 300 ms of snapshot, with the default script.
    EXPECT_GE(pages_.made[1]->madeAt, 500ms);  // after the rendering's load and snapshot
    EXPECT_EQ(background.result().starts.size(), 2u);
}

TEST_F(PublicationPreviewTest, NeverReadyImagesAreSnapshottedAfterTwentyChecks) {
    pages_.next.readyAfterChecks = 0;
    auto preview = renderLater("images.xhtml");
    main_.run();
    EXPECT_EQ(text(preview.result()), "png images.xhtml 360");
    const auto& evaluations = pages_.made[0]->evaluations;
    // After 20 checks without a yes the snapshot is taken anyway, so an image that never arrives
    // costs time but not the preview.
    EXPECT_EQ(std::count(evaluations.begin(), evaluations.end(), std::string(preview_scripts::renderReadiness)), 20);
    // The light colours are set before the first check, so they are in place when the snapshot is
    // taken.
    EXPECT_EQ(evaluations.front(), preview_scripts::lightColorScheme);

    pages_.next.readyAfterChecks = 0;
    auto measured = measureLater("images.xhtml", true);
    main_.run();
    // Measuring has the same patience: a page that never reports ready is measured and does not
    // fail.
    EXPECT_EQ(measured.result().starts.size(), 2u);
}

TEST_F(PublicationPreviewTest, APageThatNeverLoadsGivesNothingAfterEightySleeps) {
    pages_.next.load = LoadOutcome::never;
    auto preview = renderLater("stuck.xhtml");
    main_.run();
    EXPECT_EQ(text(preview.result()), "nil");
    ASSERT_TRUE(pages_.made[0]->stoppedAt);
    // Eighty sleeps in 8 seconds make 100 ms each.
    EXPECT_EQ(*pages_.made[0]->stoppedAt, 8s);
    EXPECT_TRUE(pages_.made[0]->snapshotWidths.empty());

    auto measured = measureLater("stuck.xhtml", false);
    main_.run();
    // The same stuck page gives a rendering nil but makes a measurement throw, since a chapter
    // without a measurement cannot be skipped.
    EXPECT_THROW(measured.result(), ImportFailure);
    // Taken as a difference because the clock has run on since the first part of the test.
    EXPECT_EQ(*pages_.made[1]->stoppedAt - pages_.made[1]->madeAt, 8s);

    // A failed load ends the rendering at once, without stopping the page.
    pages_.next.load = LoadOutcome::fails;
    auto failed = renderLater("missing.xhtml");
    main_.run();
    EXPECT_EQ(text(failed.result()), "nil");
    EXPECT_FALSE(pages_.made[2]->stoppedAt);
}

TEST_F(PublicationPreviewTest, PagesCarryTheScriptsTheirRequestNeeds) {
    // Three kinds of request: the beginning of a flowing chapter, page 3 of the same chapter, and
    // a page with a fixed box. The first two share a path but not a key, so they are separate
    // jobs.
    auto opening = renderLater("ch1.xhtml");
    auto paged = renderLater("ch1.xhtml", 360, 3);
    auto fixed = spawn(main_, preview_.render(folder_, "p1.xhtml", ReadingTypography(), std::nullopt,
                                              FixedPageLayout{600, 800, PagePlacement::left}, 900));
    main_.run();
    ASSERT_EQ(pages_.made.size(), 3u);
    const OffscreenPageSetup& first = pages_.made[0]->setup;
    EXPECT_FALSE(first.paginated || first.initialPageScript || first.paginationScript);
    EXPECT_TRUE(first.lightAppearance);
    EXPECT_TRUE(pages_.made[0]->shownPages.empty());
    const OffscreenPageSetup& second = pages_.made[1]->setup;
    EXPECT_TRUE(second.paginated && second.initialPageScript && second.paginationScript);
    // The page number is passed on as it was asked for.
    EXPECT_EQ(pages_.made[1]->shownPages, std::vector<std::int64_t>{3});
    const OffscreenPageSetup& third = pages_.made[2]->setup;
    // A fixed box needs the initial-page script but no pagination, since the box already is the
    // page.
    EXPECT_TRUE(third.initialPageScript);
    EXPECT_FALSE(third.paginated || third.paginationScript);
    EXPECT_EQ(pages_.made[2]->snapshotWidths, std::vector<double>{900});
}

TEST_F(PublicationPreviewTest, MeasurementAnswersFollowTheMessageRules) {
    struct Case {
        const char* answer;
        std::optional<std::size_t> headings;  // absent: invalidText
    };
    // An entry in "headings" that is no object spoils the whole answer, while an object with a
    // missing or wrongly typed level is merely skipped: of the four headings in the last case two
    // remain. A start that is not whole, such as 1.5, rejects the answer as well.
    const Case cases[] = {
        {R"({"starts":[],"headings":[]})", std::nullopt},
        {R"({"starts":[0,400]})", std::nullopt},
        {R"({"starts":[0,1.5],"headings":[]})", std::nullopt},
        {R"({"starts":[0],"headings":[1]})", std::nullopt},
        {R"([0,400])", std::nullopt},
        {R"(null)", std::nullopt},
        {R"({"starts":[0,400],"headings":[
            {"title":"One","level":1,"page":0,"anchor":"a"},
            {"title":"No level","page":0,"anchor":"b"},
            {"title":"Text level","level":"2","page":1,"anchor":"c"},
            {"title":"Two","level":2,"page":1,"anchor":"d"}]})",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Set before the request, because the page copies its script when it is made.
        pages_.next.measureAnswer = Json::parse(c.answer);
        auto measured = measureLater("ch1.xhtml", true);
        main_.run();
        if (!c.headings) {
            try {
                measured.result();
                ADD_FAILURE() << "measured";
            } catch (const ImportFailure& failure) {
                EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidText);
            }
            continue;
        }
        ChapterMeasurement measurement = measured.result();
        ASSERT_EQ(measurement.headings.size(), *c.headings);
        // The headings that remain keep their order, and their pages still count from the
        // beginning of the chapter.
        EXPECT_EQ(measurement.headings[0], (ContentsEntry{"One", 1, 0, "a"}));
        EXPECT_EQ(measurement.headings[1], (ContentsEntry{"Two", 2, 1, "d"}));
    }
    EXPECT_TRUE(pages_.made.back()->stoppedAt);

    // A measuring script that throws is passed on as it is, and the page is stopped.
    pages_.next.measureThrows = true;
    auto throwing = measureLater("ch1.xhtml", false);
    main_.run();
    EXPECT_THROW(throwing.result(), FakeEvaluationError);
    // The page is stopped even though the measuring ended in an exception.
    EXPECT_TRUE(pages_.made.back()->stoppedAt);
}

// The key's bytes, pinned: previews and covers of one request meet under it.
TEST(PublicationPreviewKeyTest, RequestKeysAreStable) {
    using Request = PublicationPreview::RenderRequest;
    // The folder ends in a slash here, yet the keys hold a single one between folder and chapter.
    const std::filesystem::path folder = "/home/ann/Library/Books/6F9619FF-8B86-D011-B42D-00C04FC964FF/";
    // A missing page is written as -1, which after the separating hyphen gives "--1". The width
    // always has a decimal, and a default typography is an empty object.
    EXPECT_EQ(PublicationPreview::requestKey(
                  Request{folder, "OEBPS/ch1.xhtml", ReadingTypography(), std::nullopt, std::nullopt, 360}),
              "/home/ann/Library/Books/6F9619FF-8B86-D011-B42D-00C04FC964FF/OEBPS/ch1.xhtml--1-360.0-{}-reflowable");
    EXPECT_EQ(PublicationPreview::requestKey(
                  Request{folder, "index.html", ReadingTypography("Georgia", 22), 4, std::nullopt, 900}),
              "/home/ann/Library/Books/6F9619FF-8B86-D011-B42D-00C04FC964FF/index.html-4-900.0-"
              "{\"fontFamily\":\"Georgia\",\"fontSize\":22}-reflowable");
    // Page 0 differs from no page at all, and a typography without a font family leaves that key
    // out. The box adds its size and placement, with fractions kept.
    EXPECT_EQ(PublicationPreview::requestKey(Request{folder, "p.xhtml", ReadingTypography(std::nullopt, 17.5), 0,
                                                     FixedPageLayout{600, 800.5, PagePlacement::right}, 360.5}),
              "/home/ann/Library/Books/6F9619FF-8B86-D011-B42D-00C04FC964FF/p.xhtml-0-360.5-{\"fontSize\":17.5}"
              "-fixed(600.0x800.5,right)");
    // Absent and present boxes, and different boxes, never meet.
    const Request plain{folder, "p.xhtml", ReadingTypography(), 0, std::nullopt, 360};
    // Copied and changed in one field at a time, so a differing key can only come from the box or,
    // in the last step, from its placement.
    Request boxed = plain;
    boxed.fixedLayout = FixedPageLayout{600, 800, PagePlacement::automatic};
    Request otherBox = boxed;
    otherBox.fixedLayout->placement = PagePlacement::center;
    EXPECT_NE(PublicationPreview::requestKey(plain), PublicationPreview::requestKey(boxed));
    EXPECT_NE(PublicationPreview::requestKey(boxed), PublicationPreview::requestKey(otherBox));
}

}  // namespace
}  // namespace quillary::document_import::publication_preview_test
