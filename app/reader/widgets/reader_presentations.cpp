/*
 * Mirrors four of the model's presentation flags into shared properties that the window's sheets
 * and alerts watch. refresh() carries the model's state into the properties, and an observer on
 * each property carries a dismissal back to the model. The bindings are made once, at the first
 * refresh() that finds a window, and can outlive this object, so they hold the properties and
 * `alive_` by shared pointer. The find-in-book command takes a separate path and is published only
 * when its visible state changes.
 */
#include "app/reader/widgets/reader_presentations.h"

#include <gtkmm.h>

#include "app/automation/share_book_button.h"
#include "app/library_views/book_details_view.h"
#include "app/reader/native_document_reader.h"
#include "app/web_reader/book_search_views.h"
#include "app/web_reader/typography_controls.h"
#include "app/web_reader/typography_sheet.h"
#include "platform/ui/alerts.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

ReaderPresentations::ReaderPresentations(Gtk::Widget& screen, ReaderView& model, ReaderPerform perform)
    : screen_(screen), model_(model), perform_(std::move(perform)) {
    for (std::size_t index = 0; index < presented.size(); ++index) {
        flags_[index] = std::make_shared<Property<bool>>(false);
        // If the model closed the presentation itself, isPresented() is already false and nothing
        // is sent back. A flag lowered while the model still presents, by the user or because the
        // reader left the screen, dismisses it there as well.
        dismissals_.push_back(flags_[index]->observe([this, presentation = presented[index]](const bool& shown) {
            if (!shown && model_.isPresented(presentation)) perform_([&] { model_.dismiss(presentation); });
        }));
    }
    findInBook_ = std::make_unique<web_reader::FindInBookMenu>(
        screen_, model_.findInBookValue(perform_),
        [this](bool inFront) { perform_([&] { model_.setInFront(inFront); }); });
}

ReaderPresentations::~ReaderPresentations() {
    *alive_ = false;
    // The observers go before the flags are lowered; otherwise closing the sheets below would call
    // dismiss() on the model during teardown.
    dismissals_.clear();
    findInBook_.reset();
    for (const std::shared_ptr<Property<bool>>& flag : flags_) flag->set(false);
}

void ReaderPresentations::refresh() {
    // The screen has no root until it is placed in a window, so binding is tried again at each
    // refresh until it succeeds.
    if (!bound_)
        if (auto* window = dynamic_cast<Gtk::Window*>(screen_.get_root())) bind(*window);
    for (std::size_t index = 0; index < presented.size(); ++index) {
        // Only while on screen: a reader that went shows nothing over the window.
        const bool shown = bound_ && model_.isOnScreen() && model_.isPresented(presented[index]);
        if (flags_[index]->get() != shown) flags_[index]->set(shown);
    }
    publishFindInBook();
}

void ReaderPresentations::publishFindInBook() {
    automation::FindInBook value = model_.findInBookValue(perform_);
    // The value carries more than these two states, but only they decide whether to publish.
    // published_ starts empty, so the first call always publishes.
    const std::pair<bool, bool> now{value.open.has_value(), value.inFront};
    if (published_ == now) return;
    published_ = now;
    findInBook_->setValue(std::move(value));
}

namespace {

// Gives a binding the means to read, watch and lower one flag. Each closure holds the shared
// pointer, so the flag stays valid after the reader has gone.
ui::PresentedValue valueOf(const std::shared_ptr<Property<bool>>& flag) {
    return {[flag] { return flag->get(); },
            [flag](std::function<void()> changed) {
                return flag->observe([changed = std::move(changed)](const bool&) { changed(); });
            },
            [flag] { flag->set(false); }};
}

}  // namespace

// The indexes 0 to 3 below follow the order of `presented`: typography, details, print choice,
// deleting. Reordering that array means reordering these calls.
void ReaderPresentations::bind(Gtk::Window& window) {
    bound_ = &window;
    // The bindings live with the window and may outlast this screen: they reach it only through
    // `alive`, and its flags are false once it has gone.
    const std::shared_ptr<bool> alive = alive_;
    ui::bindSheet(
        window, valueOf(flags_[0]),
        ui::SheetOptions{ui::text("Text Appearance"), web_reader::TypographySheetSize::width,
                         web_reader::TypographySheetSize::height, true},
        [this, alive](std::function<void()> dismiss) -> Gtk::Widget* {
            if (!*alive) return nullptr;
            // The controls may still be asked for a value after the screen has gone; they then get
            // a default typography and their changes are dropped.
            auto controls = std::make_shared<web_reader::TypographyControls>(
                [this, alive] { return *alive ? model_.typographyBindingGet() : catalog::ReadingTypography(); },
                [this, alive](catalog::ReadingTypography typography) {
                    if (*alive) perform_([&] { model_.typographyBindingSet(typography); });
                });
            // Taken as a pointer to the library itself, so the sheet's catalog subscription does
            // not go through this object.
            library_store::LibraryStore* library = &model_.library();
            return web_reader::makeTypographySheet(
                std::move(controls), web_reader::installedFontFamilies(), std::move(dismiss),
                [library](std::function<void()> changed) {
                    return library->observeCatalog(
                        [changed = std::move(changed)](const catalog::Catalog&) { changed(); });
                });
        });
    ui::bindSheet(window, valueOf(flags_[1]),
                  ui::SheetOptions{NativeDocumentReader::bookDetailsTitle(), library_views::BookDetailsView::width,
                                   library_views::BookDetailsView::height, true},
                  [this, alive](std::function<void()> dismiss) -> Gtk::Widget* {
                      if (!*alive) return nullptr;
                      // The book is read when the sheet is built, so each opening shows the book
                      // current at that time.
                      return library_views::makeBookDetailsView(
                          model_.currentBook(), model_.library(), std::move(dismiss),
                          [](const catalog::Book& shared, library_store::LibraryStore& store) {
                              return automation::makeShareBookButton(shared, store, std::nullopt);
                          });
                  });
    // The alerts are composed on request from the model's present state, and come out empty once
    // the screen has gone.
    ui::bindAlert(window, valueOf(flags_[2]),
                  [this, alive] { return *alive ? model_.printChoiceAlert(perform_) : ui::Alert{}; });
    ui::bindAlert(window, valueOf(flags_[3]),
                  [this, alive] { return *alive ? model_.deleteConfirmationAlert(perform_) : ui::Alert{}; });
}

}  // namespace quillary::reader
