#pragma once

// The tag editor sheet over TagEditModel (model/tag_edit_model.h): its own header bar ("Cancel",
// "New Tag" or "Edit Tag", "Create" or "Save") over the name field, the colour button (no alpha),
// "No Color", the footer and the preview. 420 × 330, not resizable.

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/colorbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "app/library_views/model/tag_edit_model.h"

namespace quillary::library_views {

class TagEditView : public Gtk::Box {
public:
    static constexpr int width = 420;
    static constexpr int height = 330;

    // Named "tagEditor"; its parts "tagName", "tagColor", "noColor", "tagFooter", "tagPreview",
    // "cancel" and "confirm".
    explicit TagEditView(std::shared_ptr<TagEditModel> model);

    const std::shared_ptr<TagEditModel>& model() const { return model_; }

private:
    void refresh();

    std::shared_ptr<TagEditModel> model_;
    Gtk::Entry* name_ = nullptr;
    Gtk::ColorButton* color_ = nullptr;
    Gtk::Button* noColor_ = nullptr;
    Gtk::Label* footer_ = nullptr;
    Gtk::Box* preview_ = nullptr;
    Gtk::Label* title_ = nullptr;
    Gtk::Button* confirm_ = nullptr;
};

}  // namespace quillary::library_views
