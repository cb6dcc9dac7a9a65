#include "app/reader/reader_page_browser.h"

#include "core/catalog/reading/contents_marks.h"
#include "core/formats/book_format.h"

namespace quillary::reader {

bool hidesPages(catalog::BookFormat format) {
    return catalog::isPageBased(format) || catalog::isMicrosoftOffice(format);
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
    if (reader.search().available().get() == true) {
        // Lent, not shared: the reader owns its search and outlives its sheets.
        inputs.search = std::shared_ptr<web_reader::BookSearch>(std::shared_ptr<void>(), &reader.search());
        inputs.searchExcluded = reader.hiddenPagesForLoad();
    }
    inputs.focusesSearch = state.focusesSearch;
    inputs.searchPage = [&reader](const catalog::TextSearchHit& hit) { return reader.pageForHit(hit); };
    inputs.selectHit = [&reader, perform](const catalog::TextSearchHit& hit, const std::string& query) {
        perform([&] { reader.selectSearchHitFromBrowser(hit, query); });
    };
    inputs.searchChanged = [&reader, perform] { perform([&] { reader.clearSearchMarks(); }); };
    inputs.select = [&reader, perform](std::int64_t page, std::optional<std::string> anchor) {
        perform([&] { reader.selectPageFromBrowser(page, std::move(anchor)); });
    };
    return inputs;
}

}  // namespace quillary::reader
