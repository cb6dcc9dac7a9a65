#include "platform/text/font_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/text/font_error.h"
#include "platform/text/tests/test_fonts.h"

namespace quillary {
namespace {

FontCatalog& catalog() { return FontCatalog::shared(); }

// Compares exactly, with case and spaces, unlike the catalog's own comparison.
bool names(const Font& font, const std::string& name) {
    const auto& families = font.familyNames();
    return std::find(families.begin(), families.end(), name) != families.end();
}

TEST(FontCatalogTest, FindsFacesByFamilyPostScriptAndFullName) {
    struct Case {
        const char* request;
        const char* postScriptName;
        FontTraits traits;
    };
    // The rows take the different routes through `named`: "DejaVu Sans" is a family,
    // "DejaVuSans-Bold" a PostScript name and "DejaVu Sans Bold" a full name. Empty braces mean
    // neither bold nor italic.
    const Case cases[] = {
        {"DejaVu Sans", "DejaVuSans", {}},
        {"dejavu sans", "DejaVuSans", {}},  // fontconfig ignores case and blanks
        {"DejaVuSans-Bold", "DejaVuSans-Bold", {true, false}},
        {"DejaVu Sans Bold", "DejaVuSans-Bold", {true, false}},
        {"Noto Sans CJK JP", "NotoSansCJKjp-Regular", {}},
        {"NotoSansCJKjp-Bold", "NotoSansCJKjp-Bold", {true, false}},
    };
    for (const Case& c : cases) {
        auto font = catalog().named(c.request, 18);
        ASSERT_TRUE(font) << c.request;
        EXPECT_EQ(font->postScriptName(), c.postScriptName) << c.request;
        EXPECT_EQ(font->traits(), c.traits) << c.request;
        EXPECT_EQ(font->size(), 18);
    }
    auto sans = *catalog().named("DejaVu Sans", 12);
    EXPECT_EQ(sans.familyName(), "DejaVu Sans");
    EXPECT_EQ(sans.fullName(), "DejaVu Sans");
    EXPECT_EQ(sans.unitsPerEm(), 2048u);
    // hhea of DejaVu Sans: 1901 up, 483 down, no gap.
    EXPECT_NEAR(sans.ascent(), 1901 * 12 / 2048.0, 1e-9);
    // The face stores the descent as -483, but the font gives it as a positive distance: 483 * 12
    // / 2048 is about 2.83 points.
    EXPECT_NEAR(sans.descent(), 483 * 12 / 2048.0, 1e-9);
    EXPECT_EQ(sans.lineGap(), 0);
    EXPECT_TRUE(sans.covers(U'A'));
    EXPECT_TRUE(sans.covers(U'é'));
    EXPECT_FALSE(sans.covers(U'あ'));
    EXPECT_EQ(sans.withSize(20).size(), 20);
    EXPECT_TRUE(sans.withSize(20).face() == sans.face());
}

TEST(FontCatalogTest, NamesAreNeverParsedAsPatterns) {
    // fontconfig's name parser would read a weight here; the name is a family that does not exist,
    // so the answer is a substitute that carries none of these names.
    for (const char* request :
         {"DejaVu Sans:weight=200", "DejaVu Sans-12", "No Such Family", "DejaVu\xFF Sans", "\xE6\x97"}) {
        // The last two requests are not valid UTF-8: 0xFF cannot occur in it, and "\xE6\x97" is a
        // three-byte character cut short. Both are repaired before fontconfig sees them.
        auto font = catalog().named(request, 10);
        ASSERT_TRUE(font) << request;  // fontconfig always answers with some face
        EXPECT_FALSE(names(*font, request)) << request;
        EXPECT_NE(font->postScriptName(), request);
    }
}

TEST(FontCatalogTest, UserInterfaceFontFollowsTheLanguage) {
    // "ja-JP" checks that a region does not hide the language. The empty tag asks for no language,
    // so that row also depends on the locale.
    const std::pair<const char*, const char*> cases[] = {
        {"ja", "Noto Sans CJK JP"},
        {"ja-JP", "Noto Sans CJK JP"},
        {"en", "DejaVu Sans"},
        {"", "DejaVu Sans"},
    };
    for (auto [language, family] : cases) {
        auto font = catalog().userInterface(language, 10);
        ASSERT_TRUE(font) << language;
        EXPECT_TRUE(names(*font, family)) << language << ": " << font->familyName();
        EXPECT_EQ(font->size(), 10);
    }
    // Both sizes use the entry kept under "ja", so the very same face object comes back.
    EXPECT_EQ(catalog().userInterface("ja", 7)->face(), catalog().userInterface("ja", 30)->face());
}

TEST(FontCatalogTest, CascadeFindsAFaceForWhatTheBaseLacks) {
    Font sans = *catalog().named("DejaVu Sans", 14);
    // Equality covers face and size, so this shows that the base comes back unchanged.
    EXPECT_EQ(catalog().cascade(sans, U"Ab", "en"), sans);
    Font kana = catalog().cascade(sans, U"あ", "ja");
    EXPECT_TRUE(kana.covers(U'あ'));
    EXPECT_TRUE(names(kana, "Noto Sans CJK JP")) << kana.familyName();
    EXPECT_EQ(kana.size(), 14);
    // Nothing here shows an emoji: the base stays.
    EXPECT_EQ(catalog().cascade(sans, U"\U0001F600", "en"), sans);
    // With no scalars there is nothing the base lacks.
    EXPECT_EQ(catalog().cascade(sans, U"", "en"), sans);
}

// The installed stand-ins for office families, through the machine's own alias rules; a family
// the rules bind to nothing, the stand-ins themselves and unknown names have none.
TEST(FontCatalogTest, MetricCompatibleFacesStandInForOfficeFamilies) {
    const std::pair<const char*, const char*> cases[] = {
        {"Arial", "LiberationSans"},
        {"arial", "LiberationSans"},
        {"Times New Roman", "LiberationSerif"},
        {"Courier New", "LiberationMono"},
        {"Calibri", "Carlito"},
        {"Cambria", "Caladea-Regular"},
        {"Century Gothic", ""},
        {"Calibri Light", ""},
        {"Liberation Sans", ""},
        {"DejaVu Sans", ""},
        {"No Such Family", ""},
        {"Arial:weight=200", ""},
    };
    for (auto [request, postScriptName] : cases) {
        auto font = catalog().metricCompatible(request, 11);
        // A missing answer turns into an empty name, so a row with "" expects nullopt.
        EXPECT_EQ(font ? font->postScriptName() : "", postScriptName) << request;
        if (font) {
            EXPECT_EQ(font->size(), 11) << request;
        }
    }
    // Answers are kept: the same name at another size gives the same face.
    auto again = catalog().metricCompatible("Calibri", 20);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 20);
    // Compares the face pointers, which shows that the size plays no part in what is kept.
    EXPECT_EQ(again->face(), catalog().metricCompatible("Calibri", 11)->face());
    // The stand-in's own bold face comes as any face's does.
    auto bold = catalog().withTraits(*again, {true, false});
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->postScriptName(), "Carlito-Bold");
}

TEST(FontCatalogTest, TraitsComeFromRealFacesOnly) {
    Font gothic = *catalog().named("Noto Sans CJK JP", 12);
    auto bold = catalog().withTraits(gothic, {true, false});
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->postScriptName(), "NotoSansCJKjp-Bold");
    EXPECT_EQ(bold->size(), 12);
    EXPECT_FALSE(catalog().withTraits(gothic, {false, true}));  // no italic face
    // The family has a bold face but no bold italic one; a face with just part of the traits is
    // refused.
    EXPECT_FALSE(catalog().withTraits(gothic, {true, true}));
    // The font's own bold joins the request, so this too looks for bold italic.
    EXPECT_FALSE(catalog().withTraits(*bold, {false, true}));
    // Nothing is added, so the font itself is returned without a lookup.
    EXPECT_EQ(catalog().withTraits(*bold, {true, false}), bold);  // already bold
    EXPECT_EQ(catalog().withTraits(gothic, {}), gothic);

    Font serif = *catalog().named("DejaVu Serif", 12);
    // The nearest match is either not bold or from another family, and lookUpTraits turns down
    // both.
    EXPECT_FALSE(catalog().withTraits(serif, {true, false}));  // only the regular face is listed
    auto sansBold = catalog().withTraits(*catalog().named("DejaVu Sans", 9), {true, false});
    ASSERT_TRUE(sansBold);
    EXPECT_EQ(sansBold->postScriptName(), "DejaVuSans-Bold");
}

TEST(FontCatalogTest, ReadsRawTables) {
    Font sans = *catalog().named("DejaVu Sans", 12);
    auto os2 = sans.table(fontTableTag("OS/2"));
    ASSERT_TRUE(os2);
    EXPECT_GE(os2->size(), 78u);
    EXPECT_FALSE(sans.table(fontTableTag("fvar")));
    // The first character lands in the highest byte: 'O' is 4F, 'S' 53, '/' 2F and '2' 32.
    EXPECT_EQ(fontTableTag("OS/2"), 0x4F532F32u);

    auto inter = catalog().named("Inter", 12);
    ASSERT_TRUE(inter);
    // The fvar table marks a variable font, so Inter is expected in its variable form, whereas
    // DejaVu Sans above has none.
    EXPECT_TRUE(inter->table(fontTableTag("fvar")));
}

TEST(FontCatalogTest, UsableFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the counts are read after the
    // threads are joined.
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto font = catalog().named(i % 2 ? "DejaVu Sans" : "Noto Sans CJK JP", 10 + i);
                auto table = font->table(fontTableTag("OS/2"));
                auto ui = catalog().userInterface(i % 3 ? "ja" : "en", 10);
                // In 9 of the 25 rounds the base is the English font, which has to go through the
                // shared preference order to find the character; in the other 16 the Japanese font
                // should cover it already.
                Font fallback = catalog().cascade(*ui, U"漢", "ja");
                if (table && fallback.covers(U'漢')) ++found[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found, std::vector<int>(4, 25));
}

TEST(FontCatalogTest, WithoutFontsEveryLookupAnswersNothing) {
    // The file can be loaded but yields no fonts, so the constructor succeeds and the lookups come
    // back empty.
    FontCatalog empty(QUILLARY_EMPTY_FONTCONFIG_FILE);
    EXPECT_FALSE(empty.named("DejaVu Sans", 12));
    EXPECT_FALSE(empty.userInterface("ja", 12));
    // Only `named` counts as a query; the userInterface call before this does not.
    EXPECT_EQ(empty.nameQueryCount(), 1u);

    try {
        FontCatalog missing("/nonexistent/fonts.conf");
        // Reached only if the constructor fails to throw.
        ADD_FAILURE();
    } catch (const FontError& error) {
        EXPECT_EQ(error.kind(), FontError::Kind::configurationUnavailable);
        EXPECT_EQ(error.detail(), "/nonexistent/fonts.conf");
    }
}

TEST(FontCatalogTest, LanguageTagsInFontconfigsTerms) {
    // "zh_TW" becomes "zh-tw" by folding alone, while "zh-Hant" gets there through its script. In
    // "zh-Hans-CN" the script decides and the region is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"ja", "ja"},         {"ja-JP", "ja-jp"}, {"zh-Hans", "zh-cn"}, {"zh-Hans-CN", "zh-cn"},
        {"zh-Hant", "zh-tw"}, {"zh_TW", "zh-tw"}, {"zh", "zh"},         {"", ""},
    };
    for (auto [tag, expected] : cases) EXPECT_EQ(fontconfigLanguage(tag), expected) << tag;
}

}  // namespace
}  // namespace quillary
