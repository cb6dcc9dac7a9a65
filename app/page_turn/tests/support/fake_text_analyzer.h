#pragma once

// A text analyser for tests of Live Text: each analysis takes a while on the test loop's virtual
// clock and answers the words the test gave for that image (or fails). Like an engine that only
// looks at its cancellation between pages, it runs to its end even when its caller is cancelled,
// and notes whether the caller was by then.

#include <chrono>
#include <map>
#include <vector>

#include "base/async/task_handle.h"
#include "platform/ocr/ocr_error.h"
#include "platform/ocr/text_analysis.h"

namespace quillary::page_turn::testing {

class FakeTextAnalyzer : public TextAnalyzer {
public:
    explicit FakeTextAnalyzer(Executor& main) : main_(main) {}

    bool supported = true;
    std::chrono::milliseconds delay{1000};
    std::map<const PageImage*, std::chrono::milliseconds> delays;  // per image, instead of delay
    std::map<const PageImage*, TextAnalysis> analyses;             // per image; else no words
    bool fails = false;

    std::vector<SharedPageImage> requested;
    int finished = 0;
    int finishedCancelled = 0;  // of those, how many had a cancelled caller

    bool isSupported() override { return supported; }

    Task<TextAnalysis> analyze(SharedPageImage image) override {
        requested.push_back(image);
        const auto found = delays.find(image.get());
        // A task of its own, which the caller's cancellation does not reach.
        TaskHandle<void> wait = spawn(main_, pause(found == delays.end() ? delay : found->second));
        co_await wait;
        ++finished;
        if (isCancelled()) ++finishedCancelled;
        if (fails) throw OCRError::recognitionFailed("the fake fails");
        const auto analysis = analyses.find(image.get());
        if (analysis != analyses.end()) co_return analysis->second;
        TextAnalysis none;
        none.imageWidth = image->width();
        none.imageHeight = image->height();
        co_return none;
    }

private:
    static Task<void> pause(std::chrono::milliseconds duration) { co_await sleepFor(duration); }

    Executor& main_;
};

// An analysis of one image: lines of words, each word a box in image pixels.
struct FakeWord {
    const char* text;
    PixelRect box;
};

inline TextAnalysis fakeAnalysis(int width, int height, const std::vector<std::vector<FakeWord>>& lines) {
    TextAnalysis analysis;
    analysis.imageWidth = width;
    analysis.imageHeight = height;
    for (const auto& words : lines) {
        RecognizedLine line{{}, analysis.words.size(), 0};
        for (const FakeWord& word : words) {
            if (line.wordCount == 0) line.box = word.box;
            const int x = std::min(line.box.x, word.box.x), y = std::min(line.box.y, word.box.y);
            line.box = {x, y, std::max(line.box.x + line.box.width, word.box.x + word.box.width) - x,
                        std::max(line.box.y + line.box.height, word.box.y + word.box.height) - y};
            ++line.wordCount;
            analysis.words.push_back({word.text, word.box, analysis.lines.size(), 95});
        }
        analysis.lines.push_back(line);
    }
    return analysis;
}

}  // namespace quillary::page_turn::testing
