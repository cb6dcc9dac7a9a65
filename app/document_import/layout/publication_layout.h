#pragma once

// The pagination of a web publication for one typography: every page of the book in reading
// order and the table of contents with book-wide page indices; and the measurement of one
// chapter that it is built from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "core/catalog/publication_page.h"

namespace quillary::document_import {

struct ContentsEntry {
    std::string title;
    std::int64_t level = 1;  // nesting depth, 1 at the top
    std::int64_t page = 0;
    std::string anchor;  // element id of the heading, empty for a page alone

    // A heading as a page script reports it: "title" and "anchor" strings, "level" and "page"
    // integers, all four required; nothing otherwise.
    static std::optional<ContentsEntry> fromDictionary(const Json& value);

    // The entry's identity in lists: page, "-", anchor, "-", title.
    std::string identity() const;

    friend bool operator==(const ContentsEntry&, const ContentsEntry&) = default;
};

// Stored as {"pages": [...], "contents": [...]} (keys in that order) in the book's preview folder.
struct PublicationLayout {
    std::vector<catalog::PublicationPage> pages;
    std::vector<ContentsEntry> contents;

    friend bool operator==(const PublicationLayout&, const PublicationLayout&) = default;
};

// One chapter laid out for one typography: where each page begins and where its headings fall.
struct ChapterMeasurement {
    std::vector<std::int64_t> starts;     // per page, the text characters before it; never empty
    std::vector<ContentsEntry> headings;  // in document order, pages counted from the chapter's first

    // The answer of the pagination script's measure(): an object whose "starts" is a non-empty
    // array of integers and whose "headings" is an array of objects. Headings that do not convert
    // are left out; anything else that does not fit gives nothing.
    static std::optional<ChapterMeasurement> fromMessage(const Json& message);

    friend bool operator==(const ChapterMeasurement&, const ChapterMeasurement&) = default;
};

}  // namespace quillary::document_import

namespace quillary::json {
// {"title", "level", "page", "anchor"}, all four required.
template <>
struct Codec<document_import::ContentsEntry, void> {
    static document_import::ContentsEntry decode(const Json& value);
    static Json encode(const document_import::ContentsEntry& value);
};
template <>
struct Codec<document_import::PublicationLayout, void> {
    static document_import::PublicationLayout decode(const Json& value);
    static Json encode(const document_import::PublicationLayout& value);
};
}  // namespace quillary::json
