/*
 * Checks when, where and how often UserDefaults tells its observers of a change. The tests observe
 * a key with a callback and a ManualExecutor, write through the same UserDefaults, then run the
 * executor's queued jobs by hand. Because a callback waits for runReady, a test can look at the
 * state between the write and the call, or end the subscription in that gap. The observation lasts
 * as long as its Subscription object, which is why the tests keep it in a variable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/settings/user_defaults.h"

namespace quillary::user_defaults_changes_test {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty settings folder and an executor of its own. The folder is declared
// first because the settings path is built from it, and it is therefore destroyed last.
class UserDefaultsChangesTest : public ::testing::Test {
protected:
    test_support::TemporaryFolder temporary_{"quillary-settings-changes"};
    UserDefaults defaults_{temporary_.path() / "Quillary" / "settings.json"};
    ManualExecutor main_;
};

TEST_F(UserDefaultsChangesTest, AWriteFromAnotherThreadIsToldOnceAsAJobOfTheObserversExecutor) {
    std::vector<std::optional<bool>> seen;
    bool onMain = false;
    const std::thread::id mainThread = std::this_thread::get_id();
    Subscription subscription = defaults_.observe("libraryShowsTags", main_, [&] {
        onMain = main_.isCurrent() && std::this_thread::get_id() == mainThread;
        seen.push_back(defaults_.boolean("libraryShowsTags"));
    });
    std::thread writer([this] { defaults_.set("libraryShowsTags", false); });
    // Once joined, the write is complete and the writer can no longer touch seen, so the empty
    // check below is no race.
    writer.join();
    EXPECT_TRUE(seen.empty());  // nothing runs on the writer's thread
    main_.runReady();
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false}));
    EXPECT_TRUE(onMain);
    // Nothing may be left in the queue: one write makes one call, not one now and another later.
    main_.runReady();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(UserDefaultsChangesTest, AnObserverThatHasGoneIsNotCalledNotEvenForAQueuedChange) {
    int calls = 0;
    // Held by pointer so that the test can end the subscription at a chosen moment, between a
    // write and the run of its queued call.
    auto subscription = std::make_unique<Subscription>(defaults_.observe("pageTurnAnimation", main_, [&] { ++calls; }));
    defaults_.set("pageTurnAnimation", "slide");
    // The call for "slide" is already queued here, so the job itself has to notice that its
    // observer has gone. The write of "crossfade" then covers a change made after the end.
    subscription.reset();
    main_.runReady();
    defaults_.set("pageTurnAnimation", "crossfade");
    main_.runReady();
    EXPECT_EQ(calls, 0);
}

TEST_F(UserDefaultsChangesTest, OnlyChangesOfTheKeyTell) {
    // Written before observing, so that this change is not counted and the same value can be
    // written again below without being a change.
    defaults_.set("readerShowsThickness", true);
    int calls = 0;
    Subscription subscription = defaults_.observe("readerShowsThickness", main_, [&] { ++calls; });
    defaults_.set("readerShowsThickness", true);       // the value it holds
    defaults_.set("readerShowsPageIndicator", false);  // another key
    // Handing back the current value is no change either, although it goes through update.
    defaults_.update("readerShowsThickness", [](std::optional<Json> current) { return current; });
    defaults_.remove("absent");
    main_.runReady();
    EXPECT_EQ(calls, 0);
    // The order matters, as each write starts from what the one before left: true, false, 0,
    // absent, true. Every step is thus a real change.
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { defaults_.set("readerShowsThickness", false); },
             [&] { defaults_.set("readerShowsThickness", Json(0)); },  // another type is a change
             [&] { defaults_.remove("readerShowsThickness"); },
             [&] { defaults_.update("readerShowsThickness", [](std::optional<Json>) { return Json(true); }); },
         }) {
        // The queue is run after each write; several writes in a row would be told by a single
        // call and spoil the count.
        const int before = calls;
        write();
        main_.runReady();
        EXPECT_EQ(calls, before + 1);
    }
}

TEST_F(UserDefaultsChangesTest, AFailedWriteTellsNoOne) {
    // The settings folder is a plain file: no write can succeed.
    const fs::path blocked = temporary_.path() / "blocked";
    // The unnamed stream is closed at the end of the statement, so the plain file is in place
    // before the settings are opened beneath it.
    std::ofstream(blocked) << "not a folder";
    UserDefaults unwritable(blocked / "settings.json");
    int calls = 0;
    Subscription subscription = unwritable.observe("libraryShowsTags", main_, [&] { ++calls; });
    EXPECT_ANY_THROW(unwritable.set("libraryShowsTags", false));
    main_.runReady();
    EXPECT_EQ(calls, 0);
    // The value in memory must not run ahead of the file: after the failed write the key still
    // reads as absent.
    EXPECT_EQ(unwritable.boolean("libraryShowsTags"), std::nullopt);
}

TEST_F(UserDefaultsChangesTest, ChangesBeforeAQueuedCallRunsAreToldByThatCall) {
    std::vector<std::optional<std::string>> seen;
    // The callback reads the value when it runs, not when the write was made. Two writes before
    // one run therefore give the single entry "crossfade", and "slide" is not seen.
    Subscription subscription =
        defaults_.observe("pageTurnAnimation", main_, [&] { seen.push_back(defaults_.string("pageTurnAnimation")); });
    defaults_.set("pageTurnAnimation", "slide");
    defaults_.set("pageTurnAnimation", "crossfade");
    main_.runReady();
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"crossfade"}));
    // The earlier call has run, so this change queues a new one, and a removed key reads as
    // nullopt.
    defaults_.remove("pageTurnAnimation");
    main_.runReady();
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"crossfade", std::nullopt}));
}

TEST_F(UserDefaultsChangesTest, EachObserverHearsOnItsOwnExecutorAndMayWriteOrLeaveInItsCall) {
    ManualExecutor other;
    int first = 0;
    int second = 0;
    int onOther = 0;
    // Declared ahead of the callback so that the callback can capture it and empty it from inside.
    std::optional<Subscription> leaving;
    leaving = defaults_.observe("libraryShowsTags", main_, [&] {
        ++first;
        leaving.reset();  // ends itself inside its own call
    });
    // The counter ends the chain: the first call writes true, which queues a second call, and that
    // one writes nothing.
    Subscription writing = defaults_.observe("libraryShowsTags", main_, [&] {
        // A write inside a call is a change of its own, told by a call of its own.
        if (++second == 1) defaults_.set("libraryShowsTags", true);
    });
    Subscription elsewhere = defaults_.observe("libraryShowsTags", other, [&] { ++onOther; });
    defaults_.set("libraryShowsTags", false);
    main_.runReady();
    // One runReady also ran the call queued while it was working, so second reaches 2. The first
    // observer stays at 1, having left before the change to true could reach it.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(onOther, 0);
    other.runReady();
    EXPECT_EQ(onOther, 1);  // both changes told by the one call queued first
    EXPECT_EQ(defaults_.boolean("libraryShowsTags"), true);
}

}  // namespace
}  // namespace quillary::user_defaults_changes_test
