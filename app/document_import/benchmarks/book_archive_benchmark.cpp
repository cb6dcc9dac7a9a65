// Opens and reads every entry of two book archives with BookArchive and compares the time with
// `unzip -tq` (which also inflates and checks every entry) on the same files in the same run:
// 10,000 small chapter files, and a 128 MiB archive of deflated text and images. Both archives
// are made in the temporary folder at start and removed at the end. The same run imports a comic
// archive beside img2pdf (comic_import_benchmark.cpp) and an EPUB beside unzip
// (epub_import_benchmark.cpp), image books beside img2pdf and tiff2pdf (image_import_benchmark.cpp),
// trims a Previews tree of 100,000 files beside find (preview_trim_benchmark.cpp), and renders a
// Word document and a 100-slide deck into PDF pages beside soffice (word_pages_benchmark.cpp,
// presentation_pages_benchmark.cpp), and 300 mixed books into a new library beside calibredb
// (mixed_import_benchmark.cpp). With
// --benchmark_filter only the groups it selects are made and run (e.g. --benchmark_filter='Markdown|marked').

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/benchmarks/comic_import_benchmark.h"
#include "app/document_import/benchmarks/epub_import_benchmark.h"
#include "app/document_import/benchmarks/image_import_benchmark.h"
#include "app/document_import/benchmarks/markdown_benchmark.h"
#include "app/document_import/benchmarks/mixed_import_benchmark.h"
#include "app/document_import/benchmarks/page_preview_benchmark.h"
#include "app/document_import/benchmarks/presentation_pages_benchmark.h"
#include "app/document_import/benchmarks/preview_trim_benchmark.h"
#include "app/document_import/benchmarks/publication_preview_benchmark.h"
#include "app/document_import/benchmarks/rtf_benchmark.h"
#include "app/document_import/benchmarks/word_pages_benchmark.h"
#include "app/document_import/containers/book_archive.h"
#include "base/files.h"
#include "base/heap_settings.h"
#include "base/testing/median.h"
#include "platform/zip/zip_deflate.h"
#include "platform/zip/zip_writer.h"

namespace {

using quillary::test_support::median;

namespace fs = std::filesystem;
using namespace quillary;
using quillary::document_import::BookArchive;

// Prose that compresses like book chapters do.
Bytes makeText(std::uint32_t seed, std::size_t size) {
    static const std::vector<std::string> words = {
        "<p>", "</p>", "the", "of", "and", "whale", "sea", "ship", "captain", "Ishmael", "call", "me", "years",
        "ago", "never", "mind", "how", "long", "precisely", "having", "little", "or", "no", "money", " ", " ",
        " ", ", ", ". ", "\n", "<em>", "</em>", "voyage", "harpoon", "deck",
    };
    std::mt19937 random(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const std::string& word = words[random() % words.size()];
        out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(size);
    return out;
}

// Image data: already compressed, so deflate gains nothing.
Bytes makeImage(std::uint32_t seed, std::size_t size) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
    return out;
}

struct Archive {
    std::string label;
    fs::path path;
    std::size_t fileBytes = 0;
    std::size_t expandedBytes = 0;
    std::size_t entries = 0;
    std::vector<double> ours;
    std::vector<double> unzip;
};

void writeArchive(Archive& archive, const std::map<std::string, Bytes>& parts) {
    std::vector<ZIPPart> entries;
    for (const auto& [name, bytes] : parts) entries.push_back(ZIPPart{name, bytes, std::nullopt});
    const Bytes written = zip::writeArchive(entries, true);
    archive.fileBytes = written.size();
    archive.entries = parts.size();
    for (const auto& [name, bytes] : parts) archive.expandedBytes += bytes.size();
    files::writeFileAtomically(archive.path, written);
}

void makeSmallFiles(Archive& archive) {
    std::map<std::string, Bytes> parts;
    for (std::uint32_t i = 0; i < 10'000; ++i) {
        std::size_t size = 512 + (i * 7919) % 3584;  // 0.5 to 4 KiB
        parts.emplace("OEBPS/text/page" + std::to_string(i) + ".xhtml", makeText(i, size));
    }
    writeArchive(archive, parts);
}

// Just under 128 MiB: about two thirds images, one third text. The text's share is estimated
// from the compression of a sample.
void makeLargeBook(Archive& archive) {
    constexpr std::size_t target = BookArchive::maximumFileSize - (512u << 10);
    const Bytes sample = makeText(1, 2u << 20);
    const std::size_t sampleCompressed = zip::deflateRaw(sample).size();
    std::map<std::string, Bytes> parts;
    std::size_t estimated = 0;
    for (std::uint32_t i = 0; estimated < target; ++i) {
        if (i % 3 != 2) {
            std::size_t size = std::min<std::size_t>(1u << 20, target - estimated) + 1024;
            estimated += size + 100;
            parts.emplace("OEBPS/images/figure" + std::to_string(i) + ".jpg", makeImage(i, size));
        } else {
            Bytes text = makeText(i, 2u << 20);
            estimated += text.size() * sampleCompressed / sample.size() + 100;
            parts.emplace("OEBPS/text/chapter" + std::to_string(i) + ".xhtml", std::move(text));
        }
    }
    writeArchive(archive, parts);
    if (archive.fileBytes > static_cast<std::size_t>(BookArchive::maximumFileSize))
        throw std::runtime_error("the large archive came out over 128 MiB");
}

void readAllEntries(benchmark::State& state, Archive* archive) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        BookArchive book = BookArchive::openArchive(archive->path);
        std::size_t total = 0;
        for (const BookArchive::Item& item : book.items()) total += book.readEntry(item).size();
        benchmark::DoNotOptimize(total);
        archive->ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (total != archive->expandedBytes) state.SkipWithError("wrong expanded size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive->expandedBytes));
}

void unzipTest(benchmark::State& state, Archive* archive) {
    const std::string command = "unzip -tq '" + archive->path.string() + "' >/dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        archive->unzip.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) state.SkipWithError("unzip -tq failed or is not installed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive->expandedBytes));
}

// The --benchmark_filter expression given on the command line, if any.
std::string filterArgument(int argc, char** argv) {
    const std::string flag = "--benchmark_filter=";
    std::string filter;
    for (int at = 1; at < argc; ++at)
        if (std::string_view(argv[at]).starts_with(flag)) filter = argv[at] + flag.size();
    return filter;
}

// Whether the filter selects any of `names`: each group's files take minutes to make, so only the
// groups that will run are prepared. A filter starting with "-" selects the names it does not match.
bool benchmarkGroupSelected(const std::string& filter, std::initializer_list<const char*> names) {
    if (filter.empty() || filter == "all" || filter == ".") return true;
    const bool negative = filter.starts_with("-");
    const std::regex expression(negative ? filter.substr(1) : filter);
    for (const char* name : names)
        if (std::regex_search(name, expression) != negative) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    quillary::applyHeapSettings();  // the application's malloc settings
    const std::string filter = filterArgument(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string pattern = (fs::temp_directory_path() / "quillary-book-archive-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const fs::path folder = pattern;

    namespace groups = quillary::document_import::benchmarks;
    const bool comics = benchmarkGroupSelected(filter, {"importBook/500-page CBZ", "img2pdf/500 JPEG files"});
    const bool epub = benchmarkGroupSelected(filter, {"importBook/200-chapter EPUB", "unzip -q -d/200-chapter EPUB"});
    const bool images = benchmarkGroupSelected(filter, {"importBook/100 JPEG photos", "img2pdf/100 JPEG photos",
                                          "importBook/1,000-page TIFF", "tiff2pdf/1,000-page TIFF"});
    const bool markdown =
        benchmarkGroupSelected(filter, {"renderMarkdown/1 MiB", "node marked/1 MiB", "renderMarkdown/10 MiB", "node marked/10 MiB"});
    const bool previews = benchmarkGroupSelected(filter, {"PreviewTrim/at the limit (walk only)", "PreviewTrim/a quarter over"});
    const bool rtf = benchmarkGroupSelected(filter, {"RTF chapter/10 MiB", "unrtf --html/10 MiB"});
    const bool publicationPreview = benchmarkGroupSelected(
        filter, {"PublicationPreview/200 chapters measured and snapshotted", "chromium --headless --screenshot/200 chapters"});
    const bool wordPages =
        benchmarkGroupSelected(filter, {"Word pages/300 pages", "soffice --convert-to pdf/300 pages",
                                        "Word pages/public DOCX files", "soffice --convert-to pdf/public DOCX files"});
    const bool presentationPages =
        benchmarkGroupSelected(filter, {"Presentation pages/100 slides", "soffice --convert-to pdf/100 slides"});
    const bool mixedImport =
        benchmarkGroupSelected(filter, {"importBook/300 mixed books", "calibredb add/300 mixed books"});
    const bool pagePreviews =
        benchmarkGroupSelected(filter, {"pagePreview/1,000 pages", "pdftoppm -scale-to 240 -png/1,000 pages"});
    std::vector<Archive> archives;
    if (benchmarkGroupSelected(filter, {"BookArchive/10,000 small files", "unzip -tq/10,000 small files",
                          "BookArchive/128 MiB of text and images", "unzip -tq/128 MiB of text and images"})) {
        archives.resize(2);
        archives[0].label = "10,000 small files";
        archives[0].path = folder / "small-files.zip";
        archives[1].label = "128 MiB of text and images";
        archives[1].path = folder / "large-book.zip";
    }
    try {
        if (!archives.empty()) {
            makeSmallFiles(archives[0]);
            makeLargeBook(archives[1]);
        }
        if (comics) groups::prepareComicImport(folder);
        if (epub) groups::prepareEPUBImport(folder);
        if (images) groups::prepareImageImport(folder);
        if (markdown) groups::prepareMarkdown(folder);
        if (previews) groups::preparePreviewTrim(folder);
        if (rtf) groups::prepareRTF(folder);
        if (publicationPreview) groups::preparePublicationPreview(folder);
        if (wordPages) groups::prepareWordPages(folder);
        if (presentationPages) groups::preparePresentationPages(folder);
        if (pagePreviews) groups::preparePagePreviews(folder);
        if (mixedImport) groups::prepareMixedImport(folder);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }

    for (Archive& archive : archives) {
        std::printf("%s: %.1f MiB, %zu entries, %.1f MiB expanded\n", archive.label.c_str(), archive.fileBytes / 1048576.0,
                    archive.entries, archive.expandedBytes / 1048576.0);
        // Both read the same, already cached file; unzip is warmed up once first.
        int warmUp = std::system(("unzip -tq '" + archive.path.string() + "' >/dev/null 2>&1").c_str());
        (void)warmUp;
        benchmark::RegisterBenchmark(("BookArchive/" + archive.label).c_str(), readAllEntries, &archive)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("unzip -tq/" + archive.label).c_str(), unzipTest, &archive)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const Archive& archive : archives) {
        double ours = median(archive.ours);
        double theirs = median(archive.unzip);
        std::printf("%s, median of 5: BookArchive open+read+inflate+CRC %.0f ms, unzip -tq %.0f ms, ratio %.2f\n",
                    archive.label.c_str(), ours * 1000, theirs * 1000, theirs > 0 ? ours / theirs : 0.0);
    }
    if (comics) groups::reportComicImport();
    if (epub) groups::reportEPUBImport();
    if (images) groups::reportImageImport();
    if (markdown) groups::reportMarkdown();
    if (previews) groups::reportPreviewTrim();
    if (rtf) groups::reportRTF();
    if (publicationPreview) groups::reportPublicationPreview();
    if (wordPages) groups::reportWordPages();
    if (presentationPages) groups::reportPresentationPages();
    if (pagePreviews) groups::reportPagePreviews();
    if (mixedImport) groups::reportMixedImport();
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
