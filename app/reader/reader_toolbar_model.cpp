#include "app/reader/reader_toolbar_model.h"

#include "app/common/page_turn/page_turn_animation.h"
#include "app/page_turn/page_turn_effect_picker.h"
#include "app/widgets/model/finish_book_button_model.h"
#include "core/formats/raw_values.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

using catalog::ReadingDirection;
using catalog::ReadingDisplayMode;
using Kind = ReadingOptionsRow::Kind;

std::string displayModeTarget(ReadingDisplayMode mode) { return std::string(catalog::rawValue(mode)); }
std::string directionTarget(ReadingDirection direction) { return std::string(catalog::rawValue(direction)); }

namespace {

ReadingOptionsRow row(int number, Kind kind, std::string action, std::string label, std::string symbol = {}) {
    ReadingOptionsRow made;
    made.number = number;
    made.kind = kind;
    made.action = std::move(action);
    made.label = std::move(label);
    made.symbol = std::move(symbol);
    return made;
}

ReadingOptionsRow divider(int number) { return row(number, Kind::divider, {}, {}); }

}  // namespace

std::vector<ReadingOptionsRow> readingOptionsRows(const catalog::ReadingOptionsValues& values) {
    std::vector<ReadingOptionsRow> rows;

    ReadingOptionsRow group = row(1, Kind::group, {}, {});
    group.members.push_back(row(1, Kind::button, "edit-details", ui::text("Book Details"), "info.circle"));
    ReadingOptionsRow flag = row(1, Kind::flagButton, {}, {});  // its label and press are FlagBookButtonModel's
    flag.on = values.isFlagged;
    group.members.push_back(std::move(flag));
    ReadingOptionsRow share = row(1, Kind::shareButton, {}, {});  // ShareBookButton, with the availability
    group.members.push_back(std::move(share));
    rows.push_back(std::move(group));

    const library_views::FinishBookButtonModel finish{values.isFinished, {}};
    ReadingOptionsRow finished =
        row(2, Kind::finishButton, "set-finished", finish.title(), std::string(finish.symbol()));
    finished.on = values.isFinished;
    rows.push_back(std::move(finished));

    ReadingOptionsRow print = row(3, Kind::button, "print", ui::text("Print\u2026"), "printer");
    print.shown = values.canPrint;
    rows.push_back(std::move(print));
    rows.push_back(divider(4));

    ReadingOptionsRow hidden = row(5, Kind::toggle, "set-shows-hidden", ui::text("Show Hidden Pages"));
    hidden.shown = values.hiddenCount >= 1;
    hidden.on = values.showsHidden;
    rows.push_back(std::move(hidden));

    const bool scrolling = values.displayMode == ReadingDisplayMode::scroll;
    ReadingOptionsRow mode = row(6, Kind::picker, "set-display-mode", ui::text("Display Mode"));
    mode.choices = {{ui::text("Page Display"), displayModeTarget(ReadingDisplayMode::pages)},
                    {ui::text("Scrolling Display"), displayModeTarget(ReadingDisplayMode::scroll)}};
    mode.selected = displayModeTarget(values.displayMode);
    mode.enabled = !values.hasFixedLayout;
    rows.push_back(std::move(mode));

    ReadingOptionsRow spread = row(7, Kind::toggle, "set-spread", ui::text("Two-Page Spread"));
    spread.on = values.usesSpread;
    spread.enabled = !scrolling;
    rows.push_back(std::move(spread));

    ReadingOptionsRow cover = row(8, Kind::toggle, "set-cover-single", ui::text("Single-Page Cover"));
    cover.on = values.coverIsSinglePage;
    cover.enabled = values.usesSpread && !scrolling;
    rows.push_back(std::move(cover));

    ReadingOptionsRow external = row(9, Kind::toggle, "set-external", ui::text("Load External Content"));
    external.shown = !values.isPDF;
    external.on = values.external;
    rows.push_back(std::move(external));

    ReadingOptionsRow direction = row(10, Kind::picker, "set-direction", ui::text("Opening Direction"));
    direction.choices = {{ui::text("Left Opening"), directionTarget(ReadingDirection::leftToRight)},
                         {ui::text("Right Opening"), directionTarget(ReadingDirection::rightToLeft)},
                         {ui::text("Vertical Opening"), directionTarget(ReadingDirection::vertical)}};
    direction.selected = directionTarget(values.direction);
    rows.push_back(std::move(direction));

    ReadingOptionsRow effect = row(11, Kind::picker, "set-animation", page_turn::PageTurnEffectPickerModel::label());
    for (const auto& option : page_turn::PageTurnEffectPickerModel::options()) {
        effect.choices.push_back({option.title, option.rawValue});
    }
    effect.selected = values.animation;
    rows.push_back(std::move(effect));

    rows.push_back(divider(12));
    rows.push_back(row(13, Kind::button, "archive", ui::text("Archive Book"), "archivebox"));
    rows.push_back(divider(14));
    ReadingOptionsRow remove = row(15, Kind::button, "delete", ui::text("Delete Permanently"), "trash");
    remove.destructive = true;
    rows.push_back(std::move(remove));
    return rows;
}

void chooseReadingOption(const ReadingOptionsActions& actions, const catalog::ReadingOptionsValues& values,
                         const std::string& action, const std::string& value) {
    auto call = [](const auto& function, auto... arguments) {
        if (function) function(arguments...);
    };
    const bool on = value == "true";
    if (action == "edit-details") {
        call(actions.editDetails);
    } else if (action == "set-finished") {
        call(actions.setFinished, !values.isFinished);
    } else if (action == "print") {
        if (values.canPrint) call(actions.print);
    } else if (action == "set-shows-hidden") {
        call(actions.setShowsHidden, on);
    } else if (action == "set-display-mode") {
        if (const auto mode = catalog::fromRawValue<ReadingDisplayMode>(value); mode && !values.hasFixedLayout) {
            call(actions.setDisplayMode, *mode);
        }
    } else if (action == "set-spread") {
        if (values.displayMode != ReadingDisplayMode::scroll) call(actions.setSpread, on);
    } else if (action == "set-cover-single") {
        if (values.usesSpread && values.displayMode != ReadingDisplayMode::scroll) call(actions.setCoverSingle, on);
    } else if (action == "set-external") {
        if (!values.isPDF) call(actions.setExternal, on);
    } else if (action == "set-direction") {
        if (const auto direction = catalog::fromRawValue<ReadingDirection>(value))
            call(actions.setDirection, *direction);
    } else if (action == "set-animation") {
        if (page_turn::pageTurnAnimationFromRawValue(value)) call(actions.setAnimation, value);
    } else if (action == "archive") {
        call(actions.archive);
    } else if (action == "delete") {
        call(actions.deleteBook);
    }
}

std::vector<ReaderToolbarItem> readerToolbarItems(const catalog::ReaderToolbarValues& values) {
    using Place = ReaderToolbarItem::Place;
    std::vector<ReaderToolbarItem> items = {
        {Place::navigation, "readerBackButton", ui::text("Library"), "chevron.left", true},
        {Place::navigation, "readerPagesButton", ui::text("Page Navigation"), "list.bullet", true},
        {Place::navigation, "bookSwitcherButton", {}, {}, true},
    };
    if (values.showsTextAppearance) {
        items.push_back({Place::primary, "readerTypographyButton", ui::text("Text Appearance"), "textformat.size",
                         !values.textAppearanceDisabled});
    }
    items.push_back({Place::primary, "readerBookmarkButton",
                     ui::text(values.isBookmarked ? "Remove Bookmark" : "Add Bookmark"),
                     values.isBookmarked ? "bookmark.fill" : "bookmark", !values.bookmarkDisabled});
    items.push_back({Place::primary, "readingOptionsButton", ui::text("Reading Options"), "ellipsis.circle", true});
    return items;
}

void BackButtonFrame::frameChanged(double x, double y, double width, double height) {
    if (!(width > 0 && height > 0)) return;
    const std::array<double, 4> frame = {x, y, width, height};
    if (last_ == frame) return;
    last_ = frame;
    if (moved_) moved_(x, y, width, height);
}

}  // namespace quillary::reader
