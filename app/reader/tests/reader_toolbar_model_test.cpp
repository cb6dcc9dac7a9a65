// The header bar's items and the options menu's rows as tables of values, and the actions the
// choices reach.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/reader/reader_toolbar_model.h"

namespace quillary::reader::reader_toolbar_model_test {
namespace {

using catalog::ReaderToolbarValues;
using catalog::ReadingDirection;
using catalog::ReadingDisplayMode;
using catalog::ReadingOptionsValues;

const ReadingOptionsRow* findRow(const std::vector<ReadingOptionsRow>& rows, const std::string& action) {
    for (const ReadingOptionsRow& row : rows) {
        if (row.action == action) return &row;
        for (const ReadingOptionsRow& member : row.members) {
            if (member.action == action) return &member;
        }
    }
    return nullptr;
}

const ReaderToolbarItem* findItem(const std::vector<ReaderToolbarItem>& items, const std::string& name) {
    for (const ReaderToolbarItem& item : items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

TEST(ReaderToolbarModelTest, ToolbarItemsFollowTheValues) {
    const struct {
        bool shows;
        bool disabled;
        bool present;
        bool enabled;
    } appearance[] = {{false, false, false, false}, {true, false, true, true}, {true, true, true, false}};
    for (const auto& item : appearance) {
        ReaderToolbarValues values;
        values.showsTextAppearance = item.shows;
        values.textAppearanceDisabled = item.disabled;
        const auto items = readerToolbarItems(values);
        const ReaderToolbarItem* found = findItem(items, "readerTypographyButton");
        ASSERT_EQ(found != nullptr, item.present) << item.shows << item.disabled;
        if (found) {
            EXPECT_EQ(found->enabled, item.enabled);
            EXPECT_EQ(found->label, "Text Appearance");
            EXPECT_EQ(found->symbol, "textformat.size");
            EXPECT_EQ(found->place, ReaderToolbarItem::Place::primary);
        }
        EXPECT_EQ(items.size(), item.present ? 6u : 5u);
        EXPECT_EQ(items.front().label, "Library");
        EXPECT_EQ(items.front().symbol, "chevron.left");
        EXPECT_EQ(items.back().name, "readingOptionsButton");
    }

    const struct {
        bool bookmarked;
        bool disabled;
        const char* label;
        const char* symbol;
    } bookmarks[] = {{false, false, "Add Bookmark", "bookmark"},
                     {true, false, "Remove Bookmark", "bookmark.fill"},
                     {true, true, "Remove Bookmark", "bookmark.fill"}};
    for (const auto& item : bookmarks) {
        ReaderToolbarValues values;
        values.isBookmarked = item.bookmarked;
        values.bookmarkDisabled = item.disabled;
        const ReaderToolbarItem* found = findItem(readerToolbarItems(values), "readerBookmarkButton");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->label, item.label);
        EXPECT_EQ(found->symbol, item.symbol);
        EXPECT_EQ(found->enabled, !item.disabled);
    }
}

TEST(ReaderToolbarModelTest, TheBackButtonReportsEveryNewFrameThatIsNotEmpty) {
    std::vector<std::array<double, 4>> reported;
    BackButtonFrame frame([&](double x, double y, double w, double h) { reported.push_back({x, y, w, h}); });
    frame.frameChanged(0, 0, 0, 0);
    frame.frameChanged(10, 6, 0, 34);
    frame.frameChanged(10, 6, 80, 34);
    frame.frameChanged(10, 6, 80, 34);
    frame.frameChanged(12, 6, 80, 34);
    frame.frameChanged(12, 6, 80, -1);
    EXPECT_EQ(reported, (std::vector<std::array<double, 4>>{{10, 6, 80, 34}, {12, 6, 80, 34}}));
}

struct RowState {
    bool shown;
    bool enabled;
};

std::map<std::string, RowState> states(const ReadingOptionsValues& values) {
    std::map<std::string, RowState> answer;
    for (const ReadingOptionsRow& row : readingOptionsRows(values)) {
        if (!row.action.empty()) answer[row.action] = {row.shown, row.enabled};
    }
    return answer;
}

TEST(ReaderToolbarModelTest, MenuRowsAreShownAndEnabledByTheValues) {
    ReadingOptionsValues base;
    base.canPrint = true;
    base.usesSpread = true;
    const auto rows = readingOptionsRows(base);
    ASSERT_EQ(rows.size(), 15u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].number, static_cast<int>(i) + 1);
    ASSERT_EQ(rows[0].members.size(), 3u);
    EXPECT_EQ(rows[0].members[0].label, "Book Details");
    EXPECT_EQ(rows[0].members[1].kind, ReadingOptionsRow::Kind::flagButton);
    EXPECT_EQ(rows[0].members[2].kind, ReadingOptionsRow::Kind::shareButton);
    EXPECT_EQ(rows[1].label, "Mark as Finished");
    EXPECT_EQ(rows[2].label, "Print\u2026");
    EXPECT_TRUE(rows[14].destructive);
    // The effects by title, in the picker's order.
    std::vector<std::string> effects;
    for (const auto& choice : rows[10].choices) effects.push_back(choice.target);
    EXPECT_EQ(effects,
              (std::vector<std::string>{"instant", "slide", "slideOnePage", "stackedSlide", "crossfade", "curl"}));
    EXPECT_EQ(rows[10].choices.back().title, "Page Curl");

    ReadingOptionsValues flagged = base;
    flagged.isFlagged = true;
    flagged.isFinished = true;
    flagged.animation = "slide";
    const auto flaggedRows = readingOptionsRows(flagged);
    EXPECT_EQ(flaggedRows[0].members[1].on, true);
    const ReadingOptionsRow* finish = findRow(flaggedRows, "set-finished");
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->label, "Mark as Unfinished");
    EXPECT_EQ(finish->symbol, "xmark.seal");
    EXPECT_EQ(findRow(flaggedRows, "set-animation")->selected, "slide");

    auto with = [&](auto change) {
        ReadingOptionsValues values = base;
        change(values);
        return states(values);
    };
    const struct {
        const char* what;
        std::map<std::string, RowState> rows;
        const char* action;
        RowState expected;
    } cases[] = {
        {"no hidden pages", states(base), "set-shows-hidden", {false, true}},
        {"one hidden page", with([](auto& v) { v.hiddenCount = 1; }), "set-shows-hidden", {true, true}},
        {"pages, spreads on", states(base), "set-cover-single", {true, true}},
        {"scroll", with([](auto& v) { v.displayMode = ReadingDisplayMode::scroll; }), "set-spread", {true, false}},
        {"scroll",
         with([](auto& v) { v.displayMode = ReadingDisplayMode::scroll; }),
         "set-cover-single",
         {true, false}},
        {"spreads off", with([](auto& v) { v.usesSpread = false; }), "set-spread", {true, true}},
        {"spreads off", with([](auto& v) { v.usesSpread = false; }), "set-cover-single", {true, false}},
        {"fixed layout", with([](auto& v) { v.hasFixedLayout = true; }), "set-display-mode", {true, false}},
        {"flowing", states(base), "set-display-mode", {true, true}},
        {"PDF", with([](auto& v) { v.isPDF = true; }), "set-external", {false, true}},
        {"web book", states(base), "set-external", {true, true}},
        {"cannot print", with([](auto& v) { v.canPrint = false; }), "print", {false, true}},
        {"can print", states(base), "print", {true, true}},
    };
    for (const auto& item : cases) {
        const RowState state = item.rows.at(item.action);
        EXPECT_EQ(state.shown, item.expected.shown) << item.what << " " << item.action;
        EXPECT_EQ(state.enabled, item.expected.enabled) << item.what << " " << item.action;
    }
}

TEST(ReaderToolbarModelTest, ChoicesReachOnlyTheirActions) {
    std::vector<std::string> calls;
    ReadingOptionsActions actions;
    actions.editDetails = [&] { calls.push_back("details"); };
    actions.setFinished = [&](bool on) { calls.push_back(std::string("finished ") + (on ? "1" : "0")); };
    actions.setDisplayMode = [&](ReadingDisplayMode mode) { calls.push_back("mode " + displayModeTarget(mode)); };
    actions.setSpread = [&](bool on) { calls.push_back(std::string("spread ") + (on ? "1" : "0")); };
    actions.setDirection = [&](ReadingDirection d) { calls.push_back("direction " + directionTarget(d)); };
    actions.setAnimation = [&](std::string raw) { calls.push_back("effect " + raw); };
    actions.deleteBook = [&] { calls.push_back("delete"); };
    actions.print = [&] { calls.push_back("print"); };

    ReadingOptionsValues values;
    values.isFinished = true;
    chooseReadingOption(actions, values, "edit-details", "");
    chooseReadingOption(actions, values, "set-finished", "");
    chooseReadingOption(actions, values, "set-display-mode", "scroll");
    chooseReadingOption(actions, values, "set-display-mode", "sideways");
    chooseReadingOption(actions, values, "set-spread", "true");
    chooseReadingOption(actions, values, "set-direction", "rightToLeft");
    chooseReadingOption(actions, values, "set-animation", "curl");
    chooseReadingOption(actions, values, "set-animation", "wobble");
    chooseReadingOption(actions, values, "print", "");  // not offered: canPrint is false
    chooseReadingOption(actions, values, "delete", "");
    chooseReadingOption(actions, values, "no-such-action", "");
    EXPECT_EQ(calls, (std::vector<std::string>{"details", "finished 0", "mode scroll", "spread 1",
                                               "direction rightToLeft", "effect curl", "delete"}));
}

}  // namespace
}  // namespace quillary::reader::reader_toolbar_model_test
