// The reader's toolbar values and actions, the print action and its window command, the
// controller and keyboard wiring, and the sheets and dialogs: their flags, the typography binding,
// the print choice and the delete alert with its task. Nothing covers the reader while no flag is set.

#include "app/automation/book_printer.h"
#include "app/common/page_turn/page_turn_animation.h"
#include "app/reader/reader_view.h"
#include "app/widgets/model/delete_texts.h"
#include "core/formats/book_format.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

namespace {

// Office formats count as PDF-backed beside the page-based ones, so the toolbar and the print
// choice treat them alike; inputKeys takes doc and docx out again.
bool isPDFBacked(catalog::BookFormat format) {
    return catalog::isPageBased(format) || catalog::isMicrosoftOffice(format);
}

}  // namespace

catalog::ReaderToolbarValues ReaderView::toolbarValues() const {
    const catalog::Book book = currentBook();
    const bool isPDF = isPDFBacked(book.format);
    const bool unavailable = isUnavailable();
    // The one place where the conditions for printing meet: the toolbar's options carry the
    // result, and printBookValue reads it back from there.
    const bool canPrint = automation::BookPrinter::canPrint(book) && !state_.loadFailed && !unavailable;
    catalog::ReadingOptionsValues options(book, isPDF, state_.usesSpread, state_.coverIsSinglePage, state_.external,
                                          state_.direction, state_.animationPreference, state_.showsHiddenPages,
                                          canPrint, unavailable, library_.isCloudSyncEnabled());
    std::vector<UUID> switcher;
    // The switcher's list stays empty unless there is a function to open a book with, since
    // openBook would otherwise drop the choice.
    if (const std::optional<automation::BookSwitching> switching = this->switching(); switching && switching->open)
        switcher = switching->route.books;
    return catalog::ReaderToolbarValues(book, state_.page, realPage(state_.page), isPDF, state_.loadFailed,
                                        state_.controlsVisible, std::move(switcher), std::move(options));
}

// Builds the toolbar's callbacks so that each one hands its body to `perform` instead of running
// it directly. The closures keep their own copy of `perform`, as the reference passed in may end
// with this call.
ReaderToolbarActions ReaderView::toolbarActions(const ReaderPerform& perform) {
    // Serves the actions without arguments; those that receive a value are written out, because
    // the closure made here takes none.
    const auto run = [perform](auto body) { return [perform, body] { perform(body); }; };
    ReaderToolbarActions actions;
    actions.openBook = [this, perform](UUID id) { perform([this, id] { openBook(id); }); };
    actions.back = run([this] { backToLibrary(); });
    actions.showPages = run([this] { openSearch(false); });
    actions.showTypography = run([this] { showTypographySheet(); });
    actions.backButtonMoved = [this, perform](double x, double y, double width, double height) {
        perform([=, this] { setBackButtonFrame(GraphicsRect{x, y, width, height}); });
    };
    actions.toggleBookmark = run([this] { toggleBookmark(); });
    ReadingOptionsActions& options = actions.options;
    options.editDetails = run([this] { editDetails(); });
    options.setFinished = [this, perform](bool finished) { perform([this, finished] { setFinished(finished); }); };
    options.setDisplayMode = [this, perform](catalog::ReadingDisplayMode mode) {
        perform([this, mode] { library_.setDisplayMode(book_.id, mode); });
    };
    options.setSpread = [this, perform](bool on) { perform([this, on] { setUsesSpread(on); }); };
    options.setCoverSingle = [this, perform](bool on) { perform([this, on] { setCoverIsSinglePage(on); }); };
    options.setExternal = [this, perform](bool on) { perform([this, on] { setExternal(on); }); };
    options.setDirection = [this, perform](catalog::ReadingDirection direction) {
        perform([this, direction] { setDirection(direction); });
    };
    options.setAnimation = [this, perform](std::string raw) { perform([this, &raw] { setAnimation(raw); }); };
    options.setShowsHidden = [this, perform](bool on) { perform([this, on] { setShowsHiddenPages(on); }); };
    options.print = run([this] { printBook(); });
    options.archive = run([this] { archive(); });
    options.deleteBook = run([this] { requestDelete(); });
    return actions;
}

// Either prints at once or raises the flag for the print choice, whose buttons then start the task
// themselves. The choice is put only for a PDF-backed book with hidden pages.
void ReaderView::printBook() {
    const catalog::Book book = currentBook();
    if (!book.hiddenPages.empty() && isPDFBacked(book.format)) {
        state_.choosingPrintPages = true;
        changed();
        return;
    }
    // For a PDF-backed book nothing is hidden at this point, so asking for all pages leaves
    // nothing to choose.
    tasks_.spawn(library_.mainExecutor(), [this] { return printTask(true); });
}

// Gives no value while the book cannot be printed or something covers the reader, so the command
// cannot start a second print choice over an open sheet.
std::optional<automation::PrintBook> ReaderView::printBookValue(const ReaderPerform& perform) {
    if (!toolbarValues().options.canPrint || !nothingPresented()) return std::nullopt;
    return automation::PrintBook([this, perform] { perform([this] { printBook(); }); });
}

page_turn::ControllerActions ReaderView::controllerActions(const ReaderPerform& perform) {
    page_turn::ControllerActions actions;
    // While a sheet or dialog is up the actions go back as constructed, so the controller gets no
    // handler from here to act on the reader beneath it.
    if (!nothingPresented()) return actions;
    // Only turning depends on a loaded book: after a failed load the controller can still toggle
    // the controls and go back to the library.
    if (!state_.loadFailed) actions.turn = [this, perform](int step) { perform([this, step] { stepPage(step); }); };
    actions.direction = state_.direction;
    // GTK has no implicit animations: the controls change without one.
    actions.start = [this, perform] { perform([this] { toggleControls(); }); };
    actions.menu = [this, perform] { perform([this] { backToLibrary(); }); };
    return actions;
}

// True only while nothing covers the reader. In the pages display mode every format qualifies; in
// other modes a PDF-backed book still does, except doc and docx. A docx book therefore gives true
// in pages mode and false outside it.
bool ReaderView::inputKeys() const {
    const catalog::Book book = currentBook();
    const bool word = book.format == catalog::BookFormat::doc || book.format == catalog::BookFormat::docx;
    return nothingPresented() &&
           (book.displayMode == catalog::ReadingDisplayMode::pages || (isPDFBacked(book.format) && !word));
}

void ReaderView::openBook(const UUID& id) {
    const std::optional<automation::BookSwitching> switching = this->switching();
    // Both the switching value and its open function may be absent; the request is then dropped.
    if (switching && switching->open) (*switching->open)(id);
}

// Search and page overview share one sheet: `focused` only sets the search flag beside it, and the
// toolbar's showPages passes false.
void ReaderView::openSearch(bool focused) {
    state_.focusesSearch = focused;
    state_.showsPages = true;
    changed();
}

void ReaderView::showTypographySheet() {
    state_.showsTypography = true;
    changed();
}

void ReaderView::editDetails() {
    state_.editingBook = true;
    changed();
}

// The bookmark goes by the number realPage gives, not by state_.page itself.
void ReaderView::toggleBookmark() { library_.toggleBookmark(book_.id, realPage(state_.page)); }

void ReaderView::setFinished(bool finished) {
    state_.finishMoment = library_.setBookFinished(book_.id, finished);
    changed();
}

void ReaderView::setExternal(bool external) {
    // An unchanged value ends here, so changed() is not called for nothing.
    if (state_.external == external) return;
    state_.external = external;
    changed();
}

// Writes the stored default alone; unlike setExternal it neither touches state_ nor calls
// changed().
void ReaderView::setAnimation(const std::string& raw) { library_.defaults().set(page_turn::pageTurnAnimationKey, raw); }

// Leaving comes last, so nothing of the reader is read once backToLibrary() has run.
void ReaderView::archive() {
    library_.archiveBook(book_.id);
    backToLibrary();
}

// Only raises the alert's flag; the deletion itself starts from the alert's destructive button.
void ReaderView::requestDelete() {
    state_.deleting = true;
    changed();
}

// ---- Sheets and dialogs -------------------------------------------------------------------------

namespace {

// The parentheses in the returns matter: with decltype(auto) they yield a reference to the flag,
// where the bare member would yield a copy that dismiss could not write through. As a template it
// serves both the const state of isPresented and the mutable one of dismiss.
template <class State>
decltype(auto) flagOf(State& state, ReaderPresentation presentation) {
    switch (presentation) {
        case ReaderPresentation::typography: return (state.showsTypography);
        case ReaderPresentation::details: return (state.editingBook);
        case ReaderPresentation::pages: return (state.showsPages);
        case ReaderPresentation::printChoice: return (state.choosingPrintPages);
        // Leaves the switch for the return below it, so every path returns a flag; having no
        // default label lets a compiler warn about an enumerator not handled here.
        case ReaderPresentation::deleting: break;
    }
    return (state.deleting);
}

}  // namespace

bool ReaderView::isPresented(ReaderPresentation presentation) const { return flagOf(state_, presentation); }

void ReaderView::dismiss(ReaderPresentation presentation) {
    bool& flag = flagOf(state_, presentation);
    // A flag already down ends here, so dismissing twice calls changed() once.
    if (!flag) return;
    flag = false;
    changed();
}

void ReaderView::typographyBindingSet(const catalog::ReadingTypography& typography) {
    library_.setTypography(book_.id, typography.fontFamily, typography.fontSize);
}

std::string ReaderView::printChoiceTitle() { return ui::text("Print"); }

std::string ReaderView::printChoiceMessage() { return ui::text("This document has hidden pages."); }

std::vector<ui::AlertButton> ReaderView::printChoiceButtons(const ReaderPerform& perform) {
    // Makes the handler for one choice, with `allPages` fixed in it. It spawns printTask directly,
    // because printBook would find the hidden pages again and raise the same choice anew.
    const auto print = [this, perform](bool allPages) {
        return [this, perform, allPages] {
            perform([this, allPages] {
                tasks_.spawn(library_.mainExecutor(), [this, allPages] { return printTask(allPages); });
            });
        };
    };
    return {
        {ui::text("Print Shown Pages"), ui::ButtonRole::normal, print(false)},
        {ui::text("Print All Pages"), ui::ButtonRole::normal, print(true)},
        {ui::text("Cancel"), ui::ButtonRole::cancel, nullptr},
    };
}

ui::Alert ReaderView::printChoiceAlert(const ReaderPerform& perform) {
    ui::Alert alert;
    alert.title = printChoiceTitle();
    alert.message = printChoiceMessage();
    alert.buttons = printChoiceButtons(perform);
    return alert;
}

std::string ReaderView::deleteConfirmationTitle() { return ui::text("Delete Permanently?"); }

// One text for each paragraph of the alert: the warning first, then the sync explanation when
// there is one.
std::vector<std::string> ReaderView::deleteConfirmationMessage() const {
    std::vector<std::string> texts{
        ui::text("This permanently deletes the book from your library and every collection, including its saved "
                 "files, reading position and bookmarks. This cannot be undone. The imported source file is not "
                 "changed.")};
    if (std::optional<std::string> explanation = library_views::deleteSyncExplanation(library_))
        texts.push_back(std::move(*explanation));
    return texts;
}

std::vector<ui::AlertButton> ReaderView::deleteConfirmationButtons(const ReaderPerform& perform) {
    return {
        {ui::text("Delete Permanently"), ui::ButtonRole::destructive,
         [this, perform] {
             // Not owned by the reader: a deletion under way finishes even when the reader goes first.
             perform([this] { spawn(library_.mainExecutor(), deleteBookTask()); });
         }},
        {ui::text("Cancel"), ui::ButtonRole::cancel, nullptr},
    };
}

ui::Alert ReaderView::deleteConfirmationAlert(const ReaderPerform& perform) {
    ui::Alert alert;
    alert.title = deleteConfirmationTitle();
    // The dialog centres its body; a blank line sets the texts one above the other.
    for (const std::string& text : deleteConfirmationMessage()) {
        // The separator goes only between texts: one text stays as it is, and A and B become A, a
        // blank line, B.
        if (!alert.message.empty()) alert.message += "\n\n";
        alert.message += text;
    }
    alert.buttons = deleteConfirmationButtons(perform);
    return alert;
}

// The reader may be destroyed while the deletion is awaited. What is needed across the await is
// therefore copied into locals first, and after it the shared flag is read through its own pointer
// before any member is touched.
Task<void> ReaderView::deleteBookTask() {
    const std::shared_ptr<bool> alive = alive_;
    library_store::LibraryStore& library = library_;
    const UUID id = book_.id;
    const bool deleted = co_await library.deleteBook(id);
    // A refusal leaves the reader as it was; the store shows any failure itself.
    if (deleted && *alive) dismissOnce();
}

}  // namespace quillary::reader
