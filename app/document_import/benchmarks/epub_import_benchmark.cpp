// Imports a generated EPUB of 200 chapters and 100 MiB (images included, a JPEG cover) through
// LibraryFileWorker::importBook and compares the time with `unzip -q -d` extracting the same file,
// in the same run. The book is made in the temporary folder at start and removed at the end.

#include "app/document_import/benchmarks/epub_import_benchmark.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/image_decoding.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/median.h"
#include "base/uuid.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::document_import::benchmarks {

using quillary::test_support::median;

namespace {

namespace fs = std::filesystem;

// The code builds an EPUB of generated chapters, a real JPEG cover and filler images, then times
// its import against unzip extracting the same file. prepareEPUBImport sets the paths in the
// global `run`, has makeBook write and zip the content, and registers both benchmarks. Their
// bodies append one time for each iteration to `run`, and reportEPUBImport compares the medians,
// so it has to be called after the benchmarks have run. The time to reduce the cover is measured
// once, during preparation, and printed beside them.
constexpr int chapterCount = 200;
constexpr std::size_t chapterBytes = 48 * 1024;
// 104,857,600 bytes, the size wanted for the zipped file. makeBook adds images until its estimate
// reaches this.
constexpr std::uintmax_t targetFileBytes = 100u << 20;

struct EPUBRun {
    fs::path folder;
    fs::path book;
    fs::path epub;
    std::uintmax_t fileBytes = 0;
    // Counts the filler images only; the printed line adds one for the cover.
    std::size_t imageCount = 0;
    // Seconds that one reduction of the cover takes by itself, outside any import.
    double coverReduction = 0;
    std::vector<double> ours;
    std::vector<double> peer;
};

EPUBRun run;

// Creates the parent folders first, so makeBook can write to META-INF or OEBPS/text without
// preparing them.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    files::writeFileAtomically(path, asBytes(text));
}

// A chapter of prose in paragraphs, as book chapters are.
std::string chapter(int number) {
    static const std::vector<std::string> words = {
        "the",    "of",    "and", "whale", "sea",    "ship",    "captain", "Ishmael",   "call",
        "me",     "years", "ago", "never", "mind",   "how",     "long",    "precisely", "having",
        "little", "or",    "no",  "money", "voyage", "harpoon", "deck",
    };
    // Seeding with the chapter's number makes the chapters differ while each one stays the same
    // from run to run.
    std::mt19937 random(static_cast<std::uint32_t>(number));
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml">)"
                       "<head><title>Chapter " +
                       std::to_string(number) + "</title><link rel=\"stylesheet\" href=\"../style.css\"/></head><body>";
    // The length is tested before each paragraph, so the text ends at 48 KiB or above, by no more
    // than one paragraph of 60 words.
    while (text.size() < chapterBytes) {
        text += "<p>";
        for (int word = 0; word < 60; ++word) text += words[random() % words.size()] + " ";
        text += "</p>\n";
    }
    // The remainder keeps the reference within figure0 to figure89: chapter 90 shows figure0 and
    // chapter 200 shows figure20. makeBook writes more than 90 images at the present sizes, so
    // each of these files exists; a smaller target or a larger divisor could break that.
    return text + "<img src=\"../images/figure" + std::to_string(number % 90) + ".jpg\" alt=\"\"/></body></html>";
}

Bytes coverJPEG() {
    Pixels pixels;
    pixels.size = {1200, 1600};
    pixels.data.resize(1200 * 1600 * 3);
    for (std::int64_t y = 0; y < 1600; ++y) {
        for (std::int64_t x = 0; x < 1200; ++x) {
            std::uint8_t* pixel = pixels.data.data() + (y * 1200 + x) * 3;
            // Multiplying before dividing matters, because y / 1600 alone is 0 in integers. Red
            // falls from 255 in the first row to 255 - 254 = 1 in the last, while blue rises from
            // 0 to 254.
            pixel[0] = static_cast<std::uint8_t>(255 - y * 255 / 1600);
            pixel[1] = static_cast<std::uint8_t>(x * 120 / 1200);
            pixel[2] = static_cast<std::uint8_t>(y * 255 / 1600);
        }
    }
    std::optional<Bytes> jpeg =
        ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.85);
    if (!jpeg) throw std::runtime_error("the cover could not be encoded");
    return *jpeg;
}

// Writes the unpacked book under `run.book`, collecting the manifest and spine entries as the
// files are made, then writes the package file from them and zips the whole. The cover's bytes
// stay in memory because they are needed again for the timing at the end.
void makeBook() {
    const fs::path oebps = run.book / "OEBPS";
    writeText(run.book / "mimetype", "application/epub+zip");
    writeText(
        run.book / "META-INF/container.xml",
        R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
        R"(<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>)"
        R"(</rootfiles></container>)");
    writeText(oebps / "style.css", "p { text-indent: 1.5em; margin: 0 }");
    const Bytes cover = coverJPEG();
    fs::create_directories(oebps / "images");
    files::writeFileAtomically(oebps / "images/cover.jpg", cover);
    // The cover-image property is how an EPUB 3 package names its cover; without it the file would
    // be just another image of the book.
    std::string manifest =
        R"(<item id="css" href="style.css" media-type="text/css"/>)"
        R"(<item id="cover" href="images/cover.jpg" media-type="image/jpeg" properties="cover-image"/>)";
    std::string spine;
    // An estimate of the zipped size: images count in full and chapters by a quarter. The 200
    // chapters add about 200 × 12 KiB, or 2.4 MiB, so nearly all the rest is images.
    std::uintmax_t total = cover.size();
    for (int number = 1; number <= chapterCount; ++number) {
        const std::string name = "chapter" + std::to_string(number) + ".xhtml";
        const std::string text = chapter(number);
        writeText(oebps / "text" / name, text);
        total += text.size() / 4;  // about what deflate keeps of prose
        manifest += "<item id=\"c" + std::to_string(number) + "\" href=\"text/" + name +
                    "\" media-type=\"application/xhtml+xml\"/>";
        // The spine sets the reading order, so the chapters are listed by number here whatever
        // order the archive holds them in.
        spine += "<itemref idref=\"c" + std::to_string(number) + "\"/>";
    }
    // Photographs, already compressed: random bytes in JPEG files, one MiB each, up to the size.
    std::mt19937 random(7);
    for (std::size_t image = 0; total < targetFileBytes; ++image) {
        // The last image is cut to what remains plus 4096 bytes. With 500,000 bytes to go it gets
        // 504,096, which takes the total past the target and ends the loop.
        Bytes data(std::min<std::uintmax_t>(1u << 20, targetFileBytes - total + 4096));
        // Random bytes do not deflate, so each image takes about its full size in the archive and
        // the estimate holds.
        for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
        const std::string name = "figure" + std::to_string(image) + ".jpg";
        files::writeFileAtomically(oebps / "images" / name, data);
        manifest +=
            "<item id=\"f" + std::to_string(image) + "\" href=\"images/" + name + "\" media-type=\"image/jpeg\"/>";
        total += data.size();
        run.imageCount = image + 1;
    }
    writeText(oebps / "content.opf",
              R"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">)"
              R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>A Long Voyage</dc:title>)"
              R"(<dc:creator>A Writer</dc:creator></metadata><manifest>)" +
                  manifest + "</manifest><spine>" + spine + "</spine></package>");

    // An EPUB must begin with an uncompressed mimetype entry without extra fields. The first zip
    // call therefore stores that file alone, and the second adds the rest compressed and leaves it
    // out. Changing into the folder keeps the entry names relative to the book's root.
    const std::string command = "cd '" + run.book.string() + "' && zip -X0q '" + run.epub.string() +
                                "' mimetype && zip -Xr9q '" + run.epub.string() + "' . -x mimetype";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed or is not installed");
    run.fileBytes = fs::file_size(run.epub);

    // Timed outside the import, so the figure shows what the reduction costs alone; it is not
    // subtracted from the import's time.
    const auto start = std::chrono::steady_clock::now();
    if (!ImageDecoding::coverThumbnailData(cover)) throw std::runtime_error("the cover does not reduce");
    run.coverReduction = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void importEPUB(benchmark::State& state) {
    ManualExecutor main;
    UserDefaults defaults(run.folder / "settings.json");
    for (auto _ : state) {
        const fs::path root = run.folder / "Library";
        std::error_code ignored;
        // Importing into a new library each time keeps books of earlier iterations out of the
        // measurement. `start` is taken after this, so the deletion is not in `run.ours`.
        fs::remove_all(root, ignored);
        LibraryFileWorker worker(root, std::make_shared<RecordingDocumentServices>(), defaults, main);
        const auto start = std::chrono::steady_clock::now();
        auto handle = spawn(main, worker.importBook(run.epub, std::nullopt, UUID::random()));
        main.runUntil([&] { return handle.isDone(); });
        const ImportedBook imported = handle.result();
        run.ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The import is expected to count one page for each chapter, so a book that was read only
        // in part is reported as an error and not as a fast run.
        if (imported.book.pageCount != chapterCount) state.SkipWithError("wrong chapter count");
    }
    std::error_code ignored;
    // Frees the last imported copy before the peer writes its own.
    fs::remove_all(run.folder / "Library", ignored);
}

void unzipExtract(benchmark::State& state) {
    const fs::path output = run.folder / "unzipped";
    const std::string command = "unzip -q -d '" + output.string() + "' '" + run.epub.string() + "'";
    for (auto _ : state) {
        std::error_code ignored;
        // unzip asks before it replaces existing files and would wait for an answer, so the output
        // folder has to be gone before each run.
        fs::remove_all(output, ignored);
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        run.peer.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) state.SkipWithError("unzip failed or is not installed");
    }
    std::error_code ignored;
    fs::remove_all(output, ignored);
}

}  // namespace

void prepareEPUBImport(const fs::path& folder) {
    run.folder = folder / "epub";
    run.book = run.folder / "book";
    run.epub = run.folder / "book.epub";
    makeBook();
    // Both benchmarks read only the zipped file, so the unpacked copy can go.
    fs::remove_all(run.book);
    std::printf("EPUB: %d chapters, %zu images and a cover, %.1f MiB\n", chapterCount, run.imageCount + 1,
                static_cast<double>(run.fileBytes) / 1048576.0);
    // Both read a file already in the cache and write into fresh folders.
    benchmark::RegisterBenchmark("importBook/200-chapter EPUB", importEPUB)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    // Runs after the import, in the order of registration. Real time counts the child process, and
    // five iterations match the median that the report announces.
    benchmark::RegisterBenchmark("unzip -q -d/200-chapter EPUB", unzipExtract)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
}

void reportEPUBImport() {
    const double ours = median(run.ours);
    const double peer = median(run.peer);
    // The import reduces the cover alongside the extraction, so the reduction alone is shown as it is.
    std::printf(
        "200-chapter EPUB, median of 5: importBook %.0f ms (the cover's reduction alone takes about %.0f ms), unzip "
        "-q -d %.0f ms, time ratio %.2f\n",
        ours * 1000, run.coverReduction * 1000, peer * 1000, peer > 0 ? ours / peer : 0.0);
}

}  // namespace quillary::document_import::benchmarks
