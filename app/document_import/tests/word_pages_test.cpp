// Word documents as PDF pages: our DOCX reader, the .doc reader in its child process, and the
// pages laid out by locale, read back through poppler and pdftotext.

#include <glib.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/testing/corpus.h"
#include "base/testing/source_paths.h"
#include "base/testing/text_order.h"
#include "base/testing/zip_builder.h"

namespace quillary::document_import::word_pages_test {
namespace {

namespace fs = std::filesystem;
using catalog::BookFormat;
using layout::TextLayoutPolicy;
using testing::TemporaryFolder;
using testing::writeBytes;

// Built from the source directory, so the tests find their fixtures whatever folder they are
// started from.
fs::path fixture(const char* name) {
    return test_support::sourceDirectory() / "app" / "document_import" / "tests" / "fixtures" / name;
}

constexpr const char* wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A DOCX package of the body's XML, with a style sheet and a numbering part when given.
Bytes docxOf(const std::string& body, const std::string& styles = "", const std::string& numbering = "") {
    // The arguments are inserted as they are, with no escaping or checking. Tests rely on this to
    // make packages whose document or style part does not parse.
    const std::string open = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    std::string relationships =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // An empty string means no part at all: the relationship here and the entry below are left out
    // together, so the package stays consistent.
    if (!styles.empty())
        relationships +=
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/styles\" Target=\"styles.xml\"/>";
    if (!numbering.empty())
        relationships +=
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/numbering\" Target=\"numbering.xml\"/>";
    relationships += "</Relationships>";
    test_support::zip::Entries entries = {
        {"[Content_Types].xml",
         open + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", open + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                               "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml",
         open + "<w:document xmlns:w=\"" + wordNamespace + "\"><w:body>" + body + "</w:body></w:document>"},
        {"word/_rels/document.xml.rels", open + relationships},
    };
    if (!styles.empty())
        entries.push_back(
            {"word/styles.xml", open + "<w:styles xmlns:w=\"" + wordNamespace + "\">" + styles + "</w:styles>"});
    if (!numbering.empty())
        entries.push_back({"word/numbering.xml",
                           open + "<w:numbering xmlns:w=\"" + wordNamespace + "\">" + numbering + "</w:numbering>"});
    return test_support::zip::storedZIP(entries);
}

// The text is not escaped, and there is no xml:space attribute, so it should not depend on spaces
// at its ends.
std::string paragraph(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// Releases the document's GObject reference. unique_ptr does not call it for the null pointer of a
// PDF that failed to open.
struct PopplerDocumentDeleter {
    void operator()(PopplerDocument* document) const { g_object_unref(document); }
};

// Each page's size and the box of its text (poppler's top-left coordinates).
struct PageFacts {
    double width = 0, height = 0;
    // The box starts inside out, so the first glyph replaces all four sides. A page without
    // counted glyphs keeps left at 1e9 and right at 0, which fails the margin checks instead of
    // slipping through them.
    double left = 1e9, top = 1e9, right = 0, bottom = 0;
};

// Gives an empty list when poppler cannot open the PDF, so callers check the number of pages
// before they look at any of them.
std::vector<PageFacts> pageFacts(const Bytes& pdf) {
    GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
    std::unique_ptr<PopplerDocument, PopplerDocumentDeleter> document(
        poppler_document_new_from_bytes(bytes, nullptr, nullptr));
    g_bytes_unref(bytes);
    std::vector<PageFacts> pages;
    if (!document) return pages;
    for (int index = 0; index < poppler_document_get_n_pages(document.get()); ++index) {
        PopplerPage* page = poppler_document_get_page(document.get(), index);
        PageFacts facts;
        poppler_page_get_size(page, &facts.width, &facts.height);
        PopplerRectangle* rectangles = nullptr;
        guint count = 0;
        char* text = poppler_page_get_text(page);
        // When the page has no text layout this is false and no rectangles are handed over, so
        // they are freed inside the branch. The page is still added to the list, with its size and
        // the untouched box.
        if (poppler_page_get_text_layout(page, &rectangles, &count)) {
            for (guint at = 0; at < count; ++at) {
                const PopplerRectangle& box = rectangles[at];
                if (box.x2 - box.x1 <= 0.01) continue;  // line ends
                if (text && at < std::strlen(text) && (text[at] == ' ' || text[at] == '\n')) continue;
                // The y axis points down, so the smallest y1 is the top of the text and the
                // largest y2 its bottom.
                facts.left = std::min(facts.left, box.x1);
                facts.top = std::min(facts.top, box.y1);
                facts.right = std::max(facts.right, box.x2);
                facts.bottom = std::max(facts.bottom, box.y2);
            }
            g_free(rectangles);
        }
        g_free(text);
        g_object_unref(page);
        pages.push_back(facts);
    }
    return pages;
}

// The PDF's text through pdftotext, or nothing when pdftotext is not installed.
std::optional<std::string> pdftotext(const Bytes& pdf, const TemporaryFolder& folder) {
    // Three outcomes are kept apart: nothing when the tool is absent, which lets a test skip; an
    // empty string when it runs but fails, which makes the text checks fail; and otherwise the
    // extracted text.
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) return std::nullopt;
    const fs::path input = folder.path() / "pages.pdf";
    const fs::path output = folder.path() / "pages.txt";
    writeBytes(input, pdf);
    // The quotes let the paths contain spaces, but not a single quote. Each call uses the same two
    // file names, so a test can hold only the returned string and not the files of an earlier
    // call.
    const std::string command = "pdftotext -enc UTF-8 '" + input.string() + "' '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) return std::string();
    const Bytes text = files::readFile(output);
    return std::string(text.begin(), text.end());
}

using quillary::testing::appearInOrder;

// googletest builds a new fixture object for each test, so files written to the folder are not
// shared between tests. Tests either go through render, from file to PDF with the locale taken
// from the environment, or load a document themselves and call renderText with an explicit page
// setup.
class WordPagesTest : public ::testing::Test {
protected:
    // The format is fixed to docx here, so .doc files take the other route, through
    // loadAttributedDocument. A failed rendering reaches the test as an exception thrown from this
    // call.
    Bytes render(const fs::path& file) {
        return testing::runTask(main_, DocumentPages::render(file, BookFormat::docx, TextLayoutPolicy::preserveLayout));
    }
    // Returns the full path, so the call can be nested directly in a load or a render.
    fs::path write(const std::string& name, const Bytes& bytes) {
        writeBytes(folder_.path() / name, bytes);
        return folder_.path() / name;
    }

    // Members are destroyed in reverse order, so the folder and its files outlive the executor.
    TemporaryFolder folder_;
    ManualExecutor main_;
};

TEST_F(WordPagesTest, NothingToPrintIsNotRendered) {
    // Three ways to have nothing to print: an empty paragraph, a run whose text is empty, and a
    // body holding nothing but section properties.
    for (const std::string& body :
         {std::string("<w:p/>"), std::string("<w:p><w:r><w:t></w:t></w:r></w:p><w:p/>"), std::string("<w:sectPr/>")}) {
        SCOPED_TRACE(body);
        const fs::path file = write("empty.docx", docxOf(body));
        try {
            render(file);
            // Reached when render returns normally. ADD_FAILURE records the problem without
            // throwing, so the handler below does not swallow it, and an exception of another type
            // still fails the test.
            ADD_FAILURE() << "rendered";
        } catch (const DocumentPages::Failure& failure) {
            EXPECT_EQ(failure.kind(), DocumentPages::Failure::Kind::notRendered);
        }
    }
    // The same rule holds one layer down, for rich text handed over directly without a file.
    EXPECT_THROW(DocumentPages::renderText(RichText(), TextPageSetup::forLocale("en_US")), DocumentPages::Failure);
}

TEST_F(WordPagesTest, PaperFollowsTheLocalesMeasurementSystemWithMarginsOf72Points) {
    // The third number is the text width, the paper width less two margins: 612 - 144 = 468 and
    // 595 - 144 = 451.
    EXPECT_EQ(TextPageSetup::forLocale("en_US"), (TextPageSetup{612, 792, 468, 72}));
    EXPECT_EQ(TextPageSetup::forLocale("ja_JP"), (TextPageSetup{595, 842, 451, 72}));
    EXPECT_EQ(TextPageSetup::forLocale("de_DE"), (TextPageSetup{595, 842, 451, 72}));

    // Two pages: a long first paragraph, a page break, a second one.
    std::string words;
    // This makes 540 characters, and w:sz counts half points, so 24 means 12-point type. That is
    // far too much for one line, so the paragraph wraps and its longest line comes close to the
    // right margin, which the last check of the loop depends on.
    for (int index = 0; index < 60; ++index) words += "measured ";
    const fs::path file = write("two.docx", docxOf("<w:p><w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t>" + words +
                                                   "</w:t><w:br w:type=\"page\"/><w:t>Second page.</w:t></w:r></w:p>"));
    struct Case {
        const char* locale;
        double width, height;
    };
    for (const Case& c : {Case{"en_US.UTF-8", 612, 792}, Case{"ja_JP.UTF-8", 595, 842}}) {
        SCOPED_TRACE(c.locale);
        // render takes no locale argument, so the test has to change the environment. The old
        // value is copied into a string because the pointer from getenv may stop being valid once
        // setenv is called.
        const char* saved = std::getenv("LC_ALL");
        const std::string previous = saved ? saved : "";
        setenv("LC_ALL", c.locale, 1);
        const Bytes pdf = render(file);
        // An unset variable is unset again and not left empty. This comes before the assertions,
        // because a failing ASSERT returns from the test at once and would leave the changed
        // locale to later tests.
        if (saved)
            setenv("LC_ALL", previous.c_str(), 1);
        else
            unsetenv("LC_ALL");

        const std::vector<PageFacts> pages = pageFacts(pdf);
        // An ASSERT, because pages[0] is read after the loop and must exist.
        ASSERT_EQ(pages.size(), 2u);
        for (const PageFacts& page : pages) {
            EXPECT_DOUBLE_EQ(page.width, c.width);
            EXPECT_DOUBLE_EQ(page.height, c.height);
            // The text starts at the top-left margin (within a glyph's side bearing and the
            // line's ascent above the tallest glyph) and never crosses the other two.
            EXPECT_NEAR(page.left, 72, 1.5);
            EXPECT_NEAR(page.top, 72, 3);
            // On Letter paper the limit is 612 - 72 = 540 points, plus half a point because a
            // glyph's box may end slightly past the measured line.
            EXPECT_LE(page.right, c.width - 72 + 0.5);
            EXPECT_LE(page.bottom, c.height - 72);
        }
        // The first page's paragraph fills the text width.
        EXPECT_GT(pages[0].right, c.width - 72 - 60);
    }
}

TEST_F(WordPagesTest, LongTextFlowsOntoPagesWithinTheMargins) {
    std::string body;
    // The A4 text area is 842 - 144 = 698 points high. A single page would leave less than 6
    // points for each of the 120 paragraphs, so the text has to spill over.
    for (int index = 0; index < 120; ++index)
        body += paragraph("Paragraph " + std::to_string(index) + " of the long text.");
    // Loading and rendering are called separately here, so the page setup can be named directly
    // and the environment stays as it is.
    const Bytes pdf = DocumentPages::renderText(loadAttributedDocument(write("long.docx", docxOf(body))),
                                                TextPageSetup::forLocale("en_GB"));
    const std::vector<PageFacts> pages = pageFacts(pdf);
    ASSERT_GE(pages.size(), 2u);
    for (const PageFacts& page : pages) {
        EXPECT_NEAR(page.top, 72, 3);
        EXPECT_LE(page.bottom, 842 - 72);
    }
    auto text = pdftotext(pdf, folder_);
    // The layout checks above have run by now, so a machine without the tool still gets those.
    if (!text) GTEST_SKIP() << "pdftotext is not installed (poppler-utils)";
    // The space after each number matters: "Paragraph 1" alone would also match "Paragraph 10" or
    // "Paragraph 119".
    EXPECT_TRUE(appearInOrder(*text, {"Paragraph 0 ", "Paragraph 1 ", "Paragraph 60 ", "Paragraph 119 "}));
}

TEST_F(WordPagesTest, LibreOfficeFixturesKeepTheirTextInOrder) {
    // The same list is checked twice, against the text as loaded and against the text printed in
    // the PDF. Short entries such as "7" prove little alone and count through their place between
    // the others.
    const std::vector<std::string> expected = {"Field report",    "The survey began on a grey morning",
                                               "Measurements",    "Three stations",
                                               "Station",         "Depth",
                                               "North",           "12",
                                               "South",           "7",
                                               "日本語の節",      "湖の水はとても冷たかった。",
                                               "The closing line"};
    // Both files are held to one expectation, so the DOCX reader and the .doc reader must agree on
    // text, order and heading levels.
    for (const char* name : {"report-libreoffice.docx", "report-libreoffice.doc"}) {
        SCOPED_TRACE(name);
        const RichText text = loadAttributedDocument(fixture(name));
        EXPECT_TRUE(appearInOrder(text.plainText(), expected));
        std::vector<std::int64_t> levels;
        // Body paragraphs are filtered out, which leaves the headings in document order: one of
        // level 1 followed by two of level 2.
        for (const RichText::Paragraph* paragraph : text.paragraphs())
            if (paragraph->style.headerLevel > 0) levels.push_back(paragraph->style.headerLevel);
        EXPECT_EQ(levels, (std::vector<std::int64_t>{1, 2, 2}));

        // The fixtures contain Japanese text, so this also checks that such characters survive as
        // extractable text in the PDF.
        const Bytes pdf = DocumentPages::renderText(text, TextPageSetup::forLocale("ja_JP"));
        auto printed = pdftotext(pdf, folder_);
        if (!printed) GTEST_SKIP() << "pdftotext is not installed (poppler-utils)";
        EXPECT_TRUE(appearInOrder(*printed, expected));
    }
}

TEST_F(WordPagesTest, DamagedDocumentsFailCleanly) {
    // Turns a load into a value: the kind of ImportFailure, or nothing when the load succeeds. An
    // exception of another type is not caught and fails the test, so each kind of damage has to
    // surface as an ImportFailure.
    auto failureOf = [&](const fs::path& file) -> std::optional<ImportFailure::Kind> {
        try {
            loadAttributedDocument(file);
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        return std::nullopt;
    };
    for (const char* name : {"report-libreoffice.docx", "report-libreoffice.doc"}) {
        const Bytes whole = files::readFile(fixture(name));
        // The cuts run from an empty file to one that lacks just its last byte; 30000 bytes would
        // be cut to 0, 7, 10000, 15000, 27000 and 29999. Even the smallest cut breaks a DOCX, as a
        // ZIP keeps its directory's end record at the very end.
        for (std::size_t length : {std::size_t(0), std::size_t(7), whole.size() / 3, whole.size() / 2,
                                   whole.size() * 9 / 10, whole.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
            const fs::path cut = write(std::string("cut-") + name, Bytes(whole.begin(), whole.begin() + length));
            // Which kind is reported may depend on where the cut falls, so the check asks for a
            // failure and not for a particular one.
            EXPECT_TRUE(failureOf(cut).has_value());
        }
    }
    // A document that crashes libwv costs only its child.
    EXPECT_EQ(failureOf(fixture("report-damaged.doc")), ImportFailure::Kind::invalidArchive);
    // XML that does not parse, and content that is no Word document at all.
    EXPECT_EQ(failureOf(write("broken.docx", docxOf("<w:p><w:r><w:t>open"))), ImportFailure::Kind::invalidArchive);
    // Content that is not recognised is reported as unsupportedFormat, while a recognised but
    // broken document is an invalidArchive. The .doc name alone does not make it a Word file.
    EXPECT_EQ(failureOf(write("plain.doc", toBytes("just some text"))), ImportFailure::Kind::unsupportedFormat);
    // RTF saved under a Word name is read as RTF.
    EXPECT_EQ(loadAttributedDocument(write("letter.doc", toBytes("{\\rtf1 Hello}"))).plainText(), "Hello");
}

// Puts a script in place of the reader program that sleeps for 30 seconds and writes nothing, then
// gives it 300 milliseconds.
TEST_F(WordPagesTest, AChildThatOverrunsItsTimeIsStopped) {
    const fs::path script = folder_.path() / "slow-reader";
    // exec replaces the shell with sleep, so the process that was started is the one that sleeps.
    // Without it, stopping the shell could leave sleep running as an orphan.
    writeBytes(script, toBytes("#!/bin/sh\nexec sleep 30\n"));
    fs::permissions(script, fs::perms::owner_all);
    // The variable must be set before readWordBinary is called and removed afterwards, or later
    // .doc tests in this process would start the script as well.
    setenv("QUILLARY_WORD_READER", script.c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(readWordBinary(fixture("report-libreoffice.doc"), std::chrono::milliseconds(300)), ImportFailure);
    unsetenv("QUILLARY_WORD_READER");
    // Waiting for the script to end would take 30 seconds, so staying under 20 shows that it was
    // cut short. The wide gap above 300 milliseconds leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(WordBinaryStreamTest, MalformedRecordsAreRefused) {
    // A record is a tag byte, the payload's length as four bytes with the lowest first, then the
    // payload. For 'T' with "Title" that is the tag, 5, 0, 0, 0 and five letters, ten bytes in
    // all.
    auto record = [](char tag, std::string payload) {
        std::string out(1, tag);
        const auto size = static_cast<std::uint32_t>(payload.size());
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(size >> shift));
        return out + payload;
    };
    // The lengths 3 and 10 are given explicitly because the payloads contain zero bytes, at which
    // a plain C string would end. The four records take 8, 15, 10 and 5 bytes, 38 together; the
    // damaged streams below are cut by these sizes.
    const std::string good = record('P', std::string("\x01\x02\x00", 3)) +
                             record('S', std::string("\x01\0\0\x18\0Serif", 10)) + record('T', "Title") +
                             record('E', "");
    const RichText text = word_binary::decode(asBytes(good));
    const auto decoded = text.paragraphs();
    // An ASSERT, since the checks below index the first paragraph.
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0]->style.headerLevel, 2);
    EXPECT_EQ(decoded[0]->style.alignment, RichParagraphStyle::Alignment::center);
    EXPECT_EQ(decoded[0]->runs.at(0).style.size, 12);
    EXPECT_TRUE(decoded[0]->runs.at(0).style.bold);
    // In order: the closing E record is gone (its 5 bytes), the P payload stops after 2 of its 3
    // bytes, a record follows the end, the tag X is unknown, the P payload is empty, and the
    // stream stops inside the first length field.
    for (const std::string& bad :
         {good.substr(0, good.size() - 5), good.substr(0, 7), good + record('E', ""), record('X', "") + record('E', ""),
          record('P', "") + record('E', ""), good.substr(0, 3)}) {
        EXPECT_THROW(word_binary::decode(asBytes(bad)), ImportFailure);
    }
}

// One document covers the whole reader, and each style below feeds a particular check. Derived
// reaches Normal through Base, so its values come from several levels; Loop is based on itself, so
// following its parents has to stop; H is a heading through its name and Outline through its
// level, where 0 means heading level 1.
TEST(DOCXReaderTest, StylesInheritAndDirectFormattingWins) {
    const std::string styles =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Serif\"/><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
        "<w:pPrDefault><w:pPr><w:spacing w:after=\"160\"/></w:pPr></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:jc w:val=\"center\"/>"
        "</w:pPr><w:rPr><w:b/><w:color w:val=\"FF0000\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Derived\"><w:basedOn w:val=\"Base\"/><w:rPr><w:sz w:val=\"40\"/>"
        "</w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Loop\"><w:basedOn w:val=\"Loop\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"H\"><w:name w:val=\"heading 3\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Outline\"><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Emphasis\"><w:rPr><w:i/></w:rPr></w:style>";
    // The first list starts at 3, and its second level gives no start, so it begins at 1, written
    // "a". The pattern "%1.%2)" joins both counters into "3.a)". The w:num elements map the ids
    // used by paragraphs, 1 and 2, to the definitions 5 and 6.
    const std::string numbering =
        "<w:abstractNum w:abstractNumId=\"5\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/><w:numFmt w:val=\"decimal\"/>"
        "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%1.%2)\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"6\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
        "<w:lvlText w:val=\"\xEF\x82\xB7\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"5\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId "
        "w:val=\"6\"/></w:num>";
    // Besides styles and lists, the body holds things that must vanish and things that must stay.
    // A field keeps its result "7" but not its instruction, hidden and deleted runs disappear,
    // inserted text remains, and each table cell becomes a paragraph. A page break is tried both
    // in the middle of a paragraph and at its end.
    const std::string body =
        "<w:p><w:pPr><w:pStyle w:val=\"Derived\"/></w:pPr><w:r><w:t>Styled </w:t></w:r>"
        "<w:r><w:rPr><w:rStyle w:val=\"Emphasis\"/><w:b w:val=\"0\"/><w:color "
        "w:val=\"auto\"/></w:rPr><w:t>plain</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"Loop\"/><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>Looped</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"H\"/></w:pPr><w:r><w:t>Heading by name</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"Outline\"/></w:pPr><w:r><w:t>Heading by level</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
        "w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>first</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId "
        "w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>inner</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
        "w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>second</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
        "w:val=\"2\"/></w:numPr></w:pPr><w:r><w:t>dot</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
        "<w:r><w:t>hidden instruction</w:t></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
        "<w:r><w:t>7</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
        "<w:r><w:rPr><w:vanish/></w:rPr><w:t>secret</w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
        "<w:ins><w:r><w:t> kept</w:t></w:r></w:ins></w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell one</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>cell "
        "two</w:t></w:r></w:p>"
        "</w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:t>before</w:t><w:br w:type=\"page\"/><w:t>after</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>end</w:t></w:r><w:r><w:br w:type=\"page\"/></w:r></w:p><w:p><w:r><w:t>next</w:t></w:r></w:p>";
    TemporaryFolder folder;
    writeBytes(folder.path() / "styled.docx", docxOf(body, styles, numbering));
    const RichText text = loadAttributedDocument(folder.path() / "styled.docx");

    const auto read = text.paragraphs();
    // Comparing the full list also catches an extra or missing paragraph, which would shift the
    // indexes used below. The inner list item does not reset the outer count, so "4." follows
    // "3.a)", and a line break inside a paragraph becomes U+2028.
    std::vector<std::string> paragraphs;
    for (const RichText::Paragraph* paragraph : read) paragraphs.push_back(paragraph->text());
    EXPECT_EQ(paragraphs,
              (std::vector<std::string>{"Styled plain", "Looped", "Heading by name", "Heading by level", "3.\tfirst",
                                        "3.a)\tinner", "4.\tsecond", "\u2022\tdot", "a\tb\u2028c7 kept", "cell one",
                                        "cell two", "before", "after", "end", "next"}));
    const RichText::Paragraph& styled = *read[0];
    // Centring is set on Base, while the paragraph names Derived, so this value has to be
    // inherited.
    EXPECT_EQ(styled.style.alignment, RichParagraphStyle::Alignment::center);
    // Spacing is given in twentieths of a point, so the default of 160 becomes 8.
    EXPECT_EQ(styled.style.spaceAfter, 8);
    ASSERT_EQ(styled.runs.size(), 2u);
    // Serif comes from the document defaults, bold and red from Base, and the size from Derived,
    // whose 40 half points override the default 22 and make 20 points.
    EXPECT_EQ(styled.runs[0].style, (RichRunStyle{"Serif", 20, true, false, false, RichColor{255, 0, 0}}));
    // Direct formatting wins over the styles: w:b with value 0 switches the inherited bold off and
    // the colour "auto" clears the red, while the character style adds italics. Font and size are
    // still inherited.
    EXPECT_EQ(styled.runs[1].style, (RichRunStyle{"Serif", 20, false, true, false, std::nullopt}));
    EXPECT_EQ(read[1]->style.alignment, RichParagraphStyle::Alignment::right);
    EXPECT_EQ(read[2]->style.headerLevel, 3);
    EXPECT_EQ(read[3]->style.headerLevel, 1);
    // Indents are in twentieths of a point too, so 720 becomes 36. A hanging indent of 360 moves
    // the first line left, hence the negative 18 on the next line.
    EXPECT_EQ(read[4]->style.leftIndent, 36);
    EXPECT_EQ(read[4]->style.firstLineIndent, -18);
    // A break in mid-paragraph splits it in two, and the second half carries the mark. A break at
    // the end of "end" adds no empty paragraph but marks "next" instead.
    EXPECT_FALSE(read[11]->style.pageBreakBefore);
    EXPECT_TRUE(read[12]->style.pageBreakBefore);   // after
    EXPECT_FALSE(read[13]->style.pageBreakBefore);  // end
    EXPECT_TRUE(read[14]->style.pageBreakBefore);   // next
}

TEST(DOCXReaderTest, PackageFaultsAreInvalidArchives) {
    TemporaryFolder folder;
    // Calls readDOCX directly, so these failures come from the package reader itself. Nothing is
    // returned when the file reads without an ImportFailure.
    auto failureOf = [&](const Bytes& bytes) -> std::optional<ImportFailure::Kind> {
        writeBytes(folder.path() / "package.docx", bytes);
        try {
            readDOCX(folder.path() / "package.docx");
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        return std::nullopt;
    };
    using test_support::zip::storedZIP;
    // Without _rels/.rels there is no way to find the main part, even though the ZIP is sound.
    EXPECT_EQ(failureOf(storedZIP({{"other.xml", "<a/>"}})), ImportFailure::Kind::invalidArchive);
    EXPECT_EQ(failureOf(storedZIP({{"_rels/.rels", "<Relationships"}})), ImportFailure::Kind::invalidArchive);
    // The body is valid here, so this shows that a broken style sheet fails the whole document and
    // is not quietly ignored.
    EXPECT_EQ(failureOf(docxOf(paragraph("x"), "<w:style")), ImportFailure::Kind::invalidArchive);
    // A main part that the package relationships send out of the package is not followed.
    EXPECT_EQ(failureOf(storedZIP({{"_rels/.rels",
                                    "<Relationships><Relationship Type=\"x/officeDocument\" "
                                    "Target=\"../../etc/passwd\"/></Relationships>"}})),
              ImportFailure::Kind::invalidArchive);
    // Deep nesting costs no stack.
    std::string deep;
    // A reader that called itself once per element would go 20000 calls deep here. The paragraph
    // inside keeps the document from being empty, and the expected result is a plain success.
    for (int index = 0; index < 20000; ++index) deep += "<w:sdt>";
    deep += paragraph("deep");
    for (int index = 0; index < 20000; ++index) deep += "</w:sdt>";
    EXPECT_EQ(failureOf(docxOf(deep)), std::nullopt);
}

TEST(DOCXReaderTest, PublicSamplesRead) {
    // When there is no corpus, value_or leaves an empty path and `folder` becomes the relative
    // "python-docx". That is normally not a directory, so the test skips.
    const fs::path folder = test_support::corpusFolder("docx").value_or(fs::path()) / "python-docx";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no public corpus beside the checkout";
    std::size_t read = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        const RichText text = loadAttributedDocument(entry.path());
        bool anyText = false;
        for (const RichText::Paragraph* paragraph : text.paragraphs()) anyText = anyText || !paragraph->text().empty();
        // Rendering throws when there is nothing to print, as NothingToPrintIsNotRendered checks,
        // so a sample without text is loaded but not rendered.
        if (anyText) {
            const Bytes pdf = DocumentPages::renderText(text, TextPageSetup::forLocale("en_US"));
            EXPECT_GE(pageFacts(pdf).size(), 1u);
        }
        ++read;
    }
    // The exact number guards against a folder that is incomplete or empty, where the loop would
    // otherwise pass without testing much. It has to change whenever samples are added or removed.
    EXPECT_EQ(read, 8u);
}

}  // namespace
}  // namespace quillary::document_import::word_pages_test
