#include "app/reader/reader_contents.h"

#include <gtest/gtest.h>

namespace quillary::reader {
namespace {

using document_import::ContentsEntry;

struct Chosen {
    std::int64_t page = -1;
    std::optional<std::string> anchor;
};

// Entries of the given levels, entry i on page 10 × i titled "Entry i".
std::vector<ContentsEntry> entries(const std::vector<std::int64_t>& levels) {
    std::vector<ContentsEntry> made;
    for (std::size_t i = 0; i < levels.size(); ++i)
        made.push_back({"Entry " + std::to_string(i), levels[i], static_cast<std::int64_t>(i) * 10, ""});
    return made;
}

std::vector<std::int64_t> indices(const std::vector<ContentsRow>& rows) {
    std::vector<std::int64_t> shown;
    for (const ContentsRow& row : rows) shown.push_back(row.index);
    return shown;
}

TEST(ReaderContentsList, NestsByLevelsWithDepthsChainsParentsAndIndents) {
    ReaderContentsList list(entries({1, 2, 2, 1, 2, 3}), 0, {});
    EXPECT_EQ(list.nesting().depths, (std::vector<std::int64_t>{0, 1, 1, 0, 1, 2}));
    EXPECT_EQ(list.nesting().enclosing, (std::vector<std::vector<std::int64_t>>{{}, {0}, {0}, {}, {3}, {3, 4}}));
    EXPECT_EQ(list.nesting().parents, (std::set<std::int64_t>{0, 3, 4}));
    std::vector<double> indents;
    std::vector<bool> chevrons;
    for (const ContentsRow& row : list.rows()) {
        indents.push_back(row.indent);
        chevrons.push_back(row.chevron.has_value());
    }
    EXPECT_EQ(indents, (std::vector<double>{0, 14, 14, 0, 14, 28}));
    EXPECT_EQ(chevrons, (std::vector<bool>{true, false, false, true, true, false}));
    const ContentsRow parent = list.rows()[3];
    EXPECT_EQ(parent.chevron, "chevron.down");
    EXPECT_EQ(parent.chevronLabel, "Collapse Section");
    EXPECT_EQ(parent.pageNumber, "31");
}

TEST(ReaderContentsList, ADeeperFirstEntryThenAShallowerOneNestsNothing) {
    ReaderContentsList list(entries({2, 1}), 0, {});
    EXPECT_EQ(list.nesting().depths, (std::vector<std::int64_t>{0, 0}));
    EXPECT_TRUE(list.nesting().parents.empty());
    // Levels need not rise by one: a level 3 directly under a level 1 is one deep.
    EXPECT_EQ(ReaderContentsList(entries({1, 3}), 0, {}).nesting().depths, (std::vector<std::int64_t>{0, 1}));
}

TEST(ReaderContentsList, CollapsingASectionHidesItsEntriesAndCarriesTheMark) {
    // Reading page 55 lies in entry 5's chapter (page 50).
    ReaderContentsList list(entries({1, 2, 2, 1, 2, 3}), 55, {});
    EXPECT_EQ(list.mark(), 5);
    EXPECT_EQ(list.rows()[5].accessibilityValue, "Current Chapter");
    list.toggle(3);
    EXPECT_EQ(indices(list.rows()), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(list.mark(), 3);
    const ContentsRow folded = list.rows()[3];
    EXPECT_TRUE(folded.marked);
    EXPECT_EQ(folded.chevron, "chevron.right");
    EXPECT_EQ(folded.chevronLabel, "Expand Section");
    // The outermost folded section carries it.
    list.toggle(3);
    list.toggle(4);
    EXPECT_EQ(list.mark(), 4);
    list.toggle(3);
    EXPECT_EQ(list.mark(), 3);
    // A chevron-less entry does not fold.
    list.toggle(5);
    EXPECT_FALSE(list.collapsed().contains(5));
}

TEST(ReaderContentsList, MarksTheTitledEntryHoldingTheReadingPage) {
    struct Case {
        const char* name;
        std::vector<ContentsEntry> entries;
        std::int64_t readingPage;
        std::optional<std::int64_t> mark;
    };
    const std::vector<Case> cases{
        {"before the first entry", {{"One", 1, 5, ""}, {"Two", 1, 9, ""}}, 3, std::nullopt},
        {"equal pages: the later", {{"One", 1, 2, ""}, {"Two", 1, 2, ""}}, 4, 1},
        {"a title of spaces is passed over", {{"One", 1, 0, ""}, {"   \n", 1, 3, ""}}, 4, 0},
        {"only spaces: nothing", {{"  ", 1, 0, ""}}, 4, std::nullopt},
        {"on the entry's page", {{"One", 1, 0, ""}, {"Two", 1, 7, ""}}, 7, 1},
    };
    for (const Case& item : cases) {
        ReaderContentsList list(item.entries, item.readingPage, {});
        EXPECT_EQ(list.mark(), item.mark) << item.name;
        for (const ContentsRow& row : list.rows()) EXPECT_EQ(row.marked, row.index == item.mark) << item.name;
    }
}

TEST(ReaderContentsList, ExpandAndCollapseAllWithTheirEnabling) {
    ReaderContentsList list(entries({1, 2, 2, 1, 2, 3}), 0, {});
    EXPECT_FALSE(list.expandAllEnabled());
    EXPECT_TRUE(list.collapseAllEnabled());
    list.collapseAll();
    EXPECT_EQ(indices(list.rows()), (std::vector<std::int64_t>{0, 3}));
    EXPECT_FALSE(list.collapseAllEnabled());
    EXPECT_TRUE(list.expandAllEnabled());
    list.expandAll();
    EXPECT_EQ(list.rows().size(), 6u);
    EXPECT_FALSE(list.expandAllEnabled());

    ReaderContentsList flat(entries({1, 1, 1}), 0, {});
    EXPECT_FALSE(flat.expandAllEnabled());
    EXPECT_FALSE(flat.collapseAllEnabled());
    for (const ContentsRow& row : flat.rows()) EXPECT_FALSE(row.chevron);
}

TEST(ReaderContentsList, ChoosingPassesThePageAndAnAnchorOnlyWhenThereIsOne) {
    std::vector<Chosen> chosen;
    ReaderContentsList list({{"Plain", 1, 4, ""}, {"Anchored", 1, 8, "part-2"}}, 0,
                            [&](std::int64_t page, std::optional<std::string> anchor) {
                                chosen.push_back({page, std::move(anchor)});
                            });
    list.choose(0);
    list.choose(1);
    list.choose(2);  // no such entry
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].page, 4);
    EXPECT_EQ(chosen[0].anchor, std::nullopt);
    EXPECT_EQ(chosen[1].page, 8);
    EXPECT_EQ(chosen[1].anchor, "part-2");
}

}  // namespace
}  // namespace quillary::reader
