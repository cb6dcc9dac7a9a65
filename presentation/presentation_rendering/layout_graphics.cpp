/*
 * Turns layout path commands into a drawable path by visiting each command's variant in order and
 * issuing the matching path call, with points converted by graphicsPoint; an empty span gives a
 * path with no commands.
 */
#include "presentation/presentation_rendering/layout_graphics.h"

#include <type_traits>
#include <variant>

namespace quillary::layout {

GraphicsPath graphicsPath(std::span<const LayoutPathCommand> commands) {
    GraphicsPath path;
    for (const auto& command : commands) {
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, LayoutPathCommand::Move>) {
                    path.moveTo(graphicsPoint(c.point));
                } else if constexpr (std::is_same_v<C, LayoutPathCommand::Line>) {
                    path.lineTo(graphicsPoint(c.point));
                } else if constexpr (std::is_same_v<C, LayoutPathCommand::Quadratic>) {
                    path.quadraticTo(graphicsPoint(c.control), graphicsPoint(c.end));
                } else if constexpr (std::is_same_v<C, LayoutPathCommand::Cubic>) {
                    path.cubicTo(graphicsPoint(c.control1), graphicsPoint(c.control2), graphicsPoint(c.end));
                } else {
                    // Every alternative not matched above ends up here, so a new command kind
                    // needs its own branch or it would close the subpath.
                    path.close();
                }
            },
            command.value);
    }
    return path;
}

}  // namespace quillary::layout
