#include "app/shell/app_scenes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/tests/shell_fixture.h"
#include "base/async/thread_pool.h"

namespace quillary::shell::app_scenes_test {

using library_store::testing::internals;
namespace {

namespace fs = std::filesystem;
using testing::shellTestID;
using testing::shellTestShelf;

class AppScenesTest : public testing::ShellStoreFixture {
protected:
    catalog::Catalog syncedLibrary() {
        catalog::Catalog library;
        library.shelves.push_back(shellTestShelf(1, "Essays"));
        library.syncState = catalog::LibrarySyncState::create();
        library.syncState->enabled = true;
        library.syncState->accountID = "account";
        library.syncState->boundScopeID = cloud_sync::CloudSyncScope("Production").scopeID();
        return library;
    }
    bool libraryFileExists() const { return fs::exists(root_ / "library.sqlite"); }
};

TEST_F(AppScenesTest, HooksAreSetOnceInTheirOrderAndHoldTheStore) {
    AppHooks hooks;
    EXPECT_FALSE(hooks.remoteNotification());
    EXPECT_FALSE(hooks.openURLs());
    // Unset hooks are skipped without a word.
    deliverOpenedURLs(hooks, {*URL::fileURL("/tmp/a.pdf")});
    deliverRemoteNotification(hooks, main_);
    main_.runReady();

    auto store = makeStore();
    std::weak_ptr<library_store::LibraryStore> weak = store;
    {
        AppScenes scenes(store, main_, hooks);
        EXPECT_EQ(hooks.setOrder(),
                  (std::vector<std::string>{"remoteNotification", "openURLs", "intentLibrary", "scriptLibrary"}));
        EXPECT_EQ(hooks.intentLibrary(), store);
        EXPECT_EQ(hooks.scriptLibrary(), store);
        // Set once: a second initialiser on the same hooks is refused and changes nothing.
        EXPECT_THROW(AppScenes(makeStore(), main_, hooks), std::logic_error);
        EXPECT_EQ(hooks.intentLibrary(), store);
        EXPECT_EQ(hooks.setOrder().size(), 4u);
    }
    store.reset();
    store_.reset();
    EXPECT_FALSE(weak.expired());  // the hooks keep the store
}

TEST_F(AppScenesTest, OpenedFilesReachTheStoreWhichKeepsOnlyLocalFiles) {
    AppHooks hooks;
    AppScenes scenes(makeStore(), main_, hooks);
    const URL local = *URL::fileURL(folder_.path() / "a.pdf");
    onMain([&] { deliverOpenedURLs(hooks, {local, *URL::parse("https://example.com/b.pdf")}); });
    ASSERT_TRUE(store_->sharedImport().get());
    EXPECT_EQ(store_->sharedImport().get()->urls, std::vector<URL>{local});
}

TEST_F(AppScenesTest, APushBeforeTheLoadAwaitsTheLoadFirst) {
    saveLibrary(syncedLibrary());
    AppHooks hooks;
    AppScenes scenes(makeStore(true), main_, hooks);
    onMain([&] { deliverRemoteNotification(hooks, main_); });
    main_.runUntil([&] { return store_->isReady().get(); });
    main_.run();
    EXPECT_TRUE(store_->isReady().get());
    // No service was started, so the refresh does nothing.
    EXPECT_EQ(servicesMade_, 0);
    EXPECT_TRUE(cloud_->calls().empty());
}

// The phase rule on a real store: what each sequence of reported phases starts.
TEST_F(AppScenesTest, ScenePhaseTable) {
    using enum ScenePhase;
    struct PhaseCase {
        const char* name;
        bool loaded;                     // the store has loaded, with a change not yet written
        std::vector<ScenePhase> phases;  // as the windows report them; the first is the initial one
        int servicesMade;
        std::vector<std::string> cloudCalls;
        bool written;  // the change (or, before the load, any library file) is on disk afterwards
    };
    const std::vector<PhaseCase> cases = {
        {"the initial phase does nothing (active)", true, {active}, 0, {}, false},
        {"the initial phase does nothing (inactive)", true, {inactive}, 0, {}, false},
        {"active before the load starts nothing", false, {inactive, active}, 0, {}, false},
        {"inactive before the load writes nothing", false, {active, inactive}, 0, {}, false},
        {"background before the load writes nothing", false, {active, background}, 0, {}, false},
        {"active after the load starts sync", true, {inactive, active}, 1, {"start"}, false},
        {"inactive after the load saves", true, {active, inactive}, 0, {}, true},
        {"background after the load saves", true, {active, background}, 0, {}, true},
        {"the same phase again does nothing", true, {active, active}, 0, {}, false},
    };
    int round = 0;
    for (const PhaseCase& each : cases) {
        SCOPED_TRACE(each.name);
        root_ = folder_.path() / ("Library" + std::to_string(round++));
        servicesMade_ = 0;
        cloud_->clearCalls();
        if (each.loaded) {
            library_store::LibraryStore& store = loadedStore(syncedLibrary(), true);
            onMain([&] {
                store.modifyCatalog([](catalog::Catalog& library) { library.shelves[0].isFlagged = true; });
                internals(store).revision = store.revision().get() + 1;
            });
        } else {
            makeStore(true);
        }
        AppHooks hooks;
        AppScenes scenes(store_, main_, hooks);
        onMain([&] {
            for (ScenePhase phase : each.phases) scenes.phaseChanged(phase);
        });
        main_.run();
        for (const auto& task : scenes.phaseTasks()) EXPECT_TRUE(task.isDone());
        EXPECT_EQ(servicesMade_, each.servicesMade);
        EXPECT_EQ(cloud_->operations(), each.cloudCalls);
        if (each.loaded) {
            EXPECT_EQ(loadLibrary().shelves.at(0).isFlagged, each.written);
        } else {
            EXPECT_FALSE(libraryFileExists());
            EXPECT_FALSE(store_->isReady().get());
        }
        EXPECT_EQ(scenes.phase(), each.phases.back());
        if (internals(*store_).ruleClock) internals(*store_).ruleClock->cancel();
        main_.run();
    }
}

TEST_F(AppScenesTest, ASecondWindowsLoadReturnsAtOnce) {
    catalog::Catalog library;
    library.shelves.push_back(shellTestShelf(1, "Essays"));
    saveLibrary(library);
    AppHooks hooks;
    AppScenes scenes(makeStore(), main_, hooks);
    TaskHandle<void> first = scenes.windowLoad();
    runTo(first);
    ASSERT_TRUE(store_->isReady().get());
    // The library file gone: a second load that read anything would fail.
    fs::remove(root_ / "library.sqlite");
    TaskHandle<void> second = scenes.windowLoad();
    main_.runReady();
    EXPECT_TRUE(second.isDone());
    EXPECT_TRUE(store_->isReady().get());
    EXPECT_FALSE(store_->loadFailed().get());
    EXPECT_EQ(store_->catalog().shelves.size(), 1u);
}

TEST_F(AppScenesTest, QuittingSavesAndEndsOnlyAfterTheWriteInFlight) {
    catalog::Catalog library;
    library.shelves.push_back(shellTestShelf(1, "Essays"));
    library_store::LibraryStore& store = loadedStore(library);
    AppHooks hooks;
    AppScenes scenes(store_, main_, hooks);
    scenes.phaseChanged(ScenePhase::inactive);  // no window was ever active: quitting still saves
    TaskHandle<void> quitting;
    onMain([&] {
        store.setShelfFlagged(shellTestID(1001), true);  // its write starts in this turn
        quitting = scenes.quit();
    });
    EXPECT_FALSE(quitting.isDone());
    runTo(quitting);
    EXPECT_TRUE(loadLibrary().shelves.at(0).isFlagged);
    EXPECT_EQ(store.persistence().savedRevision(), store.revision().get());
}

TEST_F(AppScenesTest, QuittingEndsOnlyAfterThePreviewTrimInFlight) {
    // The file worker on a thread of its own, held while the person quits: a trim of the page
    // previews started just before must end before the process may (it reads and deletes files,
    // and hashes with a library that is torn down at exit).
    static ThreadPool* const workers = new ThreadPool(1);  // outlives whatever the store leaves on it
    saveLibrary(catalog::Catalog());
    store_ = std::make_shared<library_store::LibraryStore>(
        root_, false, cloud_sync::CloudSyncScope(),
        [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
        library_store::StoreEnvironment{main_, defaults_, services_, workers, &main_, &clock_,
                                        catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false});
    run(store_->load());
    ASSERT_TRUE(store_->isReady().get());
    AppHooks hooks;
    AppScenes scenes(store_, main_, hooks);

    auto held = std::make_shared<std::atomic<bool>>(true);
    workers->enqueue(Job::function([held] {
        while (*held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    struct LetGo {
        std::shared_ptr<std::atomic<bool>> held;
        ~LetGo() { *held = false; }
    } letGo{held};
    TaskHandle<void> quitting;
    onMain([&] {
        store_->prunePreviewsAfterReading();
        quitting = scenes.quit();
    });
    // Time enough for the save, which does not wait for the worker.
    for (int turn = 0; turn < 200 && !quitting.isDone(); ++turn) {
        main_.runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(quitting.isDone()) << "the trim has not run yet";
    *held = false;
    runTo(quitting);
}

}  // namespace
}  // namespace quillary::shell::app_scenes_test
