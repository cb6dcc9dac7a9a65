// A gamepad made through the kernel's uinput, found by libmanette like a plugged-in one: its A
// button and its d-pad (hat 0) turn pages. Machines without /dev/uinput (most containers and CI)
// or without udev, through which libmanette finds devices, skip it.

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <tuple>
#include <vector>

#include "app/page_turn/controller_input.h"
#include "app/page_turn/manette_controllers.h"
#include "base/async/glib_main_executor.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::virtual_gamepad_test {
namespace {

class VirtualGamepad {
public:
    VirtualGamepad() {
        fd_ = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        bool made = ioctl(fd_, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd_, UI_SET_EVBIT, EV_ABS) == 0 &&
                    ioctl(fd_, UI_SET_EVBIT, EV_SYN) == 0;
        for (int key : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE})
            made = made && ioctl(fd_, UI_SET_KEYBIT, key) == 0;
        for (auto [axis, low, high] : {std::tuple{ABS_X, -32768, 32767}, std::tuple{ABS_Y, -32768, 32767},
                                       std::tuple{ABS_HAT0X, -1, 1}, std::tuple{ABS_HAT0Y, -1, 1}}) {
            uinput_abs_setup setup{};
            setup.code = static_cast<__u16>(axis);
            setup.absinfo.minimum = low;
            setup.absinfo.maximum = high;
            made = made && ioctl(fd_, UI_SET_ABSBIT, axis) == 0 && ioctl(fd_, UI_ABS_SETUP, &setup) == 0;
        }
        uinput_setup device{};
        device.id.bustype = BUS_USB;
        device.id.vendor = 0x51ab;
        device.id.product = 0x0100;
        device.id.version = 1;
        std::strncpy(device.name, "Quillary test gamepad", UINPUT_MAX_NAME_SIZE - 1);
        made = made && ioctl(fd_, UI_DEV_SETUP, &device) == 0 && ioctl(fd_, UI_DEV_CREATE) == 0;
        if (!made) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~VirtualGamepad() {
        if (fd_ < 0) return;
        ioctl(fd_, UI_DEV_DESTROY);
        ::close(fd_);
    }
    VirtualGamepad(const VirtualGamepad&) = delete;
    VirtualGamepad& operator=(const VirtualGamepad&) = delete;

    bool exists() const { return fd_ >= 0; }
    bool send(int type, int code, int value) {
        input_event event{};
        event.type = static_cast<__u16>(type);
        event.code = static_cast<__u16>(code);
        event.value = value;
        input_event sync{};
        sync.type = EV_SYN;
        sync.code = SYN_REPORT;
        return ::write(fd_, &event, sizeof event) == sizeof event && ::write(fd_, &sync, sizeof sync) == sizeof sync;
    }

private:
    int fd_ = -1;
};

TEST(VirtualGamepad, ItsAButtonAndItsPadTurnPagesThroughLibmanette) {
    if (::access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/uinput on this machine: the virtual gamepad cannot be made";
    if (!std::filesystem::exists("/run/udev/control"))
        GTEST_SKIP() << "udev is not running on this machine: libmanette finds no gamepad without it";
    ui::testing::useDisplay();

    VirtualGamepad gamepad;
    ASSERT_TRUE(gamepad.exists()) << "uinput refused the virtual gamepad: " << std::strerror(errno);
    GLibMainExecutor main;
    std::unique_ptr<ControllerSource> made = makeManetteControllerSource();
    ControllerSource& source = *made;
    ControllerInput input(main, std::move(made));

    std::vector<int> turns;
    ControllerActions actions;
    actions.turn = [&turns](int step) { turns.push_back(step); };
    actions.direction = catalog::ReadingDirection::rightToLeft;
    input.registerScreen(UUID::random(), actions);
    ASSERT_TRUE(ui::testing::runUntil([&] { return !source.controllers().empty(); }, std::chrono::seconds(20)))
        << "libmanette did not report the virtual gamepad";

    ASSERT_TRUE(gamepad.send(EV_KEY, BTN_SOUTH, 1));
    ASSERT_TRUE(gamepad.send(EV_KEY, BTN_SOUTH, 0));
    ASSERT_TRUE(ui::testing::runUntil([&] { return turns.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(turns, std::vector<int>{+1});

    // The pad's left in a right-to-left book turns forward; letting go of it does nothing.
    ASSERT_TRUE(gamepad.send(EV_ABS, ABS_HAT0X, -1));
    ASSERT_TRUE(gamepad.send(EV_ABS, ABS_HAT0X, 0));
    ASSERT_TRUE(gamepad.send(EV_KEY, BTN_EAST, 1));
    ASSERT_TRUE(gamepad.send(EV_KEY, BTN_EAST, 0));
    ASSERT_TRUE(ui::testing::runUntil([&] { return turns.size() == 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(turns, (std::vector<int>{+1, +1, -1}));
}

}  // namespace
}  // namespace quillary::page_turn::virtual_gamepad_test
