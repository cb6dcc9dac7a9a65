#pragma once

// What recognition finds in a page image, and the analyser interface that readers depend on (the
// Tesseract engine in tesseract_analyzer.h; tests give a fake). Boxes are in the image's pixels,
// y from the top edge; words come in reading order, each line's words together.

#include <cstddef>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "platform/graphics/page_image.h"

namespace quillary {

struct RecognizedWord {
    std::string text;  // UTF-8, never empty
    PixelRect box;
    std::size_t line = 0;  // index into TextAnalysis::lines
    float confidence = 0;  // 0…100

    bool operator==(const RecognizedWord&) const = default;
};

struct RecognizedLine {
    PixelRect box;  // around its words
    std::size_t firstWord = 0;
    std::size_t wordCount = 0;

    bool operator==(const RecognizedLine&) const = default;
};

struct TextAnalysis {
    int imageWidth = 0;
    int imageHeight = 0;
    std::vector<RecognizedWord> words;
    std::vector<RecognizedLine> lines;

    // The words first…last (inclusive, in reading order; cut to the words there are): words of a
    // line joined by a space, except between two words of scripts written without spaces
    // (Japanese, Chinese), lines by a line break. Empty when first > last or there are no words.
    std::string text(std::size_t first, std::size_t last) const;
    std::string lineText(std::size_t line) const;
};

class TextAnalyzer {
public:
    virtual ~TextAnalyzer() = default;
    // Whether analyses can run on this machine.
    virtual bool isSupported() = 0;
    // The text in `image`, found off the caller's executor; the task resumes on the caller's
    // executor. Throws OCRError (unreadableImage for no image or one the engine cannot take,
    // engineUnavailable, recognitionFailed) and Cancelled when the caller's task is cancelled.
    virtual Task<TextAnalysis> analyze(SharedPageImage image) = 0;
};

}  // namespace quillary
