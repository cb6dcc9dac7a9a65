// The search marks' store and the highlight script's text. No display.

#include "app/web_reader/search_marks.h"

#include <gtest/gtest.h>

namespace quillary::web_reader::search_marks_test {
namespace {

using catalog::TextRange;
using Ranges = std::vector<TextRange>;

class SearchMarksTest : public ::testing::Test {
protected:
    SearchMarks marks_;
    int announced_ = 0;
    Subscription subscription_ = marks_.observeChanges([this] { ++announced_; });
};

TEST_F(SearchMarksTest, SettingMarksReplacesTheFoldersEntryAndAnnouncesEveryTime) {
    marks_.setMarks("/lib/Books/A", "Text/ch1.xhtml", Ranges{{1, 4}, {10, 12}});
    EXPECT_EQ(announced_, 1);
    EXPECT_EQ(marks_.ranges("/lib/Books/A", "Text/ch1.xhtml"), (Ranges{{1, 4}, {10, 12}}));
    // A folder holds one key: marks of another chapter replace the first's.
    marks_.setMarks("/lib/Books/A/", "Text/ch2.xhtml", Ranges{{5, 6}});
    EXPECT_EQ(announced_, 2);
    EXPECT_EQ(marks_.marks().size(), 1u);
    EXPECT_EQ(marks_.marks().begin()->first, "/lib/Books/A/Text/ch2.xhtml");
    EXPECT_TRUE(marks_.ranges("/lib/Books/A", "Text/ch1.xhtml").empty());
    // No ranges store an empty entry, and still announce.
    marks_.setMarks("/lib/Books/A", "Text/ch2.xhtml", {});
    EXPECT_EQ(announced_, 3);
    ASSERT_EQ(marks_.marks().size(), 1u);
    EXPECT_TRUE(marks_.marks().begin()->second.empty());
    EXPECT_EQ(marks_.firstMarks("/lib/Books/A"), (SearchMarks::FolderMarks{"Text/ch2.xhtml", {}}));
    // Standardised: the same folder however it is written.
    marks_.setMarks("/lib/./Books//A", "x.html", Ranges{{0, 1}});
    EXPECT_EQ(marks_.marks().size(), 1u);
    EXPECT_EQ(marks_.ranges("/lib/Books/A", "x.html"), (Ranges{{0, 1}}));
    EXPECT_EQ(announced_, 4);
}

TEST_F(SearchMarksTest, ClearingAnnouncesOnlyWhenTheFolderHadAnEntry) {
    marks_.clearFolder("/lib/Books/A");
    EXPECT_EQ(announced_, 0);
    marks_.setMarks("/lib/Books/A", "c.xhtml", Ranges{{0, 2}});
    marks_.clearFolder("/lib/Books/A");
    EXPECT_EQ(announced_, 2);
    EXPECT_TRUE(marks_.marks().empty());
    EXPECT_EQ(marks_.firstMarks("/lib/Books/A"), std::nullopt);
    marks_.clearFolder("/lib/Books/A");
    EXPECT_EQ(announced_, 2);
}

TEST_F(SearchMarksTest, AFolderWhosePathStartsAnothersNeverTouchesIt) {
    marks_.setMarks("/a/B", "c.xhtml", Ranges{{0, 1}});
    marks_.setMarks("/a/BC", "d.xhtml", Ranges{{2, 3}});
    EXPECT_EQ(marks_.marks().size(), 2u);
    EXPECT_EQ(marks_.firstMarks("/a/B"), (SearchMarks::FolderMarks{"c.xhtml", Ranges{{0, 1}}}));
    EXPECT_EQ(marks_.firstMarks("/a/BC"), (SearchMarks::FolderMarks{"d.xhtml", Ranges{{2, 3}}}));
    EXPECT_TRUE(marks_.ranges("/a/B", "C/d.xhtml").empty());
    marks_.setMarks("/a/B", "e.xhtml", Ranges{{4, 5}});
    EXPECT_EQ(marks_.ranges("/a/BC", "d.xhtml"), (Ranges{{2, 3}}));
    marks_.clearFolder("/a/B");
    EXPECT_EQ(marks_.ranges("/a/BC", "d.xhtml"), (Ranges{{2, 3}}));
    EXPECT_EQ(marks_.firstMarks("/a/B"), std::nullopt);
    const int before = announced_;
    marks_.clearFolder("/a/B");
    EXPECT_EQ(announced_, before);
    marks_.clearFolder("/a/BC");
    EXPECT_TRUE(marks_.marks().empty());
}

TEST_F(SearchMarksTest, AnObserverThatEndsIsToldNoMore) {
    subscription_.reset();
    marks_.setMarks("/a", "b", {});
    EXPECT_EQ(announced_, 0);
    EXPECT_EQ(&SearchMarks::shared(), &SearchMarks::shared());
}

TEST(HighlightScriptTest, TheArgumentsAreWrittenNatively) {
    PageScripts scripts;
    scripts.highlight = "((marks, path) => true)\n";
    EXPECT_EQ(highlightScript(Ranges{{3, 7}, {10, 12}}, std::nullopt, scripts),
              "((marks, path) => true)([[3,7],[10,12]], null)");
    EXPECT_EQ(highlightScript({}, std::string("Text/a \"b\"/日本.xhtml"), scripts),
              "((marks, path) => true)([], \"Text/a \\\"b\\\"/日本.xhtml\")");
    EXPECT_EQ(highlightScript(Ranges{{0, 1}}, std::string("x\xff"), scripts),
              "((marks, path) => true)([[0,1]], \"x\xef\xbf\xbd\")");
    // The built function carries the shared text-node walk.
    const std::string& built = PageScripts::shared().highlight;
    EXPECT_NE(built.find("const textNodes = (root) =>"), std::string::npos);
    EXPECT_EQ(built.find("@include"), std::string::npos);
}

}  // namespace
}  // namespace quillary::web_reader::search_marks_test
