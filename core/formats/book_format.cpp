/*
 * Maps file extensions to book formats and back, and answers which group a format belongs to.
 * Lookup by extension goes through the alias table first and then through the list of supported
 * extensions to the raw text. Several group tests and the display names depend on the order of the
 * BookFormat enumerators, so a new format has to be placed with care.
 */
#include "core/formats/book_format.h"

#include <algorithm>
#include <string>

#include "core/formats/raw_value_json.h"

namespace quillary::catalog {

namespace {

// The size must match the number of entries: a missing one would leave an empty string at the end,
// and an empty extension would then pass the lookup.
constexpr std::array<std::string_view, 38> extensions = {
    "pdf",  "html", "htm",  "xhtml", "txt",  "text",    "md",  "markdown", "mdown", "rtf",
    "rft",  "epub", "cbz",  "webarchive", "doc", "docx", "xls", "xlsx",   "ppt",   "pptx",
    "pages", "numbers", "key", "jpg", "jpeg", "png",   "heic", "heif",   "tif",   "tiff",
    "gif",  "webp", "bmp",  "avif",  "psd",  "jp2",     "j2k", "jxl",
};

struct Alias {
    std::string_view extension;
    BookFormat format;
};

// Extensions that differ from their format's raw text, tested before the raw texts.
constexpr std::array<Alias, 11> aliases = {{
    {"htm", BookFormat::html},
    {"xhtml", BookFormat::html},
    {"txt", BookFormat::text},
    {"text", BookFormat::text},
    {"md", BookFormat::markdown},
    {"mdown", BookFormat::markdown},
    {"rft", BookFormat::rtf},
    {"jpg", BookFormat::jpeg},
    {"tif", BookFormat::tiff},
    {"jp2", BookFormat::jpeg2000},
    {"j2k", BookFormat::jpeg2000},
}};

// Changes only A to Z, so the result does not depend on the locale and bytes outside ASCII stay as
// they are.
std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

}  // namespace

// The three special cases return extensions that the alias table maps back to the same format, for
// example jpeg2000 to jp2 and back.
std::string_view fileExtension(BookFormat format) {
    switch (format) {
        case BookFormat::text: return "txt";
        case BookFormat::markdown: return "md";
        case BookFormat::jpeg2000: return "jp2";
        default: return rawValue(format);
    }
}

// Images and cbz are kept as converted PDFs, so png gives pdf, while epub keeps its own extension.
std::string_view storedFileExtension(BookFormat format) {
    return isPageBased(format) ? std::string_view("pdf") : fileExtension(format);
}

std::string_view displayName(BookFormat format) {
    // Upper-case raw texts, except where the label reads better.
    static constexpr std::array<std::string_view, 29> names = {
        "PDF",  "HTML", "TXT",  "MARKDOWN", "EPUB", "CBZ",  "RTF",  "WEBARCHIVE", "DOC",       "DOCX",
        "XLS",  "XLSX", "PPT",  "PPTX",     "PAGES", "NUMBERS", "Keynote", "JPEG", "PNG",     "HEIC",
        "HEIF", "TIFF", "GIF",  "WEBP",     "BMP",  "AVIF", "PSD",  "JPEG 2000",  "JPEG XL",
    };
    // The enumerator's value is the index and is not checked, so the table needs one entry per
    // format in enumerator order.
    return names[static_cast<std::size_t>(format)];
}

// A range test: it holds only while the image formats stand together from jpeg to jxl.
bool isImage(BookFormat format) { return format >= BookFormat::jpeg && format <= BookFormat::jxl; }

bool isPageBased(BookFormat format) { return format == BookFormat::pdf || isConvertedToPDF(format); }

bool hasDocumentPages(BookFormat format) {
    return format == BookFormat::doc || format == BookFormat::docx || format == BookFormat::pptx;
}

bool isConvertedToPDF(BookFormat format) { return format == BookFormat::cbz || isImage(format); }

bool isWebPublication(BookFormat format) {
    switch (format) {
        case BookFormat::html:
        case BookFormat::text:
        case BookFormat::markdown:
        case BookFormat::epub:
        case BookFormat::rtf:
        case BookFormat::webarchive: return true;
        default: return false;
    }
}

// The range runs on past pptx to key, so it also takes in pages and numbers, which
// isMicrosoftOffice leaves out.
bool isOfficeOrIWork(BookFormat format) { return format >= BookFormat::doc && format <= BookFormat::key; }

bool isMicrosoftOffice(BookFormat format) { return format >= BookFormat::doc && format <= BookFormat::pptx; }

const std::array<std::string_view, 38>& supportedFileExtensions() { return extensions; }

// The extension is expected without its dot. JPG is lowered to jpg and found as an alias of jpeg;
// PDF becomes pdf, passes the list and is read as raw text. Anything else, including an empty
// string, gives nullopt.
std::optional<BookFormat> formatForFileExtension(std::string_view extension) {
    std::string lowered = asciiLowercased(extension);
    for (const Alias& alias : aliases) {
        if (alias.extension == lowered) return alias.format;
    }
    if (std::find(extensions.begin(), extensions.end(), lowered) == extensions.end()) return std::nullopt;
    return fromRawValue<BookFormat>(lowered);
}

}  // namespace quillary::catalog

namespace quillary::json {

catalog::BookFormat Codec<catalog::BookFormat, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::BookFormat>(value);
}

Json Codec<catalog::BookFormat, void>::encode(catalog::BookFormat value) {
    return catalog::detail::encodeRawValue(value);
}

}  // namespace quillary::json
