// Whole-document reads of generated decks of 10, 100 and 1,000 slides of 20 shapes each, beside
// the inflate-and-parse floor of the same decks measured in the same run: `unzip` extracting
// their slide parts and `xmllint --noout` parsing them. Also one slide of the 1,000-slide deck
// through the slide source (opening included), against that deck's whole read. Beside the wall
// times it gives processor times (this process for the read, the child processes for the floor),
// which stay comparable on a machine that other work keeps busy.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "base/files.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"
#include "base/testing/median.h"

namespace {

using quillary::test_support::median;

using namespace quillary;
using namespace quillary::slides;
using namespace quillary::slides::testing;
namespace fs = std::filesystem;

// One deck in two forms: the file for the command-line tools and the same bytes in memory for the
// reader, so the reader's times contain no file access.
struct Deck {
    int slides = 0;
    fs::path file;
    SharedBytes data;
};

// Twenty text shapes with ids 2 to 21. Each has its own fill and outline, one with a plain colour
// and one with a theme colour, so a read has formatting to work through and not only text.
std::string shapes() {
    std::string result;
    for (int shape = 0; shape < 20; ++shape)
        result += textShape(shape + 2, "Shape " + std::to_string(shape) + " with a line of text to read",
                            "<a:solidFill><a:srgbClr val=\"4472C4\"/></a:solidFill><a:ln w=\"12700\"><a:solidFill>"
                            "<a:schemeClr val=\"accent1\"/></a:solidFill></a:ln>");
    return result;
}

Deck makeDeck(const fs::path& folder, int slides) {
    PPTXBuilder builder;
    const std::string content = shapes();
    // Every slide gets identical content, so the work grows in step with the slide count and the
    // deck sizes can be compared.
    for (int slide = 0; slide < slides; ++slide) builder.addSlide(content);
    Deck deck;
    deck.slides = slides;
    deck.file = folder / ("deck-" + std::to_string(slides) + ".pptx");
    const Bytes bytes = builder.build(true);
    files::writeFileAtomically(deck.file, bytes);
    deck.data = SharedBytes(Bytes(bytes));
    return deck;
}

// Samples under keys such as "read 1000", filled by `timed` and read by main for its summary. The
// key texts in both places must match exactly: looking up an unknown key creates an empty list and
// reports no error.
std::map<std::string, std::vector<double>> seconds;
std::map<std::string, std::vector<double>> processorSeconds;

// Covers all threads of this process but no child processes. Seconds and nanoseconds are joined,
// so 2 s and 500,000,000 ns give 2.5.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User and system time of the waited-for child processes so far.
double childSeconds() {
    // Children count only once they have ended and been waited for. std::system waits for its
    // shell, and the shell waits for the tools it runs, so their time is included when the call
    // returns.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto toSeconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// Runs the work once per iteration and stores a sample of each clock. The caller picks the
// processor clock, because the work happens either in this process or in its children.
template <class Work>
void timed(benchmark::State& state, const std::string& key, double (*processor)(), Work&& work) {
    for (auto _ : state) {
        // Both processor clocks are running totals, so only the difference belongs to this
        // iteration. The wall clock is started after this call and read before the closing one,
        // which keeps their cost out of the wall time.
        const double processorStart = processor();
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds[key].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        processorSeconds[key].push_back(processor() - processorStart);
    }
}

void wholeRead(benchmark::State& state, const Deck* deck) {
    timed(state, "read " + std::to_string(deck->slides), processSeconds, [&] {
        const ReadResult result = PPTXReader::readDocument(deck->data, {}, PresentationFormat::pptx);
        // Guards against timing a read that returned early with too few slides.
        if (result.presentation.slides.size() != static_cast<std::size_t>(deck->slides))
            state.SkipWithError("wrong slide count");
    });
}

void floorRead(benchmark::State& state, const Deck* deck, const fs::path* scratch) {
    const fs::path out = *scratch / ("floor-" + std::to_string(deck->slides));
    // The old output is removed first so that each iteration extracts into an empty folder; that
    // removal is timed too. The pattern for unzip is quoted so that unzip matches it inside the
    // archive, while the last "*.xml" stands outside the quotes for the shell to expand. Chaining
    // with "&&" makes a failure of any step show in the exit status.
    const std::string command = "rm -rf '" + out.string() + "' && unzip -qo '" + deck->file.string() + "' 'ppt/slides/*' -d '" +
                                out.string() + "' && xmllint --noout '" + out.string() + "'/ppt/slides/*.xml";
    timed(state, "floor " + std::to_string(deck->slides), childSeconds, [&] {
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip or xmllint failed or is missing");
    });
}

void oneSlide(benchmark::State& state, const Deck* deck) {
    timed(state, "one slide " + std::to_string(deck->slides), processSeconds, [&] {
        // The source is built inside the timed work, so opening the deck counts each time. The
        // slide comes from the middle, index 500 of 1,000.
        const PPTXSlideSource source(deck->data, {}, PresentationFormat::pptx);
        const SlideReadResult result = source.slide(deck->slides / 2);
        benchmark::DoNotOptimize(result.slide.elements.size());
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path scratch = fs::temp_directory_path() / ("quillary-pptx-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::vector<Deck> decks;
    // The list has to be complete before anything is registered: the benchmarks keep pointers to
    // its elements, and a later push_back could move them.
    for (int slides : {10, 100, 1000}) decks.push_back(makeDeck(scratch, slides));

    // Taken by reference because the address of `deck` is used when the benchmarks run, after this
    // loop has ended.
    for (const Deck& deck : decks) {
        const std::string size = std::to_string(deck.slides);
        benchmark::RegisterBenchmark(("PPTXReader/readDocument/" + size).c_str(), wholeRead, &deck)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        // Real time is needed here because the work is done by child processes, whose time this
        // process's own clock would miss. The fixed five iterations give each key five samples for
        // the median.
        benchmark::RegisterBenchmark(("unzip+xmllint/" + size).c_str(), floorRead, &deck, &scratch)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    benchmark::RegisterBenchmark("PPTXSlideSource/open+oneSlide/1000", oneSlide, &decks.back())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    // Fills the sample lists, so the summary below has to come after it.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const Deck& deck : decks) {
        const std::string size = std::to_string(deck.slides);
        const double read = median(seconds["read " + size]);
        const double floor = median(seconds["floor " + size]);
        // Samples are in seconds and printed in milliseconds. A floor of zero prints a ratio of 0
        // and avoids the division.
        std::printf("%4d slides: whole read %.1f ms, unzip+xmllint %.1f ms, ratio %.2f (goal <= 2)\n", deck.slides,
                    read * 1000, floor * 1000, floor > 0 ? read / floor : 0);
        const double readProcessor = median(processorSeconds["read " + size]);
        const double floorProcessor = median(processorSeconds["floor " + size]);
        std::printf("%4d slides: processor time: whole read %.1f ms, unzip+xmllint %.1f ms, ratio %.2f\n", deck.slides,
                    readProcessor * 1000, floorProcessor * 1000,
                    floorProcessor > 0 ? readProcessor / floorProcessor : 0);
    }
    const double whole = median(seconds["read 1000"]);
    const double one = median(seconds["one slide 1000"]);
    // The ratio is printed as its inverse: 500 ms for the whole read and 5 ms for one slide would
    // give 1/100. The goals are only printed and do not change the exit status.
    std::printf("1000 slides: one slide through the slide source %.2f ms, whole read %.1f ms, ratio 1/%.0f (goal: "
                "below 1/50)\n",
                one * 1000, whole * 1000, one > 0 ? whole / one : 0);
    const double wholeProcessor = median(processorSeconds["read 1000"]);
    const double oneProcessor = median(processorSeconds["one slide 1000"]);
    std::printf("1000 slides: processor time: one slide %.2f ms, whole read %.1f ms, ratio 1/%.0f\n",
                oneProcessor * 1000, wholeProcessor * 1000, oneProcessor > 0 ? wholeProcessor / oneProcessor : 0);
    std::error_code error;
    // The overload with an error code does not throw, so a failed clean-up cannot spoil a finished
    // run.
    fs::remove_all(scratch, error);
    return 0;
}
