// The reader screen's commands in a real window over the real store: a search hit highlighted on
// the paged PDF's paper, the find-in-book command of the window, the typography and details
// sheets, the print choice and the delete alert (AdwMessageDialog), each found by name.
// QUILLARY_SCREENSHOTS names a folder to keep reader-search-hit.png, reader-print-choice.png and
// reader-delete-alert.png in.

#include <gtest/gtest.h>

#include <adwaita.h>

#include <cairo.h>

#include <cstdlib>

#include "app/common/automation/focused_commands.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/pdf_reader_surface_view.h"
#include "app/reader/widgets/reader_screen.h"
#include "app/reader/widgets/tests/reader_screen_fixture.h"
#include "platform/graphics/page_image.h"
#include "platform/ui/focused_values.h"

namespace quillary::reader::testing {
namespace {

using namespace std::chrono_literals;

// Drives the reader's commands through a presented screen and checks what reaches the model's
// state, the drawn page, the dialogs and the store. Each test calls open(), which writes the book,
// saves its catalog again if pages are hidden or an account is bound, loads the store and presents
// the screen, in that order. Model changes run through runAsJobNow, and results that come later
// are awaited with runUntil, so pixels are counted once the right page is up. mode_ must be set
// before open(), and model() works only after it, because reader_ is null until then.
class ReaderCommandsViewTest : public ReaderScreenTest {
protected:
    // A reader over a paged book of `pages` in a tall window, so one page shows at a time.
    ReaderScreen& open(int pages, std::set<std::int64_t> hidden = {}, bool accountBound = false) {
        // writeBook already saves a plain catalog; the block below saves a second one with the
        // hidden pages or the account. That has to happen before loadStore() for the store to load
        // the changed book.
        catalog::Book book = writeBook(pages, mode_);
        if (!hidden.empty() || accountBound) {
            catalog::Catalog catalog;
            book.hiddenPages = std::move(hidden);
            catalog.addBook(book);
            // Bound to an account once, sync off now.
            if (accountBound) {
                catalog.syncState = catalog::LibrarySyncState();
                catalog.syncState->accountID = "account-1";
            }
            catalog::CatalogDatabase(root_).save(catalog);
        }
        loadStore();
        reader_ = presentScreen(
            book, 600, 900, [](bool) {}, [this] { ++dismissals_; });
        EXPECT_TRUE(reader_);
        // The find-in-book test reads its command from these shared values, so they are told here
        // which window is active.
        ui::FocusedValues::shared().windowActivated(window_.get());
        // In pages mode the first paper must be presented; in scroll mode there is no paper to
        // wait for, so the drawing of page 0 stands for readiness.
        if (mode_ == catalog::ReadingDisplayMode::pages) {
            EXPECT_TRUE(ui::testing::runUntil([&] { return paperShown(); }, 20s));
        } else {
            EXPECT_TRUE(
                ui::testing::runUntil([&] { return reader_->pdfView() && reader_->pdfView()->hasDrawing(0); }, 20s));
        }
        return *reader_;
    }

    ReaderView& model() { return reader_->model(); }

    // The paper of the position shown is on screen and no turn is under way.
    bool paperShown() {
        // The paged view, its PDF view and the coordinator may each still be absent while the
        // screen loads, so they are checked before use and count as not shown.
        PDFReaderSurfaceView* view = reader_->pagedView();
        if (!view || !view->pdfView() || !view->bridge().coordinator()) return false;
        PDFReaderCoordinator& coordinator = *view->bridge().coordinator();
        const std::optional<PDFPaperRequest> request = coordinator.paperRequest(*view->pdfView());
        const SharedPageImage paper = coordinator.paperFor(request);
        // The images are compared by pointer, so a paper left over from an earlier request does
        // not pass even if it looks the same.
        return paper && view->hostView()->host().presentedImage == paper && !view->hostView()->host().isHolding();
    }
    SharedPageImage presentedPaper() { return reader_->pagedView()->hostView()->host().presentedImage; }

    std::vector<catalog::TextSearchHit> find(const std::string& query) {
        // The search runs as a task on the main loop, with the model's hidden pages passed along;
        // result() is read once the loop has been turned until the task is done.
        auto found = spawn(main_, model().search().search(query, model().hiddenPagesForLoad()));
        EXPECT_TRUE(ui::testing::runUntil([&] { return found.isDone(); }, 20s));
        return found.result();
    }

    // The share of the mark's area (page space, the page filling the paper) that the paper draws
    // yellow: red and green high, blue low (the page is pale, its words black).
    static double yellowShare(const SharedPageImage& paper, const PDFSearchMark& mark) {
        // The count covers the whole paper, not just the mark's rectangle, so yellow drawn
        // elsewhere raises the share and it can exceed 1.
        std::int64_t yellow = 0;
        for (int y = 0; y < paper->height(); ++y) {
            for (int x = 0; x < paper->width(); ++x) {
                const ImageSurface::Pixel pixel = paper->pixel(x, y);
                if (pixel.red > 170 && pixel.green > 150 && pixel.blue < 140) ++yellow;
            }
        }
        // Scales the mark from the 300 × 400 page that writeBook draws to the paper's pixels. On a
        // 600 × 800 paper a 60 × 20 mark covers 60 × 20 × 2 × 2 = 4800 pixels.
        const double area = mark.width * mark.height * paper->width() / 300 * paper->height() / 400;
        return double(yellow) / area;
    }

    // The message dialog shown over the window, when there is one.
    static Gtk::Window* alert() { return ui::testing::shownWindowNamed("alert"); }

    static std::string responseLabel(Gtk::Window& dialog, int index) {
        const std::string id = "response" + std::to_string(index);
        // The reader's dialogs number their responses from 0 in the order shown, so index 2 asks
        // for "response2". A null label becomes an empty string, which fails the comparison
        // instead of crashing.
        const char* label = adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(dialog.gobj()), id.c_str());
        return label ? label : "";
    }

    void keep(Gtk::Window& window, const char* name) {
        if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) {
            EXPECT_TRUE(ui::testing::renderToPNG(window, fs::path(folder) / name));
        }
    }

    // The pixels of the window drawn yellow (as yellowShare counts them).
    int yellowPixels() {
        const fs::path file = folder_.path() / "window.png";
        // A window that could not be rendered gives -1, which fails both the check for zero and
        // the check for more than 400.
        if (!ui::testing::renderToPNG(*window_, file)) return -1;
        cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
        int yellow = 0;
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
                // Rows are found by the stride, since cairo may pad a row beyond its width times
                // four bytes.
                const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                                         y * cairo_image_surface_get_stride(surface));
                for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
                    const std::uint32_t pixel = row[x];
                    // Cairo keeps a pixel as a native 32-bit value with red in bits 16 to 23,
                    // green in 8 to 15 and blue in 0 to 7. The page's own fill is about 230, 230,
                    // 204, so its blue is too high to count.
                    if (((pixel >> 16) & 0xFF) > 170 && ((pixel >> 8) & 0xFF) > 150 && (pixel & 0xFF) < 140) ++yellow;
                }
            }
        }
        cairo_surface_destroy(surface);
        return yellow;
    }

    catalog::ReadingDisplayMode mode_ = catalog::ReadingDisplayMode::pages;
    // Points at the screen inside window_ and owns nothing; it must not be used after TearDown has
    // let the window go.
    ReaderScreen* reader_ = nullptr;
    int dismissals_ = 0;
};

TEST_F(ReaderCommandsViewTest, ASearchHitOnAPDFPageShowsItsHighlight) {
    ReaderScreen& reader = open(12);
    ASSERT_TRUE(ui::testing::runUntil([&] { return model().search().available().get() == true; }, 20s));
    // Of the twelve pages just one says "Page 7", whereas "Page 1" also begins the text of pages
    // 10, 11 and 12.
    const std::vector<catalog::TextSearchHit> hits = find("Page 7");
    ASSERT_EQ(hits.size(), 1u);

    runAsJobNow(main_, [&] { model().selectSearchHit(hits[0], "Page 7"); });
    // Pages count from zero, so the page that says 7 is at index 6.
    ASSERT_EQ(model().state().page, 6);
    ASSERT_EQ(model().state().paperMarks.size(), 1u);
    const PDFSearchMark mark = model().state().paperMarks.front();
    // Two things must hold together: the request now carries marks, and the image on screen is the
    // one made for that request. Either alone could be met while the plain paper is still up.
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            if (!paperShown()) return false;
            const std::optional<PDFPaperRequest> request =
                reader.pagedView()->bridge().coordinator()->paperRequest(*reader.pagedView()->pdfView());
            return request && !request->marks.empty();
        },
        20s));
    // The words printed over the mark take some of its yellow away, hence a lower bound of one
    // half; the upper bound catches a highlight larger than the mark.
    EXPECT_GT(yellowShare(presentedPaper(), mark), 0.5);
    EXPECT_LT(yellowShare(presentedPaper(), mark), 1.2);
    ui::testing::runFor(200ms);
    keep(*window_, "reader-search-hit.png");

    // A new query clears the marks and the paper shows the page plain again.
    runAsJobNow(main_, [&] { model().clearSearchMarks(); });
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            if (!paperShown()) return false;
            const std::optional<PDFPaperRequest> request =
                reader.pagedView()->bridge().coordinator()->paperRequest(*reader.pagedView()->pdfView());
            return request && request->marks.empty();
        },
        20s));
    // Exactly zero can be asked for, because the pale fill and the black words both fall outside
    // the yellow thresholds.
    EXPECT_EQ(yellowShare(presentedPaper(), mark), 0);
}

TEST_F(ReaderCommandsViewTest, ASearchHitOnAScrollingPDFPageShowsItsHighlight) {
    // Set before open(), which passes it to writeBook and picks by it what to wait for.
    mode_ = catalog::ReadingDisplayMode::scroll;
    ReaderScreen& reader = open(12);
    ASSERT_TRUE(ui::testing::runUntil([&] { return model().search().available().get() == true; }, 20s));
    const std::vector<catalog::TextSearchHit> hits = find("Page 7");
    ASSERT_EQ(hits.size(), 1u);
    // A baseline for the whole window: nothing else in it is yellow, so what is counted later
    // comes from the mark.
    EXPECT_EQ(yellowPixels(), 0);

    runAsJobNow(main_, [&] { model().selectSearchHit(hits[0], "Page 7"); });
    PagePDFView* view = reader.pdfView();
    ASSERT_TRUE(view);
    ASSERT_EQ(model().state().paperMarks.size(), 1u);
    // The marks reach the view within the job itself; scrolling to page 6 and drawing it take
    // longer and are awaited next.
    EXPECT_EQ(view->searchMarks(), model().state().paperMarks);
    ASSERT_TRUE(ui::testing::runUntil([&] { return view->currentPage() == 6 && view->hasDrawing(6); }, 20s));
    ui::testing::runFor(100ms);
    // The mark is about 60 × 20 points of the page at the view's scale.
    EXPECT_GT(yellowPixels(), 400);
    keep(*window_, "reader-search-hit-scroll.png");

    runAsJobNow(main_, [&] { model().clearSearchMarks(); });
    EXPECT_TRUE(view->searchMarks().empty());
    ui::testing::runFor(100ms);
    EXPECT_EQ(yellowPixels(), 0);
}

TEST_F(ReaderCommandsViewTest, FindInBookIsPublishedForTheWindowAndOpensTheFocusedSearch) {
    open(4);
    ASSERT_TRUE(ui::testing::runUntil([&] { return model().search().available().get() == true; }, 20s));
    // Looks the value up afresh on each call, since the reader publishes a different one as its
    // sheets come and go.
    const auto published = [] {
        return ui::FocusedValues::shared().value<automation::FindInBook>(automation::findInBookKey);
    };
    ASSERT_TRUE(ui::testing::runUntil([&] { return published() && published()->open; }));
    (*published()->open)();
    EXPECT_TRUE(model().state().showsPages);
    EXPECT_TRUE(model().state().focusesSearch);
    ASSERT_TRUE(published());
    // While the pages sheet is up the command stays published but has nothing to open; dismissing
    // the sheet gives the action back.
    EXPECT_FALSE(published()->open);
    runAsJobNow(main_, [&] { model().dismiss(ReaderPresentation::pages); });
    EXPECT_TRUE(published()->open);
}

TEST_F(ReaderCommandsViewTest, TheTypographyAndDetailsSheetsShowWhileTheirFlagsAreSet) {
    open(3);
    runAsJobNow(main_, [&] { model().showTypographySheet(); });
    Gtk::Window* sheet = ui::testing::shownWindowNamed("sheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(ui::testing::findByName(*sheet, "typographySheet"));
    Gtk::Widget* done = ui::testing::findByName(*sheet, "done");
    ASSERT_TRUE(done);
    // Emits the button's signal directly, without a pointer. The flag clears within the emission,
    // but the sheet's window goes later.
    g_signal_emit_by_name(done->gobj(), "clicked");
    EXPECT_FALSE(model().state().showsTypography);
    // Both sheets carry the name "sheet", so the first must be gone before the second is looked
    // up.
    ASSERT_TRUE(ui::testing::runUntil([] { return !ui::testing::shownWindowNamed("sheet"); }));

    runAsJobNow(main_, [&] { model().editDetails(); });
    sheet = ui::testing::shownWindowNamed("sheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(ui::testing::findByName(*sheet, "bookDetails"));
    ASSERT_TRUE(ui::testing::pressEscape(*sheet));
    EXPECT_FALSE(model().state().editingBook);
    ASSERT_TRUE(ui::testing::runUntil([] { return !ui::testing::shownWindowNamed("sheet"); }));
}

TEST_F(ReaderCommandsViewTest, ThePrintChoiceAsksAndCancelPrintsNothing) {
    // Pages 1 and 3, counted from zero, are hidden; with hidden pages the print command asks which
    // pages to print.
    open(5, {1, 3});
    runAsJobNow(main_, [&] { model().printBook(); });
    ASSERT_TRUE(model().state().choosingPrintPages);
    Gtk::Window* dialog = alert();
    ASSERT_TRUE(dialog);
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog->gobj());
    EXPECT_STREQ(adw_message_dialog_get_heading(message), "Print");
    EXPECT_STREQ(adw_message_dialog_get_body(message), "This document has hidden pages.");
    EXPECT_EQ(responseLabel(*dialog, 0), "Print Shown Pages");
    EXPECT_EQ(responseLabel(*dialog, 1), "Print All Pages");
    EXPECT_EQ(responseLabel(*dialog, 2), "Cancel");
    ui::testing::runFor(300ms);
    keep(*dialog, "reader-print-choice.png");

    // Answers as the Cancel button would: response2 is the third label checked above.
    adw_message_dialog_response(message, "response2");
    EXPECT_FALSE(model().state().choosingPrintPages);
    ASSERT_TRUE(ui::testing::runUntil([&] { return !alert(); }));
    EXPECT_EQ(model().state().page, 0);
}

TEST_F(ReaderCommandsViewTest, TheDeleteAlertDeletesTheBookAndTheReaderGoes) {
    open(3, {}, true);
    // Copied beforehand, because the book and its reader go with the deletion and the store is
    // asked for this ID afterwards.
    const UUID id = model().book().id;
    runAsJobNow(main_, [&] { model().requestDelete(); });
    Gtk::Window* dialog = alert();
    ASSERT_TRUE(dialog);
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog->gobj());
    EXPECT_STREQ(adw_message_dialog_get_heading(message), "Delete Permanently?");
    EXPECT_EQ(std::string(adw_message_dialog_get_body(message)),
              "This permanently deletes the book from your library and every collection, including its saved files, "
              "reading position and bookmarks. This cannot be undone. The imported source file is not changed.\n\n"
              "When cloud sync is enabled, this deletion also removes the books from the library on your other "
              "devices.");
    EXPECT_EQ(responseLabel(*dialog, 0), "Delete Permanently");
    EXPECT_EQ(responseLabel(*dialog, 1), "Cancel");
    EXPECT_EQ(adw_message_dialog_get_response_appearance(message, "response0"), ADW_RESPONSE_DESTRUCTIVE);
    ui::testing::runFor(300ms);
    keep(*dialog, "reader-delete-alert.png");

    adw_message_dialog_response(message, "response0");
    // The flag falls as soon as the alert is answered; the deletion goes on, and the dismiss
    // callback tells that the reader is leaving.
    EXPECT_FALSE(model().state().deleting);
    ASSERT_TRUE(ui::testing::runUntil([&] { return dismissals_ == 1; }, 20s));
    // stored() returns a default book when no ID matches, so a nil ID means the catalog no longer
    // has it.
    EXPECT_TRUE(stored(id).id.isNil());
    EXPECT_FALSE(alert());
}

}  // namespace
}  // namespace quillary::reader::testing
