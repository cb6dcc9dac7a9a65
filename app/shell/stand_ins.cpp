#include "app/shell/stand_ins.h"

#include <algorithm>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/shell/listing/view/cover_flow_strip.h"
#include "app/widgets/bookshelf_wall.h"
#include "platform/ui/binding.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

namespace {

// White space and newlines, ASCII and Unicode, at both ends.
std::string standInTrimmed(const std::string& text) {
    const Glib::ustring value(text);
    auto begin = value.begin();
    auto end = value.end();
    while (begin != end && g_unichar_isspace(*begin)) ++begin;
    while (end != begin && g_unichar_isspace(*std::prev(end))) --end;
    return Glib::ustring(begin, end).raw();
}

}  // namespace

void installStandIns(ShellSlots& slots) {
    if (!slots.readerView.isFilled())
        slots.readerView.fill(
            [](const catalog::Book& book, library_store::LibraryStore&, std::function<void(bool)> focusChanged) {
                return makeReaderStandIn(book, std::move(focusChanged));
            });
    if (!slots.collectionDetailsView.isFilled()) slots.collectionDetailsView.fill(&makeCollectionEditorStandIn);
    if (!slots.coverFlow.isFilled()) slots.coverFlow.fill(&makeCoverFlowStandIn);
    if (!slots.bookshelfWall.isFilled())
        slots.bookshelfWall.fill([]() -> Gtk::Widget* { return Gtk::make_managed<library_views::BookshelfWall>(); });
}

Gtk::Widget* makeReaderStandIn(const catalog::Book& book, std::function<void(bool)> focusChanged) {
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    page->set_name("readerStandIn");
    page->set_valign(Gtk::Align::CENTER);
    page->set_halign(Gtk::Align::CENTER);
    auto* title = Gtk::make_managed<Gtk::Label>();
    title->add_css_class("title-1");
    title->set_wrap(true);
    ui::setPlainText(*title, book.title);
    page->append(*title);
    auto report = std::make_shared<std::function<void(bool)>>(std::move(focusChanged));
    page->signal_map().connect([report] {
        if (*report) (*report)(true);
    });
    page->signal_unmap().connect([report] {
        if (*report) (*report)(false);
    });
    return page;
}

CollectionEditorStandInModel::CollectionEditorStandInModel(CollectionEditorInput input)
    : title(input.shelf.title), input_(std::move(input)) {}

std::string CollectionEditorStandInModel::heading() const {
    return ui::text(input_.isNew ? "New Collection" : "Edit Collection");
}

std::string CollectionEditorStandInModel::confirmLabel() const { return ui::text(input_.isNew ? "Create" : "Save"); }

bool CollectionEditorStandInModel::canConfirm() const { return !standInTrimmed(title.get()).empty(); }

bool CollectionEditorStandInModel::confirm() {
    if (!canConfirm()) return false;
    catalog::Shelf edited = input_.shelf;
    edited.title = standInTrimmed(title.get());
    if (input_.save) input_.save(edited);
    return true;
}

Gtk::Widget* makeCollectionEditorStandIn(CollectionEditorInput input, Dismiss dismiss) {
    auto model = std::make_shared<CollectionEditorStandInModel>(std::move(input));
    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    form->set_name("collectionEditorStandIn");
    form->set_margin(18);
    auto* heading = Gtk::make_managed<Gtk::Label>();
    heading->add_css_class("title-2");
    ui::setPlainText(*heading, model->heading());
    form->append(*heading);
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_name("collectionName");
    field->set_placeholder_text(ui::text("Collection Name"));
    field->set_text(model->title.get());
    form->append(*field);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    buttons->set_halign(Gtk::Align::END);
    auto* cancel = Gtk::make_managed<Gtk::Button>(ui::text("Cancel"));
    cancel->set_name("cancel");
    auto* confirm = Gtk::make_managed<Gtk::Button>(model->confirmLabel());
    confirm->set_name("confirm");
    confirm->add_css_class("suggested-action");
    buttons->append(*cancel);
    buttons->append(*confirm);
    form->append(*buttons);
    field->signal_changed().connect([model, field] { model->title = std::string(field->get_text()); });
    ui::bindProperty<std::string>(
        *confirm, model->title, [confirm, model](const std::string&) { confirm->set_sensitive(model->canConfirm()); });
    cancel->signal_clicked().connect([dismiss] {
        if (dismiss) dismiss();
    });
    const auto confirmAndClose = [model, dismiss] {
        if (model->confirm() && dismiss) dismiss();
    };
    confirm->signal_clicked().connect(confirmAndClose);
    field->signal_activate().connect(confirmAndClose);
    return form;
}

Gtk::Widget* makeCoverFlowStandIn(CoverFlowInput input) { return makeCoverFlowStrip(std::move(input)); }

}  // namespace quillary::shell
