/*
 * Turns a stored document into the page index.html and a list of one chapter, with one branch per
 * format. HTML, plain text and Markdown are decoded first, web archives are left to
 * WebArchivePublication, and RTF passes through the rich text reader and HTML writer. RTF headings
 * depend on position: the k-th paragraph of the reader, the k-th paragraph end in the source and
 * the k-th "<p" tag in the HTML must mean the same paragraph. A change to what counts as a
 * paragraph in one of these sequences shifts the marks unless the others follow.
 */
#include "app/document_import/publication/text_document_conversion.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "app/document_import/html_regex.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/publication/html_title.h"
#include "app/document_import/publication/markdown_conversion.h"
#include "app/document_import/publication/web_archive_publication.h"
#include "app/document_import/white_space.h"
#include "base/files.h"
#include "core/catalog/reading/text_book.h"
#include "platform/rich_text/rich_text.h"

namespace quillary::document_import {

namespace {

namespace fs = std::filesystem;
using catalog::BookFormat;
using catalog::TextBook;

constexpr std::string_view textChapterPath = "index.html";

// The control words that end paragraphs and set outline levels in the RTF source, and the
// opening tags of paragraphs in the HTML. Table cells end paragraphs as \par does: the reader
// makes a paragraph of each, and the marks after a table would otherwise land on its cells.
constexpr std::string_view outlineControlPattern =
    R"re(\\(pard|par|outlinelevel|cell|nestcell)(-?[0-9]+)?(?![a-zA-Z]))re";
// The word boundary keeps "<pre" and "<param" out; counting them would shift every later mark.
constexpr std::string_view paragraphTagPattern = R"re(<p\b[^>]*>)re";

// Written plainly: the book folder is removed as a whole when the import fails.
void writeChapterPage(const fs::path& target, std::string_view page) {
    files::writePlainFile(target, asBytes(page), files::ExistingFile::truncate);
}

std::string decodedDocumentText(ByteView data) {
    std::optional<std::string> text = TextBook::decodeText(data);
    if (!text) throw ImportFailure::invalidText();
    return std::move(*text);
}

// The outline level a \outlinelevel control word sets: its number plus one, 10 (never a
// heading) for a number that does not read.
std::int64_t outlineLevelOf(std::string_view number) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Overflow and an empty or partly read number all end here as 9, which becomes level 10 and is
    // not marked.
    if (error != std::errc() || end != number.data() + number.size()) value = 9;
    // Adding one to the largest value would be signed overflow, which is undefined. Ordinary
    // numbers shift by one: \outlinelevel0 gives level 1 and \outlinelevel4 gives level 5.
    if (value == std::numeric_limits<std::int64_t>::max()) return value;
    return value + 1;
}

// Body text (0), negative levels and levels from 6 up stay plain paragraphs.
bool isMarkedLevel(std::int64_t level) { return level >= 1 && level <= 5; }

// The reading style of RTF pages, before every "</head>".
std::string withReadingStyle(std::string_view page) {
    // The string ends with its own "</head>" because it takes the place of the tag found, not a
    // position before it.
    const std::string style = "<style>" + std::string(TextBook::stylesheet) +
                              "body{max-width:872px;margin:auto}p{line-height:1.8!important}</style></head>";
    static constexpr std::string_view headEnd = "</head>";
    std::string result;
    result.reserve(page.size() + style.size());
    std::size_t copied = 0;
    for (std::size_t at = page.find(headEnd); at != std::string_view::npos; at = page.find(headEnd, copied)) {
        result.append(page.substr(copied, at - copied));
        result += style;
        // Copying resumes after the old tag, so the tag is not doubled. The search runs over the
        // original page and does not meet the inserted text; a page without the tag comes back
        // unchanged.
        copied = at + headEnd.size();
    }
    result.append(page.substr(copied));
    return result;
}

std::vector<WebPublication::Chapter> oneChapter(std::string title) {
    return {WebPublication::Chapter{std::string(textChapterPath), std::move(title), std::nullopt}};
}

// The RTF source as Latin-1 text for the outline levels, each group the reader skipped (headers,
// footers, footnotes, style sheets…) replaced by a space: their paragraph marks and outline levels
// belong to no paragraph of the page and would move every mark after them.
std::string outlineSourceText(ByteView source, const std::vector<rich_text::ByteRange>& ignoredGroups) {
    std::string text;
    text.reserve(source.size() + source.size() / 8);
    std::size_t copied = 0;
    for (const rich_text::ByteRange& group : ignoredGroups) {
        // The ranges must be ascending and must not overlap, since each copy starts where the
        // previous group ended.
        text += latin1Text(source.subspan(copied, group.begin - copied));
        // The space also keeps a control word before the group apart from the letters after it:
        // "\par{\footnote x}d" must not turn into "\pard".
        text += ' ';
        copied = group.end;
    }
    text += latin1Text(source.subspan(copied));
    return text;
}

std::vector<WebPublication::Chapter> convertRTFDocument(const fs::path& storedFile, const fs::path& folder) {
    const Bytes source = files::readFile(storedFile);
    std::vector<rich_text::ByteRange> ignoredGroups;
    // The ignored groups are byte ranges into `source`, so outlineSourceText has to be given these
    // same bytes.
    const RichText text = rich_text::readRTF(source, &ignoredGroups);
    const std::string html = rich_text::writeHTML(text);
    const std::string decoded = decodedDocumentText(asBytes(html));
    std::vector<std::int64_t> levels;
    // Body paragraphs are entered too, with their 0, so that an index in `levels` stays the number
    // of the paragraph.
    for (const RichText::Paragraph* paragraph : text.paragraphs()) levels.push_back(paragraph->style.headerLevel);
    const std::string outlineSource = outlineSourceText(source, ignoredGroups);
    const std::string marked = markHeadingParagraphs(decoded, levels, outlineSource);
    writeChapterPage(folder / textChapterPath, withReadingStyle(marked));
    const std::string plain = text.plainText();
    return oneChapter(std::string(leadingCharacters(plain, chapterTitleCharacters)));
}

}  // namespace

std::string_view leadingCharacters(std::string_view text, std::size_t count) {
    if (count == 0) return text.substr(0, 0);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
    // The root locale makes the cut independent of the user's language settings.
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) clusters->setText(utext.get(), status);
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status) || !clusters) throw std::bad_alloc();  // ICU's data is built in; only memory fails
    // Over a UTF-8 UText the iterator counts in bytes of the text, so its positions can be used
    // directly as lengths in `text`.
    std::int64_t end = clusters->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const std::int32_t next = clusters->next();
        // Text with fewer than `count` characters is answered whole; empty text ends here on the
        // first step.
        if (next == icu::BreakIterator::DONE) return text;
        end = next;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string latin1Text(ByteView data) {
    std::string text;
    text.reserve(data.size() + data.size() / 8);
    for (std::uint8_t byte : data) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            // A Latin-1 byte equals its code point, so two UTF-8 bytes are enough for the upper
            // half: 0xE9 becomes 0xC3 0xA9.
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::string markHeadingParagraphs(std::string_view html, const std::vector<std::int64_t>& paragraphLevels,
                                  std::optional<std::string_view> rtfSource) {
    // Header levels from the paragraphs come first; the outline levels read below only fill
    // entries that are 0.
    std::vector<std::int64_t> levels = paragraphLevels;
    if (rtfSource) {
        // The lookahead in the pattern refuses longer control words, so \cellx1000 is not counted
        // as the paragraph end \cell.
        const std::optional<HTMLRegex> controls = HTMLRegex::make(outlineControlPattern);
        const std::optional<std::vector<HTMLRegex::Match>> found =
            controls ? controls->matches(*rtfSource) : std::nullopt;
        if (found) {
            std::int64_t current = 0;
            std::size_t paragraph = 0;
            // A header level of the text itself is never overridden.
            auto assign = [&] {
                // The source can hold more paragraph ends than there are levels; the extra ones
                // are passed over.
                if (paragraph < levels.size() && levels[paragraph] == 0 && isMarkedLevel(current))
                    levels[paragraph] = current;
            };
            for (const HTMLRegex::Match& match : *found) {
                const std::string_view word = *match.group(*rtfSource, 1);
                if (word == "pard") {
                    // \pard resets paragraph formatting, while \par alone carries it on. In
                    // "\pard\outlinelevel0 A\par B\par\pard C", A and B get level 1 and C stays 0.
                    current = 0;
                } else if (word == "outlinelevel") {
                    if (const std::optional<std::string_view> number = match.group(*rtfSource, 2))
                        current = outlineLevelOf(*number);
                } else {
                    // The level in force at the closing mark belongs to the paragraph that ends
                    // there, so it is assigned before moving on.
                    assign();
                    ++paragraph;
                }
            }
            // The last paragraph has no closing \par.
            assign();
        }
    }

    const std::optional<HTMLRegex> tags = HTMLRegex::make(paragraphTagPattern);
    const std::optional<std::vector<HTMLRegex::Match>> found = tags ? tags->matches(html) : std::nullopt;
    if (!found) return std::string(html);
    // Every mark goes in during one pass over the page.
    std::string result;
    result.reserve(html.size() + html.size() / 16);
    std::size_t copied = 0;
    // Tags without a level, or levels without a tag, are left alone at the end.
    const std::size_t count = std::min(found->size(), levels.size());
    for (std::size_t index = 0; index < count; ++index) {
        if (!isMarkedLevel(levels[index])) continue;
        // The position just after "<p" puts the new attributes before those the tag already has,
        // which stay as they are.
        const std::size_t at = (*found)[index].whole.begin + 2;
        result.append(html.substr(copied, at - copied));
        result += " role=\"heading\" aria-level=\"";
        result += std::to_string(levels[index]);
        result += '"';
        copied = at;
    }
    result.append(html.substr(copied));
    return result;
}

std::vector<WebPublication::Chapter> convertTextDocument(BookFormat format, const fs::path& storedFile,
                                                         const fs::path& folder, catalog::Book& book) {
    switch (format) {
        case BookFormat::html: {
            const std::string page = decodedDocumentText(files::readFile(storedFile));
            // The title is set before the chapter is made, so both agree; a page without a title
            // leaves the book's present title for both.
            if (std::optional<std::string> title = htmlTitle(page)) book.title = std::move(*title);
            writeChapterPage(folder / textChapterPath, page);
            return oneChapter(book.title);
        }
        case BookFormat::text: {
            const std::string text = decodedDocumentText(files::readFile(storedFile));
            writeChapterPage(folder / textChapterPath, TextBook::html(text));
            // The text is cut to 80 characters before it is trimmed, so the title can be shorter
            // than that, and is empty for blank text.
            return oneChapter(std::string(trimmedWhiteSpace(leadingCharacters(text, chapterTitleCharacters))));
        }
        case BookFormat::markdown: {
            const std::string text = decodedDocumentText(files::readFile(storedFile));
            writeChapterPage(folder / textChapterPath, renderMarkdown(text));
            return oneChapter(book.title);
        }
        case BookFormat::rtf: return convertRTFDocument(storedFile, folder);
        case BookFormat::webarchive: {
            // convert receives the book folder itself; its returned page is used here only to look
            // for a title.
            const std::string page = WebArchivePublication::convert(storedFile, folder);
            if (std::optional<std::string> title = htmlTitle(page)) book.title = std::move(*title);
            return oneChapter(book.title);
        }
        default: throw std::invalid_argument("not a text document format");
    }
}

}  // namespace quillary::document_import
