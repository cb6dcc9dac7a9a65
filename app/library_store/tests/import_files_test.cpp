/*
 * Imports real files through LibraryStore::importFiles and checks what a run leaves behind: the
 * returned ids, the catalog, the single error message and the Books folder. source() writes a
 * file, importNow() drives the import to its end, and titles() turns the returned ids back into
 * titles in the same order. Conversion failures are planned beforehand with failConversion(), and
 * the fixture's conversion hook finds them by path. The table test needs no store and asks
 * failureExplanation() directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/library_store/tests/import_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/testing/corpus.h"

namespace quillary::library_store::testing {
namespace {

using document_import::ImportFailure;

using ImportFilesTest = ImportFixture;

// makeStore() leaves the library unloaded, where importingStore() would have made it ready.
// importFiles() then has to return empty and also keep nothing in pendingImports, or the file
// would turn up in a later run.
TEST_F(ImportFilesTest, BeforeTheLibraryIsReadyNothingIsImportedAndTheMessageStays) {
    LibraryStore& store = makeStore();
    // The message is set first so that a run which cleared or replaced it would be noticed below.
    onMain([&] { store.showMessage("An earlier sentence."); });
    EXPECT_TRUE(importNow(store, {source("a.txt")}).empty());
    EXPECT_EQ(store.errorMessage().get(), "An earlier sentence.");
    EXPECT_TRUE(internals(store).pendingImports.get().empty());
    EXPECT_FALSE(store.isImporting().get());
    EXPECT_TRUE(converted_.empty());
    EXPECT_FALSE(std::filesystem::exists(root_ / "Books"));
}

// With the failure in the middle, the test covers both a book kept from before it and a run that
// goes on after it.
TEST_F(ImportFilesTest, ThreeFilesOfWhichTheSecondFailsAddTheFirstAndTheThird) {
    LibraryStore& store = importingStore();
    const URL first = source("first.txt");
    const URL second = source("Second Book.pdf", "%PDF-1.4 damaged beyond reading");
    const URL third = source("third.txt");
    // Set up before the import, so that a commit made during the run is not missed.
    CommitWatch watch(root_ / "library.sqlite");
    const std::int64_t revision = store.revision().get();

    const std::vector<UUID> added = importNow(store, {first, second, third});
    // An ASSERT, because the next line reads added[1] and must not run on a shorter list.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0], added[1]);
    EXPECT_EQ(titles(store, added), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(store.catalog().books.size(), 2u);
    // The message names the file with its extension, while the titles checked above are the names
    // without it.
    EXPECT_EQ(store.errorMessage().get(),
              std::string("This file could not be added:\nSecond Book.pdf\n") + generalExplanation);
    EXPECT_FALSE(store.isImporting().get());
    EXPECT_TRUE(internals(store).pendingImports.get().empty());
    // Each success is its own change, projected and written.
    EXPECT_EQ(store.revision().get(), revision + 2);
    // Runs what the import left queued on main_, so that its writing is done before the commit is
    // looked for.
    main_.runReady();
    EXPECT_TRUE(watch.sawCommit());
    const catalog::Catalog written = loadDirectly();
    EXPECT_EQ(written.books.size(), 2u);
    EXPECT_TRUE(written.syncState);
    // Nothing of the failed file stays in the library folder.
    EXPECT_TRUE(strayBookFiles(added).empty());
}

// Four files give one book and three failures of different origin: a planned conversion error, a
// folder where a file is expected, and a path with nothing behind it.
TEST_F(ImportFilesTest, FailuresAreSeparatedByOneBlankLineAndExplainedByKind) {
    LibraryStore& store = importingStore();
    const URL locked = source("locked.txt");
    // This only records the error under the file's path. It is thrown later, when the worker asks
    // the hook to convert that path.
    failConversion(locked, ImportFailure::encryptedBook());
    const URL fine = source("fine.txt");
    // An iWork document saved as a package is a folder, so a directory with the .key ending is
    // enough to get the iWork explanation.
    std::filesystem::create_directories(folder_.path() / "Sources" / "Slides.key");
    const URL package = *URL::fileURL(folder_.path() / "Sources" / "Slides.key");
    const URL missing = *URL::fileURL(folder_.path() / "Sources" / "gone.txt");

    const std::vector<UUID> added = importNow(store, {locked, fine, package, missing});
    EXPECT_EQ(titles(store, added), (std::vector<std::string>{"fine"}));
    // The heading stands once, and in the singular even for three files. Each entry is the file
    // name, a line break and its sentence; a blank line separates entries, and none follows the
    // last. The imported fine.txt leaves no gap between its neighbours.
    EXPECT_EQ(store.errorMessage().get(),
              std::string("This file could not be added:\n"
                          "locked.txt\nEncrypted EPUB or archives are not supported.\n\n"
                          "Slides.key\nSave this iWork document as a single file in Pages, Numbers or Keynote, then "
                          "import it again.\n\n"
                          "gone.txt\n") +
                  generalExplanation);
    EXPECT_TRUE(strayBookFiles(added).empty());
}

TEST_F(ImportFilesTest, AnEmptyListSetsNothingAndTheSameURLTwiceGivesTwoBooks) {
    LibraryStore& store = importingStore();
    const std::int64_t revision = store.revision().get();
    EXPECT_TRUE(importNow(store, {}).empty());
    // No message at all, which is different from an empty one.
    EXPECT_EQ(store.errorMessage().get(), std::nullopt);
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_FALSE(store.isImporting().get());

    // One file listed twice goes through the import twice. Nothing compares the URLs within a
    // call, so each copy gets its own id and both keep the same title.
    const URL twice = source("twice.txt");
    const std::vector<UUID> added = importNow(store, {twice, twice});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0], added[1]);
    EXPECT_EQ(titles(store, added), (std::vector<std::string>{"twice", "twice"}));
    EXPECT_EQ(store.errorMessage().get(), std::nullopt);
}

TEST_F(ImportFilesTest, ACallDuringARunIsImportedByTheRunningCallInOrder) {
    LibraryStore& store = importingStore();
    const URL a1 = source("a1.txt");
    const URL a2 = source("a2.txt");
    const URL b1 = source("b1.txt");
    const URL b2 = source("b2.txt");
    failConversion(b2, ImportFailure::archiveTooLarge());

    auto running = spawn(main_, store.importFiles({a1, a2}));
    // Both calls are spawned before main_ is run to the end, so this one arrives while the first
    // is still at work. Its files join that run instead of starting a second one.
    auto later = spawn(main_, store.importFiles({b1, b2}));
    main_.runUntil([&] { return running.isDone() && later.isDone(); });
    // The later caller gets an empty list even though b1 is imported: the ids go to the call that
    // did the work, so b1 appears in running.result().
    EXPECT_TRUE(later.result().empty());
    const std::vector<UUID> added = running.result();
    EXPECT_EQ(titles(store, added), (std::vector<std::string>{"a1", "a2", "b1"}));
    // The failure of b2 came in with the later call, yet it is reported in the running call's
    // message.
    EXPECT_EQ(store.errorMessage().get(), "This file could not be added:\nb2.txt\nThis file exceeds the size limit.");
    // Strictly one file after another.
    EXPECT_EQ(converted_, (std::vector<std::filesystem::path>{a1.path(), a2.path(), b1.path(), b2.path()}));
    EXPECT_FALSE(store.isImporting().get());
}

TEST_F(ImportFilesTest, MetadataIsAppliedOnlyForAnExactKey) {
    LibraryStore& store = importingStore();
    const URL named = source("named.txt");
    const URL other = source("other.txt");
    catalog::BookImportMetadata metadata;
    // The blanks around the title are there to be trimmed; the book is expected to carry "Given
    // Title".
    metadata.title = "  Given Title ";
    metadata.author = "Given Author";
    metadata.collections = {"From Package"};
    metadata.tags = {"imported"};
    std::map<URL, catalog::BookImportMetadata> byURL{{named, metadata}};
    // The same file written another way is another key.
    byURL.emplace(*URL::fileURL(folder_.path() / "Sources" / "." / "other.txt"), metadata);

    const std::vector<UUID> added = importNow(store, {named, other}, std::nullopt, byURL);
    ASSERT_EQ(added.size(), 2u);
    const catalog::Book& given = *bookWithID(store, added[0]);
    EXPECT_EQ(given.title, "Given Title");
    EXPECT_EQ(given.author, "Given Author");
    EXPECT_EQ(given.tagIDs.size(), 1u);
    // The library started without collections, so this shelf was created by the import from the
    // name in the metadata.
    ASSERT_EQ(store.catalog().shelves.size(), 1u);
    EXPECT_EQ(store.catalog().shelves[0].title, "From Package");
    EXPECT_TRUE(given.shelfIDs.contains(store.catalog().shelves[0].id));
    const catalog::Book& plain = *bookWithID(store, added[1]);
    EXPECT_EQ(plain.title, "other");
    EXPECT_TRUE(plain.tagIDs.empty());
    EXPECT_TRUE(plain.shelfIDs.empty());
}

TEST_F(ImportFilesTest, OnlyACollectionThatTakesBooksByHandIsGivenToTheNewBook) {
    catalog::Shelf byHand;
    byHand.id = bookUUID(901);
    byHand.title = "By Hand";
    catalog::Shelf onlyMatching;
    onlyMatching.id = bookUUID(902);
    onlyMatching.title = "Matching";
    // The rule matches titles containing "book", as all three files here do. The second book thus
    // fits the collection by rule, and its shelfIDs must stay empty all the same.
    catalog::CollectionCondition condition;
    condition.id = bookUUID(950);
    condition.field = catalog::CollectionCondition::Field::title;
    condition.op = catalog::CollectionCondition::Operator::contains;
    condition.text = "book";
    onlyMatching.rule = catalog::CollectionRule{
        catalog::CollectionRuleMode::onlyMatching, catalog::CollectionRuleMatch::all, {condition}};
    LibraryStore& store = importingStore({byHand, onlyMatching});

    const std::vector<UUID> intoHand = importNow(store, {source("book one.txt")}, byHand.id);
    const std::vector<UUID> intoMatching = importNow(store, {source("book two.txt")}, onlyMatching.id);
    // No collection has this id. The import still succeeds, and the unknown id is not stored in
    // the book.
    const std::vector<UUID> intoNothing = importNow(store, {source("book three.txt")}, bookUUID(999));
    // One file per call gives at most one id each, so a sum of 3 means that every list has its
    // element 0, which the lines below read.
    ASSERT_EQ(intoHand.size() + intoMatching.size() + intoNothing.size(), 3u);
    EXPECT_EQ(bookWithID(store, intoHand[0])->shelfIDs, std::set<UUID>{byHand.id});
    EXPECT_TRUE(bookWithID(store, intoMatching[0])->shelfIDs.empty());
    EXPECT_TRUE(bookWithID(store, intoNothing[0])->shelfIDs.empty());
}

TEST(ImportFailureExplanationTest, EveryCaseAndAForeignError) {
    using Kind = ImportFailure::Kind;
    const std::string general = "Check that the file is readable, valid and not password protected.";
    const std::pair<Kind, std::string> table[] = {
        {Kind::invalidPDF, general},
        {Kind::lockedPDF, general},
        {Kind::emptyPDF, general},
        {Kind::unavailableCover, general},
        {Kind::unsupportedFormat,
         "Supported formats: PDF, HTML, Markdown, TXT, EPUB, CBZ, RTF, WebArchive, Office, iWork and images."},
        {Kind::invalidText, general},
        {Kind::invalidArchive, general},
        {Kind::archiveTooLarge, "This file exceeds the size limit."},
        {Kind::encryptedBook, "Encrypted EPUB or archives are not supported."},
        {Kind::iWorkPackage,
         "Save this iWork document as a single file in Pages, Numbers or Keynote, then import it again."},
    };
    // A new failure kind stops the build here until the table has a row for it. Only the number of
    // rows is compared, so a kind listed twice would hide a missing one.
    static_assert(std::size(table) == ImportFailure::kindCount);
    for (const auto& [kind, sentence] : table) {
        EXPECT_EQ(LibraryStore::failureExplanation(std::make_exception_ptr(ImportFailure(kind))), sentence)
            << document_import::caseName(kind);
    }
    EXPECT_EQ(LibraryStore::failureExplanation(std::make_exception_ptr(std::runtime_error("disk"))), general);
    // A thrown value need not be a std::exception. An int and a null pointer must reach the
    // general sentence as well, without an error escaping from the function.
    EXPECT_EQ(LibraryStore::failureExplanation(std::make_exception_ptr(42)), general);
    EXPECT_EQ(LibraryStore::failureExplanation(nullptr), general);
}

// Files nobody here wrote, added together: the PDFs that open become books (an encrypted one
// with an empty password, one whose cross-references are broken), a Word document is stored, and
// the damaged PDF and the macro-enabled deck are each explained in the one message, leaving no
// file behind.
TEST_F(ImportFilesTest, PublicCorpusFilesAreAddedOrExplained) {
    const std::optional<std::filesystem::path> pdfs = test_support::corpusFolder("pdf/pdfjs");
    const std::optional<std::filesystem::path> docx = test_support::corpusFolder("docx");
    const std::optional<std::filesystem::path> pptx = test_support::corpusFolder("pptx");
    // All three folders are needed, because the files go into one import and the expected message
    // covers the whole of it.
    if (!pdfs || !docx || !pptx) GTEST_SKIP() << "no public corpus beside the checkout";
    LibraryStore& store = importingStore();
    const std::vector<UUID> added =
        importNow(store, {*URL::fileURL(*pdfs / "standard_fonts.pdf"), *URL::fileURL(*pdfs / "issue9105_other.pdf"),
                          *URL::fileURL(*pdfs / "bug900822.pdf"), *URL::fileURL(*pdfs / "helloworld-bad.pdf"),
                          *URL::fileURL(*docx / "python-docx" / "par-hyperlinks.docx"),
                          *URL::fileURL(*pptx / "python-pptx" / "act-props.pptm")});
    // Four titles for six files, in the order given. The first two differ from their file names,
    // while the last two are the file names without extension.
    EXPECT_EQ(titles(store, added),
              (std::vector<std::string>{"TCPDF Example 055", "PDF Browser test", "helloworld-bad", "par-hyperlinks"}));
    EXPECT_EQ(store.errorMessage().get(),
              std::string("This file could not be added:\n"
                          "issue9105_other.pdf\n") +
                  generalExplanation +
                  "\n\nact-props.pptm\nSupported formats: PDF, HTML, Markdown, TXT, EPUB, CBZ, RTF, WebArchive, "
                  "Office, iWork and images.");
    EXPECT_TRUE(strayBookFiles(added).empty());
}

}  // namespace
}  // namespace quillary::library_store::testing
