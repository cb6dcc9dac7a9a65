/*
 * Pins down the stored texts and the JSON of collection icons and icon colours. An icon text has
 * two readers: the raw value and JSON reader accepts only an exact symbol name, while
 * storedCollectionIcon turns whatever it cannot read into the stack icon. Colour components are
 * brought into 0 to 1 on construction, and decoded colours end up within the same limits.
 */
#include "core/catalog/collection_icon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

namespace quillary::catalog {
namespace {

TEST(CollectionIconTest, RawTextsAreSymbolNamesInPickerOrder) {
    const std::pair<CollectionIcon, const char*> rows[] = {
        {CollectionIcon::stack, "square.stack.3d.up"}, {CollectionIcon::books, "books.vertical"},
        {CollectionIcon::folder, "folder"},            {CollectionIcon::star, "star"},
        {CollectionIcon::heart, "heart"},              {CollectionIcon::bookmark, "bookmark"},
        {CollectionIcon::study, "graduationcap"},      {CollectionIcon::work, "briefcase"},
        {CollectionIcon::travel, "airplane"},          {CollectionIcon::music, "music.note"},
        {CollectionIcon::art, "paintpalette"},         {CollectionIcon::science, "atom"},
    };
    auto cases = allCases<CollectionIcon>();
    // Must stop on a mismatch, because the loop runs to the size of cases and would read past the
    // end of rows.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i], rows[i].first);
        EXPECT_EQ(rawValue(rows[i].first), rows[i].second);
        EXPECT_EQ(fromRawValue<CollectionIcon>(rows[i].second), rows[i].first);
        EXPECT_EQ(json::encode(rows[i].first), Json(rows[i].second));
    }
}

TEST(CollectionIconTest, OnlyExactSymbolNamesMakeAnIcon) {
    // "stack" and "study" are enumerator names, not stored texts, so they are refused as well.
    for (const char* text : {"stack", "Star", " star", "study", ""}) {
        EXPECT_EQ(fromRawValue<CollectionIcon>(text), std::nullopt) << '"' << text << '"';
    }
    try {
        json::decode<CollectionIcon>(Json("stack"));
        // Reached only when decode does not throw; without it the test would pass silently.
        FAIL() << "decoded";
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::dataCorrupted);
    }
}

TEST(CollectionIconTest, StoredIconsFallBackToStack) {
    EXPECT_EQ(storedCollectionIcon(std::nullopt), CollectionIcon::stack);
    EXPECT_EQ(storedCollectionIcon("graduationcap"), CollectionIcon::study);
    for (const char* text : {"study", "Graduationcap", "graduationcap ", "", "flame"}) {
        EXPECT_EQ(storedCollectionIcon(text), CollectionIcon::stack) << '"' << text << '"';
    }
}

TEST(IconColorTest, ComponentsAreClamped) {
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        double red, green, blue;
        double expectedRed, expectedGreen, expectedBlue;
    };
    // Finite values go to the nearest end of the range, but values that are not finite become 0:
    // 1.5 gives 1, while infinity gives 0.
    const Row rows[] = {
        {1.5, -0.2, nan, 1, 0, 0},
        {0.25, 1, 0, 0.25, 1, 0},
        {infinity, -infinity, 1.0000001, 0, 0, 1},
        {-0.0, 0.999, 128.0 / 255.0, 0, 0.999, 128.0 / 255.0},
    };
    for (const Row& row : rows) {
        IconColor color(row.red, row.green, row.blue);
        // Both sides pass through the constructor here, so the checks below compare with the plain
        // numbers.
        EXPECT_EQ(color, IconColor(row.expectedRed, row.expectedGreen, row.expectedBlue));
        EXPECT_EQ(color.red(), row.expectedRed);
        EXPECT_EQ(color.green(), row.expectedGreen);
        EXPECT_EQ(color.blue(), row.expectedBlue);
    }
    // -0.0 == 0 holds, so the comparisons above cannot see the sign; only signbit can.
    EXPECT_FALSE(std::signbit(IconColor(-0.0, 0, 0).red())) << "negative zero is written as 0";
}

TEST(IconColorTest, Json) {
    EXPECT_EQ(json::decode<IconColor>(json::parse(R"({"red":2,"green":0.5,"blue":-1,"alpha":0.3})")),
              IconColor(1, 0.5, 0));
    // No component has a default: missing, null or text all throw, although numbers out of range
    // are clamped and an unknown key is ignored.
    for (const char* text : {R"({"red":2,"green":0.5})", R"({"red":2,"green":0.5,"blue":null})",
                             R"({"red":2,"green":0.5,"blue":"0"})", R"([1,0.5,0])"}) {
        EXPECT_THROW(json::decode<IconColor>(json::parse(text)), json::Error) << text;
    }
    // 12 / 255 has no exact decimal or binary form, so the text must carry enough digits to give
    // back the same double.
    IconColor color(12.0 / 255.0, 0.5, 1);
    Json encoded = json::encode(color);
    EXPECT_EQ(json::writeCompact(json::encode(IconColor(1, 0.5, 0))), R"({"red":1,"green":0.5,"blue":0})");
    EXPECT_EQ(json::decode<IconColor>(json::parse(json::writeCompact(encoded))), color);
}

}  // namespace
}  // namespace quillary::catalog
