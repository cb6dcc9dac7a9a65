#pragma once

// The one error of the drawing layer. Running out of memory is std::bad_alloc instead.

#include <stdexcept>
#include <string>

namespace quillary {

class GraphicsError : public std::runtime_error {
public:
    enum class Kind {
        invalidSize,    // a surface size that is not positive or beyond what cairo can hold
        drawingFailed,  // cairo refused an operation and the context or surface is in error
    };

    static GraphicsError invalidSize(int width, int height);
    static GraphicsError drawingFailed(std::string detail);

    Kind kind() const { return kind_; }
    // The size asked for, or cairo's description of its status.
    const std::string& detail() const { return detail_; }

    bool operator==(const GraphicsError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    GraphicsError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace quillary
