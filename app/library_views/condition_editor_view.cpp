/*
 * Builds one editable row for a condition of a rule: a heading with the field, the operator and a
 * remove button, and below it an editor for the value. The model holds the condition; widgets
 * write to it through signal handlers, and a change of field or operator then runs a refresh that
 * reads the model back into the drop-downs. Operator lists and value editors are rebuilt only when
 * what they depend on has changed, so an editor in use keeps its widgets. The heading is a
 * hand-written container that measures and places its three children itself, on one line or on
 * two.
 */
#include "app/library_views/condition_editor_view.h"

#include <algorithm>

#include <gtkmm/calendar.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/stringlist.h>

#include "app/library_views/choice_drop_down.h"
#include "app/widgets/collection_label.h"
#include "app/widgets/rating_picker.h"
#include "app/widgets/tag_label.h"
#include "core/formats/raw_values.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {

// Seconds between 1970 and 2001.
constexpr double conditionUnixOffset = 978'307'200.0;

void conditionAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    // The property list is variadic: pairs of property and value, closed by -1. The value has to
    // be a C string, as no conversion from std::string happens there.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

// Both directions of the date editor use this zone, the condition calendar's own and not the
// system's, so that the day shown and the day stored are counted from the same midnight.
Glib::TimeZone conditionTimeZone(const catalog::Calendar& calendar) {
    return Glib::TimeZone::create(calendar.timeZoneID());
}

// The picker's title shown before it ("Tag", "File Type").
Gtk::Box* conditionTitled(const std::string& title, Gtk::Widget& picker) {
    // The box and its label are managed, so the caller must append the returned line to a parent,
    // which then owns it together with the picker.
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* label = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*label, title);
    line->append(*label);
    line->append(picker);
    return line;
}

}  // namespace

// ---- ConditionHeading ---------------------------------------------------------------------------

ConditionHeading::ConditionHeading(Gtk::Widget& field, Gtk::Widget& op, Gtk::Widget& remove)
    : field_(field), op_(op), remove_(remove) {
    set_name("conditionHeading");
    field_.set_parent(*this);
    op_.set_parent(*this);
    remove_.set_parent(*this);
    // GTK checks for children left before the C++ destructor runs: let them go on dispose.
    signal_destroy().connect([this] { releaseChildren(); });
}

ConditionHeading::~ConditionHeading() { releaseChildren(); }

// Called from both the destroy signal and the destructor, whichever comes first. The flag is set
// before unparenting because managed children can be destroyed as soon as they lose their parent,
// and a second pass would touch the dangling references.
void ConditionHeading::releaseChildren() {
    if (released_) return;
    released_ = true;
    field_.unparent();
    op_.unparent();
    remove_.unparent();
}

// The height depends on the width, since a narrow heading needs a second line. GTK therefore has
// to settle the width first and then ask for the height at that width.
Gtk::SizeRequestMode ConditionHeading::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

// The smallest width at which all three children fit on one line at their natural widths. With 120
// for the field, 90 for the operator and 30 for the button it is 240 plus twice wideSpacing.
int ConditionHeading::wideWidth() const {
    int minimum = 0, field = 0, op = 0, remove = 0, baseline = 0;
    field_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, field, baseline, baseline);
    op_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, op, baseline, baseline);
    remove_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, remove, baseline, baseline);
    return field + wideSpacing + op + wideSpacing + remove;
}

void ConditionHeading::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    int ignored = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        int fieldMin = 0, opMin = 0, removeMin = 0, nat = 0;
        field_.measure(orientation, -1, fieldMin, nat, ignored, ignored);
        op_.measure(orientation, -1, opMin, nat, ignored, ignored);
        remove_.measure(orientation, -1, removeMin, nat, ignored, ignored);
        // The minimum is that of the two-line layout: field and button share the first line, the
        // operator has the second to itself, so the wider line decides.
        minimum = std::max(fieldMin + narrowSpacing + removeMin, opMin);
        // The natural width asks for the one-line layout. GTK requires natural to be at least
        // minimum, which the max guarantees.
        natural = std::max(minimum, wideWidth());
        return;
    }
    int fieldH = 0, opH = 0, removeH = 0, nat = 0;
    field_.measure(orientation, -1, fieldH, nat, ignored, ignored);
    op_.measure(orientation, -1, opH, nat, ignored, ignored);
    remove_.measure(orientation, -1, removeH, nat, ignored, ignored);
    // A negative forSize means no width is given, and the one-line height is reported. Otherwise
    // the test must stay the same as in size_allocate_vfunc, or the height requested would belong
    // to the other layout.
    const bool wide = forSize < 0 || forSize >= wideWidth();
    // With heights of 34, 34 and 24 the wide layout needs 34, the tallest child. The narrow one
    // needs 34 for the first line, narrowSpacing, and 34 for the operator below.
    minimum = natural = wide ? std::max({fieldH, opH, removeH}) : std::max(fieldH, removeH) + narrowSpacing + opH;
}

void ConditionHeading::size_allocate_vfunc(int width, int height, int) {
    int minimum = 0, field = 0, op = 0, remove = 0, ignored = -1;
    field_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, field, ignored, ignored);
    op_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, op, ignored, ignored);
    remove_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, remove, ignored, ignored);
    int fieldH = 0, opH = 0, removeH = 0;
    field_.measure(Gtk::Orientation::VERTICAL, -1, minimum, fieldH, ignored, ignored);
    op_.measure(Gtk::Orientation::VERTICAL, -1, minimum, opH, ignored, ignored);
    remove_.measure(Gtk::Orientation::VERTICAL, -1, minimum, removeH, ignored, ignored);
    wide_ = width >= wideWidth();
    if (wide_) {
        // The given height counts here, so the children are centred vertically when the heading
        // gets more than it asked for.
        const int line = std::max({fieldH, opH, removeH, height});
        field_.size_allocate(Gdk::Rectangle(0, (line - fieldH) / 2, field, fieldH), -1);
        op_.size_allocate(Gdk::Rectangle(field + wideSpacing, (line - opH) / 2, op, opH), -1);
        // The button is placed from the right edge, so spare width falls between it and the
        // operator. At width 400 a button 30 wide starts at 370, whatever the other two take.
        remove_.size_allocate(Gdk::Rectangle(width - remove, (line - removeH) / 2, remove, removeH), -1);
        return;
    }
    // The given height is left out on purpose of the narrow layout: both lines are packed from the
    // top and spare height stays below them.
    const int line = std::max(fieldH, removeH);
    // The button keeps its natural width and the field gives way. At width 200 with a button of
    // 30, a field of natural width 120 gets the smaller of 120 and 170 minus narrowSpacing. The
    // clamp at 0 avoids a negative allocation.
    const int fieldWidth = std::max(0, std::min(field, width - remove - narrowSpacing));
    field_.size_allocate(Gdk::Rectangle(0, (line - fieldH) / 2, fieldWidth, fieldH), -1);
    remove_.size_allocate(Gdk::Rectangle(std::max(0, width - remove), (line - removeH) / 2, remove, removeH), -1);
    op_.size_allocate(Gdk::Rectangle(0, line + narrowSpacing, std::min(op, width), opH), -1);
}

// ---- ConditionEditorView ------------------------------------------------------------------------

ConditionEditorView::ConditionEditorView(std::shared_ptr<ConditionEditorModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), model_(std::move(model)) {
    set_name("conditionRow");
    set_margin_top(2);
    set_margin_bottom(2);

    std::vector<DropDownChoice> fields;
    for (const Field field : offeredFields()) fields.push_back(symbolChoice(fieldLabel(field), fieldSymbol(field)));
    // An unsupported field is no choice: it shows as the last entry until the person picks another.
    fields.push_back(symbolChoice(fieldLabel(Field::unsupported), fieldSymbol(Field::unsupported)));
    field_ = makeChoiceDropDown(std::move(fields));
    field_->set_name("conditionField");
    field_->set_halign(Gtk::Align::START);
    conditionAccessibleLabel(*field_, ui::text("Condition"));
    // The signal also fires when refresh() sets the selection from code, so the refreshing_ test
    // keeps the model from being written with what was just read from it.
    field_->property_selected().signal_changed().connect([this] {
        if (refreshing_) return;
        const guint selected = field_->get_selected();
        // Entries stand in the order of offeredFields(), with the unsupported one right after
        // them. Its position, and the very large one GTK uses for no selection, both fail this
        // test and leave the model alone.
        if (selected >= offeredFields().size()) return;
        model_->chooseField(offeredFields()[selected]);
        refresh();
    });

    operator_ = Gtk::make_managed<Gtk::DropDown>();
    operator_->set_name("conditionOperator");
    operator_->set_halign(Gtk::Align::START);
    conditionAccessibleLabel(*operator_, ui::text("Test"));
    operator_->property_selected().signal_changed().connect([this] {
        if (refreshing_) return;
        // The list is asked for again on each change because it follows the current field; a copy
        // taken in the constructor would map positions to the wrong operators after a change of
        // field.
        const auto ops = model_->operators();
        const guint selected = operator_->get_selected();
        if (selected >= ops.size()) return;
        model_->setOperator(ops[selected]);
        refresh();
    });

    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_name("removeCondition");
    remove->add_css_class("flat");
    auto* minus = Gtk::make_managed<Gtk::Image>(Glib::ustring("list-remove-symbolic"));
    minus->add_css_class("error");
    remove->set_child(*minus);
    conditionAccessibleLabel(*remove, ui::text("Remove Condition"));
    remove->set_tooltip_text(ui::text("Remove Condition"));
    // The handler holds its own reference to the model and does not use the row, so the call does
    // not depend on the row's members.
    remove->signal_clicked().connect([model = model_] { model->remove(); });

    heading_ = Gtk::make_managed<ConditionHeading>(*field_, *operator_, *remove);
    append(*heading_);
    value_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    value_->set_name("conditionValue");
    append(*value_);
    // Comes last because it uses the operator drop-down and the value box, which are still empty
    // at this point and get their contents here.
    refresh();
}

// Brings the row in line with the model. The field is shown first, then the operator list that
// belongs to it, then the chosen operator, and finally the value editor.
void ConditionEditorView::refresh() {
    refreshing_ = true;
    const catalog::CollectionCondition condition = model_->condition();
    const auto offered = offeredFields();
    const auto found = std::find(offered.begin(), offered.end(), condition.field);
    // For a field that is not offered, find returns the end, whose distance is the number of
    // offered fields. With 12 of them that is position 12, the unsupported entry the constructor
    // added.
    field_->set_selected(static_cast<guint>(found - offered.begin()));
    // Has to come before the operator is selected, as a new list resets the drop-down's selection.
    // It also has to run while refreshing_ is set, or that reset would be stored as a choice of
    // operator.
    if (shownField_ != condition.field) rebuildOperators();
    const auto ops = model_->operators();
    const auto op = std::find(ops.begin(), ops.end(), condition.op);
    if (op != ops.end()) operator_->set_selected(static_cast<guint>(op - ops.begin()));
    // The flag can be cleared before the value editor is built: the handlers there do not test it,
    // and are connected only after their widgets have been filled.
    refreshing_ = false;
    rebuildValueEditor();
}

// The labels depend on the field as well as on the operator. Their order must stay that of the
// model's operators(), since refresh() and the selection handler translate between position and
// operator by it.
void ConditionEditorView::rebuildOperators() {
    const catalog::CollectionCondition condition = model_->condition();
    std::vector<DropDownChoice> choices;
    for (const Operator op : model_->operators()) choices.push_back({operatorLabel(op, condition.field), {}});
    std::vector<Glib::ustring> texts;
    for (const DropDownChoice& choice : choices) texts.emplace_back(choice.text);
    operator_->set_model(Gtk::StringList::create(texts));
    shownField_ = condition.field;
}

void ConditionEditorView::rebuildValueEditor() {
    const catalog::CollectionCondition condition = model_->condition();
    const ValueEditor editor = model_->valueEditor();
    // The field is part of the key, so moving between two fields that share a kind of editor still
    // rebuilds it with the new field's value.
    const std::pair<Field, ValueEditor> key{condition.field, editor};
    // Keeping the widgets matters while someone types: rebuilding an entry would lose its focus
    // and cursor.
    if (shownEditor_ == key) {
        // The same editor: only the texts that follow the number change in place.
        if (editor == ValueEditor::progress)
            if (auto* label = dynamic_cast<Gtk::Label*>(value_->get_last_child()))
                ui::setPlainText(*label, model_->progressLabel());
        return;
    }
    shownEditor_ = key;
    while (Gtk::Widget* child = value_->get_first_child()) value_->remove(*child);
    // Hiding the empty box also removes the row's spacing of 8 above it, so a condition without a
    // value takes only the height of its heading.
    value_->set_visible(editor != ValueEditor::none);
    // The handlers below capture this shared pointer and not the row, so the model lives at least
    // as long as the widgets that write to it. The widgets they capture as raw pointers sit in the
    // same value box.
    auto model = model_;
    switch (editor) {
        case ValueEditor::none: break;
        case ValueEditor::text: {
            auto* entry = Gtk::make_managed<Gtk::Entry>();
            entry->set_name("conditionText");
            entry->set_placeholder_text(ui::text("Text"));
            conditionAccessibleLabel(*entry, ui::text("Text"));
            entry->set_hexpand(true);
            // Filled before the handler is connected, so showing the stored text does not write it
            // back. The other editors keep the same order.
            entry->set_text(condition.text);
            entry->signal_changed().connect([model, entry] { model->setText(entry->get_text()); });
            value_->append(*entry);
            break;
        }
        case ValueEditor::tag: {
            const std::vector<catalog::BookTag> tags = model_->tags();
            // Position 0 is the prompt, so tag i sits at position i + 1. With three tags the
            // second is shown at 2, and picking 2 reads tags[1].
            std::vector<DropDownChoice> choices{{ui::text("Choose a Tag"), {}}};
            for (const catalog::BookTag& tag : tags)
                choices.push_back({tag.name, [tag]() -> Gtk::Widget* { return Gtk::make_managed<TagLabel>(tag); }});
            auto* picker = makeChoiceDropDown(std::move(choices));
            picker->set_name("conditionTag");
            // Stays at the prompt when the condition has no tag or names one that is not in the
            // list.
            guint selected = 0;
            for (std::size_t i = 0; i < tags.size(); ++i)
                if (condition.tagID == tags[i].id) selected = static_cast<guint>(i + 1);
            picker->set_selected(selected);
            // The handler keeps its own copy of the list the menu was built from, so a position
            // still means the same tag if the model's tags change later. Position 0 or one past
            // the end clears the tag.
            picker->property_selected().signal_changed().connect([model, picker, tags] {
                const guint at = picker->get_selected();
                model->setTagID(at == 0 || at > tags.size() ? std::nullopt : std::optional<UUID>(tags[at - 1].id));
            });
            value_->append(*conditionTitled(ui::text("Tag"), *picker));
            break;
        }
        case ValueEditor::kind: {
            std::vector<DropDownChoice> choices;
            for (const catalog::BookKind kind : allBookKinds)
                choices.push_back(symbolChoice(kindTitle(kind), kindSymbol(kind)));
            auto* picker = makeChoiceDropDown(std::move(choices));
            picker->set_name("conditionKind");
            // A condition without a kind is shown as PDF. As the handler is not connected yet,
            // this does not write a kind into the condition.
            const auto at =
                std::find(allBookKinds.begin(), allBookKinds.end(), condition.kind.value_or(catalog::BookKind::pdf));
            picker->set_selected(static_cast<guint>(at - allBookKinds.begin()));
            picker->property_selected().signal_changed().connect([model, picker] {
                const guint selected = picker->get_selected();
                if (selected < allBookKinds.size()) model->setKind(allBookKinds[selected]);
            });
            value_->append(*conditionTitled(ui::text("File Type"), *picker));
            break;
        }
        case ValueEditor::format: {
            const auto& formats = catalog::RawValues<catalog::BookFormat>::texts;
            std::vector<DropDownChoice> choices;
            // The position in the menu is the enum's numeric value, both here and in the two casts
            // below. That holds only while texts has one entry per format, in enum order from 0.
            for (std::size_t i = 0; i < formats.size(); ++i)
                choices.push_back({std::string(catalog::displayName(static_cast<catalog::BookFormat>(i))), {}});
            auto* picker = makeChoiceDropDown(std::move(choices));
            picker->set_name("conditionFormat");
            picker->set_selected(static_cast<guint>(condition.format.value_or(catalog::BookFormat::pdf)));
            picker->property_selected().signal_changed().connect([model, picker] {
                const guint selected = picker->get_selected();
                if (selected < catalog::RawValues<catalog::BookFormat>::texts.size())
                    model->setFormat(static_cast<catalog::BookFormat>(selected));
            });
            value_->append(*conditionTitled(ui::text("File Format"), *picker));
            break;
        }
        case ValueEditor::rating: {
            // The picker reads the number through the first function each time, so a refresh shows
            // what the model really stored. The extra click handler is connected to run after the
            // ordinary ones, when the press has already been passed on.
            auto* stars = Gtk::make_managed<shell::RatingPicker>(shell::RatingPickerModel(
                [model] { return model->condition().number; }, [model](std::int64_t n) { model->setRating(n); }));
            stars->set_name("conditionRating");
            // The picker shows what was stored (a press on the set star stores 1, not 0).
            for (Gtk::Widget* star = stars->get_first_child(); star; star = star->get_next_sibling())
                if (auto* button = dynamic_cast<Gtk::Button*>(star))
                    button->signal_clicked().connect([stars] { stars->refresh(); }, true);
            value_->append(*stars);
            break;
        }
        case ValueEditor::amount:
        case ValueEditor::pages: {
            const bool amount = editor == ValueEditor::amount;
            auto* entry = Gtk::make_managed<Gtk::Entry>();
            entry->set_name(amount ? "conditionAmount" : "conditionPages");
            conditionAccessibleLabel(*entry, ui::text(amount ? "Amount" : "Pages"));
            entry->set_width_chars(amount ? 5 : 7);
            entry->set_max_width_chars(amount ? 5 : 7);
            entry->set_size_request(amount ? 80 : 100, -1);
            entry->set_text(formatLocalizedInteger(condition.number));
            // Every change goes to the model as typed, and the entry is not rewritten meanwhile,
            // so half-typed numbers are not disturbed. Pressing Enter replaces the text with the
            // stored number, which passes through this handler once more.
            entry->signal_changed().connect([model, entry, amount] {
                if (amount)
                    model->setAmountText(std::string(entry->get_text()));
                else
                    model->setPagesText(std::string(entry->get_text()));
            });
            // Leaving the field shows the number as stored (1 for a typed 0, say).
            entry->signal_activate().connect(
                [model, entry] { entry->set_text(formatLocalizedInteger(model->condition().number)); });
            value_->append(*entry);
            if (amount) {
                std::vector<DropDownChoice> units;
                for (const TimeUnit unit : allTimeUnits) units.push_back({unitLabel(unit), {}});
                auto* picker = makeChoiceDropDown(std::move(units));
                picker->set_name("conditionUnit");
                conditionAccessibleLabel(*picker, ui::text("Unit"));
                // The enum value serves as the position here while the handler reads the unit from
                // allTimeUnits, so that array has to list the units in enum order.
                picker->set_selected(static_cast<guint>(condition.unit));
                picker->property_selected().signal_changed().connect([model, picker] {
                    const guint selected = picker->get_selected();
                    if (selected < allTimeUnits.size()) model->setUnit(allTimeUnits[selected]);
                });
                value_->append(*picker);
            } else {
                auto* pages = Gtk::make_managed<Gtk::Label>(ui::text("pages"));
                pages->add_css_class("dim-label");
                value_->append(*pages);
            }
            break;
        }
        case ValueEditor::date: {
            auto* button = Gtk::make_managed<Gtk::MenuButton>();
            button->set_name("conditionDate");
            auto* calendar = Gtk::make_managed<Gtk::Calendar>();
            const auto zone = conditionTimeZone(model_->calendar());
            // Dates count seconds from the start of 2001 in UTC, GLib from 1970. A stored 0
            // becomes 978307200, midnight of 1 January 2001 in UTC, which a zone five hours behind
            // shows as 31 December 2000.
            const auto shown = [zone](Date date) {
                return Glib::DateTime::create_now_utc(
                           static_cast<gint64>(date.secondsSinceReferenceDate + conditionUnixOffset))
                    .to_timezone(zone);
            };
            const Glib::DateTime day = shown(condition.date);
            // Selected before the handler is connected: otherwise merely opening the editor could
            // replace the stored moment with the midnight of its day.
            calendar->select_day(day);
            button->set_label(day.format("%x"));
            auto* popover = Gtk::make_managed<Gtk::Popover>();
            popover->set_child(*calendar);
            button->set_popover(*popover);
            calendar->signal_day_selected().connect([model, calendar, button, zone] {
                const Glib::DateTime picked = calendar->get_date();
                // Only year, month and day are taken from the calendar widget; the moment stored
                // is midnight of that day in the condition's zone. For 15 March 2024 in UTC that
                // is 1710460800 - 978307200 = 732153600, and 3600 less in a zone one hour ahead.
                const Glib::DateTime start = Glib::DateTime::create(zone, picked.get_year(), picked.get_month(),
                                                                    picked.get_day_of_month(), 0, 0, 0);
                model->setDate(Date(static_cast<double>(start.to_unix()) - conditionUnixOffset));
                button->set_label(start.format("%x"));
            });
            value_->append(*conditionTitled(ui::text("Date"), *button));
            break;
        }
        case ValueEditor::progress: {
            auto* less = Gtk::make_managed<Gtk::Button>();
            less->set_icon_name("list-remove-symbolic");
            less->set_name("progressLess");
            auto* more = Gtk::make_managed<Gtk::Button>();
            more->set_icon_name("list-add-symbolic");
            more->set_name("progressMore");
            auto* stepper = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
            stepper->set_name("conditionProgress");
            stepper->add_css_class("linked");
            stepper->append(*less);
            stepper->append(*more);
            auto* label = Gtk::make_managed<Gtk::Label>();
            label->set_name("progressLabel");
            ui::setPlainText(*label, model_->progressLabel());
            // Steps do not go through refresh(), so each press calls this itself to renew the
            // label and to disable the button whose next step the model would not allow.
            const auto update = [model, label, less, more] {
                ui::setPlainText(*label, model->progressLabel());
                less->set_sensitive(model->canStepProgress(-1));
                more->set_sensitive(model->canStepProgress(1));
            };
            update();
            less->signal_clicked().connect([model, update] {
                model->stepProgress(-1);
                update();
            });
            more->signal_clicked().connect([model, update] {
                model->stepProgress(1);
                update();
            });
            value_->append(*stepper);
            // The label has to remain the last child: rebuildValueEditor() looks it up by that
            // place when it renews the text without rebuilding.
            value_->append(*label);
            break;
        }
        case ValueEditor::collection: {
            const std::vector<catalog::Shelf> offered = model_->offeredCollections();
            std::vector<DropDownChoice> choices{{ui::text("Choose a Collection"), {}}};
            for (const catalog::Shelf& shelf : offered)
                choices.push_back({shelf.title, [shelf]() -> Gtk::Widget* {
                                       // The widget is made when the menu asks for it, possibly
                                       // long after this loop, which is why the function holds its
                                       // own copy of the shelf.
                                       return Gtk::make_managed<CollectionLabel>(CollectionLabelModel{shelf, false});
                                   }});
            auto* picker = makeChoiceDropDown(std::move(choices));
            picker->set_name("conditionCollection");
            guint selected = 0;
            for (std::size_t i = 0; i < offered.size(); ++i)
                if (condition.shelfID == offered[i].id) selected = static_cast<guint>(i + 1);
            picker->set_selected(selected);
            // Works as for tags: position 0 is the prompt and clears the collection, and position
            // n means offered[n - 1] in the captured copy.
            picker->property_selected().signal_changed().connect([model, picker, offered] {
                const guint at = picker->get_selected();
                model->setShelfID(at == 0 || at > offered.size() ? std::nullopt
                                                                 : std::optional<UUID>(offered[at - 1].id));
            });
            value_->append(*conditionTitled(ui::text("Collection"), *picker));
            break;
        }
    }
}

}  // namespace quillary::library_views
