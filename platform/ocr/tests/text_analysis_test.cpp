#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ocr/text_analysis.h"

namespace quillary {
namespace {

// Words on lines, in reading order; the boxes do not matter to the text.
TextAnalysis analysisOf(const std::vector<std::vector<std::string>>& lines) {
    TextAnalysis analysis;
    for (const auto& words : lines) {
        analysis.lines.push_back({{}, analysis.words.size(), words.size()});
        for (const std::string& word : words) analysis.words.push_back({word, {}, analysis.lines.size() - 1, 90});
    }
    return analysis;
}

TEST(TextAnalysisTest, TextJoinsWordsBySpacesAndLinesByBreaksButNotBetweenJapaneseWords) {
    struct Case {
        std::vector<std::vector<std::string>> lines;
        std::size_t first, last;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{{"Live", "Text"}, {"over", "pages"}}, 0, 3, "Live Text\nover pages"},
        {{{"Live", "Text"}, {"over", "pages"}}, 1, 2, "Text\nover"},
        {{{"日本語", "の", "文章"}}, 0, 2, "日本語の文章"},
        // Latin beside Japanese keeps its space, full-width punctuation joins.
        {{{"PDF", "の", "本", "。", "OK"}}, 0, 4, "PDF の本。 OK"},
        {{{"one"}}, 0, 10, "one"},  // cut to the words there are
        {{{"one", "two"}}, 1, 0, ""},
        {{}, 0, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(analysisOf(c.lines).text(c.first, c.last), c.expected) << c.expected;
}

TEST(TextAnalysisTest, LineTextIsTheTextOfOneLine) {
    const TextAnalysis analysis = analysisOf({{"first", "line"}, {"二", "行目"}});
    EXPECT_EQ(analysis.lineText(0), "first line");
    EXPECT_EQ(analysis.lineText(1), "二行目");
    EXPECT_EQ(analysis.lineText(2), "");
}

}  // namespace
}  // namespace quillary
