#include <gtest/gtest.h>
#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/async/glib_main_executor.h"
#include "core/sync_state/catalog_error.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Catalog;
using catalog::CatalogError;

Catalog withBooks(int count) {
    Catalog catalog;
    for (int n = 1; n <= count; ++n) catalog.books.push_back(makeBook(n));
    catalog.normalizeArrangements();
    catalog.openedBooks.emplace();
    catalog.syncState = catalog::LibrarySyncState::create();
    return catalog;
}

class PersistenceTest : public StoreFixture {
protected:
    CatalogPersistence persistence_{root_, main_};
};

TEST_F(PersistenceTest, WithoutADatabaseAWriteFailsAsNotLoaded) {
    try {
        run(persistence_.write(withBooks(1), 1));
        FAIL() << "written without a database";
    } catch (const CatalogError& error) {
        EXPECT_EQ(error, CatalogError::storage(0, "The library is not loaded."));
    }
    EXPECT_FALSE(fs::exists(root_));
    // An older revision than any written is dropped before the database is asked for.
    run(persistence_.write(withBooks(1), -1));
}

TEST_F(PersistenceTest, AnOlderRevisionArrivingLateIsDroppedWithoutError) {
    run(persistence_.open());
    run(persistence_.write(withBooks(3), 3));
    run(persistence_.write(withBooks(2), 2));
    run(persistence_.write(withBooks(1), 3));
    EXPECT_EQ(persistence_.savedRevision(), 3);
    EXPECT_EQ(loadDirectly().books.size(), 3u);
}

TEST_F(StoreFixture, TwoSavesWithoutAChangeWriteOnce) {
    LibraryStore& store = makeStore();
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    onMain([&] {
        store.modifyCatalog([](Catalog& catalog) { catalog.books.push_back(makeBook(1)); });
        internals(store).revision = store.revision().get() + 1;
    });
    run(store.save());
    onMain([&] { EXPECT_EQ(store.persistence().savedRevision(), 1); });
    const std::int64_t written = store.persistence().database()->rowsWritten();
    EXPECT_GT(written, 0);
    // The same revision again: dropped before the database is asked.
    onMain([&] { store.modifyCatalog([](Catalog& catalog) { catalog.books.push_back(makeBook(2)); }); });
    run(store.save());
    EXPECT_EQ(loadDirectly().books.size(), 1u);
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(StoreFixture, AFailedSaveShowsItsMessage) {
    LibraryStore& store = makeStore();
    run(store.load());
    onMain([&] {
        store.modifyCatalog([](Catalog& catalog) {
            catalog.books.push_back(makeBook(1));
            catalog.books.back().addedAt = Date(std::numeric_limits<double>::infinity());  // does not encode
        });
        internals(store).revision = 1;
    });
    run(store.save());
    EXPECT_EQ(store.errorMessage().get(), "Changes could not be saved. Please try again.");
    onMain([&] { EXPECT_EQ(store.persistence().savedRevision(), 0); });
}

// ---- The single-instance lock ----------------------------------------------------------------

// A child process that holds the library folder's lock until told to go.
class LockingChild {
public:
    explicit LockingChild(const fs::path& folder) {
        fs::create_directories(folder);
        int locked[2];
        int release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(locked[0]);
            ::close(release[1]);  // else the parent's close would never end the read below
            const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            char done = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(locked[1], &done, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = 0;
        held_ = ::read(locked[0], &answer, 1) == 1 && answer == 'y';
        ::close(locked[0]);
    }
    ~LockingChild() { exit(); }

    bool held() const { return held_; }
    void exit() {
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST_F(StoreFixture, ALibraryHeldByAnotherProcessFailsToLoadAndIsNotTouched) {
    LockingChild child(root_);
    ASSERT_TRUE(child.held());
    LibraryStore& store = makeStore();
    run(store.load());
    EXPECT_FALSE(store.isReady().get());
    EXPECT_TRUE(store.loadFailed().get());
    EXPECT_EQ(store.errorMessage().get(), "The library could not be loaded. Your saved files have been kept.");
    EXPECT_TRUE(fs::is_empty(root_));

    // The open itself names the reason.
    CatalogPersistence other(root_, main_);
    try {
        run(other.open());
        FAIL() << "opened a library held elsewhere";
    } catch (const CatalogError& error) {
        EXPECT_EQ(error, CatalogError::storage(SQLITE_BUSY, "The library is in use by another Quillary process."));
    }

    child.exit();
    run(store.load());
    EXPECT_TRUE(store.isReady().get());
    EXPECT_TRUE(fs::exists(root_ / "library.sqlite"));
}

TEST_F(StoreFixture, TheLockIsHeldWhileTheStoreLivesAndDropsWithIt) {
    LibraryStore& store = makeStore();
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    {
        LockingChild child(root_);
        EXPECT_FALSE(child.held());
    }
    store_.reset();
    LockingChild child(root_);
    EXPECT_TRUE(child.held());
}

TEST_F(StoreFixture, ClosingTheLibraryWritesWhatCameBeforeAndDropsTheLockWhileTheStoreLives) {
    LibraryStore& store = makeStore();
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    // A save started before the close is written before the lock goes.
    TaskHandle<void> saving;
    TaskHandle<void> closing;
    onMain([&] {
        store.modifyCatalog([](Catalog& catalog) { catalog.books.push_back(makeBook(1)); });
        internals(store).revision = store.revision().get() + 1;
        saving = spawn(main_, store.save());
        closing = spawn(main_, store.closeLibrary());
    });
    main_.runUntil([&] { return closing.isDone(); });
    closing.result();
    EXPECT_TRUE(saving.isDone());
    EXPECT_EQ(loadDirectly().books.size(), 1u);
    {
        LockingChild child(root_);
        EXPECT_TRUE(child.held());
    }
    // Nothing is written after it.
    onMain([&] {
        store.modifyCatalog([](Catalog& catalog) { catalog.books.push_back(makeBook(2)); });
        internals(store).revision = store.revision().get() + 1;
    });
    run(store.save());
    EXPECT_EQ(loadDirectly().books.size(), 1u);
}

// ---- The application's executors ---------------------------------------------------------------

Task<void> loadAndSaveAHundredTimes(LibraryStore& store, GMainLoop* loop, int& saves) {
    co_await store.load();
    for (int round = 1; round <= 100; ++round) {
        store.modifyCatalog([&](Catalog& catalog) { catalog.books.push_back(makeBook(round)); });
        internals(store).revision = store.revision().get() + 1;
        co_await store.save();
        ++saves;
    }
    g_main_loop_quit(loop);
}

gboolean stopWaiting(gpointer loop) {
    ADD_FAILURE() << "the main loop did not finish in time";
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

TEST(LibraryStoreThreadsTest, ALoadAndAHundredSavesRunOnTheGLibLoopAndThePersistenceThread) {
    test_support::TemporaryFolder folder("quillary-store-threads");
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    int saves = 0;
    std::optional<std::string> message;
    std::size_t books = 0;
    {
        GLibMainExecutor main(context);
        UserDefaults defaults(folder.path() / "settings.json");
        LibraryStore store(folder.path() / "Library", false, cloud_sync::CloudSyncScope(), {},
                           StoreEnvironment{main, defaults, std::make_shared<document_import::RecordingDocumentServices>()});
        auto handle = spawn(main, loadAndSaveAHundredTimes(store, loop, saves));
        GSource* guard = g_timeout_source_new_seconds(120);
        g_source_set_callback(guard, &stopWaiting, loop, nullptr);
        g_source_attach(guard, context);
        g_main_loop_run(loop);
        g_source_destroy(guard);
        g_source_unref(guard);
        EXPECT_TRUE(handle.isDone());
        message = store.errorMessage().get();
        books = store.catalog().books.size();
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    EXPECT_EQ(saves, 100);
    EXPECT_FALSE(message) << *message;
    EXPECT_EQ(books, 100u);
    catalog::CatalogDatabase database(folder.path() / "Library");
    EXPECT_EQ(database.load().books.size(), 100u);
}

}  // namespace
}  // namespace quillary::library_store::testing
