#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "app/document_import/previews/page_preview_cache.h"
#include "app/document_import/previews/preview_identity.h"
#include "base/sha256.h"

namespace quillary::document_import {
namespace {

using catalog::FixedPageLayout;
using catalog::PublicationPage;
using catalog::ReadingTypography;

TEST(PreviewIdentityTest, FileKeyOfTheFirstPageWithTheDefaultTypography) {
    EXPECT_EQ(sortedKeyJSON(ReadingTypography()), "{}");
    EXPECT_EQ(PreviewIdentity::fileKey(0, ReadingTypography()),
              "v4-0-44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a.png");
    // The measured layout of a book uses page -1.
    EXPECT_EQ(PreviewIdentity::fileKey(-1, ReadingTypography()),
              "v4--1-44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a.png");
}

TEST(PreviewIdentityTest, FileKeyHashesSortedTypographyThenTheLocation) {
    ReadingTypography typography(std::string("Hiragino Mincho"), 21.5);
    const std::string typographyJSON = R"({"fontFamily":"Hiragino Mincho","fontSize":21.5})";
    EXPECT_EQ(sortedKeyJSON(typography), typographyJSON);
    EXPECT_EQ(PreviewIdentity::fileKey(12, typography), "v4-12-" + Sha256::hex(typographyJSON) + ".png");

    PublicationPage location{"OEBPS/ch1.xhtml", 2, 480, FixedPageLayout{600, 800, catalog::PagePlacement::left}};
    const std::string key = PreviewIdentity::fileKey(12, typography, location);
    EXPECT_NE(key, PreviewIdentity::fileKey(12, typography));
    EXPECT_EQ(key.substr(0, 6), "v4-12-");
    EXPECT_EQ(key.size(), 6 + 64 + 4);

    // A location that cannot be written adds nothing to the hash.
    location.fixedLayout->width = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(PreviewIdentity::fileKey(12, typography, location), PreviewIdentity::fileKey(12, typography));
}

TEST(PreviewIdentityTest, EqualIdentitiesHashAlike) {
    const UUID book = UUID::random();
    PreviewIdentity zero{book, 3, ReadingTypography(std::nullopt, std::nullopt), std::nullopt};
    zero.typography.fontSize = 0.0;
    PreviewIdentity negativeZero = zero;
    negativeZero.typography.fontSize = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(std::hash<PreviewIdentity>()(zero), std::hash<PreviewIdentity>()(negativeZero));

    PreviewIdentity located = zero;
    located.location = PublicationPage{"a.xhtml", 0, 0, std::nullopt};
    EXPECT_NE(zero, located);
    std::unordered_set<PreviewIdentity> identities = {zero, negativeZero, located};
    EXPECT_EQ(identities.size(), 2u);
}

TEST(PagePreviewCacheTest, TheSlotHoldsACountingStandInUntilAnotherIsInstalled) {
    const UUID book = UUID::random();
    auto standIn = std::dynamic_pointer_cast<CountingPagePreviewCache>(PagePreviewCache::shared());
    ASSERT_TRUE(standIn);
    PagePreviewCache::shared()->removeBook(book);
    PagePreviewCache::shared()->removeBook(book);
    EXPECT_EQ(standIn->removals(book), 2u);
    EXPECT_EQ(standIn->removals(UUID::random()), 0u);

    auto installed = std::make_shared<CountingPagePreviewCache>();
    PagePreviewCache::installShared(installed);
    PagePreviewCache::shared()->removeBook(book);
    EXPECT_EQ(installed->removals(book), 1u);
    EXPECT_EQ(standIn->removals(book), 2u);
}

}  // namespace
}  // namespace quillary::document_import
