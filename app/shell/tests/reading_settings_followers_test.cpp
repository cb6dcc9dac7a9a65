// The settings form's model over a real store, without a display: the shell's readers of the
// settings (a window setting and a listing) follow the switches the form writes, and an effect
// chosen in the form reaches the synced reader preferences.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library_store/library_store.h"
#include "app/page_turn/reading_settings_model.h"
#include "app/page_turn/reading_settings_view.h"
#include "app/shell/library_view.h"
#include "app/shell/listing/model/book_listing.h"
#include "app/shell/tests/shell_fixture.h"

namespace quillary::shell::reading_settings_followers_test {
namespace {

using ReadingSettingsFollowersTest = testing::ShellStoreFixture;

TEST_F(ReadingSettingsFollowersTest, AWindowSettingAndAListingFollowSwitchesWrittenByTheForm) {
    library_store::LibraryStore& store = loadedStore(catalog::Catalog());
    LibraryDefaults windows(defaults_);
    windows.follow(main_);
    std::vector<bool> beside;
    Subscription watching = windows.opensBesideList.observe([&](bool on) { beside.push_back(on); });
    BookListing listing(store, clock_, catalog::Calendar::inTimeZone("UTC"));
    BookListing other(store, clock_, catalog::Calendar::inTimeZone("UTC"));
    const std::uint64_t changesBefore = listing.changes.get();
    ASSERT_TRUE(listing.showsTags);

    page_turn::ReadingSettingsModel form(store.defaults(), store.mainExecutor(), nullptr);
    form.toggle(3) = true;   // "Open Books Beside the List"
    form.toggle(2) = false;  // "Show Tags in Library"
    // Told as jobs of the main executor.
    EXPECT_FALSE(windows.opensBesideList.get());
    EXPECT_TRUE(listing.showsTags);
    main_.runReady();
    EXPECT_TRUE(windows.opensBesideList.get());
    EXPECT_EQ(beside, std::vector<bool>{true});
    EXPECT_FALSE(listing.showsTags);
    EXPECT_FALSE(other.showsTags);
    EXPECT_GT(listing.changes.get(), changesBefore);

    // Back the other way, and the window setting's own write does not come back as a change.
    form.toggle(2) = true;
    windows.opensBesideList.set(false);
    main_.runReady();
    EXPECT_TRUE(listing.showsTags);
    EXPECT_FALSE(form.toggle(3).get());
    EXPECT_EQ(beside, (std::vector<bool>{true, false}));
}

TEST_F(ReadingSettingsFollowersTest, AnEffectChosenInTheFormReachesTheSyncedReaderPreferences) {
    library_store::LibraryStore& store = loadedStore(catalog::Catalog());
    const auto synced = [&store]() -> std::optional<std::string> {
        const auto& state = store.catalog().syncState;
        if (!state) return std::nullopt;
        const auto found = state->documents.get().find("preferences.reader");
        if (found == state->documents.get().end()) return std::nullopt;
        return found->second.decodedField<std::string>("pageTurnAnimation");
    };
    const std::optional<std::string> before = synced();
    std::unique_ptr<page_turn::ReadingSettingsLibrary> library = page_turn::storeReadingSettings(store);
    {
        page_turn::ReadingSettingsModel form(store.defaults(), store.mainExecutor(), library.get());
        main_.runReady();
        EXPECT_EQ(synced(), before);  // showing the form hands nothing on
        form.effectPicker().select(1);
        main_.runReady();
    }
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "slide");
    EXPECT_EQ(synced(), "slide");
}

}  // namespace
}  // namespace quillary::shell::reading_settings_followers_test
