#pragma once

// What the reader hands its page browser (page_browser.h): the current book and contents, the
// current and reading pages, whether the book hides pages, the search model once the book is
// known to be searchable with the hidden pages left out of its results, and the reader's own
// answers to a chosen page, a chosen hit and a changed search.

#include "app/reader/page_browser.h"
#include "app/reader/reader_view.h"

namespace quillary::reader {

// Callbacks into `reader` run through `perform`, as the screen's do. The search model is lent:
// the reader must outlive the browser.
PageBrowserInputs pageBrowserInputs(ReaderView& reader, const ReaderPerform& perform);

// Page-based and Microsoft Office books hide pages.
bool hidesPages(catalog::BookFormat format);

}  // namespace quillary::reader
