#pragma once

// A mixed set of books to import, as a person's library brings them: copies of the public corpus'
// PDF, EPUB and Word files (QUILLARY_CORPUS_DIR or the corpus beside the checkout) and generated
// PDF, Markdown, text and HTML books of a few hundred KiB. The same count and seed give the same
// files.

#include <filesystem>
#include <string>
#include <vector>

namespace quillary::document_import::benchmarks {

struct MixedBook {
    std::filesystem::path file;
    std::string format;  // the extension without its dot: "pdf", "epub", "docx", "md", "txt", "html"
};

// Writes `count` books into `folder` (made when missing), each format about a sixth of them (PDF
// and EPUB a little more), named so that no two share a name. Without the corpus the PDF books are
// all generated and the EPUB and Word books left out, which the caller is told by the formats.
std::vector<MixedBook> makeMixedBooks(const std::filesystem::path& folder, int count);

// The formats of `books` in the order they first appear.
std::vector<std::string> mixedFormats(const std::vector<MixedBook>& books);

}  // namespace quillary::document_import::benchmarks
