#pragma once

// Game controllers through libmanette: its monitor's devices (evdev game controllers, mapped by
// the SDL controller database where it knows them) as a ControllerSource. libmanette reports
// buttons in evdev's codes, the pad either as the d-pad buttons or as hat 0.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/page_turn/controller_input.h"

namespace quillary::page_turn {

// The monitor is made when the source is first asked for controllers or connections; it
// delivers its signals on the main context.
std::unique_ptr<ControllerSource> makeManetteControllerSource();

// The button an evdev key code stands for: BTN_SOUTH, BTN_EAST, BTN_WEST, BTN_START, BTN_SELECT
// and BTN_DPAD_*; none for the others.
std::optional<ControllerButton> controllerButtonOfKeyCode(unsigned code);

// The presses (true) and releases (false) of the pad when a hat axis moves from `from` to `to`
// (−1, 0 or +1; the horizontal axis is left and right, the vertical one up and down).
std::vector<std::pair<ControllerButton, bool>> padChangesOfHatAxis(bool vertical, int from, int to);

}  // namespace quillary::page_turn
