#pragma once

// The results of an in-book search, display-free: the list's model follows a key (the query and
// the sections left out); each change of the key empties the list (its "Searching…" state) and
// restarts the search task, which waits 0.2 s on the main executor's clock before it searches,
// so typing starts one search after the last keystroke, and a run overtaken by a newer key drops
// its result. The GTK list over it is book_search_views.h's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/web_reader/book_search.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"

namespace quillary::web_reader {

// A half-open range of UTF-8 bytes (what Pango's attributes take).
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The byte range of a snippet's UTF-16 match: nothing when a bound falls outside the text or
// inside a character, or when the range is empty.
std::optional<ByteRange> snippetMatchBytes(const catalog::TextSearchSnippet& snippet);

class BookSearchResults {
public:
    struct SearchKey {
        std::string query;
        std::set<std::int64_t> excluded;
        friend bool operator==(const SearchKey&, const SearchKey&) = default;
    };
    enum class State { searching, noResults, hits };
    // What one row shows.
    struct Row {
        std::optional<std::string> pageLine;  // "Page 12"; none without a page number
        std::string snippet;
        std::optional<ByteRange> match;  // the part drawn highlighted
        bool enabled = false;            // only hits with a page number can be chosen
    };
    using PageNumber = std::function<std::optional<std::int64_t>(const catalog::TextSearchHit&)>;
    using Select = std::function<void(const catalog::TextSearchHit&)>;

    static constexpr std::chrono::milliseconds searchDelay{200};

    BookSearchResults(std::shared_ptr<BookSearch> search, Executor& mainExecutor, PageNumber pageNumber, Select select);
    BookSearchResults(const BookSearchResults&) = delete;
    BookSearchResults& operator=(const BookSearchResults&) = delete;

    // The first key starts a search; a key equal to the current one changes nothing.
    void setKey(SearchKey key);
    const std::optional<SearchKey>& key() const { return key_; }
    // None while a search is pending.
    const Property<std::optional<std::vector<catalog::TextSearchHit>>>& hits() const { return hits_; }
    State state() const;

    // "%lld results (in page order)", "1 result (in page order)" for one.
    static std::string header(std::int64_t count);
    std::string header() const;
    Row row(const catalog::TextSearchHit& hit) const;
    // Opens the hit at `index` when its row is enabled.
    void choose(std::size_t index);

private:
    Task<void> run(SearchKey key);

    std::shared_ptr<BookSearch> search_;
    Executor& main_;
    PageNumber pageNumber_;
    Select select_;
    std::optional<SearchKey> key_;
    Property<std::optional<std::vector<catalog::TextSearchHit>>> hits_{std::nullopt, Notify::always};
    TaskOwner tasks_;
};

}  // namespace quillary::web_reader
