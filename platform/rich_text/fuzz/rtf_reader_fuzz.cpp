// The RTF reader and the HTML writer on arbitrary bytes. What reads must give valid UTF-8 text,
// only the last paragraph may lack its mark, and the page must hold one <p> per paragraph; what
// does not read fails with RichTextError alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/fuzzing.h"
#include "base/utf8.h"
#include "platform/rich_text/rich_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    try {
        const quillary::RichText text = quillary::rich_text::readRTF({bytes, size});
        const std::vector<const quillary::RichParagraph*> all = text.paragraphs();
        for (std::size_t index = 0; index < all.size(); ++index) {
            QUILLARY_FUZZ_CHECK(all[index]->ended || index + 1 == all.size());
        }
        QUILLARY_FUZZ_CHECK(quillary::utf8::isValid(text.plainText()));
        const std::string page = quillary::rich_text::writeHTML(text);
        std::size_t paragraphs = 0;
        for (std::size_t at = page.find("<p "); at != std::string::npos; at = page.find("<p ", at + 1)) ++paragraphs;
        QUILLARY_FUZZ_CHECK(paragraphs == all.size());
        QUILLARY_FUZZ_CHECK(quillary::rich_text::writeHTML(text) == page);
    } catch (const quillary::RichTextError&) {
    }
    return 0;
}
