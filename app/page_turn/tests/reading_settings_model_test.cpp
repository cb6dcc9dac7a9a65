// The settings form's model over real settings files, with a library that records what it is
// handed, on the test's manual loop as the main executor.

#include "app/page_turn/reading_settings_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"

namespace quillary::page_turn::reading_settings_model_test {
namespace {

namespace fs = std::filesystem;
using Item = ReadingSettingsModel::Item;
using Kind = ReadingSettingsModel::Item::Kind;
using Pane = ReadingSettingsModel::Pane;

class RecordingSettingsLibrary final : public ReadingSettingsLibrary {
public:
    void setSyncedPageTurnAnimation(std::string_view rawValue) override { synced.emplace_back(rawValue); }
    std::vector<std::string> synced;
};

class ReadingSettingsModelTest : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder_{"quillary-reading-settings"};
    fs::path file_ = folder_.path() / "Quillary" / "settings.json";
    UserDefaults defaults_{file_};
    ManualExecutor main_;
    RecordingSettingsLibrary library_;
};

TEST_F(ReadingSettingsModelTest, WithoutALibraryThePickerTheNoteAndFourSwitchesAt480By350) {
    ReadingSettingsModel model(defaults_, main_, nullptr);
    EXPECT_FALSE(model.hasLibrary());
    EXPECT_EQ(model.size(), (ReadingSettingsModel::Size{480, 350}));
    const std::vector<Item> expected = {
        {Kind::effectPicker, "Page Turn Effect"},
        {Kind::note, "Applies to all documents."},
        {Kind::toggle, "Show Book Thickness While Reading", "", 0},
        {Kind::toggle, "Show Page Position While Reading", "", 1},
        {Kind::toggle, "Show Tags in Library", "", 2},
        {Kind::toggle, "Open Books Beside the List", "Shows collections, the book list and the open book side by side.",
         3},
    };
    EXPECT_EQ(model.items(), expected);
}

TEST_F(ReadingSettingsModelTest, WithALibraryThePanesFollowAt480By840) {
    ReadingSettingsModel model(defaults_, main_, &library_);
    EXPECT_EQ(model.size(), (ReadingSettingsModel::Size{480, 840}));
    const std::vector<Item> items = model.items();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[5].kind, Kind::toggle);
    for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(items[i].kind, Kind::pane);
    EXPECT_EQ(items[6].pane, Pane::cloudSync);
    EXPECT_EQ(items[7].pane, Pane::storage);
    EXPECT_EQ(items[8].pane, Pane::agent);
}

TEST_F(ReadingSettingsModelTest, ShowingTheFormWritesNothingAndReadsTheDefaults) {
    {
        ReadingSettingsModel model(defaults_, main_, &library_);
        main_.runReady();
        EXPECT_EQ(model.animation.get(), "curl");
        EXPECT_EQ(model.effectPicker().selectedIndex(), 5u);  // the picker lists curl last
        const bool defaultsOn[] = {true, true, true, false};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(model.toggle(i).get(), defaultsOn[i]) << i;
    }
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(library_.synced.empty());

    // Stored values are shown as they are, and a text naming no effect reads as absent: the
    // default shows, and the stored text stays until the person chooses.
    defaults_.set("pageTurnAnimation", "Page Curl");
    defaults_.set("libraryShowsTags", false);
    defaults_.set("libraryOpensBesideList2", true);
    defaults_.set("readerShowsThickness", "yes");  // another type reads as the default
    ReadingSettingsModel model(defaults_, main_, &library_);
    main_.runReady();
    EXPECT_EQ(model.animation.get(), "curl");
    EXPECT_EQ(model.toggle(0).get(), true);
    EXPECT_EQ(model.toggle(2).get(), false);
    EXPECT_EQ(model.toggle(3).get(), true);
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "Page Curl");
    EXPECT_TRUE(library_.synced.empty());
}

TEST_F(ReadingSettingsModelTest, ChoosingAnEffectWritesItAndHandsItToTheLibraryOnce) {
    ReadingSettingsModel model(defaults_, main_, &library_);
    PageTurnEffectPickerModel& picker = model.effectPicker();
    picker.select(2);  // "Slide One Page"
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "slideOnePage");
    EXPECT_EQ(library_.synced, std::vector<std::string>{"slideOnePage"});
    // The write comes back as a change of the setting: read, not handed on again.
    main_.runReady();
    EXPECT_EQ(model.animation.get(), "slideOnePage");
    EXPECT_EQ(library_.synced, std::vector<std::string>{"slideOnePage"});
    // The same effect again, or a place beyond the list, changes nothing.
    picker.select(2);
    picker.select(6);
    main_.runReady();
    EXPECT_EQ(library_.synced, std::vector<std::string>{"slideOnePage"});

    // Without a library the choice is only stored.
    ReadingSettingsModel alone(defaults_, main_, nullptr);
    alone.effectPicker().select(0);
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "instant");
    main_.runReady();
    EXPECT_EQ(model.animation.get(), "instant");  // and the other form shows it
    EXPECT_EQ(library_.synced, std::vector<std::string>{"slideOnePage"});
}

TEST_F(ReadingSettingsModelTest, AChangeWrittenElsewhereShowsAsAJobOfTheMainExecutorAndIsNotHandedOn) {
    ReadingSettingsModel model(defaults_, main_, &library_);
    std::vector<std::string> shown;
    Subscription watching = model.animation.observe([&](const std::string& text) { shown.push_back(text); });
    std::thread elsewhere([this] {
        defaults_.set("pageTurnAnimation", "crossfade");
        defaults_.set("libraryShowsTags", false);
    });
    elsewhere.join();
    EXPECT_EQ(model.animation.get(), "curl");
    main_.runReady();
    EXPECT_EQ(shown, std::vector<std::string>{"crossfade"});
    EXPECT_EQ(model.effectPicker().selectedIndex(), 4u);
    EXPECT_FALSE(model.toggle(2).get());
    EXPECT_TRUE(library_.synced.empty());
    // Removed, or a text naming no effect: the default shows.
    defaults_.set("pageTurnAnimation", "Curl");
    main_.runReady();
    EXPECT_EQ(model.animation.get(), "curl");
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "Curl");
    EXPECT_TRUE(library_.synced.empty());
}

TEST_F(ReadingSettingsModelTest, SwitchesWriteTheirKeys) {
    ReadingSettingsModel model(defaults_, main_, &library_);
    const char* keys[] = {"readerShowsThickness", "readerShowsPageIndicator", "libraryShowsTags",
                          "libraryOpensBesideList2"};
    for (std::size_t i = 0; i < 4; ++i) {
        const bool flipped = !model.toggle(i).get();
        model.toggle(i) = flipped;
        EXPECT_EQ(defaults_.boolean(keys[i]), flipped) << keys[i];
    }
    main_.runReady();
    EXPECT_EQ(model.toggle(3).get(), true);
    EXPECT_TRUE(library_.synced.empty());
}

TEST_F(ReadingSettingsModelTest, AChoiceThatCannotBeStoredShowsTheStoredValueAgainAndSyncsNothing) {
    // The settings folder is a plain file: no write can succeed.
    std::ofstream(folder_.path() / "blocked") << "not a folder";
    UserDefaults unwritable(folder_.path() / "blocked" / "settings.json");
    ReadingSettingsModel model(unwritable, main_, &library_);
    model.effectPicker().select(1);
    EXPECT_EQ(model.animation.get(), "curl");
    model.toggle(2) = false;
    EXPECT_TRUE(model.toggle(2).get());
    EXPECT_TRUE(library_.synced.empty());
}

TEST(PageTurnEffectPickerTest, ListsTheEffectsInThePickersOrderWithTheirTitles) {
    const std::vector<PageTurnEffectPickerModel::Option> expected = {
        {PageTurnAnimation::instant, "Instant", "instant"},
        {PageTurnAnimation::slide, "Slide", "slide"},
        {PageTurnAnimation::slideOnePage, "Slide One Page", "slideOnePage"},
        {PageTurnAnimation::stackedSlide, "Stacked Slide", "stackedSlide"},
        {PageTurnAnimation::crossfade, "Crossfade", "crossfade"},
        {PageTurnAnimation::curl, "Page Curl", "curl"},
    };
    EXPECT_EQ(PageTurnEffectPickerModel::options(), expected);
    EXPECT_EQ(PageTurnEffectPickerModel::label(), "Page Turn Effect");
    Property<std::string> selection{"stackedSlide"};
    PageTurnEffectPickerModel picker(selection);
    EXPECT_EQ(picker.selectedIndex(), 3u);
    for (const char* unknown : {"Stacked Slide", "", "Curl"}) {
        selection = unknown;
        EXPECT_EQ(picker.selectedIndex(), std::nullopt) << unknown;
    }
    picker.select(4);
    EXPECT_EQ(selection.get(), "crossfade");
}

}  // namespace
}  // namespace quillary::page_turn::reading_settings_model_test
