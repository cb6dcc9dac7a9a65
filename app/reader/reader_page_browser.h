#pragma once

// What the reader hands its page browser (page_browser.h): the current book and contents, the
// current and reading pages, whether the book hides pages, and the choice of a page going back
// to the reader, which closes the sheet and moves there.

#include "app/reader/page_browser.h"
#include "app/reader/reader_view.h"

namespace quillary::reader {

// Callbacks into `reader` run through `perform`, as the screen's do.
PageBrowserInputs pageBrowserInputs(ReaderView& reader, const ReaderPerform& perform);

// Page-based and Microsoft Office books hide pages.
bool hidesPages(catalog::BookFormat format);

}  // namespace quillary::reader
