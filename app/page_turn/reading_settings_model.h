#pragma once

// The application's settings form without a display: the page-turn effect, the reader's and the
// library's display switches, and, with a library, the panes of other parts. Its values are the
// user defaults themselves: a change made here is written at once, and a change written by anyone
// else (another window, a reader, a sync) shows here as a job of the main executor. Showing the
// form writes nothing. Main thread only.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_turn/page_turn_effect_picker.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "platform/settings/user_defaults.h"

namespace quillary::page_turn {

// What the form needs of the library: where an effect chosen here goes for the other devices.
class ReadingSettingsLibrary {
public:
    virtual ~ReadingSettingsLibrary() = default;
    virtual void setSyncedPageTurnAnimation(std::string_view rawValue) = 0;
};

// One switch of the form over a Bool user default.
struct SettingsSwitch {
    const char* key;
    bool fallback;
    const char* title;
    const char* subtitle;  // a second line under the title; null for none
};

inline constexpr std::array<SettingsSwitch, 4> readingSettingsSwitches = {{
    {"readerShowsThickness", true, "Show Book Thickness While Reading", nullptr},
    {"readerShowsPageIndicator", true, "Show Page Position While Reading", nullptr},
    {"libraryShowsTags", true, "Show Tags in Library", nullptr},
    {"libraryOpensBesideList2", false, "Open Books Beside the List",
     "Shows collections, the book list and the open book side by side."},
}};

class ReadingSettingsModel {
public:
    // The panes other parts of the application fill in (settings_panes.h).
    enum class Pane { cloudSync, storage, agent };

    struct Item {
        enum class Kind { effectPicker, note, toggle, pane };
        Kind kind;
        std::string title;       // the picker's label, the note's text, the switch's title
        std::string subtitle{};  // a switch's second line; empty for none
        std::size_t toggle = 0;  // a switch's place in readingSettingsSwitches
        Pane pane = Pane::cloudSync;
        bool operator==(const Item&) const = default;
    };

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };

    // Reads the settings now; `library`, when given, outlives the model.
    ReadingSettingsModel(UserDefaults& defaults, Executor& main, ReadingSettingsLibrary* library);
    ReadingSettingsModel(const ReadingSettingsModel&) = delete;
    ReadingSettingsModel& operator=(const ReadingSettingsModel&) = delete;

    bool hasLibrary() const { return library_ != nullptr; }
    // 480 × 840 points, or 480 × 350 without a library.
    Size size() const;
    // In order: the picker, the note "Applies to all documents.", the four switches and, with a
    // library, the sync, storage and agent panes.
    std::vector<Item> items() const;

    // The chosen effect's raw text; the default effect's while the setting names none. The
    // person's choice (a write of a new value) is stored and handed to the library; a value read
    // after someone else's write is only shown.
    Property<std::string> animation;
    PageTurnEffectPickerModel& effectPicker() { return picker_; }
    // The switches, in the order of readingSettingsSwitches; writing one stores it.
    Property<bool>& toggle(std::size_t index) { return *toggles_.at(index); }

private:
    void readAnimation();
    void readToggle(std::size_t index);
    void animationChosen(const std::string& rawText);
    void toggleChosen(std::size_t index, bool on);

    UserDefaults& defaults_;
    ReadingSettingsLibrary* library_;
    PageTurnEffectPickerModel picker_{animation};
    std::vector<std::unique_ptr<Property<bool>>> toggles_;
    bool reading_ = false;  // the values are being read from the settings, not chosen
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillary::page_turn
