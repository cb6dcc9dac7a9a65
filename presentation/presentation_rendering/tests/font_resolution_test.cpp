#include "base/testing/source_paths.h"
#include "presentation/presentation_rendering/font_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/tests/test_fonts.h"

namespace quillary::layout::font_resolution_test {
namespace {

LayoutRun runOf(std::string text, std::optional<std::string> latin, std::optional<std::string> eastAsian = std::nullopt,
                std::optional<std::string> language = std::nullopt) {
    LayoutRun run;
    run.text = std::move(text);
    run.fontFamily = std::move(latin);
    run.eastAsianFontFamily = std::move(eastAsian);
    run.language = std::move(language);
    run.fontSize = 18;
    return run;
}

// The spans as text, PostScript name and notice, for comparing whole results.
struct SpanView {
    std::string text;
    std::string postScriptName;
    std::string notice;

    bool operator==(const SpanView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SpanView& span) {
    return out << "{\"" << span.text << "\", " << span.postScriptName << ", \"" << span.notice << "\"}";
}

std::vector<SpanView> viewOf(const std::vector<ResolvedFontSpan>& spans) {
    std::vector<SpanView> views;
    for (const auto& span : spans) {
        views.push_back({span.text, span.font ? span.font->postScriptName() : "", span.notice.value_or("")});
    }
    return views;
}

std::string fallbackNotice(const std::string& families, const std::string& used) {
    return "フォント " + families + " または必要な字形が使えないため、" + used + " を使用しました。";
}

TEST(ScriptClassTest, ClassifiesByTheFirstRangeThatHolds) {
    struct Case {
        const char* character;
        std::optional<std::string> language;
        ScriptClass expected;
    };
    const Case cases[] = {
        {"日", std::nullopt, ScriptClass::japanese},
        {"日", "zh-Hans", ScriptClass::eastAsian},
        {"日", "ZH-tw", ScriptClass::eastAsian},  // compared in lower case
        {"日", "ko", ScriptClass::eastAsian},
        {"日", "ja", ScriptClass::japanese},
        {"\u3001", std::nullopt, ScriptClass::japanese},  // 、 counts as an ideograph
        {"\u3001", "zh-Hans", ScriptClass::eastAsian},
        {"！", "ja", ScriptClass::japanese},
        {"！", "ja-JP", ScriptClass::japanese},
        {"！", "en", ScriptClass::eastAsian},
        {"！", std::nullopt, ScriptClass::eastAsian},
        {"あ", "zh-Hans", ScriptClass::japanese},  // kana first, whatever the language
        {"ｱ", std::nullopt, ScriptClass::japanese},
        {"한", "ja", ScriptClass::eastAsian},
        {"a", std::nullopt, ScriptClass::latin},
        {"7", "ja", ScriptClass::latin},
        {"é", std::nullopt, ScriptClass::latin},
        {"e\u0301", std::nullopt, ScriptClass::latin},
        {"α", std::nullopt, ScriptClass::complexScript},
        {"ع", "ar", ScriptClass::complexScript},
        {"\U0001F600", std::nullopt, ScriptClass::complexScript},  // emoji presentation
        {"٣", "ar", ScriptClass::neutral},                         // a digit, but not an ASCII one
        {" ", std::nullopt, ScriptClass::neutral},
        {".", std::nullopt, ScriptClass::neutral},
        {"\u00A9", std::nullopt, ScriptClass::neutral},  // © has no emoji presentation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyScript(c.character, c.language), c.expected)
            << c.character << " " << c.language.value_or("(none)");
    }
}

TEST(FontSpanTest, JapaneseFallsBackToTheLanguagesInterfaceFont) {
    FontLookupCache cache;
    auto spans = resolveFontSpans(runOf("日本語", "DejaVu Sans"), cache);
    EXPECT_EQ(viewOf(spans), (std::vector<SpanView>{{"日本語", "NotoSansCJKjp-Regular",
                                                     fallbackNotice("DejaVu Sans", "NotoSansCJKjp-Regular")}}));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].font->size(), 18);

    // Under zh-Hans the ideographs are East Asian and their fallback asks for zh-Hans.
    spans = resolveFontSpans(runOf("日本語", "DejaVu Sans", std::nullopt, "zh-Hans"), cache);
    EXPECT_EQ(viewOf(spans), (std::vector<SpanView>{{"日本語", "NotoSansCJKsc-Regular",
                                                     fallbackNotice("DejaVu Sans", "NotoSansCJKsc-Regular")}}));
}

TEST(FontSpanTest, NeutralCharactersTakeTheClassBeforeThem) {
    FontLookupCache cache;
    auto spans = resolveFontSpans(runOf(" あ 1a", "DejaVu Sans", "Noto Sans CJK JP"), cache);
    EXPECT_EQ(viewOf(spans), (std::vector<SpanView>{{" ", "DejaVuSans", ""},  // a leading space is Latin
                                                    {"あ ", "NotoSansCJKjp-Regular", ""},
                                                    {"1a", "DejaVuSans", ""}}));

    // Each run starts again at Latin: a space opening the run after a run of kana is Latin.
    EXPECT_EQ(viewOf(resolveFontSpans(runOf("あ", "DejaVu Sans", "Noto Sans CJK JP"), cache)),
              (std::vector<SpanView>{{"あ", "NotoSansCJKjp-Regular", ""}}));
    EXPECT_EQ(viewOf(resolveFontSpans(runOf(" x", "DejaVu Sans", "Noto Sans CJK JP"), cache)),
              (std::vector<SpanView>{{" x", "DejaVuSans", ""}}));

    // Hangul is East Asian: the East Asian family shows it.
    EXPECT_EQ(viewOf(resolveFontSpans(runOf("한", "DejaVu Sans", "Noto Sans CJK JP"), cache)),
              (std::vector<SpanView>{{"한", "NotoSansCJKjp-Regular", ""}}));
}

TEST(FontSpanTest, CharactersAreGraphemeClusters) {
    FontLookupCache cache;
    // A combining accent stays with its letter; a variation selector needs no glyph of its own.
    EXPECT_EQ(viewOf(resolveFontSpans(runOf("e\u0301\u2764\uFE0F", "DejaVu Sans"), cache)),
              (std::vector<SpanView>{{"e\u0301\u2764\uFE0F", "DejaVuSans", ""}}));
    // Invalid bytes read as U+FFFD.
    auto spans = resolveFontSpans(runOf(std::string("a\xFF"), "DejaVu Sans"), cache);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "a\uFFFD");
    EXPECT_TRUE(resolveFontSpans(runOf("", "DejaVu Sans"), cache).empty());
}

TEST(FontSpanTest, EmojiWithoutAFaceFallsBackWithANotice) {
    FontLookupCache cache;
    // No face here shows the emoji: the cascade keeps the interface font. The notice changes, so
    // the span changes although the face stays the same.
    auto spans = resolveFontSpans(runOf("a\U0001F44D\U0001F44Db", "DejaVu Sans"), cache);
    EXPECT_EQ(viewOf(spans), (std::vector<SpanView>{
                                 {"a", "DejaVuSans", ""},
                                 {"\U0001F44D\U0001F44D", "DejaVuSans", fallbackNotice("DejaVu Sans", "DejaVuSans")},
                                 {"b", "DejaVuSans", ""}}));
    EXPECT_TRUE(spans[0].font == spans[1].font);

    LayoutRun none = runOf("\U0001F44D", std::nullopt);
    EXPECT_EQ(viewOf(resolveFontSpans(none, cache)),
              (std::vector<SpanView>{{"\U0001F44D", "DejaVuSans", fallbackNotice("未指定", "DejaVuSans")}}));
}

TEST(FontLookupTest, ThemeReferencesAreNeverLookedUpButNamedInTheNotice) {
    FontLookupCache cache;
    const auto before = cache.catalog->nameQueryCount();
    EXPECT_FALSE(lookUpFontFamily("+mn-lt", 18, cache));
    EXPECT_FALSE(lookUpFontFamily("", 18, cache));
    EXPECT_EQ(cache.catalog->nameQueryCount(), before);
    EXPECT_TRUE(cache.failed.empty());

    auto spans = resolveFontSpans(runOf("あ", "+mn-lt", "+mn-ea"), cache);
    EXPECT_EQ(viewOf(spans), (std::vector<SpanView>{{"あ", "NotoSansCJKjp-Regular",
                                                     fallbackNotice("+mn-ea / +mn-lt", "NotoSansCJKjp-Regular")}}));
    EXPECT_EQ(cache.catalog->nameQueryCount(), before);
}

TEST(FontLookupTest, UnknownFamiliesAreRefusedOncePerSize) {
    FontLookupCache cache;
    const auto before = cache.catalog->nameQueryCount();
    auto spans = resolveFontSpans(runOf("abc", "No Such Family"), cache);
    EXPECT_EQ(cache.catalog->nameQueryCount(), before + 1);
    EXPECT_EQ(cache.failed, (std::unordered_set<std::string>{"No Such Family/18.0"}));
    EXPECT_EQ(viewOf(spans),
              (std::vector<SpanView>{{"abc", "DejaVuSans", fallbackNotice("No Such Family", "DejaVuSans")}}));

    // Another size is another key.
    EXPECT_FALSE(lookUpFontFamily("No Such Family", 12.5, cache));
    EXPECT_EQ(cache.catalog->nameQueryCount(), before + 2);
    EXPECT_TRUE(cache.failed.count("No Such Family/12.5"));
}

TEST(FontLookupTest, NamesMatchWhenNormalised) {
    struct Case {
        const char* family;
        const char* postScriptName;  // empty: refused
    };
    const Case cases[] = {
        {"DejaVu Sans", "DejaVuSans"},
        {"DejaVuSans-Bold", "DejaVuSans-Bold"},   // through its PostScript name
        {"DejaVu Sans Bold", "DejaVuSans-Bold"},  // through its full name
        {"dejavusans", "DejaVuSans"},
        {"Noto Sans CJK JP", "NotoSansCJKjp-Regular"},
        {"SF Pro Display", "DejaVuSans"},  // the interface font for English
        {"SF Pro", "DejaVuSans"},
        {"sf-pro-text", "DejaVuSans"},
        {"DejaVu Sans:weight=200", ""},  // never parsed as a fontconfig name
        {"Meiryo", ""},
    };
    for (const Case& c : cases) {
        FontLookupCache cache;
        auto font = lookUpFontFamily(c.family, 18, cache);
        EXPECT_EQ(font ? font->postScriptName() : "", c.postScriptName) << c.family;
        const std::string key = std::string(c.family) + "/18.0";
        EXPECT_EQ(cache.found.count(key), font ? 1u : 0u) << c.family;
        EXPECT_EQ(cache.failed.count(key), font ? 0u : 1u) << c.family;
    }

    // The interface font for SF Pro text carries no notice.
    FontLookupCache cache;
    EXPECT_EQ(viewOf(resolveFontSpans(runOf("Hi", "SF Pro Display"), cache)),
              (std::vector<SpanView>{{"Hi", "DejaVuSans", ""}}));
    EXPECT_EQ(fontKey("Meiryo", 18), "Meiryo/18.0");
    EXPECT_EQ(fontKey("Meiryo", 10.5), "Meiryo/10.5");
}

std::string standInNotice(const std::string& family, const std::string& used) {
    return "フォント " + family + " がないため、字幅の互換な " + used + " を使用しました。";
}

// Office families resolve to the installed faces fontconfig binds to them as metric-compatible,
// with a notice naming the face; a family bound to none keeps the fallback of its class.
TEST(FontLookupTest, OfficeFamiliesTakeTheirInstalledStandIns) {
    struct Case {
        const char* family;
        const char* postScriptName;
        std::string notice;
    };
    const Case cases[] = {
        {"Arial", "LiberationSans", standInNotice("Arial", "LiberationSans")},
        {"Times New Roman", "LiberationSerif", standInNotice("Times New Roman", "LiberationSerif")},
        {"Calibri", "Carlito", standInNotice("Calibri", "Carlito")},
        {"Cambria", "Caladea-Regular", standInNotice("Cambria", "Caladea-Regular")},
        {"Century Gothic", "DejaVuSans", fallbackNotice("Century Gothic", "DejaVuSans")},
        {"Liberation Sans", "LiberationSans", ""},  // asked for by its own name: no notice
    };
    for (const Case& c : cases) {
        FontLookupCache cache;
        EXPECT_EQ(viewOf(resolveFontSpans(runOf("Ab", c.family), cache)),
                  (std::vector<SpanView>{{"Ab", c.postScriptName, c.notice}}))
            << c.family;
    }

    FontLookupCache cache;
    auto calibri = lookUpFontFamily("Calibri", 18, cache);
    ASSERT_TRUE(calibri);
    EXPECT_EQ(calibri->postScriptName(), "Carlito");
    EXPECT_TRUE(cache.standIns.count("Calibri/18.0"));
    EXPECT_FALSE(cache.failed.count("Calibri/18.0"));
    EXPECT_FALSE(lookUpFontFamily("Century Gothic", 18, cache));
    EXPECT_TRUE(cache.failed.count("Century Gothic/18.0"));

    // The stand-in's real bold face, named in the notice; kana it lacks fall back as before.
    LayoutRun bold = runOf("Hi", "Calibri");
    bold.bold = true;
    EXPECT_EQ(viewOf(resolveFontSpans(bold, cache)),
              (std::vector<SpanView>{{"Hi", "Carlito-Bold", standInNotice("Calibri", "Carlito-Bold")}}));
    EXPECT_EQ(
        viewOf(resolveFontSpans(runOf("aあ", "Calibri"), cache)),
        (std::vector<SpanView>{{"a", "Carlito", standInNotice("Calibri", "Carlito")},
                               {"あ", "NotoSansCJKjp-Regular", fallbackNotice("Calibri", "NotoSansCJKjp-Regular")}}));
}

TEST(FontSpanTest, StylesComeFromRealFacesAndMissingOnesAreNamed) {
    FontLookupCache cache;
    LayoutRun gothic = runOf("日本", "DejaVu Sans", "Noto Sans CJK JP");
    gothic.bold = true;
    gothic.italic = true;
    EXPECT_EQ(
        viewOf(resolveFontSpans(gothic, cache)),
        (std::vector<SpanView>{{"日本", "NotoSansCJKjp-Bold",
                                "NotoSansCJKjp-Bold は指定された斜体を持たないため、利用できる書式で描画します。"}}));

    LayoutRun serif = runOf("ab", "DejaVu Serif");
    serif.bold = true;
    serif.italic = true;
    EXPECT_EQ(
        viewOf(resolveFontSpans(serif, cache)),
        (std::vector<SpanView>{
            {"ab", "DejaVuSerif", "DejaVuSerif は指定された太字・斜体を持たないため、利用できる書式で描画します。"}}));

    LayoutRun bold = runOf("ab", "DejaVu Sans");
    bold.bold = true;
    EXPECT_EQ(viewOf(resolveFontSpans(bold, cache)), (std::vector<SpanView>{{"ab", "DejaVuSans-Bold", ""}}));

    // A fallback that also misses a style carries both notices, the fallback first.
    LayoutRun both = runOf("x", "No Such Family");
    both.italic = true;
    EXPECT_EQ(
        viewOf(resolveFontSpans(both, cache)),
        (std::vector<SpanView>{{"x", "DejaVuSans",
                                fallbackNotice("No Such Family", "DejaVuSans") +
                                    " DejaVuSans は指定された斜体を持たないため、利用できる書式で描画します。"}}));
}

TEST(FontSpanTest, SpansMergeOnlyWithTheSameFaceSizeTraitsAndNotice) {
    FontLookupCache cache;
    // Latin and kana both in Noto Sans CJK JP without notices: one span.
    EXPECT_EQ(viewOf(resolveFontSpans(runOf("aあb", "Noto Sans CJK JP"), cache)),
              (std::vector<SpanView>{{"aあb", "NotoSansCJKjp-Regular", ""}}));
    // The same face reached as a family and as a fallback differs by its notice.
    EXPECT_EQ(viewOf(resolveFontSpans(runOf("あa", "DejaVu Sans", "Noto Sans CJK JP"), cache)),
              (std::vector<SpanView>{{"あ", "NotoSansCJKjp-Regular", ""}, {"a", "DejaVuSans", ""}}));
}

TEST(FontSpanTest, WithoutAnyFontTheTextIsLeftUndrawn) {
    FontCatalog empty(test_support::sourceDirectory() / "platform/text/tests/no-fonts.conf");
    FontLookupCache cache(empty);
    auto spans = resolveFontSpans(runOf("aあ", "DejaVu Sans", "Noto Sans CJK JP"), cache);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_FALSE(spans[0].font);
    EXPECT_EQ(spans[0].text, "a");
    EXPECT_EQ(spans[0].notice,
              "フォント DejaVu Sans または必要な字形が使えず、代わりのフォントもないため、文字を描画しません。");
    EXPECT_EQ(spans[1].notice,
              "フォント Noto Sans CJK JP / DejaVu Sans "
              "または必要な字形が使えず、代わりのフォントもないため、文字を描画しません。");
}

}  // namespace
}  // namespace quillary::layout::font_resolution_test
