#pragma once

// The readers of Word documents behind loadAttributedDocument: our own DOCX reader over the book
// archive and the streaming XML parser, and the reader of binary .doc files, which runs libwv in
// a child process of its own so that a file that crashes that old C code costs only its reading.

#include <chrono>
#include <filesystem>

#include "base/bytes.h"
#include "platform/rich_text/rich_text.h"

namespace quillary::document_import {

// The text of a DOCX package: the body's paragraphs and runs with their styles resolved through
// the style sheet (document defaults, paragraph and character styles and their basedOn chains,
// direct formatting last), headings from outline levels and heading styles, numbered and bulleted
// paragraphs labelled from the numbering part, line, column and page breaks, and tables flattened
// into one paragraph per cell paragraph. Deleted, hidden and field-instruction text is left out.
// Fails with ImportFailure::invalidArchive when a part is missing or its XML does not parse;
// the archive reader's own errors (ImportFailure, the file system's) pass unchanged.
RichText readDOCX(const std::filesystem::path& file);

// The text of a binary Word document (.doc), read by libwv in a child process within a time and
// memory budget. Fails with ImportFailure::invalidArchive when the child refuses the file, dies or
// runs out of time, and with the file system's error when the child cannot be started.
RichText readWordBinary(const std::filesystem::path& file,
                        std::chrono::milliseconds timeLimit = std::chrono::minutes(2));

// The child's output: records of one tag byte, a four-byte little-endian length and the payload.
// Public for the child program and for tests of the decoding; a malformed stream fails with
// ImportFailure::invalidArchive.
namespace word_binary {
inline constexpr char paragraphRecord = 'P';  // payload: alignment, heading level, page break before
inline constexpr char runStyleRecord = 'S';   // payload: bold, italic, underline, size in half points,
                                              // then the font family in UTF-8
inline constexpr char textRecord = 'T';       // payload: UTF-8 text of the current run style
inline constexpr char endRecord = 'E';        // the document was read to its end
RichText decode(ByteView stream);
}  // namespace word_binary

}  // namespace quillary::document_import
