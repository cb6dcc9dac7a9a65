#pragma once

// HTML pages, plain text, Markdown, RTF documents and web archives become web publications of
// one chapter, "index.html" in the book folder; RTF paragraphs that are headings in the document
// are marked as headings for the reader's contents.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/publication/web_publication.h"
#include "base/bytes.h"
#include "core/catalog/book.h"
#include "core/formats/book_format.h"

namespace quillary::document_import {

// Characters of chapter titles taken from a document's text.
inline constexpr std::size_t chapterTitleCharacters = 80;

// The first `count` user-perceived characters (grapheme clusters) of UTF-8 `text`.
std::string_view leadingCharacters(std::string_view text, std::size_t count);

// Converts the stored copy `storedFile` of an HTML, text, Markdown, RTF or web-archive document
// into "index.html" of `folder` (UTF-8 without a byte-order mark) and answers its one chapter;
// an HTML page's or web archive's title becomes the book's title. Fails with
// ImportFailure::invalidText for text that does not decode, with renderMarkdown's errors, with
// WebArchivePublication::convert's errors, with RichTextError for an RTF file the reader cannot
// read, and with std::system_error; the caller removes what was written. Reads whole files: run
// it on a worker. Throws std::invalid_argument for another format.
std::vector<WebPublication::Chapter> convertTextDocument(catalog::BookFormat format,
                                                         const std::filesystem::path& storedFile,
                                                         const std::filesystem::path& folder, catalog::Book& book);

// ISO Latin-1 bytes as UTF-8 text.
std::string latin1Text(ByteView data);

// The HTML made from an RTF document with its heading paragraphs marked: the k-th "<p" tag
// belongs to the k-th paragraph, and a paragraph whose level (its header level, else its outline
// level read from `rtfSource`, the RTF read as Latin-1) is 1…5 gets role="heading" and its
// aria-level. `paragraphLevels` holds the header level of each paragraph, 0 for body text.
std::string markHeadingParagraphs(std::string_view html, const std::vector<std::int64_t>& paragraphLevels,
                                  std::optional<std::string_view> rtfSource);

}  // namespace quillary::document_import
