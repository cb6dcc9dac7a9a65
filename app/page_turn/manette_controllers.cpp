/*
 * Wraps libmanette devices as ControllerDevice objects and turns their button and hat signals into
 * calls of the handler set for each button. The source creates its monitor on first use, adds the
 * devices already present, then follows the connect and disconnect signals. Key and hat events are
 * translated by two functions that need no device, and both end in ManetteController::changed. The
 * signals carry raw pointers to these objects, so the destructors disconnect them before anything
 * is released.
 */
#include "app/page_turn/manette_controllers.h"

#include <libmanette.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>

#include "base/log.h"

namespace quillary::page_turn {

namespace {

constexpr log::Domain manetteLog("page_turn");

// The result indexes handlers_ unchecked, so the enum's values must start at 0 and stay below the
// size of allControllerButtons.
std::size_t manetteButtonIndex(ControllerButton button) { return static_cast<std::size_t>(button); }

// One connected device and the handlers for its buttons. It holds a reference to the device and
// registers its own address with the device's signals, so it can be neither copied nor moved.
class ManetteController final : public ControllerDevice {
public:
    explicit ManetteController(ManetteDevice* device) : device_(MANETTE_DEVICE(g_object_ref(device))) {
        pressID_ = g_signal_connect(device_, "button-press-event", G_CALLBACK(&ManetteController::onPress), this);
        releaseID_ = g_signal_connect(device_, "button-release-event", G_CALLBACK(&ManetteController::onRelease), this);
        hatID_ = g_signal_connect(device_, "hat-axis-event", G_CALLBACK(&ManetteController::onHat), this);
    }
    ~ManetteController() override {
        // Disconnecting comes before the unref: the handlers point at this object, and the device
        // may be freed with the last reference.
        for (gulong id : {pressID_, releaseID_, hatID_}) g_signal_handler_disconnect(device_, id);
        g_object_unref(device_);
    }
    ManetteController(const ManetteController&) = delete;
    ManetteController& operator=(const ManetteController&) = delete;

    ManetteDevice* device() const { return device_; }

    // Each pad direction counts as present through its own key or through its hat axis, and one
    // axis stands for both of its directions. The key codes here must match
    // controllerButtonOfKeyCode, or a button would be offered whose events never arrive, or the
    // reverse.
    bool hasButton(ControllerButton button) const override {
        const auto key = [&](unsigned code) { return manette_device_has_input(device_, EV_KEY, code) != FALSE; };
        const auto hat = [&](unsigned axis) { return manette_device_has_input(device_, EV_ABS, axis) != FALSE; };
        switch (button) {
            case ControllerButton::padLeft: return key(BTN_DPAD_LEFT) || hat(ABS_HAT0X);
            case ControllerButton::padRight: return key(BTN_DPAD_RIGHT) || hat(ABS_HAT0X);
            case ControllerButton::padUp: return key(BTN_DPAD_UP) || hat(ABS_HAT0Y);
            case ControllerButton::padDown: return key(BTN_DPAD_DOWN) || hat(ABS_HAT0Y);
            case ControllerButton::south: return key(BTN_SOUTH);
            case ControllerButton::east: return key(BTN_EAST);
            case ControllerButton::west: return key(BTN_WEST);
            case ControllerButton::start: return key(BTN_START);
            case ControllerButton::select: return key(BTN_SELECT);
        }
        return false;
    }

    void setPressedChangedHandler(ControllerButton button, PressedChanged handler) override {
        // A handler for a button the device lacks is dropped silently. Otherwise the new handler
        // replaces the old one, and an empty one stops the calls.
        if (!hasButton(button)) return;
        handlers_[manetteButtonIndex(button)] = std::move(handler);
    }

private:
    void changed(ControllerButton button, bool pressed) {
        // A copy: the handler may configure the controller again.
        const PressedChanged handler = handlers_[manetteButtonIndex(button)];
        if (handler) handler(pressed);
    }
    static void keyChanged(ManetteController* self, const ManetteEvent* event, bool pressed) {
        guint16 code = 0;
        // Events without a button code end here, and codes with no ControllerButton end at the
        // next test.
        if (!manette_event_get_button(event, &code)) return;
        if (const auto button = controllerButtonOfKeyCode(code)) self->changed(*button, pressed);
    }
    static void onPress(ManetteDevice*, ManetteEvent* event, gpointer self) {
        keyChanged(static_cast<ManetteController*>(self), event, true);
    }
    static void onRelease(ManetteDevice*, ManetteEvent* event, gpointer self) {
        keyChanged(static_cast<ManetteController*>(self), event, false);
    }
    // A hat event tells only where the axis is now, so the releases and presses are worked out
    // against the position kept from the event before.
    static void onHat(ManetteDevice*, ManetteEvent* event, gpointer data) {
        auto* self = static_cast<ManetteController*>(data);
        guint16 axis = 0;
        gint8 value = 0;
        if (!manette_event_get_hat(event, &axis, &value)) return;
        if (axis != ABS_HAT0X && axis != ABS_HAT0Y) return;
        const bool vertical = axis == ABS_HAT0Y;
        const int to = std::clamp<int>(value, -1, 1);
        // The new position is stored before any handler runs. If the horizontal axis jumps from -1
        // to 1, the handlers hear padLeft released, then padRight pressed.
        const int from = std::exchange(self->hat_[vertical ? 1 : 0], to);
        for (const auto& [button, pressed] : padChangesOfHatAxis(vertical, from, to)) self->changed(button, pressed);
    }

    // A counted reference, taken in the constructor and given back in the destructor.
    ManetteDevice* device_;
    gulong pressID_ = 0;
    gulong releaseID_ = 0;
    gulong hatID_ = 0;
    std::array<PressedChanged, allControllerButtons.size()> handlers_;
    // The last position of the horizontal axis, then of the vertical one; both are taken to be
    // centred at first.
    std::array<int, 2> hat_{0, 0};
};

// Owns the monitor, one ManetteController for each connected device, and the list of connection
// observers. Everything starts with start(), which both public methods call first.
class ManetteControllerSource final : public ControllerSource {
public:
    ManetteControllerSource() = default;
    ~ManetteControllerSource() override {
        // Without a monitor no signal was connected and no controller added. Otherwise the
        // monitor's signals go first, so neither callback can run while the controllers are
        // cleared.
        if (!monitor_) return;
        g_signal_handler_disconnect(monitor_, connectedID_);
        g_signal_handler_disconnect(monitor_, disconnectedID_);
        controllers_.clear();
        g_object_unref(monitor_);
    }
    ManetteControllerSource(const ManetteControllerSource&) = delete;
    ManetteControllerSource& operator=(const ManetteControllerSource&) = delete;

    // The pointers are borrowed: each is valid until its device disconnects or the source is
    // destroyed. Controllers are held through unique_ptr, so adding more does not move them.
    std::vector<ControllerDevice*> controllers() override {
        start();
        std::vector<ControllerDevice*> devices;
        for (const auto& controller : controllers_) devices.push_back(controller.get());
        return devices;
    }

    Subscription observeConnections(std::function<void(ControllerDevice&)> connected) override {
        // Devices found by this first scan are not announced to the observer; a caller gets those
        // from controllers().
        start();
        const std::uint64_t id = ++lastObserver_;
        observers_.emplace_back(id, std::move(connected));
        // The subscription may outlive the source: alive_ goes with it, the lock then fails and
        // nothing is erased. Ids are not reused, so an old subscription cannot remove a newer
        // observer.
        auto alive = std::weak_ptr<ManetteControllerSource*>(alive_);
        return Subscription([alive, id] {
            if (auto source = alive.lock())
                std::erase_if((*source)->observers_, [id](const auto& observer) { return observer.first == id; });
        });
    }

private:
    void start() {
        // The monitor doubles as the mark that the scan and the signal connections are done.
        if (monitor_) return;
        monitor_ = manette_monitor_new();
        ManetteMonitorIter* devices = manette_monitor_iterate(monitor_);
        ManetteDevice* device = nullptr;
        while (manette_monitor_iter_next(devices, &device)) add(device);
        manette_monitor_iter_free(devices);
        connectedID_ =
            g_signal_connect(monitor_, "device-connected", G_CALLBACK(&ManetteControllerSource::onConnected), this);
        disconnectedID_ = g_signal_connect(monitor_, "device-disconnected",
                                           G_CALLBACK(&ManetteControllerSource::onDisconnected), this);
    }
    // Gives the controller of a device, making one only if it is new, so a device met both in the
    // scan and by signal does not get two sets of handlers.
    ManetteController* add(ManetteDevice* device) {
        for (const auto& known : controllers_) {
            if (known->device() == device) return known.get();
        }
        // The name is checked for null because the log field gets an empty text in that case.
        log::debug(manetteLog, "A game controller is connected",
                   {log::field("CONTROLLER", manette_device_get_name(device) ? manette_device_get_name(device) : "")});
        controllers_.push_back(std::make_unique<ManetteController>(device));
        return controllers_.back().get();
    }
    static void onConnected(ManetteMonitor*, ManetteDevice* device, gpointer data) {
        auto* self = static_cast<ManetteControllerSource*>(data);
        ManetteController* controller = self->add(device);
        // Copies: an observer may end its own subscription.
        const auto observers = self->observers_;
        // As the loop runs over the copy, an observer removed during this round is still called in
        // it.
        for (const auto& [id, observer] : observers) observer(*controller);
    }
    static void onDisconnected(ManetteMonitor*, ManetteDevice* device, gpointer data) {
        auto* self = static_cast<ManetteControllerSource*>(data);
        // Erasing the controller disconnects its signals and drops its device reference. Observers
        // are not told, and pointers handed out earlier for this device are invalid from here on.
        std::erase_if(self->controllers_, [device](const auto& controller) { return controller->device() == device; });
    }

    ManetteMonitor* monitor_ = nullptr;
    gulong connectedID_ = 0;
    gulong disconnectedID_ = 0;
    std::vector<std::unique_ptr<ManetteController>> controllers_;
    // Each observer with the id its subscription uses to remove it.
    std::vector<std::pair<std::uint64_t, std::function<void(ControllerDevice&)>>> observers_;
    std::uint64_t lastObserver_ = 0;
    std::shared_ptr<ManetteControllerSource*> alive_ = std::make_shared<ManetteControllerSource*>(this);
};

}  // namespace

std::unique_ptr<ControllerSource> makeManetteControllerSource() { return std::make_unique<ManetteControllerSource>(); }

// Codes outside the list, such as BTN_NORTH, give no button, and keyChanged then ignores the
// event.
std::optional<ControllerButton> controllerButtonOfKeyCode(unsigned code) {
    switch (code) {
        case BTN_DPAD_LEFT: return ControllerButton::padLeft;
        case BTN_DPAD_RIGHT: return ControllerButton::padRight;
        case BTN_DPAD_UP: return ControllerButton::padUp;
        case BTN_DPAD_DOWN: return ControllerButton::padDown;
        case BTN_SOUTH: return ControllerButton::south;
        case BTN_EAST: return ControllerButton::east;
        case BTN_WEST: return ControllerButton::west;
        case BTN_START: return ControllerButton::start;
        case BTN_SELECT: return ControllerButton::select;
        default: return std::nullopt;
    }
}

// A negative side is left or up, a positive one right or down. The release comes before the press,
// so opposite directions are never both held: horizontally, -1 to 1 gives padLeft false, then
// padRight true, while 0 to 1 gives only padRight true.
std::vector<std::pair<ControllerButton, bool>> padChangesOfHatAxis(bool vertical, int from, int to) {
    const auto buttonAt = [vertical](int side) {
        if (vertical) return side < 0 ? ControllerButton::padUp : ControllerButton::padDown;
        return side < 0 ? ControllerButton::padLeft : ControllerButton::padRight;
    };
    // Larger values count as one step to their side, so a move from 3 to 1 is no change.
    from = std::clamp(from, -1, 1);
    to = std::clamp(to, -1, 1);
    std::vector<std::pair<ControllerButton, bool>> changes;
    if (from == to) return changes;
    if (from != 0) changes.emplace_back(buttonAt(from), false);
    if (to != 0) changes.emplace_back(buttonAt(to), true);
    return changes;
}

}  // namespace quillary::page_turn
