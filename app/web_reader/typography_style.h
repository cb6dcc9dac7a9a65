#pragma once

// The style sheet of a book's typography and the script that puts it into a page. Every web view
// that shows publication pages carries the script (document end, main frame, client world): the
// web reader, the spread, the neighbour previews, the chapter loading of in-book search, page
// previews and printing.

#include <string>

#include "app/web_reader/page_scripts.h"
#include "core/catalog/reading_typography.h"

namespace quillary::web_reader {

// The CSS of a typography, empty when neither field is set. A family applies to the body and
// everything below it but code and preformatted text; a size (the effective size, written in the
// shortest form that reads back, with at least one fractional digit: "18.0") goes to the body,
// which text elements inherit and headings scale from. The family is escaped so that no name can
// end its CSS string: backslashes doubled, quotes escaped, line feeds, carriage returns and form
// feeds turned into spaces. Never fails; broken UTF-8 in a family is repaired.
std::string typographyStyleSheet(const catalog::ReadingTypography& typography);

// The script that puts the style sheet into the page's one "quillary-typography" style element
// (made when missing) once the document is parsed; a fixed-layout page is left alone. The sheet
// goes in as a JSON string with "/" written "\/". Running it again replaces the styles in place;
// the script of an unset typography leaves the element empty.
std::string typographyUserScript(const catalog::ReadingTypography& typography,
                                 const PageScripts& scripts = PageScripts::shared());

// The shortest decimal form of `value` that reads back as the same double, with at least one
// fractional digit ("18.0", "12.5").
std::string cssNumber(double value);

}  // namespace quillary::web_reader
