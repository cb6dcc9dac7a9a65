// libFuzzer entry: every input is read as a package through the engine's codec set (format from the
// content) and, when it is a PPTX or PPTM presentation, laid out with its inheritance resolved. A
// SlideError or LayoutError is the expected answer to bad input; anything else (a crash, a
// sanitizer report, another exception) is a finding.

#include <cstddef>
#include <cstdint>

#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/slide_core/slide_error.h"

using namespace quillary;
using namespace quillary::layout;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const slides::SharedBytes bytes(Bytes(data, data + size));
    // Smaller than the engine's limits so that one input stays within the fuzzer's memory budget.
    slides::ReadOptions read = engineReadOptions();
    read.limits.maxExpandedBytes = 64 * 1024 * 1024;
    read.limits.maxPartBytes = 16 * 1024 * 1024;
    read.limits.maxXMLNodes = 200'000;
    read.limits.maxTableCells = 100'000;
    const LayoutOptions options(16 << 20, 20'000, 32 << 20, Date(0), "ja_JP", "Asia/Tokyo");
    try {
        const slides::Presentation presentation = SlideFacade::read(bytes, std::nullopt, read).presentation;
        const auto format = presentation.sourceFormat;
        if (format != slides::PresentationFormat::pptx && format != slides::PresentationFormat::pptm) return 0;
        LayoutEngine::layout(presentation, "fuzz", options);
    } catch (const slides::SlideError&) {
    } catch (const LayoutError&) {
    }
    return 0;
}
