#pragma once

// The book details form over BookDetailsModel (model/book_details_model.h): its own header bar
// ("Cancel", "Book Details", "Save") above an AdwPreferencesPage whose groups are, in order, the
// cover, "Book", "Rating and Review", "Collections", the tags section, "Slide Text" (pptx only)
// and the rebuild menu. The new-collection sheet is bound to the window the form sits in once it
// is realized. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>

#include "app/library_views/model/book_details_model.h"

namespace Gtk {
class Button;
class Label;
class ListBox;
class MenuButton;
class Overlay;
class Spinner;
class TextView;
}  // namespace Gtk

namespace quillary::shell {
class BookCover;
class CoverFlag;
}  // namespace quillary::shell

namespace quillary::library_views {

class CoverFinishedMark;

// The share control of one book; the application makes ShareBookButton (a layer above this one).
using ShareButtonFactory = std::function<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&)>;

class BookDetailsView : public Gtk::Box {
public:
    static constexpr int width = 480;
    static constexpr int height = 720;
    static constexpr int coverHeight = 190;

    // Named "bookDetails"; the groups "coverGroup", "bookGroup", "ratingGroup", "collectionsGroup",
    // "tagsGroup", "slideTextGroup" and "rebuildGroup"; the buttons "cancel", "save",
    // "newCollection" and "rebuildMenu"; the switches "collectionSwitchN" in row order.
    BookDetailsView(std::shared_ptr<BookDetailsModel> model, ShareButtonFactory share);

    const std::shared_ptr<BookDetailsModel>& model() const { return model_; }

private:
    void refresh();
    void rebuildCollections();
    void bindToWindow();

    std::shared_ptr<BookDetailsModel> model_;
    shell::BookCover* cover_ = nullptr;
    Gtk::Overlay* coverOverlay_ = nullptr;
    shell::CoverFlag* flag_ = nullptr;
    CoverFinishedMark* finished_ = nullptr;
    Gtk::Widget* pagesRow_ = nullptr;
    Gtk::Label* pagesValue_ = nullptr;
    Gtk::Widget* sizeRow_ = nullptr;
    Gtk::Label* sizeValue_ = nullptr;
    Gtk::Button* save_ = nullptr;
    Gtk::Label* collectionHint_ = nullptr;
    Gtk::ListBox* collections_ = nullptr;
    Gtk::Button* newCollection_ = nullptr;
    Gtk::Widget* slidePicker_ = nullptr;
    Gtk::MenuButton* rebuildMenu_ = nullptr;
    Gtk::Spinner* spinner_ = nullptr;
    std::vector<BookCollectionToggle> shownCollections_;
    std::vector<Gtk::Widget*> collectionSwitches_;
    bool updating_ = false;  // the view itself moves a control
    bool bound_ = false;
};

// The slot's view: a BookDetailsView over the book handed in, closing through `dismiss`.
Gtk::Widget* makeBookDetailsView(const catalog::Book& book, library_store::LibraryStore& library,
                                 std::function<void()> dismiss, ShareButtonFactory share);

}  // namespace quillary::library_views
