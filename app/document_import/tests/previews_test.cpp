/*
 * Checks how the file name of a page preview is derived from the page number, the typography and
 * an optional location. Typography and location are written as JSON with sorted keys, joined and
 * hashed with SHA-256, and the hash goes into a name of the form "v4-page-hash.png". Some tests
 * recompute the hash, while others hold fixed names, so that a change in the JSON or in the order
 * of the parts shows up. The rest check that equality and hashing of the identity agree with each
 * other, since identities also serve as keys in hashed sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/document_import/previews/preview_identity.h"
#include "base/sha256.h"

namespace quillary::document_import {
namespace {

using catalog::FixedPageLayout;
using catalog::PublicationPage;
using catalog::ReadingTypography;

// Nothing is set in the default typography, so its JSON is "{}" and both names carry the same
// hash; they differ in the page number alone. Page -1 gives two hyphens in a row, one of them its
// minus sign.
TEST(PreviewIdentityTest, FileKeyOfTheFirstPageWithTheDefaultTypography) {
    EXPECT_EQ(sortedKeyJSON(ReadingTypography()), "{}");
    EXPECT_EQ(PreviewIdentity::fileKey(0, ReadingTypography()),
              "v4-0-44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a.png");
    // The measured layout of a book uses page -1.
    EXPECT_EQ(PreviewIdentity::fileKey(-1, ReadingTypography()),
              "v4--1-44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a.png");
}

TEST(PreviewIdentityTest, FileKeyHashesSortedTypographyThenTheLocation) {
    // Both fields are set, so the JSON has two keys and their sorted order can be seen.
    ReadingTypography typography(std::string("Hiragino Mincho"), 21.5);
    const std::string typographyJSON = R"({"fontFamily":"Hiragino Mincho","fontSize":21.5})";
    EXPECT_EQ(sortedKeyJSON(typography), typographyJSON);
    EXPECT_EQ(PreviewIdentity::fileKey(12, typography), "v4-12-" + Sha256::hex(typographyJSON) + ".png");

    PublicationPage location{"OEBPS/ch1.xhtml", 2, 480, FixedPageLayout{600, 800, catalog::PagePlacement::left}};
    const std::string key = PreviewIdentity::fileKey(12, typography, location);
    EXPECT_NE(key, PreviewIdentity::fileKey(12, typography));
    EXPECT_EQ(key.substr(0, 6), "v4-12-");
    // Six characters for "v4-12-", 64 hexadecimal digits for the hash and four for ".png".
    EXPECT_EQ(key.size(), 6 + 64 + 4);

    // A location that cannot be written adds nothing to the hash.
    location.fixedLayout->width = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(PreviewIdentity::fileKey(12, typography, location), PreviewIdentity::fileKey(12, typography));
}

// The stored previews of every library are named by these; they never change.
TEST(PreviewIdentityTest, FileKeyGoldenVectors) {
    // Sets the size and leaves the font family out, so the JSON holds a single key.
    auto sized = [](double size) {
        ReadingTypography typography;
        typography.fontSize = size;
        return typography;
    };
    const PublicationPage location{"OEBPS/text/ch 1.xhtml", 2, 120,
                                   FixedPageLayout{600, 800, catalog::PagePlacement::left}};
    const struct {
        std::int64_t page;
        ReadingTypography typography;
        std::optional<PublicationPage> location;
        const char* name;
    } vectors[] = {
        {0, ReadingTypography(), std::nullopt,
         "v4-0-44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a.png"},
        {4, sized(17.5), std::nullopt, "v4-4-8a78e5e98576b6e7f72e037a5252ce9f9a4be6daf18c8c05163066fa9a2a5ad0.png"},
        {4, sized(18), std::nullopt, "v4-4-6d1effb4f687dea704a71247b9d98e1996038272a1361dec5655ef974a576657.png"},
        {7, ReadingTypography(), location,
         "v4-7-7b555b506e51e52ce1111d5887a0dea54761693c0c9c1e1f5e737f7b8a336b90.png"},
        {-1, ReadingTypography(std::string("Iowan Old Style"), 17.5), std::nullopt,
         "v4--1-84ff1fbcc312a6b72f3a44bdba380ad6eb662bcf02e5ab01ff1e64d591e9cfca.png"},
    };
    // The names are compared whole: a difference in how a number such as 17.5 is written, or in
    // the order of keys, changes the hash and fails here.
    for (const auto& vector : vectors) {
        EXPECT_EQ(PreviewIdentity::fileKey(vector.page, vector.typography, vector.location), vector.name);
    }
    // The bytes hashed for the location: the typography's, then the location's, keys sorted and
    // the "/" of the path as it stands.
    EXPECT_EQ(Sha256::hex(R"({}{"fixedLayout":{"height":800,"placement":"left","width":600},)"
                          R"("offset":2,"path":"OEBPS/text/ch 1.xhtml","textOffset":120})"),
              "7b555b506e51e52ce1111d5887a0dea54761693c0c9c1e1f5e737f7b8a336b90");
}

TEST(PreviewIdentityTest, IdentitiesThatDifferOnlyInTheirLocationAreDifferentKeysAndFiles) {
    const UUID book = UUID::random();
    const PreviewIdentity unmeasured{book, 2, ReadingTypography(), std::nullopt};
    PreviewIdentity measured = unmeasured;
    // A location at the very start of a file is still a location, so it must not be taken for a
    // missing one.
    measured.location = PublicationPage{"b.xhtml", 0, 0, std::nullopt};
    PreviewIdentity elsewhere = measured;
    elsewhere.location->textOffset = 1;
    EXPECT_NE(unmeasured, measured);
    EXPECT_NE(measured, elsewhere);
    // The set uses both the hash and the comparison, so three remaining keys show that none was
    // merged with another.
    const std::unordered_set<PreviewIdentity> keys = {unmeasured, measured, elsewhere};
    EXPECT_EQ(keys.size(), 3u);
    const std::unordered_set<std::string> names = {
        PreviewIdentity::fileKey(2, unmeasured.typography, unmeasured.location),
        PreviewIdentity::fileKey(2, measured.typography, measured.location),
        PreviewIdentity::fileKey(2, elsewhere.typography, elsewhere.location)};
    EXPECT_EQ(names.size(), 3u);
}

TEST(PreviewIdentityTest, EqualIdentitiesHashAlike) {
    const UUID book = UUID::random();
    PreviewIdentity zero{book, 3, ReadingTypography(std::nullopt, std::nullopt), std::nullopt};
    zero.typography.fontSize = 0.0;
    // 0.0 and -0.0 compare equal although their bits differ. A hash taken from the raw bits would
    // part them and break the rule that equal keys hash alike.
    PreviewIdentity negativeZero = zero;
    negativeZero.typography.fontSize = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(std::hash<PreviewIdentity>()(zero), std::hash<PreviewIdentity>()(negativeZero));

    PreviewIdentity located = zero;
    located.location = PublicationPage{"a.xhtml", 0, 0, std::nullopt};
    EXPECT_NE(zero, located);
    // Three go in and two remain, because the two zeros are one key and the located identity is
    // another.
    std::unordered_set<PreviewIdentity> identities = {zero, negativeZero, located};
    EXPECT_EQ(identities.size(), 2u);
}

}  // namespace
}  // namespace quillary::document_import
