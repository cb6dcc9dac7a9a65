/*
 * Routes controller button presses to the screen at the back of a list. Registering a screen
 * starts the connection observer and puts handlers on the buttons of connected controllers. A
 * press spawns a task on the main executor, and perform() picks the target screen only when that
 * task runs. Handlers, tasks, the observer and subscriptions hold weak references to alive_, a
 * shared cell pointing back at the input, so one that fires after destruction does nothing.
 */
#include "app/page_turn/controller_input.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/page_turn/manette_controllers.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/log.h"

namespace quillary::page_turn {

namespace {

constexpr log::Domain controllerInputLog("page_turn");

using catalog::ReadingArrow;
using Command = ControllerInput::Command;

// What a press starts on the main executor: the command, performed when its turn comes if the
// input still exists.
Task<void> performControllerPress(std::weak_ptr<ControllerInput*> input, Command command) {
    // The lock keeps the pointer cell alive, not the input itself. That suffices because the body
    // never suspends while it uses the pointer.
    if (auto alive = input.lock()) {
        try {
            (*alive)->perform(command);
        } catch (const std::exception&) {
            // A failing action ends here as a warning, so it costs one command and later presses
            // still work.
            log::caught(controllerInputLog, log::Level::warning, "A controller command failed",
                        {log::operation("perform")});
        }
    }
    co_return;
}

}  // namespace

// alive_ holds this object's address, so a copied or moved input would leave callbacks pointing at
// the wrong one.
ControllerInput::ControllerInput(Executor& main, std::unique_ptr<ControllerSource> source)
    : main_(main), source_(std::move(source)), alive_(std::make_shared<ControllerInput*>(this)) {
    if (!source_) throw std::invalid_argument("ControllerInput needs a controller source");
}

ControllerInput::~ControllerInput() {
    // The cell goes first, so a callback that fires during the teardown below finds nothing to
    // lock. The observer then ends before the source that issued it.
    alive_.reset();
    observer_.reset();
    // The handlers the source's devices hold only reach this through alive_, which is gone now.
    source_.reset();
}

ControllerInput& ControllerInput::shared(Executor& main) {
    // Lives as long as the process, as its observer and the devices' handlers do.
    static ControllerInput* instance = new ControllerInput(main, makeManetteControllerSource());
    if (&instance->main_ != &main) throw std::logic_error("ControllerInput::shared runs on one main executor");
    return *instance;
}

void ControllerInput::registerScreen(const UUID& token, ControllerActions actions) {
    // The number rises on every call, even for a known token, which lets a subscription tell its
    // own registration from a later one.
    const std::uint64_t registration = ++lastRegistration_;
    auto entry = std::find_if(screens_.begin(), screens_.end(), [&](const Screen& s) { return s.token == token; });
    // Since the place is kept, registering again a screen that lies beneath another does not make
    // it the receiver of commands.
    if (entry != screens_.end()) {
        entry->actions = std::move(actions);
        entry->registration = registration;
    } else {
        screens_.push_back(Screen{token, std::move(actions), registration});
    }
    // The observer stays when the last screen leaves; a controller connected then is still
    // configured, and its presses find no screen.
    if (!observer_) {
        std::weak_ptr<ControllerInput*> weak = alive_;
        observer_ = source_->observeConnections([weak](ControllerDevice&) {
            // Every controller connected then, the new one among them.
            if (auto alive = weak.lock()) (*alive)->configureConnected();
        });
    }
    configureConnected();
}

void ControllerInput::unregisterScreen(const UUID& token) {
    std::erase_if(screens_, [&](const Screen& s) { return s.token == token; });
}

Subscription ControllerInput::subscribe(const UUID& token, ControllerActions actions) {
    registerScreen(token, std::move(actions));
    const std::uint64_t registration = lastRegistration_;
    std::weak_ptr<ControllerInput*> weak = alive_;
    return Subscription([weak, token, registration] {
        auto alive = weak.lock();
        if (!alive) return;
        // Both fields must match. If a token is subscribed twice, as registrations 1 and 2, ending
        // the first subscription looks for 1, finds the entry at 2 and leaves it.
        std::erase_if((*alive)->screens_,
                      [&](const Screen& s) { return s.token == token && s.registration == registration; });
    });
}

void ControllerInput::configureConnected() {
    for (ControllerDevice* controller : source_->controllers()) {
        if (controller) configure(*controller);
    }
}

bool ControllerInput::isFullGamepad(const ControllerDevice& controller) {
    return controller.hasButton(ControllerButton::east) || controller.hasButton(ControllerButton::start) ||
           controller.hasButton(ControllerButton::select);
}

// South and the pad mean the same on both kinds, while "previous" moves between east and west.
// Having east, start or select already makes a controller full, so configure() never meets those
// three on a small one.
std::optional<Command> ControllerInput::commandOf(ControllerButton button, bool fullGamepad) {
    switch (button) {
        case ControllerButton::padLeft: return Command::arrowCommand(ReadingArrow::left);
        case ControllerButton::padRight: return Command::arrowCommand(ReadingArrow::right);
        case ControllerButton::padUp: return Command::arrowCommand(ReadingArrow::up);
        case ControllerButton::padDown: return Command::arrowCommand(ReadingArrow::down);
        case ControllerButton::south: return Command::next();
        case ControllerButton::east: return fullGamepad ? std::optional(Command::previous()) : std::nullopt;
        case ControllerButton::west: return fullGamepad ? std::nullopt : std::optional(Command::previous());
        case ControllerButton::start: return fullGamepad ? std::optional(Command::start()) : std::nullopt;
        case ControllerButton::select: return fullGamepad ? std::optional(Command::menu()) : std::nullopt;
    }
    return std::nullopt;
}

void ControllerInput::configure(ControllerDevice& controller) {
    const bool full = isFullGamepad(controller);
    for (ControllerButton button : allControllerButtons) {
        if (!controller.hasButton(button)) continue;
        const std::optional<Command> command = commandOf(button, full);
        if (!command) {
            // Of the buttons a controller has, only west on a full gamepad gets here. The empty
            // handler clears whatever was set before.
            controller.setPressedChangedHandler(button, {});
            continue;
        }
        std::weak_ptr<ControllerInput*> weak = alive_;
        Executor* main = &main_;
        // The command is fixed at configuration but the screen is not captured, so screens can
        // come and go without handlers being installed again.
        controller.setPressedChangedHandler(button, [weak, main, command = *command](bool pressed) {
            // Releases are dropped, so one press gives one command however long it is held. The
            // task locks the cell again because the input may go before its turn comes.
            if (!pressed || weak.expired()) return;
            spawn(*main, performControllerPress(weak, command));
        });
    }
}

void ControllerInput::perform(const Command& command) {
    if (screens_.empty()) return;
    // A copy: the action may register or unregister screens.
    const ControllerActions actions = screens_.back().actions;
    const auto turn = [&](int step) {
        if (hasTurn(actions)) (*actions.turn)(step);
    };
    switch (command.kind) {
        // Only arrows depend on the reading direction; next and previous are fixed steps of +1 and
        // -1.
        case Command::Kind::arrow: turn(catalog::ReadingKeyPolicy::pageStep(command.arrow, actions.direction)); break;
        case Command::Kind::next: turn(+1); break;
        case Command::Kind::previous: turn(-1); break;
        case Command::Kind::start:
            // Both tests are needed: the action may be absent, or present but empty.
            if (actions.start && *actions.start) (*actions.start)();
            break;
        case Command::Kind::menu:
            if (actions.menu && *actions.menu) (*actions.menu)();
            break;
    }
}

}  // namespace quillary::page_turn
