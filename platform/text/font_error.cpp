/*
 * Builds the configuration error; its message copies the path before that is moved into detail().
 */
#include "platform/text/font_error.h"

namespace quillary {

FontError FontError::configurationUnavailable(std::string path) {
    std::string description = "Cannot use the font configuration " + path;
    return FontError(Kind::configurationUnavailable, std::move(path), description);
}

}  // namespace quillary
