#pragma once

// The reading texts of listed books kept from one build of the listing to the next: folding,
// transliterating and making collation keys are most of a build, and a title seldom changes
// between two builds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/book_ordering.h"

namespace quillary::shell {

class ReadingTextCache {
public:
    // The book's reading text, made again only when its title or title reading differs from the
    // one it was made from. The reference stays valid until the next trim().
    const catalog::BookOrdering::ReadingText& of(const catalog::Book& book);

    // Forgets every text once the cache holds far more books than the library has (books that
    // were removed), so it never outgrows the library.
    void trim(std::size_t libraryBooks);

    std::size_t size() const { return kept_.size(); }
    // How many texts were made; for tests and measurements.
    std::int64_t made() const { return made_; }

private:
    struct Kept {
        std::string title;
        std::string titleReading;
        catalog::BookOrdering::ReadingText text;
    };
    std::unordered_map<UUID, Kept> kept_;
    std::int64_t made_ = 0;
};

}  // namespace quillary::shell
