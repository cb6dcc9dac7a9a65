#pragma once

// Text recognition over libtesseract 5, in place of the platform's image analyser, in the given
// languages (English and Japanese by default), from the image composited over white and turned to
// grey. The engine looks for sparse text (Tesseract's page segmentation mode 11): the automatic
// page layout takes lines of Japanese, and text inside pictures (comics), for pictures and leaves
// them out. Lines come in the engine's order, top to bottom. Words that are only noise
// (whitespace, or recognised with almost no confidence) are left out.
//
// Engines cost about a quarter of a second to start: the analyser keeps the ones it has started
// and reuses them, one per analysis running at once. Engines and analyses live on the worker
// executor, never the caller's.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/async/executor.h"
#include "platform/ocr/text_analysis.h"

namespace tesseract {
class TessBaseAPI;
}

namespace quillary {

class TesseractAnalyzer final : public TextAnalyzer {
public:
    // Languages as Tesseract names them, joined by '+'. Recognition runs on `worker` (the
    // process-wide thread pool unless given).
    explicit TesseractAnalyzer(std::string languages = "eng+jpn", Executor* worker = nullptr);
    ~TesseractAnalyzer() override;
    TesseractAnalyzer(const TesseractAnalyzer&) = delete;
    TesseractAnalyzer& operator=(const TesseractAnalyzer&) = delete;

    // True when an engine starts with every one of the languages. The first call starts that
    // engine on the calling thread (kept for the first analysis); later calls answer at once.
    bool isSupported() override;
    // isSupported, answered from the worker: the main thread awaits this before it asks, so that
    // starting the engine never holds it up.
    Task<bool> checkSupport();
    Task<TextAnalysis> analyze(SharedPageImage image) override;

    // The same recognition on the calling thread; `cancel` is asked between steps of the engine.
    // Throws as analyze does.
    TextAnalysis analyzeNow(const PageImage& image, const CancellationToken& cancel = {});

    // The resolution the engine is told page images have (its noise and size filters use it): a
    // page rendered at one pixel per point.
    static constexpr int pixelsPerInch = 72;
    // Words recognised with a lower confidence (0…100) are noise, not text.
    static constexpr float minimumConfidence = 20;
    // Tesseract refuses images smaller than this on either edge, and Leptonica larger ones.
    static constexpr int minimumEdge = 3;
    static constexpr int maximumEdge = 32767;

private:
    struct Engine;
    std::unique_ptr<Engine> takeEngine();
    void giveBack(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> startEngine() const;

    std::string languages_;
    Executor* worker_;
    std::mutex mutex_;
    std::optional<bool> supported_;
    std::vector<std::unique_ptr<Engine>> idle_;
};

}  // namespace quillary
