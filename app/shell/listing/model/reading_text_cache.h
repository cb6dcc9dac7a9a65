#pragma once

// The reading texts of the catalog's books and their places in the reading chain, kept from one
// build of the listing to the next: folding, transliterating, making collation keys and comparing
// them are most of a build, and a title seldom changes between two builds. Both are kept by the
// books' positions in the catalog, so a build reads them without a look-up, and sorts by a number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/book_ordering.h"
#include "core/catalog/catalog.h"

namespace quillary::shell {

class ReadingTextCache {
public:
    using Books = decltype(catalog::Catalog::books);

    // Brings the texts and ranks in line with `books`. A text is made only for a book that is new
    // or whose title or title reading changed; the chunks `books` shares with the last books seen
    // are not looked at. Kept texts keep their relative order, so only made ones are placed anew.
    void update(const Books& books);

    // For the book at `position` of the books last given to update().
    const catalog::BookOrdering::ReadingText& text(std::size_t position) const { return texts_[position]; }
    // The book's place in the reading chain among all books: lower first, equal only for books
    // the chain does not tell apart.
    std::uint32_t rank(std::size_t position) const { return ranks_[position]; }

    // The section letter of the book at `position` as a number, equal for equal letters, and the
    // letter of a number: a build reads them from one small array instead of the scattered texts.
    std::uint32_t letterNumber(std::size_t position) const { return letterOf_[position]; }
    const std::string& letterText(std::uint32_t number) const { return letters_[number]; }

    std::size_t size() const { return texts_.size(); }
    // How many texts were made; for tests and measurements.
    std::int64_t made() const { return made_; }

private:
    bool precedes(std::uint32_t a, std::uint32_t b) const;
    std::uint32_t numberOfLetter(const std::string& letter);
    // Places the texts at `fresh` (positions in the new books) among the kept ones, whose old
    // positions map to new ones through `keptAt` (none: not kept).
    void rerank(const std::vector<std::uint32_t>& keptAt, std::vector<std::uint32_t> fresh);

    bool seen_ = false;
    Books books_;  // the books the texts were made from; shares their chunks
    std::vector<catalog::BookOrdering::ReadingText> texts_;
    std::vector<UUID> ids_;
    std::vector<std::uint32_t> letterOf_;  // by position
    std::vector<std::string> letters_;     // by number
    std::unordered_map<std::string, std::uint32_t> letterNumbers_;
    std::vector<std::uint32_t> order_;  // positions in reading chain order
    std::vector<std::uint32_t> ranks_;  // by position
    std::int64_t made_ = 0;
};

}  // namespace quillary::shell
