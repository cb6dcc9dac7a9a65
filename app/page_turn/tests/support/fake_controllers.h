#pragma once

// Controllers that tests make, connect and press: a ControllerSource of fake devices with the
// buttons each is given. Presses call the handlers at once, as a device's own signal would.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/page_turn/controller_input.h"

namespace quillary::page_turn::testing {

class FakeController final : public ControllerDevice {
public:
    explicit FakeController(std::set<ControllerButton> buttons) : buttons_(std::move(buttons)) {}

    bool hasButton(ControllerButton button) const override { return buttons_.count(button) > 0; }
    void setPressedChangedHandler(ControllerButton button, PressedChanged handler) override {
        if (!hasButton(button)) return;
        ++handlersSet_;
        handlers_[index(button)] = std::move(handler);
    }

    void press(ControllerButton button) { change(button, true); }
    void release(ControllerButton button) { change(button, false); }
    // A press and its release.
    void click(ControllerButton button) {
        press(button);
        release(button);
    }
    bool hasHandler(ControllerButton button) const { return static_cast<bool>(handlers_[index(button)]); }
    int handlersSet() const { return handlersSet_; }

    // A full gamepad: the pad, A, B, X, start and select.
    static std::set<ControllerButton> gamepad() { return {allControllerButtons.begin(), allControllerButtons.end()}; }
    // A small one: the pad, A and X only.
    static std::set<ControllerButton> micro() {
        return {ControllerButton::padLeft, ControllerButton::padRight, ControllerButton::padUp,
                ControllerButton::padDown, ControllerButton::south,    ControllerButton::west};
    }

private:
    static std::size_t index(ControllerButton button) { return static_cast<std::size_t>(button); }
    void change(ControllerButton button, bool pressed) {
        const PressedChanged handler = handlers_[index(button)];
        if (handler) handler(pressed);
    }

    std::set<ControllerButton> buttons_;
    std::array<PressedChanged, allControllerButtons.size()> handlers_;
    int handlersSet_ = 0;
};

// Owns its controllers; the test keeps the pointers `connect` answers while the source lives.
class FakeControllerSource final : public ControllerSource {
public:
    struct Shared {
        std::vector<std::unique_ptr<FakeController>> controllers;
        std::vector<std::function<void(ControllerDevice&)>> observers;
        int observations = 0;
    };

    FakeControllerSource() : shared_(std::make_shared<Shared>()) {}
    // The state, for a test that hands the source itself to a ControllerInput.
    std::shared_ptr<Shared> shared() const { return shared_; }

    std::vector<ControllerDevice*> controllers() override {
        std::vector<ControllerDevice*> devices;
        for (const auto& controller : shared_->controllers) devices.push_back(controller.get());
        return devices;
    }
    Subscription observeConnections(std::function<void(ControllerDevice&)> connected) override {
        ++shared_->observations;
        shared_->observers.push_back(std::move(connected));
        const std::size_t slot = shared_->observers.size() - 1;
        std::weak_ptr<Shared> weak = shared_;
        return Subscription([weak, slot] {
            if (auto shared = weak.lock()) shared->observers[slot] = nullptr;
        });
    }

    // Connects a controller with these buttons and tells the observers, as the platform would.
    static FakeController& connect(Shared& shared, std::set<ControllerButton> buttons) {
        shared.controllers.push_back(std::make_unique<FakeController>(std::move(buttons)));
        FakeController& controller = *shared.controllers.back();
        const auto observers = shared.observers;
        for (const auto& observer : observers) {
            if (observer) observer(controller);
        }
        return controller;
    }
    // Adds a controller without telling anyone: one connected before anybody observed.
    static FakeController& connectQuietly(Shared& shared, std::set<ControllerButton> buttons) {
        shared.controllers.push_back(std::make_unique<FakeController>(std::move(buttons)));
        return *shared.controllers.back();
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quillary::page_turn::testing
