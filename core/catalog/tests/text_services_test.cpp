#include "core/catalog/text_services.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillary::catalog {
namespace {

TEST(TrimmingTest, WhiteSpaceAndNewlinesAtBothEnds) {
    const std::pair<std::string, std::string> rows[] = {
        {"  Title  ", "Title"},
        {"\t\n\r\v\fTitle\n", "Title"},
        {"\u3000\u00A0Title\u2028\u2029\u0085", "Title"},  // ideographic and no-break space, line separators, NEL
        {"\u2003In  between\u2009", "In  between"},        // inner spaces stay
        {"\u200BTitle", "\u200BTitle"},                    // a zero-width space is no white space
        {" \n\u3000 ", ""},
        {"", ""},
        {"\xFF Title \xFF", "\xFF Title \xFF"},  // bytes that are no UTF-8 are not trimmed
        {" \xE3\x81", "\xE3\x81"},                // nor a cut-off sequence at the end
    };
    for (const auto& [text, trimmed] : rows) EXPECT_EQ(trimmingWhitespaceAndNewlines(text), trimmed) << text;
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u3000'));
    EXPECT_TRUE(isWhitespaceOrNewline(U'\n'));
    EXPECT_FALSE(isWhitespaceOrNewline(U'\u200B'));
    EXPECT_FALSE(isWhitespaceOrNewline(U'a'));
}

// The folding rule text conditions and in-book search share: two texts match when their folded forms do.
TEST(NormalizeForMatchingTest, FoldsCaseDiacriticsWidthAndKana) {
    const std::pair<std::string, std::string> rows[] = {
        {"ねこ", "ネコ"},                // hiragana to katakana
        {"りんご", "リンコ"},            // the voiced mark is a diacritic
        {"リンゴ", "リンコ"},
        {"ﾘﾝｺﾞ", "リンコ"},              // half-width katakana to full width
        {"ＢＯＯＫ", "book"},            // full-width capitals to ordinary small letters
        {"Book", "book"},
        {"Café", "cafe"},                // precomposed accent
        {"Cafe\u0301", "cafe"},          // combining accent
        {"ÅNGSTRÖM", "angstrom"},
        {"Straße", "strasse"},           // full case folding
        {"ぁゖ", "ァヶ"},                // the ends of the shifted range
        {"ゝゞー", "ゝゝー"},            // iteration marks are outside the shifted range
        {"\u3000Ａ\u3000", " a "},       // ideographic space to ordinary width
        {"漢字", "漢字"},
        {"", ""},
        {"\u0301", ""},                  // a lone accent folds to nothing
    };
    for (const auto& [text, folded] : rows) EXPECT_EQ(normalizeForMatching(text), folded) << text;
}

TEST(NormalizeForMatchingTest, WordsMatchWhateverTheirKanaCaseWidthOrAccents) {
    auto contains = [](const std::string& haystack, const std::string& needle) {
        return normalizeForMatching(haystack).find(normalizeForMatching(needle)) != std::string::npos;
    };
    EXPECT_TRUE(contains("ねこのきもち", "ネコ"));               // katakana word in a hiragana title
    EXPECT_TRUE(contains("ネコノキモチ", "ねこ"));               // and the other way round
    EXPECT_TRUE(contains("ﾈｺﾉｷﾓﾁ", "ねこ"));                     // half-width katakana
    EXPECT_TRUE(contains("the book of tea", "ＢＯＯＫ"));       // full-width capitals
    EXPECT_EQ(normalizeForMatching(trimmingWhitespaceAndNewlines("  cafe  ")), normalizeForMatching("Café"));
    EXPECT_FALSE(contains("ねこ", "いぬ"));
    // Texts of white space only are empty once trimmed, so they match as no text at all.
    EXPECT_EQ(normalizeForMatching(trimmingWhitespaceAndNewlines(" \u3000\n")), "");
    EXPECT_EQ(normalizeForMatching(trimmingWhitespaceAndNewlines("\tＮＯＴＥＳ ")), normalizeForMatching("notes"));
}

TEST(KanaTest, ShiftsAndTransliteration) {
    EXPECT_EQ(shiftingHiraganaToKatakana("ひらがな abc カタカナ"), "ヒラガナ abc カタカナ");
    EXPECT_EQ(shiftingHiraganaToKatakana("\xFFあ"), "\xFFア") << "invalid bytes are kept";
    EXPECT_EQ(transliteratingKatakanaToHiragana("アップル"), "あっぷる");
    EXPECT_EQ(transliteratingKatakanaToHiragana("ヴァイオリン Bach"), "ゔぁいおりん Bach");
    EXPECT_EQ(transliteratingKatakanaToHiragana("漢字とかな"), "漢字とかな");
}

TEST(FoldingCaseAndWidthTest, KeepsDiacriticsAndKana) {
    const std::pair<std::string, std::string> rows[] = {
        {"ＡＢＣ１２３", "abc123"}, {"ｶﾞｲﾄﾞ", "ガイド"}, {"Café", "café"}, {"アップル", "アップル"}, {"がっこう", "がっこう"},
    };
    for (const auto& [text, folded] : rows) EXPECT_EQ(foldingCaseAndWidth(text), folded) << text;
    EXPECT_EQ(upperCasedJapanese("émile"), "ÉMILE");
    EXPECT_EQ(upperCasedJapanese("か"), "か");
}

TEST(GraphemeTest, UserPerceivedCharacters) {
    EXPECT_EQ(graphemeBoundaries(""), (std::vector<std::size_t>{0}));
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeBoundaries("e\u0301a"), (std::vector<std::size_t>{0, 3, 4}));
    EXPECT_EQ(graphemeCount("か\u3099き"), 2u) << "a kana with a combining voiced mark is one character";
    EXPECT_EQ(graphemeCount("👨‍👩‍👧"), 1u);
    EXPECT_EQ(graphemeCount("🇯🇵🇩🇪"), 2u);
    EXPECT_EQ(firstGrapheme("e\u0301cole"), "e\u0301");
    EXPECT_EQ(firstGrapheme("漢字"), "漢");
    EXPECT_EQ(firstGrapheme(""), "");
}

// ASCII and texts the kana transliteration cannot touch skip ICU: each result must be what ICU
// itself gives, on texts next to the edges of those shortcuts.
TEST(TextShortcutsTest, AgreeWithICU) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> transliterator(
        icu::Transliterator::createInstance("Katakana-Hiragana", UTRANS_FORWARD, status));
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale("ja", "JP"), status));
    ASSERT_TRUE(U_SUCCESS(status));
    auto viaICU = [](const std::string& text, auto&& change) {
        icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
        change(value);
        std::string result;
        value.toUTF8String(result);
        return result;
    };
    const std::string texts[] = {
        "", "a", "Zebra kite", "\r\n", "\rx", "\nx", "x\r\n", "e\u0301t\u00E9",  // a combining accent after ASCII
        "A\u0308rger", "\u00C4rger", "été", "Ærø", "\u0130stanbul", "ﬁsh", "ß", "Ǆemal", "ǅ", "\u0345x",
        "カタカナ", "ヷヸ", "ｶﾀｶﾅ", "ネコと Cat", "ほんの", "a\u3099", "a\u309B", "ー", "\u30FC\u30FD",
        "Привет", "Ωμέγα", "ע\u05B4ברית", "\U0001F600 smile", "\U0001F1EF\U0001F1F5", "\xFF" "bad", "ok\xE3\x81",
        std::string("nul\0inside", 11),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::optional<std::string> hiragana = transliteratingKatakanaToHiragana(text);
        ASSERT_TRUE(hiragana.has_value());
        EXPECT_EQ(*hiragana, viaICU(text, [&](icu::UnicodeString& value) { transliterator->transliterate(value); }));
        EXPECT_EQ(upperCasedJapanese(text),
                  viaICU(text, [](icu::UnicodeString& value) { value.toUpper(icu::Locale("ja", "JP")); }));
        // ASCII folds only its case.
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            EXPECT_EQ(foldingCaseAndWidth(text), viaICU(text, [](icu::UnicodeString& value) { value.foldCase(); }));
        }
        if (!text.empty()) {
            UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
            characters->setText(utext, status);
            const auto end = static_cast<std::size_t>(characters->following(0));
            utext_close(utext);
            EXPECT_EQ(firstGrapheme(text), std::string_view(text).substr(0, end));
        }
    }
}

TEST(JapaneseOrderingTest, IgnoresCaseWidthAndKanaTypeButNotDiacritics) {
    struct Row {
        const char* a;
        const char* b;
        std::weak_ordering expected;
    };
    const Row rows[] = {
        {"Tag 2", "Tag 10", std::weak_ordering::less},
        {"book 2", "Book 10", std::weak_ordering::less},
        {"9 lives", "10 cats", std::weak_ordering::less},
        {"ＡＢＣ", "abc", std::weak_ordering::equivalent},
        {"アップル", "あっぷる", std::weak_ordering::equivalent},
        {"ｱｯﾌﾟﾙ", "アップル", std::weak_ordering::equivalent},
        {"café", "cafe", std::weak_ordering::greater},
        {"か", "が", std::weak_ordering::less},
        {"が", "き", std::weak_ordering::less},
        {"Zebra", "あ", std::weak_ordering::less},  // Latin before kana
        {"ん", "漢", std::weak_ordering::less},     // kana before kanji
        {"1", "A", std::weak_ordering::less},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " <=> " + row.b);
        EXPECT_EQ(compareInJapanese(row.a, row.b), row.expected);
        int keys = japaneseSortKey(row.a).compare(japaneseSortKey(row.b));
        EXPECT_EQ(keys < 0 ? std::weak_ordering::less : keys > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent,
                  row.expected)
            << "sort keys order like the comparison";
    }
    EXPECT_EQ(compareInJapanese("Tag 2", "Tag 10", DigitOrdering::byCharacter), std::weak_ordering::greater);
    EXPECT_EQ(compareInJapanese("ＴＡＧ", "tag", DigitOrdering::byCharacter), std::weak_ordering::equivalent);
}

TEST(JapaneseOrderingTest, EachThreadUsesItsOwnCollator) {
    const std::vector<std::string> texts = {"かんじ", "Book 10", "Book 2", "アップル", "ＡＢＣ", "漢字", "café"};
    std::vector<std::string> expected;
    for (const auto& text : texts) expected.push_back(japaneseSortKey(text));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    if (japaneseSortKey(texts[i]) != expected[i]) ++mismatches[t];
                    if (compareInJapanese(texts[i], texts[i]) != 0) ++mismatches[t];
                }
                if (normalizeForMatching("ﾈｺ") != "ネコ") ++mismatches[t];
                if (graphemeCount("e\u0301a") != 2) ++mismatches[t];
                if (transliteratingKatakanaToHiragana("ネコ") != "ねこ") ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace quillary::catalog
