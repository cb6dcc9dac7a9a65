#include "app/library_views/collection_details_view.h"

#include <glibmm/main.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/window.h>

#include "app/library_views/choice_drop_down.h"
#include "app/library_views/icon_color.h"
#include "app/widgets/collection_label.h"
#include "core/formats/raw_values.h"
#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {

Gtk::Label* collectionHeader(const char* key) {
    auto* label = Gtk::make_managed<Gtk::Label>(ui::text(key));
    label->add_css_class("heading");
    label->set_xalign(0);
    label->set_margin_start(6);
    label->set_margin_top(12);
    return label;
}

Gtk::Label* collectionFooter(const char* name) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_name(name);
    label->add_css_class("caption");
    label->add_css_class("dim-label");
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_margin_start(6);
    label->set_margin_end(6);
    return label;
}

// A boxed group of rows, as a grouped form draws a section.
Gtk::Box* collectionGroup() {
    auto* group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    group->add_css_class("card");
    return group;
}

void collectionGroupRow(Gtk::Box& group, Gtk::Widget& content) {
    if (group.get_first_child()) group.append(*Gtk::make_managed<Gtk::Separator>());
    content.set_margin_start(12);
    content.set_margin_end(12);
    content.set_margin_top(8);
    content.set_margin_bottom(8);
    group.append(content);
}

Gtk::Box* collectionLine(const char* key, Gtk::Widget& control) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* title = Gtk::make_managed<Gtk::Label>(ui::text(key));
    title->set_hexpand(true);
    title->set_xalign(0);
    line->append(*title);
    line->append(control);
    return line;
}

}  // namespace

CollectionDetailsView::CollectionDetailsView(std::shared_ptr<CollectionDetailsModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)) {
    set_name("collectionEditor");
    set_size_request(CollectionDetailsModel::width, -1);

    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    header->set_show_title_buttons(false);
    auto* title = Gtk::make_managed<Gtk::Label>(model_->title());
    title->add_css_class("title");
    header->set_title_widget(*title);
    auto* cancel = Gtk::make_managed<Gtk::Button>(ui::text("Cancel"));
    cancel->set_name("cancel");
    cancel->signal_clicked().connect([model = model_] { model->cancel(); });
    header->pack_start(*cancel);
    confirm_ = Gtk::make_managed<Gtk::Button>(model_->confirmTitle());
    confirm_->set_name("confirm");
    confirm_->add_css_class("suggested-action");
    confirm_->signal_clicked().connect([model = model_] { model->confirm(); });
    header->pack_end(*confirm_);
    append(*header);

    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    form->set_margin_start(18);
    form->set_margin_end(18);
    form->set_margin_bottom(18);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->set_child(*form);
    append(*scroller);

    // 1. Collection
    form->append(*collectionHeader("Collection"));
    auto* collection = collectionGroup();
    name_ = Gtk::make_managed<Gtk::Entry>();
    name_->set_name("collectionName");
    name_->set_placeholder_text(ui::text("Collection Name"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(name_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Collection Name").c_str(), -1);
    name_->set_text(model_->shelf().title);
    name_->signal_changed().connect([this] { model_->setTitle(name_->get_text()); });
    name_->signal_activate().connect([model = model_] { model->confirm(); });
    collectionGroupRow(*collection, *name_);
    std::vector<DropDownChoice> icons;
    for (const catalog::CollectionIcon icon : collectionIconChoices)
        icons.push_back(symbolChoice(collectionIconTitle(icon), catalog::rawValue(icon)));
    icon_ = makeChoiceDropDown(std::move(icons));
    icon_->set_name("collectionIcon");
    icon_->property_selected().signal_changed().connect([this] {
        if (refreshing_) return;
        const guint selected = icon_->get_selected();
        if (selected < collectionIconChoices.size()) model_->setIcon(collectionIconChoices[selected]);
    });
    collectionGroupRow(*collection, *collectionLine("Collection Icon", *icon_));
    color_ = Gtk::make_managed<Gtk::ColorButton>();
    color_->set_name("iconColor");
    color_->set_use_alpha(false);
    color_->set_title(ui::text("Icon Color"));
    color_->signal_color_set().connect([this] {
        const Gdk::RGBA picked = color_->get_rgba();
        model_->setIconColor(iconColorFromColor(*picked.gobj()));
    });
    collectionGroupRow(*collection, *collectionLine("Icon Color", *color_));
    auto* reset = Gtk::make_managed<Gtk::Button>(ui::text("Reset Appearance"));
    reset->set_name("resetAppearance");
    reset->add_css_class("flat");
    reset->set_halign(Gtk::Align::START);
    reset->signal_clicked().connect([model = model_] { model->resetAppearance(); });
    collectionGroupRow(*collection, *reset);
    form->append(*collection);

    // 2. Books in This Collection
    form->append(*collectionHeader("Books in This Collection"));
    auto* filling = collectionGroup();
    const auto fillingChoice = [this, filling](const char* key, const char* name, CollectionFilling value) {
        auto* check = Gtk::make_managed<Gtk::CheckButton>(ui::text(key));
        check->set_name(name);
        check->signal_toggled().connect([this, check, value] {
            if (refreshing_ || !check->get_active()) return;
            model_->setFilling(value);
        });
        collectionGroupRow(*filling, *check);
        return check;
    };
    byHand_ = fillingChoice("Added by Hand", "fillingByHand", CollectionFilling::byHand);
    addMatching_ =
        fillingChoice("Add Matching Books Automatically", "fillingAddMatching", CollectionFilling::addMatching);
    onlyMatching_ = fillingChoice("Show Only Matching Books", "fillingOnlyMatching", CollectionFilling::onlyMatching);
    addMatching_->set_group(*byHand_);
    onlyMatching_->set_group(*byHand_);
    form->append(*filling);
    fillingFooter_ = collectionFooter("fillingFooter");
    form->append(*fillingFooter_);

    // 3. Conditions
    conditions_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    conditions_->set_name("conditions");
    conditions_->append(*collectionHeader("Conditions"));
    auto* conditionGroup = collectionGroup();
    match_ = makeChoiceDropDown({{ui::text("All Conditions"), {}}, {ui::text("Any Condition"), {}}});
    match_->set_name("match");
    match_->property_selected().signal_changed().connect([this] {
        if (refreshing_) return;
        model_->setMatch(match_->get_selected() == 1 ? catalog::CollectionRuleMatch::any
                                                     : catalog::CollectionRuleMatch::all);
    });
    matchLine_ = collectionLine("Match", *match_);
    collectionGroupRow(*conditionGroup, *matchLine_);
    rowsBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    conditionGroup->append(*rowsBox_);
    auto* add = Gtk::make_managed<Gtk::Button>();
    add->set_name("addCondition");
    add->add_css_class("flat");
    add->set_halign(Gtk::Align::START);
    auto* addFace = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    addFace->append(*Gtk::make_managed<Gtk::Image>(Glib::ustring("list-add-symbolic")));
    addFace->append(*Gtk::make_managed<Gtk::Label>(ui::text("Add Condition")));
    add->set_child(*addFace);
    add->signal_clicked().connect([model = model_] { model->addCondition(); });
    collectionGroupRow(*conditionGroup, *add);
    conditions_->append(*conditionGroup);
    conditionsFooter_ = collectionFooter("conditionsFooter");
    conditions_->append(*conditionsFooter_);
    preview_ = Gtk::make_managed<Gtk::Expander>();
    preview_->set_name("matchPreview");
    preview_->set_margin_start(6);
    previewList_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    previewList_->set_margin_top(4);
    previewList_->set_halign(Gtk::Align::FILL);
    preview_->set_child(*previewList_);
    conditions_->append(*preview_);
    form->append(*conditions_);

    // 4. Exclusions
    exclusions_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    exclusions_->set_name("exclusions");
    exclusions_->set_margin_top(12);
    auto* exclusionGroup = collectionGroup();
    auto* allow = Gtk::make_managed<Gtk::Button>(ui::text("Allow Removed Books to Be Added Again"));
    allow->set_name("allowRemovedBooks");
    allow->add_css_class("flat");
    allow->set_halign(Gtk::Align::START);
    allow->signal_clicked().connect([model = model_] { model->allowRemovedBooks(); });
    collectionGroupRow(*exclusionGroup, *allow);
    exclusions_->append(*exclusionGroup);
    exclusionsFooter_ = collectionFooter("exclusionsFooter");
    exclusions_->append(*exclusionsFooter_);
    form->append(*exclusions_);

    // 5. Preview
    form->append(*collectionHeader("Preview"));
    auto* previewGroup = collectionGroup();
    label_ = Gtk::make_managed<Gtk::Box>();
    label_->set_name("collectionPreview");
    collectionGroupRow(*previewGroup, *label_);
    form->append(*previewGroup);

    rebuildRows();
    refresh();
    ui::keepWithWidget(*this, model_->changes().observe([this](const std::int64_t&) { refresh(); }));
    ui::keepWithWidget(*this, model_->rowChanges().observe([this](const std::int64_t&) { rebuildRows(); }));
    signal_realize().connect([this] { refresh(); });
}

void CollectionDetailsView::rebuildRows() {
    while (Gtk::Widget* child = rowsBox_->get_first_child()) rowsBox_->remove(*child);
    rows_.clear();
    if (!model_->shelf().rule) return;
    std::weak_ptr<CollectionDetailsModel> weak = model_;
    for (const catalog::CollectionCondition& condition : model_->shelf().rule->conditions) {
        const UUID id = condition.id;
        auto row = std::make_shared<ConditionEditorModel>(
            [weak, id, condition]() {
                const auto model = weak.lock();
                return model ? model->condition(id).value_or(condition) : condition;
            },
            [weak](const catalog::CollectionCondition& c) {
                if (const auto model = weak.lock()) model->setCondition(c);
            },
            model_->catalog(), model_->shelf().id,
            [weak, id] {
                // Removing rebuilds the rows, this one included: leave its handler first.
                Glib::signal_idle().connect_once([weak, id] {
                    if (const auto model = weak.lock()) model->removeCondition(id);
                });
            },
            model_->clock(), model_->calendar());
        auto* view = Gtk::make_managed<ConditionEditorView>(row);
        rowsBox_->append(*Gtk::make_managed<Gtk::Separator>());
        view->set_margin_start(12);
        view->set_margin_end(12);
        view->set_margin_top(6);
        view->set_margin_bottom(6);
        rowsBox_->append(*view);
        rows_.push_back(view);
    }
}

void CollectionDetailsView::refresh() {
    refreshing_ = true;
    const catalog::Shelf& shelf = model_->shelf();
    const auto icon = std::find(collectionIconChoices.begin(), collectionIconChoices.end(), shelf.icon);
    icon_->set_selected(static_cast<guint>(icon - collectionIconChoices.begin()));
    // Without a colour a collection is drawn in the accent colour (a tag in the secondary one).
    GdkRGBA shown = colorForButton(shelf.iconColor, *this);
    if (!shelf.iconColor) {
        GdkRGBA accent{0.208f, 0.518f, 0.894f, 1.0f};  // Adwaita's blue when the theme names none
        gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(gobj())), "accent_color", &accent);
        shown = accent;
    }
    color_->set_rgba(Gdk::RGBA(shown.red, shown.green, shown.blue, 1.0));
    switch (model_->filling()) {
        case CollectionFilling::byHand: byHand_->set_active(true); break;
        case CollectionFilling::addMatching: addMatching_->set_active(true); break;
        case CollectionFilling::onlyMatching: onlyMatching_->set_active(true); break;
    }
    ui::setPlainText(*fillingFooter_, model_->fillingFooter());
    conditions_->set_visible(model_->showsConditions());
    matchLine_->set_visible(model_->showsMatchPicker());
    if (matchLine_->get_parent()) matchLine_->get_parent()->set_visible(true);
    match_->set_selected(shelf.rule && shelf.rule->match == catalog::CollectionRuleMatch::any ? 1 : 0);
    refreshing_ = false;

    if (model_->showsConditions()) {
        const std::optional<std::string> footer = model_->conditionsFooter();
        conditionsFooter_->set_visible(footer.has_value());
        preview_->set_visible(!footer.has_value());
        if (footer) ui::setPlainText(*conditionsFooter_, *footer);
        const MatchPreview preview = model_->matchPreview();
        preview_->set_label(preview.label);
        preview_->set_sensitive(preview.count > 0);
        if (preview.count == 0) preview_->set_expanded(false);
        while (Gtk::Widget* child = previewList_->get_first_child()) previewList_->remove(*child);
        for (const std::string& title : preview.titles) {
            auto* line = Gtk::make_managed<Gtk::Label>();
            line->set_name("previewTitle");
            line->set_xalign(0);
            line->set_ellipsize(Pango::EllipsizeMode::END);
            ui::setPlainText(*line, title);
            previewList_->append(*line);
        }
        if (preview.more) {
            auto* more = Gtk::make_managed<Gtk::Label>();
            more->set_name("previewMore");
            more->set_xalign(0);
            more->add_css_class("dim-label");
            ui::setPlainText(*more, *preview.more);
            previewList_->append(*more);
        }
    }
    exclusions_->set_visible(model_->showsExclusions());
    if (model_->showsExclusions()) ui::setPlainText(*exclusionsFooter_, model_->exclusionsFooter());
    while (Gtk::Widget* child = label_->get_first_child()) label_->remove(*child);
    label_->append(*Gtk::make_managed<CollectionLabel>(CollectionLabelModel{model_->previewShelf(), false}));
    confirm_->set_sensitive(model_->canConfirm());
    // The sheet's size follows the filling; a size the person dragged to stays until it changes.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root()); window && appliedHeight_ != model_->height()) {
        appliedHeight_ = model_->height();
        window->set_default_size(CollectionDetailsModel::width, appliedHeight_);
    }
}

Gtk::Widget* makeCollectionDetailsView(catalog::Shelf shelf, bool isNew, catalog::Catalog catalog,
                                       std::function<void(const catalog::Shelf&)> save, std::function<void()> dismiss) {
    auto model = std::make_shared<CollectionDetailsModel>(std::move(shelf), isNew, std::move(catalog), std::move(save),
                                                          std::move(dismiss));
    return Gtk::make_managed<CollectionDetailsView>(std::move(model));
}

}  // namespace quillary::library_views
