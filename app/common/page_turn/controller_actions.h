#pragma once

// What page turning by keyboard and game controller calls in the reader that shows a book.

#include <functional>
#include <optional>

#include "core/catalog/book.h"

namespace quillary::page_turn {

struct ControllerActions {
    std::optional<std::function<void(int step)>> turn;  // −1 back, +1 forward
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    std::optional<std::function<void()>> start;
    std::optional<std::function<void()>> menu;
};

}  // namespace quillary::page_turn
