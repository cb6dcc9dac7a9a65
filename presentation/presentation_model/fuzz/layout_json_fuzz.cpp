// The layout model's JSON form on arbitrary bytes. A document that reads must write (every
// number it holds is one JSON can carry), and what it writes must read back equal and write the
// very same text again.

#include <string>

#include "base/json.h"
#include "base/testing/fuzzing.h"
#include "presentation/presentation_model/layout_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace quillary;
    using namespace quillary::layout;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    LayoutDocument document;
    try {
        document = fromJSONText<LayoutDocument>(text);
    } catch (const json::Error&) {
        return 0;
    }
    std::string written;
    try {
        written = toJSONText(document);
    } catch (const LayoutJSONWriteError& error) {
        std::fprintf(stderr, "a document read does not write: %s at %s\n", error.what(), error.path().c_str());
        QUILLARY_FUZZ_CHECK(!"documents read also write");
    }
    const LayoutDocument again = fromJSONText<LayoutDocument>(written);
    QUILLARY_FUZZ_CHECK(again == document);
    QUILLARY_FUZZ_CHECK(toJSONText(again) == written);
    return 0;
}
