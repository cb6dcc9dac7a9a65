// In-book search on real WebKitGTK under the virtual display, over books of the public corpus:
// chapter texts read by loadWebText equal the chapter's text nodes joined (checked by an XPath
// of our own in another view), script and style text stays out, and a hiragana query finds the
// katakana spelling in jlreq-in-japanese, whose marks highlight exactly the matched characters.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/web_reader/book_search.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/search_marks.h"
#include "app/web_reader/tests/support/corpus_book.h"
#include "app/web_reader/web_reader_coordinator.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/corpus.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::web_reader::book_search_web_view_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text nodes outside script, style and noscript, joined: written without the shared walk.
constexpr const char* referenceText = R"JS((() => {
  const root = document.getElementById('quillary-flow') || document.body;
  const found = document.evaluate('.//text()[not(ancestor::*[local-name()="script" or local-name()="style" or local-name()="noscript"])]',
    root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  let text = '';
  for (let i = 0; i < found.snapshotLength; ++i) text += found.snapshotItem(i).data;
  return text;
})())JS";

Task<document_import::WebPublication> onlyChapter(std::string path) {
    document_import::WebPublication publication;
    publication.chapters.push_back({path, "ruby", std::nullopt});
    co_return publication;
}

class BookSearchWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
        if (!test_support::corpusFolder("epub")) GTEST_SKIP() << "no corpus";
    }
    void TearDown() override {
        view_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    // The sample's files in a book folder of its own.
    fs::path unpack(const std::string& sample) {
        const fs::path folder = books_.path() / sample;
        if (!testing::unpackCorpusEPUB(sample, folder)) throw std::runtime_error("no corpus");
        return folder;
    }
    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        if (!ui::testing::runUntil([&] { return handle.isDone(); }, 60s)) throw std::runtime_error("did not end");
        return handle.result();
    }
    // The chapter shown in a view of our own, without the chapter reader's scripts.
    void show(const fs::path& folder, const std::string& path) {
        view_ = std::make_unique<OffscreenWebView>(*main_, OffscreenWebViewOptions{});
        view_->serveScheme(std::string(PublicationScheme::scheme),
                           std::make_shared<PublicationScheme>(folder, false, *main_));
        view_->load(*bookURL(path));
        ASSERT_TRUE(ui::testing::runUntil([&] { return view_->loadFinished() || view_->loadFailed(); }, 60s));
        ASSERT_FALSE(view_->loadFailed());
    }
    Json evaluate(std::string script) { return run(view_->evaluate(std::move(script))); }

    std::unique_ptr<GLibMainExecutor> main_;
    test_support::TemporaryFolder books_;
    std::unique_ptr<OffscreenWebView> view_;
};

TEST_F(BookSearchWebViewTest, ChapterTextsEqualTheirTextNodesJoined) {
    struct Case {
        const char* sample;
        const char* chapter;
    };
    for (const Case& c :
         {Case{"internallinks.epub", "OEBPS/0001.xhtml"}, Case{"internallinks.epub", "OEBPS/loft.xhtml"},
          Case{"moby-dick.epub", "OPS/chapter_001.xhtml"},
          Case{"jlreq-in-japanese.epub", "OEBPS/xhtml/line_adjustment.xhtml"}}) {
        const fs::path folder = unpack(c.sample);
        if (!fs::exists(folder / c.chapter)) {
            ADD_FAILURE() << c.chapter << " is not in " << c.sample;
            continue;
        }
        const std::optional<std::string> text = run(loadWebText(*main_, folder, c.chapter));
        ASSERT_TRUE(text) << c.chapter;
        EXPECT_GT(text->size(), 100u) << c.chapter;
        show(folder, c.chapter);
        EXPECT_EQ(Json(*text), evaluate(referenceText)) << c.chapter;
    }
}

TEST_F(BookSearchWebViewTest, TextOnlyInScriptOrStyleIsEmptyAndAMissingChapterIsNothing) {
    const fs::path folder = books_.path() / "hidden";
    books_.write("hidden/only.xhtml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                 "<title></title><style>p { color: red }</style></head><body><script>var hidden = 'text';</script>"
                 "<noscript>no script</noscript><style>em {}</style></body></html>");
    EXPECT_EQ(run(loadWebText(*main_, folder, "only.xhtml")), std::optional<std::string>(""));
    EXPECT_EQ(run(loadWebText(*main_, folder, "missing.xhtml")), std::nullopt);
}

TEST_F(BookSearchWebViewTest, AHiraganaQueryFindsItsKatakanaSpellingAndItsMarksHighlightIt) {
    const fs::path folder = unpack("jlreq-in-japanese.epub");
    const std::string chapter = "OEBPS/xhtml/choice_of_base_characters_to_be_annotated_by_ruby.xhtml";
    ASSERT_TRUE(fs::exists(folder / chapter));
    BookSearchServices services;
    services.mainExecutor = main_.get();
    services.loadPublication = [chapter](UUID) { return onlyChapter(chapter); };
    services.bookFolder = [folder](const UUID&) { return folder; };
    services.loadWebText = [this](fs::path at, std::string path) { return loadWebText(*main_, at, path); };
    catalog::Book book;
    book.id = UUID::random();
    book.format = catalog::BookFormat::epub;
    BookSearch search(book, services);

    const std::vector<catalog::TextSearchHit> hits = run(search.search("るび", {}));
    ASSERT_FALSE(hits.empty());
    const std::string& text = search.sections().get()->at(0).text;
    EXPECT_EQ(hits.front().path, chapter);
    const std::vector<catalog::TextRange> ranges = search.matchRanges("るび", chapter);
    ASSERT_EQ(ranges.size(), hits.size());
    EXPECT_EQ(ranges.front(), hits.front().range);
    EXPECT_EQ(ranges.front().upperBound - ranges.front().lowerBound, 2);
    EXPECT_NE(text.find("ルビ"), std::string::npos);

    // The ranges as marks in a live page of the chapter: every highlighted range reads "ルビ".
    show(folder, chapter);
    ASSERT_EQ(evaluate(highlightScript(ranges, std::nullopt)), true);
    const Json shown = evaluate(
        "(() => { const h = CSS.highlights.get('quillary-search'); return h ? Array.from(h).map((r) => r.toString()) : "
        "null; })()");
    ASSERT_TRUE(shown.is_array());
    ASSERT_EQ(shown.size(), ranges.size());
    for (const Json& range : shown) EXPECT_EQ(range, "ルビ");
}

}  // namespace
}  // namespace quillary::web_reader::book_search_web_view_test
