// Whether a PDF book has text, and its page texts, on real files: PDFs drawn by cairo, one
// encrypted by qpdf with a user password.

#include <cairo-pdf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/document_import/tests/test_support.h"
#include "app/document_import/tests/worker_fixture.h"

namespace quillary::document_import::searchable_text_test {
namespace {

using catalog::BookFormat;

// One page per text, each line of a text drawn on its own line.
void drawPDF(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages) {
    // The page is 300 by 400 points, and cairo writes to the file as it goes, so the PDF is
    // complete only once the surface is finished below.
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 300, 400);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    for (const auto& lines : pages) {
        // Baselines run down the page from 40 in steps of 20, so a page with two lines has them at
        // 40 and 60.
        double y = 40;
        for (const std::string& line : lines) {
            cairo_move_to(cr, 20, y);
            cairo_show_text(cr, line.c_str());
            y += 20;
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the end of the PDF, without which a reader could not open it. It comes
    // after the context is released and before the surface is.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Sets access and modification time to the same whole second, with no nanoseconds. A failed ASSERT
// returns from this helper only, and the calling test goes on.
void setModificationTime(const std::filesystem::path& file, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class SearchableTextTest : public testing::WorkerTest {
protected:
    // Makes the folder for the stored file but not the file itself, so each test decides what
    // stands there, or that nothing does.
    catalog::Book pdfBook() {
        catalog::Book book;
        book.id = UUID::random();
        book.format = BookFormat::pdf;
        std::filesystem::create_directories(worker_.storedFile(book).parent_path());
        return book;
    }
};

TEST_F(SearchableTextTest, TextBlankEmptyAndLockedPDFsAnswerTrueFalseFalseFalse) {
    const catalog::Book text = pdfBook();
    // The words are on the second page only, after a page of spaces, so a check that stopped at
    // the first page would answer false.
    drawPDF(worker_.storedFile(text), {{"   ", " "}, {"Searchable words", "on page two"}});
    const catalog::Book blank = pdfBook();
    drawPDF(worker_.storedFile(blank), {{"    ", "  "}, {" "}});
    const catalog::Book empty = pdfBook();
    testing::writeBytes(worker_.storedFile(empty), testing::plainPDF(0));
    const catalog::Book locked = pdfBook();
    // The readable PDF is drawn outside the book's place, and qpdf writes the encrypted one there.
    // The book therefore has only a file that needs the password.
    const std::filesystem::path plain = folder_.path() / "plain.pdf";
    drawPDF(plain, {{"Secret text"}});
    const std::string command =
        "qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + worker_.storedFile(locked).string() + "'";
    // A zero status means the shell found qpdf and qpdf succeeded. Going on without this would
    // test a locked book with no file.
    ASSERT_EQ(std::system(command.c_str()), 0);

    struct Case {
        const catalog::Book* book;
        bool answer;
        // Says whether the answer is expected in the cache afterwards. The locked book answers
        // false but leaves nothing there, since its text could not be read.
        bool remembered;
    };
    for (const Case& c :
         {Case{&text, true, true}, Case{&blank, false, true}, Case{&empty, false, true}, Case{&locked, false, false}}) {
        const std::filesystem::path file = worker_.storedFile(*c.book);
        EXPECT_EQ(run(worker_.hasSearchableText(*c.book)), c.answer) << file;
        const std::optional<std::string> key = LibraryFileWorker::searchableTextCacheKey(file);
        ASSERT_TRUE(key);
        EXPECT_EQ(run(worker_.rememberedSearchableText(*key)).has_value(), c.remembered) << file;
        if (c.remembered) {
            // Compares an optional with a bool. An empty optional does not equal false, so a
            // forgotten answer cannot pass as a remembered false.
            EXPECT_EQ(run(worker_.rememberedSearchableText(*key)), c.answer);
        }
    }

    // The page texts, one per page; the locked document does not open.
    const auto pages = run(worker_.pdfPageTexts(text));
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_NE((*pages)[1].find("Searchable words"), std::string::npos);
    // A document that does not open gives nullopt, while one that opens with no pages gives an
    // empty list. The two results must stay distinct.
    EXPECT_EQ(run(worker_.pdfPageTexts(locked)), std::nullopt);
    EXPECT_EQ(run(worker_.pdfPageTexts(empty)), std::vector<std::string>{});
}

TEST_F(SearchableTextTest, AnAbsentFileIsUnknownAndAReplacedFileGetsANewKey) {
    const catalog::Book book = pdfBook();
    // With no file the answer is nullopt rather than false, and there is no key to remember it
    // under.
    EXPECT_EQ(run(worker_.hasSearchableText(book)), std::nullopt);
    EXPECT_EQ(LibraryFileWorker::searchableTextCacheKey(worker_.storedFile(book)), std::nullopt);

    const std::filesystem::path file = worker_.storedFile(book);
    drawPDF(file, {{" "}});
    // Fixing the time makes the key exact: 1,700,000,000 less 978,307,200, the Unix time of the
    // start of 2001, is 721,692,800.
    setModificationTime(file, 1'700'000'000);
    const std::optional<std::string> before = LibraryFileWorker::searchableTextCacheKey(file);
    ASSERT_TRUE(before);
    // Path, size and seconds since 2001.
    EXPECT_EQ(*before, file.string() + "|" + std::to_string(std::filesystem::file_size(file)) + "|721692800");
    EXPECT_EQ(run(worker_.hasSearchableText(book)), false);

    drawPDF(file, {{"Now with text"}});
    // One hundred seconds later the key changes even if both PDFs happen to have the same size.
    setModificationTime(file, 1'700'000'100);
    const std::optional<std::string> after = LibraryFileWorker::searchableTextCacheKey(file);
    EXPECT_NE(after, before);
    // The false found for the first PDF belongs to the old key, so it must not be given for the
    // new one.
    EXPECT_EQ(run(worker_.hasSearchableText(book)), true);
}

}  // namespace
}  // namespace quillary::document_import::searchable_text_test
