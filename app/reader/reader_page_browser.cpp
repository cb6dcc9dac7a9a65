#include "app/reader/reader_page_browser.h"

#include "core/catalog/reading/contents_marks.h"
#include "core/formats/book_format.h"

namespace quillary::reader {

bool hidesPages(catalog::BookFormat format) {
    return catalog::isPageBased(format) || catalog::isMicrosoftOffice(format);
}

void ReaderView::dismissPageBrowser() {
    if (!state_.showsPages && !state_.focusesSearch) return;
    state_.showsPages = false;
    state_.focusesSearch = false;
    changed();
}

PageBrowserInputs pageBrowserInputs(ReaderView& reader, const ReaderPerform& perform) {
    const ReaderState& state = reader.state();
    PageBrowserInputs inputs;
    inputs.book = reader.currentBook();
    inputs.library = &reader.library();
    inputs.contents = state.contents;
    inputs.currentPage = reader.realPage(state.page);
    inputs.readingPage =
        catalog::ReadingContentsMark::readingPage(reader.geometry().pagesShown(state.page), reader.pageMap());
    inputs.hidesPages = hidesPages(inputs.book.format);
    inputs.focusesSearch = state.focusesSearch;
    inputs.select = [&reader, perform](std::int64_t page, std::optional<std::string> anchor) {
        perform([&] {
            reader.dismissPageBrowser();
            const ReaderState& now = reader.state();
            const std::int64_t position = now.visibility ? now.visibility->shownIndex(page) : page;
            reader.goToPage(position, std::move(anchor), false, catalog::PageMove::jump);
        });
    };
    return inputs;
}

}  // namespace quillary::reader
