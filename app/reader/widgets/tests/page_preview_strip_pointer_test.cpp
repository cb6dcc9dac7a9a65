// The preview strip scrubbed by a real pointer under the virtual display (xdotool through the X
// test extension): a press on one thumbnail, a drag across the track and a release report the
// scrub's begin and end once each, select the pages passed over, and leave the page under the
// release selected, in both reading directions. The strip shows the real worker's previews of a
// cairo-drawn book; the reader's part (passing the selected page back) is played by the test.
// QUILLARY_SCREENSHOTS names a folder to keep the scrubbed strip in.

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/reader/widgets/page_preview_strip_view.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/settings/user_defaults.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::reader::page_preview_strip_pointer_test {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::ReadingDirection;
using document_import::PagePreviewCache;
using test_support::DrawnPDFPage;
using namespace std::chrono_literals;

constexpr int pageCount = 20;
constexpr std::chrono::milliseconds patience = std::chrono::minutes(2);

struct Scrub {
    const char* name;
    ReadingDirection direction;
    std::int64_t startPage;
    std::vector<int> slots;  // pressed on the first, moved through the rest, released on the last
    std::int64_t pressedPage;
    std::int64_t releasedPage;
};
void PrintTo(const Scrub& scrub, std::ostream* out) { *out << scrub.name; }

class StripPointerTest : public ::testing::TestWithParam<Scrub> {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "xdotool needs an X display";
        PagePreviewCache::installShared(cache_);
        book_.id = UUID::random();
        book_.format = catalog::BookFormat::pdf;
        book_.pageCount = pageCount;
        std::vector<DrawnPDFPage> pages;
        for (int page = 0; page < pageCount; ++page) {
            pages.push_back(DrawnPDFPage(300, 400)
                                .filled({0.2 + 0.03 * page, 0.4, 0.9 - 0.03 * page})
                                .saying(std::to_string(page + 1)));
        }
        fs::create_directories(worker_.storedFile(book_).parent_path());
        test_support::writeDrawnPDF(worker_.storedFile(book_), pages);
        cache_->openBook(book_.id);
    }

    void TearDown() override {
        pointer_.reset();
        if (window_) window_->destroy();
        ui::testing::runFor(20ms);
        PagePreviewCache::installShared(std::make_shared<PagePreviewCache>());
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    // The strip on a shown window at `page`, its thumbnails filled in. The reader passes every
    // selected page back, as the strip expects.
    void show(ReadingDirection direction, std::int64_t page) {
        values_ = {pageCount, page, direction, true, true};
        PagePreviewStripModel::Actions actions;
        actions.touchChanged = [this](bool began) { events_.push_back(began ? "begin" : "end"); };
        actions.select = [this](std::int64_t selected) {
            events_.push_back("select " + std::to_string(selected));
            values_.page = selected;
            strip_->update(book_, values_);
        };
        strip_ = Gtk::make_managed<PagePreviewStripView>(workerPagePreviews(worker_), main_, book_, values_, actions);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_resizable(false);
        window_->set_default_size(700, 140);
        window_->set_child(*strip_);
        window_->present();
        track_ = dynamic_cast<PagePreviewTrack*>(ui::testing::findByName(*window_, "pagePreviewTrack"));
        ASSERT_TRUE(track_);
        ASSERT_TRUE(ui::testing::runUntil(
            [&] {
                if (!track_->get_mapped() || track_->thumbnails().size() != pageCount || !track_->marker().image())
                    return false;
                for (const auto& thumbnail : track_->thumbnails()) {
                    if (!thumbnail->image()) return false;
                }
                return true;
            },
            patience));
        pointer_ = std::make_unique<ui::testing::XdotoolPointer>(*track_);
    }

    // The middle of a thumbnail's slot in the track.
    std::pair<double, double> slotMiddle(int slot) const {
        return {track_->layout().slotWidth * (slot + 0.5), track_->get_height() / 2.0};
    }

    test_support::TemporaryFolder folder_{"quillary-strip-pointer"};
    UserDefaults defaults_{folder_.path() / "settings.json"};
    GLibMainExecutor main_;
    document_import::LibraryFileWorker worker_{
        folder_.path() / "Library", std::make_shared<document_import::RecordingDocumentServices>(), defaults_, main_};
    std::shared_ptr<PagePreviewCache> cache_ = std::make_shared<PagePreviewCache>();
    Book book_;
    PagePreviewStripModel::Values values_;
    std::vector<std::string> events_;
    PagePreviewStripView* strip_ = nullptr;
    PagePreviewTrack* track_ = nullptr;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<ui::testing::XdotoolPointer> pointer_;
};

TEST_P(StripPointerTest, ADragScrubsToThePageUnderTheRelease) {
    const Scrub& scrub = GetParam();
    show(scrub.direction, scrub.startPage);
    ASSERT_EQ(track_->layout().pages.size(), std::size_t(pageCount));
    ASSERT_GT(track_->layout().slotWidth, 20);

    const auto [startX, y] = slotMiddle(scrub.slots.front());
    pointer_->moveTo(startX - 4, y);
    // The press alone begins the scrub and selects the page under it.
    pointer_->press({{startX, y}});
    ASSERT_TRUE(ui::testing::runUntil([&] { return events_.size() >= 2; }, patience));
    EXPECT_EQ(events_, (std::vector<std::string>{"begin", "select " + std::to_string(scrub.pressedPage)}));
    EXPECT_TRUE(strip_->model().touchBegan());

    std::string moves;
    for (std::size_t i = 1; i < scrub.slots.size(); ++i) {
        const auto [x, slotY] = slotMiddle(scrub.slots[i]);
        moves += (moves.empty() ? "" : " ") + pointer_->to(x, slotY);
    }
    ui::testing::xdotool(moves);
    const std::string last = "select " + std::to_string(scrub.releasedPage);
    ASSERT_TRUE(ui::testing::runUntil([&] { return events_.back() == last; }, patience));
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        fs::create_directories(kept);
        ui::testing::runUntil([&] { return static_cast<bool>(track_->marker().image()); }, patience);
        ui::testing::runFor(100ms);
        EXPECT_TRUE(
            ui::testing::renderToPNG(*window_, fs::path(kept) / (std::string("strip-scrub-") + scrub.name + ".png")));
    }
    pointer_->release();
    ASSERT_TRUE(ui::testing::runUntil([&] { return events_.back() == "end"; }, patience));
    ui::testing::runFor(50ms);

    // One begin first and one end last; between them only selections, each of a new page, the
    // last one the page under the release.
    ASSERT_GE(events_.size(), 4u);
    EXPECT_EQ(events_.front(), "begin");
    EXPECT_EQ(events_.back(), "end");
    EXPECT_EQ(events_[events_.size() - 2], last);
    for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
        EXPECT_EQ(events_[i].rfind("select ", 0), 0u) << events_[i];
        if (i > 1) {
            EXPECT_NE(events_[i], events_[i - 1]);
        }
    }
    EXPECT_FALSE(strip_->model().touchBegan());
    EXPECT_EQ(strip_->model().values().page, scrub.releasedPage);
    auto* position = dynamic_cast<Gtk::Label*>(ui::testing::findByName(*window_, "pagePreviewPosition"));
    ASSERT_TRUE(position);
    EXPECT_EQ(std::string(position->get_text()), "Page " + std::to_string(scrub.releasedPage + 1) + " of 20");
}

// Slots count from the track's leading (left) edge: right to left, slot k shows page 19 − k.
INSTANTIATE_TEST_SUITE_P(
    Directions, StripPointerTest,
    ::testing::Values(Scrub{"LeftToRight", ReadingDirection::leftToRight, 0, {2, 6, 10, 15}, 2, 15},
                      Scrub{"RightToLeft", ReadingDirection::rightToLeft, 0, {3, 9, 14, 17}, 16, 2}),
    [](const ::testing::TestParamInfo<Scrub>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillary::reader::page_preview_strip_pointer_test
