// The reader's chrome widgets on a real window under the virtual display: the preview strip over
// the real worker's previews of a cairo-drawn book, and the offer banner. QUILLARY_SCREENSHOTS
// names a folder to keep their screenshots in.

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/reader/widgets/page_preview_strip_view.h"
#include "app/reader/widgets/reader_offer_view.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/settings/user_defaults.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader::reader_chrome_view_test {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::ReadingDirection;
using document_import::PagePreviewCache;
using test_support::DrawnPDFPage;

constexpr int pageCount = 20;

std::optional<fs::path> screenshotFolder() {
    const char* kept = std::getenv("QUILLARY_SCREENSHOTS");
    if (!kept) return std::nullopt;
    fs::create_directories(kept);
    return fs::path(kept);
}

class ReaderChromeViewTest : public ::testing::Test {
protected:
    ReaderChromeViewTest() {
        ui::testing::useDisplay();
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
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(700, 140);
    }
    ~ReaderChromeViewTest() override {
        window_->destroy();
        PagePreviewCache::installShared(std::make_shared<PagePreviewCache>());
    }

    test_support::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "settings.json"};
    GLibMainExecutor main_;
    document_import::LibraryFileWorker worker_{
        folder_.path() / "Library", std::make_shared<document_import::RecordingDocumentServices>(), defaults_, main_};
    std::shared_ptr<PagePreviewCache> cache_ = std::make_shared<PagePreviewCache>();
    Book book_;
    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(ReaderChromeViewTest, TheStripFillsItsThumbnailsAndStepsThroughItsActions) {
    std::vector<std::int64_t> selected;
    int nexts = 0;
    PagePreviewStripModel::Actions actions;
    actions.next = [&] { ++nexts; };
    actions.select = [&](std::int64_t page) { selected.push_back(page); };
    auto* strip = Gtk::make_managed<PagePreviewStripView>(
        workerPagePreviews(worker_), main_, book_,
        PagePreviewStripModel::Values{pageCount, 19, ReadingDirection::leftToRight, true, false}, actions);
    window_->set_child(*strip);
    window_->present();

    auto* track = dynamic_cast<PagePreviewTrack*>(ui::testing::findByName(*window_, "pagePreviewTrack"));
    ASSERT_TRUE(track);
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            if (track->thumbnails().size() != pageCount || !track->marker().image()) return false;
            for (const auto& thumbnail : track->thumbnails()) {
                if (!thumbnail->image()) return false;
            }
            return true;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(track->layout().pages.front(), 0);
    EXPECT_EQ(track->layout().pages.back(), 19);
    EXPECT_EQ(track->layout().markerX, track->get_width() - PagePreviewStripLayout::markerWidth);

    auto* position = dynamic_cast<Gtk::Label*>(ui::testing::findByName(*window_, "pagePreviewPosition"));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->get_text(), "Page 20 of 20");
    EXPECT_EQ(track->get_accessible_role(), Gtk::Accessible::Role::SLIDER);

    // The keyboard's adjustments stay within the book.
    EXPECT_TRUE(ui::testing::pressKey(*track, "Right"));
    EXPECT_TRUE(ui::testing::pressKey(*track, "Left"));
    EXPECT_EQ(selected, (std::vector<std::int64_t>{19, 18}));

    auto* previous = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*window_, "pageStepPrevious"));
    auto* next = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*window_, "pageStepNext"));
    ASSERT_TRUE(previous && next);
    EXPECT_TRUE(previous->get_sensitive());
    EXPECT_FALSE(next->get_sensitive());
    strip->update(book_, {pageCount, 3, ReadingDirection::leftToRight, true, true});
    next = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*window_, "pageStepNext"));
    ASSERT_TRUE(next);
    g_signal_emit_by_name(next->gobj(), "clicked");
    EXPECT_EQ(nexts, 1);
    EXPECT_EQ(position->get_text(), "Page 4 of 20");
    ASSERT_TRUE(
        ui::testing::runUntil([&] { return static_cast<bool>(track->marker().image()); }, std::chrono::seconds(30)));

    if (const auto folder = screenshotFolder()) {
        ui::testing::runFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / "preview-strip.png"));
    }
}

TEST_F(ReaderChromeViewTest, OffersShowTheirTextsAndRebuildOnlyForNewOnes) {
    int accepted = 0;
    int declined = 0;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin_top(12);
    const ReaderOffer offers[] = {
        {"Back to Page 12", "arrow.uturn.backward", "Stay Here", [&] { ++accepted; }, [&] { ++declined; }},
        {"Mark as Finished", "checkmark.seal", "Not Now", [&] { ++accepted; }, [&] { ++declined; }},
        {"Continue at Page 40 from Another Device", "icloud.and.arrow.down", "Stay Here", [&] { ++accepted; },
         [&] { ++declined; }},
    };
    std::vector<ReaderOfferView*> views;
    for (const ReaderOffer& offer : offers) {
        views.push_back(Gtk::make_managed<ReaderOfferView>(offer));
        box->append(*views.back());
    }
    window_->set_default_size(520, 220);
    window_->set_child(*box);
    window_->present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return views.back()->get_width() > 0; }));

    auto* accept = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*views[0], "readerOffer.accept"));
    auto* decline = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*views[0], "readerOffer.decline"));
    ASSERT_TRUE(accept && decline);
    g_signal_emit_by_name(accept->gobj(), "clicked");
    g_signal_emit_by_name(decline->gobj(), "clicked");
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(declined, 1);

    // Equal texts with new actions: the new actions are used, nothing is rebuilt.
    int replaced = 0;
    views[0]->update({offers[0].title, offers[0].systemImage, offers[0].declineLabel, [&] { ++replaced; }, {}});
    EXPECT_EQ(views[0]->rebuildCount(), 1);
    g_signal_emit_by_name(accept->gobj(), "clicked");
    EXPECT_EQ(replaced, 1);
    views[0]->update(offers[1]);
    EXPECT_EQ(views[0]->rebuildCount(), 2);
    views[0]->update(offers[0]);

    if (const auto folder = screenshotFolder()) {
        ui::testing::runFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / "reader-offers.png"));
    }
}

}  // namespace
}  // namespace quillary::reader::reader_chrome_view_test
