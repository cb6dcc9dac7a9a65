// The public corpus (files nobody here wrote) added as a person adds files: every EPUB, PDF, Word
// and PowerPoint file of it through LibraryFileWorker::importBook with the real format engines,
// the worker on its own thread as in the application, into a temporary library folder. Each file
// is checked against what is known of it (its pages, title and author, cover, or the failure it
// must give); a refused file leaves the library as it was and the picked file is never changed.
// Word and PowerPoint books then get their cover and rendered pages as the library asks for them
// when they are shown.

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/presentation_contents.h"
#include "app/document_import/import/document_services.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/publication/web_publication.h"
#include "app/document_import/tests/import_fixture.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/testing/corpus.h"
#include "platform/image/image.h"
#include "platform/pdf/pdf_document.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::ReadingDirection;
using testing::listing;
using testing::runTask;
using testing::TemporaryFolder;

// The real format engines, noting each call made on the thread that runs the test's main loop.
class CorpusServices final : public DocumentServices {
public:
    std::thread::id mainThread = std::this_thread::get_id();

    std::vector<WebPublication::Chapter> convertPublication(LibraryFileWorker& worker,
                                                            const PublicationConversion& conversion,
                                                            Book& book) override {
        note("convertPublication");
        return DocumentServices::convertPublication(worker, conversion, book);
    }
    void storePublication(const fs::path& root, UUID bookID, const WebPublication& publication) override {
        note("storePublication");
        DocumentServices::storePublication(root, bookID, publication);
    }
    std::optional<std::int64_t> pdfPageCount(ByteView data) override {
        note("pdfPageCount");
        return DocumentServices::pdfPageCount(data);
    }
    std::optional<Bytes> firstPagePicture(const fs::path& pdf) override {
        note("firstPagePicture");
        return DocumentServices::firstPagePicture(pdf);
    }

    std::vector<std::string> onMainThread() const {
        std::lock_guard lock(mutex_);
        return onMainThread_;
    }

private:
    void note(const char* operation) {
        if (std::this_thread::get_id() != mainThread) return;
        std::lock_guard lock(mutex_);
        onMainThread_.emplace_back(operation);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> onMainThread_;
};

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What is known of a file: a book with these facts, or a failure.
struct Expected {
    const char* file;
    std::optional<ImportFailure::Kind> failure;  // set: refused with this case
    std::int64_t pages = 1;                      // the page count, or an EPUB's chapters
    const char* title = nullptr;                 // null: the file name without its extension
    const char* author = "";
    bool cover = true;  // a cover made at import (PDF and EPUB books)
    ReadingDirection direction = ReadingDirection::leftToRight;
};

constexpr auto refused = [](const char* file, ImportFailure::Kind kind) { return Expected{file, kind}; };

// Page counts as pdfinfo gives them; titles and authors from the document information.
const Expected pdfFiles[] = {
    {"standard_fonts.pdf", {}, 14, "TCPDF Example 055", "Nicola Asuni"},
    {"pdkids.pdf", {}, 55, nullptr, "Matt Pierard"},
    {"vertical.pdf", {}, 3},  // an empty title entry
    {"issue16063.pdf", {}, 1},
    {"issue5475.pdf", {}, 1},
    {"images_1bit_grayscale.pdf", {}, 1},
    {"nested_outline.pdf", {}, 9},
    {"form_two_pages.pdf", {}, 2},
    {"empty_protected.pdf", {}, 1},                                   // AES-256, empty user password
    {"bug900822.pdf", {}, 1, "PDF Browser test", "ME"},               // RC4, empty user password
    {"hello_world_rotated.pdf", {}, 5},                               // every page turned
    {"helloworld-bad.pdf", {}, 1},                                    // every offset wrong: repaired
    {"xref_command_missing.pdf", {}, 1},                              // no xref keyword: repaired
    refused("issue9105_other.pdf", ImportFailure::Kind::invalidPDF),  // no trailer, no xref
};

// The IDPF samples as the packages give them, read by hand: the main title with its subtitle,
// the creators joined, those of another role than author last; chapters are the spine's items.
const Expected epubFiles[] = {
    {"accessible_epub_3.epub", {}, 22, "Accessible EPUB 3", "Matt Garrish"},
    {"childrens-literature.epub",
     {},
     3,
     "Children's Literature: A Textbook of Sources for Teachers and Teacher-Training Classes",
     "Charles Madison Curry, Erle Elsworth Clippinger"},
    {"epub30-spec.epub", {}, 11, "EPUB 3.0 Specification", "EPUB 3 Working Group"},
    {"figure-gallery-bindings.epub", {}, 1, "EPUB Figure Gallery", "E.L. Starr"},
    // Its main title among expanded, collection and edition titles.
    {"georgia-cfi.epub", {}, 2, "Georgia", "Various"},
    // Fixed layout, right to left; its package names no cover image.
    {"haruko-html-jpeg.epub",  // ハルコさんの彼氏
     {},
     13,
     "\xE3\x83\x8F\xE3\x83\xAB\xE3\x82\xB3\xE3\x81\x95\xE3\x82\x93\xE3\x81\xAE"
     "\xE5\xBD\xBC\xE6\xB0\x8F",
     "",
     false,
     ReadingDirection::rightToLeft},
    {"internallinks.epub",  // IDに漢字などを使用したサンプル
     {},
     7,
     "ID\xE3\x81\xAB\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xAA\xE3\x81\xA9\xE3\x82\x92\xE4\xBD\xBF\xE7\x94\xA8\xE3\x81"
     "\x97\xE3\x81\x9F\xE3\x82\xB5\xE3\x83\xB3\xE3\x83\x97\xE3\x83\xAB"},
    {"israelsailing.epub",  // מפליגים בישראל, by אורי עידן
     {},
     12,
     "\xD7\x9E\xD7\xA4\xD7\x9C\xD7\x99\xD7\x92\xD7\x99\xD7\x9D \xD7\x91\xD7\x99\xD7\xA9"
     "\xD7\xA8\xD7\x90\xD7\x9C",
     "\xD7\x90\xD7\x95\xD7\xA8\xD7\x99 \xD7\xA2\xD7\x99\xD7\x93\xD7\x9F",
     false,
     ReadingDirection::rightToLeft},
    // Its package elements carry the opf: prefix.
    {"jlreq-in-japanese.epub",  // 日本語組版処理の要件（日本語版）
     {},
     159,
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE7\xB5\x84\xE7\x89\x88\xE5\x87\xA6\xE7\x90\x86\xE3\x81\xAE\xE8\xA6"
     "\x81\xE4\xBB\xB6\xEF\xBC\x88\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE7\x89\x88\xEF\xBC\x89",
     "W3C\xC2\xAE (MIT, ERCIM, Keio)",
     false},
    {"moby-dick.epub", {}, 144, "Moby-Dick", "Herman Melville"},
    {"mymedia_lite.epub",  // ガリ版の話, by 津野海太郎
     {},
     7,
     "\xE3\x82\xAC\xE3\x83\xAA\xE7\x89\x88\xE3\x81\xAE\xE8\xA9\xB1",
     "\xE6\xB4\xA5\xE9\x87\x8E\xE6\xB5\xB7\xE5\xA4\xAA\xE9\x83\x8E",
     true,
     ReadingDirection::rightToLeft},
    {"page-blanche.epub", {}, 10, "Page Blanche", "Boulet, Bagieu P\xC3\xA9n\xC3\xA9lope"},  // the illustrator last
    {"regime-anticancer-arabic.epub",
     {},
     3,
     "Le Vrai R\xC3\xA9gime anti-cancer",
     "Pr David Khayat, Nathalie Hutter-Lardeau, Marina Khalil Fayad",  // the translator last
     false,
     ReadingDirection::rightToLeft},
    {"sous-le-vent.epub", {}, 13, "Sous le vent", "Jean-Bernard Pouy, Joe G. Pinelli"},
    {"svg-in-spine.epub", {}, 6, "SVG in Spine", "ePub Sample project", false},  // an SVG cover
    {"trees.epub", {}, 3, "Trees", ""},
    {"wasteland-woff-obf.epub", {}, 1, "The Waste Land", "T.S. Eliot"},  // obfuscated fonts
    {"wasteland.epub", {}, 1, "The Waste Land", "T.S. Eliot"},
};

// ---- The test's own reading of a package document ----------------------------------------------

namespace corpus_package {

// An element with its attributes and text, names without their prefixes.
struct PackageNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<PackageNode>> children;

    std::string attribute(const std::string& key) const {
        const auto found = attributes.find(key);
        return found == attributes.end() ? std::string() : found->second;
    }
    std::vector<const PackageNode*> named(std::string_view wanted) const {
        std::vector<const PackageNode*> found;
        for (const auto& child : children) {
            if (child->name == wanted) found.push_back(child.get());
        }
        return found;
    }
};

std::string withoutPrefix(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

class PackageTree final : public XMLEventDelegate {
public:
    PackageNode root;

    void startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) override {
        auto node = std::make_unique<PackageNode>();
        node->name = withoutPrefix(name);
        for (std::size_t index = 0; index < attributes.size(); ++index)
            node->attributes[withoutPrefix(attributes.nameAt(index))] = std::string(attributes.valueAt(index));
        PackageNode* parent = open_.empty() ? &root : open_.back();
        parent->children.push_back(std::move(node));
        open_.push_back(parent->children.back().get());
    }
    void characters(XMLEventParser&, std::string_view text) override {
        if (!open_.empty()) open_.back()->text += text;
    }
    void endElement(XMLEventParser&, std::string_view) override { open_.pop_back(); }

private:
    std::vector<PackageNode*> open_;
};

PackageNode parsedTree(ByteView document) {
    PackageTree tree;
    XMLEventParser parser(document);
    if (!parser.parse(tree)) throw std::runtime_error("a package document of the corpus does not parse");
    return std::move(tree.root);
}

// Metadata text as a reader shows it: runs of spaces, tabs and line breaks as one space, trimmed.
std::string shownText(const std::string& text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = text.find_first_not_of(" \t\r\n", at);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
        if (!shown.empty()) shown += ' ';
        shown += text.substr(start, end - start);
        at = end;
    }
    return shown;
}

// What a package says of its book: title, author, reading direction and spine length.
struct PackageFacts {
    std::string title;
    std::string author;
    bool rightToLeft = false;
    std::int64_t spineItems = 0;
};

PackageFacts packageFacts(const fs::path& epub) {
    const BookArchive archive = BookArchive::openArchive(epub);
    const PackageNode container = parsedTree(*archive.entryData("META-INF/container.xml"));
    std::string rootfile;
    for (const auto& rootfiles : container.named("container").at(0)->named("rootfiles")) {
        for (const PackageNode* entry : rootfiles->named("rootfile")) {
            if (rootfile.empty()) rootfile = entry->attribute("full-path");
        }
    }
    const PackageNode document = parsedTree(*archive.entryData(rootfile));
    const PackageNode& package = *document.named("package").at(0);
    const PackageNode& metadata = *package.named("metadata").at(0);
    std::vector<const PackageNode*> entries;
    for (const auto& child : metadata.children) {
        entries.push_back(child.get());
        for (const auto& grandchild : child->children) entries.push_back(grandchild.get());  // dc-metadata
    }
    auto refinements = [&](const PackageNode& entry, const std::string& property) {
        std::vector<std::string> values;
        const std::string id = entry.attribute("id");
        for (const PackageNode* meta : entries) {
            if (meta->name == "meta" && !id.empty() && meta->attribute("refines") == "#" + id &&
                meta->attribute("property") == property &&
                (property != "role" || meta->attribute("scheme").empty() ||
                 meta->attribute("scheme") == "marc:relators"))
                values.push_back(shownText(meta->text));
        }
        return values;
    };
    auto has = [](const std::vector<std::string>& values, const char* value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };

    PackageFacts facts;
    const PackageNode* main = nullptr;
    const PackageNode* subtitle = nullptr;
    const PackageNode* plain = nullptr;
    for (const PackageNode* entry : entries) {
        if (entry->name != "title" || shownText(entry->text).empty()) continue;
        const std::vector<std::string> types = refinements(*entry, "title-type");
        if (has(types, "main") && !main) main = entry;
        if (has(types, "subtitle") && !has(types, "main") && !subtitle) subtitle = entry;
        if (!has(types, "subtitle") && !plain) plain = entry;
    }
    if (!main) main = plain ? plain : subtitle;
    if (main) facts.title = shownText(main->text);
    if (main && subtitle && subtitle != main) facts.title += ": " + shownText(subtitle->text);

    std::vector<std::string> authors;
    std::vector<std::string> others;
    for (const PackageNode* entry : entries) {
        if (entry->name != "creator" || shownText(entry->text).empty()) continue;
        std::vector<std::string> roles = refinements(*entry, "role");
        if (roles.empty() && !entry->attribute("role").empty()) roles.push_back(entry->attribute("role"));
        (roles.empty() || has(roles, "aut") ? authors : others).push_back(shownText(entry->text));
    }
    authors.insert(authors.end(), others.begin(), others.end());
    for (const std::string& name : authors) facts.author += (facts.author.empty() ? "" : ", ") + name;

    const PackageNode& spine = *package.named("spine").at(0);
    facts.rightToLeft = spine.attribute("page-progression-direction") == "rtl";
    facts.spineItems = static_cast<std::int64_t>(spine.named("itemref").size());
    return facts;
}

}  // namespace corpus_package

using corpus_package::PackageFacts;
using corpus_package::packageFacts;

class CorpusImportTest : public ::testing::Test {
protected:
    // The book, or the failure's case.
    struct Outcome {
        std::optional<Book> book;
        std::optional<ImportFailure::Kind> failure;
    };

    Outcome import(const fs::path& source) {
        const double mainBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double allBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        Outcome outcome;
        try {
            outcome.book = runTask(main_, worker_.importBook(source, std::nullopt, UUID::random())).book;
        } catch (const ImportFailure& failure) {
            outcome.failure = failure.kind();
        }
        mainSeconds_ += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
        allSeconds_ += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - allBefore;
        return outcome;
    }

    // Imports one file and checks the common facts: the picked file unchanged, a refused file's
    // case and the library as it was, a book's format, file name and stored copy.
    std::optional<Book> importChecked(const fs::path& source, BookFormat format,
                                      std::optional<ImportFailure::Kind> failure) {
        SCOPED_TRACE(source.filename().string());
        const Bytes picked = files::readFile(source);
        const std::vector<std::string> before = listing(root_);
        const Outcome outcome = import(source);
        EXPECT_EQ(files::readFile(source), picked);
        if (failure) {
            EXPECT_EQ(outcome.failure, failure);
            EXPECT_EQ(listing(root_), before);
            return std::nullopt;
        }
        if (!outcome.book) {
            ADD_FAILURE() << "refused with " << (outcome.failure ? caseName(*outcome.failure) : "?");
            return std::nullopt;
        }
        const Book& book = *outcome.book;
        EXPECT_EQ(book.format, format);
        EXPECT_EQ(book.fileName, source.filename().string());
        EXPECT_TRUE(book.shelfIDs.empty());
        if (catalog::isPageBased(format) || catalog::isOfficeOrIWork(format) || format == BookFormat::epub) {
            const fs::path stored = worker_.storedFile(book);
            EXPECT_EQ(files::readFile(stored), picked) << stored;
        }
        return book;
    }

    // The stored cover, checked against the cover limits; nothing when there is none.
    std::optional<PixelSize> coverOf(const Book& book) {
        if (!fs::exists(worker_.thumbnailFile(book.id))) return std::nullopt;
        const Bytes data = files::readFile(worker_.thumbnailFile(book.id));
        EXPECT_LE(static_cast<std::int64_t>(data.size()), LibraryFileWorker::coverByteLimit);
        const std::optional<ImageFileInfo> info = images::inspect(data);
        if (!info) {
            ADD_FAILURE() << "the cover does not decode";
            return std::nullopt;
        }
        EXPECT_LE(info->storedSize.longerSide(), LibraryFileWorker::coverPixelLimit);
        EXPECT_GE(info->storedSize.width, 1);
        return info->storedSize;
    }

    // The rendered pages of a Word or PowerPoint book as the library makes them when it is shown:
    // rendered off the main loop, then installed; their page count, or nothing when it cannot be
    // rendered.
    std::optional<std::int64_t> documentPages(const Book& book) {
        const std::optional<std::int64_t> generation = runTask(main_, worker_.downloadGeneration(book.id));
        if (!generation) return std::nullopt;
        const layout::TextLayoutPolicy policy = DocumentPages::storedTextLayout(book.id, defaults_);
        Bytes rendered;
        try {
            rendered = runTask(main_, services_->renderDocumentPages(worker_.storedFile(book), book.format, policy));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return runTask(main_, worker_.installDocumentPages(std::move(rendered), book, *generation,
                                                           worker_.documentPagesFile(book)));
    }

    // The corpus folder of one kind, or nothing (the test then skips).
    static std::optional<fs::path> corpus(const char* kind) { return test_support::corpusFolder(kind); }

    void TearDown() override {
        // Every import's work ran on the worker and the pool: the main loop only started and
        // resumed the tasks, and no format engine was called on it.
        EXPECT_EQ(services_->onMainThread(), std::vector<std::string>{});
        if (allSeconds_ > 0.5) {
            EXPECT_LT(mainSeconds_, allSeconds_ / 4) << mainSeconds_ << " s of " << allSeconds_ << " s";
        }
    }

    TemporaryFolder folder_;
    const fs::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<CorpusServices> services_ = std::make_shared<CorpusServices>();
    ManualExecutor main_;
    LibraryFileWorker worker_{root_, services_, defaults_};  // on the shared pool, as in the application
    double mainSeconds_ = 0;
    double allSeconds_ = 0;
};

TEST_F(CorpusImportTest, SamplePDFsImportWithTheirPagesTitlesAndCovers) {
    const std::optional<fs::path> folder = corpus("pdf/pdfjs");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    std::set<std::string> known;
    for (const Expected& expected : pdfFiles) {
        known.insert(expected.file);
        SCOPED_TRACE(expected.file);
        const fs::path source = *folder / expected.file;
        const std::optional<Book> book = importChecked(source, BookFormat::pdf, expected.failure);
        if (!book) continue;
        EXPECT_EQ(book->pageCount, expected.pages);
        EXPECT_EQ(book->title, expected.title ? std::string(expected.title) : source.stem().string());
        EXPECT_EQ(book->author, expected.author);
        const std::optional<PixelSize> cover = coverOf(*book);
        ASSERT_TRUE(cover);
        if (std::string(expected.file) == "hello_world_rotated.pdf") {
            EXPECT_GT(cover->width, cover->height);  // turned as its pages are
        }
        // What the reader opens: the stored copy with all its pages, their previews, and its outline.
        EXPECT_EQ(PDFDocument::open(worker_.storedFile(*book)).pageCount(), expected.pages);
        for (const std::int64_t page : {std::int64_t{0}, expected.pages - 1}) {
            const std::optional<Bytes> preview = runTask(main_, worker_.pagePreview(*book, page));
            const std::optional<ImageFileInfo> info = preview ? images::inspect(*preview) : std::nullopt;
            ASSERT_TRUE(info) << "page " << page;
            EXPECT_LE(info->storedSize.width, 180);
            EXPECT_LE(info->storedSize.height, 240);
        }
        EXPECT_EQ(runTask(main_, worker_.pagePreview(*book, expected.pages)), std::nullopt);
        std::vector<std::string> contents;
        for (const ContentsEntry& entry : runTask(main_, worker_.pdfContents(*book))) {
            contents.push_back(std::to_string(entry.level) + " " + entry.title + " " + std::to_string(entry.page));
        }
        if (std::string(expected.file) == "nested_outline.pdf") {
            EXPECT_EQ(contents,
                      (std::vector<std::string>{"1 1. Introduction 0", "2 1.1 Background 1", "2 1.2 Motivation 2",
                                                "1 2. Main Content 3", "2 2.1 First Topic 4", "2 2.2 Second Topic 5",
                                                "1 3. Conclusion 6", "2 3.1 Summary 7", "2 3.2 Future Work 8"}));
        }
    }
    for (const fs::path& file : test_support::corpusFiles(*folder, {".pdf"})) {
        EXPECT_TRUE(known.contains(file.filename().string())) << "no expectation for " << file;
    }
}

// Every EPUB of the corpus imports, none refused: its title, author, reading direction and
// chapters as its package gives them (read by the test's own small reader above), each chapter
// a file of the book folder. The IDPF samples are also checked against what was read of them by
// hand, with their covers; the W3C test publications are only known by their packages.
TEST_F(CorpusImportTest, SampleEPUBsImportWithTheirChaptersTitlesAndCovers) {
    const std::optional<fs::path> folder = corpus("epub");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    std::map<std::string, const Expected*> byHand;
    for (const Expected& expected : epubFiles) byHand.emplace(expected.file, &expected);
    const std::vector<fs::path> files = test_support::corpusFiles(*folder, {".epub"});
    EXPECT_GE(files.size(), 169u);
    std::size_t imported = 0;
    for (const fs::path& source : files) {
        SCOPED_TRACE(source.filename().string());
        const PackageFacts package = packageFacts(source);
        const std::optional<Book> book = importChecked(source, BookFormat::epub, std::nullopt);
        if (!book) continue;
        ++imported;
        EXPECT_EQ(book->title, package.title.empty() ? source.stem().string() : package.title);
        EXPECT_EQ(book->author, package.author);
        EXPECT_EQ(book->readingDirection,
                  package.rightToLeft ? ReadingDirection::rightToLeft : ReadingDirection::leftToRight);
        EXPECT_EQ(book->pageCount, package.spineItems);
        const WebPublication publication = runTask(main_, worker_.loadPublication(book->id));
        EXPECT_EQ(static_cast<std::int64_t>(publication.chapters.size()), package.spineItems);
        for (const WebPublication::Chapter& chapter : publication.chapters) {
            EXPECT_TRUE(fs::is_regular_file(worker_.bookFolder(book->id) / chapter.path)) << chapter.path;
            EXPECT_FALSE(chapter.title.empty()) << chapter.path;
        }

        const auto known = byHand.find(source.filename().string());
        if (source.parent_path().filename() == "idpf-samples") {
            EXPECT_NE(known, byHand.end()) << "no expectation for " << source;
        }
        if (known == byHand.end()) continue;
        const Expected& expected = *known->second;
        EXPECT_EQ(book->pageCount, expected.pages);
        EXPECT_EQ(book->title, expected.title ? std::string(expected.title) : source.stem().string());
        EXPECT_EQ(book->author, expected.author);
        EXPECT_EQ(book->readingDirection, expected.direction);
        EXPECT_EQ(coverOf(*book).has_value(), expected.cover);
        byHand.erase(known);
    }
    EXPECT_EQ(imported, files.size());
    EXPECT_TRUE(byHand.empty()) << byHand.size() << " samples by hand not in the corpus";
}

// Word documents are stored as they are; shown, they get their pages rendered, and a cover from
// the thumbnail their package holds (the only way a Word book gets one). Their pages hold their
// text, pictures and tables, as many pages as Word counted when it saved them (docProps/app.xml),
// within one; a document with nothing to show (one empty paragraph, or a body that holds only a
// note's reference or a text box, which stay out with the notes) has nothing to render and is
// shown by the previewer. The counts are printed as a table.
TEST_F(CorpusImportTest, SampleWordDocumentsImportAndRenderTheirPages) {
    const std::optional<fs::path> folder = corpus("docx");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    const std::set<std::string> nothingToShow = {"empty.docx", "sty-having-no-styles-part.docx",
                                                 "footnote-hyperlink.docx", "text-box.docx"};
    const std::vector<fs::path> files = test_support::corpusFiles(*folder, {".docx"});
    EXPECT_EQ(files.size(), 22u);
    std::string table = "document                              saved  rendered\n";
    for (const fs::path& source : files) {
        SCOPED_TRACE(source.filename().string());
        const std::optional<Book> book = importChecked(source, BookFormat::docx, std::nullopt);
        if (!book) continue;
        EXPECT_EQ(book->title, source.stem().string());
        EXPECT_EQ(book->author, "");
        EXPECT_EQ(book->pageCount, 1);
        EXPECT_FALSE(coverOf(*book));  // none at import

        const std::optional<std::int64_t> pages = documentPages(*book);
        std::optional<std::int64_t> saved;
        if (std::optional<Bytes> properties = BookArchive::openArchive(source).entryData("docProps/app.xml")) {
            const std::string text(asText(*properties));
            const std::size_t at = text.find("<Pages>");
            if (at != std::string::npos) saved = std::stoll(text.substr(at + 7));
        }
        char line[128];
        std::snprintf(line, sizeof line, "%-36s %6s %9s\n", source.filename().string().c_str(),
                      saved ? std::to_string(*saved).c_str() : "-", pages ? std::to_string(*pages).c_str() : "none");
        table += line;
        if (nothingToShow.contains(source.filename().string())) {
            EXPECT_EQ(pages, std::nullopt);
        } else {
            ASSERT_TRUE(pages);
            EXPECT_GE(*pages, 1);
            if (saved) {
                EXPECT_LE(std::abs(*pages - *saved), 1) << *pages << " pages, Word saved " << *saved;
            }
        }
        EXPECT_EQ(runTask(main_, worker_.hasDocumentPages(*book)), pages.has_value());

        const bool holdsThumbnail =
            BookArchive::openArchive(source).archiveEntry("docProps/thumbnail.jpeg").has_value();
        EXPECT_EQ(runTask(main_, worker_.makeCover(*book)).has_value(), holdsThumbnail);
        EXPECT_EQ(coverOf(*book).has_value(), holdsThumbnail);
    }
    std::printf("%s", table.c_str());
}

// PowerPoint decks: stored as they are (a macro-enabled deck is no format of ours); shown, one
// page per slide that is not hidden and a cover of the first such slide, or the package's
// thumbnail when the deck has no slide to draw.
TEST_F(CorpusImportTest, SampleDecksImportAndRenderTheirSlides) {
    const std::optional<fs::path> folder = corpus("pptx");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    std::size_t rendered = 0;
    for (const fs::path& source : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(source.filename().string());
        if (source.extension() == ".pptm") {
            importChecked(source, BookFormat::pptx, ImportFailure::Kind::unsupportedFormat);
            continue;
        }
        const std::optional<Book> book = importChecked(source, BookFormat::pptx, std::nullopt);
        if (!book) continue;
        EXPECT_EQ(book->title, source.stem().string());
        EXPECT_EQ(book->pageCount, 1);

        std::optional<std::vector<PresentationContents::Heading>> slides;
        try {
            slides = PresentationContents::headings(source);
        } catch (const ImportFailure&) {}
        const std::optional<std::int64_t> pages = documentPages(*book);
        if (slides && !slides->empty()) {
            ASSERT_TRUE(pages);
            EXPECT_EQ(*pages, static_cast<std::int64_t>(slides->size()));
            // The slide titles are the rendered pages' outline.
            std::set<std::pair<std::string, std::int64_t>> contents;
            for (const ContentsEntry& entry : runTask(main_, worker_.pdfContents(*book))) {
                contents.emplace(entry.title, entry.page);
            }
            for (const PresentationContents::Heading& heading : *slides) {
                EXPECT_TRUE(contents.contains({heading.title, heading.page})) << heading.title;
            }
            ++rendered;
        } else {
            EXPECT_FALSE(pages);
            EXPECT_FALSE(runTask(main_, worker_.hasDocumentPages(*book)));
        }
        EXPECT_TRUE(runTask(main_, worker_.makeCover(*book)).has_value());
        EXPECT_TRUE(coverOf(*book));
    }
    EXPECT_GT(rendered, 50u);
}

}  // namespace
}  // namespace quillary::document_import
