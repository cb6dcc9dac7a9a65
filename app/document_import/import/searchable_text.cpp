// The file worker's part of in-book search: whether a PDF book has text at all, and its page texts.

#include <glib.h>
#include <sys/stat.h>

#include <charconv>
#include <map>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "base/date.h"

namespace quillary::document_import {

namespace {

// White space and line breaks: the space separators and the line-breaking controls.
bool searchableTextIsBlank(gunichar character) {
    // The cases are needed because the category test misses them: the controls are not space
    // separators, and U+2028 and U+2029 have separator categories of their own. A no-break space,
    // U+00A0, is a space separator and so is blank.
    switch (character) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return g_unichar_type(character) == G_UNICODE_SPACE_SEPARATOR;
    }
}

// Stops at the first character that is not blank; empty text has none and answers false.
bool searchableTextHasVisibleCharacter(const std::string& text) {
    const char* end = text.data() + text.size();
    for (const char* at = text.data(); at < end;) {
        const gunichar character = g_utf8_get_char_validated(at, end - at);
        // -1 means malformed and -2 cut-off UTF-8. Both count as visible, and returning here keeps
        // g_utf8_next_char, which needs valid input, from stepping past the end.
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) return true;
        if (!searchableTextIsBlank(character)) return true;
        at = g_utf8_next_char(at);
    }
    return false;
}

// The process's answers; only the worker's actor reads or writes it.
std::map<std::string, bool, std::less<>>& searchableTextCache() {
    // Allocated once and not destroyed at exit, so no late user can meet a dead map.
    static auto* cache = new std::map<std::string, bool, std::less<>>();
    return *cache;
}

}  // namespace

// Joins path, size and modification time, so a file whose size or time changes gets a new key and
// its old answer is no longer found. No key when stat fails.
std::optional<std::string> LibraryFileWorker::searchableTextCacheKey(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    const double seconds = Date::fromUnixTime(static_cast<double>(status.st_mtim.tv_sec) +
                                              static_cast<double>(status.st_mtim.tv_nsec) / 1e9)
                               .secondsSinceReferenceDate;
    char number[64];
    // The shortest text that reads back as the same double, at most 24 characters, so the buffer
    // cannot run out. It has no terminating zero, hence the end pointer below.
    const auto written = std::to_chars(number, number + sizeof number, seconds);
    return file.string() + "|" + std::to_string(status.st_size) + "|" + std::string(number, written.ptr);
}

// No value means the file could not be examined with stat; false means no visible text was found
// or the PDF did not open.
Task<std::optional<bool>> LibraryFileWorker::hasSearchableText(catalog::Book book) {
    co_await hopTo(actor_);
    const std::filesystem::path file = storedFile(book);
    // Taken before the PDF is read, so a file replaced meanwhile is looked up under another key
    // next time.
    const std::optional<std::string> key = searchableTextCacheKey(file);
    if (!key) co_return std::nullopt;
    auto& cache = searchableTextCache();
    if (const auto found = cache.find(*key); found != cache.end()) co_return found->second;
    std::optional<PDFDocument> document;
    try {
        document.emplace(PDFDocument::open(file));
    } catch (const PDFError&) {
        log::caught(importLog, log::Level::debug, "The PDF was not examined for text", {log::file(file)});
        co_return false;  // locked or damaged: not remembered, a later version may open
    }
    bool found = false;
    // Ends at the first page with text. A page that cannot be had counts as blank, and a document
    // without pages is remembered as false.
    for (std::int64_t index = 0; index < document->pageCount() && !found; ++index) {
        if (const std::optional<PDFPage> page = document->page(index)) {
            found = searchableTextHasVisibleCharacter(page->text());
        }
    }
    cache.insert_or_assign(*key, found);
    co_return found;
}

// Looks up a key from searchableTextCacheKey() without touching the file; no value means no answer
// is stored, as after a failed open.
Task<std::optional<bool>> LibraryFileWorker::rememberedSearchableText(std::string key) {
    co_await hopTo(actor_);
    const auto& cache = searchableTextCache();
    const auto found = cache.find(key);
    if (found == cache.end()) co_return std::nullopt;
    co_return found->second;
}

// No value means the PDF did not open; an empty list means it has no pages.
Task<std::optional<std::vector<std::string>>> LibraryFileWorker::pdfPageTexts(catalog::Book book) {
    co_await hopTo(actor_);
    const std::filesystem::path file = storedFile(book);
    std::optional<PDFDocument> document;
    try {
        document.emplace(PDFDocument::open(file));
    } catch (const PDFError&) {
        log::caught(importLog, log::Level::debug, "The PDF's page texts were not read", {log::file(file)});
        co_return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(document->pageCount()));
    for (std::int64_t index = 0; index < document->pageCount(); ++index) {
        const std::optional<PDFPage> page = document->page(index);
        // A page that cannot be had still takes its place, so texts[i] belongs to page i: with
        // page 1 of three missing, the list is first text, "", third text.
        texts.push_back(page ? page->text() : std::string());
    }
    co_return texts;
}

}  // namespace quillary::document_import
