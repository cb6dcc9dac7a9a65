// The book tags section's model on the real store: toggles on the form's copy and the add step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/model/book_tags_section_model.h"
#include "core/catalog/catalog.h"

namespace quillary::library_views {
namespace {

using library_store::testing::bookUUID;
using library_store::testing::makeBook;

class BookTagsSectionTest : public library_store::testing::StoreFixture {
protected:
    library_store::LibraryStore& bookTagsStore() {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2)};
        library.tags = {catalog::BookTag::make(bookUUID(900), "Poetry"),
                        catalog::BookTag::make(bookUUID(901), "Essays")};
        library.books[0].tagIDs = {bookUUID(900)};
        return readyStore(library);
    }
    const catalog::Book& storedBook(library_store::LibraryStore& store, int n) {
        for (const catalog::Book& book : store.catalog().books)
            if (book.id == bookUUID(n)) return book;
        throw std::logic_error("no such book");
    }
};

TEST_F(BookTagsSectionTest, TogglesChangeOnlyTheCopy) {
    auto& store = bookTagsStore();
    Property<catalog::Book> copy(storedBook(store, 1));
    BookTagsSectionModel section(store, copy);
    auto toggles = section.toggles();
    ASSERT_EQ(toggles.size(), 2u);
    EXPECT_EQ(toggles[0].tag.name, "Essays");
    EXPECT_FALSE(toggles[0].on);
    EXPECT_EQ(toggles[1].tag.name, "Poetry");
    EXPECT_TRUE(toggles[1].on);
    const auto before = store.revision().get();
    section.setTag(bookUUID(901), true);
    section.setTag(bookUUID(900), false);
    EXPECT_EQ(copy.get().tagIDs, std::set<UUID>{bookUUID(901)});
    EXPECT_EQ(store.revision().get(), before) << "the form decides when the copy is stored";
    EXPECT_EQ(storedBook(store, 1).tagIDs, std::set<UUID>{bookUUID(900)});
}

// The add step for typed names: what the copy carries afterwards and what the library holds.
TEST_F(BookTagsSectionTest, AddStepTable) {
    struct Case {
        const char* typed;
        const char* switchedOn;  // the tag's name, null: nothing
        std::size_t tagsAfter;
    };
    const std::vector<Case> cases = {
        {"essays", "Essays", 2},                          // an existing name in another case: no new tag
        {"  ESSAYS ", "Essays", 2}, {"   ", nullptr, 2},  // spaces only create nothing
        {"\t\n", nullptr, 2},       {"", nullptr, 2},    {" Travel ", "Travel", 3},  // a new tag, stored cleaned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto& store = bookTagsStore();
        Property<catalog::Book> copy(storedBook(store, 2));
        BookTagsSectionModel section(store, copy);
        section.newTag = std::string(c.typed);
        section.submitNewTag();
        EXPECT_EQ(section.newTag.get(), "") << "the field empties in every case";
        EXPECT_EQ(store.catalog().tags.size(), c.tagsAfter);
        if (c.switchedOn) {
            const auto tag = store.catalog().tagNamed(c.switchedOn);
            ASSERT_TRUE(tag);
            EXPECT_EQ(tag->name, c.switchedOn);
            EXPECT_EQ(copy.get().tagIDs, std::set<UUID>{tag->id});
            bool shown = false;
            for (const auto& toggle : section.toggles())
                if (toggle.tag.id == tag->id) shown = toggle.on;
            EXPECT_TRUE(shown) << "its toggle shows on";
        } else {
            EXPECT_TRUE(copy.get().tagIDs.empty());
        }
        EXPECT_TRUE(storedBook(store, 2).tagIDs.empty()) << "membership waits for the form's save";
    }
}

TEST_F(BookTagsSectionTest, ATagCreatedThenTheFormCancelledStaysInTheLibrary) {
    auto& store = bookTagsStore();
    {
        Property<catalog::Book> copy(storedBook(store, 2));
        BookTagsSectionModel section(store, copy);
        section.newTag = std::string("Drafts");
        section.submitNewTag();
        EXPECT_EQ(copy.get().tagIDs.size(), 1u);
    }  // the form is cancelled: its copy and section go
    main_.runReady();
    ASSERT_TRUE(store.catalog().tagNamed("Drafts"));
    EXPECT_TRUE(storedBook(store, 2).tagIDs.empty());
    bool saved = false;
    for (const catalog::BookTag& tag : loadDirectly().tags) saved = saved || tag.name == "Drafts";
    EXPECT_TRUE(saved) << "written to the library file at once";
}

TEST_F(BookTagsSectionTest, ManageShowsTheSheet) {
    auto& store = bookTagsStore();
    Property<catalog::Book> copy(storedBook(store, 1));
    BookTagsSectionModel section(store, copy);
    EXPECT_FALSE(section.managing.get());
    section.manage();
    EXPECT_TRUE(section.managing.get());
}

}  // namespace
}  // namespace quillary::library_views
