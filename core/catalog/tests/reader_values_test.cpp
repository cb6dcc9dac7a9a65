/*
 * Checks the small values a reader screen is built from. JumpBack is driven through a series of
 * page moves and asked whether it still holds an origin; pickReaderOffer ranks competing offers;
 * the options and toolbar values are built from a sample book plus reader state. The toolbar takes
 * the options value as an input, so optionsFor runs first.
 */
#include "core/catalog/reading/reader_values.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/catalog/reading/jump_back.h"

namespace quillary::catalog {
namespace {

using Pages = std::vector<std::int64_t>;

// ---- Jump back ----

JumpOrigin originAt(std::int64_t page) { return {page, std::nullopt}; }

TEST(JumpBackTest, OnlyFarJumpsKeepTheirOrigin) {
    struct Row {
        std::int64_t to;
        bool keeps;
    };
    // Distance is measured from the nearest shown page, and up to two pages is near. With 10 and
    // 11 shown, 13 is 2 past page 11 and not recorded although it is 3 past the origin, while 14
    // and 7 are 3 away and keep it.
    const Row rows[] = {{13, false}, {14, true}, {7, true}, {8, false}, {11, false}, {10, false}, {-100, true}};
    for (const Row& row : rows) {
        JumpBack jumpBack;
        jumpBack.record(PageMove::jump, {10, 11}, row.to, originAt(10));
        EXPECT_EQ(jumpBack.origin.has_value(), row.keeps) << "jump to " << row.to;
        EXPECT_EQ(JumpBack::isNear(row.to, {10, 11}), !row.keeps) << "near " << row.to;
    }
    // With no page shown there is nothing to be near to.
    EXPECT_FALSE(JumpBack::isNear(10, {}));
}

TEST(JumpBackTest, TheFirstFarJumpOfASeriesIsRemembered) {
    JumpBack jumpBack;
    PublicationPage location{"c.xhtml", 2, 400, std::nullopt};
    jumpBack.record(PageMove::jump, {10}, 50, {10, location});
    // The jump from 50 to 90 is far as well, but an origin already held is not overwritten.
    jumpBack.record(PageMove::jump, {50}, 90, originAt(50));
    ASSERT_TRUE(jumpBack.origin);
    EXPECT_EQ(*jumpBack.origin, (JumpOrigin{10, location}));

    jumpBack.record(PageMove::turn, {90}, 91, originAt(90));  // turns never forget
    EXPECT_EQ(jumpBack.origin->page, 10);
    jumpBack.record(PageMove::otherDevicePosition, {91}, 10, originAt(91));  // another device always does
    EXPECT_FALSE(jumpBack.origin);

    jumpBack.record(PageMove::jump, {}, 11, originAt(12));  // nothing shown before: any jump counts
    EXPECT_EQ(jumpBack.origin, originAt(12));
    jumpBack.clear();
    EXPECT_EQ(jumpBack, JumpBack());
}

TEST(JumpBackTest, ReturningForgetsTheOrigin) {
    auto kept = [] {
        JumpBack jumpBack;
        jumpBack.record(PageMove::jump, {10}, 40, originAt(10));
        return jumpBack;
    };
    JumpBack jumpBack = kept();
    jumpBack.clearWhenReturned({9, 10}, 10);
    EXPECT_FALSE(jumpBack.origin);
    jumpBack = kept();
    // Page 10 is not among the shown pages, so the origin stays; the next call shows page 10 but
    // names no page to return to, and that clears nothing either.
    jumpBack.clearWhenReturned({11, 12}, 10);
    EXPECT_TRUE(jumpBack.origin);
    jumpBack.clearWhenReturned({10}, std::nullopt);
    EXPECT_TRUE(jumpBack.origin);
    // The two calls that cleared nothing left a value equal to a fresh one, and equal values must
    // hash alike.
    EXPECT_EQ(std::hash<JumpBack>()(jumpBack), std::hash<JumpBack>()(kept()));
}

TEST(ReaderOfferTest, Precedence) {
    EXPECT_EQ(pickReaderOffer(true, true, true), ReaderOfferKind::otherDevicePosition);
    EXPECT_EQ(pickReaderOffer(false, true, true), ReaderOfferKind::finish);
    EXPECT_EQ(pickReaderOffer(false, false, true), ReaderOfferKind::jumpBack);
    EXPECT_EQ(pickReaderOffer(false, false, false), std::nullopt);
}

// ---- Options and toolbars ----

Book sampleBook(BookFormat format) {
    // The random id makes two sample books differ even when all else is the same.
    Book book = Book::create(UUID::random(), "Title", "Ann", 12, {}, format);
    book.hiddenPages = {1, 2, 3};
    book.bookmarks = {4};
    book.isFlagged = true;
    return book;
}

ReadingOptionsValues optionsFor(const Book& book, bool isPDF) {
    return ReadingOptionsValues(book, isPDF, true, false, true, ReadingDirection::rightToLeft, "curl", false, true,
                                false, true);
}

TEST(ReadingOptionsValuesTest, BuiltFromTheBookAndTheReader) {
    Book pdf = sampleBook(BookFormat::pdf);
    ReadingOptionsValues options = optionsFor(pdf, true);
    EXPECT_EQ(options.bookID, pdf.id);
    EXPECT_EQ(options.title, "Title");
    EXPECT_EQ(options.fileName, "Title.pdf");
    EXPECT_TRUE(options.isFlagged);
    EXPECT_FALSE(options.isFinished);
    EXPECT_EQ(options.hiddenCount, 3);
    EXPECT_FALSE(options.hasFixedLayout);
    EXPECT_EQ(options.direction, ReadingDirection::rightToLeft);
    EXPECT_EQ(options.animation, "curl");
    EXPECT_TRUE(options.external);
    EXPECT_TRUE(options.canPrint);
    EXPECT_TRUE(options.canDownload);

    Book web = sampleBook(BookFormat::epub);
    // One page with a FixedPageLayout is enough for hasFixedLayout, though the first page has
    // none.
    web.webPages = std::vector<PublicationPage>{{"a", 0, 0, std::nullopt}, {"b", 0, 0, FixedPageLayout{1, 2, PagePlacement::left}}};
    ReadingOptionsValues webOptions = optionsFor(web, false);
    EXPECT_EQ(webOptions.hiddenCount, 0);  // hidden pages belong to the PDF surface
    EXPECT_TRUE(webOptions.hasFixedLayout);
    EXPECT_NE(webOptions, optionsFor(sampleBook(BookFormat::epub), false));
}

TEST(ReaderToolbarValuesTest, BookmarkSwitcherAndTextAppearance) {
    Book web = sampleBook(BookFormat::epub);
    ReadingOptionsValues options = optionsFor(web, false);
    const UUID a = UUID::random();
    const UUID b = UUID::random();

    // Page 4 is the sample book's only bookmark. The later call that passes 5 right after the 4 is
    // not bookmarked, so the second argument alone does not decide.
    ReaderToolbarValues atFour(web, 4, std::nullopt, false, false, true, {a}, options);
    EXPECT_TRUE(atFour.isBookmarked);
    EXPECT_TRUE(atFour.switcherBooks.empty());  // a route of one book offers no switching
    EXPECT_TRUE(atFour.showsTextAppearance);
    EXPECT_FALSE(atFour.textAppearanceDisabled);  // no stored page list
    EXPECT_EQ(atFour.options, options);
    EXPECT_FALSE(ReaderToolbarValues(web, 4, 5, false, false, true, {a, b}, options).isBookmarked);
    EXPECT_EQ(ReaderToolbarValues(web, 4, 5, false, false, true, {a, b}, options).switcherBooks, (std::vector<UUID>{a, b}));

    web.webPages = std::vector<PublicationPage>{{"a", 0, 0, std::nullopt}, {"b", 0, 0, FixedPageLayout{1, 2, PagePlacement::left}}};
    // Only index 1 has a fixed layout, so text appearance is disabled there alone. Index 0 has
    // none, and 2 and -1 lie outside the two-page list and must read as not fixed instead of being
    // looked up.
    EXPECT_TRUE(ReaderToolbarValues(web, 1, std::nullopt, false, false, true, {}, options).textAppearanceDisabled);
    EXPECT_FALSE(ReaderToolbarValues(web, 0, std::nullopt, false, false, true, {}, options).textAppearanceDisabled);
    EXPECT_FALSE(ReaderToolbarValues(web, 2, std::nullopt, false, false, true, {}, options).textAppearanceDisabled);
    EXPECT_FALSE(ReaderToolbarValues(web, -1, std::nullopt, false, false, true, {}, options).textAppearanceDisabled);
    EXPECT_FALSE(ReaderToolbarValues(web, 0, std::nullopt, true, false, true, {}, options).showsTextAppearance);

    NativeReaderToolbarValues native(web, {a}, true, false);
    EXPECT_EQ(native.switcherBooks, std::vector<UUID>{a});  // kept as given
    EXPECT_EQ(native.bookID, web.id);
    EXPECT_TRUE(native.isFlagged);
    EXPECT_TRUE(native.fileUnavailable);
    EXPECT_FALSE(native.canDownload);
}

}  // namespace
}  // namespace quillary::catalog
