#pragma once

// What the reader's header bar and its "Reading Options" menu show, without a display: the items
// made from ReaderToolbarValues and ReadingOptionsValues, and the actions every choice goes
// through. Nothing here holds reading state: a choice reaches the reader through its action and
// shows once the reader passes new values. The widgets are reader/widgets/reader_toolbar.h.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/reading/reader_values.h"

namespace quillary::reader {

// The twelve actions of the menu, shared with the toolbar. Main thread.
struct ReadingOptionsActions {
    std::function<void()> editDetails;
    std::function<void(bool)> setFinished;
    std::function<void(catalog::ReadingDisplayMode)> setDisplayMode;
    std::function<void(bool)> setSpread;
    std::function<void(bool)> setCoverSingle;
    std::function<void(bool)> setExternal;
    std::function<void(catalog::ReadingDirection)> setDirection;
    std::function<void(std::string)> setAnimation;  // the raw text of a PageTurnAnimation
    std::function<void(bool)> setShowsHidden;
    std::function<void()> print;
    std::function<void()> archive;
    std::function<void()> deleteBook;
};

struct ReaderToolbarActions {
    std::function<void(UUID)> openBook;
    std::function<void()> back;
    std::function<void()> showPages;
    std::function<void()> showTypography;
    std::function<void(double x, double y, double width, double height)> backButtonMoved;  // window coordinates
    std::function<void()> toggleBookmark;
    ReadingOptionsActions options;
};

// One choice of a picker row: its title and the action target it stands for.
struct ReadingOptionsChoice {
    std::string title;
    std::string target;

    friend bool operator==(const ReadingOptionsChoice&, const ReadingOptionsChoice&) = default;
};

// One row of the menu. `action` names the menu's action ("" for dividers and the embedded
// buttons, which bring their own); toggles carry `on`, pickers their choices and selection.
struct ReadingOptionsRow {
    enum class Kind { group, button, toggle, picker, divider, flagButton, shareButton, finishButton };
    int number = 0;  // 1 to 15; the group's members are 1 too
    Kind kind = Kind::button;
    std::string action;
    std::string label;
    std::string symbol;
    bool shown = true;
    bool enabled = true;
    std::optional<bool> on;
    std::vector<ReadingOptionsChoice> choices;
    std::string selected;
    bool destructive = false;
    std::vector<ReadingOptionsRow> members;  // the compact group: details, flag, share

    friend bool operator==(const ReadingOptionsRow&, const ReadingOptionsRow&) = default;
};

// The fifteen rows in order, hidden ones included (shown false).
std::vector<ReadingOptionsRow> readingOptionsRows(const catalog::ReadingOptionsValues& values);

// The raw texts of the menu's picker targets.
std::string displayModeTarget(catalog::ReadingDisplayMode mode);
std::string directionTarget(catalog::ReadingDirection direction);

// A choice of the menu reaching its action: `value` is the new state of a toggle or the target
// of a picker, ignored by buttons. Unknown names and targets do nothing.
void chooseReadingOption(const ReadingOptionsActions& actions, const catalog::ReadingOptionsValues& values,
                         const std::string& action, const std::string& value);

// One item of the header bar.
struct ReaderToolbarItem {
    enum class Place { navigation, primary };
    Place place = Place::navigation;
    std::string name;  // the widget's name
    std::string label;
    std::string symbol;
    bool enabled = true;

    friend bool operator==(const ReaderToolbarItem&, const ReaderToolbarItem&) = default;
};

// "Library", "Page Navigation", the book switcher; then "Text Appearance" when shown, the
// bookmark, the options menu.
std::vector<ReaderToolbarItem> readerToolbarItems(const catalog::ReaderToolbarValues& values);

// Reports the back button's frame whenever it changes and is not empty.
class BackButtonFrame {
public:
    explicit BackButtonFrame(std::function<void(double, double, double, double)> moved) : moved_(std::move(moved)) {}
    void frameChanged(double x, double y, double width, double height);

private:
    std::function<void(double, double, double, double)> moved_;
    std::optional<std::array<double, 4>> last_;
};

}  // namespace quillary::reader
