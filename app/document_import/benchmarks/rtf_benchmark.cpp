/*
 * Times the conversion of a large generated RTF file into a book chapter, with unrtf on the same
 * file as the peer when it is installed. Preparing builds the document in memory, writes it once
 * and hands both benchmarks a pointer to one static record. They append their seconds to it, and
 * the report compares the medians. Our run also counts the headings in the page it wrote, so a
 * conversion that loses them is not passed off as a fast one.
 */
#include "app/document_import/benchmarks/rtf_benchmark.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/document_import/publication/text_document_conversion.h"
#include "base/files.h"
#include "base/testing/median.h"
#include "base/uuid.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;
using quillary::test_support::median;

// The one instance has static storage, so the pointer given to the library at registration stays
// valid until the benchmarks run.
struct RTFRun {
    fs::path file;
    fs::path output;
    std::size_t bytes = 0;
    std::size_t paragraphs = 0;
    std::vector<double> ours;
    std::vector<double> unrtf;
} rtfRun;

constexpr std::size_t rtfParagraphs = 50'000;
constexpr std::size_t rtfBytes = std::size_t(10) << 20;

// Paragraphs as a word processor writes them: \pard and its properties, runs in groups, a
// heading by outline level every twentieth paragraph, accented letters and Japanese in escapes.
std::string rtfDocument() {
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
        "{\\f1\\fswiss\\fcharset0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;\\red192\\green0\\blue0;}"
        "{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0 heading 1;}{\\s2\\outlinelevel1 heading 2;}}"
        "{\\info{\\title Benchmark}}\n";
    // The 2 bytes are the closing brace and newline. What remains is split evenly and rounded
    // down: just under 10,485,760 bytes over 50,000 paragraphs gives 209 each, so the file ends a
    // little below 10 MiB.
    const std::size_t body = rtfBytes - rtf.size() - 2;
    const std::size_t perParagraph = body / rtfParagraphs;
    for (std::size_t index = 0; index < rtfParagraphs; ++index) {
        const std::size_t start = rtf.size();
        if (index % 20 == 0) {
            // Headings alternate between two levels: paragraph 0 is level 0 with style s1,
            // paragraph 20 is level 1 with style s2, paragraph 40 is level 0 again.
            const int level = index % 40 == 0 ? 0 : 1;
            rtf += "\\pard\\plain\\s" + std::to_string(level + 1) + "\\outlinelevel" + std::to_string(level) +
                   "\\sb240\\sa120\\f1\\fs32\\b Chapter " + std::to_string(index / 20 + 1) + " of the book";
        } else {
            rtf += "\\pard\\plain\\qj\\sa120\\f0\\fs24 Paragraph " + std::to_string(index) +
                   " of the caf\\'e9 story: {\\i the harbour} at {\\b dawn}, {\\cf2 red sails} and "
                   "\\u28207?\\u12395? ships";
        }
        // Plain words up to the paragraph's share of the size.
        static constexpr std::string_view words = " came in early and the log says so while the tide turned";
        // Keeps 6 bytes back for the paragraph's end. With a share of 209 the text stops at 203,
        // and \par with its newline makes 208. The condition also keeps the unsigned subtraction
        // below from wrapping, as more than 6 bytes are left whenever the body runs. The last
        // piece may be cut inside a word.
        while (rtf.size() - start + 6 < perParagraph) {
            rtf += words.substr(0, std::min(words.size(), perParagraph - (rtf.size() - start) - 6));
        }
        rtf += "\\par\n";
    }
    rtf += "}\n";
    return rtf;
}

double rtfSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void convertOurs(benchmark::State& state, RTFRun* run) {
    for (auto _ : state) {
        const fs::path folder = run->output / "book";
        fs::create_directories(folder);
        catalog::Book book = catalog::Book::create(UUID::random(), "book", "", 1, {}, catalog::BookFormat::rtf, "book.rtf");
        // The clock covers the conversion alone. The library's own real time also takes in the
        // folder, the heading count and the clean-up, so the report uses these samples instead.
        const auto start = std::chrono::steady_clock::now();
        std::vector<WebPublication::Chapter> chapters = convertTextDocument(catalog::BookFormat::rtf, run->file, folder, book);
        run->ours.push_back(rtfSeconds(start));
        benchmark::DoNotOptimize(chapters.data());
        // Every twentieth paragraph is a heading.
        const std::string page = files::readTextFile(folder / "index.html");
        std::size_t headings = 0;
        // Restarting one character past each match finds the next one. Paragraphs 0, 20, 40 and so
        // on are headings, so 50,000 paragraphs must give 2,500.
        for (std::size_t at = page.find("<p role=\"heading\""); at != std::string::npos;
             at = page.find("<p role=\"heading\"", at + 1))
            ++headings;
        if (headings != rtfParagraphs / 20) state.SkipWithError("the headings are not marked");
        // Each iteration converts into a fresh folder, so no page from an earlier one can satisfy
        // the heading count.
        fs::remove_all(folder);
    }
}

void convertUnrtf(benchmark::State& state, RTFRun* run) {
    // The output goes beside the book folder, not into it, and the shell's redirection needs the
    // output folder to exist already. The time taken includes starting the shell and unrtf.
    const std::string command =
        "unrtf --html '" + run->file.string() + "' > '" + (run->output / "unrtf.html").string() + "' 2>/dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        run->unrtf.push_back(rtfSeconds(start));
        if (status != 0) state.SkipWithError("unrtf failed");
    }
}

}  // namespace

void prepareRTF(const fs::path& folder) {
    const std::string rtf = rtfDocument();
    rtfRun.file = folder / "book.rtf";
    rtfRun.output = folder / "rtf-output";
    rtfRun.bytes = rtf.size();
    rtfRun.paragraphs = rtfParagraphs;
    fs::create_directories(rtfRun.output);
    files::writeFileAtomically(rtfRun.file, asBytes(rtf));
    benchmark::RegisterBenchmark("RTF chapter/10 MiB", convertOurs, &rtfRun)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    // The shell's command -v exits with 0 when it finds the program, so a missing peer is skipped
    // here and doesn't fail in each iteration.
    if (std::system("command -v unrtf >/dev/null 2>&1") == 0) {
        benchmark::RegisterBenchmark("unrtf --html/10 MiB", convertUnrtf, &rtfRun)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    } else {
        std::printf("unrtf is not installed: the peer is skipped\n");
    }
}

void reportRTF() {
    if (rtfRun.ours.empty()) return;
    const double ours = median(rtfRun.ours);
    const double unrtf = median(rtfRun.unrtf);
    std::printf("RTF %.1f MiB, %zu paragraphs, median of %zu: chapter conversion %.0f ms, unrtf --html %.0f ms, ratio %.2f\n",
                rtfRun.bytes / 1048576.0, rtfRun.paragraphs, rtfRun.ours.size(), ours * 1000, unrtf * 1000,
                unrtf > 0 ? ours / unrtf : 0.0);
}

}  // namespace quillary::document_import::benchmarks
