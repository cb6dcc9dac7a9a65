/*
 * Builds the drawing layer's errors, pairing a bare detail for comparison with a full message.
 */
#include "platform/graphics/graphics_error.h"

namespace quillary {

GraphicsError GraphicsError::invalidSize(int width, int height) {
    std::string detail = std::to_string(width) + " × " + std::to_string(height);
    return GraphicsError(Kind::invalidSize, detail, "Invalid drawing surface size: " + detail);
}

GraphicsError GraphicsError::drawingFailed(std::string detail) {
    // Composed before detail is moved away, since both texts need it.
    std::string description = "Drawing failed: " + detail;
    return GraphicsError(Kind::drawingFailed, std::move(detail), description);
}

}  // namespace quillary
