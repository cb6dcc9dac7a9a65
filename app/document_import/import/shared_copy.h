#pragma once

// The copy of a book's file handed to a share: Sharing/<UUID>/<naming>/<name> under the library
// root, named after the book's title or the name its file was added with. Only this copy ever
// leaves the library, never the stored file. An existing copy is handed out again; a new one is
// written under a temporary name in the same folder and renamed into place once complete, so a
// copy that fails part-way never stands under the final name.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/share_file_naming.h"
#include "core/catalog/book.h"

namespace quillary::document_import {

// Names of shared copies stay below this many UTF-8 bytes (the file systems' limit is 255).
inline constexpr std::size_t sharedNameByteLimit = 256;

// The file a copy is made from: Books/<UUID>.pdf for a page-based book, else Books/<UUID>.<ext>;
// for a comic or image book its kept source (Books/<UUID>/source.<ext>) when that exists.
std::filesystem::path sharedCopySource(const library_folder::LibraryFolder& folder, const catalog::Book& book);

// The copy's name for a source with extension `sourceExtension`:
// - the candidate: the title plus "." and the source's extension; or the file name, its
//   extension made "pdf" when the source of a comic or image book is its PDF, the source's
//   extension appended when it has none;
// - every grapheme cluster holding "/", "\", ":" or a scalar of category Cc or Cf becomes "_";
// - split into stem and extension as URL::pathExtension splits; a stem of white space only is
//   "Book" (any other stem stays untrimmed); a name that is nothing but "." and an extension is a
//   blank stem, and a name left without an extension takes the source's;
// - clusters dropped from the stem's end while stem + "." + extension takes 256 bytes or more.
// Invalid UTF-8 reads as U+FFFD.
std::string sharedCopyName(const catalog::Book& book, ShareFileNaming naming, std::string_view sourceExtension);

// The copy for `naming`, made when it is not there yet (folders created as needed); answers its
// path. A failed copy leaves nothing but the folder. Throws the file system's error
// (std::filesystem::filesystem_error, FileAccessError for a source that is not a regular file).
// The caller refuses retired books and removed downloads first.
std::filesystem::path makeSharedCopy(const library_folder::LibraryFolder& folder, const catalog::Book& book,
                                     ShareFileNaming naming);

}  // namespace quillary::document_import
