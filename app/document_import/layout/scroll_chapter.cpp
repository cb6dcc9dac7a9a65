/*
 * Turns a publication's chapters into one user script for continuous reading. The worker's method
 * reads and decodes the chapter files, and script() then writes such a list as JSON through the
 * codec at the end. The path check stands apart and works on the path text alone.
 */
#include "app/document_import/layout/scroll_chapter.h"

#include <cerrno>
#include <system_error>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/publication/epub_conversion.h"
#include "app/document_import/publication/web_publication.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/utf8.h"
#include "core/catalog/reading/text_book.h"
#include "platform/resources/resource_paths.h"

namespace quillary::document_import {

namespace {

namespace fs = std::filesystem;

// The scroll script, read once from the program's resources.
const std::string& scrollScriptResource() {
    // Initialised on the first call; if the read throws, the next call tries again.
    static const std::string script = files::readTextFile(resourceFile("scroll_chapters.js"));
    return script;
}

}  // namespace

std::string ScrollChapter::script(const std::vector<ScrollChapter>& chapters) {
    Json array = Json::array();
    for (const ScrollChapter& chapter : chapters) {
        array.push_back(json::encode(ScrollChapter{utf8::repaired(chapter.path), utf8::repaired(chapter.html)}));
    }
    // The declaration goes first because a const cannot be read before its line has run.
    return "const quillaryScrollChapters = " + json::writeCompact(array) + ";\n" + scrollScriptResource();
}

// A chapter path from the index names a file inside the book folder; one that would leave it
// (absolute, or with a ".." part) reads as missing.
fs::path chapterFileInside(const fs::path& bookFolder, const std::string& path) {
    const fs::path relative(path);
    bool inside = !path.empty() && relative.is_relative();
    // Parts are compared whole: "a..b.html" passes, while "text/../a.html" is refused though it
    // would stay inside.
    for (const fs::path& part : relative) inside = inside && part != "..";
    if (!inside) throw std::system_error(ENOENT, std::generic_category(), path);
    return bookFolder / relative;
}

Task<std::vector<ScrollChapter>> LibraryFileWorker::scrollChapters(catalog::Book book) {
    // Everything after this hop runs on the worker's actor; `book` is taken by value, so it
    // outlives the suspension.
    co_await hopTo(actor_);
    const WebPublication publication = loadWebPublication(root(), book.id);
    std::vector<ScrollChapter> chapters;
    // A single chapter has nothing to be joined to, so the empty list comes back before any
    // chapter file is read.
    if (publication.chapters.size() < 2) co_return chapters;
    const fs::path folder = bookFolder(book.id);
    for (const WebPublication::Chapter& chapter : publication.chapters) {
        const Bytes data = files::readFile(chapterFile(folder, chapter.path));
        std::optional<std::string> text = catalog::TextBook::decodeText(data);
        // One undecodable chapter fails the whole call, so a caller never gets a list with a gap.
        if (!text) throw ImportFailure::unsupportedFormat();
        chapters.push_back({chapter.path, std::move(*text)});
    }
    co_return chapters;
}

}  // namespace quillary::document_import

namespace quillary::json {

// Changing a quoted name or the order changes the JSON that script() hands to the page.
constexpr auto scrollChapterFields = fields(field::required("path", &document_import::ScrollChapter::path),
                                            field::required("html", &document_import::ScrollChapter::html));
QUILLARY_JSON_FIELD_CODEC(document_import::ScrollChapter, scrollChapterFields)

}  // namespace quillary::json
