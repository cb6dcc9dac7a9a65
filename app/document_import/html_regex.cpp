/*
 * Compiles patterns with ICU and runs them over UTF-8 text, returning matches as byte ranges into
 * that text instead of copies. A regex comes from make(), and matches() and firstMatch() both go
 * through search(), which builds a new matcher for each call over the shared compiled pattern.
 * Ranges carry no text, so group() must be given the same text that was searched. Running out of
 * memory throws; other ICU errors come back as an empty optional.
 */
#include "app/document_import/html_regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <new>
#include <string>

namespace quillary::document_import {

namespace {

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

// Groups count from 1, so group 2 is groups[1]; number 0 gives nothing, since the whole match is
// kept in `whole`.
std::optional<std::string_view> HTMLRegex::Match::group(std::string_view text, std::size_t number) const {
    if (number == 0 || number > groups.size() || !groups[number - 1]) return std::nullopt;
    return groups[number - 1]->of(text);
}

std::optional<HTMLRegex> HTMLRegex::make(std::string_view pattern, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    return HTMLRegex(std::shared_ptr<const icu::RegexPattern>(std::move(compiled)));
}

std::optional<std::vector<HTMLRegex::Match>> HTMLRegex::matches(std::string_view text) const {
    return search(text, false);
}

// The outer optional is empty when the search failed, the inner one when it ran and found nothing.
std::optional<std::optional<HTMLRegex::Match>> HTMLRegex::firstMatch(std::string_view text) const {
    std::optional<std::vector<Match>> found = search(text, true);
    if (!found) return std::nullopt;
    if (found->empty()) return std::optional<Match>();
    return std::optional<Match>(std::move(found->front()));
}

// Searches the UTF-8 text in place: ICU's native indexes over a UTF-8 UText are byte offsets.
std::optional<std::vector<HTMLRegex::Match>> HTMLRegex::search(std::string_view text, bool firstOnly) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> input(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
    if (U_FAILURE(status) || !matcher || !input) throw std::bad_alloc();
    matcher->reset(input.get());

    std::vector<Match> found;
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status)) {
        if (U_FAILURE(status)) break;
        Match match;
        // In "éb" a match of "b" is 2 to 3, because "é" takes two bytes.
        match.whole = {static_cast<std::size_t>(matcher->start64(status)),
                       static_cast<std::size_t>(matcher->end64(status))};
        match.groups.reserve(static_cast<std::size_t>(groupCount));
        for (int32_t group = 1; group <= groupCount; ++group) {
            const int64_t begin = matcher->start64(group, status);
            // ICU gives -1 for a group that took no part: (a)|(b) on "b" leaves group 1 empty but
            // keeps its place, so group 2 stays at index 1.
            if (begin < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.push_back(
                    Range{static_cast<std::size_t>(begin), static_cast<std::size_t>(matcher->end64(group, status))});
            }
        }
        found.push_back(std::move(match));
        if (firstOnly) break;
    }
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    // find() also returns false on an error, such as the matcher's stack limit, so matches already
    // collected are dropped here.
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

}  // namespace quillary::document_import
