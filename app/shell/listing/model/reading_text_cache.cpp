/*
 * Keeps one reading text, id and letter number per book position, and turns them into ranks that a
 * build can sort by. An update first tries to match old and new books position by position, and
 * falls back to matching by id when a book has moved. Both ways fill the same two results: where
 * each old position went, and which new positions got a new text. rerank() then merges the new
 * texts into the old order and numbers the result. The per-position arrays must stay the same
 * length and describe the same books between updates.
 */
#include "app/shell/listing/model/reading_text_cache.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace quillary::shell {

using catalog::Book;
using catalog::BookOrdering;

namespace {
// Marks an old position whose text was dropped or remade, so it can't also be used as a position.
constexpr std::uint32_t notKeptText = std::numeric_limits<std::uint32_t>::max();
}

void ReadingTextCache::update(const Books& books) {
    if (seen_ && books_.sharesStorageWith(books)) return;
    // Taken before the arrays are resized, because keptAt is indexed by old positions.
    const std::size_t oldSize = texts_.size();
    std::vector<std::uint32_t> keptAt;  // old position → new position
    std::vector<std::uint32_t> fresh;   // new positions whose text was made now

    // Most changes leave every book where it was (page turns, edits, books added or removed at
    // the end): then only the chunks that differ are looked at.
    bool samePlaces = seen_;
    if (seen_) {
        // Used only if samePlaces survives the walk, so a list cut short by a moved book does no
        // harm.
        std::vector<std::uint32_t> changed;
        Books::forEachDifference(books_, books, [&](std::size_t i, const Book* old, const Book* next) {
            if (!old || !next) return true;  // past the end of one of them
            if (old->id != next->id) {
                samePlaces = false;
                return false;
            }
            if (old->title != next->title || old->titleReading != next->titleReading) {
                changed.push_back(static_cast<std::uint32_t>(i));
            }
            return true;
        });
        if (samePlaces) {
            keptAt.resize(oldSize);
            for (std::size_t i = 0; i < oldSize; ++i) {
                // Going from 5 books to 3 leaves old positions 3 and 4 without a new place, which
                // drops them from the order.
                keptAt[i] = i < books.size() ? static_cast<std::uint32_t>(i) : notKeptText;
            }
            texts_.resize(books.size());
            ids_.resize(books.size());
            letterOf_.resize(books.size());
            for (std::uint32_t i : changed) {
                // A changed title may belong elsewhere in the chain, so the position leaves the
                // kept order and is placed again. Its id is unchanged and stays.
                keptAt[i] = notKeptText;
                texts_[i] = BookOrdering::readingText(books[i]);
                letterOf_[i] = numberOfLetter(texts_[i].letter);
                ++made_;
                fresh.push_back(i);
            }
            for (std::size_t i = oldSize; i < books.size(); ++i) {
                texts_[i] = BookOrdering::readingText(books[i]);
                letterOf_[i] = numberOfLetter(texts_[i].letter);
                ids_[i] = books[i].id;
                ++made_;
                fresh.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    // Also the path of the first update, where there are no old positions and every text is made.
    if (!samePlaces) {
        // Books moved: each text follows its book by id.
        std::unordered_map<UUID, std::uint32_t> oldPosition;
        oldPosition.reserve(oldSize);
        // For a repeated id, emplace keeps the first position; texts at the later ones are not
        // reused.
        for (std::size_t j = 0; j < oldSize; ++j) oldPosition.emplace(ids_[j], static_cast<std::uint32_t>(j));
        keptAt.assign(oldSize, notKeptText);
        std::vector<BookOrdering::ReadingText> texts(books.size());
        std::vector<UUID> ids(books.size());
        std::vector<std::uint32_t> letterOf(books.size());
        for (std::size_t i = 0; i < books.size(); ++i) {
            const Book& book = books[i];
            ids[i] = book.id;
            auto found = oldPosition.find(book.id);
            // A second book with the same id gets a text of its own.
            if (found != oldPosition.end() && keptAt[found->second] == notKeptText &&
                books_[found->second].title == book.title && books_[found->second].titleReading == book.titleReading) {
                // The text is moved out, so the keptAt test above must come first: it stops a
                // second book with this id from taking an emptied text.
                texts[i] = std::move(texts_[found->second]);
                letterOf[i] = letterOf_[found->second];
                keptAt[found->second] = static_cast<std::uint32_t>(i);
            } else {
                texts[i] = BookOrdering::readingText(book);
                letterOf[i] = numberOfLetter(texts[i].letter);
                ++made_;
                fresh.push_back(static_cast<std::uint32_t>(i));
            }
        }
        texts_ = std::move(texts);
        ids_ = std::move(ids);
        letterOf_ = std::move(letterOf);
    }
    // A page turn changes neither places, size nor titles, so the ranks still hold and the
    // reranking is skipped.
    const bool moved = !samePlaces || oldSize != books.size();
    // Not earlier, since the title comparisons above need the old books, and not later, since
    // rerank() reads the new ones.
    books_ = books;
    seen_ = true;
    if (moved || !fresh.empty()) rerank(keptAt, std::move(fresh));
}

std::uint32_t ReadingTextCache::numberOfLetter(const std::string& letter) {
    // Numbers are given in the order letters are first met, so they tell letters apart but do not
    // sort them. No letter is ever removed, which keeps the numbers carried over in letterOf_
    // valid.
    auto [found, added] = letterNumbers_.try_emplace(letter, static_cast<std::uint32_t>(letters_.size()));
    if (added) letters_.push_back(letter);
    return found->second;
}

bool ReadingTextCache::precedes(std::uint32_t a, std::uint32_t b) const {
    return BookOrdering::readingTextPrecedes(texts_[a], ids_[a], texts_[b], ids_[b]);
}

void ReadingTextCache::rerank(const std::vector<std::uint32_t>& keptAt, std::vector<std::uint32_t> fresh) {
    // The kept texts stay in their order: their texts and ids did not change.
    std::vector<std::uint32_t> kept;
    kept.reserve(texts_.size());
    // With an old order of 2, 0, 1 and keptAt of 0, none, 1, the kept list becomes 1, 0.
    for (std::uint32_t old : order_) {
        if (old < keptAt.size() && keptAt[old] != notKeptText) kept.push_back(keptAt[old]);
    }
    // The made ones sorted among themselves, then each placed by a binary search after the last.
    {
        std::vector<const Book*> freshBooks;
        std::vector<const BookOrdering::ReadingText*> freshTexts;
        freshBooks.reserve(fresh.size());
        freshTexts.reserve(fresh.size());
        for (std::uint32_t i : fresh) {
            freshBooks.push_back(&books_[i]);
            freshTexts.push_back(&texts_[i]);
        }
        const std::vector<std::size_t> sorted =
            BookOrdering::sortedPositions(freshBooks, catalog::BookSortOrder::reading, {}, freshTexts);
        std::vector<std::uint32_t> inOrder;
        inOrder.reserve(fresh.size());
        // The sort returns indexes into the fresh list, not book positions: fresh 4, 7, 9 sorted
        // as 2, 0, 1 gives 9, 4, 7.
        for (std::size_t position : sorted) inOrder.push_back(fresh[position]);
        fresh = std::move(inOrder);
    }
    std::vector<std::uint32_t> order;
    order.reserve(kept.size() + fresh.size());
    auto from = kept.begin();
    for (std::uint32_t made : fresh) {
        // Searching on from the last insertion point is right only because the made texts are
        // sorted too. Kept B, D, F with made C, G comes out as B, C, D, F, G.
        auto at = std::upper_bound(from, kept.end(), made,
                                   [this](std::uint32_t a, std::uint32_t b) { return precedes(a, b); });
        order.insert(order.end(), from, at);
        order.push_back(made);
        from = at;
    }
    order.insert(order.end(), from, kept.end());
    order_ = std::move(order);

    ranks_.assign(texts_.size(), 0);
    for (std::size_t r = 0; r < order_.size(); ++r) {
        const std::uint32_t at = order_[r];
        // Books with different ids always differ in the chain; the texts are compared only for a
        // repeated id.
        if (r > 0 && ids_[order_[r - 1]] == ids_[at] && !precedes(order_[r - 1], at)) {
            // Ties share the first one's rank and the next book skips ahead, as in 0, 1, 1, 3.
            ranks_[at] = ranks_[order_[r - 1]];
        } else {
            ranks_[at] = static_cast<std::uint32_t>(r);
        }
    }
}

}  // namespace quillary::shell
