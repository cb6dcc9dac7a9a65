#pragma once

// The one error of the font layer. Fonts that cannot be found are no error: lookups answer nothing.

#include <stdexcept>
#include <string>

namespace quillary {

class FontError : public std::runtime_error {
public:
    enum class Kind {
        configurationUnavailable,  // a fontconfig configuration file that could not be read or used
    };

    static FontError configurationUnavailable(std::string path);

    Kind kind() const { return kind_; }
    // The configuration file concerned.
    const std::string& detail() const { return detail_; }

    bool operator==(const FontError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    FontError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace quillary
