/*
 * Pins the fixed facts about each book format: its texts, its predicates, its kind and its JSON
 * form. Two tables hold the expected values and are compared by position with the lists the
 * library returns, so the order of the rows is part of the check. Lookup by raw value is exact,
 * while lookup by file extension ignores letter case and lets several extensions lead to one
 * format. A new format or extension needs a row in the right place and a higher expected count.
 */
#include "core/formats/book_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/catalog/book_kind.h"

namespace quillary::catalog {
namespace {

// Expected values for one format. The texts are kept apart because they can all differ: jpeg2000
// has that raw value, the extension jp2, the stored extension pdf and the display name JPEG 2000.
struct FormatRow {
    BookFormat format;
    const char* raw;
    // The single extension a format gives back, though others may lead to it: html stands here,
    // while htm and xhtml are accepted as well.
    const char* extension;
    // This is pdf wherever converted is true, and otherwise the same as extension.
    const char* stored;
    // No single rule yields these: TXT follows the extension, MARKDOWN the raw value, and Keynote
    // neither.
    const char* display;
    // The rows fill these by position, and swapped flags would still compile. In the table each
    // image is also page-based and converted, cbz is both without being an image, microsoft occurs
    // only together with officeOrIWork, and web never occurs together with pageBased.
    bool image, pageBased, converted, web, officeOrIWork, microsoft;
    // Coarser than the format: epub alone is an ebook and cbz alone a comic, while html, plain
    // text, markdown, rtf and web archives share text.
    BookKind kind;
};

// One row per case, in case order.
const FormatRow formatRows[] = {
    {BookFormat::pdf, "pdf", "pdf", "pdf", "PDF", false, true, false, false, false, false, BookKind::pdf},
    {BookFormat::html, "html", "html", "html", "HTML", false, false, false, true, false, false, BookKind::text},
    {BookFormat::text, "text", "txt", "txt", "TXT", false, false, false, true, false, false, BookKind::text},
    {BookFormat::markdown, "markdown", "md", "md", "MARKDOWN", false, false, false, true, false, false, BookKind::text},
    {BookFormat::epub, "epub", "epub", "epub", "EPUB", false, false, false, true, false, false, BookKind::ebook},
    {BookFormat::cbz, "cbz", "cbz", "pdf", "CBZ", false, true, true, false, false, false, BookKind::comic},
    {BookFormat::rtf, "rtf", "rtf", "rtf", "RTF", false, false, false, true, false, false, BookKind::text},
    {BookFormat::webarchive, "webarchive", "webarchive", "webarchive", "WEBARCHIVE", false, false, false, true, false, false, BookKind::text},
    {BookFormat::doc, "doc", "doc", "doc", "DOC", false, false, false, false, true, true, BookKind::office},
    {BookFormat::docx, "docx", "docx", "docx", "DOCX", false, false, false, false, true, true, BookKind::office},
    {BookFormat::xls, "xls", "xls", "xls", "XLS", false, false, false, false, true, true, BookKind::office},
    {BookFormat::xlsx, "xlsx", "xlsx", "xlsx", "XLSX", false, false, false, false, true, true, BookKind::office},
    {BookFormat::ppt, "ppt", "ppt", "ppt", "PPT", false, false, false, false, true, true, BookKind::office},
    {BookFormat::pptx, "pptx", "pptx", "pptx", "PPTX", false, false, false, false, true, true, BookKind::office},
    {BookFormat::pages, "pages", "pages", "pages", "PAGES", false, false, false, false, true, false, BookKind::office},
    {BookFormat::numbers, "numbers", "numbers", "numbers", "NUMBERS", false, false, false, false, true, false, BookKind::office},
    {BookFormat::key, "key", "key", "key", "Keynote", false, false, false, false, true, false, BookKind::office},
    {BookFormat::jpeg, "jpeg", "jpeg", "pdf", "JPEG", true, true, true, false, false, false, BookKind::image},
    {BookFormat::png, "png", "png", "pdf", "PNG", true, true, true, false, false, false, BookKind::image},
    {BookFormat::heic, "heic", "heic", "pdf", "HEIC", true, true, true, false, false, false, BookKind::image},
    {BookFormat::heif, "heif", "heif", "pdf", "HEIF", true, true, true, false, false, false, BookKind::image},
    {BookFormat::tiff, "tiff", "tiff", "pdf", "TIFF", true, true, true, false, false, false, BookKind::image},
    {BookFormat::gif, "gif", "gif", "pdf", "GIF", true, true, true, false, false, false, BookKind::image},
    {BookFormat::webp, "webp", "webp", "pdf", "WEBP", true, true, true, false, false, false, BookKind::image},
    {BookFormat::bmp, "bmp", "bmp", "pdf", "BMP", true, true, true, false, false, false, BookKind::image},
    {BookFormat::avif, "avif", "avif", "pdf", "AVIF", true, true, true, false, false, false, BookKind::image},
    {BookFormat::psd, "psd", "psd", "pdf", "PSD", true, true, true, false, false, false, BookKind::image},
    {BookFormat::jpeg2000, "jpeg2000", "jp2", "pdf", "JPEG 2000", true, true, true, false, false, false, BookKind::image},
    {BookFormat::jxl, "jxl", "jxl", "pdf", "JPEG XL", true, true, true, false, false, false, BookKind::image},
};

TEST(BookFormatTest, EveryCaseHasItsTextsPredicatesAndKind) {
    auto cases = allCases<BookFormat>();
    // Both sizes are asserted, not just expected, because the loop uses one index for both lists
    // and would run past the end of the shorter one.
    ASSERT_EQ(cases.size(), 29u);
    ASSERT_EQ(std::size(formatRows), 29u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FormatRow& row = formatRows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(cases[i], row.format) << "allCases keeps the table order";
        EXPECT_EQ(rawValue(row.format), row.raw);
        // Goes back from the text to the format, so two formats can't share a raw value unnoticed.
        EXPECT_EQ(fromRawValue<BookFormat>(row.raw), row.format);
        EXPECT_EQ(fileExtension(row.format), row.extension);
        EXPECT_EQ(storedFileExtension(row.format), row.stored);
        EXPECT_EQ(displayName(row.format), row.display);
        EXPECT_EQ(isImage(row.format), row.image);
        EXPECT_EQ(isPageBased(row.format), row.pageBased);
        EXPECT_EQ(isConvertedToPDF(row.format), row.converted);
        EXPECT_EQ(isWebPublication(row.format), row.web);
        EXPECT_EQ(isOfficeOrIWork(row.format), row.officeOrIWork);
        EXPECT_EQ(isMicrosoftOffice(row.format), row.microsoft);
        EXPECT_EQ(kind(row.format), row.kind);
    }
}

// Comparing the whole list also pins what is left out: ppt has no rendered pages although pptx
// has, and neither do the spreadsheets or the pages, numbers and key formats.
TEST(BookFormatTest, OnlyWordAndPowerPointDocumentsHaveRenderedPages) {
    std::vector<BookFormat> rendered;
    for (BookFormat format : allCases<BookFormat>())
        if (hasDocumentPages(format)) rendered.push_back(format);
    EXPECT_EQ(rendered, (std::vector<BookFormat>{BookFormat::doc, BookFormat::docx, BookFormat::pptx}));
}

// Raw values get no case folding and no trimming to a near match, unlike the extensions tested
// below.
TEST(BookFormatTest, RawValuesAreCaseSensitive) {
    EXPECT_EQ(fromRawValue<BookFormat>("PDF"), std::nullopt);
    EXPECT_EQ(fromRawValue<BookFormat>("txt"), std::nullopt) << "an extension is not a raw value";
    EXPECT_EQ(fromRawValue<BookFormat>(""), std::nullopt);
}

// Many rows may name the same format: txt and text both give text, and tif and tiff both give
// tiff.
struct ExtensionRow {
    const char* extension;
    BookFormat format;
};

// The 38 extensions in the order the system lists them.
const ExtensionRow extensionRows[] = {
    {"pdf", BookFormat::pdf},       {"html", BookFormat::html},        {"htm", BookFormat::html},
    {"xhtml", BookFormat::html},    {"txt", BookFormat::text},         {"text", BookFormat::text},
    {"md", BookFormat::markdown},   {"markdown", BookFormat::markdown}, {"mdown", BookFormat::markdown},
    {"rtf", BookFormat::rtf},       {"rft", BookFormat::rtf},          {"epub", BookFormat::epub},
    {"cbz", BookFormat::cbz},       {"webarchive", BookFormat::webarchive}, {"doc", BookFormat::doc},
    {"docx", BookFormat::docx},     {"xls", BookFormat::xls},          {"xlsx", BookFormat::xlsx},
    {"ppt", BookFormat::ppt},       {"pptx", BookFormat::pptx},        {"pages", BookFormat::pages},
    {"numbers", BookFormat::numbers}, {"key", BookFormat::key},        {"jpg", BookFormat::jpeg},
    {"jpeg", BookFormat::jpeg},     {"png", BookFormat::png},          {"heic", BookFormat::heic},
    {"heif", BookFormat::heif},     {"tif", BookFormat::tiff},         {"tiff", BookFormat::tiff},
    {"gif", BookFormat::gif},       {"webp", BookFormat::webp},        {"bmp", BookFormat::bmp},
    {"avif", BookFormat::avif},     {"psd", BookFormat::psd},          {"jp2", BookFormat::jpeg2000},
    {"j2k", BookFormat::jpeg2000},  {"jxl", BookFormat::jxl},
};

// Takes a copy, so the table text stays as it is. The cast to unsigned char is needed because
// std::toupper is undefined for negative values other than EOF, which a plain char can hold.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(BookFormatTest, AllThirtyEightExtensionsMapInAnyLetterCase) {
    const auto& supported = supportedFileExtensions();
    // Guards the shared index below, as in the format table.
    ASSERT_EQ(supported.size(), 38u);
    ASSERT_EQ(std::size(extensionRows), 38u);
    for (std::size_t i = 0; i < supported.size(); ++i) {
        const ExtensionRow& row = extensionRows[i];
        SCOPED_TRACE(row.extension);
        // The order of the supported list is checked as well as its content, so an extension added
        // in the middle needs its row at the same place.
        EXPECT_EQ(supported[i], row.extension);
        EXPECT_EQ(formatForFileExtension(row.extension), row.format);
        EXPECT_EQ(formatForFileExtension(upper(row.extension)), row.format);
    }
    // Mixed case and two aliases, on top of the all-lower and all-upper forms tried in the loop.
    // The spelling rft is an accepted extension in its own right and leads to rtf.
    EXPECT_EQ(formatForFileExtension("Pdf"), BookFormat::pdf);
    EXPECT_EQ(formatForFileExtension("XHTML"), BookFormat::html);
    EXPECT_EQ(formatForFileExtension("RFT"), BookFormat::rtf);
}

TEST(BookFormatTest, OtherExtensionsGiveNoFormat) {
    // A raw value is not an extension, so jpeg2000 fails where jp2 and j2k succeed. The text is
    // neither trimmed nor stripped of a dot, so callers have to pass "pdf" and not ".pdf".
    for (const char* extension : {"jpeg2000", "JPEG2000", "pptm", "odp", "", ".pdf", " pdf", "mobi", "tex"}) {
        EXPECT_EQ(formatForFileExtension(extension), std::nullopt) << '"' << extension << '"';
    }
}

TEST(BookFormatTest, JsonIsTheRawText) {
    EXPECT_EQ(json::encode(BookFormat::jpeg2000), Json("jpeg2000"));
    EXPECT_EQ(json::decode<BookFormat>(Json("text")), BookFormat::text);
    // Caught by hand because the kind of the error is checked too, which EXPECT_THROW alone can't
    // do.
    try {
        json::decode<BookFormat>(Json("PDF"));
        FAIL() << "an unknown raw value decodes";
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::dataCorrupted);
    }
    // A number where a text belongs is also a json::Error; its kind is left open here.
    EXPECT_THROW(json::decode<BookFormat>(Json(3)), json::Error);
}

TEST(BookKindTest, RawTextsAndJson) {
    auto cases = allCases<BookKind>();
    // Listed in case order, since each text is compared with the case at the same index.
    const char* texts[] = {"pdf", "ebook", "text", "office", "image", "comic"};
    ASSERT_EQ(cases.size(), std::size(texts));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rawValue(cases[i]), texts[i]);
        EXPECT_EQ(json::decode<BookKind>(json::encode(cases[i])), cases[i]);
    }
    // The same unknown text gives an empty result from the plain lookup but an exception from the
    // JSON decoder.
    EXPECT_EQ(fromRawValue<BookKind>("novel"), std::nullopt);
    EXPECT_THROW(json::decode<BookKind>(Json("novel")), json::Error);
}

}  // namespace
}  // namespace quillary::catalog
