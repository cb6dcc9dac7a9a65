#pragma once

// The tag manager sheet over TagManagerModel (model/tag_manager_model.h): its own header bar
// ("New Tag", the title "Tags", "Done") over "No Tags" or a GtkListView of the rows. A row opens
// the editor; its context menu holds "Edit Tag" and "Delete Tag", and a trailing swipe asks the
// same confirmation. The editor sheet and the "Delete Tag?" alert are bound to the model once the
// view sits in a window.

#include <functional>
#include <memory>

#include <giomm/liststore.h>
#include <gtkmm/box.h>
#include <gtkmm/listview.h>
#include <gtkmm/stack.h>
#include <gtkmm/stringlist.h>

#include "app/library_views/model/tag_manager_model.h"

namespace quillary::library_views {

class TagManagerView : public Gtk::Box {
public:
    static constexpr int minimumWidth = 420;
    static constexpr int minimumHeight = 420;

    // "Done" calls `dismiss`. Named "tagManager".
    TagManagerView(library_store::LibraryStore& library, std::function<void()> dismiss);

    const std::shared_ptr<TagManagerModel>& model() const { return model_; }
    Gtk::ListView& list() { return *list_; }

private:
    void showRows(const std::vector<TagRow>& rows);
    void bindToWindow();

    std::shared_ptr<TagManagerModel> model_;
    std::function<void()> dismiss_;
    Gtk::Stack* stack_ = nullptr;
    Gtk::ListView* list_ = nullptr;
    Glib::RefPtr<Gtk::StringList> ids_;
    bool bound_ = false;
};

// The slot's view: a TagManagerView.
Gtk::Widget* makeTagManagerView(library_store::LibraryStore& library, std::function<void()> dismiss);

}  // namespace quillary::library_views
