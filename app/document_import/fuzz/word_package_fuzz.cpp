// The readers of Word packages and presentation contents on arbitrary bytes, written to a file as
// the library stores books: the DOCX reader, the slide headings, the part parser and the decoding
// of the .doc child's records. What reads must give valid UTF-8 and headings numbered from 0 with
// titles; what does not read fails with ImportFailure alone.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/document_import/document_pages/presentation_contents.h"
#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "base/files.h"
#include "base/testing/fuzzing.h"
#include "base/utf8.h"

namespace {

std::filesystem::path& wordPackageFile() {
    static std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quillary-word-package-fuzz-" + std::to_string(::getpid()));
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace quillary;
    using namespace quillary::document_import;
    const ByteView data(bytes, size);
    files::writeFileAtomically(wordPackageFile(), data);
    try {
        const RichText text = readDOCX(wordPackageFile());
        QUILLARY_FUZZ_CHECK(utf8::isValid(text.plainText()));
    } catch (const ImportFailure&) {
    }
    try {
        const auto headings = PresentationContents::headings(wordPackageFile());
        for (std::size_t index = 0; index < headings.size(); ++index) {
            QUILLARY_FUZZ_CHECK(headings[index].page == static_cast<std::int64_t>(index));
            QUILLARY_FUZZ_CHECK(!headings[index].title.empty());
        }
    } catch (const ImportFailure&) {
    }
    try {
        const auto root = PresentationContents::parse(data);
        QUILLARY_FUZZ_CHECK(root != nullptr);
    } catch (const ImportFailure&) {
    }
    try {
        const RichText text = word_binary::decode(data);
        QUILLARY_FUZZ_CHECK(utf8::isValid(text.plainText()));
    } catch (const ImportFailure&) {
    }
    std::error_code ignored;
    std::filesystem::remove(wordPackageFile(), ignored);
    return 0;
}
