#pragma once

// The 29 kinds of file the library accepts, the 38 file extensions it opens, and the shared
// predicates that decide how a book of each format is stored and read.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_fwd.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog {

enum class BookFormat : std::uint8_t {
    pdf,
    html,
    text,
    markdown,
    epub,
    cbz,
    rtf,
    webarchive,
    doc,
    docx,
    xls,
    xlsx,
    ppt,
    pptx,
    pages,
    numbers,
    key,
    jpeg,
    png,
    heic,
    heif,
    tiff,
    gif,
    webp,
    bmp,
    avif,
    psd,
    jpeg2000,
    jxl,
};

template <>
struct RawValues<BookFormat> {
    static constexpr std::array<std::string_view, 29> texts = {
        "pdf",   "html",    "text", "markdown", "epub", "cbz",  "rtf",  "webarchive", "doc",  "docx",
        "xls",   "xlsx",    "ppt",  "pptx",     "pages", "numbers", "key", "jpeg",     "png",  "heic",
        "heif",  "tiff",    "gif",  "webp",     "bmp",  "avif", "psd",  "jpeg2000",   "jxl",
    };
};

// The extension given to a book's file of this format and to its source copy.
std::string_view fileExtension(BookFormat format);
// The extension of the book's file in the library's Books folder: page-based formats are held as PDF.
std::string_view storedFileExtension(BookFormat format);
// The label shown for the format.
std::string_view displayName(BookFormat format);

bool isImage(BookFormat format);            // jpeg … jxl
bool isPageBased(BookFormat format);        // pdf, cbz and the images: held as PDF, read as fixed pages
bool hasDocumentPages(BookFormat format);   // doc, docx, pptx: the application renders their pages into a PDF
bool isConvertedToPDF(BookFormat format);   // cbz and the images
bool isWebPublication(BookFormat format);   // html, text, markdown, epub, rtf, webarchive
bool isOfficeOrIWork(BookFormat format);    // doc … key
bool isMicrosoftOffice(BookFormat format);  // doc … pptx

// The 38 extensions the system opens, lower case, in the order the file picker lists them.
const std::array<std::string_view, 38>& supportedFileExtensions();

// The format of a file extension in any letter case, or nothing for an extension outside the 38.
std::optional<BookFormat> formatForFileExtension(std::string_view extension);

}  // namespace quillary::catalog

namespace quillary::json {
template <>
struct Codec<catalog::BookFormat, void> {
    static catalog::BookFormat decode(const Json& value);
    static Json encode(catalog::BookFormat value);
};
}  // namespace quillary::json
