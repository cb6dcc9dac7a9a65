#pragma once

// The one regular-expression engine of the import: ICU's, which takes the patterns as the
// conversions write them (inline flags such as (?is), lazy quantifiers, word boundaries, \p{…}).
// Text is UTF-8 and every position is a byte offset into it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quillary::document_import {

class HTMLRegex {
public:
    // A byte range of the searched text.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;

        std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
        bool operator==(const Range&) const = default;
    };

    struct Match {
        Range whole;
        std::vector<std::optional<Range>> groups;  // groups 1…n; nullopt where a group took no part

        // The text of group `number` (1-based), or nullopt.
        std::optional<std::string_view> group(std::string_view text, std::size_t number) const;
    };

    // The compiled pattern, or nullopt when ICU cannot build it. `caseInsensitive` adds the
    // flag to patterns that do not carry it inline.
    static std::optional<HTMLRegex> make(std::string_view pattern, bool caseInsensitive = false);

    // Every match, in text order, non-overlapping; nullopt when the engine gives up on the text
    // (its backtracking stack is bounded), which callers treat like an expression that cannot be
    // built. Fails with std::bad_alloc only.
    std::optional<std::vector<Match>> matches(std::string_view text) const;
    // The first match; an outer nullopt when the engine gives up.
    std::optional<std::optional<Match>> firstMatch(std::string_view text) const;

    // `text` with every match replaced by what `replacement` makes of it (replacements are never
    // searched again); nullopt when the engine gives up.
    template <class Replacement>
    std::optional<std::string> replacingMatches(std::string_view text, Replacement&& replacement) const;

private:
    explicit HTMLRegex(std::shared_ptr<const icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}
    std::optional<std::vector<Match>> search(std::string_view text, bool firstOnly) const;

    std::shared_ptr<const icu::RegexPattern> pattern_;
};

template <class Replacement>
std::optional<std::string> HTMLRegex::replacingMatches(std::string_view text, Replacement&& replacement) const {
    std::optional<std::vector<Match>> found = matches(text);
    if (!found) return std::nullopt;
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (const Match& match : *found) {
        result.append(text.substr(copied, match.whole.begin - copied));
        result.append(replacement(match));
        copied = match.whole.end;
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace quillary::document_import
