// libFuzzer entry: every input is read as a whole PPTX and PPTM document, and every layout and
// master of a read presentation is read on demand. A SlideError is the expected answer to bad
// input; anything else (a crash, a sanitizer report, another exception) is a finding.

#include <cstddef>
#include <cstdint>

#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"

using namespace quillary;
using namespace quillary::slides;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SharedBytes bytes(Bytes(data, data + size));
    // Smaller than the standard limits so that one input stays within the fuzzer's memory budget.
    ReadOptions options;
    options.limits.maxExpandedBytes = 64 * 1024 * 1024;
    options.limits.maxPartBytes = 16 * 1024 * 1024;
    options.limits.maxXMLNodes = 200'000;
    options.limits.maxTableCells = 100'000;
    for (PresentationFormat format : {PresentationFormat::pptx, PresentationFormat::pptm}) {
        try {
            const Presentation presentation = PPTXReader::readDocument(bytes, options, format).presentation;
            for (const PackagePart& part : presentation.packageParts) {
                if (!part.contentType) continue;
                try {
                    if (part.contentType->ends_with("slideLayout+xml")) readSlideLayout(presentation, part.path);
                    if (part.contentType->ends_with("slideMaster+xml")) readSlideMaster(presentation, part.path);
                } catch (const SlideError&) {
                }
            }
        } catch (const SlideError&) {
        }
    }
    return 0;
}
