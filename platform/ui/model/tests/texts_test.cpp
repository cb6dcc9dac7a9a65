#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ui/model/byte_count.h"
#include "platform/ui/model/texts.h"

namespace quillary::ui {
namespace {

TEST(UITexts, ByteCountsReadInDecimalFileUnits) {
    EXPECT_EQ(byteCountText(0), "0 bytes");
    EXPECT_EQ(byteCountText(1), "1 byte");
    // GLib keeps number and unit together with a no-break space.
    EXPECT_EQ(byteCountText(1500), "1.5\u00a0kB");
    EXPECT_EQ(byteCountText(1'234'567), "1.2\u00a0MB");
    EXPECT_EQ(byteCountText(-5), "0 bytes");
}

TEST(UITexts, FormatsNumbersAndTextsInOrder) {
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {localizedFormat("%lld selected", {std::int64_t{5}}), "5 selected"},
        {format("%lld of %lld", {std::int64_t{3}, std::int64_t{-12}}), "3 of -12"},
        {format("Open “%@”?", {"Notes"}), "Open “Notes”?"},
        {format("100%% done", {}), "100% done"},
        // Missing or mismatched arguments leave the placeholder as written.
        {format("%lld and %@", {std::int64_t{1}}), "1 and %@"},
        {format("%lld", {"text"}), "%lld"},
        {format("50% off", {}), "50% off"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(UITexts, EveryCountTakesItsPluralForm) {
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {pluralFormat("%lld page", "%lld pages", 1), "1 page"},
        {pluralFormat("%lld page", "%lld pages", 0), "0 pages"},
        {pluralFormat("%lld page", "%lld pages", 2), "2 pages"},
        {pluralFormat("%lld page", "%lld pages", -1), "-1 page"},
        {pluralFormat("%lld page", "%lld pages", INT64_MIN), "-9223372036854775808 pages"},
        {pluralFormat("%lld Star or More", "%lld Stars or More", 1), "1 Star or More"},
        // Further arguments follow the count; a text argument is never scanned.
        {pluralFormat("%lld file in “%@”", "%lld files in “%@”", 3, {"%lld"}), "3 files in “%lld”"},
        {pluralText("Flag Book", "Flag Books", 1), "Flag Book"},
        {pluralText("Flag Book", "Flag Books", 3), "Flag Books"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace quillary::ui
