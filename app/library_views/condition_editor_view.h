#pragma once

// One condition row over ConditionEditorModel (model/condition_editor_model.h): the heading (field
// and operator drop-downs and the red remove button, on one line when they fit the width, else
// the operator under the field) and the value editor of the field and operator.

#include <memory>
#include <optional>
#include <utility>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/widget.h>

#include "app/library_views/model/condition_editor_model.h"

namespace quillary::library_views {

// The heading line: wide (field, operator, space, remove) when its natural width fits, otherwise
// narrow (field, space, remove; the operator under them). Chosen on the width alone.
class ConditionHeading : public Gtk::Widget {
public:
    static constexpr int wideSpacing = 8;
    static constexpr int narrowSpacing = 6;

    ConditionHeading(Gtk::Widget& field, Gtk::Widget& op, Gtk::Widget& remove);
    ~ConditionHeading() override;
    bool isWide() const { return wide_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    int wideWidth() const;
    void releaseChildren();
    Gtk::Widget& field_;
    Gtk::Widget& op_;
    Gtk::Widget& remove_;
    bool wide_ = true;
    bool released_ = false;
};

class ConditionEditorView : public Gtk::Box {
public:
    // Named "conditionRow"; its parts "conditionField", "conditionOperator", "removeCondition" and,
    // by value editor, "conditionText", "conditionTag", "conditionKind", "conditionFormat",
    // "conditionRating", "conditionAmount" + "conditionUnit", "conditionDate", "conditionPages",
    // "conditionProgress", "conditionCollection".
    explicit ConditionEditorView(std::shared_ptr<ConditionEditorModel> model);

    const std::shared_ptr<ConditionEditorModel>& model() const { return model_; }
    ConditionHeading& heading() { return *heading_; }
    // Shows the condition again after a write from elsewhere.
    void refresh();

private:
    void rebuildOperators();
    void rebuildValueEditor();

    std::shared_ptr<ConditionEditorModel> model_;
    ConditionHeading* heading_ = nullptr;
    Gtk::DropDown* field_ = nullptr;
    Gtk::DropDown* operator_ = nullptr;
    Gtk::Box* value_ = nullptr;
    std::optional<catalog::CollectionCondition::Field> shownField_;
    std::optional<std::pair<catalog::CollectionCondition::Field, ValueEditor>> shownEditor_;
    bool refreshing_ = false;
};

}  // namespace quillary::library_views
