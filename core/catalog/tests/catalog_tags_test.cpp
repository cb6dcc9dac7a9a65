/*
 * Checks how a Catalog cleans and compares tag names, and how its books refer to tags. Adding,
 * editing and looking up a tag behave as though the name were cleaned first and then matched
 * loosely, so the first two tests pin down what the later ones build on. Books hold a set of tag
 * ids, not names, which is why removing a tag has to reach into the books too. The last test turns
 * those ids back into sorted tags and one primary name per book.
 */
#include <gtest/gtest.h>

#include "core/catalog/catalog.h"
#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;

// Keeps the order of the tags, so comparing the result also checks how a list was sorted.
std::vector<std::string> namesOf(const std::vector<BookTag>& tags) {
    std::vector<std::string> names;
    for (const BookTag& tag : tags) names.push_back(tag.name);
    return names;
}

TEST(BookTagNameTest, CleaningDropsInvisibleCharactersAndTrims) {
    struct Case {
        std::string name;
        std::string cleaned;
    };
    const Case cases[] = {
        {"  Novels\n", "Novels"},
        {" \t\x01 \u3000", ""},
        {"A\u200DB", "A\u200DB"},             // the joiner stays inside
        {"A\u200BB", "AB"},                   // a zero width space (format) goes
        {"\u200DA\u200C", "A"},               // joiners at the ends are trimmed
        {"Two  words", "Two  words"},         // inner spaces stay
        {"Line\u2028Break\u2029", "LineBreak"},
        {"\u00A0Caf\u00E9\u00A0", "Caf\u00E9"},
    };
    for (const Case& c : cases) EXPECT_EQ(BookTag::normalizedName(c.name), c.cleaned) << c.name;
    EXPECT_EQ(BookTag::make(tagNumber(1), "  x ").name, "x");
}

TEST(BookTagNameTest, NamesMatchIgnoringCaseAndWidthButNotDiacritics) {
    EXPECT_TRUE(BookTag::namesMatch("novels", "Novels"));
    EXPECT_TRUE(BookTag::namesMatch("\uFF2E\uFF4F\uFF56\uFF45\uFF4C", " NOVEL"));  // full-width letters
    EXPECT_FALSE(BookTag::namesMatch("caf\u00E9", "cafe"));
    EXPECT_TRUE(BookTag::namesMatch("caf\u00E9", "cafe\u0301"));  // canonically the same
}

TEST(CatalogTagTest, AddingFindsAMatchingTagAndMayRecolourIt) {
    Catalog catalog;
    EXPECT_FALSE(catalog.addTag(" \t "));
    EXPECT_TRUE(catalog.tags.empty());

    auto novels = catalog.addTag("  Novels\n");
    ASSERT_TRUE(novels);
    EXPECT_EQ(catalog.tags[0].name, "Novels");
    EXPECT_EQ(catalog.addTag("novels"), novels);
    EXPECT_FALSE(catalog.tags[0].color);
    // A match returns the existing id and takes over the given colour, but the spelling first
    // stored stays: "Novels", not "NOVELS".
    EXPECT_EQ(catalog.addTag("NOVELS", IconColor(1, 0, 0)), novels);
    EXPECT_EQ(catalog.tags[0].name, "Novels");
    EXPECT_EQ(catalog.tags[0].color, IconColor(1, 0, 0));
    EXPECT_EQ(catalog.tags.size(), 1u);

    auto other = catalog.addTag("Poems", IconColor(0, 0, 1));
    // Stops the test here if nothing was added, since the id is dereferenced below.
    ASSERT_TRUE(other);
    EXPECT_NE(other, novels);
    EXPECT_EQ(catalog.tags[1], (BookTag{*other, "Poems", IconColor(0, 0, 1)}));
    EXPECT_EQ(catalog.tagNamed(" poems")->id, *other);
    EXPECT_FALSE(catalog.tagNamed("Essays"));
}

TEST(CatalogTagTest, EditingRefusesBlankUnknownAndTakenNames) {
    Catalog catalog;
    UUID novels = *catalog.addTag("novels");
    UUID other = *catalog.addTag("Other");
    // Comparing with a full copy shows that a refused edit leaves nothing half changed.
    Catalog before = catalog;
    EXPECT_FALSE(catalog.updateTag(BookTag{other, "NOVELS", std::nullopt}));
    EXPECT_FALSE(catalog.updateTag(BookTag{other, " \n", std::nullopt}));
    EXPECT_FALSE(catalog.updateTag(BookTag{tagNumber(9), "New", std::nullopt}));
    EXPECT_EQ(catalog, before);

    // The new name matches the tag's own old one, so the check for taken names must leave out the
    // tag being edited.
    EXPECT_TRUE(catalog.updateTag(BookTag{novels, " Novels ", IconColor(0, 1, 0)}));
    EXPECT_EQ(catalog.tags[0], (BookTag{novels, "Novels", IconColor(0, 1, 0)}));
    EXPECT_TRUE(catalog.updateTag(BookTag{novels, "Novels", std::nullopt}));
    EXPECT_FALSE(catalog.tags[0].color);
}

TEST(CatalogTagTest, RemovingAndMembership) {
    Catalog catalog;
    UUID tag = *catalog.addTag("Novels");
    catalog.books = {bookNumber(1), bookNumber(2), bookNumber(3), bookNumber(4)};
    catalog.setTagMembership(tag, {idNumber(1), idNumber(2), idNumber(3), idNumber(9)}, true);
    catalog.setTagMembership(tag, {idNumber(1)}, true);
    EXPECT_EQ(catalog.books[0].tagIDs, std::set<UUID>{tag});
    EXPECT_TRUE(catalog.books[3].tagIDs.empty());

    Catalog before = catalog;
    // An unknown tag must not put its id into book 4, where it would point to nothing.
    catalog.setTagMembership(tagNumber(9), {idNumber(4)}, true);
    catalog.removeTag(tagNumber(9));
    EXPECT_EQ(catalog, before);

    catalog.setTagMembership(tag, {idNumber(3)}, false);
    EXPECT_TRUE(catalog.books[2].tagIDs.empty());
    // Books 1 and 2 still carry the tag at this point, so removal has to clear it from them as
    // well.
    catalog.removeTag(tag);
    EXPECT_TRUE(catalog.tags.empty());
    for (const Book& book : catalog.books) EXPECT_TRUE(book.tagIDs.empty());
}

TEST(CatalogTagTest, DisplayOrderAndPrimaryNames) {
    Catalog catalog;
    UUID ten = *catalog.addTag("Tag 10");
    UUID two = *catalog.addTag("Tag 2");
    UUID b = *catalog.addTag("b");
    UUID a = *catalog.addTag("A");
    // Case is ignored and digits compare as numbers: 2 comes before 10, although the character 1
    // sorts before 2.
    EXPECT_EQ(namesOf(catalog.sortedTags()), (std::vector<std::string>{"A", "b", "Tag 2", "Tag 10"}));

    Book tagged = bookNumber(1);
    tagged.tagIDs = {b, a, ten};
    Book removedTags = bookNumber(2);
    removedTags.tagIDs = {tagNumber(9)};
    Book numbered = bookNumber(3);
    numbered.tagIDs = {ten, two};
    catalog.books = {tagged, removedTags, numbered};
    EXPECT_EQ(namesOf(catalog.tagsOfBook(tagged)), (std::vector<std::string>{"A", "b", "Tag 10"}));

    // The primary name is the first in display order. Book 2 holds only an id without a tag, so it
    // gets no entry instead of an empty name.
    PrimaryTagNames names = catalog.primaryTagNames();
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names[idNumber(1)], "A");
    EXPECT_EQ(names[idNumber(3)], "Tag 2");
    EXPECT_FALSE(names.contains(idNumber(2)));
}

}  // namespace
}  // namespace quillary::catalog
