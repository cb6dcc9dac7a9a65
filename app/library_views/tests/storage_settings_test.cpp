// The storage settings pane's model on the real store and real files: no section at 0, while
// loading or while importing; an orphan file's size; "Remove" and its measurement afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_views/model/storage_settings_model.h"
#include "platform/ui/model/byte_count.h"

namespace quillary::library_views {
namespace {

namespace fs = std::filesystem;
using library_store::LibraryStore;
using library_store::testing::bookUUID;
using library_store::testing::internals;
using library_store::testing::makeBook;

class StorageSettingsTest : public library_store::testing::StoreFixture {
protected:
    // The file of a book that another device deleted: no book of the catalog has its id.
    fs::path putOrphan(std::size_t size) {
        fs::create_directories(root_ / "Books");
        const fs::path orphan = root_ / "Books" / (bookUUID(500).uuidString() + ".pdf");
        std::ofstream(orphan, std::ios::binary) << std::string(size, 'x');
        return orphan;
    }
    LibraryStore& twoBookStore() {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2)};
        library.normalizeArrangements();
        for (const catalog::Book& book : library.books) putBookFile(book);
        return readyStore(library);
    }
    void settle(StorageSettingsModel& model) {
        main_.runUntil([&] { return !model.measuring(); });
        main_.runReady();
    }
};

TEST_F(StorageSettingsTest, NoSectionWithoutLeftoverFiles) {
    LibraryStore& store = twoBookStore();
    StorageSettingsModel model(store);
    model.start();
    settle(model);
    EXPECT_EQ(model.unusedSize().get(), 0);
    EXPECT_FALSE(model.showsSection());
}

TEST_F(StorageSettingsTest, AnOrphanFileShowsItsSizeAndRemoveHidesTheSection) {
    LibraryStore& store = twoBookStore();
    const fs::path orphan = putOrphan(4'200);
    StorageSettingsModel model(store);
    model.start();
    settle(model);
    // The space the file takes on disk.
    const std::int64_t measured = run(store.unusedFileSize());
    EXPECT_GE(measured, 4'200);
    EXPECT_EQ(model.unusedSize().get(), measured);
    EXPECT_TRUE(model.showsSection());
    EXPECT_EQ(model.sizeText(), ui::byteCountText(measured));
    EXPECT_EQ(StorageSettingsModel::sectionTitle(), "Storage");

    model.remove();
    main_.runUntil([&] { return model.unusedSize().get() == 0; });
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_FALSE(model.showsSection());
}

TEST_F(StorageSettingsTest, TwoQuickRemovalsBothEndMeasuringZero) {
    LibraryStore& store = twoBookStore();
    const fs::path orphan = putOrphan(100);
    StorageSettingsModel model(store);
    model.start();
    settle(model);
    ASSERT_GT(model.unusedSize().get(), 0);
    int measured = 0;
    Subscription counting = model.unusedSize().observe([&](const std::int64_t&) { ++measured; });
    model.remove();
    model.remove();
    main_.runUntil([&] { return main_.runReady() == 0 && !fs::exists(orphan); });
    main_.runReady();
    EXPECT_EQ(model.unusedSize().get(), 0);
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_EQ(measured, 1) << "the second measurement is 0 too and tells no one";
}

TEST_F(StorageSettingsTest, NothingWhileLoadingOrImportingAndMeasuredAgainWhenTheBooksChange) {
    catalog::Catalog library;
    library.books = {makeBook(1)};
    library.normalizeArrangements();
    putBookFile(library.books[0]);
    saveDirectly(library);
    putOrphan(300);
    LibraryStore& store = makeStore();
    StorageSettingsModel model(store);
    model.start();
    settle(model);
    EXPECT_FALSE(model.showsSection()) << "while loading";
    run(store.load());
    settle(model);
    EXPECT_GT(model.unusedSize().get(), 0) << "measured again: the load brought the books";

    internals(store).isImporting = true;
    onMain([&] {
        store.setCatalog([&] {
            catalog::Catalog more = store.catalog();
            more.books.push_back(makeBook(2));
            return more;
        }());
    });
    settle(model);
    EXPECT_EQ(model.unusedSize().get(), 0) << "while importing";
    internals(store).isImporting = false;
}

TEST_F(StorageSettingsTest, RemoveRunsToItsEndAfterThePaneHasGone) {
    LibraryStore& store = twoBookStore();
    const fs::path orphan = putOrphan(100);
    {
        StorageSettingsModel model(store);
        model.start();
        settle(model);
        model.remove();
    }
    main_.runUntil([&] { return !fs::exists(orphan); });
    main_.runReady();
    EXPECT_FALSE(fs::exists(orphan));
}

}  // namespace
}  // namespace quillary::library_views
