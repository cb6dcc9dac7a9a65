/*
 * Finds a kept text by book id and checks it against the titles stored beside it.
 */
#include "app/shell/listing/reading_text_cache.h"

namespace quillary::shell {

const catalog::BookOrdering::ReadingText& ReadingTextCache::of(const catalog::Book& book) {
    auto [found, added] = kept_.try_emplace(book.id);
    Kept& kept = found->second;
    // A new entry starts with empty titles, which an untitled book would match without `added`.
    if (added || kept.title != book.title || kept.titleReading != book.titleReading) {
        kept.title = book.title;
        kept.titleReading = book.titleReading;
        kept.text = catalog::BookOrdering::readingText(book);
        ++made_;
    }
    return kept.text;
}

void ReadingTextCache::trim(std::size_t libraryBooks) {
    // With 100 books, up to 456 texts are kept.
    if (kept_.size() > 2 * libraryBooks + 256) kept_.clear();
}

}  // namespace quillary::shell
