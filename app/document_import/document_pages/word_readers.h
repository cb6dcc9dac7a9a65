#pragma once

// The readers of Word documents behind loadAttributedDocument: our own DOCX reader over the book
// archive and the streaming XML parser, and the reader of binary .doc files, which runs libwv in
// a child process of its own so that a file that crashes that old C code costs only its reading.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/bytes.h"
#include "platform/rich_text/rich_text.h"

namespace quillary::document_import {

// Picture files one document may bring, together, as stored; those beyond are drawn as boxes.
inline constexpr std::int64_t maximumPictureBytes = 67'108'864;  // 64 MiB
// Paragraphs, runs, table rows and cells (and a DOCX package's styles and list levels) one
// document may bring; one with more fails with ImportFailure::archiveTooLarge.
inline constexpr std::size_t maximumDocumentItems = 500'000;
// Tables nested deeper than this, or with more grid columns, are read as their paragraphs.
inline constexpr std::size_t maximumTableDepth = 16;
inline constexpr std::size_t maximumTableColumns = 1'000;

// The text of a DOCX package: the body's paragraphs and runs with their styles resolved through
// the style sheet (document defaults, a table's style, paragraph and character styles and their
// basedOn chains, direct formatting last; fonts of the theme), headings from outline levels and
// heading styles, numbered and bulleted paragraphs labelled from the numbering part as list
// items, indents, spacing, line spacing, tab stops, keeping with the next paragraph, line,
// column and page breaks (a column break goes to the next page), sections that start a new page,
// and the page size and margins of the last section. Tables are table blocks (the grid's widths,
// cells spanning columns and merged down rows, borders and shading from the table, its style
// and the cells); pictures inline or anchored (placed where they are anchored) and VML image data
// are pictures of their extent, their files read within maximumPictureBytes and kept only when
// a decoder here reads them. Deleted, hidden and field-instruction text is left out, as are text
// boxes, comments and notes. Fails with ImportFailure::invalidArchive when a part is missing, its
// XML does not parse or nests elements deeper than 100,000, with archiveTooLarge beyond
// maximumDocumentItems; the archive reader's own errors (ImportFailure, the file system's) pass
// unchanged.
RichText readDOCX(const std::filesystem::path& file);

// The text of a binary Word document (.doc) with its tables and pictures, read by libwv in a child
// process within a time and memory budget. A child that crashes is run once more without
// pictures. Fails with ImportFailure::invalidArchive when the child refuses the file, dies or
// runs out of time, and with the file system's error when the child cannot be started.
RichText readWordBinary(const std::filesystem::path& file,
                        std::chrono::milliseconds timeLimit = std::chrono::minutes(2));

// The child's output: records of one tag byte, a four-byte little-endian length and the payload.
// Public for the child program and for tests of the decoding; a malformed stream fails with
// ImportFailure::invalidArchive, one of more than maximumDocumentItems paragraphs, runs, rows
// and cells with archiveTooLarge.
namespace word_binary {
inline constexpr char paragraphRecord = 'P';  // payload: alignment, heading level, page break before,
                                              // and (optional) whether it stands in a table cell
inline constexpr char runStyleRecord = 'S';   // payload: bold, italic, underline, size in half points,
                                              // then the font family in UTF-8
inline constexpr char textRecord = 'T';       // payload: UTF-8 text of the current run style
inline constexpr char cellRecord = 'C';       // no payload: the cell the paragraphs before stand in ends
// payload: flags (1 header, 2 can't split, 4 exact height), the height in twips (4 bytes), the
// alignment, the cells' padding on either side in twips (2 bytes), the cell count n (2 bytes),
// n + 1 cell edges in twips (2 bytes each, signed), then
// per cell 22 bytes: merges (1 first of a horizontal merge, 2 merged into the one before, 4 merged
// down, 8 first of a vertical merge), vertical alignment, shading present and its RGB, and the
// top, left, bottom and right borders as width in eighths of a point and RGB.
inline constexpr char rowRecord = 'W';
// payload: width and height in hundredths of a point (4 bytes each), then the picture file
// (nothing for a picture no decoder here reads).
inline constexpr char pictureRecord = 'I';
inline constexpr char endRecord = 'E';        // the document was read to its end
RichText decode(ByteView stream);
}  // namespace word_binary

}  // namespace quillary::document_import
