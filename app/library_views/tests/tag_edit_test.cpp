// The tag editor's model on the real store: the name rules, the footer, the button rule, the
// colour and what "Create" and "Save" store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/model/tag_edit_model.h"
#include "core/catalog/catalog.h"

namespace quillary::library_views {
namespace {

using library_store::testing::bookUUID;
using library_store::testing::makeBook;

const std::string tagEditHint =
    "Spaces inside a name are kept. Spaces, tabs and line breaks at either end are removed.";
const std::string tagEditTaken = "Another tag already has this name.";

class TagEditTest : public library_store::testing::StoreFixture {
protected:
    // Two tags stored in the order Poetry, Café; Poetry has a colour.
    library_store::LibraryStore& tagEditStore(bool withTags = true) {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2)};
        if (withTags) {
            library.tags = {catalog::BookTag::make(bookUUID(900), "Poetry", catalog::IconColor(0.8, 0.2, 0.1)),
                            catalog::BookTag::make(bookUUID(901), "Café")};
            library.books[0].tagIDs = {bookUUID(900)};
        }
        return readyStore(library);
    }
    std::optional<catalog::BookTag> storedTag(library_store::LibraryStore& store, const UUID& id) {
        for (const catalog::BookTag& tag : store.catalog().tags)
            if (tag.id == id) return tag;
        return std::nullopt;
    }
    const catalog::BookTag& poetry(library_store::LibraryStore& store) {
        for (const catalog::BookTag& tag : store.catalog().tags)
            if (tag.id == bookUUID(900)) return tag;
        throw std::logic_error("no Poetry");
    }
};

// nameIsTaken and the footer and button that follow from it, for a new tag and for Poetry itself.
TEST_F(TagEditTest, NameIsTakenTable) {
    struct Case {
        const char* typed;
        bool editingPoetry;  // false: a new tag
        bool taken;
    };
    const std::vector<Case> cases = {
        {"poetry", false, true},  // another case
        {"POETRY", false, true},
        {"\xEF\xBC\xB0oetry", false, true},                                                         // full-width Ｐ
        {"\xEF\xBD\x90\xEF\xBD\x8F\xEF\xBD\x85\xEF\xBD\x94\xEF\xBD\x92\xEF\xBD\x99", false, true},  // ｐｏｅｔｒｙ
        {"Cafe", false, false},    // without the stored accent
        {"Poétry", false, false},  // an added accent
        {"Poetry", true, false},   // the tag's own name
        {"POETRY", true, false},   // only its case changed
        {"  Poetry  ", true, false},
        {"café", true, true},  // another tag's name, edited from Poetry
        {"Novels", false, false},
    };
    auto& store = tagEditStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const TagEdit edit = c.editingPoetry ? TagEdit::existing(poetry(store)) : TagEdit::newTag();
        TagEditModel model(store, edit, [] {});
        model.setName(c.typed);
        EXPECT_EQ(model.nameIsTaken(), c.taken);
        EXPECT_EQ(model.canConfirm(), !c.taken);
        EXPECT_EQ(model.footer().text, c.taken ? tagEditTaken : tagEditHint);
        EXPECT_EQ(model.footer().warns, c.taken);
    }
}

TEST_F(TagEditTest, ALibraryWithoutTagsTakesNoName) {
    auto& store = tagEditStore(false);
    TagEditModel model(store, TagEdit::newTag(), [] {});
    for (const char* name : {"Poetry", "poetry", "Tag"}) {
        model.setName(name);
        EXPECT_FALSE(model.nameIsTaken()) << name;
        EXPECT_TRUE(model.canConfirm()) << name;
    }
}

// The cleaned name, the preview, the button and the footer for names typed into a new tag.
TEST_F(TagEditTest, NamesTable) {
    struct Case {
        const char* typed;
        const char* preview;
        const char* stored;  // null: "Create" disabled
    };
    const std::vector<Case> cases = {
        {"  Essays  ", "Essays", "Essays"},
        {"\tEssays\n", "Essays", "Essays"},
        {"Short  Stories", "Short  Stories", "Short  Stories"},  // two inner spaces stay
        {"   ", "Tag", nullptr},
        {"\t\t", "Tag", nullptr},
        {"\n\r\n", "Tag", nullptr},
        {" \t \n ", "Tag", nullptr},
        {"", "Tag", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto& store = tagEditStore();
        int dismissed = 0;
        TagEditModel model(store, TagEdit::newTag(), [&] { ++dismissed; });
        model.setName(c.typed);
        EXPECT_EQ(model.previewTag().name, c.preview);
        EXPECT_EQ(model.previewTag().id, model.draft().id);
        EXPECT_EQ(model.draft().name, c.typed) << "the draft keeps the text as typed";
        EXPECT_EQ(model.footer().text, tagEditHint) << "the hint, never the red message";
        EXPECT_FALSE(model.footer().warns);
        EXPECT_EQ(model.canConfirm(), c.stored != nullptr);
        if (!c.stored) continue;
        model.confirm();
        EXPECT_EQ(dismissed, 1);
        ASSERT_TRUE(store.catalog().tagNamed(c.stored)) << "stored as the cleaned name";
        EXPECT_EQ(store.catalog().tagNamed(c.stored)->name, c.stored);
    }
}

TEST_F(TagEditTest, ACreatedTagNeverCarriesTheDraftsID) {
    auto& store = tagEditStore();
    int dismissed = 0;
    const TagEdit edit = TagEdit::newTag();
    TagEditModel model(store, edit, [&] { ++dismissed; });
    EXPECT_EQ(model.title(), "New Tag");
    EXPECT_EQ(model.confirmTitle(), "Create");
    model.setName("Essays");
    model.setColor(catalog::IconColor(0.1, 0.5, 0.9));
    const auto before = store.revision().get();
    model.confirm();
    EXPECT_EQ(dismissed, 1) << "the sheet closes after Create";
    EXPECT_GT(store.revision().get(), before);
    const auto created = store.catalog().tagNamed("Essays");
    ASSERT_TRUE(created);
    EXPECT_NE(created->id, edit.tag.id);
    EXPECT_EQ(created->color, catalog::IconColor(0.1, 0.5, 0.9));
    EXPECT_FALSE(storedTag(store, edit.tag.id));
}

// Reached only when the catalog changes under an open editor: the store answers the matching tag
// and leaves it (and everything else) as it was; the sheet still closes.
TEST_F(TagEditTest, CreatingAMatchingNameAnswersThatTagAndChangesNothing) {
    auto& store = tagEditStore();
    int dismissed = 0;
    TagEditModel model(store, TagEdit::newTag(), [&] { ++dismissed; });
    model.setName("Novels");
    model.setColor(catalog::IconColor(0, 1, 0));
    ASSERT_TRUE(model.canConfirm());
    // Another device adds "NOVELS" meanwhile.
    onMain([&] { (void)store.addTag("NOVELS", catalog::IconColor(1, 0, 0)); });
    EXPECT_TRUE(model.nameIsTaken()) << "checked again after the catalog changed";
    const catalog::Catalog before = store.catalog();
    model.confirm();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(store.catalog().tags.toVector(), before.tags.toVector());
    EXPECT_EQ(store.catalog().tagNamed("novels")->color, catalog::IconColor(1, 0, 0));
}

TEST_F(TagEditTest, NoColorAndSave) {
    auto& store = tagEditStore();
    int dismissed = 0;
    TagEditModel model(store, TagEdit::existing(poetry(store)), [&] { ++dismissed; });
    EXPECT_EQ(model.title(), "Edit Tag");
    EXPECT_EQ(model.confirmTitle(), "Save");
    EXPECT_TRUE(model.canConfirm()) << "its own name is not taken";
    EXPECT_TRUE(model.canClearColor());
    model.clearColor();
    EXPECT_FALSE(model.canClearColor()) << "disabled without a colour";
    EXPECT_FALSE(model.previewTag().color) << "the preview falls back to the secondary colour";
    model.setName("poetry");
    model.confirm();
    EXPECT_EQ(dismissed, 1);
    const auto saved = storedTag(store, bookUUID(900));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "poetry");
    EXPECT_FALSE(saved->color) << "Save stores no colour";
    EXPECT_EQ(store.catalog().tags.size(), 2u);
    // A tag without a colour starts with "No Color" disabled.
    TagEditModel plain(store, TagEdit::existing(*storedTag(store, bookUUID(901))), [] {});
    EXPECT_FALSE(plain.canClearColor());
}

TEST_F(TagEditTest, TheDraftIsACopyAndCancelStoresNothing) {
    auto& store = tagEditStore();
    int dismissed = 0;
    TagEditModel model(store, TagEdit::existing(poetry(store)), [&] { ++dismissed; });
    int changes = 0;
    Subscription watch = model.changes().observe([&](const std::int64_t&) { ++changes; });
    // A rename from elsewhere does not reach the open editor's draft.
    onMain([&] {
        auto renamed = poetry(store);
        renamed.name = "Verse";
        ASSERT_TRUE(store.updateTag(renamed));
    });
    EXPECT_EQ(model.draft().name, "Poetry");
    EXPECT_GE(changes, 1) << "the form is drawn again on a catalog change";
    model.setName("Lyric");
    model.cancel();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(storedTag(store, bookUUID(900))->name, "Verse");
}

// A save the catalog refuses (another tag took the name meanwhile) changes nothing and closes.
TEST_F(TagEditTest, ARefusedSaveChangesNothingAndCloses) {
    auto& store = tagEditStore();
    int dismissed = 0;
    TagEditModel model(store, TagEdit::existing(poetry(store)), [&] { ++dismissed; });
    model.setName("Lyric");
    onMain([&] { (void)store.addTag("lyric"); });
    const catalog::Catalog before = store.catalog();
    model.confirm();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(store.catalog().tags.toVector(), before.tags.toVector());
}

}  // namespace
}  // namespace quillary::library_views
