// Live Text with the real text analyser over a real host under the virtual display, the pointer
// and keys driven by xdotool through the X test extension: a drag over a recognised line selects
// it and Ctrl+C puts its text on the clipboard; a click over a word still reaches the host's
// owner. The host is wired as the PDF reader wires it. QUILLARY_SCREENSHOTS names a folder to
// keep the selected line's frame in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdkmm/clipboard.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include "app/page_turn/paper_live_text.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/text_line.h"
#include "platform/ocr/tesseract_analyzer.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::page_turn::paper_live_text_pointer_test {
namespace {

using namespace std::chrono_literals;

constexpr int width = 800;
constexpr int height = 300;
constexpr std::chrono::milliseconds patience = std::chrono::minutes(2);
const std::string selectedLine = "Select this line of text";

class LiveTextPointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "xdotool needs an X display";
        if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
            frames_ = kept;
            std::filesystem::create_directories(frames_);
        } else {
            frames_ = temporary_.path();
        }
        page_ = PageImage::drawn(width, height, [](GraphicsContext& context) {
            context.fillRect({0, 0, double(width), double(height)}, {0.99, 0.98, 0.94, 1});
            TextLine(selectedLine, {40, "en", "sans-serif"}).draw(context, {60, 100}, {0.1, 0.1, 0.1, 1});
            TextLine("Plain clicks turn pages", {40, "en", "sans-serif"}).draw(context, {60, 220}, {0.1, 0.1, 0.1, 1});
        });

        auto* surface = Gtk::make_managed<Gtk::DrawingArea>();
        surface->set_content_width(width);
        surface->set_content_height(height);
        view_ = Gtk::make_managed<PageTransitionView>(*surface, main_);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_resizable(false);
        window_->set_child(*view_);
        window_->present();
        ASSERT_TRUE(ui::testing::runUntil([&] { return view_->get_mapped() && view_->get_width() == width; }));

        // As the PDF reader wires its host and Live Text.
        PageTransitionHost& host = view_->host();
        host.paperAspectRatio = double(width) / height;
        host.keepsPaperImage = true;
        host.presentPage(page_, PageTurnAnimation::instant, catalog::ReadingDirection::leftToRight, true, std::nullopt);
        liveText_ = std::make_unique<PaperLiveText>(*view_, analyzer_, main_);
        LiveTextOverlay& overlay = liveText_->container().overlay();
        host.startsOnText = [&overlay](GraphicsPoint point) { return overlay.hasInteractiveItem(point); };
        host.clearSelection = [&overlay] { overlay.resetSelection(); };
        liveText_->selectionChanged = [this](bool selected) { view_->host().setSelectingText(selected, false); };
        liveText_->swiped = [this](GraphicsPoint translation) { swipes_.push_back(translation); };
        host.contentTappedAt = [this](GraphicsPoint fractions) { taps_.push_back(fractions); };
        host.installContentTap([](GraphicsPoint) { return true; });
        host.installSwipeRecognizer();
        ASSERT_TRUE(liveText_->isSupported()) << "tesseract with eng and jpn (scripts/install-deps.sh)";
        liveText_->analyze(page_);
        ASSERT_TRUE(ui::testing::runUntil([&] { return model().analysis() != nullptr; }, patience));
        ASSERT_GE(model().analysis()->lines.size(), 2u);
        ASSERT_EQ(model().analysis()->lineText(0), selectedLine);

        pointer_ = std::make_unique<ui::testing::XdotoolPointer>(*view_);
        ui::testing::xdotool("windowfocus --sync " + pointer_->windowId());
    }

    void TearDown() override {
        pointer_.reset();
        liveText_.reset();
        if (window_) window_->hide();
        window_.reset();
        ui::testing::runFor(20ms);
    }

    LiveTextOverlayModel& model() { return liveText_->container().overlay().model(); }

    // The middle of a recognised word (host points: the image fills the host at one pixel a point).
    GraphicsPoint middleOf(std::size_t word) { return model().wordRect(word).center(); }

    std::optional<std::string> clipboardText() {
        std::optional<std::string> text;
        bool done = false;
        auto clipboard = window_->get_clipboard();
        clipboard->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
            try {
                text = clipboard->read_text_finish(result);
            } catch (const Glib::Error& error) {
                ADD_FAILURE() << "the clipboard does not read: " << error.what();
            }
            done = true;
        });
        EXPECT_TRUE(ui::testing::runUntil([&] { return done; }, patience));
        return text;
    }

    GLibMainExecutor main_;
    std::shared_ptr<TesseractAnalyzer> analyzer_ = std::make_shared<TesseractAnalyzer>();
    test_support::TemporaryFolder temporary_;
    std::filesystem::path frames_;
    SharedPageImage page_;
    PageTransitionView* view_ = nullptr;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<PaperLiveText> liveText_;
    std::unique_ptr<ui::testing::XdotoolPointer> pointer_;
    std::vector<GraphicsPoint> taps_;
    std::vector<GraphicsPoint> swipes_;
};

TEST_F(LiveTextPointerTest, WordsAreInteractiveAndTheMarginIsNot) {
    EXPECT_TRUE(liveText_->container().overlay().hasInteractiveItem(middleOf(0)));
    EXPECT_FALSE(liveText_->container().overlay().hasInteractiveItem({width - 20, height - 20}));
    EXPECT_FALSE(liveText_->container().overlay().hasInteractiveItem({30, 30}));
}

TEST_F(LiveTextPointerTest, ADragOverALineSelectsItAndControlCCopiesIt) {
    const RecognizedLine& line = model().analysis()->lines[0];
    const GraphicsRect first = model().wordRect(line.firstWord);
    const GraphicsRect last = model().wordRect(line.firstWord + line.wordCount - 1);
    const double y = first.center().y;
    pointer_->moveTo(first.x + 2, y);
    pointer_->press({{first.x + 30, y}, {first.x + 200, y}, {last.maxX() - 2, y}});
    ASSERT_TRUE(ui::testing::runUntil([&] { return model().selectedText() == selectedLine; }, patience))
        << model().selectedText();
    pointer_->release();
    ASSERT_TRUE(ui::testing::runUntil([&] { return view_->host().isSelectingText; }, patience));
    ui::testing::runFor(50ms);
    EXPECT_TRUE(ui::testing::renderToPNG(*window_, frames_ / "live-text-selected-line.png"));
    // The drag was the overlay's: no page curled or swiped, and it selected text.
    EXPECT_FALSE(view_->host().dragRenderer);
    EXPECT_TRUE(swipes_.empty());
    EXPECT_TRUE(taps_.empty());

    ui::testing::xdotool("key --window " + pointer_->windowId() + " ctrl+c");
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            const auto text = clipboardText();
            return text && *text == selectedLine;
        },
        patience));

    // A click in the margin now ends the selection instead of turning the page.
    pointer_->moveTo(width - 20, height - 20);
    pointer_->click();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !model().hasActiveTextSelection(); }, patience));
    EXPECT_TRUE(taps_.empty());
}

TEST_F(LiveTextPointerTest, AClickOverAWordStillReachesTheOwner) {
    const RecognizedLine& line = model().analysis()->lines[1];
    const GraphicsPoint word = middleOf(line.firstWord + 1);
    pointer_->moveTo(word.x, word.y);
    pointer_->click();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !taps_.empty(); }, patience));
    ASSERT_EQ(taps_.size(), 1u);
    EXPECT_NEAR(taps_[0].x, word.x / width, 1.5 / width);
    EXPECT_NEAR(taps_[0].y, word.y / height, 1.5 / height);
    EXPECT_FALSE(model().hasActiveTextSelection());
}

}  // namespace
}  // namespace quillary::page_turn::paper_live_text_pointer_test
