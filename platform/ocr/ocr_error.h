#pragma once

// The one error of text recognition. Running out of memory is std::bad_alloc instead; a cancelled
// analysis ends with Cancelled.

#include <stdexcept>
#include <string>

namespace quillary {

class OCRError : public std::runtime_error {
public:
    enum class Kind {
        engineUnavailable,  // the engine does not start with its languages (library or data missing)
        unreadableImage,    // no image, or one the engine cannot take (too small or too large)
        recognitionFailed,  // the engine gave up on an image it had taken
    };

    static OCRError engineUnavailable(std::string languages);
    static OCRError unreadableImage(std::string reason);
    static OCRError recognitionFailed(std::string reason);

    Kind kind() const { return kind_; }
    // The languages asked for, or what was wrong with the image or the run.
    const std::string& detail() const { return detail_; }

    bool operator==(const OCRError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    OCRError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace quillary
