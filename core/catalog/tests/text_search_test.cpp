/*
 * Checks searching in book text, from folding through matching to the snippets shown with each
 * hit. Query and text are folded alike, matches are found in the folded form, and a map turns them
 * back into ranges of the text as written. Ranges are half-open and count UTF-16 units, while
 * snippet context counts characters. A hit holds two ranges: one into its section's text and one
 * into its snippet. The last test covers a separate function that picks where a find command goes.
 */
#include "core/catalog/reading/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace quillary::catalog {
namespace {

using Ranges = std::vector<TextRange>;

TEST(TextSearchTest, BlankQueriesFindNothing) {
    const std::vector<TextSearchSection> sections = {{"a.xhtml", "some text with spaces  \n"}};
    // The lone combining accent is not white space, but folding removes it and leaves an empty
    // query.
    for (const char* query : {"", "   ", " \n\t\u3000 ", "\u0301"}) {
        EXPECT_TRUE(TextSearch::hits(query, sections).empty()) << query;
        EXPECT_TRUE(TextSearch::matches(query, sections[0].text).empty()) << query;
    }
    // ranges() takes a UTF-16 query directly and has to turn down an empty one itself.
    EXPECT_TRUE(TextSearch::ranges(u"", "text").empty());
}

TEST(TextSearchTest, JapaneseMatchesIgnoreKanaTypeWidthAndVoicing) {
    struct Row {
        const char* query;
        const char* text;
        Ranges expected;
    };
    // Folding works on characters, not readings, so the kanji in the last row does not find its
    // kana. In the second row the query folds to three characters, yet the range covers all five
    // units, voicing marks included.
    const Row rows[] = {
        {"ねこ", "ネコとﾈｺとねこ", {{0, 2}, {3, 5}, {6, 8}}},
        {"がいど", "ｶﾞｲﾄﾞ", {{0, 5}}},          // half-width voiced kana: two units per character, matched whole
        {"ガイド", "旅のかいど", {{2, 5}}},
        {"ねこ", "\U0001F600ねこ\U0001F431ネコ", {{2, 4}, {6, 8}}},  // offsets count surrogate pairs as two
        {" ねこ\n", "ねこ", {{0, 2}}},           // the query is trimmed
        {"ＮＥＫＯ", "neko Neko", {{0, 4}, {5, 9}}},
        {"猫", "ねこ", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(TextSearch::matches(row.query, row.text), row.expected) << row.query << " in " << row.text;
}

TEST(TextSearchTest, CaseAndAccentsFoldWhileRangesCoverTheTextAsWritten) {
    // The last word spells its accent as a separate mark, so its match is five units long, 10 to
    // 15, and does not leave the mark behind.
    EXPECT_EQ(TextSearch::matches("cafe", "Café CAFÉ cafe\u0301"), (Ranges{{0, 4}, {5, 9}, {10, 15}}));
    EXPECT_EQ(TextSearch::matches("RÉSUMÉ", "resume"), (Ranges{{0, 6}}));
    EXPECT_EQ(TextSearch::matches("strasse", "Straße"), (Ranges{{0, 6}}));
}

TEST(TextSearchTest, MatchesDoNotOverlap) {
    // The search goes on from the end of a match, so "aaaa" gives two matches, not three, and the
    // odd letter in "aaa" is left over.
    EXPECT_EQ(TextSearch::matches("aa", "aaaa"), (Ranges{{0, 2}, {2, 4}}));
    EXPECT_EQ(TextSearch::matches("aa", "aaa"), (Ranges{{0, 2}}));
    EXPECT_EQ(TextSearch::matches("ああ", "アアア"), (Ranges{{0, 2}}));
    // "ß" folds to "ss": a match inside it and one beginning in it would both point at it.
    EXPECT_EQ(TextSearch::matches("s", "ßs"), (Ranges{{0, 1}, {1, 2}}));
}

TEST(TextSearchTest, FoldingKeepsAMapBackToTheText) {
    TextSearch::NormalizedText folded = TextSearch::normalizedWithMap("Aßé\U0001F600");
    // starts and ends hold one entry per folded UTF-16 unit. Both units of "ss" point at 1 to 2,
    // the single "ß", and both halves of the emoji point at 3 to 5, so a match never maps to part
    // of a character.
    EXPECT_EQ(folded.text, u"asse\U0001F600");
    EXPECT_EQ(folded.starts, (std::vector<std::int64_t>{0, 1, 1, 2, 3, 3}));
    EXPECT_EQ(folded.ends, (std::vector<std::int64_t>{1, 2, 2, 3, 5, 5}));
    TextSearch::NormalizedText kana = TextSearch::normalizedWithMap("ｶﾞか\u3099");
    EXPECT_EQ(kana.text, u"カカ");
    EXPECT_EQ(kana.starts, (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(kana.ends, (std::vector<std::int64_t>{2, 4}));
}

// A text of 100 kana characters, none of them ね or こ, with "ネコ" at the given positions.
std::vector<std::string> kanaText(std::initializer_list<int> catsAt) {
    // Each filler is one UTF-16 unit, so an index in this vector is also an offset in the joined
    // text.
    const std::vector<std::string> filler = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "さ",
                                             "し", "す", "せ", "そ", "た", "ち", "つ", "て", "と", "な"};
    std::vector<std::string> characters;
    for (int i = 0; i < 100; ++i) characters.push_back(filler[static_cast<std::size_t>(i) % filler.size()]);
    // Each position overwrites two characters, so it may be at most 98.
    for (int at : catsAt) {
        characters[static_cast<std::size_t>(at)] = "ネ";
        characters[static_cast<std::size_t>(at) + 1] = "コ";
    }
    return characters;
}

std::string join(const std::vector<std::string>& characters, int from, int to) {
    std::string result;
    for (int i = from; i < to; ++i) result += characters[static_cast<std::size_t>(i)];
    return result;
}

TEST(TextSearchTest, HitsWithSnippetsAcrossSections) {
    const std::vector<std::string> characters = kanaText({5, 60, 80});
    const std::string text = join(characters, 0, 100);
    const std::vector<TextSearchSection> sections = {
        {"one.xhtml", text},
        {"hidden.xhtml", "ねこ"},
        {"none.xhtml", "いぬ"},
        {"two.xhtml", "子ねこ"},
    };
    // The set holds section indexes to skip. Section 0 gives three hits and section 3 gives one;
    // section 2 has no match.
    std::vector<TextSearchHit> hits = TextSearch::hits("ねこ", sections, {1});
    ASSERT_EQ(hits.size(), 4u);

    // Near the start: no leading ellipsis; 40 characters after and a trailing one.
    EXPECT_EQ(hits[0].section, 0);
    EXPECT_EQ(hits[0].path, "one.xhtml");
    EXPECT_EQ(hits[0].range, (TextRange{5, 7}));
    // The match ends at 7, and 40 characters more reach 47, short of the 100 in the text.
    EXPECT_EQ(hits[0].snippet.text, join(characters, 0, 47) + "…");
    EXPECT_EQ(hits[0].snippet.match, (TextRange{5, 7}));

    // Further in: the 20 characters before, after an ellipsis; within the last 40, no trailing one.
    EXPECT_EQ(hits[1].range, (TextRange{60, 62}));
    EXPECT_EQ(hits[1].snippet.text, "…" + join(characters, 40, 100));
    // The snippet starts at 60 - 20 = 40, and the ellipsis takes one unit, so the match moves to
    // 60 - 40 + 1 = 21.
    EXPECT_EQ(hits[1].snippet.match, (TextRange{21, 23}));
    EXPECT_EQ(hits[2].range, (TextRange{80, 82}));
    EXPECT_EQ(hits[2].snippet.text, "…" + join(characters, 60, 100));

    // The excluded section gives nothing; the others come in index order.
    EXPECT_EQ(hits[3].section, 3);
    EXPECT_EQ(hits[3].path, "two.xhtml");
    EXPECT_EQ(hits[3].range, (TextRange{1, 3}));
    EXPECT_EQ(hits[3].snippet, (TextSearchSnippet{"子ねこ", {1, 3}}));

    EXPECT_EQ(TextSearch::hits("ねこ", sections).size(), 5u);
    std::unordered_set<TextSearchHit> distinct(hits.begin(), hits.end());
    EXPECT_EQ(distinct.size(), 4u);
}

TEST(TextSearchTest, SnippetsCollapseWhiteSpace) {
    const std::string text = "Line one\n\n   ねこ\tand  more\r\ntext";
    std::vector<TextRange> found = TextSearch::matches("ネコ", text);
    ASSERT_EQ(found, (Ranges{{13, 15}}));
    // The three spaces and two line feeds before the match shrink to one space, which moves it
    // from 13 to 9.
    EXPECT_EQ(TextSearch::snippet(text, found[0], 20, 40), (TextSearchSnippet{"Line one ねこ and more text", {9, 11}}));

    // Spaces at the open ends of the context go; an ellipsis still marks a cut.
    EXPECT_EQ(TextSearch::snippet("   \n ねこ  \n", {5, 7}, 20, 40), (TextSearchSnippet{"ねこ", {0, 2}}));
    // The three characters of context on each side are all spaces. They are trimmed away, but text
    // lies beyond them, so both ellipses stay.
    EXPECT_EQ(TextSearch::snippet("abc   ねこ   xyz", {6, 8}, 3, 3), (TextSearchSnippet{"…ねこ…", {1, 3}}));
    // White space inside the match collapses too: four units become three, and the range shrinks
    // with them.
    EXPECT_EQ(TextSearch::snippet("a\n\nb  c", {3, 7}, 20, 40), (TextSearchSnippet{"a b c", {2, 5}}));
}

TEST(TextSearchTest, SnippetRangesAreLimitedToTheText) {
    EXPECT_EQ(TextSearch::snippet("abcdef", {-5, 100}, 2, 2), (TextSearchSnippet{"abcdef", {0, 6}}));
    // An end before the start becomes an empty range at the start, 4. Two characters before and
    // one after give "cde", with the empty match at 1 + 2 = 3.
    EXPECT_EQ(TextSearch::snippet("abcdef", {4, 2}, 2, 1), (TextSearchSnippet{"…cde…", {3, 3}}));
    EXPECT_EQ(TextSearch::snippet("abcdef", {3, 4}, 0, 0), (TextSearchSnippet{"…d…", {1, 2}}));
    // Context is counted in characters, so a flag or an emoji counts once.
    EXPECT_EQ(TextSearch::snippet("\U0001F1EF\U0001F1F5\U0001F600xyz", {6, 7}, 2, 1),
              (TextSearchSnippet{"\U0001F1EF\U0001F1F5\U0001F600xy…", {6, 7}}));
}

TEST(TextSearchTest, CollapseWhitespace) {
    // Space left at either end is reduced to one but not removed; snippet() does that trimming.
    EXPECT_EQ(TextSearch::collapseWhitespace("a \u2028\u2029b\u0085c\r\nd  "), "a b c d ");
    EXPECT_EQ(TextSearch::collapseWhitespace("\u3000\u00A0x"), " x");
    EXPECT_EQ(TextSearch::collapseWhitespace("漢字"), "漢字");
    EXPECT_EQ(TextSearch::collapseWhitespace(""), "");
}

TEST(FindTargetTest, Resolve) {
    EXPECT_EQ(resolveFindTarget(false, true, true, false), FindTarget::list);
    EXPECT_EQ(resolveFindTarget(true, true, false, true), FindTarget::list);   // beside the list, list in front
    EXPECT_EQ(resolveFindTarget(true, true, true, true), FindTarget::book);
    EXPECT_EQ(resolveFindTarget(true, true, false, false), FindTarget::book);  // the book alone
    // With the first flag true and the second false there is no target at all, not a fall back to
    // the list.
    EXPECT_EQ(resolveFindTarget(true, false, true, true), std::nullopt);
}

}  // namespace
}  // namespace quillary::catalog
