// The book folder server's read: loadFileContent on a 1 MiB Shift_JIS chapter (decoded, prefixed and
// re-encoded as UTF-8) and on a 30 MiB image (read whole), beside the peers in the same run:
// `iconv -f SHIFT_JIS -t UTF-8` on the chapter and `cat` on both files, each as a process writing
// to /dev/null. The files are made once in a temporary folder and are in the page cache for all.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/web_reader/publication_scheme.h"
#include "base/heap_settings.h"

extern char** environ;

namespace quillary::web_reader {
namespace {

namespace fs = std::filesystem;

// Sizes in bytes as powers of two: 1 << 20 is 1,048,576 and 30 << 20 is 31,457,280. The size_t
// type keeps the shifts and the comparisons below unsigned and wide enough.
constexpr std::size_t chapterSize = std::size_t{1} << 20;
constexpr std::size_t imageSize = std::size_t{30} << 20;
constexpr const char* chapterPath = "Text/chapter.xhtml";
constexpr const char* imagePath = "Images/picture.jpg";

// A chapter of Japanese paragraphs in Shift_JIS: hiragana, level-1 kanji and full stops, which are
// not UTF-8, so the read tries UTF-8 first and decodes as Shift_JIS.
std::string shiftJISChapter() {
    std::string chapter =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>Chapter</title><link rel=\"stylesheet\" href=\"../Styles/book.css\"/></head><body>\n";
    // The seed is fixed, so the generator gives the same chapter on each run and figures from
    // different runs compare.
    std::uint32_t state = 12345;
    // The size is looked at only between paragraphs. Each adds 248 bytes (3 for the opening tag,
    // 120 characters of 2 bytes, 5 for the closing tag and newline), so the finished chapter can
    // end up to about 200 bytes above 1 MiB or some 50 below it.
    while (chapter.size() < chapterSize - 64) {
        chapter += "<p>";
        for (int character = 0; character < 120; ++character) {
            state = state * 1103515245 + 12345;
            const std::uint32_t pick = (state >> 16) % 100;
            if (pick < 60) {
                chapter.push_back('\x82');  // hiragana 0x829F–0x82F1
                // The remainder is 0 to 0x52, so the trail byte runs from 0x9F to 0xF1 and stays
                // inside the hiragana row. The kanji branch works the same way with 0x5E, ending
                // at 0xFC.
                chapter.push_back(static_cast<char>(0x9F + (state >> 8) % 0x53));
            } else if (pick < 97) {
                chapter.push_back('\x88');  // kanji 0x889F–0x88FC
                chapter.push_back(static_cast<char>(0x9F + (state >> 8) % 0x5E));
            } else {
                chapter += "\x81\x42";  // 。
            }
        }
        chapter += "</p>\n";
    }
    chapter += "</body></html>\n";
    return chapter;
}

std::string imageBytes() {
    std::string bytes(imageSize, '\0');
    // An xorshift generator has to start from a value other than zero, since zero would be shifted
    // and combined into zero for ever and leave the image blank.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Spreads one 64-bit state over eight bytes, lowest byte first. The second condition
        // guards the end if imageSize stops being a multiple of 8.
        for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j) bytes[i + j] = static_cast<char>(state >> (8 * j));
    }
    // Written after the random fill, which would otherwise overwrite them: the three bytes a JPEG
    // file begins with.
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    bytes[2] = '\xFF';
    return bytes;
}

const fs::path& benchFolder() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("quillary-web-reader-bench-" + std::to_string(::getpid()));
        // The outer folder may exist by now, because registering the Word benchmarks makes a
        // subfolder under the same name. create_directories accepts that.
        fs::create_directories(made / "Text");
        fs::create_directories(made / "Images");
        // Each temporary stream is closed at the end of its own statement, so both files are
        // complete before a benchmark opens them.
        std::ofstream(made / chapterPath, std::ios::binary) << shiftJISChapter();
        std::ofstream(made / imagePath, std::ios::binary) << imageBytes();
        return made;
    }();
    return folder;
}

void benchLoad(benchmark::State& state, const char* path) {
    // Asked for before the loop, so that making the files on the first call is not timed.
    const fs::path& folder = benchFolder();
    std::size_t sent = 0;
    for (auto _ : state) {
        FileResult result = PublicationScheme::loadFileContent(folder, path, false);
        auto* content = std::get_if<FileContent>(&result);
        if (!content) {
            // SkipWithError only marks the run, so the loop has to be left by hand.
            state.SkipWithError("the file was not served");
            break;
        }
        sent = content->bytes.size();
        benchmark::DoNotOptimize(content->bytes.data());
    }
    // The rate counts the bytes on disk and not those sent, which differ for the re-encoded
    // chapter. The peers count the same way, so the rates can be set side by side.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(folder / path)));
    state.SetLabel(std::to_string(fs::file_size(folder / path)) + " bytes read, " + std::to_string(sent) + " sent");
}

// Runs the program to its end with its output thrown away.
void benchPeer(benchmark::State& state, std::vector<std::string> arguments, const char* path) {
    const fs::path file = benchFolder() / path;
    arguments.push_back(file.string());
    std::vector<char*> argv;
    // argv points into the strings of arguments, so nothing may be added to or changed in that
    // vector from here on. The file path was therefore appended first.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        // posix_spawnp looks the program up in PATH and returns an error number, not -1, so each
        // result other than 0 means it did not start.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("the peer is not installed");
            break;
        }
        int status = 0;
        // Waiting here puts the whole life of the process into the iteration and leaves no ended
        // child behind. A peer killed by a signal counts as failed too.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the peer failed");
            break;
        }
    }
    // The failures above break and do not return, so the actions are released on those paths as
    // well.
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_LoadShiftJISChapter(benchmark::State& state) { benchLoad(state, chapterPath); }
void BM_LoadImage(benchmark::State& state) { benchLoad(state, imagePath); }
void BM_PeerIconvShiftJISChapter(benchmark::State& state) {
    benchPeer(state, {"iconv", "-f", "SHIFT_JIS", "-t", "UTF-8"}, chapterPath);
}
void BM_PeerCatChapter(benchmark::State& state) { benchPeer(state, {"cat"}, chapterPath); }
void BM_PeerCatImage(benchmark::State& state) { benchPeer(state, {"cat"}, imagePath); }

// Real time is needed for a fair comparison: the work of a peer happens in another process, whose
// CPU time is not in this thread's own.
BENCHMARK(BM_LoadShiftJISChapter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerIconvShiftJISChapter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerCatChapter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerCatImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillary::web_reader

namespace quillary::web_reader {
// Defined in word_scroll_benchmark.cpp. They stand outside the unnamed namespace because names
// inside it could not be linked to the other file.
void registerWordScrollBenchmarks();
void printWordScrollSummary();
}  // namespace quillary::web_reader

int main(int argc, char** argv) {
    quillary::applyHeapSettings();  // the application's malloc settings
    // Initialize takes the library's own flags out of argv, so whatever is left is unknown and
    // ends the program before a file is made.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Has to come before the run, which covers only what is registered by then. The summary has to
    // come after it, as it reads the times the runs collected.
    quillary::web_reader::registerWordScrollBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    quillary::web_reader::printWordScrollSummary();
    benchmark::Shutdown();
    std::error_code ignored;
    // The name is built again from the process id and must match the one in benchFolder and
    // wordBenchFolder, so that one call removes the files of both. With the error code, a failed
    // removal does not throw.
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("quillary-web-reader-bench-" + std::to_string(::getpid())), ignored);
    return 0;
}
