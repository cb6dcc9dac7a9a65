// The window's start-up and resident memory beside a minimal gtkmm + libadwaita window
// (minimal_window.cpp, built beside this program), in the same run. Run under
// dbus-run-session -- xvfb-run -a.
//
// - Start-up: from starting the program to its first frame, and for the application to the first
//   frame drawn with the library ready: with an empty library and with 10,000 books (the library
//   store benchmark's library, every file present). The application's shell logs both frames
//   (debug, G_MESSAGES_DEBUG=Quillary.shell). Each program is started afresh five times, one at a
//   time; the medians are compared.
// - Memory (VmRSS and VmHWM): the minimal window and the application with the empty library, a
//   second after their first frames (the application's with the library ready); then the
//   application in this program (`--window-memory`, its own process) after importing 120 mixed
//   books through the store (mixed_books.h) and after scrolling the grid once, a page per frame
//   (QUILLARY_BENCH_SCREENSHOTS names a folder for a picture of the window at the end).
//
// Goals (first estimates): after the import at most 2x the empty library's start; the empty start
// at most 1.5x the minimal window's; start-up to the first frame at most 1.5x the minimal
// window's, 2x with 10,000 books.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/benchmarks/mixed_books.h"
#include "app/library_store/benchmarks/benchmark_library.h"
#include "app/library_store/library_store.h"
#include "app/shell/app_scenes.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "base/async/task_handle.h"
#include "base/heap_settings.h"
#include "base/testing/median.h"
#include "base/url.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillary::test_support::median;

// Used both as the iteration count of the start-up benchmarks and in the summary's heading, so the
// printed number of starts follows a change here.
constexpr int startCount = 5;
constexpr int importedBookCount = 120;

// Both values are KiB, as the kernel reports them; the summary divides by 1024.0 to print MiB.
struct Memory {
    long rss = 0;  // KiB
    long hwm = 0;
};

// Reads the two lines of /proc/<pid>/status; `pid` may also be "self". Both prefixes are six
// characters long, so substr(6) leaves the number, and stol skips the blanks before it and stops
// at the unit: "VmRSS:   5120 kB" gives 5120.
std::optional<Memory> processMemory(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    Memory memory;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) memory.rss = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) memory.hwm = std::stol(line.substr(6));
    }
    // A zero rss stands for no answer: the file could not be opened, as for a process already
    // gone, or it held no VmRSS line.
    if (memory.rss == 0) return std::nullopt;
    return memory;
}

// One started program, its output read line by line; ended (and waited for) when dropped. A
// watchdog ends it when it has not finished within two minutes, so a read never waits forever.
class Started {
public:
    // Starts the program with the given variables laid over the inherited environment. When the
    // start fails, process_ stays null, and the other members test for that before they use it.
    Started(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
        // Standard error is merged into standard output, so log lines and printed lines arrive
        // through the one pipe that until() reads.
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
        for (const auto& [name, value] : environment)
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        std::vector<const char*> arguments;
        for (const std::string& argument : argv) arguments.push_back(argument.c_str());
        // The spawn call takes a null-terminated array. The pointers borrow from `argv`, which
        // outlives the call.
        arguments.push_back(nullptr);
        GError* error = nullptr;
        // Taken before the spawn, so the measured times include creating the process and loading
        // its libraries.
        start_ = Clock::now();
        process_ = g_subprocess_launcher_spawnv(launcher, arguments.data(), &error);
        g_object_unref(launcher);
        if (!process_) {
            std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error ? error->message : "");
            if (error) g_error_free(error);
            return;
        }
        lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        // Started only once the process exists, since the thread uses process_. The predicate form
        // of wait_for ignores spurious wake-ups and returns false only if done_ is still unset
        // after two minutes. Killing the process closes its end of the pipe, which lets a blocked
        // read return.
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!ended_.wait_for(lock, std::chrono::minutes(2), [this] { return done_; }))
                g_subprocess_force_exit(process_);
        });
    }
    // The order matters: ask the process to end, wait for it, then release the watchdog. Because
    // done_ is set only after the wait, the watchdog still covers a program that does not react to
    // SIGTERM.
    ~Started() {
        if (!process_) return;
        g_subprocess_send_signal(process_, SIGTERM);
        g_subprocess_wait(process_, nullptr, nullptr);
        {
            // done_ changes under the mutex, so the watchdog cannot miss the notification between
            // testing the predicate and going to sleep.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        // Joined before the unrefs below, because the watchdog may still be using process_.
        watchdog_.join();
        g_object_unref(lines_);
        g_object_unref(process_);
    }
    // The watchdog thread captures `this`, so the object must stay at one address and have one
    // owner.
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // Seconds from the start until a line holding `text`; none when the output ended first.
    std::optional<double> until(const std::string& text, std::string* line = nullptr) {
        if (!process_) return std::nullopt;
        // Lines that do not match are consumed and dropped, so callers must ask for texts in the
        // order the program prints them. The time is taken when the line is read here, not when it
        // was written, so a caller who is late to read gets a larger figure.
        for (;;) {
            char* read = g_data_input_stream_read_line(lines_, nullptr, nullptr, nullptr);
            if (!read) return std::nullopt;
            const std::string got(read);
            g_free(read);
            if (got.find(text) == std::string::npos) continue;
            if (line) *line = got;
            return std::chrono::duration<double>(Clock::now() - start_).count();
        }
    }
    std::string pid() const { return process_ ? g_subprocess_get_identifier(process_) : ""; }

private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* lines_ = nullptr;
    Clock::time_point start_;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
};

// One entry per start in each vector. Times are in seconds; readyFrame stays empty for the minimal
// window, which has no library to wait for.
struct Figures {
    std::vector<double> firstFrame;
    std::vector<double> readyFrame;
    std::vector<Memory> memory;
};

// Results by the name of the measured program: the benchmarks fill it while they run and
// printSummary reads it afterwards. The keys are plain strings that both sides must spell alike.
std::map<std::string, Figures>& figures() {
    static std::map<std::string, Figures> all;
    return all;
}

// Owns the temporary folder and removes it with all its contents when the program exits. The error
// code keeps a failed removal from throwing out of the destructor.
struct Folders {
    fs::path root;
    ~Folders() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
};

// Makes the folder on first use, so a process that does not ask for it, such as the one started
// with --window-memory, creates and removes nothing.
Folders& folders() {
    static Folders made;
    if (made.root.empty()) {
        // mkdtemp replaces the six X characters in place, so the string holds the real path
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "quillary-shell-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        made.root = pattern;
    }
    return made;
}

// This executable's own path, set in main before the benchmarks run; importAndScroll starts it
// again with --window-memory.
std::string self;

// Points the data and configuration folders into `home`, so the measured application does not use
// the user's own library, and turns on the debug messages that applicationStart waits for.
std::map<std::string, std::string> applicationEnvironment(const fs::path& home) {
    return {{"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"G_MESSAGES_DEBUG", "Quillary.shell"}};
}

// A home whose library holds `bookCount` books with their files; none for an empty library.
fs::path home(int bookCount) {
    const fs::path folder = folders().root / ("home-" + std::to_string(bookCount));
    // A home made earlier is reused as it stands, including whatever the application has written
    // there since.
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder / "config");
    const fs::path root = folder / "data" / "Quillary";
    if (bookCount > 0) {
        const catalog::Catalog catalog = library_store::makeBenchmarkLibrary(bookCount);
        catalog::CatalogDatabase(root).save(catalog);
        const library_folder::LibraryFolder places(root);
        fs::create_directories(places.books());
        // Opening the stream is enough to create an empty file for each book; the temporary closes
        // it at once.
        for (const catalog::Book& book : catalog.books) std::ofstream(places.storedFile(book.id, "pdf"));
    }
    return folder;
}

// Each iteration starts a fresh process and ends it when `program` goes out of scope, so two are
// not running at once. The second spent waiting for the memory line is not counted, as only the
// first-frame time is reported to the benchmark.
void minimalWindow(benchmark::State& state) {
    Figures& got = figures()["minimal window"];
    for (auto _ : state) {
        Started program({QUILLARY_MINIMAL_WINDOW}, {});
        const auto frame = program.until("first frame");
        std::string line;
        if (!frame || !program.until("memory", &line)) {
            state.SkipWithError("the minimal window drew no frame");
            break;
        }
        Memory memory;
        if (std::sscanf(line.c_str(), "memory %ld %ld", &memory.rss, &memory.hwm) != 2)
            state.SkipWithError("no memory line");
        got.firstFrame.push_back(*frame);
        got.memory.push_back(memory);
        state.SetIterationTime(*frame);
    }
}

// The argument is the number of books, 0 or 10000. It chooses the home folder and the key under
// which the figures are kept.
void applicationStart(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    const fs::path folder = home(books);
    Figures& got = figures()[books == 0 ? "empty library" : std::to_string(books) + " books"];
    if (books == 0) {
        // The first start makes the library; the measured ones open it.
        Started first({QUILLARY_EXECUTABLE}, applicationEnvironment(folder));
        // Waits until the library is ready, so that the program is not ended halfway through
        // making it. The enclosing block then ends this process before the first measured start.
        first.until("with the library ready");
    }
    for (auto _ : state) {
        Started program({QUILLARY_EXECUTABLE}, applicationEnvironment(folder));
        // The first frame is asked for before the ready frame; the other way round, its line would
        // already have been consumed.
        const auto frame = program.until("First frame drawn");
        const auto ready = program.until("with the library ready");
        if (!frame || !ready) {
            state.SkipWithError("the application drew no frame with the library ready");
            break;
        }
        // The same delay as in the minimal window, which reports its memory one second after its
        // first frame, so the two figures are comparable.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (auto memory = processMemory(program.pid())) got.memory.push_back(*memory);
        got.firstFrame.push_back(*frame);
        got.readyFrame.push_back(*ready);
        state.SetIterationTime(*frame);
    }
}

// Memory by step name ("start", "imported", "scrolled"); a later run replaces the figures of an
// earlier one.
std::map<std::string, Memory>& windowMemory() {
    static std::map<std::string, Memory> steps;
    return steps;
}

// The malloc lines as the window process printed them, kept whole for the summary.
std::vector<std::string>& heapLines() {
    static std::vector<std::string> lines;
    return lines;
}

// Runs the import in a process of its own, so its memory holds nothing left by the benchmark
// library or the other benchmarks. The step names must match those passed to reportMemory, in the
// same order.
void importAndScroll(benchmark::State& state) {
    const fs::path folder = folders().root / "import";
    for (auto _ : state) {
        std::error_code ignored;
        // The window must start with an empty library, so anything left by an earlier iteration is
        // removed first.
        fs::remove_all(folder, ignored);
        Started program({self, "--window-memory", folder.string()}, {});
        for (const char* step : {"start", "imported", "scrolled"}) {
            std::string line;
            if (!program.until(std::string("memory ") + step, &line)) {
                state.SkipWithError("the window did not report its memory");
                return;
            }
            Memory memory;
            char name[32] = {};
            // The width 31 leaves room in `name` for the terminating zero. "memory start 204800
            // 215040" gives all three fields, and only a complete line is stored.
            if (std::sscanf(line.c_str(), "memory %31s %ld %ld", name, &memory.rss, &memory.hwm) == 3)
                windowMemory()[step] = memory;
            // reportMemory prints the malloc line straight after the memory line, so it has to be
            // read before the next step's line is looked for.
            std::string heap;
            if (program.until("malloc", &heap)) heapLines().push_back(heap);
        }
    }
}

// Manual time makes the benchmark report the value given to SetIterationTime, the time to the
// first frame, instead of the whole loop body with its waits.
BENCHMARK(minimalWindow)->Iterations(startCount)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(applicationStart)->Arg(0)->Arg(10000)->Iterations(startCount)->Unit(benchmark::kMillisecond)->UseManualTime();
// Real time is used because the work happens in another process, whose CPU time would not be
// counted here.
BENCHMARK(importAndScroll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Gives 0 when there is nothing to measure; printSummary takes that as "no result" and leaves the
// line out.
double medianOf(const std::vector<double>& values) { return values.empty() ? 0 : median(values); }

// The two medians are taken independently, so the pair need not come from one start: (100, 130),
// (110, 120) and (105, 140) give rss 105 and hwm 130.
Memory medianMemory(const std::vector<Memory>& memories) {
    std::vector<double> rss;
    std::vector<double> hwm;
    for (const Memory& memory : memories) {
        rss.push_back(static_cast<double>(memory.rss));
        hwm.push_back(static_cast<double>(memory.hwm));
    }
    return Memory{static_cast<long>(medianOf(rss)), static_cast<long>(medianOf(hwm))};
}

const char* verdict(double ratio, double goal) { return ratio <= goal ? "goal met" : "goal NOT MET"; }

// Compares the medians with the minimal window's. Looking up a missing name creates empty figures,
// whose medians are 0, so a run limited to some benchmarks still prints a summary.
void printSummary() {
    auto& all = figures();
    const double minimal = medianOf(all["minimal window"].firstFrame);
    const Memory minimalMemory = medianMemory(all["minimal window"].memory);
    std::printf("\nStart-up to the first frame, median of %d starts:\n", startCount);
    std::printf("  minimal gtkmm + libadwaita window: %.0f ms\n", minimal * 1000);
    // The names must equal the keys made by applicationStart, and "10000 books" comes from its
    // argument. A first frame of 280 ms beside a minimal 200 ms is 1.40x, which meets a goal of
    // 1.5x.
    for (const auto& [name, goal] : {std::pair<std::string, double>{"empty library", 1.5}, {"10000 books", 2.0}}) {
        const Figures& got = all[name];
        const double first = medianOf(got.firstFrame);
        const double ready = medianOf(got.readyFrame);
        // Also guards the divisions below against a zero median.
        if (first <= 0 || minimal <= 0) continue;
        std::printf(
            "  Quillary, %s: first frame %.0f ms: %.2fx (goal at most %.1fx: %s); with the library ready "
            "%.0f ms: %.2fx\n",
            name.c_str(), first * 1000, first / minimal, goal, verdict(first / minimal, goal), ready * 1000,
            ready / minimal);
    }
    std::printf("\nResident memory (VmRSS / VmHWM):\n");
    std::printf("  minimal window, a second after its first frame: %.1f / %.1f MiB\n", minimalMemory.rss / 1024.0,
                minimalMemory.hwm / 1024.0);
    const Memory empty = medianMemory(all["empty library"].memory);
    if (empty.rss > 0 && minimalMemory.rss > 0) {
        const double ratio = static_cast<double>(empty.rss) / static_cast<double>(minimalMemory.rss);
        std::printf(
            "  Quillary, empty library, a second after ready: %.1f / %.1f MiB: %.2fx the minimal window's "
            "(goal at most 1.5x: %s)\n",
            empty.rss / 1024.0, empty.hwm / 1024.0, ratio, verdict(ratio, 1.5));
    }
    const auto& steps = windowMemory();
    const auto start = steps.find("start");
    // A fixed list keeps the steps in the order they happened, where the map would sort them by
    // name.
    for (const char* step : {"start", "imported", "scrolled"}) {
        const auto found = steps.find(step);
        if (found == steps.end()) continue;
        std::printf("  window in this program, %s: %.1f / %.1f MiB", step, found->second.rss / 1024.0,
                    found->second.hwm / 1024.0);
        // The start itself gets no ratio; both later steps are compared with it.
        if (std::string(step) != "start" && start != steps.end() && start->second.rss > 0) {
            const double ratio = static_cast<double>(found->second.rss) / static_cast<double>(start->second.rss);
            std::printf(": %.2fx its start (goal after the import at most 2x: %s)", ratio, verdict(ratio, 2.0));
        }
        std::printf("\n");
    }
    // The window process indents these lines; the leading blanks are dropped so the summary sets
    // its own indent. Each line holds "malloc", so a character other than a blank is always found.
    for (const std::string& line : heapLines()) std::printf("  %s\n", line.c_str() + line.find_first_not_of(' '));
}

// ---- The window in this program, for the memory after an import and a scroll.

void reportMemory(const char* step) {
    // Printed in the form importAndScroll parses: the memory line first, then the malloc line. If
    // the status cannot be read, zeros are printed, so the reader still gets its line.
    const Memory memory = processMemory("self").value_or(Memory{});
    std::printf("memory %s %ld %ld\n", step, memory.rss, memory.hwm);
    // Where it is: malloc's heaps (in use, free) and its own mappings, the rest being the
    // libraries', the renderer's and the engines' own mappings.
    const struct mallinfo2 heap = mallinfo2();
    // mallinfo2 counts bytes, so dividing by 1048576 gives MiB: 52428800 bytes in use print as
    // 50.0.
    std::printf("  malloc %s: %.1f MiB in use, %.1f MiB free in its heaps, %.1f MiB mapped blocks\n", step,
                static_cast<double>(heap.uordblks) / 1048576.0, static_cast<double>(heap.fordblks) / 1048576.0,
                static_cast<double>(heap.hblkhd) / 1048576.0);
    // Standard output is a pipe here and therefore fully buffered; without the flush the parent
    // would wait for lines that are still in this process.
    std::fflush(stdout);
}

// Scrolls the grid from the top to the end a page per frame, then calls `done`.
void scrollOnce(Gtk::ScrolledWindow& scroller, std::function<void()> done) {
    Glib::RefPtr<Gtk::Adjustment> adjustment = scroller.get_vadjustment();
    adjustment->set_value(0);
    // Runs once per frame after this function has returned, so the callback keeps its own copies
    // of the adjustment and `done`.
    scroller.add_tick_callback([adjustment, done](const Glib::RefPtr<Gdk::FrameClock>&) {
        // Worked out anew each frame, because the content's height can change while the grid
        // scrolls. With an upper of 5000 and a page of 800 the end is 4200: the value goes 800,
        // 1600 and so on to 4000, then 4200, and the next frame calls `done`. Content that fits on
        // one page finishes at the first frame.
        const double end = adjustment->get_upper() - adjustment->get_page_size();
        if (adjustment->get_value() >= end) {
            done();
            // Returning false removes the tick callback, so `done` is called once.
            return false;
        }
        adjustment->set_value(std::min(end, adjustment->get_value() + adjustment->get_page_size()));
        return true;
    });
}

// Runs the application inside this process and drives it from a timer through the steps start,
// import and scroll, reporting memory after each. The callbacks capture the locals by reference,
// which works because app->run does not return until the application quits.
int runWindowMemory(const fs::path& folder) {
    // Set before the interface is initialized, since GLib reads these variables once and keeps the
    // result.
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const auto books = document_import::benchmarks::makeMixedBooks(folder / "books", importedBookCount);
    std::vector<URL> urls;
    for (const auto& book : books) urls.push_back(*URL::fileURL(book.file));

    ui::initialize();
    installStandIns(shellSlots());
    auto app = QuillaryApp::create();
    // Without this flag, an instance already running on the same bus would take over the
    // activation and this process would open no window.
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    enum class Step { starting, settling, importing, scrolling, done } step = Step::starting;
    std::optional<TaskHandle<std::vector<UUID>>> import;
    Clock::time_point since;
    // Polls every 100 ms on the main loop; returning true keeps the timer alive, also while the
    // scenes or the window do not exist yet.
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            if (!app->scenes() || app->get_windows().empty()) return true;
            library_store::LibraryStore& library = app->scenes()->library();
            switch (step) {
                case Step::starting:
                    if (!library.isReady().get()) return true;
                    step = Step::settling;
                    since = Clock::now();
                    return true;
                case Step::settling:
                    // Lets the window rest for a second after the library is ready, matching the
                    // delay used for the other programs' figures.
                    if (Clock::now() - since < std::chrono::seconds(1)) return true;
                    reportMemory("start");
                    import = spawn(QuillaryApp::processMainExecutor(), library.importFiles(urls));
                    step = Step::importing;
                    return true;
                case Step::importing: {
                    // Both must hold: the task that was started has finished, and the library no
                    // longer reports an import under way.
                    if (!import->isDone() || library.isImporting().get()) return true;
                    since = Clock::now();
                    // The trim after the import runs on the pool; the covers shown meanwhile load.
                    step = Step::scrolling;
                    // The step was changed just before, so later polls do not schedule this a
                    // second time. The two seconds leave time for work that goes on after the
                    // import.
                    Glib::signal_timeout().connect_once(
                        [&] {
                            reportMemory("imported");
                            auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(
                                ui::testing::findByName(*app->get_windows().front(), "listingScroller"));
                            // The name is looked up in the widget tree, and the cast also gives
                            // null for a widget of another type. Quitting then closes the output,
                            // so the parent stops waiting for the "scrolled" line.
                            if (!scroller) {
                                std::printf("no grid to scroll\n");
                                app->quit();
                                return;
                            }
                            // The "scrolled" figure is taken a second after the grid reaches its
                            // end.
                            scrollOnce(*scroller, [&] {
                                Glib::signal_timeout().connect_once(
                                    [&] {
                                        reportMemory("scrolled");
                                        // What was measured, for a person to look at.
                                        if (const char* shots = std::getenv("QUILLARY_BENCH_SCREENSHOTS"))
                                            ui::testing::renderToPNG(*app->get_windows().front(),
                                                                     fs::path(shots) / "window-after-import.png");
                                        // The picture is made after the memory is reported, so
                                        // drawing it does not count in the figures.
                                        step = Step::done;
                                        app->quit();
                                    },
                                    1000);
                            });
                        },
                        2000);
                    return true;
                }
                case Step::scrolling:
                case Step::done: return true;
            }
            return true;
        },
        100);
    // No arguments are passed on, so the application does not see --window-memory or the folder.
    const int status = app->run(0, nullptr);
    poll.disconnect();
    return status;
}

}  // namespace
}  // namespace quillary::shell

int main(int argc, char** argv) {
    quillary::applyHeapSettings();  // as the application's main does
    // Resolved to the real file, because /proc/self/exe read in a child process would name the
    // child's own program.
    quillary::shell::self = std::filesystem::canonical("/proc/self/exe").string();
    // Handled before the benchmark library sees the arguments, which would otherwise report this
    // one as unrecognized.
    if (argc == 3 && std::string(argv[1]) == "--window-memory") return quillary::shell::runWindowMemory(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Comes after all benchmarks, since the ratios need figures from several of them.
    quillary::shell::printSummary();
    benchmark::Shutdown();
    return 0;
}
