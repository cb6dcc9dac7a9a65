/*
 * Keeps a list of search hits in step with the current key and turns each hit into the data of one
 * row. setKey cancels the running task, empties hits_ and spawns run, which pauses, searches and
 * stores what it found. The state and the header are derived from hits_ on each call, so no second
 * flag has to be kept in step with it.
 */
#include "app/web_reader/book_search_results.h"

#include <utility>

#include "base/async/attempt.h"
#include "platform/ui/model/texts.h"

namespace quillary::web_reader {

using catalog::TextSearchHit;

// Walks the text by character, counting UTF-16 units beside UTF-8 bytes; a four-byte character is
// two units. In "é😀x" a match of 1 to 3 gives bytes 2 to 6, while a bound of 2 falls inside the
// emoji, is never met and yields nothing. Bounds are compared before the end check, so a match may
// end with the text.
std::optional<ByteRange> snippetMatchBytes(const catalog::TextSearchSnippet& snippet) {
    const std::string& text = snippet.text;
    const std::int64_t lower = snippet.match.lowerBound;
    const std::int64_t upper = snippet.match.upperBound;
    if (lower < 0 || upper <= lower) return std::nullopt;
    std::optional<std::size_t> start;
    std::optional<std::size_t> end;
    std::int64_t units = 0;
    std::size_t at = 0;
    while (true) {
        if (units == lower) start = at;
        if (units == upper) end = at;
        if (at >= text.size() || units > upper) break;
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        at = std::min(text.size(), at + length);
        units += length == 4 ? 2 : 1;
    }
    if (!start || !end) return std::nullopt;
    return ByteRange{*start, *end};
}

BookSearchResults::BookSearchResults(std::shared_ptr<BookSearch> search, Executor& mainExecutor, PageNumber pageNumber,
                                     Select select)
    : search_(std::move(search)), main_(mainExecutor), pageNumber_(std::move(pageNumber)), select_(std::move(select)) {}

void BookSearchResults::setKey(SearchKey key) {
    if (key_ == key) return;
    key_ = key;
    tasks_.cancelAll();
    hits_.set(std::nullopt);
    tasks_.spawn(main_, run(std::move(key)));
}

Task<void> BookSearchResults::run(SearchKey key) {
    // The search waits for a pause in typing; a newer key cancels this run.
    struct Pause {
        static Task<void> make() { co_await sleepFor(searchDelay); }
    };
    const Outcome<void> paused = co_await attempt(Pause::make());
    (void)paused;
    // The outcome of the pause is discarded, so this check is what stops an overtaken run before
    // it searches.
    if (isCancelled()) co_return;
    std::shared_ptr<BookSearch> search = search_;
    std::vector<TextSearchHit> found = co_await search->search(key.query, key.excluded);
    // The key may have changed during the search; storing now would put old hits under the new
    // key.
    if (isCancelled()) co_return;
    hits_.set(std::move(found));
}

BookSearchResults::State BookSearchResults::state() const {
    if (!hits_.get()) return State::searching;
    return hits_.get()->empty() ? State::noResults : State::hits;
}

std::string BookSearchResults::header(std::int64_t count) {
    return ui::pluralFormat("%lld result (in page order)", "%lld results (in page order)", count);
}

std::string BookSearchResults::header() const {
    return header(hits_.get() ? static_cast<std::int64_t>(hits_.get()->size()) : 0);
}

BookSearchResults::Row BookSearchResults::row(const TextSearchHit& hit) const {
    Row row;
    const std::optional<std::int64_t> page = pageNumber_ ? pageNumber_(hit) : std::nullopt;
    if (page) row.pageLine = ui::format(ui::text("Page %lld"), {*page});
    row.snippet = hit.snippet.text;
    row.match = snippetMatchBytes(hit.snippet);
    row.enabled = page.has_value();
    return row;
}

void BookSearchResults::choose(std::size_t index) {
    if (!hits_.get() || index >= hits_.get()->size()) return;
    // Copied, because select_ may lead to a new key, which replaces the vector the hit lies in.
    const TextSearchHit hit = (*hits_.get())[index];
    if (!row(hit).enabled || !select_) return;
    select_(hit);
}

}  // namespace quillary::web_reader
