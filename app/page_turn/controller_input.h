#pragma once

// Game controllers turning pages: the process-wide ControllerInput maps the buttons of every
// connected controller to commands and sends each command to the screen registered last. The
// controllers come from a ControllerSource (libmanette's in the application, a fake in tests).
// Everything here runs on the main executor's thread; a button's handler does no work itself but
// starts a task on the main executor that performs its command.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/common/page_turn/controller_actions.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/reading/page_spread.h"

namespace quillary::page_turn {

// The inputs of a controller that page turning uses, named by their place on the pad: south is
// the A button, east B, west X; start the menu button, select the options button.
enum class ControllerButton : std::uint8_t { padLeft, padRight, padUp, padDown, south, east, west, start, select };

inline constexpr std::array<ControllerButton, 9> allControllerButtons = {
    ControllerButton::padLeft, ControllerButton::padRight, ControllerButton::padUp,
    ControllerButton::padDown, ControllerButton::south,    ControllerButton::east,
    ControllerButton::west,    ControllerButton::start,    ControllerButton::select};

// One connected controller as its source reports it.
class ControllerDevice {
public:
    using PressedChanged = std::function<void(bool pressed)>;

    virtual ~ControllerDevice() = default;
    virtual bool hasButton(ControllerButton button) const = 0;
    // Replaces what the button's presses (true) and releases (false) call; an empty handler
    // calls nothing. A button the controller lacks ignores it.
    virtual void setPressedChangedHandler(ControllerButton button, PressedChanged handler) = 0;
};

// Where controllers come from. Devices belong to the source and live while they are connected.
class ControllerSource {
public:
    virtual ~ControllerSource() = default;
    // The controllers connected now.
    virtual std::vector<ControllerDevice*> controllers() = 0;
    // Calls `connected` on the main thread after each controller connects, until the
    // subscription ends.
    virtual Subscription observeConnections(std::function<void(ControllerDevice&)> connected) = 0;
};

// Whether the actions turn pages: a `turn` is there and holds a function.
inline bool hasTurn(const ControllerActions& actions) { return actions.turn.has_value() && *actions.turn; }

class ControllerInput {
public:
    struct Command {
        enum class Kind : std::uint8_t { arrow, next, previous, start, menu };
        Kind kind = Kind::next;
        catalog::ReadingArrow arrow = catalog::ReadingArrow::left;  // of an `arrow` command only

        static Command arrowCommand(catalog::ReadingArrow arrow) { return {Kind::arrow, arrow}; }
        static Command next() { return {Kind::next}; }
        static Command previous() { return {Kind::previous}; }
        static Command start() { return {Kind::start}; }
        static Command menu() { return {Kind::menu}; }
        bool operator==(const Command&) const = default;
    };

    // One registered screen.
    struct Screen {
        UUID token;
        ControllerActions actions;
        std::uint64_t registration = 0;  // which registration put these actions here
    };

    // Commands run on `main`, which outlives this.
    ControllerInput(Executor& main, std::unique_ptr<ControllerSource> source);
    ~ControllerInput();
    ControllerInput(const ControllerInput&) = delete;
    ControllerInput& operator=(const ControllerInput&) = delete;

    // The process's one instance, made on the first call over libmanette's controllers with its
    // commands on `main`. Throws std::logic_error when a later call names another executor.
    static ControllerInput& shared(Executor& main);

    // The registered screens in registration order; the last one receives the commands.
    const std::vector<Screen>& screens() const { return screens_; }
    // Whether the observer of controller connections has been added (by the first registration).
    bool hasObserver() const { return observer_.has_value(); }
    Executor& mainExecutor() const { return main_; }

    // Registers a screen's actions: a token registered already keeps its place and takes the new
    // actions, another goes last. Adds the connection observer once and configures every
    // controller connected now.
    void registerScreen(const UUID& token, ControllerActions actions);
    // Removes the token's entry; the others keep their order.
    void unregisterScreen(const UUID& token);
    // registerScreen, ended by the subscription: its end removes the entry unless the token has
    // been registered again since (a later registration of the same screen stays).
    [[nodiscard]] Subscription subscribe(const UUID& token, ControllerActions actions);

    // Gives each of the controller's buttons its command (replacing what configuring it before
    // gave). With east, start or select it is a full gamepad: pad, A next, B previous, start the
    // menu button's `start`, select the options button's `menu`. Without any of those it is a
    // small one: pad, A next, X previous.
    void configure(ControllerDevice& controller);
    // Sends the command to the screen registered last; nothing without one, or when that screen
    // lacks the action the command needs.
    void perform(const Command& command);

    // The command of a button on a full or a small controller; none where it has no use.
    static std::optional<Command> commandOf(ControllerButton button, bool fullGamepad);
    static bool isFullGamepad(const ControllerDevice& controller);

private:
    void configureConnected();

    Executor& main_;
    std::unique_ptr<ControllerSource> source_;
    std::vector<Screen> screens_;
    std::optional<Subscription> observer_;
    std::uint64_t lastRegistration_ = 0;
    std::shared_ptr<ControllerInput*> alive_;
};

}  // namespace quillary::page_turn
