/*
 * Ties a screen's page-turning actions to the time its content widget is mapped. The map and unmap
 * signals lead to show() and hide(), which register the actions and place the key shortcuts, or
 * take both away; shown_ keeps a repeated signal from doing so twice. A key press runs a shortcut
 * callback into turn(), which checks the focus, gets the step from readerKeyStep() and runs the
 * turn action as a job.
 */
#include "app/page_turn/reader_input.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <utility>

#include "base/async/job_now.h"

namespace quillary::page_turn {

namespace {

// The data of one shortcut's callback, freed with its action. It holds a bare pointer to the
// input, so the shortcuts must be removed before the input is destroyed.
struct ReaderKeyShortcut {
    ReaderInput* input;
    ReaderKey key;
};

}  // namespace

const char* readerKeyTrigger(ReaderKey key) {
    switch (key) {
        case ReaderKey::left: return "Left";
        case ReaderKey::right: return "Right";
        case ReaderKey::up: return "Up";
        case ReaderKey::down: return "Down";
        case ReaderKey::space: return "space";
        case ReaderKey::returnKey: return "Return";
        case ReaderKey::backSpace: return "BackSpace";
    }
    // Only a value outside the enumerators gets here.
    return "";
}

int readerKeyStep(ReaderKey key, catalog::ReadingDirection direction) {
    using catalog::ReadingArrow;
    using catalog::ReadingKeyPolicy;
    switch (key) {
        case ReaderKey::left: return ReadingKeyPolicy::pageStep(ReadingArrow::left, direction);
        case ReaderKey::right: return ReadingKeyPolicy::pageStep(ReadingArrow::right, direction);
        case ReaderKey::up: return ReadingKeyPolicy::pageStep(ReadingArrow::up, direction);
        case ReaderKey::down: return ReadingKeyPolicy::pageStep(ReadingArrow::down, direction);
        // These keys ignore the reading direction, unlike the arrows.
        case ReaderKey::space:
        case ReaderKey::returnKey: return +1;
        case ReaderKey::backSpace: return -1;
    }
    return 0;
}

ReaderInput::ReaderInput(Gtk::Widget& content, bool keys, ControllerActions actions, ControllerInput& input)
    : content_(content.gobj()), input_(input), keys_(keys), actions_(std::move(actions)) {
    g_object_weak_ref(G_OBJECT(content_), &ReaderInput::contentFinalized, this);
    mapID_ = g_signal_connect(content_, "map", G_CALLBACK(&ReaderInput::mapped), this);
    unmapID_ = g_signal_connect(content_, "unmap", G_CALLBACK(&ReaderInput::unmapped), this);
    // A widget that is already mapped sends no map signal for it, so the first show() has to come
    // from here.
    if (gtk_widget_get_mapped(content_)) show();
}

ReaderInput::~ReaderInput() {
    if (shown_) input_.unregisterScreen(token_);
    if (!content_) return;
    removeShortcuts();
    g_signal_handler_disconnect(content_, mapID_);
    g_signal_handler_disconnect(content_, unmapID_);
    g_object_weak_unref(G_OBJECT(content_), &ReaderInput::contentFinalized, this);
}

void ReaderInput::mapped(GtkWidget*, ReaderInput* self) { self->show(); }
void ReaderInput::unmapped(GtkWidget*, ReaderInput* self) { self->hide(); }

void ReaderInput::contentFinalized(void* data, GObject*) {
    auto* self = static_cast<ReaderInput*>(data);
    // The controller went with the widget.
    self->content_ = nullptr;
    // Cleared before hide(), so that removeShortcuts() finds nothing and does not touch a
    // controller that no longer exists.
    self->shortcuts_ = nullptr;
    self->hide();
}

void ReaderInput::update(bool keys, ControllerActions actions) {
    keys_ = keys;
    actions_ = std::move(actions);
    // While hidden, the new values are only stored; show() registers them at the next map.
    if (!shown_) return;
    placeShortcuts();
    input_.registerScreen(token_, actions_);
}

void ReaderInput::show() {
    if (shown_) return;
    shown_ = true;
    placeShortcuts();
    input_.registerScreen(token_, actions_);
}

void ReaderInput::hide() {
    if (!shown_) return;
    shown_ = false;
    removeShortcuts();
    input_.unregisterScreen(token_);
}

void ReaderInput::placeShortcuts() {
    const bool wanted = shown_ && content_ && keys_ && hasTurn(actions_);
    if (!wanted) {
        removeShortcuts();
        return;
    }
    // Installed shortcuts need no rebuilding for new actions, because turn() reads actions_ at
    // each key press.
    if (shortcuts_) return;
    GtkEventController* controller = gtk_shortcut_controller_new();
    // Managed, so that the window runs them while nothing has the focus too; in the capture phase,
    // as the window's own bindings take the arrows, space and Return (focus moves, activation)
    // before any bubbling shortcut. turn() leaves the keys to a focus outside the content.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_MANAGED);
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    gtk_event_controller_set_name(controller, "reader-keys");
    for (ReaderKey key : allReaderKeys) {
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(readerKeyTrigger(key));
        GtkShortcutAction* action = gtk_callback_action_new(
            +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                const auto* shortcut = static_cast<const ReaderKeyShortcut*>(data);
                return shortcut->input->turn(shortcut->key) ? TRUE : FALSE;
            },
            new ReaderKeyShortcut{this, key}, +[](gpointer data) { delete static_cast<ReaderKeyShortcut*>(data); });
        // The shortcut takes over the trigger and the action, and the controller takes over the
        // shortcut, so nothing is released here.
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), gtk_shortcut_new(trigger, action));
    }
    // The widget now owns the controller; shortcuts_ merely borrows it until removeShortcuts() or
    // the widget's end.
    gtk_widget_add_controller(content_, controller);
    shortcuts_ = controller;
}

void ReaderInput::removeShortcuts() {
    if (!shortcuts_) return;
    GtkEventController* controller = std::exchange(shortcuts_, nullptr);
    if (content_) gtk_widget_remove_controller(content_, controller);
}

bool ReaderInput::takesKeys() const {
    if (!content_) return false;
    GtkRoot* root = gtk_widget_get_root(content_);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    // A content in no window has no root and so no focus, which also counts as free to take the
    // keys.
    if (!focus || focus == GTK_WIDGET(root)) return true;
    // The keys of another part of the window (a listing beside the reader) stay its own, and text
    // fields keep theirs.
    if (focus != content_ && !gtk_widget_is_ancestor(focus, content_)) return false;
    // The focus of a GtkEntry is the GtkText inside it, which is itself editable, so this test
    // covers entries too.
    return !GTK_IS_EDITABLE(focus) && !GTK_IS_TEXT_VIEW(focus);
}

bool ReaderInput::turn(ReaderKey key) {
    // hasTurn() comes first because the turn action is dereferenced below. False lets the key
    // travel on to the window's other handlers.
    if (!hasTurn(actions_) || !takesKeys()) return false;
    // A copy: turning may update or end this input.
    const auto turn = *actions_.turn;
    const int step = readerKeyStep(key, actions_.direction);
    // The job borrows the two locals by reference and uses nothing of this object, which the turn
    // may already have ended.
    runAsJobNow(input_.mainExecutor(), [&] { turn(step); });
    return true;
}

}  // namespace quillary::page_turn
