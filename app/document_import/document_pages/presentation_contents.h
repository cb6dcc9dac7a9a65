#pragma once

// The contents of a rendered presentation: slide titles and section names read straight from the
// PPTX package (through the book archive, not the presentation engine) and written into the
// rendered PDF as its outline, one item per slide grouped under one item per run of slides of the
// same section.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillary::document_import {

class PresentationContents {
public:
    struct Heading {
        std::string title;      // never empty: "Slide N" when the slide has no title text
        std::int64_t page = 0;  // the slide's page in the rendered PDF, from 0
        std::optional<std::string> section;

        friend bool operator==(const Heading&, const Heading&) = default;
    };

    // An element of a parsed part.
    struct Node {
        std::string name;                                            // the local name: after the last ":"
        std::map<std::string, std::string, std::less<>> attributes;  // names as written, prefixes kept
        std::string text;                                            // character data directly inside, joined in order
        std::vector<std::unique_ptr<Node>> children;

        // The attribute's value; nothing when absent.
        std::optional<std::string_view> attribute(std::string_view attributeName) const;
    };

    // Elements nested deeper than this abort a parse.
    static constexpr std::size_t maximumOpenElements = 99;

    // The document element of the XML. Fails with ImportFailure::invalidArchive when the XML is
    // not well-formed, has no element, or nests more than maximumOpenElements elements.
    static std::unique_ptr<Node> parse(ByteView xml);

    // Every node of `nodes` or inside them named `name`, in document order (a node before the
    // matching nodes inside it).
    static std::vector<const Node*> descendants(const std::vector<const Node*>& nodes, std::string_view name);

    // The slides' headings in slide order, hidden slides left out unless all are hidden. Fails with
    // ImportFailure::invalidArchive for a missing presentation or relationship part, a slide
    // reference that does not resolve to a part in the package, or XML that does not parse; the
    // archive reader's errors pass unchanged.
    static std::vector<Heading> headings(const std::filesystem::path& presentation);

    // The rendered pages with the headings as their outline, read with qpdf. The outline is
    // appended to the rendered file as an incremental update (its bytes stay as they are); a file
    // that cannot take one (encrypted, damaged, or ending in a cross-reference stream) is written
    // again whole with qpdf. Fails as headings does, with ImportFailure::invalidArchive when the
    // PDF does not open or its page count is not the heading count, and with
    // DocumentPages::Failure::notRendered when a new PDF cannot be written.
    static Bytes outlinedPDF(ByteView rendered, const std::filesystem::path& presentation);
    static Bytes outlinedPDF(Bytes&& rendered, const std::filesystem::path& presentation);
    // The same over headings already read.
    static Bytes outlinedPDF(ByteView rendered, const std::vector<Heading>& headings);
    static Bytes outlinedPDF(Bytes&& rendered, const std::vector<Heading>& headings);
};

}  // namespace quillary::document_import
