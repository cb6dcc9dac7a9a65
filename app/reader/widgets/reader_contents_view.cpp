#include "app/reader/widgets/reader_contents_view.h"

#include "base/async/job_now.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::reader {

namespace {

void installContentsStyle() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(
        "row.contents-marked { background-color: alpha(@accent_bg_color, 0.15); }"
        ".contents-now-reading { color: @accent_color; }"
        "button.contents-chevron { min-width: 24px; min-height: 32px; padding: 0; }"
        "button.contents-entry { font-weight: normal; }"
        "button.contents-entry .contents-marked-title { font-weight: bold; }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Gtk::Widget* labelledButton(Gtk::Button& button, const std::string& title, const char* symbol) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(std::string(ui::iconName(symbol).value_or("")));
    box->append(*image);
    box->append(*Gtk::make_managed<Gtk::Label>(title));
    button.set_child(*box);
    button.set_has_frame(false);
    return &button;
}

}  // namespace

ReaderContentsView::ReaderContentsView(ReaderContentsList& list, std::function<void()> changed)
    : Gtk::Box(Gtk::Orientation::VERTICAL), list_(list), changed_(std::move(changed)) {
    installContentsStyle();
    set_name("pageBrowserContents");
    set_vexpand(true);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    buttons->set_margin_start(12);
    buttons->set_margin_end(12);
    buttons->set_margin_top(6);
    buttons->set_margin_bottom(6);
    expandAll_.set_name("contentsExpandAll");
    collapseAll_.set_name("contentsCollapseAll");
    buttons->append(*labelledButton(expandAll_, ui::text("Expand All"), "arrow.up.left.and.arrow.down.right"));
    buttons->append(*labelledButton(collapseAll_, ui::text("Collapse All"), "arrow.down.right.and.arrow.up.left"));
    expandAll_.signal_clicked().connect([this] { fold([this] { list_.expandAll(); }); });
    collapseAll_.signal_clicked().connect([this] { fold([this] { list_.collapseAll(); }); });
    append(*buttons);

    rows_.set_name("contentsList");
    rows_.set_selection_mode(Gtk::SelectionMode::NONE);
    rows_.add_css_class("navigation-sidebar");
    scroller_.set_child(rows_);
    scroller_.set_vexpand(true);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    append(scroller_);
    signal_map().connect([this] {
        if (!scrolled_) scrollToMark();
    });
    refresh();
}

ReaderContentsView::~ReaderContentsView() { *alive_ = false; }

void ReaderContentsView::fold(std::function<void()> change) {
    // Not inside the clicked button's own signal: the change rebuilds the rows, the button among them.
    Glib::signal_idle().connect_once([this, alive = alive_, change = std::move(change)] {
        if (!*alive) return;
        change();
        changed_();
    });
}

void ReaderContentsView::refresh() {
    expandAll_.set_sensitive(list_.expandAllEnabled());
    collapseAll_.set_sensitive(list_.collapseAllEnabled());
    std::vector<ContentsRow> rows = list_.rows();
    if (built_ && rows == shown_) return;
    rebuild(rows);
    shown_ = std::move(rows);
    built_ = true;
}

void ReaderContentsView::rebuild(const std::vector<ContentsRow>& rows) {
    while (Gtk::Widget* child = rows_.get_first_child()) rows_.remove(*child);
    for (const ContentsRow& row : rows) {
        const std::string index = std::to_string(row.index);
        auto* item = Gtk::make_managed<Gtk::ListBoxRow>();
        item->set_name("contentsRow" + index);
        item->set_activatable(false);
        if (row.marked) item->add_css_class("contents-marked");
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        box->set_valign(Gtk::Align::CENTER);
        box->set_margin_start(static_cast<int>(row.indent));
        if (row.chevron) {
            auto* chevron = Gtk::make_managed<Gtk::Button>();
            chevron->set_name("contentsChevron" + index);
            chevron->set_has_frame(false);
            chevron->set_icon_name(std::string(ui::iconName(*row.chevron).value_or("")));
            chevron->add_css_class("contents-chevron");
            chevron->set_size_request(24, 32);
            chevron->set_valign(Gtk::Align::CENTER);
            gtk_accessible_update_property(GTK_ACCESSIBLE(chevron->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           row.chevronLabel.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                           row.title.c_str(), -1);
            chevron->set_tooltip_text(row.chevronLabel);
            const std::int64_t entry = row.index;
            chevron->signal_clicked().connect([this, entry] { fold([this, entry] { list_.toggle(entry); }); });
            box->append(*chevron);
        } else {
            auto* space = Gtk::make_managed<Gtk::Box>();
            space->set_size_request(24, 32);
            box->append(*space);
        }
        auto* entry = Gtk::make_managed<Gtk::Button>();
        entry->set_name("contentsEntry" + index);
        entry->set_has_frame(false);
        entry->add_css_class("contents-entry");
        entry->set_hexpand(true);
        auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* title = Gtk::make_managed<Gtk::Label>();
        ui::setPlainText(*title, row.title);
        title->set_wrap(true);
        title->set_xalign(0);
        title->set_justify(Gtk::Justification::LEFT);
        if (row.marked) title->add_css_class("contents-marked-title");
        label->append(*title);
        if (row.marked) {
            auto* now = Gtk::make_managed<Gtk::Label>(ui::text("Now Reading"));
            now->add_css_class("caption");
            now->add_css_class("contents-now-reading");
            gtk_accessible_update_state(GTK_ACCESSIBLE(now->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
            label->append(*now);
        }
        auto* space = Gtk::make_managed<Gtk::Box>();
        space->set_hexpand(true);
        label->append(*space);
        auto* page = Gtk::make_managed<Gtk::Label>(row.pageNumber);
        page->add_css_class("numeric");
        page->add_css_class("dim-label");
        label->append(*page);
        entry->set_child(*label);
        if (!row.accessibilityValue.empty())
            gtk_accessible_update_property(GTK_ACCESSIBLE(entry->gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                           row.accessibilityValue.c_str(), -1);
        const std::int64_t chosen = row.index;
        entry->signal_clicked().connect([this, chosen] { list_.choose(chosen); });
        box->append(*entry);
        item->set_child(*box);
        rows_.append(*item);
    }
}

void ReaderContentsView::scrollToMark() {
    scrolled_ = true;
    const std::optional<std::int64_t> mark = list_.mark();
    if (!mark) return;
    // After the first layout, when the rows have their places.
    add_tick_callback([this, mark, frames = 0](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
        Gtk::Widget* row = nullptr;
        for (Gtk::Widget* child = rows_.get_first_child(); child; child = child->get_next_sibling())
            if (child->get_name().raw() == "contentsRow" + std::to_string(*mark)) row = child;
        graphene_rect_t bounds;
        if (!row || !gtk_widget_compute_bounds(row->gobj(), GTK_WIDGET(rows_.gobj()), &bounds) ||
            scroller_.get_height() <= 0) {
            return ++frames < 10;
        }
        auto adjustment = scroller_.get_vadjustment();
        const double centred = bounds.origin.y + bounds.size.height / 2 - adjustment->get_page_size() / 2;
        adjustment->set_value(
            std::clamp(centred, adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size()));
        return false;
    });
}

}  // namespace quillary::reader
