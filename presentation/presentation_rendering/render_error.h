#pragma once

// The errors of the slide exports. Drawing itself never fails: problems of single elements are
// notices.

#include <stdexcept>

namespace quillary::layout {

class RenderError : public std::runtime_error {
public:
    enum class Kind {
        invalidSize,        // a slide or output size not finite, not positive or above the limit
        bitmapUnavailable,  // a bitmap or its image could not be made
        outputUnavailable,  // the output data, PDF or PNG could not be made or finished, or is empty
        emptyDocument,      // no slide is left to export
    };

    static RenderError invalidSize() { return RenderError(Kind::invalidSize); }
    static RenderError bitmapUnavailable() { return RenderError(Kind::bitmapUnavailable); }
    static RenderError outputUnavailable() { return RenderError(Kind::outputUnavailable); }
    static RenderError emptyDocument() { return RenderError(Kind::emptyDocument); }

    explicit RenderError(Kind kind);

    Kind kind() const { return kind_; }
    // The Japanese sentence shown for the error (also what()).
    const char* description() const noexcept { return what(); }

    bool operator==(const RenderError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace quillary::layout
