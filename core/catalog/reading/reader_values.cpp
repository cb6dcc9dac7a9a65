/*
 * Builds the value snapshots behind the reader's options menu and toolbars, joining fields copied
 * from a Book with state the caller passes in. The options snapshot is built first and moved into
 * the reader toolbar's own, while the document previewer's toolbar has a smaller set of values. No
 * snapshot keeps a reference to the book, so a new one is needed after the book changes.
 */
#include "core/catalog/reading/reader_values.h"

#include <algorithm>

namespace quillary::catalog {

ReadingOptionsValues::ReadingOptionsValues(const Book& book, bool isPDF_, bool usesSpread_, bool coverIsSinglePage_,
                                           bool external_, ReadingDirection direction_, std::string animation_,
                                           bool showsHidden_, bool canPrint_, bool fileUnavailable_, bool canDownload_)
    : bookID(book.id),
      title(book.title),
      fileName(book.fileName),
      isPDF(isPDF_),
      isFlagged(book.isFlagged),
      isFinished(book.isFinished),
      displayMode(book.displayMode),
      hasFixedLayout(book.webPages && std::any_of(book.webPages->begin(), book.webPages->end(),
                                                  [](const PublicationPage& page) { return page.fixedLayout.has_value(); })),
      usesSpread(usesSpread_),
      coverIsSinglePage(coverIsSinglePage_),
      external(external_),
      direction(direction_),
      animation(std::move(animation_)),
      hiddenCount(isPDF_ ? static_cast<std::int64_t>(book.hiddenPages.size()) : 0),
      showsHidden(showsHidden_),
      canPrint(canPrint_),
      fileUnavailable(fileUnavailable_),
      canDownload(canDownload_) {}

ReaderToolbarValues::ReaderToolbarValues(const Book& book, std::int64_t position, std::optional<std::int64_t> bookmarkPage,
                                         bool isPDF, bool bookmarkDisabled_, bool controlsVisible_,
                                         std::vector<UUID> switcherBooks_, ReadingOptionsValues options_)
    : controlsVisible(controlsVisible_),
      showsTextAppearance(!isPDF),
      isBookmarked(book.bookmarks.contains(bookmarkPage.value_or(position))),
      bookmarkDisabled(bookmarkDisabled_),
      options(std::move(options_)) {
    // The test for a negative position comes before the cast, which would turn -1 into a huge
    // unsigned number. Without stored web pages, or with a position past the last one, the flag
    // keeps its default of false.
    if (book.webPages && position >= 0 && static_cast<std::uint64_t>(position) < book.webPages->size())
        textAppearanceDisabled = (*book.webPages)[static_cast<std::size_t>(position)].fixedLayout.has_value();
    // One book leaves nothing to switch to, so its list is dropped, and the toolbar compares equal
    // to one built with no books.
    if (switcherBooks_.size() >= 2) switcherBooks = std::move(switcherBooks_);
}

NativeReaderToolbarValues::NativeReaderToolbarValues(const Book& book, std::vector<UUID> switcherBooks_,
                                                     bool fileUnavailable_, bool canDownload_)
    : bookID(book.id),
      title(book.title),
      fileName(book.fileName),
      isFlagged(book.isFlagged),
      isFinished(book.isFinished),
      switcherBooks(std::move(switcherBooks_)),
      fileUnavailable(fileUnavailable_),
      canDownload(canDownload_) {}

}  // namespace quillary::catalog
