/*
 * Recognises text by turning the page image into tightly packed grey bytes, lending them to a
 * Tesseract engine and gathering its words into lines. Engines move between a pool of idle ones
 * and the analysis using them, so each serves one analysis at a time. The mutex guards that pool
 * and the remembered support answer, but is never held while an engine starts or recognises. The
 * asynchronous calls hop to the worker and then run the same blocking code that is open to direct
 * callers.
 */
#include "platform/ocr/tesseract_analyzer.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "base/async/thread_pool.h"
#include "base/log.h"
#include "platform/ocr/ocr_error.h"

namespace quillary {

namespace {

constexpr log::Domain ocrLog("ocr");

// The languages named in a '+'-joined list.
std::vector<std::string> languageList(const std::string& languages) {
    std::vector<std::string> list;
    std::stringstream stream(languages);
    // Empty items are dropped, so "eng++jpn" gives the same two names as "eng+jpn".
    for (std::string item; std::getline(stream, item, '+');)
        if (!item.empty()) list.push_back(item);
    return list;
}

// Premultiplied ARGB over white, to 8-bit grey (Rec. 601 weights).
std::vector<std::uint8_t> greyOverWhite(const PageImage& image) {
    const int width = image.width();
    const int height = image.height();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // The stride is in bytes and may be wider than the pixels, while the grey rows follow each
        // other without padding.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(image.data() + static_cast<std::ptrdiff_t>(y) * image.stride());
        std::uint8_t* out = grey.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = row[x];
            // With premultiplied colour, adding the missing alpha to each channel puts the pixel
            // over white. Black at alpha 128 gets 127 in each channel and ends as grey 127; a
            // fully transparent pixel ends as 255.
            const std::uint32_t white = 255 - (pixel >> 24);
            const std::uint32_t r = ((pixel >> 16) & 0xFF) + white;
            const std::uint32_t g = ((pixel >> 8) & 0xFF) + white;
            const std::uint32_t b = (pixel & 0xFF) + white;
            // The weights add up to 256, so the shift divides them out again and 128 rounds to
            // nearest. The cap keeps a channel larger than its alpha from wrapping round to dark.
            out[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (r * 77 + g * 150 + b * 29 + 128) >> 8));
        }
    }
    return grey;
}

// Tesseract's parallel loops ask OpenMP for a fixed number of threads, and libgomp's waits spin:
// on a busy machine a page took 3 to 9 times as long as on one thread. With dynamic threads
// libgomp gives a loop only the cores the load average leaves idle. Looked up at run time, as
// the OpenMP runtime is Tesseract's (none when it was built without OpenMP).
void useIdleCoresOnly() {
    using SetDynamic = void (*)(int);
    static const auto setDynamic = reinterpret_cast<SetDynamic>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
    // The setting belongs to the calling thread.
    if (setDynamic) setDynamic(1);
}

// Tesseract calls this during recognition and stops when it answers true; the token must stay
// alive until Recognize returns.
bool askedToCancel(void* token, int) { return static_cast<const CancellationToken*>(token)->isCancelled(); }

}  // namespace

// Defined here so that the header needs no Tesseract headers.
struct TesseractAnalyzer::Engine {
    tesseract::TessBaseAPI api;
};

TesseractAnalyzer::TesseractAnalyzer(std::string languages, Executor* worker)
    : languages_(std::move(languages)), worker_(worker ? worker : &ThreadPool::shared()) {}

// Defaulted where Engine is complete, as destroying the pool's unique_ptrs requires.
TesseractAnalyzer::~TesseractAnalyzer() = default;

// Answers null on failure. It reads only the languages, which do not change after construction, so
// it needs no lock.
std::unique_ptr<TesseractAnalyzer::Engine> TesseractAnalyzer::startEngine() const {
    auto engine = std::make_unique<Engine>();
    // Tesseract's chatter ("Detected 11 diacritics") goes to stderr otherwise; a failing start is
    // logged here instead.
    engine->api.SetVariable("debug_file", "/dev/null");
    // Tesseract answers 0 when some of the languages loaded: count them.
    if (engine->api.Init(nullptr, languages_.c_str(), tesseract::OEM_DEFAULT) != 0) return nullptr;
    std::vector<std::string> loaded;
    engine->api.GetLoadedLanguagesAsVector(&loaded);
    for (const std::string& language : languageList(languages_))
        if (std::find(loaded.begin(), loaded.end(), language) == loaded.end()) return nullptr;
    engine->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return engine;
}

// The lock is released while the engine starts, so two first callers may each start one. The first
// to come back settles the answer, and both engines go to the pool.
bool TesseractAnalyzer::isSupported() {
    {
        std::lock_guard lock(mutex_);
        if (supported_) return *supported_;
    }
    std::unique_ptr<Engine> engine = startEngine();
    std::lock_guard lock(mutex_);
    if (!supported_) {
        supported_ = engine != nullptr;
        if (!engine)
            log::info(ocrLog, "The text recognition engine does not start", {log::field("LANGUAGES", languages_)});
    }
    if (engine) idle_.push_back(std::move(engine));
    return *supported_;
}

// Prefers an idle engine, then starts a new one outside the lock. Once a start has failed with no
// earlier success, the stored answer makes later calls throw without trying again.
std::unique_ptr<TesseractAnalyzer::Engine> TesseractAnalyzer::takeEngine() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Engine> engine = std::move(idle_.back());
            idle_.pop_back();
            return engine;
        }
        if (supported_ && !*supported_) throw OCRError::engineUnavailable(languages_);
    }
    std::unique_ptr<Engine> engine = startEngine();
    {
        std::lock_guard lock(mutex_);
        // Only the first outcome is kept: a later failed start throws for its own caller but
        // leaves a stored true as it is.
        if (!supported_) supported_ = engine != nullptr;
    }
    if (!engine) throw OCRError::engineUnavailable(languages_);
    return engine;
}

// Needs a non-null engine. Its image and results are dropped before it becomes visible to other
// threads.
void TesseractAnalyzer::giveBack(std::unique_ptr<Engine> engine) {
    engine->api.Clear();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
}

TextAnalysis TesseractAnalyzer::analyzeNow(const PageImage& image, const CancellationToken& cancel) {
    const int width = image.width();
    const int height = image.height();
    // Checked before the grey copy is allocated and an engine is taken.
    if (width < minimumEdge || height < minimumEdge || width > maximumEdge || height > maximumEdge)
        throw OCRError::unreadableImage(std::to_string(width) + " × " + std::to_string(height) + " pixels");
    if (cancel.isCancelled()) throw Cancelled();
    const std::vector<std::uint8_t> grey = greyOverWhite(image);

    std::unique_ptr<Engine> engine = takeEngine();
    // Returns the engine on every way out, exceptions included. Locals declared after the guard,
    // such as the result iterator, are destroyed before it, which matters because giveBack clears
    // the results they point into.
    struct Return {
        TesseractAnalyzer& analyzer;
        std::unique_ptr<Engine>& engine;
        ~Return() { analyzer.giveBack(std::move(engine)); }
    } giveBackOnExit{*this, engine};
    tesseract::TessBaseAPI& api = engine->api;
    api.SetImage(grey.data(), width, height, 1, width);
    // Has to follow SetImage, as the resolution applies to the image that is set.
    api.SetSourceResolution(pixelsPerInch);

    // Repeated for each analysis, since the pool may run this one on a thread that has not had the
    // setting yet.
    useIdleCoresOnly();
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &askedToCancel;
    monitor.cancel_this = const_cast<CancellationToken*>(&cancel);
    const int status = api.Recognize(&monitor);
    // Asked before the status, so that a run stopped by its caller ends as Cancelled and not as a
    // failed recognition.
    if (cancel.isCancelled()) throw Cancelled();
    if (status != 0) throw OCRError::recognitionFailed("the engine stopped with status " + std::to_string(status));

    TextAnalysis analysis;
    analysis.imageWidth = width;
    analysis.imageHeight = height;
    std::unique_ptr<tesseract::ResultIterator> words(api.GetIterator());
    if (!words) return analysis;
    constexpr auto level = tesseract::RIL_WORD;
    // Stays set until a word is kept. When a line's first word is dropped as noise, the second one
    // still opens the new line instead of joining the line before. A continue in this loop still
    // evaluates Next, so skipping a word moves on.
    bool newLine = true;
    do {
        if (words->Empty(level)) continue;
        if (words->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) newLine = true;
        std::unique_ptr<char[]> utf8(words->GetUTF8Text(level));
        std::string text = utf8 ? utf8.get() : "";
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }),
                   text.end());
        const float confidence = words->Confidence(level);
        int left = 0, top = 0, right = 0, bottom = 0;
        if (text.empty() || confidence < minimumConfidence ||
            !words->BoundingBox(level, &left, &top, &right, &bottom) || right <= left || bottom <= top)
            continue;
        const PixelRect box{left, top, right - left, bottom - top};
        if (newLine || analysis.lines.empty()) {
            // The line's first word is the one about to be added: with five words so far, its
            // index is 5.
            analysis.lines.push_back({box, analysis.words.size(), 0});
            newLine = false;
        }
        RecognizedLine& line = analysis.lines.back();
        // Grows the line's box to the union with the word's. A line at x 60 and 140 wide, joined
        // by a word at x 210 and 90 wide, becomes 240 wide.
        const int minX = std::min(line.box.x, box.x), minY = std::min(line.box.y, box.y);
        const int maxX = std::max(line.box.x + line.box.width, box.x + box.width);
        const int maxY = std::max(line.box.y + line.box.height, box.y + box.height);
        line.box = {minX, minY, maxX - minX, maxY - minY};
        ++line.wordCount;
        analysis.words.push_back({std::move(text), box, analysis.lines.size() - 1, confidence});
    } while (words->Next(level));
    return analysis;
}

Task<bool> TesseractAnalyzer::checkSupport() {
    co_await hopTo(*worker_);
    co_return isSupported();
}

Task<TextAnalysis> TesseractAnalyzer::analyze(SharedPageImage image) {
    if (!image) throw OCRError::unreadableImage("no image");
    co_await hopTo(*worker_);
    // Kept in the coroutine's frame, so the address handed to the engine stays valid for the whole
    // analysis.
    const CancellationToken cancel = CancellationScope::current();
    co_return analyzeNow(*image, cancel);
}

}  // namespace quillary
