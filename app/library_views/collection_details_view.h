#pragma once

// The collection editor sheet over CollectionDetailsModel (model/collection_details_model.h): its
// own header bar ("Cancel", "New Collection" or "Edit Collection", "Create" or "Save") over the
// form: name, icon, colour (no alpha) and "Reset Appearance"; the filling and its footer; the
// conditions with the "Match" drop-down, one ConditionEditorView per condition, "Add Condition"
// and the match preview in an expander; the exclusions; the Preview label. 560 wide, 720 high
// with a rule and 520 without: the sheet's window follows the filling.

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/colorbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>

#include "app/library_views/condition_editor_view.h"
#include "app/library_views/model/collection_details_model.h"

namespace quillary::library_views {

class CollectionDetailsView : public Gtk::Box {
public:
    // Named "collectionEditor"; its parts "collectionName", "collectionIcon", "iconColor",
    // "resetAppearance", "fillingByHand", "fillingAddMatching", "fillingOnlyMatching",
    // "fillingFooter", "conditions", "match", "addCondition", "conditionsFooter", "matchPreview",
    // "exclusions", "allowRemovedBooks", "collectionPreview", "cancel" and "confirm".
    explicit CollectionDetailsView(std::shared_ptr<CollectionDetailsModel> model);

    const std::shared_ptr<CollectionDetailsModel>& model() const { return model_; }
    std::vector<ConditionEditorView*> rows() const { return rows_; }

private:
    void refresh();
    void rebuildRows();

    std::shared_ptr<CollectionDetailsModel> model_;
    Gtk::Entry* name_ = nullptr;
    Gtk::DropDown* icon_ = nullptr;
    Gtk::ColorButton* color_ = nullptr;
    Gtk::CheckButton* byHand_ = nullptr;
    Gtk::CheckButton* addMatching_ = nullptr;
    Gtk::CheckButton* onlyMatching_ = nullptr;
    Gtk::Label* fillingFooter_ = nullptr;
    Gtk::Box* conditions_ = nullptr;
    Gtk::Box* matchLine_ = nullptr;
    Gtk::DropDown* match_ = nullptr;
    Gtk::Box* rowsBox_ = nullptr;
    Gtk::Label* conditionsFooter_ = nullptr;
    Gtk::Expander* preview_ = nullptr;
    Gtk::Box* previewList_ = nullptr;
    Gtk::Box* exclusions_ = nullptr;
    Gtk::Label* exclusionsFooter_ = nullptr;
    Gtk::Box* label_ = nullptr;
    Gtk::Button* confirm_ = nullptr;
    std::vector<ConditionEditorView*> rows_;
    bool refreshing_ = false;
    int appliedHeight_ = 0;
};

// The slot's editor: `save` receives the edited collection, `dismiss` closes the sheet.
Gtk::Widget* makeCollectionDetailsView(catalog::Shelf shelf, bool isNew, catalog::Catalog catalog,
                                       std::function<void(const catalog::Shelf&)> save, std::function<void()> dismiss);

}  // namespace quillary::library_views
