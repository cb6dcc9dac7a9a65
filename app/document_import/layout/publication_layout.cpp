/*
 * Turns JSON into contents entries and chapter measurements, and declares the field lists by which
 * entries and whole layouts are stored. Answers from a page script go through fromMessage, which
 * hands each heading to fromDictionary; both return nothing for a misfit instead of throwing.
 * Stored layouts take the codecs at the end, where every listed field is required.
 */
#include "app/document_import/layout/publication_layout.h"

#include "base/json.h"
#include "base/json_fields.h"

namespace quillary::document_import {

// Types are checked before any value is read, so get() never meets a wrong one. A level of 2.0 is
// a floating-point number in JSON and is refused.
std::optional<ContentsEntry> ContentsEntry::fromDictionary(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto title = value.find("title");
    auto level = value.find("level");
    auto page = value.find("page");
    auto anchor = value.find("anchor");
    if (title == value.end() || !title->is_string()) return std::nullopt;
    if (level == value.end() || !level->is_number_integer()) return std::nullopt;
    if (page == value.end() || !page->is_number_integer()) return std::nullopt;
    if (anchor == value.end() || !anchor->is_string()) return std::nullopt;
    // Unsigned values beyond the signed range are no integers a page script can mean.
    if (level->is_number_unsigned() && level->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    if (page->is_number_unsigned() && page->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return ContentsEntry{title->get<std::string>(), level->get<std::int64_t>(), page->get<std::int64_t>(),
                         anchor->get<std::string>()};
}

// Page 3, anchor "s2" and title "Intro" give "3-s2-Intro"; with an empty anchor it is "3--Intro".
std::string ContentsEntry::identity() const { return std::to_string(page) + "-" + anchor + "-" + title; }

std::optional<ChapterMeasurement> ChapterMeasurement::fromMessage(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto starts = message.find("starts");
    auto headings = message.find("headings");
    if (starts == message.end() || !starts->is_array() || starts->empty()) return std::nullopt;
    if (headings == message.end() || !headings->is_array()) return std::nullopt;
    ChapterMeasurement measurement;
    measurement.starts.reserve(starts->size());
    for (const Json& start : *starts) {
        if (!start.is_number_integer()) return std::nullopt;
        // The parser keeps large positive numbers as unsigned; 9223372036854775808, one past
        // INT64_MAX, would turn negative in the conversion below.
        if (start.is_number_unsigned() && start.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
        measurement.starts.push_back(start.get<std::int64_t>());
    }
    for (const Json& heading : *headings) {
        // A heading that is no object rejects the whole message, whereas an object with missing or
        // mistyped fields only drops that heading.
        if (!heading.is_object()) return std::nullopt;
        if (auto entry = ContentsEntry::fromDictionary(heading)) measurement.headings.push_back(std::move(*entry));
    }
    return measurement;
}

}  // namespace quillary::document_import

namespace quillary::json {

// The keys match those fromDictionary reads, so both paths share one shape.
constexpr auto contentsEntryFields = fields(field::required("title", &document_import::ContentsEntry::title),
                                            field::required("level", &document_import::ContentsEntry::level),
                                            field::required("page", &document_import::ContentsEntry::page),
                                            field::required("anchor", &document_import::ContentsEntry::anchor));
QUILLARY_JSON_FIELD_CODEC(document_import::ContentsEntry, contentsEntryFields)

constexpr auto publicationLayoutFields =
    fields(field::required("pages", &document_import::PublicationLayout::pages),
           field::required("contents", &document_import::PublicationLayout::contents));
QUILLARY_JSON_FIELD_CODEC(document_import::PublicationLayout, publicationLayoutFields)

}  // namespace quillary::json
