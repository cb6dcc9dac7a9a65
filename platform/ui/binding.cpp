#include "platform/ui/binding.h"

namespace quillary::ui {

namespace {
struct HeldSubscription : sigc::notifiable {
    explicit HeldSubscription(Subscription s) : subscription(std::move(s)) {}
    Subscription subscription;
};
}  // namespace

void keepWithWidget(Gtk::Widget& widget, Subscription subscription) {
    // Ends with the C++ wrapper, which goes first when GTK destroys the widget, so an observer never
    // reaches a widget that is gone.
    auto* held = new HeldSubscription(std::move(subscription));
    widget.add_destroy_notify_callback(held,
                                       [](sigc::notifiable* data) { delete static_cast<HeldSubscription*>(data); });
}

}  // namespace quillary::ui
