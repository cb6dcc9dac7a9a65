/*
 * Checks the names of the rendered page files and the text layout chosen per book, which is kept
 * as a dictionary in the settings under one key. Reading is tested as a whole map and for a single
 * book, and the two treat bad values differently. Storing changes one book's entry and must keep
 * the others, even when two threads store at the same moment. The fixture gives each test its own
 * settings file, so no choices carry over.
 */
#include "app/document_import/document_pages/document_pages.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "app/document_import/tests/test_support.h"
#include "base/json.h"

namespace quillary::document_import {
namespace {

using catalog::BookFormat;
using layout::TextLayoutPolicy;
using testing::TemporaryFolder;

TEST(DocumentPagesTest, FileNamesByFormatAndTextLayout) {
    EXPECT_EQ(DocumentPages::fileName(BookFormat::pptx, TextLayoutPolicy::preserveLayout), "presentation-v3.pdf");
    EXPECT_EQ(DocumentPages::fileName(BookFormat::pptx, TextLayoutPolicy::fitTextToLayout),
              "presentation-v3-shrink.pdf");
    EXPECT_EQ(DocumentPages::fileName(BookFormat::pptx, TextLayoutPolicy::fitLayoutToText),
              "presentation-v3-expand.pdf");
    // The text layout changes the file name for pptx alone; the other formats have one file
    // whatever the policy.
    for (TextLayoutPolicy policy : layout::allTextLayoutPolicies) {
        EXPECT_EQ(DocumentPages::fileName(BookFormat::ppt, policy), "slides-v2.pdf");
        EXPECT_EQ(DocumentPages::fileName(BookFormat::docx, policy), "pages.pdf");
        EXPECT_EQ(DocumentPages::fileName(BookFormat::doc, policy), "pages.pdf");
    }
    // The list holds more names than fileName gives above. Vectors compare in order, so a name
    // added or moved in knownFileNames must be placed the same way here.
    const std::vector<std::string> known = {
        "slides.pdf",          "slides-v2.pdf",
        "pages.pdf",           "presentation.pdf",
        "presentation-preserve.pdf", "presentation-shrink.pdf",
        "presentation-expand.pdf",   "presentation-v2.pdf",
        "presentation-v2-preserve.pdf", "presentation-v2-shrink.pdf",
        "presentation-v2-expand.pdf",   "presentation-v3.pdf",
        "presentation-v3-shrink.pdf",   "presentation-v3-expand.pdf",
    };
    EXPECT_EQ(DocumentPages::knownFileNames(), known);
}

class TextLayoutsTest : public ::testing::Test {
protected:
    TemporaryFolder folder_;
    // Must stay below folder_: members are built in the order of declaration, and the path needs
    // the folder. On the way out the settings go first.
    UserDefaults defaults_{folder_.path() / "settings.json"};
    const UUID first_ = UUID::random();
    const UUID second_ = UUID::random();
    const UUID third_ = UUID::random();
    const UUID fourth_ = UUID::random();
};

TEST_F(TextLayoutsTest, FiveEntriesOfWhichThreeAreKept) {
    // Two entries are dropped: one whose key is no UUID, and one whose value, stretch, is no known
    // policy. Each loses only itself. An explicit preserve is kept when read, although storing
    // never writes it.
    defaults_.set(DocumentPages::textLayoutsKey, Json{
                                                     {first_.uuidString(), "shrink"},
                                                     {second_.uuidString(), "expand"},
                                                     {third_.uuidString(), "preserve"},
                                                     {"not a book", "shrink"},
                                                     {fourth_.uuidString(), "stretch"},
                                                 });
    EXPECT_EQ(DocumentPages::storedTextLayouts(defaults_), (std::map<UUID, TextLayoutPolicy>{
                                                               {first_, TextLayoutPolicy::fitTextToLayout},
                                                               {second_, TextLayoutPolicy::fitLayoutToText},
                                                               {third_, TextLayoutPolicy::preserveLayout},
                                                           }));
    EXPECT_EQ(DocumentPages::storedTextLayout(first_, defaults_), TextLayoutPolicy::fitTextToLayout);
    EXPECT_EQ(DocumentPages::storedTextLayout(second_, defaults_), TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(DocumentPages::storedTextLayout(third_, defaults_), TextLayoutPolicy::preserveLayout);
    // An unknown value and a book without an entry both read as preserveLayout, so the caller
    // cannot tell them apart.
    EXPECT_EQ(DocumentPages::storedTextLayout(fourth_, defaults_), TextLayoutPolicy::preserveLayout);
    EXPECT_EQ(DocumentPages::storedTextLayout(UUID::random(), defaults_), TextLayoutPolicy::preserveLayout);
}

TEST_F(TextLayoutsTest, OneValueThatIsNoTextEmptiesTheMapButNotTheSingleReads) {
    // A number among the values is treated more strictly than an unknown word: the whole map comes
    // back empty. The single read looks at its own entry, so the first book still has its choice.
    defaults_.set(DocumentPages::textLayoutsKey, Json{{first_.uuidString(), "shrink"}, {second_.uuidString(), 3}});
    EXPECT_TRUE(DocumentPages::storedTextLayouts(defaults_).empty());
    EXPECT_EQ(DocumentPages::storedTextLayout(first_, defaults_), TextLayoutPolicy::fitTextToLayout);
    EXPECT_EQ(DocumentPages::storedTextLayout(second_, defaults_), TextLayoutPolicy::preserveLayout);

    defaults_.set(DocumentPages::textLayoutsKey, "shrink");
    EXPECT_TRUE(DocumentPages::storedTextLayouts(defaults_).empty());
    EXPECT_EQ(DocumentPages::storedTextLayout(first_, defaults_), TextLayoutPolicy::preserveLayout);
}

TEST_F(TextLayoutsTest, StoringWritesShrinkOrExpandAndPreserveRemovesTheEntry) {
    DocumentPages::storeTextLayout(TextLayoutPolicy::fitTextToLayout, first_, defaults_);
    DocumentPages::storeTextLayout(TextLayoutPolicy::fitLayoutToText, second_, defaults_);
    EXPECT_EQ(defaults_.value(DocumentPages::textLayoutsKey),
              (Json{{first_.uuidString(), "shrink"}, {second_.uuidString(), "expand"}}));

    DocumentPages::storeTextLayout(TextLayoutPolicy::preserveLayout, first_, defaults_);
    EXPECT_EQ(defaults_.value(DocumentPages::textLayoutsKey), (Json{{second_.uuidString(), "expand"}}));
    DocumentPages::storeTextLayout(TextLayoutPolicy::preserveLayout, second_, defaults_);
    // Removing the last entry leaves an empty dictionary under the key, not a missing setting.
    EXPECT_EQ(defaults_.value(DocumentPages::textLayoutsKey), Json::object());

    // Entries of other kinds in the dictionary stay as they are; a setting of another type is replaced.
    defaults_.set(DocumentPages::textLayoutsKey, Json{{"other", 7}});
    // The entry is added to the raw dictionary. Going through storedTextLayouts would lose the
    // foreign entry, and the number in it would empty the map of every other choice as well.
    DocumentPages::storeTextLayout(TextLayoutPolicy::fitLayoutToText, third_, defaults_);
    EXPECT_EQ(defaults_.value(DocumentPages::textLayoutsKey), (Json{{"other", 7}, {third_.uuidString(), "expand"}}));
    defaults_.set(DocumentPages::textLayoutsKey, "garbage");
    DocumentPages::storeTextLayout(TextLayoutPolicy::fitTextToLayout, third_, defaults_);
    EXPECT_EQ(defaults_.value(DocumentPages::textLayoutsKey), (Json{{third_.uuidString(), "shrink"}}));
}

TEST_F(TextLayoutsTest, TwoBooksChosenAtOnceFromTwoThreadsBothSurvive) {
    // The threads store in lock step, so each pair of choices meets head on.
    constexpr int rounds = 12;
    std::vector<UUID> books;
    for (int i = 0; i < 2 * rounds; ++i) books.push_back(UUID::random());
    // Both threads wait here before each round, so neither can finish its stores before the other
    // begins.
    std::barrier together(2);
    // The offset splits the 24 books between the threads: 0 takes the even places, 1 the odd ones.
    // No book is stored twice, so an entry missing at the end was overwritten by the other thread.
    auto choose = [&](int offset, TextLayoutPolicy policy) {
        for (int i = 0; i < rounds; ++i) {
            together.arrive_and_wait();
            // Storing reads the dictionary, changes it and writes it back. Unless that is one
            // undivided step, both threads can start from the same dictionary and the later write
            // drops the earlier choice.
            DocumentPages::storeTextLayout(policy, books[2 * i + offset], defaults_);
        }
    };
    std::thread shrinking(choose, 0, TextLayoutPolicy::fitTextToLayout);
    std::thread expanding(choose, 1, TextLayoutPolicy::fitLayoutToText);
    shrinking.join();
    expanding.join();

    // Read through a new UserDefaults on the same file, so the check covers what was written to
    // disk and not just what defaults_ holds in memory.
    auto stored = DocumentPages::storedTextLayouts(UserDefaults(defaults_.file()));
    // The size is settled first because the map's operator[] below would quietly insert a default
    // policy for a missing book.
    ASSERT_EQ(stored.size(), books.size());
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(stored[books[2 * i]], TextLayoutPolicy::fitTextToLayout);
        EXPECT_EQ(stored[books[2 * i + 1]], TextLayoutPolicy::fitLayoutToText);
    }
}

}  // namespace
}  // namespace quillary::document_import
