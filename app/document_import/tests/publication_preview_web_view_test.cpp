// The off-screen renderer with real WebKit views and the stand-in reading scripts. Needs a display
// (run under Xvfb); skips without one. Fails on any GLib, GTK or WebKit warning or critical of
// this process. The snapshots it takes are written to publication_snapshots/ in the working folder.

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/webkit_pages/webkit_offscreen_page.h"
#include "app/document_import/publication/markdown_conversion.h"
#include "app/document_import/tests/web_reading_stand_ins.h"
#include "base/async/attempt.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::document_import::publication_preview_web_view_test {
namespace {

using catalog::FixedPageLayout;
using catalog::PagePlacement;
using catalog::ReadingTypography;

std::atomic<int> webViewLogProblems{0};

GLogWriterOutput webViewFailingLogWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        ++webViewLogProblems;
        const char* message = nullptr;
        for (gsize i = 0; i < count; ++i)
            if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
        ADD_FAILURE() << "logged: " << (message ? message : "");
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

void writeChapter(const std::filesystem::path& file, const std::string& body, const std::string& head = "") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter</title>"
                        << head << "</head><body>" << body << "</body></html>";
}

std::string longChapterBody() {
    std::string body;
    for (int section = 1; section <= 6; ++section) {
        body += "<h2>Section " + std::to_string(section) + "</h2>";
        for (int paragraph = 0; paragraph < 8; ++paragraph)
            body +=
                "<p>It was the best of times, it was the worst of times, it was the age of wisdom, it was the "
                "age of foolishness, it was the epoch of belief, it was the epoch of incredulity.</p>";
    }
    return body;
}

struct PNGPicture {
    int width = 0;
    int height = 0;
    int darkPixels = 0;
};

PNGPicture readPNG(const Bytes& png) {
    struct Reader {
        const Bytes* bytes;
        std::size_t position = 0;
    } reader{&png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->position + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->position, length);
            r->position += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    PNGPicture picture;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        picture.width = cairo_image_surface_get_width(surface);
        picture.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const unsigned char* pixel = data + y * stride + x * 4;
                if (pixel[3] > 200 && pixel[0] < 100 && pixel[1] < 100 && pixel[2] < 100) ++picture.darkPixels;
            }
    }
    cairo_surface_destroy(surface);
    return picture;
}

void keepSnapshot(const std::string& name, const Bytes& png) {
    std::filesystem::create_directories("publication_snapshots");
    std::ofstream(std::filesystem::path("publication_snapshots") / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// Pages that answer probes of the page right before their snapshot.
class ProbingPages final : public OffscreenPageFactory {
public:
    explicit ProbingPages(OffscreenPageFactory& pages) : pages_(pages) {}

    std::unique_ptr<OffscreenPage> makePage(const OffscreenPageSetup& setup) override {
        ++made;
        return std::make_unique<ProbingPage>(pages_.makePage(setup), *this);
    }

    int made = 0;
    std::vector<std::string> probes;
    std::vector<Json> answers;

private:
    class ProbingPage final : public OffscreenPage {
    public:
        ProbingPage(std::unique_ptr<OffscreenPage> page, ProbingPages& owner) : page_(std::move(page)), owner_(owner) {}
        void load(const std::string& path) override { page_->load(path); }
        bool loadFinished() const override { return page_->loadFinished(); }
        bool loadFailed() const override { return page_->loadFailed(); }
        Task<Json> evaluate(std::string script) override { return page_->evaluate(std::move(script)); }
        void showPage(std::int64_t offset) override { page_->showPage(offset); }
        Task<std::optional<Bytes>> snapshot(double width) override {
            for (const std::string& probe : owner_.probes) {
                Json answer;
                try {
                    answer = co_await page_->evaluate(probe);
                } catch (const std::exception& error) {
                    answer = std::string("error: ") + error.what();
                }
                owner_.answers.push_back(answer);
            }
            co_return co_await page_->snapshot(width);
        }
        void stopLoading() override { page_->stopLoading(); }

    private:
        std::unique_ptr<OffscreenPage> page_;
        ProbingPages& owner_;
    };

    OffscreenPageFactory& pages_;
};

class PublicationPreviewWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTK answers true to a second call even when the first found no display.
        static const bool display = gtk_init_check();
        if (!display) GTEST_SKIP() << "no display";
        static const bool writerInstalled = [] {
            g_log_set_writer_func(webViewFailingLogWriter, nullptr, nullptr);
            return true;
        }();
        (void)writerInstalled;
        main_ = std::make_unique<GLibMainExecutor>();
        warmUpWebKit();
        webPages_ = std::make_unique<WebKitOffscreenPages>(*main_, services_, scriptResourceFolder());
        pages_ = std::make_unique<ProbingPages>(*webPages_);
        preview_ = std::make_unique<PublicationPreview>(*main_, *pages_);
        folder_ = books_.path() / "Books" / "6F9619FF-8B86-D011-B42D-00C04FC964FF";
        writeChapter(folder_ / "OEBPS/ch1.xhtml",
                     "<h1 id=\"opening\">The Opening</h1><p>Call me Ishmael. Some years ago, never mind how long "
                     "precisely, having little or no money in my purse, I thought I would sail about a little.</p>");
        writeChapter(folder_ / "OEBPS/long.xhtml", longChapterBody());
        writeChapter(folder_ / "OEBPS/fixed.xhtml", "<h1>Plate One</h1><p>A fixed page.</p>",
                     "<meta name=\"viewport\" content=\"width=600, height=800\"/>");
        writeChapter(folder_ / "OEBPS/script.xhtml",
                     "<p>Quiet page.</p><script>document.body.setAttribute('data-ran', 'yes');"
                     "document.title = 'changed';</script>");
    }

    void TearDown() override {
        preview_.reset();
        pages_.reset();
        webPages_.reset();
        if (main_) {
            while (g_main_context_iteration(nullptr, FALSE)) {}
        }
        EXPECT_EQ(webViewLogProblems.load(), 0);
    }

    // The first view of a process starts WebKit's helper processes, which on a loaded machine can
    // take longer than a job's load limit; one page loaded beforehand keeps that out of the jobs.
    void warmUpWebKit() {
        OffscreenWebView view(*main_, {});
        view.serveScheme("quillary", [](WebKitURISchemeRequest* request) {
            static const char page[] = "<html><body>warm</body></html>";
            GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
            webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
            g_object_unref(stream);
        });
        view.load("quillary://book/warm.html");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!view.loadFinished() && !view.loadFailed() && std::chrono::steady_clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!handle.isDone()) throw std::runtime_error("the task did not end");
        return handle.result();
    }

    std::optional<Bytes> render(const std::string& path, double width, std::optional<std::int64_t> page = std::nullopt,
                                std::optional<FixedPageLayout> fixed = std::nullopt) {
        return run(preview_->render(folder_, path, ReadingTypography(), page, fixed, width));
    }
    ChapterMeasurement measure(const std::string& path, std::optional<FixedPageLayout> fixed = std::nullopt) {
        return run(preview_->measure(folder_, path, ReadingTypography(), fixed, false));
    }

    test_support::TemporaryFolder books_;
    std::filesystem::path folder_;
    testing::StandInWebReading services_;
    std::unique_ptr<GLibMainExecutor> main_;
    std::unique_ptr<WebKitOffscreenPages> webPages_;
    std::unique_ptr<ProbingPages> pages_;
    std::unique_ptr<PublicationPreview> preview_;
};

TEST_F(PublicationPreviewWebViewTest, SnapshotsArePNGsOfTheChapterAtTheRequestWidth) {
    pages_->probes = {"innerWidth", "innerHeight", "typeof globalThis.quillaryPagination"};
    std::optional<Bytes> preview = render("OEBPS/ch1.xhtml", 360);
    ASSERT_TRUE(preview);
    keepSnapshot("chapter-preview-360.png", *preview);
    PNGPicture picture = readPNG(*preview);
    EXPECT_EQ(picture.width, 360);
    EXPECT_EQ(picture.height, 498);
    EXPECT_GT(picture.darkPixels, 200) << "no text drawn";
    // The view had its 600 × 830 viewport, and without a page offset no pagination script ran.
    ASSERT_EQ(pages_->answers.size(), 3u);
    EXPECT_EQ(pages_->answers[0], Json(600));
    EXPECT_EQ(pages_->answers[1], Json(830));
    EXPECT_EQ(pages_->answers[2], Json("undefined"));

    std::optional<Bytes> cover = render("OEBPS/ch1.xhtml", 900);
    ASSERT_TRUE(cover);
    keepSnapshot("chapter-cover-900.png", *cover);
    picture = readPNG(*cover);
    EXPECT_EQ(picture.width, 900);
    EXPECT_EQ(picture.height, 1245);
    EXPECT_GT(picture.darkPixels, 200);
}

TEST_F(PublicationPreviewWebViewTest, APageOffsetPaginatesAndShowsThatPage) {
    pages_->probes = {"typeof globalThis.quillaryPagination", "globalThis.quillaryPagination.currentPage()"};
    std::optional<Bytes> page = render("OEBPS/long.xhtml", 360, 1);
    ASSERT_TRUE(page);
    keepSnapshot("long-chapter-page-1.png", *page);
    EXPECT_GT(readPNG(*page).darkPixels, 200);
    ASSERT_EQ(pages_->answers.size(), 2u);
    EXPECT_EQ(pages_->answers[0], Json("object"));
    EXPECT_EQ(pages_->answers[1], Json(1));
}

TEST_F(PublicationPreviewWebViewTest, ChaptersMeasureIntoStartsAndHeadings) {
    ChapterMeasurement fixed = measure("OEBPS/fixed.xhtml", FixedPageLayout{600, 800, PagePlacement::automatic});
    EXPECT_EQ(fixed.starts, std::vector<std::int64_t>{0});
    ASSERT_EQ(fixed.headings.size(), 1u);
    EXPECT_EQ(fixed.headings[0].title, "Plate One");

    ChapterMeasurement chapter = measure("OEBPS/long.xhtml");
    ASSERT_GT(chapter.starts.size(), 2u);
    EXPECT_EQ(chapter.starts[0], 0);
    for (std::size_t i = 1; i < chapter.starts.size(); ++i) EXPECT_GT(chapter.starts[i], chapter.starts[i - 1]);
    ASSERT_EQ(chapter.headings.size(), 6u);
    EXPECT_EQ(chapter.headings[0].title, "Section 1");
    EXPECT_EQ(chapter.headings[0].level, 2);
    EXPECT_EQ(chapter.headings[0].page, 0);
    EXPECT_FALSE(chapter.headings[5].anchor.empty());
    EXPECT_GT(chapter.headings[5].page, 0);
    EXPECT_LT(chapter.headings[5].page, static_cast<std::int64_t>(chapter.starts.size()));
}

TEST_F(PublicationPreviewWebViewTest, TheChaptersOwnScriptsNeverRun) {
    pages_->probes = {"document.body.getAttribute('data-ran')", "document.title",
                      "document.body.textContent.includes('Quiet page.')"};
    std::optional<Bytes> preview = render("OEBPS/script.xhtml", 360);
    ASSERT_TRUE(preview);
    ASSERT_EQ(pages_->answers.size(), 3u);
    EXPECT_EQ(pages_->answers[0], Json());
    EXPECT_EQ(pages_->answers[1], Json("Chapter"));
    EXPECT_EQ(pages_->answers[2], Json(true));
}

TEST_F(PublicationPreviewWebViewTest, AMissingChapterGivesNothingOrInvalidText) {
    EXPECT_FALSE(render("OEBPS/missing.xhtml", 360));
    try {
        measure("OEBPS/missing.xhtml");
        ADD_FAILURE() << "a missing chapter measured";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidText);
    }
}

// The library's background measuring is called off when a reader opens. A measurement called off
// while it waits behind a render makes its page, starts the load and drops the page in that same
// turn of the main loop; the view's never-shown window goes with its first layout pending, and
// nothing of it may run afterwards (GTK once crashed in the window's size request).
TEST_F(PublicationPreviewWebViewTest, AMeasurementCalledOffWhileQueuedDropsItsPageCleanly) {
    auto rendering =
        spawn(*main_, preview_->render(folder_, "OEBPS/long.xhtml", ReadingTypography(), 1, std::nullopt, 360));
    auto measuring =
        spawn(*main_, preview_->measure(folder_, "OEBPS/ch1.xhtml", ReadingTypography(), std::nullopt, true));
    measuring.cancel();
    EXPECT_TRUE(run([&]() -> Task<bool> {
        const Outcome<ChapterMeasurement> measured = co_await attempt(measuring);
        co_return measured.wasCancelled();
    }()));
    EXPECT_TRUE(run([&]() -> Task<bool> { co_return (co_await rendering).has_value(); }()));
    EXPECT_EQ(pages_->made, 2);
    // An idle of default priority runs after every source of higher priority that was ready,
    // GDK's layout idles among them.
    bool idled = false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &idled, nullptr);
    while (!idled) g_main_context_iteration(nullptr, TRUE);
    // The renderer goes on: the chapter measures.
    EXPECT_FALSE(measure("OEBPS/ch1.xhtml").starts.empty());
}

}  // namespace
}  // namespace quillary::document_import::publication_preview_web_view_test
