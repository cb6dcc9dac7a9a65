/*
 * Times two ways of turning DOCX files into PDF pages, this program's own rendering and a soffice
 * child process, on a generated book and on a folder of corpus files. prepareWordPages has to run
 * first: it writes the book, fills the two global run records and registers the benchmarks with
 * pointers to them. The render functions then append one time in seconds per iteration and store
 * page counts, and reportWordPages reads the records afterwards. The printed figures come from
 * these samples, not from the benchmark library's own timing, which also covers work done after a
 * sample is taken.
 */
#include "app/document_import/benchmarks/word_pages_benchmark.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/document_import/document_pages/document_pages.h"
#include "base/files.h"
#include "base/testing/corpus.h"
#include "base/testing/median.h"
#include "base/testing/zip_builder.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;
using quillary::test_support::median;

// Paths, samples and page counts of the generated book. It is a global because the registered
// benchmarks hold its address and run after prepareWordPages has returned. The sample vectors are
// in seconds, and an empty one tells reportWordPages that this side was not run.
struct WordPagesRun {
    fs::path file;
    fs::path output;
    std::size_t bytes = 0;
    std::int64_t ourPages = 0;
    std::int64_t theirPages = 0;
    std::vector<double> ours;
    std::vector<double> soffice;
} wordPagesRun;

// The public DOCX files of the corpus, rendered one after the other, beside one soffice run that
// converts them all (a run per file would count LibreOffice's start-up again for each).
struct WordCorpusRun {
    std::vector<fs::path> files;
    fs::path output;
    std::int64_t ourPages = 0;
    std::int64_t theirPages = 0;
    std::size_t rendered = 0;
    std::vector<double> ours;
    std::vector<double> soffice;
} wordCorpusRun;

// Each chapter opens on a new page through the heading's style, so 60 chapters at about five pages
// each give the 300 pages in the benchmark's name.
constexpr int wordChapters = 60;
constexpr int wordParagraphsPerChapter = 27;

// Builds the DOCX in memory: the body first, then the styles and numbering, then the package
// around them. The ids must agree across the parts: the body's Heading1 is defined in the styles
// and its numId 1 in the numbering.
std::string wordPagesDocument() {
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    std::string body;
    static constexpr std::string_view sentence =
        "The harbour master wrote down every ship that came in with the morning tide, its cargo, its crew and "
        "the weather it had met on the way, so that the log of the port reads like a long and patient novel. ";
    for (int chapter = 0; chapter < wordChapters; ++chapter) {
        body += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Chapter " + std::to_string(chapter + 1) +
                "</w:t></w:r></w:p>";
        for (int index = 0; index < wordParagraphsPerChapter; ++index) {
            // The table stands once in each chapter, before its 21st paragraph: three rows of
            // three cells, from "Cell 0.0" to "Cell 2.2".
            if (index == 20) {
                body += "<w:tbl>";
                for (int row = 0; row < 3; ++row) {
                    body += "<w:tr>";
                    for (int cell = 0; cell < 3; ++cell)
                        body += "<w:tc><w:p><w:r><w:t>Cell " + std::to_string(row) + "." + std::to_string(cell) +
                                "</w:t></w:r></w:p></w:tc>";
                    body += "</w:tr>";
                }
                body += "</w:tbl>";
            }
            // True for index 5 and 16, so two of a chapter's 27 paragraphs are list items, 120 in
            // the book. They all use numId 1 and so belong to one list.
            const bool listed = index % 11 == 5;
            // Four runs make up a paragraph: plain number, italic sentence, bold words, then the
            // sentence twice more. Text that begins or ends with a space needs
            // xml:space="preserve", or a reader may drop the space and join neighbouring words.
            body += "<w:p><w:pPr>" +
                    std::string(listed ? "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>" : "") +
                    "<w:jc w:val=\"both\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Paragraph " +
                    std::to_string(index + 1) + ". </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">" +
                    std::string(sentence) +
                    "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Bold words</w:t></w:r>"
                    "<w:r><w:t xml:space=\"preserve\"> " +
                    std::string(sentence) + std::string(sentence) + "</w:t></w:r></w:p>";
        }
    }
    // Letter paper with margins of an inch, as our rendering under a US locale.
    body +=
        "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
        "w:bottom=\"1440\" w:left=\"1440\"/></w:sectPr>";
    // Run sizes are in half-points and spacing in twentieths of a point: 24 is 12 point text, 40 a
    // 20 point heading, 120 a gap of 6 points.
    const std::string styles =
        "<w:styles xmlns:w=\"" + w +
        "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Serif\" "
        "w:hAnsi=\"Liberation Serif\"/><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
        "<w:spacing w:after=\"120\"/></w:pPr></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn "
        "w:val=\"Normal\"/>"
        "<w:pPr><w:pageBreakBefore/><w:spacing w:after=\"240\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
        "<w:rPr><w:b/><w:sz w:val=\"40\"/></w:rPr></w:style></w:styles>";
    // numId 1 points to abstractNum 0, whose level 0 counts in decimals from 1. An indent of 720
    // with 360 hanging puts the text half an inch in and its number a quarter.
    const std::string numbering =
        "<w:numbering xmlns:w=\"" + w +
        "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
        "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" "
        "w:hanging=\"360\"/></w:pPr>"
        "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    const std::string relationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The relationship parts lead a reader from the package to word/document.xml and from there to
    // the styles and numbering. Without them the style and list ids in the body would resolve to
    // nothing.
    return std::string(asText(test_support::zip::storedZIP({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
         "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/"
         "document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+"
         "xml\"/><Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "wordprocessingml.styles+xml\"/><Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd."
         "openxmlformats-officedocument.wordprocessingml.numbering+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats."
         "org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
             relationshipType + "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + w + "\"><w:body>" +
                                  body + "</w:body></w:document>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
             relationshipType +
             "styles\" Target=\"styles.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" +
             relationshipType +
             "numbering\" Target=\"numbering.xml\"/>"
             "</Relationships>"},
        {"word/styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + styles},
        {"word/numbering.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + numbering},
    })));
}

double wordPagesSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A sample covers reading the DOCX and laying it out as a PDF. Counting the pages and writing the
// file come after the sample is taken, so they add nothing to the printed median.
void renderOurs(benchmark::State& state, WordPagesRun* run) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // What DocumentPages::render does on its pool thread, on this one.
        const RichText text = loadAttributedDocument(run->file);
        const Bytes pdf = DocumentPages::renderText(text, TextPageSetup::forLocale("en_US"));
        run->ours.push_back(wordPagesSeconds(start));
        run->ourPages = PDFDocument::open(pdf).pageCount();
        // Named apart from book.pdf, which soffice writes into the same folder, so neither
        // overwrites the other.
        files::writeFileAtomically(run->output / "book-ours.pdf", pdf);
    }
}

// UserInstallation gives the run a profile of its own below the output folder, apart from the
// user's LibreOffice settings. soffice names its result after the input, so book.docx becomes
// book.pdf, the name renderSoffice looks for.
std::string sofficeCommand(const WordPagesRun& run) {
    return "soffice -env:UserInstallation=file://" + (run.output / "profile").string() +
           " --headless --convert-to pdf --outdir '" + run.output.string() + "' '" + run.file.string() +
           "' >/dev/null 2>&1";
}

// Each sample is the wall time of a whole soffice process, start-up included, since std::system
// waits for the command to finish. The command text is put together once, outside the timing.
void renderSoffice(benchmark::State& state, WordPagesRun* run) {
    const std::string command = sofficeCommand(*run);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        run->soffice.push_back(wordPagesSeconds(start));
        if (status != 0) state.SkipWithError("soffice failed");
    }
    // The pages are counted once after the loop, as each iteration writes the same file. With the
    // error_code overload exists does not throw, and a missing PDF leaves theirPages at 0.
    std::error_code ignored;
    if (fs::exists(run->output / "book.pdf", ignored))
        run->theirPages = PDFDocument::open(run->output / "book.pdf").pageCount();
}

// One sample covers the whole list of files, so it compares with the single soffice run over the
// same list. The PDFs stay in memory until the sample is taken and are counted and written
// afterwards.
void renderCorpusOurs(benchmark::State& state, WordCorpusRun* run) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t pages = 0;
        std::size_t rendered = 0;
        std::vector<Bytes> pdfs;
        for (const fs::path& file : run->files) {
            try {
                pdfs.push_back(
                    DocumentPages::renderText(loadAttributedDocument(file), TextPageSetup::forLocale("en_US")));
                ++rendered;
            } catch (const DocumentPages::Failure&) {
                // An empty PDF holds the failed file's place, so that pdfs[index] still belongs to
                // files[index] in the loop below.
                pdfs.emplace_back();  // nothing to show
            }
        }
        run->ours.push_back(wordPagesSeconds(start));
        for (std::size_t index = 0; index < pdfs.size(); ++index) {
            if (pdfs[index].empty()) continue;
            pages += PDFDocument::open(pdfs[index]).pageCount();
            files::writeFileAtomically(run->output / (run->files[index].stem().string() + "-ours.pdf"), pdfs[index]);
        }
        // Assigned and not added, so the figures are those of the last iteration and not sums over
        // all of them.
        run->ourPages = pages;
        run->rendered = rendered;
    }
}

std::string sofficeCorpusCommand(const WordCorpusRun& run) {
    std::string command = "soffice -env:UserInstallation=file://" + (run.output / "profile").string() +
                          " --headless --convert-to pdf --outdir '" + run.output.string() + "'";
    for (const fs::path& file : run.files) command += " '" + file.string() + "'";
    return command + " >/dev/null 2>&1";
}

void renderCorpusSoffice(benchmark::State& state, WordCorpusRun* run) {
    const std::string command = sofficeCorpusCommand(*run);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        run->soffice.push_back(wordPagesSeconds(start));
        if (status != 0) state.SkipWithError("soffice failed");
    }
    // Counted from the PDFs on disk, found by each input's stem. An input without a PDF adds no
    // pages and is no error here.
    run->theirPages = 0;
    for (const fs::path& file : run->files) {
        std::error_code ignored;
        const fs::path pdf = run->output / (file.stem().string() + ".pdf");
        if (fs::exists(pdf, ignored)) run->theirPages += PDFDocument::open(pdf).pageCount();
    }
}

}  // namespace

void prepareWordPages(const fs::path& folder) {
    const std::string docx = wordPagesDocument();
    wordPagesRun.file = folder / "book.docx";
    wordPagesRun.output = folder / "word-output";
    wordPagesRun.bytes = docx.size();
    fs::create_directories(wordPagesRun.output);
    files::writeFileAtomically(wordPagesRun.file, asBytes(docx));
    // The iteration count is fixed, so the median is over three samples. Real time is used because
    // soffice works in a child process, whose work this process's CPU time would not show; our
    // side is measured alike.
    benchmark::RegisterBenchmark("Word pages/300 pages", renderOurs, &wordPagesRun)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    const bool haveSoffice = std::system("command -v soffice >/dev/null 2>&1") == 0;
    if (const auto corpus = test_support::corpusFolder("docx")) {
        wordCorpusRun.files = test_support::corpusFiles(*corpus, {".docx"});
        wordCorpusRun.output = folder / "word-corpus-output";
        fs::create_directories(wordCorpusRun.output);
        benchmark::RegisterBenchmark("Word pages/public DOCX files", renderCorpusOurs, &wordCorpusRun)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        if (haveSoffice) {
            // The corpus runs have their own output folder and so their own profile, which this
            // uncounted run creates. Its status is dropped, as the timed runs check theirs.
            const int warmUp = std::system(sofficeCorpusCommand(wordCorpusRun).c_str());
            (void)warmUp;
            benchmark::RegisterBenchmark("soffice --convert-to pdf/public DOCX files", renderCorpusSoffice,
                                         &wordCorpusRun)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
        }
    } else {
        std::printf("no public corpus beside the checkout (QUILLARY_CORPUS_DIR): the public DOCX files are not run\n");
    }
    if (haveSoffice) {
        // The first start makes LibreOffice's profile; it is not counted.
        const int warmUp = std::system(sofficeCommand(wordPagesRun).c_str());
        (void)warmUp;
        benchmark::RegisterBenchmark("soffice --convert-to pdf/300 pages", renderSoffice, &wordPagesRun)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    } else {
        std::printf("soffice is not installed (Debian libreoffice-writer-nogui): only our figure is given\n");
    }
}

void reportWordPages() {
    // No samples means that the corpus benchmark was not registered or not selected; its line is
    // then left out.
    if (!wordCorpusRun.ours.empty()) {
        const double ours = median(wordCorpusRun.ours);
        if (wordCorpusRun.soffice.empty()) {
            std::printf(
                "Word pages, %zu public DOCX files, median of %zu: ours %.0f ms (%zu rendered, %lld pages); "
                "soffice not run\n",
                wordCorpusRun.files.size(), wordCorpusRun.ours.size(), ours * 1000, wordCorpusRun.rendered,
                static_cast<long long>(wordCorpusRun.ourPages));
        } else {
            // Medians are in seconds and shown in milliseconds. The ratio is ours over soffice:
            // 500 ms beside 2,000 ms gives 0.25, so a figure below 1 means ours was faster. A zero
            // median prints 0.00 instead of dividing by it.
            const double soffice = median(wordCorpusRun.soffice);
            std::printf(
                "Word pages, %zu public DOCX files, median of %zu: ours %.0f ms (%zu rendered, %lld pages), "
                "soffice --convert-to pdf %.0f ms (%lld pages), ratio %.2f\n",
                wordCorpusRun.files.size(), wordCorpusRun.ours.size(), ours * 1000, wordCorpusRun.rendered,
                static_cast<long long>(wordCorpusRun.ourPages), soffice * 1000,
                static_cast<long long>(wordCorpusRun.theirPages), soffice > 0 ? ours / soffice : 0.0);
        }
    }
    if (wordPagesRun.ours.empty()) return;
    const double ours = median(wordPagesRun.ours);
    if (wordPagesRun.soffice.empty()) {
        std::printf("Word pages %.1f MiB DOCX, median of %zu: ours %.0f ms (%lld pages); soffice not run\n",
                    wordPagesRun.bytes / 1048576.0, wordPagesRun.ours.size(), ours * 1000,
                    static_cast<long long>(wordPagesRun.ourPages));
        return;
    }
    const double soffice = median(wordPagesRun.soffice);
    std::printf(
        "Word pages %.1f MiB DOCX, median of %zu: ours %.0f ms (%lld pages), soffice --convert-to pdf %.0f ms "
        "(%lld pages), ratio %.2f\n",
        wordPagesRun.bytes / 1048576.0, wordPagesRun.ours.size(), ours * 1000,
        static_cast<long long>(wordPagesRun.ourPages), soffice * 1000, static_cast<long long>(wordPagesRun.theirPages),
        soffice > 0 ? ours / soffice : 0.0);
}

}  // namespace quillary::document_import::benchmarks
