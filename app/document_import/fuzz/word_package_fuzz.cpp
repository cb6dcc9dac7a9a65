// The readers of Word packages and presentation contents on arbitrary bytes, written to a file as
// the library stores books: the DOCX reader, the slide headings, the part parser and the decoding
// of the .doc child's records. What reads must give valid UTF-8, tables whose cells stand in
// their grid, HTML with one <p> per paragraph, and pages (or nothing to render); headings are
// numbered from 0 with titles; what does not read fails with ImportFailure alone.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/presentation_contents.h"
#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "base/files.h"
#include "base/testing/fuzzing.h"
#include "base/utf8.h"

namespace {

// The checks every read text must pass, whichever reader made it.
void checkWordText(const quillary::RichText& text) {
    using namespace quillary;
    QUILLARY_FUZZ_CHECK(utf8::isValid(text.plainText()));
    std::vector<const std::vector<RichBlock>*> pending{&text.blocks};
    while (!pending.empty()) {
        const std::vector<RichBlock>* blocks = pending.back();
        pending.pop_back();
        for (const RichBlock& block : *blocks) {
            const RichTable* table = block.table();
            if (!table) continue;
            QUILLARY_FUZZ_CHECK(!table->rows.empty());
            for (const RichTable::Row& row : table->rows) {
                std::size_t next = 0;
                for (const RichTable::Cell& cell : row.cells) {
                    QUILLARY_FUZZ_CHECK(cell.column >= next && cell.columnSpan >= 1 && cell.rowSpan >= 1);
                    next = cell.column + cell.columnSpan;
                    QUILLARY_FUZZ_CHECK(next <= table->columnWidths.size());
                    pending.push_back(&cell.blocks);
                }
            }
        }
    }
    std::vector<rich_text::HTMLAttachment> attachments;
    const std::string page = rich_text::writeHTML(text, &attachments);
    std::size_t paragraphs = 0;
    for (std::size_t at = page.find("<p "); at != std::string::npos; at = page.find("<p ", at + 1)) ++paragraphs;
    QUILLARY_FUZZ_CHECK(paragraphs == text.paragraphs().size());
    try {
        const Bytes pdf =
            document_import::DocumentPages::renderText(text, document_import::TextPageSetup::forLocale("en_US"));
        QUILLARY_FUZZ_CHECK(pdf.size() > 4 && std::string_view(reinterpret_cast<const char*>(pdf.data()), 4) == "%PDF");
    } catch (const document_import::DocumentPages::Failure&) {}
}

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
        checkWordText(readDOCX(wordPackageFile()));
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
        checkWordText(word_binary::decode(data));
    } catch (const ImportFailure&) {
    }
    std::error_code ignored;
    std::filesystem::remove(wordPackageFile(), ignored);
    return 0;
}
