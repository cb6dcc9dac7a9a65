#include "app/library_views/tag_edit_view.h"

#include <gtkmm/headerbar.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/window.h>

#include "app/library_views/icon_color.h"
#include "app/widgets/tag_label.h"
#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {
Gtk::ListBox* tagEditGroup() {
    auto* group = Gtk::make_managed<Gtk::ListBox>();
    group->set_selection_mode(Gtk::SelectionMode::NONE);
    group->add_css_class("boxed-list");
    return group;
}

Gtk::ListBoxRow* tagEditRow(Gtk::Widget& content) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_activatable(false);
    content.set_margin_start(12);
    content.set_margin_end(12);
    content.set_margin_top(6);
    content.set_margin_bottom(6);
    row->set_child(content);
    return row;
}
}  // namespace

TagEditView::TagEditView(std::shared_ptr<TagEditModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)) {
    set_name("tagEditor");
    set_size_request(width, height);

    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    header->set_show_title_buttons(false);
    title_ = Gtk::make_managed<Gtk::Label>(model_->title());
    title_->add_css_class("title");
    header->set_title_widget(*title_);
    auto* cancel = Gtk::make_managed<Gtk::Button>(ui::text("Cancel"));
    cancel->set_name("cancel");
    cancel->signal_clicked().connect([model = model_] { model->cancel(); });
    header->pack_start(*cancel);
    confirm_ = Gtk::make_managed<Gtk::Button>(model_->confirmTitle());
    confirm_->set_name("confirm");
    confirm_->add_css_class("suggested-action");
    confirm_->signal_clicked().connect([model = model_] {
        if (model->canConfirm()) model->confirm();
    });
    header->pack_end(*confirm_);
    append(*header);

    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    form->set_margin_start(12);
    form->set_margin_end(12);
    form->set_margin_top(12);
    form->set_margin_bottom(12);
    form->set_vexpand(true);

    auto* fields = tagEditGroup();
    name_ = Gtk::make_managed<Gtk::Entry>();
    name_->set_name("tagName");
    name_->set_placeholder_text(ui::text("Tag Name"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(name_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   std::string(ui::text("Tag Name")).c_str(), -1);
    name_->set_hexpand(true);
    // The field holds the name exactly as typed; the model cleans it wherever it is used.
    name_->set_text(model_->draft().name);
    name_->signal_changed().connect([this] { model_->setName(name_->get_text()); });
    name_->signal_activate().connect([this] {
        if (model_->canConfirm()) model_->confirm();
    });
    fields->append(*tagEditRow(*name_));

    auto* colorLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* colorTitle = Gtk::make_managed<Gtk::Label>(ui::text("Tag Color"));
    colorTitle->set_hexpand(true);
    colorTitle->set_halign(Gtk::Align::START);
    colorLine->append(*colorTitle);
    color_ = Gtk::make_managed<Gtk::ColorButton>();
    color_->set_name("tagColor");
    color_->set_use_alpha(false);
    color_->set_title(ui::text("Tag Color"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(color_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   std::string(ui::text("Tag Color")).c_str(), -1);
    // Only the person's pick writes the draft: refresh() setting the shown colour emits nothing here.
    color_->signal_color_set().connect([this] {
        const Gdk::RGBA picked = color_->get_rgba();
        model_->setColor(iconColorFromColor(*picked.gobj()));
    });
    colorLine->append(*color_);
    fields->append(*tagEditRow(*colorLine));

    noColor_ = Gtk::make_managed<Gtk::Button>(ui::text("No Color"));
    noColor_->set_name("noColor");
    noColor_->add_css_class("flat");
    noColor_->set_halign(Gtk::Align::START);
    noColor_->signal_clicked().connect([model = model_] { model->clearColor(); });
    fields->append(*tagEditRow(*noColor_));
    form->append(*fields);

    footer_ = Gtk::make_managed<Gtk::Label>();
    footer_->set_name("tagFooter");
    footer_->add_css_class("caption");
    footer_->set_wrap(true);
    footer_->set_xalign(0);
    footer_->set_margin_start(6);
    footer_->set_margin_end(6);
    footer_->set_margin_bottom(6);
    form->append(*footer_);

    auto* previewHeading = Gtk::make_managed<Gtk::Label>(ui::text("Preview"));
    previewHeading->add_css_class("heading");
    previewHeading->set_xalign(0);
    previewHeading->set_margin_start(6);
    form->append(*previewHeading);
    auto* previewGroup = tagEditGroup();
    preview_ = Gtk::make_managed<Gtk::Box>();
    preview_->set_name("tagPreview");
    previewGroup->append(*tagEditRow(*preview_));
    form->append(*previewGroup);
    append(*form);

    refresh();
    ui::keepWithWidget(*this, model_->changes().observe([this](const std::int64_t&) { refresh(); }));
    // A fixed size: the sheet's window does not grow or shrink with the person's drag.
    signal_realize().connect([this] {
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->set_resizable(false);
    });
}

void TagEditView::refresh() {
    const catalog::BookTag& draft = model_->draft();
    const GdkRGBA shown = colorForButton(draft.color, *this);
    color_->set_rgba(Gdk::RGBA(shown.red, shown.green, shown.blue, 1.0));
    noColor_->set_sensitive(model_->canClearColor());
    const TagEditModel::Footer footer = model_->footer();
    ui::setPlainText(*footer_, footer.text);
    if (footer.warns) {
        footer_->add_css_class("error");
        footer_->remove_css_class("dim-label");
    } else {
        footer_->remove_css_class("error");
        footer_->add_css_class("dim-label");
    }
    if (Gtk::Widget* old = preview_->get_first_child()) preview_->remove(*old);
    preview_->append(*Gtk::make_managed<TagLabel>(model_->previewTag()));
    confirm_->set_sensitive(model_->canConfirm());
}

}  // namespace quillary::library_views
