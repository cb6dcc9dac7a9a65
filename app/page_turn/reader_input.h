#pragma once

// Keyboard and controller page turning of one reading screen. A ReaderInput sits on the screen's
// content widget: while the widget is mapped its actions are registered with ControllerInput
// under a token of its own, and, when keys are on and the screen turns pages, a shortcut
// controller on the widget turns pages with the arrow keys, space, Return and BackSpace while
// its window has no focus widget or the focus is inside the content (not in a text field). Main
// thread only; actions are called inside jobs of the input's main executor.

#include <array>
#include <cstdint>

#include "app/page_turn/controller_input.h"

typedef struct _GObject GObject;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkEventController GtkEventController;

namespace Gtk {
class Widget;
}

namespace quillary::page_turn {

enum class ReaderKey : std::uint8_t { left, right, up, down, space, returnKey, backSpace };

inline constexpr std::array<ReaderKey, 7> allReaderKeys = {ReaderKey::left,     ReaderKey::right, ReaderKey::up,
                                                           ReaderKey::down,     ReaderKey::space, ReaderKey::returnKey,
                                                           ReaderKey::backSpace};

// The key as a GTK shortcut trigger: "Left", "Right", "Up", "Down", "space", "Return", "BackSpace".
const char* readerKeyTrigger(ReaderKey key);
// The page step of a key: the arrows by ReadingKeyPolicy::pageStep in the direction, space and
// Return +1, BackSpace −1.
int readerKeyStep(ReaderKey key, catalog::ReadingDirection direction);

class ReaderInput {
public:
    // `content` and `input` outlive this (the content may be destroyed first: the input then
    // simply lets go of it). Registers at once when the content is mapped already.
    ReaderInput(Gtk::Widget& content, bool keys, ControllerActions actions, ControllerInput& input);
    ~ReaderInput();
    ReaderInput(const ReaderInput&) = delete;
    ReaderInput& operator=(const ReaderInput&) = delete;

    // New keys and actions. While the content is mapped they are registered again (the screen
    // keeps its place among the registered ones) and the shortcuts follow `keys` and `turn`.
    void update(bool keys, ControllerActions actions);

    const UUID& token() const { return token_; }
    bool keys() const { return keys_; }
    const ControllerActions& actions() const { return actions_; }
    // The shortcut controller while shortcuts are installed, else null.
    GtkEventController* shortcuts() const { return shortcuts_; }

private:
    static void mapped(GtkWidget* widget, ReaderInput* self);
    static void unmapped(GtkWidget* widget, ReaderInput* self);
    static void contentFinalized(void* self, GObject* widget);
    void show();
    void hide();
    void placeShortcuts();
    void removeShortcuts();
    // Whether the window's focus lets the shortcuts act: none, or inside the content but not in a
    // text field.
    bool takesKeys() const;
    // False when the key is left to others.
    bool turn(ReaderKey key);

    GtkWidget* content_;
    ControllerInput& input_;
    UUID token_ = UUID::random();
    bool keys_;
    ControllerActions actions_;
    bool shown_ = false;
    GtkEventController* shortcuts_ = nullptr;
    unsigned long mapID_ = 0;
    unsigned long unmapID_ = 0;
};

}  // namespace quillary::page_turn
