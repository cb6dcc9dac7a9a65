#pragma once

// A thickness scrubber as the reader lays it, for the GUI tests: a 100-page drawn PDF in a real
// library worker (its page previews fill the bubble), the page image of the spread on screen with
// the book's edges drawn beside it, and the scrubber over that page area, in a shown window.

#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/page_turn/book_edge_layers.h"
#include "app/page_turn/page_textures.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "app/page_turn/thickness_scrubber_view.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/settings/user_defaults.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::testing {

// The page of the spread on screen and the edges beside it, drawn as the host draws them.
class ScrubbedPage : public Gtk::Widget {
public:
    ScrubbedPage(const ReaderThickness::Layout& layout, SharedPageImage page) : layout_(layout) {
        texture_ = textureOf(page);
        edges_.update(layout_, false);
    }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        const GdkRGBA ground{0.96f, 0.96f, 0.96f, 1};
        const graphene_rect_t all =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
        gtk_snapshot_append_color(snapshot->gobj(), &ground, &all);
        const GraphicsRect& paper = layout_.paper;
        const graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(static_cast<float>(paper.x), static_cast<float>(paper.y),
                               static_cast<float>(paper.width), static_cast<float>(paper.height));
        gtk_snapshot_append_texture(snapshot->gobj(), texture_->gobj(), &bounds);
        edges_.appendTo(snapshot->gobj(), get_width(), get_height());
    }

private:
    ReaderThickness::Layout layout_;
    Glib::RefPtr<Gdk::Texture> texture_;
    BookEdgeLayers edges_;
};

class ScrubbedBook {
public:
    static constexpr int pageCount = 100;
    static constexpr int width = 640;
    static constexpr int height = 660;
    static constexpr std::int64_t shownPage = 10;

    // A single-page layout showing page 10: the paper at 100…500 × 50…610, a 20-point block of
    // the 89 later pages on its right; no block before it (single pages draw only the after side).
    static ReaderThickness::Layout layout() {
        return ReaderThickness::Layout{{0, 0, 620, 660}, {100, 50, 400, 560}, 0, 20, std::nullopt};
    }

    ScrubbedBook() {
        ui::testing::useDisplay();
        document_import::PagePreviewCache::installShared(cache_);
        book_.id = UUID::random();
        book_.format = catalog::BookFormat::pdf;
        book_.pageCount = pageCount;
        std::vector<test_support::DrawnPDFPage> pages;
        for (int page = 0; page < pageCount; ++page) {
            pages.push_back(test_support::DrawnPDFPage(300, 417)
                                .filled({0.9 - 0.008 * page, 0.5, 0.1 + 0.008 * page})
                                .saying(std::to_string(page + 1)));
        }
        std::filesystem::create_directories(worker_.storedFile(book_).parent_path());
        test_support::writeDrawnPDF(worker_.storedFile(book_), pages);
        cache_->openBook(book_.id);
    }
    ~ScrubbedBook() {
        if (window_) window_->destroy();
        ui::testing::runFor(std::chrono::milliseconds(20));
        document_import::PagePreviewCache::installShared(std::make_shared<document_import::PagePreviewCache>());
    }
    ScrubbedBook(const ScrubbedBook&) = delete;
    ScrubbedBook& operator=(const ScrubbedBook&) = delete;

    ThicknessScrubber::Values values() const {
        ThicknessScrubber::Values v;
        v.layout = layout();
        v.size = {width, height};
        v.visible = {shownPage};
        v.total = pageCount;
        v.book = book_;
        return v;
    }

    // The window with the page, its edges and the scrubber over them, shown.
    ThicknessScrubberView& show() {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(width, height);
        window_->set_resizable(false);
        auto* overlay = Gtk::make_managed<Gtk::Overlay>();
        auto* page = Gtk::make_managed<ScrubbedPage>(layout(), bookPage(400, 560, {1, 1, 0.97, 1}, {0.8, 0.1, 0.1, 1}));
        page->set_size_request(width, height);
        overlay->set_child(*page);
        ThicknessScrubber::Actions actions;
        actions.select = [this](std::int64_t selected) { selected_.push_back(selected); };
        actions.turn = [this](bool forward) { turned_.push_back(forward); };
        scrubber_ =
            Gtk::make_managed<ThicknessScrubberView>(values(), actions, reader::workerPagePreviews(worker_), main_);
        overlay->add_overlay(*scrubber_);
        window_->set_child(*overlay);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([this] {
            return scrubber_->get_width() == width &&
                   scrubber_->edgeArea(ThicknessScrubber::Side::right).get_width() > 0;
        }));
        return *scrubber_;
    }

    Gtk::Window& window() { return *window_; }
    const std::vector<std::int64_t>& selected() const { return selected_; }
    const std::vector<bool>& turned() const { return turned_; }

    // The bubble's thumbnail shows the preview of `page`.
    bool bubbleShowsPreviewOf(std::int64_t page) {
        return ui::testing::runUntil(
            [&] {
                auto& preview = scrubber_->bubblePreview();
                return scrubber_->bubble().get_mapped() && preview.model().pageIndex() == page &&
                       preview.model().image().has_value();
            },
            std::chrono::seconds(30));
    }

    // Keeps the window in QUILLARY_SCREENSHOTS when that names a folder.
    void keep(const char* name) {
        const char* folder = std::getenv("QUILLARY_SCREENSHOTS");
        if (!folder) return;
        std::filesystem::create_directories(folder);
        // Two frames, so the children laid out by the last change are drawn.
        ui::testing::runFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, std::filesystem::path(folder) / name));
    }

private:
    test_support::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "settings.json"};
    GLibMainExecutor main_;
    document_import::LibraryFileWorker worker_{
        folder_.path() / "Library", std::make_shared<document_import::RecordingDocumentServices>(), defaults_, main_};
    std::shared_ptr<document_import::PagePreviewCache> cache_ = std::make_shared<document_import::PagePreviewCache>();
    catalog::Book book_;
    std::unique_ptr<Gtk::Window> window_;
    ThicknessScrubberView* scrubber_ = nullptr;
    std::vector<std::int64_t> selected_;
    std::vector<bool> turned_;
};

}  // namespace quillary::page_turn::testing
