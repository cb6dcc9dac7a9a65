#pragma once

// The search model of one open book: whether it can be searched, its text sections (one per PDF
// page, or one per chapter of a web publication), kept for the life of the reader, and the
// answers to a query: the hits in the book, and the match ranges in one section (for the marks).
// Main executor only. Matching runs on the thread pool; chapters are read by an off-screen web
// view each, at most three at once. Failures never reach the person: they show as a book that
// cannot be searched or as a search without hits, and the next search tries again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/document_import/publication/web_publication.h"
#include "base/async/property.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "core/catalog/book.h"
#include "core/catalog/reading/text_search.h"

namespace quillary::document_import {
class LibraryFileWorker;
}

namespace quillary::web_reader {

// Reads one chapter's text: (book folder, chapter path) → the text, nothing when it failed.
using ChapterTextLoader =
    std::function<Task<std::optional<std::string>>(std::filesystem::path folder, std::string path)>;

// What the model reads the book through: the library's file worker and the off-screen chapter
// reader, or fakes in tests.
struct BookSearchServices {
    Executor* mainExecutor = nullptr;
    Executor* matchingExecutor = nullptr;  // the shared thread pool when null
    std::function<Task<std::optional<bool>>(catalog::Book)> hasSearchableText;
    std::function<Task<std::optional<std::vector<std::string>>>(catalog::Book)> pdfPageTexts;
    std::function<Task<document_import::WebPublication>(UUID)> loadPublication;  // may throw
    std::function<std::filesystem::path(const UUID&)> bookFolder;
    ChapterTextLoader loadWebText;

    // The worker's operations and loadWebText on an off-screen view.
    static BookSearchServices library(document_import::LibraryFileWorker& worker, Executor& mainExecutor);
};

class BookSearch {
public:
    // The result of one load.
    struct Loaded {
        std::optional<std::vector<catalog::TextSearchSection>> sections;
        std::set<std::int64_t> missing;
    };
    using Loading = std::shared_ptr<SharedTask<Loaded>>;

    static constexpr std::size_t chapterBatchSize = 3;

    // `available` starts unknown for a PDF book and is isWebPublication of the format otherwise.
    BookSearch(catalog::Book book, BookSearchServices services);
    BookSearch(const BookSearch&) = delete;
    BookSearch& operator=(const BookSearch&) = delete;

    const catalog::Book& book() const { return book_; }
    // A write of an equal value (the same task for `loading`) tells nobody; every write of
    // `sections` tells.
    const Property<std::optional<bool>>& available() const { return available_; }
    const Property<std::optional<std::vector<catalog::TextSearchSection>>>& sections() const { return sections_; }
    const Property<Loading>& loading() const { return loading_; }
    const Property<std::set<std::int64_t>>& missing() const { return missing_; }

    // Asks the worker while `available` is unknown; an unknown answer leaves it so for next time.
    // A call cancelled before the answer comes changes nothing (its owner may have gone).
    Task<void> determineAvailability();
    // The hits of the query in section order and text order, leaving out the `excluded` sections.
    // A cancelled caller still waits for the load it needs (which is never cancelled) and then
    // gets no hits. Never throws.
    Task<std::vector<catalog::TextSearchHit>> search(std::string query, std::set<std::int64_t> excluded);
    // The UTF-16 ranges of the query in the first section with `path`; none before any load.
    std::vector<catalog::TextRange> matchRanges(std::string_view query, std::string_view path) const;
    // The sections, loaded when needed; one load at a time, shared by every caller.
    Task<std::vector<catalog::TextSearchSection>> loadSections();

    // ---- The loading steps
    // One load from the held sections and the missing indices (ascending).
    static Task<Loaded> loadTexts(catalog::Book book, BookSearchServices services,
                                  std::optional<std::vector<catalog::TextSearchSection>> sections,
                                  std::vector<std::int64_t> missing);
    // The texts of `paths`, in batches of `batchSize` started together, the next batch once the
    // whole batch has ended.
    static Task<std::vector<std::optional<std::string>>> loadChapterTexts(ChapterTextLoader loader,
                                                                          std::filesystem::path folder,
                                                                          std::vector<std::string> paths,
                                                                          std::size_t batchSize, Executor& executor);

private:
    catalog::Book book_;
    BookSearchServices services_;
    Property<std::optional<bool>> available_{std::nullopt, Notify::skipsEqual};
    Property<std::optional<std::vector<catalog::TextSearchSection>>> sections_{std::nullopt, Notify::always};
    Property<Loading> loading_{nullptr, Notify::skipsEqual};
    Property<std::set<std::int64_t>> missing_{{}, Notify::skipsEqual};
};

// The text of one chapter: the chapter loaded in its own off-screen view (600 × 830, ephemeral,
// the book's scripts off, the default typography, the fixed-layout fit, no WebRTC) by a
// coordinator and book server of its own, waited for up to 100 × 50 ms on the main executor's
// clock, then chapterTextScript evaluated. Nothing when it fails or takes longer. Loading stops
// before the view goes.
Task<std::optional<std::string>> loadWebText(Executor& mainExecutor, std::filesystem::path folder, std::string path);

// The script that answers a chapter's text: its text nodes outside script, style and noscript
// (the shared walk) under #quillary-flow or the body, joined.
const std::string& chapterTextScript();

}  // namespace quillary::web_reader
