#pragma once

// The tags section of the book details form over BookTagsSectionModel
// (model/book_tags_section_model.h): the heading "Tags", a switch per tag labelled with its
// TagLabel, the "New Tag" field and "Manage Tags…", which shows the tag manager as a sheet once the
// section sits in a window.

#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/listbox.h>
#include <gtkmm/switch.h>

#include "app/library_views/model/book_tags_section_model.h"

namespace quillary::library_views {

class BookTagsSection : public Gtk::Box {
public:
    // Named "bookTags"; the field "newTag", the button "manageTags", the switches "tagSwitchN" in
    // row order.
    explicit BookTagsSection(std::shared_ptr<BookTagsSectionModel> model);

    const std::shared_ptr<BookTagsSectionModel>& model() const { return model_; }

private:
    void rebuild();
    void bindToWindow();

    std::shared_ptr<BookTagsSectionModel> model_;
    Gtk::ListBox* toggles_ = nullptr;
    Gtk::Entry* field_ = nullptr;
    std::vector<catalog::BookTag> shownTags_;  // the tags the switches stand for, in order
    std::vector<Gtk::Switch*> switches_;
    bool updating_ = false;  // the section itself moves a switch
    bool bound_ = false;
};

}  // namespace quillary::library_views
