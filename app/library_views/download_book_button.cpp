/*
 * Puts a flat button over the model of one book's download. A click goes straight to the model,
 * and label, icon, sensitivity and visibility are written back from the model's face in one place.
 * Once the widget is realized, a model that confirms removals itself also gets its alert bound to
 * the window.
 */
#include "app/library_views/download_book_button.h"

#include <utility>

#include <adwaita.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "platform/ui/alerts.h"

namespace quillary::library_views {

DownloadBookButton::DownloadBookButton(library_store::LibraryStore& library, const catalog::Book& book,
                                       DownloadBookButtonModel::RequestRemoval requestRemoval)
    : model_(std::make_shared<DownloadBookButtonModel>(library, book, std::move(requestRemoval))) {
    set_name("downloadBookButton");
    button_ = Gtk::make_managed<Gtk::Button>();
    button_->set_name("downloadBookButton.button");
    button_->add_css_class("flat");
    button_->set_hexpand(true);
    auto* content = Glib::wrap(adw_button_content_new());
    content->set_halign(Gtk::Align::START);  // icon and title together, as a menu item's
    button_->set_child(*content);
    button_->signal_clicked().connect([this] { model_->press(); });
    append(*button_);
    // show() is also called directly below, so the button has its look before any change is
    // reported.
    faceChanges_ = model_->face().observe([this](const DownloadFace& face) { show(face); });
    show(model_->face().get());
    signal_realize().connect([this] { bindToWindow(); });
}

void DownloadBookButton::show(const DownloadFace& face) {
    set_visible(face.kind != DownloadFaceKind::none);
    if (face.kind == DownloadFaceKind::none) return;
    // The cast relies on the child the constructor set; another kind of child would break it.
    auto* content = ADW_BUTTON_CONTENT(button_->get_child()->gobj());
    adw_button_content_set_label(content, face.title().c_str());
    adw_button_content_set_icon_name(content, face.iconName().c_str());
    button_->set_sensitive(face.enabled);
}

void DownloadBookButton::bindToWindow() {
    // A widget can be realized more than once, so the flag keeps a second alert off the window.
    // Without a window as root it stays false, and the next realize tries again.
    if (bound_ || !model_->confirmsItself()) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    bound_ = true;
    const std::shared_ptr<DownloadBookButtonModel> model = model_;
    // The binding holds the model: it lives as long as the window.
    ui::bindAlert(*window, ui::PresentedValue::of(model->confirming), [model] { return model->removalAlert(); });
}

Gtk::Widget* makeDownloadBookButton(const catalog::Book& book, library_store::LibraryStore& library,
                                    std::function<void(const catalog::Book&)> requestRemoval) {
    return Gtk::make_managed<DownloadBookButton>(library, book, std::move(requestRemoval));
}

}  // namespace quillary::library_views
