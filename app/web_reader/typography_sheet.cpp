/*
 * Builds the widgets for choosing the font and size of a book, and a modal window to hold them.
 * Edits take one path: the change goes to the controls, which store it, and then the state's
 * show() reads the stored value back and refreshes the widgets. Setting a widget emits the same
 * signals as a person's input, so a flag that show() raises makes the handlers ignore them. The
 * state lives as long as the sheet's root widget, while the edit handlers and the observer's
 * callback hold it only weakly.
 */
#include "app/web_reader/typography_sheet.h"

#include <adwaita.h>
#include <pango/pangocairo.h>

#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "platform/ui/binding.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::web_reader {

namespace {

using catalog::ReadingTypography;

// What the sheet's widgets share: the controls, the picker's families, and a guard so that
// showing a value does not count as the person changing it.
struct TypographySheetState {
    std::shared_ptr<TypographyControls> controls;
    std::vector<std::string> choices;  // "Original Font", then the families
    // True only while show() runs; act and the observer's callback do nothing then.
    bool showing = false;
    // These pointers own nothing: the widget tree keeps the widgets, and the row keeps the list.
    // All must be set before the first show(), which uses them unchecked.
    GtkWidget* fontRow = nullptr;
    GtkStringList* fontList = nullptr;
    Gtk::Button* decrease = nullptr;
    Gtk::Button* increase = nullptr;
    Gtk::Entry* field = nullptr;
    Gtk::Scale* slider = nullptr;

    // Brings the controls in line with the stored typography. Without the guard, a stored 12.5 put
    // into the slider would come back through slide() as 13 and be saved.
    void show() {
        showing = true;
        const ReadingTypography typography = controls->typography();
        const std::string family = typography.fontFamily.value_or(std::string());
        std::size_t selected = 0;
        if (!family.empty()) {
            // The search skips the title that fontChoices() puts at index 0, so a family of the
            // same name is not taken for it.
            const auto found = std::find(choices.begin() + 1, choices.end(), family);
            if (found == choices.end()) {
                // A family stored elsewhere (synced from another computer) that is not installed
                // here still shows as chosen.
                choices.push_back(family);
                // The list model and choices must grow together, since a position in one is an
                // index in the other. With three entries, the added family gets position 3,
                // outside the sorted order.
                gtk_string_list_append(fontList, family.c_str());
                selected = choices.size() - 1;
            } else {
                selected = static_cast<std::size_t>(found - choices.begin());
            }
        }
        if (adw_combo_row_get_selected(ADW_COMBO_ROW(fontRow)) != selected)
            adw_combo_row_set_selected(ADW_COMBO_ROW(fontRow), static_cast<guint>(selected));
        const double size = typography.effectiveSize();
        decrease->set_sensitive(controls->canDecrease());
        increase->set_sensitive(controls->canIncrease());
        const std::string text = TypographyControls::formattedSize(size);
        // Setting the text moves the cursor, so an equal text is left alone. A rejected entry such
        // as 12abc differs from the stored size's text and is replaced by it.
        if (field->get_text().raw() != text) field->set_text(text);
        if (slider->get_value() != size) slider->set_value(size);
        showing = false;
    }
};

// The button shows only an icon, so the label serves as both tooltip and accessible name. A symbol
// without an icon name falls back to image-missing.
Gtk::Button* typographyIconButton(const char* name, const char* symbol, const char* label) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_icon_name(std::string(ui::iconName(symbol).value_or("image-missing")));
    button->set_tooltip_text(ui::text(label));
    button->add_css_class("flat");
    button->set_valign(Gtk::Align::CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text(label).c_str(), -1);
    return button;
}

}  // namespace

std::vector<std::string> installedFontFamilies() {
    std::vector<std::string> names;
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    for (int i = 0; i < count; ++i) {
        if (const char* name = pango_font_family_get_name(families[i])) names.emplace_back(name);
    }
    // Only the array is the caller's to free; the families belong to the font map.
    g_free(families);
    return names;
}

// The order matters: the widgets are made, the handlers connected, then show() fills in the
// values. The caller places the returned managed box in a parent; dismiss and observe may both be
// empty.
Gtk::Widget* makeTypographySheet(std::shared_ptr<TypographyControls> controls, std::vector<std::string> families,
                                 std::function<void()> dismiss, TypographyObserver observe) {
    auto state = std::make_shared<TypographySheetState>();
    state->controls = std::move(controls);
    state->choices = TypographyControls::fontChoices(std::move(families));

    auto* root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    root->set_name("typographySheet");
    root->set_size_request(TypographySheetSize::width, TypographySheetSize::height);

    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header),
                                    adw_window_title_new(ui::text("Text Appearance").c_str(), nullptr));
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    auto* done = Gtk::make_managed<Gtk::Button>(ui::text("Done"));
    done->set_name("done");
    done->add_css_class("suggested-action");
    done->signal_clicked().connect([dismiss] {
        if (dismiss) dismiss();
    });
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(done->gobj()));
    root->append(*Glib::wrap(header));

    // A preferences page's margins would push the last button out of the 350 points; the groups
    // sit in a tighter column of their own, which scrolls should a large text need it.
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    column->set_margin(12);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->set_child(*column);

    // The font.
    GtkWidget* fontGroup = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(fontGroup), ui::text("Font").c_str());
    state->fontList = gtk_string_list_new(nullptr);
    for (const std::string& choice : state->choices) gtk_string_list_append(state->fontList, choice.c_str());
    state->fontRow = adw_combo_row_new();
    gtk_widget_set_name(state->fontRow, "typographyFont");
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(state->fontRow), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(state->fontRow), ui::text("Font").c_str());
    adw_combo_row_set_model(ADW_COMBO_ROW(state->fontRow), G_LIST_MODEL(state->fontList));
    g_object_unref(state->fontList);  // the row holds it
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(fontGroup), state->fontRow);
    column->append(*Glib::wrap(fontGroup));

    // The size.
    GtkWidget* sizeGroup = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(sizeGroup), ui::text("Font Size").c_str());
    auto* sizeBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    row->set_halign(Gtk::Align::CENTER);
    state->decrease = typographyIconButton("decreaseFontSize", "textformat.size.smaller", "Decrease Font Size");
    state->increase = typographyIconButton("increaseFontSize", "textformat.size.larger", "Increase Font Size");
    state->field = Gtk::make_managed<Gtk::Entry>();
    state->field->set_name("fontSizeField");
    state->field->set_alignment(1.0);
    state->field->set_width_chars(5);
    state->field->set_max_width_chars(6);
    state->field->set_input_purpose(Gtk::InputPurpose::NUMBER);
    state->field->set_valign(Gtk::Align::CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(state->field->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Font Size").c_str(), -1);
    auto* points = Gtk::make_managed<Gtk::Label>(ui::text("pt"));
    points->add_css_class("dim-label");
    row->append(*state->decrease);
    row->append(*state->field);
    row->append(*points);
    row->append(*state->increase);
    sizeBox->append(*row);

    // The last 0 is the page size: an adjustment stops at upper minus page size, so a larger value
    // would keep the slider from reaching the largest size.
    state->slider = Gtk::make_managed<Gtk::Scale>(
        Gtk::Adjustment::create(ReadingTypography::defaultSize, ReadingTypography::smallestSize,
                                ReadingTypography::largestSize, 1, 1, 0),
        Gtk::Orientation::HORIZONTAL);
    state->slider->set_name("fontSizeSlider");
    state->slider->set_digits(0);
    state->slider->set_round_digits(0);
    state->slider->set_draw_value(false);
    state->slider->set_hexpand(true);
    gtk_accessible_update_property(GTK_ACCESSIBLE(state->slider->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Font Size").c_str(), -1);
    sizeBox->append(*state->slider);

    auto* caption = Gtk::make_managed<Gtk::Label>();
    // The limits are spelled out in this text, so a change to smallestSize or largestSize needs a
    // new caption too.
    ui::setPlainText(*caption, ui::text("Enter a size from 8 to 96 pt."));
    caption->set_name("fontSizeCaption");
    caption->set_xalign(0);
    caption->set_wrap(true);
    caption->add_css_class("caption");
    caption->add_css_class("dim-label");
    sizeBox->append(*caption);

    auto* restore = Gtk::make_managed<Gtk::Button>(ui::text("Restore Original Typography"));
    restore->set_name("restoreTypography");
    restore->set_halign(Gtk::Align::START);
    sizeBox->append(*restore);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(sizeGroup), GTK_WIDGET(sizeBox->gobj()));
    column->append(*Glib::wrap(sizeGroup));
    root->append(*scroller);

    // The handlers hold the state weakly: the widget keeps it.
    std::weak_ptr<TypographySheetState> weak = state;
    // Wraps each edit: skipped when the state is gone or show() is running, otherwise applied and
    // followed by show(). That refresh is what corrects the input: typing 200 stores 96, and the
    // field, slider and buttons then all follow the stored 96.
    auto act = [weak](auto&& change) {
        if (auto held = weak.lock(); held && !held->showing) {
            change(*held);
            held->show();
        }
    };
    // The callback is a plain C function and cannot capture, so the closure travels as heap data.
    // The last function deletes it when GLib drops the handler.
    g_signal_connect_data(
        state->fontRow, "notify::selected", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
            auto& handler = *static_cast<std::function<void()>*>(data);
            handler();
        }),
        new std::function<void()>([act] {
            act([](TypographySheetState& held) {
                const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(held.fontRow));
                // No selection is reported as GTK_INVALID_LIST_POSITION, which is past the end and
                // so changes nothing.
                if (selected >= held.choices.size()) return;
                // Position 0 is the title, not a family, so it is passed on as the empty name that
                // clears the choice.
                held.controls->chooseFamily(selected == 0 ? std::string() : held.choices[selected]);
            });
        }),
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    state->decrease->signal_clicked().connect(
        [act] { act([](TypographySheetState& held) { held.controls->decrease(); }); });
    state->increase->signal_clicked().connect(
        [act] { act([](TypographySheetState& held) { held.controls->increase(); }); });
    // The result can be ignored, because act calls show() next and that puts the stored size back
    // after a rejected text. Both sides use the default locale, so a shown 12,5 is read back as
    // 12.5.
    auto commitField = [act] {
        act([](TypographySheetState& held) { held.controls->commitSizeText(held.field->get_text().raw()); });
    };
    state->field->signal_activate().connect(commitField);
    // Leaving the field commits what it holds, as Return does.
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect(commitField);
    state->field->add_controller(focus);
    state->slider->signal_value_changed().connect(
        [act] { act([](TypographySheetState& held) { held.controls->slide(held.slider->get_value()); }); });
    restore->signal_clicked().connect([act] { act([](TypographySheetState& held) { held.controls->restore(); }); });

    // The handlers are already connected here; the guard in show() keeps this first fill from
    // being stored as an edit.
    state->show();
    if (observe) {
        ui::keepWithWidget(*root, observe([weak] {
            if (auto held = weak.lock(); held && !held->showing) held->show();
        }));
    }
    // The subscription does nothing but hold the one lasting strong reference to the state.
    // Without it the state would die on return and the edit handlers would find an expired
    // pointer.
    ui::keepWithWidget(*root, Subscription([state] {}));
    return root;
}

Gtk::Window* presentTypographySheet(Gtk::Window& parent, std::shared_ptr<TypographyControls> controls,
                                    TypographyObserver observe) {
    GtkWidget* window = adw_window_new();
    auto* sheet = Glib::wrap(GTK_WINDOW(window));
    sheet->set_modal(true);
    sheet->set_transient_for(parent);
    sheet->set_default_size(TypographySheetSize::width, TypographySheetSize::height);
    sheet->set_resizable(false);
    // Closing destroys the window instead of hiding it, so the returned pointer must not be used
    // after that.
    sheet->set_hide_on_close(false);
    Gtk::Widget* content = makeTypographySheet(
        std::move(controls), installedFontFamilies(), [sheet] { sheet->close(); }, std::move(observe));
    // An AdwWindow takes its content through this call; gtk_window_set_child() is not supported on
    // it.
    adw_window_set_content(ADW_WINDOW(window), content->gobj());
    auto escape = Gtk::ShortcutController::create();
    escape->add_shortcut(
        Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                              Gtk::CallbackAction::create([sheet](Gtk::Widget&, const Glib::VariantBase&) {
                                  sheet->close();
                                  return true;
                              })));
    sheet->add_controller(escape);
    sheet->present();
    return sheet;
}

}  // namespace quillary::web_reader
