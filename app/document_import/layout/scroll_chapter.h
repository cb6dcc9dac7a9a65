#pragma once

// The continuous-scroll form of a web publication: every chapter's path and HTML carried into
// the page of the first chapter by one user script, which appends the other chapters behind it
// and offers `quillaryScroll.show(path, offset, anchor)` and `quillaryScroll.position()`.

#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace quillary::document_import {

struct ScrollChapter {
    std::string path;  // inside the book folder, as in the publication index
    std::string html;  // the chapter file's whole text

    // The user script: "const quillaryScrollChapters = " + the chapters as compact JSON
    // ({"path", "html"} in that order) + ";\n" + the scroll script (the resource
    // scroll_chapters.js, read once; ResourceError naming the paths tried when it is missing).
    // Installed at document end, main frame only, in the client world.
    static std::string script(const std::vector<ScrollChapter>& chapters);

    friend bool operator==(const ScrollChapter&, const ScrollChapter&) = default;
};

}  // namespace quillary::document_import

namespace quillary::json {
template <>
struct Codec<document_import::ScrollChapter, void> {
    static document_import::ScrollChapter decode(const Json& value);
    static Json encode(const document_import::ScrollChapter& value);
};
}  // namespace quillary::json
