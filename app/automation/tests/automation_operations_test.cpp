// The automation's operations and the script-command runner on a real store over a temporary
// library, importing real PDFs made by the test, on the test's manual loop (virtual time).

#include "app/automation/automation_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/automation/script_commands.h"
#include "app/automation/tests/support/test_pdf.h"
#include "app/library_store/tests/import_fixture.h"

namespace quillary::automation::operations_test {
namespace {

using library_store::LibraryStore;
using library_store::testing::internals;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Adds to the import fixture the making of source files, good and broken, and lookups that turn
// the catalog's ids into titles and names, so that the tests can compare plain strings.
class AutomationOperationsTest : public library_store::testing::ImportFixture {
protected:
    // A PDF titled `title` in the sources folder, under `name` (which may hold a folder).
    URL pdf(const std::string& name, const std::string& title) {
        const std::filesystem::path path = folder_.path() / "Sources" / name;
        testing::writeTitledPDF(path, title);
        return *URL::fileURL(path);
    }
    // A file that is no PDF, named as one.
    URL brokenPDF(const std::string& name) {
        const std::filesystem::path path = folder_.path() / "Sources" / name;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its URL is returned.
        std::ofstream(path, std::ios::binary) << "not a PDF at all";
        return *URL::fileURL(path);
    }
    // The store the test's fixture owns, handed over as the hooks hand it.
    static std::shared_ptr<LibraryStore> shared(LibraryStore& store) {
        // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing.
        // Dropping the last copy never deletes the store, so the fixture has to keep it alive
        // while an operation uses the pointer.
        return std::shared_ptr<LibraryStore>(std::shared_ptr<void>(), &store);
    }
    // ADD_FAILURE does not end the test, so a reference still has to be returned; the static empty
    // book outlives the call, and the checks that follow then fail on its empty fields.
    const catalog::Book& bookTitled(LibraryStore& store, const std::string& title) {
        for (const catalog::Book& book : store.catalog().books) {
            if (book.title == title) return book;
        }
        ADD_FAILURE() << "no book " << title;
        static const catalog::Book none;
        return none;
    }
    // Titles come out in the catalog's shelf order, since a book's own set of shelf ids says
    // nothing about order.
    Strings shelfTitles(LibraryStore& store, const catalog::Book& book) {
        Strings titles;
        for (const catalog::Shelf& shelf : store.catalog().shelves) {
            if (book.shelfIDs.count(shelf.id)) titles.push_back(shelf.title);
        }
        return titles;
    }
    // Sorted by bytes, so that comparisons do not depend on the order in which the catalog returns
    // a book's tags.
    Strings tagNames(LibraryStore& store, const catalog::Book& book) {
        Strings names;
        for (const catalog::BookTag& tag : store.catalog().tagsOfBook(book)) names.push_back(tag.name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AutomationOperationsTest, TwoFilesNamedAlikeAddTwoBooksSharingAuthorCollectionAndTags) {
    LibraryStore& store = importingStore();
    catalog::BookImportMetadata details;
    details.author = "Ada Lovelace";
    details.collections = {"Research"};
    details.tags = {"AI", "To Read"};
    // Both files are called a.pdf and differ only in folder and contents. No title is passed, so
    // each book takes the one stored in its PDF, and the answer follows the order of the files.
    const Strings titles =
        run(addBooks({pdf("one/a.pdf", "First Paper"), pdf("two/a.pdf", "Second Paper")}, details, false, store));
    EXPECT_EQ(titles, (Strings{"First Paper", "Second Paper"}));
    ASSERT_EQ(store.catalog().books.size(), 2u);
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        const catalog::Book& book = bookTitled(store, title);
        EXPECT_EQ(book.author, "Ada Lovelace");
        EXPECT_EQ(shelfTitles(store, book), Strings{"Research"});
        EXPECT_EQ(tagNames(store, book), (Strings{"AI", "To Read"}));
    }
    // The collection and the tags were made once, by name; nothing is waiting to be shown.
    EXPECT_EQ(store.catalog().shelves.size(), 1u);
    EXPECT_EQ(store.catalog().tags.size(), 2u);
    EXPECT_FALSE(store.bookOpenRequest().get());
    EXPECT_EQ(hookCalls_, 0);
    // Saved: the library file holds both books.
    EXPECT_EQ(loadDirectly().books.size(), 2u);
}

TEST_F(AutomationOperationsTest, TheTitleIsUsedOnlyWhenOneFileIsGiven) {
    LibraryStore& store = importingStore();
    const ScriptArguments arguments{{scriptTitleKey, std::string("Chosen Title")},
                                    {scriptAuthorKey, std::string("Grace Hopper")}};
    const AddBooksCommand one = AddBooksCommand::make(Strings{pdf("solo.pdf", "Solo").path()}, arguments);
    EXPECT_EQ(run(addBooks(one.urls, one.metadata, one.opening, store)), Strings{"Chosen Title"});
    // The same arguments are used again with two paths, so only the number of files can make the
    // title disappear; the author is kept.
    const AddBooksCommand two =
        AddBooksCommand::make(Strings{pdf("x.pdf", "Ex").path(), pdf("y.pdf", "Why").path()}, arguments);
    EXPECT_FALSE(two.metadata.title);
    EXPECT_EQ(run(addBooks(two.urls, two.metadata, two.opening, store)), (Strings{"Ex", "Why"}));
    // The store still holds the book from the first call, so this covers all three.
    for (const catalog::Book& book : store.catalog().books) EXPECT_EQ(book.author, "Grace Hopper") << book.title;
}

TEST_F(AutomationOperationsTest, DuringARunningImportItWaitsIn30msStepsAndAnswersOnlyItsOwnBooks) {
    // The file worker on a loop of its own, so the library window's import stays under way until
    // the test runs that loop.
    ManualExecutor workerLoop;
    workers_ = &workerLoop;
    saveDirectly(catalog::Catalog());
    LibraryStore& store = makeStore();
    const auto pump = [&] {
        // Each loop can hand work to the other, so both run until a full round finds nothing to
        // do. The sum always evaluates both calls, whereas a logical "or" would skip the worker
        // loop whenever the main loop had done something.
        while (main_.runReady() + workerLoop.runReady() > 0) {}
    };
    auto load = spawn(main_, store.load());
    pump();
    ASSERT_TRUE(load.isDone() && store.isReady().get());

    auto windowImport = spawn(main_, store.importFiles({pdf("window.pdf", "From The Window")}));
    // Only the main loop is run here. The import starts and then stays waiting for its file work,
    // which keeps isImporting true for as long as the worker loop stands still.
    main_.runReady();
    ASSERT_TRUE(store.isImporting().get());
    auto automation = spawn(main_, addBooks({pdf("script.pdf", "From A Script")}, {}, false, store));
    main_.runReady();
    // 45 ms in, the window's import ends; the automation looks again only at its next step.
    main_.advance(45ms);
    EXPECT_FALSE(automation.isDone());
    pump();
    ASSERT_TRUE(windowImport.isDone());
    EXPECT_FALSE(store.isImporting().get());
    EXPECT_EQ(titles(store, windowImport.result()), Strings{"From The Window"});
    EXPECT_EQ(store.catalog().books.size(), 1u);
    main_.advance(14ms);  // 59 ms: still between two steps
    pump();
    EXPECT_EQ(store.catalog().books.size(), 1u);
    EXPECT_FALSE(store.isImporting().get());
    main_.advance(1ms);  // 60 ms: the second step finds no import and runs its own
    pump();
    ASSERT_TRUE(automation.isDone());
    // The catalog now holds two books, but the answer names only the one this call added.
    EXPECT_EQ(automation.result(), Strings{"From A Script"});
    EXPECT_EQ(store.catalog().books.size(), 2u);
}

TEST_F(AutomationOperationsTest, OneFailureInThreeAnswersTwoTitlesAndKeepsTheMessage) {
    LibraryStore& store = importingStore();
    // The broken file stands in the middle, so the test also shows that a failure does not stop
    // the files after it.
    const AddBooksCommand command = AddBooksCommand::make(
        std::vector<URL>{pdf("a.pdf", "Alpha"), brokenPDF("broken.pdf"), pdf("c.pdf", "Gamma")}, {});
    const ScriptAnswer answer = run(runScriptCommand(shared(store), addBooksOperation(command)));
    // One added book is enough for a successful answer. The failure is then not part of the answer
    // at all and remains in the store as its message.
    EXPECT_EQ(answer.value, (Strings{"Alpha", "Gamma"}));
    EXPECT_FALSE(answer.error);
    ASSERT_TRUE(store.errorMessage().get());
    // Only the heading and the file name are compared; the wording that follows them is left open.
    EXPECT_TRUE(store.errorMessage().get()->starts_with("This file could not be added:\nbroken.pdf\n"))
        << *store.errorMessage().get();
}

TEST_F(AutomationOperationsTest, OpeningShowsTheFirstAddedBookAndNothingWhenEveryFileFails) {
    LibraryStore& store = importingStore();
    // Opening is asked for, but no file yields a book, so there is nothing to request and the
    // window hook is not called either.
    const Strings none = run(addBooks({brokenPDF("bad1.pdf"), brokenPDF("bad2.pdf")}, {}, true, store));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(store.bookOpenRequest().get());
    EXPECT_EQ(hookCalls_, 0);

    const Strings added = run(addBooks({pdf("first.pdf", "First"), pdf("second.pdf", "Second")}, {}, true, store));
    EXPECT_EQ(added, (Strings{"First", "Second"}));
    // The count runs over both calls on this store, so 1 means that the second call used the hook
    // once, for two added books, and the first not at all.
    EXPECT_EQ(hookCalls_, 1);
    ASSERT_TRUE(store.bookOpenRequest().get());
    EXPECT_EQ(store.bookOpenRequest().get()->bookID, bookTitled(store, "First").id);
}

TEST_F(AutomationOperationsTest, TheDirectParameterIsReadInEachOfItsForms) {
    const URL a = *URL::fileURL("/books/a.pdf");
    const URL b = *URL::fileURL("/books/b.epub");
    struct Case {
        const char* name;
        ScriptDirectParameter files;
        std::vector<URL> urls;
    };
    // Making a command only converts its input: none of these paths is created, and no store is
    // involved. A missing or unsupported parameter gives an empty list and no error; the error
    // comes later, when the operation is run without files.
    const Case cases[] = {
        {"a list of file URLs", std::vector<URL>{a, b}, {a, b}},
        {"one file URL", a, {a}},
        {"a list of POSIX paths", Strings{"/books/a.pdf", "/books/b.epub"}, {a, b}},
        {"one POSIX path", std::string("/books/a.pdf"), {a}},
        {"none", std::monostate(), {}},
        {"another kind", OtherScriptValue(), {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(AddBooksCommand::make(testCase.files, {}).urls, testCase.urls);
    }
}

TEST_F(AutomationOperationsTest, ArgumentsOfAnotherTypeCountAsAbsent) {
    const ScriptArguments typed{{scriptTitleKey, std::string("T")},
                                {scriptAuthorKey, std::string("A")},
                                {scriptCollectionKey, std::string("C")},
                                {scriptTagsKey, Strings{"x", "y"}},
                                {scriptOpeningKey, true}};
    const AddBooksCommand good = AddBooksCommand::make(std::string("/a.pdf"), typed);
    EXPECT_EQ(good.metadata.title, "T");
    EXPECT_EQ(good.metadata.author, "A");
    EXPECT_EQ(good.metadata.collections, Strings{"C"});
    EXPECT_EQ(good.metadata.tags, (Strings{"x", "y"}));
    // No script argument supplies a title reading or tag colours, so these stay empty even when
    // every argument is valid.
    EXPECT_FALSE(good.metadata.titleReading);
    EXPECT_TRUE(good.metadata.tagColors.empty());
    EXPECT_TRUE(good.opening);

    // Several of these are near misses: the author as a list of one, the tags as a single string,
    // the flag as the text "true". None of them is converted.
    const ScriptArguments mistyped{{scriptTitleKey, true},
                                   {scriptAuthorKey, Strings{"A"}},
                                   {scriptCollectionKey, OtherScriptValue()},
                                   {scriptTagsKey, std::string("x")},
                                   {scriptOpeningKey, std::string("true")}};
    const AddBooksCommand bad = AddBooksCommand::make(std::string("/a.pdf"), mistyped);
    // Only one file is given, so the title is missing because of its type and not because of the
    // number of files.
    EXPECT_EQ(bad.metadata, catalog::BookImportMetadata());
    EXPECT_FALSE(bad.opening);
}

// All five failures carry the same number, so a caller can tell them apart only by the text. That
// text is the store's message if there is one, and a fixed sentence otherwise.
TEST_F(AutomationOperationsTest, FailuresAnswerTheErrorWithItsTextAndClearTheMessage) {
    // No store at all.
    const ScriptAnswer noStore = run(runScriptCommand(nullptr, listTagsOperation()));
    EXPECT_EQ(noStore, (ScriptAnswer{std::nullopt, ScriptError{-10000, "The library could not be loaded."}}));

    // Every file failed: the store's message, cleared afterwards.
    {
        LibraryStore& store = importingStore();
        // With the only file broken there is no title to answer, so the message that stays in the
        // store after a partial success moves into the error here and is cleared from the store.
        const AddBooksCommand command = AddBooksCommand::make(std::vector<URL>{brokenPDF("only.pdf")}, {});
        const ScriptAnswer answer = run(runScriptCommand(shared(store), addBooksOperation(command)));
        ASSERT_TRUE(answer.error);
        EXPECT_FALSE(answer.value);
        EXPECT_EQ(answer.error->number, -10000);
        EXPECT_TRUE(answer.error->text.starts_with("This file could not be added:\nonly.pdf\n")) << answer.error->text;
        EXPECT_FALSE(store.errorMessage().get());
    }
    // No usable file and no message: our own text.
    {
        LibraryStore& store = importingStore();
        const ScriptAnswer answer =
            run(runScriptCommand(shared(store), addBooksOperation(AddBooksCommand::make(std::monostate(), {}))));
        EXPECT_EQ(answer, (ScriptAnswer{std::nullopt, ScriptError{-10000, "No usable files were given."}}));
        EXPECT_FALSE(store.errorMessage().get());
    }
    // A message the store held before wins over the fallback, and is cleared too.
    {
        LibraryStore& store = importingStore();
        // The message is set before the command runs. The empty file list produces none of its
        // own, so the text in the answer can only be this earlier one.
        onMain([&] { store.showMessage(LibraryStore::saveFailedMessage); });
        const ScriptAnswer answer =
            run(runScriptCommand(shared(store), addBooksOperation(AddBooksCommand::make(Strings{}, {}))));
        EXPECT_EQ(answer.error, (ScriptError{-10000, LibraryStore::saveFailedMessage}));
        EXPECT_FALSE(store.errorMessage().get());
    }
    // The library could not be loaded: the load's message, and no operation runs.
    {
        // The old store is let go before its folder is deleted, so that it does not go on using a
        // library file that is being replaced.
        store_.reset();
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        // 4096 times the letter x lacks the header every SQLite file starts with, so the library
        // file exists but cannot be read as a database.
        std::ofstream(root_ / "library.sqlite", std::ios::binary) << std::string(4096, 'x');
        LibraryStore& store = makeStore();
        bool ran = false;
        ScriptOperation operation = listCollectionsOperation();
        // Wraps the original operation instead of replacing it: had the runner called it, the flag
        // would show that while the answer stayed that of the real operation.
        operation.run = [&ran, inner = operation.run](LibraryStore& library) {
            ran = true;
            return inner(library);
        };
        const ScriptAnswer answer = run(runScriptCommand(shared(store), operation));
        EXPECT_EQ(answer, (ScriptAnswer{std::nullopt, ScriptError{-10000, LibraryStore::loadFailedMessage}}));
        EXPECT_FALSE(ran);
        EXPECT_FALSE(store.errorMessage().get());
    }
}

TEST_F(AutomationOperationsTest, ListsAnswerSortedTagsAndCollectionsInStoredOrderAndEmptyIsNoError) {
    LibraryStore& store = importingStore();
    // An empty list is still a value and differs from no value at all. Listing nothing therefore
    // succeeds, while adding nothing is an error.
    EXPECT_EQ(run(runScriptCommand(shared(store), listTagsOperation())), (ScriptAnswer{Strings{}, std::nullopt}));
    EXPECT_EQ(run(runScriptCommand(shared(store), listCollectionsOperation())),
              (ScriptAnswer{Strings{}, std::nullopt}));

    onMain([&] {
        for (const char* name : {"zebra", "Apple", "item 10", "item 2", "Äpfel"}) store.addTag(name);
        for (const char* title : {"Zoo", "Archive", "Middle"}) {
            catalog::Shelf shelf;
            shelf.id = UUID::random();
            shelf.title = title;
            store.saveShelf(shelf, {});
        }
    });
    Strings expected;
    // The expected order is taken from the catalog's own sorting, so the test does not fix where
    // "Äpfel" falls. Only the numbers are checked by hand below: "item 2" has to come before "item
    // 10", although comparing character by character would put "item 10" first.
    for (const catalog::BookTag& tag : store.catalog().sortedTags()) expected.push_back(tag.name);
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(run(listTags(store)), expected);
    // File-browser order: numbers by value.
    EXPECT_LT(std::find(expected.begin(), expected.end(), "item 2"),
              std::find(expected.begin(), expected.end(), "item 10"));
    // The titles were saved in an order that is not alphabetical, so a sorted answer would fail
    // here.
    EXPECT_EQ(run(listCollections(store)), (Strings{"Zoo", "Archive", "Middle"}));
}

class ContinueReadingTest : public AutomationOperationsTest {
protected:
    // A library of three books: the most recently read one is finished, the next one not.
    LibraryStore& readingStore() {
        catalog::Catalog library;
        for (int n = 1; n <= 3; ++n) {
            catalog::Book book = library_store::testing::makeBook(n);
            // The dates are 750, 760 and 770 million for books 1, 2 and 3. Book 3 is the latest
            // but finished, so book 2 is the one to continue.
            book.lastReadAt = Date(740'000'000.0 + 10'000'000.0 * n);
            book.isFinished = n == 3;
            library.books.push_back(book);
        }
        return readyStore(library);
    }
};

TEST_F(ContinueReadingTest, AfterFourTenthsOfASecondTheHookAndARequestForTheBookToContinue) {
    LibraryStore& store = readingStore();
    const UUID expected = store.catalog().bookToContinue()->id;
    // Checks the fixture itself: were another book chosen here, the comparison at the end would no
    // longer show that the finished book was passed over.
    EXPECT_EQ(expected, library_store::testing::bookUUID(2));
    auto task = spawn(main_, continueReading(shared(store)));
    // Lets the task start its wait before the clock moves, so that the 400 ms count from now.
    // After 399 ms nothing may have happened, and the last millisecond completes the wait.
    main_.runReady();
    main_.advance(399ms);
    EXPECT_EQ(hookCalls_, 0);
    EXPECT_FALSE(store.bookOpenRequest().get());
    main_.advance(1ms);
    main_.runReady();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(hookCalls_, 1);
    ASSERT_TRUE(store.bookOpenRequest().get());
    EXPECT_EQ(store.bookOpenRequest().get()->bookID, expected);
}

TEST_F(ContinueReadingTest, NothingWhileAReaderIsOpenOrOnceOneOpensDuringTheWait) {
    LibraryStore& store = readingStore();
    onMain([&] { store.openReader(library_store::testing::bookUUID(1)); });
    auto open = spawn(main_, continueReading(shared(store)));
    main_.runReady();
    // Done without any virtual time passing, so an open reader is noticed before the wait begins.
    EXPECT_TRUE(open.isDone());
    // Moves the clock well past the wait, so that a timer left behind would show up in the hook
    // count at the end.
    main_.advance(1s);
    onMain([&] { store.closeReader(library_store::testing::bookUUID(1)); });

    auto opening = spawn(main_, continueReading(shared(store)));
    main_.runReady();
    main_.advance(200ms);
    // At this point 200 ms of the wait have passed. The next 300 ms lead to 500 ms, beyond its end
    // at 400 ms, where the reader is looked for a second time.
    onMain([&] { store.openReader(library_store::testing::bookUUID(3)); });
    main_.advance(300ms);
    EXPECT_TRUE(opening.isDone());
    // Neither task may have called the hook, so the count is still 0 for both cases together.
    EXPECT_EQ(hookCalls_, 0);
    EXPECT_FALSE(store.bookOpenRequest().get());
    onMain([&] { store.closeReader(library_store::testing::bookUUID(3)); });
}

TEST_F(ContinueReadingTest, WithoutABookToContinueOnlyTheHookAndWithoutAStoreNothing) {
    catalog::Catalog library;
    library.books.push_back(library_store::testing::makeBook(1));  // never read
    LibraryStore& store = readyStore(library);
    // Guards the setup: the single book has no reading date, so the catalog must offer nothing to
    // continue.
    ASSERT_FALSE(store.catalog().bookToContinue());
    auto task = spawn(main_, continueReading(shared(store)));
    main_.runReady();
    main_.advance(400ms);
    ASSERT_TRUE(task.isDone());
    // The hook does not depend on finding a book: it is called after the wait all the same, and
    // only the request is left out.
    EXPECT_EQ(hookCalls_, 1);
    EXPECT_FALSE(store.bookOpenRequest().get());

    auto none = spawn(main_, continueReading(nullptr));
    main_.runReady();
    // Without a store the task ends in its first turn, before any wait. The hook count stays at
    // the 1 from the case above.
    EXPECT_TRUE(none.isDone());
    EXPECT_EQ(hookCalls_, 1);
}

}  // namespace
}  // namespace quillary::automation::operations_test
