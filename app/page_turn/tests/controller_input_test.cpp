/*
 * Presses buttons on fake controllers and checks which function of which registered screen runs. A
 * button handler only queues a task on the manual executor, so nothing is recorded until a test
 * calls runReady, and the count that call returns shows how many tasks the presses made. When a
 * task runs, the command goes to the last screen in the input's list, whose direction and
 * functions decide the result. The first two tests need none of this: they check the plain tables
 * from button to command and from key code or hat value to button.
 */
#include "app/page_turn/controller_input.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <memory>
#include <string>
#include <vector>

#include "app/page_turn/manette_controllers.h"
#include "app/page_turn/tests/support/fake_controllers.h"
#include "base/async/manual_executor.h"

namespace quillary::page_turn::controller_input_test {
namespace {

using catalog::ReadingArrow;
using catalog::ReadingDirection;
using testing::FakeController;
using testing::FakeControllerSource;
using B = ControllerButton;

// n has to be a single digit: it is the twelfth digit of the UUID's last group, and the parsed
// result is dereferenced at once. screenToken(7) ends in 000000000107.
UUID screenToken(int n) { return *UUID::parse("00000000-0000-4000-8000-00000000010" + std::to_string(n)); }

TEST(ControllerCommands, EachButtonOnAFullAndASmallController) {
    using C = ControllerInput::Command;
    // The command expected from one button on a full gamepad and on a small controller; nullopt
    // means that the button has no command there.
    struct Row {
        ControllerButton button;
        std::optional<C> full;
        std::optional<C> micro;
    };
    // East and west trade places: previous is on east where there is one and moves to west on a
    // small controller, and south is next on both.
    const Row rows[] = {
        {B::padLeft, C::arrowCommand(ReadingArrow::left), C::arrowCommand(ReadingArrow::left)},
        {B::padRight, C::arrowCommand(ReadingArrow::right), C::arrowCommand(ReadingArrow::right)},
        {B::padUp, C::arrowCommand(ReadingArrow::up), C::arrowCommand(ReadingArrow::up)},
        {B::padDown, C::arrowCommand(ReadingArrow::down), C::arrowCommand(ReadingArrow::down)},
        {B::south, C::next(), C::next()},
        {B::east, C::previous(), std::nullopt},
        {B::west, std::nullopt, C::previous()},
        {B::start, C::start(), std::nullopt},
        {B::select, C::menu(), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ControllerInput::commandOf(row.button, true), row.full) << static_cast<int>(row.button);
        EXPECT_EQ(ControllerInput::commandOf(row.button, false), row.micro) << static_cast<int>(row.button);
    }
    // East, start or select, any one of them, makes a full gamepad.
    EXPECT_TRUE(ControllerInput::isFullGamepad(FakeController({B::south, B::east})));
    EXPECT_TRUE(ControllerInput::isFullGamepad(FakeController({B::south, B::start})));
    EXPECT_TRUE(ControllerInput::isFullGamepad(FakeController({B::select})));
    // The micro set has none of east, start and select, which is what makes it small.
    EXPECT_FALSE(ControllerInput::isFullGamepad(FakeController(FakeController::micro())));
}

TEST(ManetteInputs, KeyCodesAndHatMoves) {
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_SOUTH), B::south);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_EAST), B::east);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_WEST), B::west);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_START), B::start);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_SELECT), B::select);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_DPAD_LEFT), B::padLeft);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_DPAD_RIGHT), B::padRight);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_DPAD_UP), B::padUp);
    EXPECT_EQ(controllerButtonOfKeyCode(BTN_DPAD_DOWN), B::padDown);
    // Codes without a command give nullopt, including real gamepad buttons such as BTN_NORTH and
    // numbers at the ends of the 16-bit range.
    for (unsigned other :
         {unsigned{BTN_NORTH}, unsigned{BTN_MODE}, unsigned{BTN_TL}, unsigned{BTN_THUMBL}, 0u, 0xffffu})
        EXPECT_EQ(controllerButtonOfKeyCode(other), std::nullopt) << other;

    using Changes = std::vector<std::pair<ControllerButton, bool>>;
    // The arguments are whether the axis is vertical, the hat's previous value and its new one.
    // Negative is left or up, positive right or down, so 0 to -1 on the horizontal axis presses
    // left and -1 to 0 releases it.
    EXPECT_EQ(padChangesOfHatAxis(false, 0, -1), (Changes{{B::padLeft, true}}));
    EXPECT_EQ(padChangesOfHatAxis(false, -1, 0), (Changes{{B::padLeft, false}}));
    EXPECT_EQ(padChangesOfHatAxis(false, 0, 1), (Changes{{B::padRight, true}}));
    EXPECT_EQ(padChangesOfHatAxis(true, 0, -1), (Changes{{B::padUp, true}}));
    EXPECT_EQ(padChangesOfHatAxis(true, 1, 0), (Changes{{B::padDown, false}}));
    // Straight across: the one side lets go before the other is pressed.
    EXPECT_EQ(padChangesOfHatAxis(false, -1, 1), (Changes{{B::padLeft, false}, {B::padRight, true}}));
    // A repeated value is no change, so a hat that reports 1 twice doesn't press down a second
    // time.
    EXPECT_EQ(padChangesOfHatAxis(true, 1, 1), Changes{});
    // Values beyond the hat's range count as their side.
    EXPECT_EQ(padChangesOfHatAxis(true, 0, 127), (Changes{{B::padDown, true}}));
}

// A screen's actions that record what they were asked for.
struct RecordedScreen {
    // The steps in the order they were asked for: +1 for the next page, -1 for the previous one.
    std::vector<int> turns;
    int starts = 0;
    int menus = 0;

    // A flag set to false leaves that function empty, which is how a screen says it doesn't offer
    // the action. The functions hold this, so the RecordedScreen has to outlive every runReady
    // that may call them.
    ControllerActions actions(ReadingDirection direction = ReadingDirection::leftToRight, bool turning = true,
                              bool withStart = true, bool withMenu = true) {
        ControllerActions made;
        if (turning) made.turn = [this](int step) { turns.push_back(step); };
        made.direction = direction;
        if (withStart) made.start = [this] { ++starts; };
        if (withMenu) made.menu = [this] { ++menus; };
        return made;
    }
};

class ControllerInputTest : public ::testing::Test {
protected:
    ControllerInputTest() {
        // The shared state is taken before the source moves into the input; afterwards it is the
        // test's only way to connect controllers and to count observers.
        auto source = std::make_unique<FakeControllerSource>();
        controllers_ = source->shared();
        input_ = std::make_unique<ControllerInput>(main_, std::move(source));
    }

    FakeController& connect(std::set<ControllerButton> buttons = FakeController::gamepad()) {
        return FakeControllerSource::connect(*controllers_, std::move(buttons));
    }
    std::vector<UUID> tokens() const {
        std::vector<UUID> made;
        for (const auto& screen : input_->screens()) made.push_back(screen.token);
        return made;
    }

    // Declared before input_, so it is destroyed after it: the input is built on this executor and
    // must not outlive it.
    ManualExecutor main_;
    std::shared_ptr<FakeControllerSource::Shared> controllers_;
    std::unique_ptr<ControllerInput> input_;
};

TEST_F(ControllerInputTest, CommandsGoToTheScreenShownLastAndThenBackToTheOther) {
    RecordedScreen first;
    RecordedScreen second;
    FakeController& pad = connect();
    // The pad was connected before any screen registered; registering is what gives it its
    // handlers.
    input_->registerScreen(screenToken(1), first.actions());
    input_->registerScreen(screenToken(2), second.actions());
    EXPECT_EQ(tokens(), (std::vector<UUID>{screenToken(1), screenToken(2)}));

    pad.click(B::south);
    main_.runReady();
    EXPECT_EQ(second.turns, std::vector<int>{1});
    EXPECT_TRUE(first.turns.empty());

    // With the second screen gone the first is last in the list again, so east's -1 goes there and
    // second.turns keeps its single entry.
    input_->unregisterScreen(screenToken(2));
    pad.click(B::east);
    main_.runReady();
    EXPECT_EQ(first.turns, std::vector<int>{-1});
    EXPECT_EQ(second.turns, std::vector<int>{1});

    // Unregistering what is not registered changes nothing; with nobody left nothing runs.
    input_->unregisterScreen(screenToken(7));
    input_->unregisterScreen(screenToken(1));
    EXPECT_TRUE(input_->screens().empty());
    pad.click(B::south);
    pad.click(B::select);
    // Each click still queues its task, one for south and one for select. Both run, find no screen
    // and do nothing, so the count is 2 while the records stay as they were.
    EXPECT_EQ(main_.runReady(), 2u);
    EXPECT_EQ(first.turns, std::vector<int>{-1});
    EXPECT_EQ(first.menus, 0);
}

TEST_F(ControllerInputTest, RegisteringAgainKeepsThePlaceAndThePadFollowsTheNewDirection) {
    RecordedScreen reader;
    RecordedScreen other;
    FakeController& pad = connect();
    input_->registerScreen(screenToken(1), reader.actions(ReadingDirection::leftToRight));
    input_->registerScreen(screenToken(2), other.actions());
    // The same token replaces the actions in place instead of moving to the end. Screen 2
    // therefore stays last and would still get the commands, which is why it is unregistered
    // before the pad is tried.
    input_->registerScreen(screenToken(1), reader.actions(ReadingDirection::rightToLeft));
    EXPECT_EQ(tokens(), (std::vector<UUID>{screenToken(1), screenToken(2)}));
    EXPECT_EQ(input_->screens().front().actions.direction, ReadingDirection::rightToLeft);

    input_->unregisterScreen(screenToken(2));
    for (B button : {B::padLeft, B::padRight, B::padUp, B::padDown}) pad.click(button);
    main_.runReady();
    // Right to left swaps only the horizontal pair: left is +1 and right -1. Up stays -1 and down
    // +1, as they are for every direction tried here.
    EXPECT_EQ(reader.turns, (std::vector<int>{+1, -1, -1, +1}));

    // A vertical book steps as a left-to-right one.
    reader.turns.clear();
    input_->registerScreen(screenToken(1), reader.actions(ReadingDirection::vertical));
    for (B button : {B::padLeft, B::padRight, B::padUp, B::padDown}) pad.click(button);
    main_.runReady();
    EXPECT_EQ(reader.turns, (std::vector<int>{-1, +1, -1, +1}));
}

TEST_F(ControllerInputTest, AScreenWithoutTurnIgnoresPadAndFaceButtonsButOptionsRunsItsMenu) {
    RecordedScreen library;
    FakeController& pad = connect();
    // Neither turn nor start is given, only menu. South and east do have handlers on this full
    // gamepad, so their tasks run and have to cope with the missing function.
    input_->registerScreen(screenToken(1), library.actions(ReadingDirection::leftToRight, false, false, true));
    for (B button : {B::padLeft, B::padRight, B::padUp, B::padDown, B::south, B::east, B::west, B::start})
        pad.click(button);
    main_.runReady();
    EXPECT_EQ(library.menus, 0);
    pad.click(B::select);
    main_.runReady();
    EXPECT_EQ(library.menus, 1);
    EXPECT_TRUE(library.turns.empty());

    // A `turn` that holds no function counts as none.
    ControllerActions empty;
    // An empty std::function throws std::bad_function_call when called, so it has to be recognised
    // before the call. Registering under token 1 also replaces the library's actions.
    empty.turn = std::function<void(int)>();
    input_->registerScreen(screenToken(1), empty);
    pad.click(B::south);
    main_.runReady();
    EXPECT_TRUE(library.turns.empty());
}

TEST_F(ControllerInputTest, AHeldButtonTurnsOnePageInATaskAndItsReleaseNothing) {
    RecordedScreen reader;
    FakeController& pad = connect();
    input_->registerScreen(screenToken(1), reader.actions());
    pad.press(B::south);
    // The handler only starts the task; the page turns when the main executor runs it.
    EXPECT_TRUE(reader.turns.empty());
    EXPECT_EQ(main_.runReady(), 1u);
    EXPECT_EQ(reader.turns, std::vector<int>{1});
    // The release queues no task at all, so a click costs one turn and not two.
    pad.release(B::south);
    EXPECT_EQ(main_.runReady(), 0u);
    EXPECT_EQ(reader.turns, std::vector<int>{1});

    pad.press(B::start);
    pad.release(B::start);
    main_.runReady();
    EXPECT_EQ(reader.starts, 1);
}

TEST_F(ControllerInputTest, ASmallControllerTurnsWithPadAAndXAndHasNoStartOrMenu) {
    RecordedScreen reader;
    FakeController& micro = connect(FakeController::micro());
    input_->registerScreen(screenToken(1), reader.actions());
    for (B button : {B::padLeft, B::padRight, B::padUp, B::padDown, B::south, B::west}) {
        // The handlers show how the controller was configured: a button without a command on this
        // kind of controller gets none, so even clicking it below queues nothing.
        EXPECT_TRUE(micro.hasHandler(button)) << static_cast<int>(button);
        micro.click(button);
    }
    for (B button : {B::east, B::start, B::select}) {
        EXPECT_FALSE(micro.hasHandler(button)) << static_cast<int>(button);
        micro.click(button);
    }
    main_.runReady();
    // The first four are the pad's left, right, up and down, then south for next and west for
    // previous.
    EXPECT_EQ(reader.turns, (std::vector<int>{-1, +1, -1, +1, +1, -1}));
    EXPECT_EQ(reader.starts, 0);
    EXPECT_EQ(reader.menus, 0);

    // A full gamepad leaves X unused.
    FakeController& full = connect();
    EXPECT_FALSE(full.hasHandler(B::west));
    EXPECT_TRUE(full.hasHandler(B::east));
}

TEST_F(ControllerInputTest, ControllersConnectedLaterAreConfiguredByTheNotificationAlone) {
    RecordedScreen reader;
    // Connected without a notification and before any screen exists, so only the first
    // registration can find and configure it.
    FakeController& early = FakeControllerSource::connectQuietly(*controllers_, FakeController::gamepad());
    EXPECT_FALSE(input_->hasObserver());
    input_->registerScreen(screenToken(1), reader.actions());
    EXPECT_TRUE(input_->hasObserver());
    EXPECT_TRUE(early.hasHandler(B::south));

    // No registration follows this connection, so the handler that turns the page can only come
    // from the observer. West giving -1 also shows that it was configured as a small controller.
    FakeController& late = connect(FakeController::micro());
    late.click(B::west);
    main_.runReady();
    EXPECT_EQ(reader.turns, std::vector<int>{-1});

    // The observer is added once, and stays when every screen has gone.
    input_->registerScreen(screenToken(2), reader.actions());
    input_->unregisterScreen(screenToken(1));
    input_->unregisterScreen(screenToken(2));
    // Registering the second screen must not observe again; a second observer would configure each
    // new controller twice.
    EXPECT_EQ(controllers_->observations, 1);
    EXPECT_TRUE(input_->hasObserver());
}

TEST_F(ControllerInputTest, ConfiguringAgainReplacesTheHandlers) {
    RecordedScreen reader;
    FakeController& pad = connect();
    input_->registerScreen(screenToken(1), reader.actions());
    input_->registerScreen(screenToken(1), reader.actions());
    input_->configure(pad);
    // Another controller connecting configures every connected one again.
    connect(FakeController::micro());
    pad.click(B::south);
    main_.runReady();
    // If configuring added handlers instead of replacing them, this one click would queue several
    // tasks and turn several pages.
    EXPECT_EQ(reader.turns, std::vector<int>{1});
}

TEST_F(ControllerInputTest, ASubscriptionEndsItsOwnRegistrationOnly) {
    RecordedScreen window;
    RecordedScreen reader;
    Subscription first = input_->subscribe(screenToken(1), window.actions(ReadingDirection::leftToRight, false));
    Subscription other = input_->subscribe(screenToken(2), reader.actions());
    // The same screen registered again before its earlier subscription ends keeps its place, and
    // the earlier end leaves the later registration alone.
    Subscription again = input_->subscribe(screenToken(1), window.actions(ReadingDirection::rightToLeft, false));
    // Both subscriptions carry token 1, so the token alone can't tell whose registration this is.
    // The entry now belongs to the later one, and ending the first must leave it with its
    // right-to-left direction.
    first.reset();
    EXPECT_EQ(tokens(), (std::vector<UUID>{screenToken(1), screenToken(2)}));
    EXPECT_EQ(input_->screens().front().actions.direction, ReadingDirection::rightToLeft);
    other.reset();
    again.reset();
    EXPECT_TRUE(input_->screens().empty());
}

TEST_F(ControllerInputTest, APressWaitingWhenTheInputGoesDoesNothing) {
    RecordedScreen reader;
    FakeController& pad = connect();
    input_->registerScreen(screenToken(1), reader.actions());
    pad.press(B::south);
    input_.reset();
    // The queued task outlives the input and still counts as run, so it has to notice that the
    // input is gone before it touches a screen.
    EXPECT_EQ(main_.runReady(), 1u);
    EXPECT_TRUE(reader.turns.empty());
}

TEST_F(ControllerInputTest, AnActionMayUnregisterItsOwnScreen) {
    RecordedScreen other;
    FakeController& pad = connect();
    input_->registerScreen(screenToken(2), other.actions());
    int turned = 0;
    ControllerActions leaving;
    // The running function is the one registered under token 1, and it removes that entry and adds
    // another while it runs. The input must not rely on the stored entry or on a position in the
    // list during the call.
    leaving.turn = [&](int) {
        ++turned;
        input_->unregisterScreen(screenToken(1));
        input_->registerScreen(screenToken(3), ControllerActions{});
    };
    input_->registerScreen(screenToken(1), leaving);
    pad.click(B::south);
    main_.runReady();
    EXPECT_EQ(turned, 1);
    // Screen 1 is gone, and the one added during the call stands at the end, where it gets the
    // next command.
    EXPECT_EQ(tokens(), (std::vector<UUID>{screenToken(2), screenToken(3)}));
}

}  // namespace
}  // namespace quillary::page_turn::controller_input_test
