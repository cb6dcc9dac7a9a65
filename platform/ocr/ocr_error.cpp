/*
 * Each factory writes the sentence for what() from its argument first and then moves that argument
 * into detail(), so the error carries both.
 */
#include "platform/ocr/ocr_error.h"

namespace quillary {

OCRError OCRError::engineUnavailable(std::string languages) {
    std::string description = "The text recognition engine does not start with the languages " + languages;
    // The description already holds its own copy of the languages, so the move cannot empty it.
    return OCRError(Kind::engineUnavailable, std::move(languages), description);
}

OCRError OCRError::unreadableImage(std::string reason) {
    std::string description = "The image cannot be read for text: " + reason;
    return OCRError(Kind::unreadableImage, std::move(reason), description);
}

OCRError OCRError::recognitionFailed(std::string reason) {
    std::string description = "Text recognition failed: " + reason;
    return OCRError(Kind::recognitionFailed, std::move(reason), description);
}

}  // namespace quillary
