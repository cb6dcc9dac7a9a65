/*
 * Measures slide export on two kinds of input, generated slides and decks of the public corpus,
 * and prints the figures as text. The generated slides run first; then each corpus deck is laid
 * out and rendered in this process, and only after all of those does soffice convert the same
 * decks as child processes. The results of both sides gather in one record per deck, from which
 * the table, the paired totals and the pixel comparison are made. PDFs, covers and page pictures
 * stay in the output folder, whose subfolders must exist before the first deck is written.
 */
#include "presentation/presentation_rendering/benchmarks/export_benchmark.h"

#include <cairo.h>
#include <fcntl.h>
#include <poppler.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/corpus.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_rendering/render_error.h"
#include "presentation/presentation_rendering/slide_export.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::layout::benchmarks {

namespace {

namespace fs = std::filesystem;

// The steady clock has no fixed origin, so only the difference of two readings means anything; it
// does not jump when the system time is set.
double exportBenchSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Linux gives ru_maxrss in KiB, hence the division. This peak covers the whole life of the process
// and serves as the fallback of exportBenchPeakResidentMiB.
long exportBenchPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Lays a file out to the end on the calling thread: the task is spawned on a local executor, which
// is run until the handle reports that it is done. Date, language and time zone are passed as
// constants, so the layout is not handed the settings of the machine.
LayoutDocument exportBenchLayOut(const fs::path& file) {
    ManualExecutor main;
    auto handle = spawn(main, LayoutEngine::layoutFile(file, LayoutOptions(64 << 20, 100'000, 128 << 20, Date(0),
                                                                           "ja_JP", "Asia/Tokyo")));
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

void exportBenchWrite(const fs::path& file, const Bytes& data) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// An absent file gives nullopt, while an existing file of no bytes gives an empty Bytes; callers
// use the difference to tell whether anything was written.
std::optional<Bytes> exportBenchRead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The shell's own lookup answers 0 only when soffice is on the PATH; soffice itself is not
// started.
bool exportBenchHaveSoffice() { return std::system("command -v soffice > /dev/null 2>&1") == 0; }

// How one soffice run ended: its wall time, or that it failed or ran out of time.
struct ExportBenchPeerRun {
    // A run counts as failed until proven otherwise, so the early returns of exportBenchSoffice
    // need not set the outcome.
    enum class Outcome { finished, failed, timedOut } outcome = Outcome::failed;
    double seconds = 0;
};

// The seconds one soffice conversion may take; QUILLARY_SOFFICE_TIMEOUT overrides the 60 s default.
double exportBenchSofficeTimeout() {
    const char* value = std::getenv("QUILLARY_SOFFICE_TIMEOUT");
    // Unset and empty both give 60. Text that is not a number becomes 0 in atof and, like a
    // negative value, falls back to 60 on the next line; "90" gives 90.
    double seconds = value && *value ? std::atof(value) : 60.0;
    return seconds > 0 ? seconds : 60.0;
}

// One soffice call in a process group of its own, killed whole when it outlives the timeout (a
// single hung conversion must not stall the run) and after it ends (no stray soffice.bin).
ExportBenchPeerRun exportBenchSoffice(const std::vector<std::string>& options, const fs::path& profile) {
    // The first entry is the program's own name, as argv expects. UserInstallation points soffice
    // at the given profile folder instead of the user's.
    std::vector<std::string> arguments{"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Empties the stdio buffers before the fork, so the child does not start with a copy of output
    // still waiting to be written.
    std::fflush(nullptr);
    double start = exportBenchSeconds();
    pid_t child = fork();
    if (child == 0) {
        // Makes the child leader of a new session and process group whose id is its pid; kill with
        // -child below depends on this to reach the processes soffice starts.
        setsid();
        // These pointers lead into the strings of `arguments`, which must stay unchanged until
        // execvp; the closing null is how execvp finds the end of the list.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // soffice's own messages would otherwise mix with the printed table. Status 127 is the
        // shell's usual code for a command that could not be run, and the parent sees it as a
        // failure.
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(127);
        execvp("soffice", argv.data());
        // Reached only when execvp failed. _exit leaves without running the exit handlers or
        // flushing the streams copied from the parent.
        _exit(127);
    }
    ExportBenchPeerRun run;
    if (child < 0) return run;
    // Counted from before the fork, so process start-up is part of both the allowance and the
    // measured time.
    double deadline = start + exportBenchSofficeTimeout();
    int status = 0;
    for (;;) {
        // With WNOHANG the answer is 0 while the child still runs, which leads on to the deadline
        // check and the short sleep.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        // The child can no longer be waited for, so its exit status is unknown; the run stays
        // failed with 0 seconds.
        if (done < 0) {
            kill(-child, SIGKILL);
            return run;
        }
        if (exportBenchSeconds() > deadline) {
            kill(-child, SIGKILL);
            // After the kill a blocking wait is short, and it is needed to collect the child so
            // that no zombie is left behind.
            waitpid(child, &status, 0);
            run.outcome = ExportBenchPeerRun::Outcome::timedOut;
            run.seconds = exportBenchSeconds() - start;
            return run;
        }
        // Polling every 5 ms keeps the waiting cheap and makes the measured time late by about
        // that much at most on an idle machine, little beside a whole soffice start.
        usleep(5000);
    }
    run.seconds = exportBenchSeconds() - start;
    // The leader has ended, but helpers in its group may still run and hold the profile, which the
    // caller reuses or deletes next. When the group is already empty the call merely returns an
    // error.
    kill(-child, SIGKILL);
    // A non-zero exit code or death by a signal keeps the outcome at failed, yet with the time it
    // took.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.outcome = ExportBenchPeerRun::Outcome::finished;
    return run;
}

// A finished run gives empty text, so a progress line shows a word only where something went
// wrong.
const char* exportBenchOutcomeText(const ExportBenchPeerRun& run) {
    switch (run.outcome) {
        case ExportBenchPeerRun::Outcome::finished:
            return "";
        case ExportBenchPeerRun::Outcome::failed:
            return "failed";
        case ExportBenchPeerRun::Outcome::timedOut:
            return "timed out";
    }
    return "";
}

// Peak resident memory is read from VmHWM, which writing 5 to clear_refs sets back to the current
// resident size, so each run gets a peak of its own.
void exportBenchResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

long exportBenchPeakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the six characters of "VmHWM:"; atol passes over the blanks and stops at the unit.
        // The value is in KiB: 204800 becomes 200 MiB.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    }
    return exportBenchPeakMiB();
}

// Holds a Poppler document together with the bytes it reads from and releases both at the end of
// its scope. Data that Poppler cannot open leaves `document` null, which pages() reports as 0, so
// callers test the page count rather than the pointer.
struct ExportBenchPDF {
    PopplerDocument* document = nullptr;
    GBytes* bytes = nullptr;
    explicit ExportBenchPDF(const Bytes& data) {
        // g_bytes_new copies the data, so the caller's buffer need not outlive this object.
        bytes = g_bytes_new(data.data(), data.size());
        document = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    }
    ~ExportBenchPDF() {
        // g_object_unref does not accept null, hence the test; the bytes always exist and need
        // none.
        if (document) g_object_unref(document);
        g_bytes_unref(bytes);
    }
    int pages() const { return document ? poppler_document_get_n_pages(document) : 0; }
};

// The first page at 480 pixels wide, white below, also written to `picture` as a PNG to look at;
// empty when there is none.
std::vector<std::uint32_t> exportBenchFirstPage(const Bytes& data, int& width, int& height, const fs::path& picture) {
    ExportBenchPDF pdf(data);
    if (pdf.pages() == 0) return {};
    PopplerPage* page = poppler_document_get_page(pdf.document, 0);
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    // One factor for both directions keeps the proportions: a page of 960 × 540 points gets 0.5
    // and becomes 480 × 270 pixels.
    double scale = 480 / w;
    width = 480;
    height = static_cast<int>(std::lround(h * scale));
    // Refuses a page so flat that its height rounds to 0 or one more than ten times as tall as
    // wide, which bounds the surface. The page reference has to be given back on this way out too.
    if (height < 1 || height > 4800) {
        g_object_unref(page);
        return {};
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // Poppler draws only the page's content, without paper. Unpainted areas would stay transparent
    // and compare as black.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly, as happens below.
    cairo_surface_flush(surface);
    cairo_surface_write_to_png(surface, picture.c_str());
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    const unsigned char* bytes = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are copied one at a time because Cairo's stride may be larger than the 1,920 bytes
        // of 480 pixels; the result is packed without gaps, so pixel (x, y) is at y * width + x.
        std::memcpy(pixels.data() + std::size_t(y) * std::size_t(width), bytes + std::ptrdiff_t(y) * stride,
                    std::size_t(width) * 4);
    }
    cairo_surface_destroy(surface);
    g_object_unref(page);
    return pixels;
}

// The share of pixels of which a channel differs by more than 32; negative when not comparable.
double exportBenchDifference(const Bytes& ours, const Bytes& theirs, const fs::path& pictures, const std::string& name) {
    int ow = 0, oh = 0, tw = 0, th = 0;
    auto a = exportBenchFirstPage(ours, ow, oh, pictures / (name + "-ours.png"));
    auto b = exportBenchFirstPage(theirs, tw, th, pictures / (name + "-soffice.png"));
    // Rounding can make two renderings of the same slide size one row apart, so 270 against 271 is
    // still compared, over the 270 rows both have. The widths must be equal, or the same index
    // would mean different places.
    if (a.empty() || b.empty() || ow != tw || std::abs(oh - th) > 1) return -1;
    int height = std::min(oh, th);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::size_t(ow) * std::size_t(height); ++i) {
        // The shifts pick blue, green and red out of Cairo's ARGB32 words; alpha at 24 is left
        // aside, since both pictures stand on opaque white.
        for (int shift : {0, 8, 16}) {
            int ca = int((a[i] >> shift) & 0xFF);
            int cb = int((b[i] >> shift) & 0xFF);
            // A channel of 200 against 240 differs by 40 and counts; 200 against 230 does not. The
            // break counts a pixel once, however many of its channels differ.
            if (std::abs(ca - cb) > 32) {
                ++differing;
                break;
            }
        }
    }
    return double(differing) / double(std::size_t(ow) * std::size_t(height));
}

// One corpus deck: our conversion and cover, then soffice's.
struct ExportBenchDeck {
    fs::path file;
    std::string name;
    double ourSeconds = 0;
    double ourCoverSeconds = 0;
    long long ourPages = 0;
    Bytes ourPDF;
    std::string refusal;
    ExportBenchPeerRun peer;
    ExportBenchPeerRun peerCover;
};

// Fills in our half of a deck. The PDF time covers layout and rendering from the file on, since
// soffice's time includes loading too; files are written after the clock is read.
void exportBenchOurs(ExportBenchDeck& deck, const fs::path& outputs) {
    double start = exportBenchSeconds();
    try {
        LayoutDocument document = exportBenchLayOut(deck.file);
        PDFRenderResult result = renderPDF(document, false, {});
        deck.ourSeconds = exportBenchSeconds() - start;
        deck.ourPages = static_cast<long long>(result.pageCount);
        deck.ourPDF = std::move(result.data);
        exportBenchWrite(outputs / "ours" / (deck.name + ".pdf"), deck.ourPDF);
    } catch (const std::exception& error) {
        // Time spent until the refusal is kept and counts in our overall total, but there is no
        // cover for such a deck.
        deck.ourSeconds = exportBenchSeconds() - start;
        deck.refusal = error.what();
        return;
    }
    // The cover as the application makes it: the first slide shown, 1,280 pixels on its longer edge.
    double coverStart = exportBenchSeconds();
    // Laid out again rather than reused, so the cover time stands for a whole run from the file,
    // like soffice's separate PNG call.
    LayoutDocument cover = exportBenchLayOut(deck.file);
    // Stays in force when every slide is hidden, so there is a slide to draw even then.
    const LayoutSlide* first = &cover.slides.front();
    for (const auto& slide : cover.slides) {
        if (!slide.isHidden) {
            first = &slide;
            break;
        }
    }
    // The scale brings the longer edge to 1,280 pixels: a slide of 960 × 540 gets 1.333 and
    // becomes 1280 × 720, while an upright one is bound by its height.
    PNGRenderResult png = renderPNG(*first, cover.assets, {}, 1280 / std::max(first->size.width, first->size.height));
    deck.ourCoverSeconds = exportBenchSeconds() - coverStart;
    exportBenchWrite(outputs / "covers-ours" / (deck.name + ".png"), png.data);
}

// soffice runs its graphics self-tests (about 20 s) at each start of a profile that has not
// recorded its version, and a headless start never records it; the model profile gets it written
// in, as a profile a person has used would have it.
void exportBenchRecordVersion(const fs::path& profile) {
    std::string version;
    if (FILE* pipe = popen("soffice --version 2>/dev/null", "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe)) {
            int major = 0, minor = 0;
            // Both numbers must be read, or the version stays empty and the profile is left as it
            // is. Only the major and minor numbers are kept, in the form "major.minor".
            if (std::sscanf(line, "LibreOffice %d.%d", &major, &minor) == 2) {
                version = std::to_string(major) + "." + std::to_string(minor);
            }
        }
        pclose(pipe);
    }
    // The settings file belongs to a profile that has been started once, so this must follow the
    // first start in exportBenchPeer and come before the profile is copied.
    fs::path settings = profile / "user" / "registrymodifications.xcu";
    auto text = exportBenchRead(settings);
    if (version.empty() || !text) {
        std::printf("soffice: its version was not recorded in the profile; every start runs its self-tests\n");
        return;
    }
    std::string xml(text->begin(), text->end());
    // The new item has to stand inside the list, so it goes directly before the last closing tag;
    // without that tag nothing is written.
    std::size_t end = xml.rfind("</oor:items>");
    if (end == std::string::npos) return;
    xml.insert(end, "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                    "oor:op=\"fuse\"><value>" +
                        version + "</value></prop></item>\n");
    exportBenchWrite(settings, Bytes(xml.begin(), xml.end()));
    std::printf("soffice: LibreOffice %s, its version recorded in the model profile\n", version.c_str());
}

// soffice converts each deck on its own, with a profile of its own copied from one made before
// any timing, so that a deck it hangs on is reported and the run still ends.
void exportBenchPeer(std::vector<ExportBenchDeck>& decks, const fs::path& outputs) {
    fs::path profiles = outputs / "soffice-profiles";
    // Clears what an interrupted earlier run may have left, so the model starts from nothing.
    fs::remove_all(profiles);
    fs::path model = profiles / "model";
    ExportBenchPeerRun setup = exportBenchSoffice({"--terminate_after_init"}, model);
    if (setup.outcome != ExportBenchPeerRun::Outcome::finished) {
        std::printf("soffice: its first start %s; the peer is skipped\n", exportBenchOutcomeText(setup));
        return;
    }
    exportBenchRecordVersion(model);
    for (auto& deck : decks) {
        // The peer fields of a refused deck keep their defaults; the table prints its refusal
        // instead of them.
        if (!deck.refusal.empty()) continue;
        fs::path profile = profiles / deck.name;
        fs::copy(model, profile, fs::copy_options::recursive);
        // Output of an earlier run must go first: exportBenchCorpus takes a file found here as
        // proof that this run wrote it.
        fs::remove(outputs / "soffice" / (deck.name + ".pdf"));
        fs::remove(outputs / "covers-soffice" / (deck.name + ".png"));
        deck.peer = exportBenchSoffice(
            {"--convert-to", "pdf", "--outdir", (outputs / "soffice").string(), deck.file.string()}, profile);
        // Uses the same profile as the PDF call, one after the other, so the cover run may find
        // what the first call left there.
        deck.peerCover = exportBenchSoffice(
            {"--convert-to", "png", "--outdir", (outputs / "covers-soffice").string(), deck.file.string()}, profile);
        fs::remove_all(profile);
        std::printf("soffice %-44.44s pdf %8.1f ms %-9s png %8.1f ms %s\n", deck.name.c_str(), deck.peer.seconds * 1000,
                    exportBenchOutcomeText(deck.peer), deck.peerCover.seconds * 1000,
                    exportBenchOutcomeText(deck.peerCover));
        // Shows progress at once even when the output goes to a pipe or file, where it would
        // otherwise be held back during long conversions.
        std::fflush(stdout);
    }
    fs::remove_all(profiles);
}

// The public slide with the most shadowed nodes, drawn alone to PDF: raster shadows were most of the
// drawing time of the slowest decks. Median wall time of seven renders of the laid-out slide.
void exportBenchShadowHeavySlide(const std::vector<fs::path>& files) {
    std::optional<LayoutDocument> best;
    std::size_t bestIndex = 0;
    std::size_t bestShadows = 0;
    std::string bestName;
    for (const auto& file : files) {
        try {
            LayoutDocument document = exportBenchLayOut(file);
            for (std::size_t i = 0; i < document.slides.size(); ++i) {
                std::size_t shadows = 0;
                for (const LayoutNode& node : document.slides[i].nodes) shadows += node.shadow ? 1 : 0;
                // Strictly greater, so the earliest slide wins a tie and a slide without shadows
                // is never chosen.
                if (shadows > bestShadows) {
                    bestShadows = shadows;
                    bestIndex = i;
                    bestName = file.stem().string();
                    // Keeps a copy of the whole document and not just the slide, since rendering
                    // also needs the assets.
                    best = document;
                }
            }
        } catch (const std::exception&) {
            // Refused decks are reported by the corpus run.
        }
    }
    if (!best) {
        std::printf("shadow-heavy slide: no public slide has a shadow; skipped\n");
        return;
    }
    LayoutDocument alone = *best;
    LayoutSlide slide = alone.slides[bestIndex];
    // The chosen slide may be a hidden one; clearing the mark makes it an ordinary slide for the
    // render.
    slide.isHidden = false;
    // Reduces the document to this one slide while its assets and other data stay in place.
    alone.slides = {slide};
    std::vector<double> seconds;
    std::size_t bytes = 0;
    for (int run = 0; run < 7; ++run) {
        double start = exportBenchSeconds();
        PDFRenderResult result = renderPDF(alone, true, {});
        seconds.push_back(exportBenchSeconds() - start);
        bytes = result.data.size();
    }
    std::sort(seconds.begin(), seconds.end());
    // With seven sorted times, index 7 / 2 = 3 is the fourth, the true median. The slide number is
    // printed counting from 1.
    std::printf("shadow-heavy slide: %s slide %zu, %zu shadowed nodes: %.1f ms per PDF (median of 7), %zu bytes\n",
                bestName.c_str(), bestIndex + 1, bestShadows, seconds[seconds.size() / 2] * 1000, bytes);
}

// Runs our side over every deck, then soffice, then joins the two into the table and totals. A
// missing corpus or soffice is reported and is no error: every path returns 0.
int exportBenchCorpus(const fs::path& outputs) {
    auto folder = test_support::corpusFolder("pptx");
    if (!folder) {
        std::printf("corpus: no public corpus beside the checkout; skipped\n");
        return 0;
    }
    for (const char* sub : {"ours", "soffice", "covers-ours", "covers-soffice", "first-pages"}) {
        fs::create_directories(outputs / sub);
    }
    const auto files = test_support::corpusFiles(*folder, {".pptx", ".pptm"});
    exportBenchShadowHeavySlide(files);
    std::vector<ExportBenchDeck> decks;
    for (const auto& file : files) {
        ExportBenchDeck deck;
        deck.file = file;
        deck.name = file.stem().string();
        decks.push_back(std::move(deck));
    }
    double ourTotal = 0;
    double ourCovers = 0;
    std::size_t converted = 0;
    // All our conversions end before soffice starts, so the two sides do not compete for the
    // processor.
    for (auto& deck : decks) {
        exportBenchOurs(deck, outputs);
        ourTotal += deck.ourSeconds;
        ourCovers += deck.ourCoverSeconds;
        if (deck.refusal.empty()) ++converted;
    }
    std::printf("\nours: %zu decks, %zu converted, total %.2f s (layout + renderPDF); covers %.2f s (layout + "
                "renderPNG at 1,280 px)\n",
                decks.size(), converted, ourTotal, ourCovers);

    bool peer = exportBenchHaveSoffice();
    if (peer) {
        std::printf("soffice: one call per deck and format, each with its own profile, %.0f s timeout\n",
                    exportBenchSofficeTimeout());
        exportBenchPeer(decks, outputs);
    } else {
        std::printf("soffice: not installed (libreoffice-impress); the peer is skipped\n");
    }

    std::printf("\n%-40s %8s %8s %6s %6s %9s %9s %8s %8s %7s\n", "deck", "ours ms", "soff ms", "pages", "soff", "ours B",
                "soff B", "cover ms", "soff ms", "differ");
    // Totals count only decks both sides converted; a deck soffice timed out on or failed is left
    // out of both, and named.
    double pdfOurs = 0, pdfTheirs = 0, coverOurs = 0, coverTheirs = 0;
    std::size_t pdfDecks = 0, coverDecks = 0;
    std::vector<std::string> leftOut;
    std::vector<double> differences;
    for (auto& deck : decks) {
        if (!deck.refusal.empty()) {
            std::printf("%-40.40s %8.1f refused: %s\n", deck.name.c_str(), deck.ourSeconds * 1000,
                        deck.refusal.c_str());
            continue;
        }
        // Exit status 0 does not prove that a file was written, so a deck counts for the PDF
        // totals only when its output can also be read.
        std::optional<Bytes> theirs;
        if (peer && deck.peer.outcome == ExportBenchPeerRun::Outcome::finished) {
            theirs = exportBenchRead(outputs / "soffice" / (deck.name + ".pdf"));
        }
        double difference = -1;
        if (theirs) {
            pdfOurs += deck.ourSeconds;
            pdfTheirs += deck.peer.seconds;
            ++pdfDecks;
            difference = exportBenchDifference(deck.ourPDF, *theirs, outputs / "first-pages", deck.name);
            // A pair that cannot be compared gives -1 and stays out of the statistics, though its
            // times still count.
            if (difference >= 0) differences.push_back(difference);
        } else if (peer) {
            leftOut.push_back(deck.name + " (pdf " +
                              (deck.peer.outcome == ExportBenchPeerRun::Outcome::finished
                                   ? std::string("written nothing")
                                   : std::string(exportBenchOutcomeText(deck.peer))) +
                              ")");
        }
        // Judged apart from the PDF, so a deck may count in one total and be named as left out of
        // the other.
        bool coverPeer = peer && deck.peerCover.outcome == ExportBenchPeerRun::Outcome::finished &&
                         fs::exists(outputs / "covers-soffice" / (deck.name + ".png"));
        if (coverPeer) {
            coverOurs += deck.ourCoverSeconds;
            coverTheirs += deck.peerCover.seconds;
            ++coverDecks;
        } else if (peer) {
            leftOut.push_back(deck.name + " (png " +
                              (deck.peerCover.outcome == ExportBenchPeerRun::Outcome::finished
                                   ? std::string("written nothing")
                                   : std::string(exportBenchOutcomeText(deck.peerCover))) +
                              ")");
        }
        // A dash stands for a value that does not exist; the cells are overwritten only when there
        // is a result, or replaced by the word for how soffice's PDF run ended.
        char theirMs[32] = "-", theirPages[16] = "-", theirBytes[24] = "-", coverMs[32] = "-", differ[16] = "-";
        if (theirs) {
            std::snprintf(theirMs, sizeof theirMs, "%.1f", deck.peer.seconds * 1000);
            std::snprintf(theirPages, sizeof theirPages, "%d", ExportBenchPDF(*theirs).pages());
            std::snprintf(theirBytes, sizeof theirBytes, "%zu", theirs->size());
        } else if (peer) {
            std::snprintf(theirMs, sizeof theirMs, "%s", exportBenchOutcomeText(deck.peer));
        }
        if (coverPeer) std::snprintf(coverMs, sizeof coverMs, "%.1f", deck.peerCover.seconds * 1000);
        if (difference >= 0) std::snprintf(differ, sizeof differ, "%.1f%%", difference * 100);
        std::printf("%-40.40s %8.1f %8s %6lld %6s %9zu %9s %8.1f %8s %7s\n", deck.name.c_str(), deck.ourSeconds * 1000,
                    theirMs, deck.ourPages, theirPages, deck.ourPDF.size(), theirBytes, deck.ourCoverSeconds * 1000,
                    coverMs, differ);
    }
    if (!peer) return 0;
    // Sorting puts the smallest share first and the largest last for the range. The median is the
    // element at size / 2, so of four values it is the third, not an average.
    std::sort(differences.begin(), differences.end());
    std::printf(
        "\nPDF over the %zu decks both converted: ours %.2f s, soffice %.2f s (one call per deck): ratio %.3f (goal at "
        "most 0.1)\n"
        "covers over the %zu decks both drew: ours %.2f s, soffice %.2f s: ratio %.3f (first estimate at most 0.1)\n"
        "first pages at 480 px wide: median share of differing pixels %.1f%% over %zu decks, range %.1f%% to %.1f%% "
        "(no goal)\n",
        pdfDecks, pdfOurs, pdfTheirs, pdfTheirs > 0 ? pdfOurs / pdfTheirs : 0.0, coverDecks, coverOurs, coverTheirs,
        coverTheirs > 0 ? coverOurs / coverTheirs : 0.0,
        differences.empty() ? 0.0 : differences[differences.size() / 2] * 100, differences.size(),
        differences.empty() ? 0.0 : differences.front() * 100, differences.empty() ? 0.0 : differences.back() * 100);
    for (const auto& name : leftOut) std::printf("left out of both totals: %s\n", name.c_str());
    std::printf("PDFs side by side: %s/ours and %s/soffice; first pages as PNG in %s/first-pages\n", outputs.c_str(),
                outputs.c_str(), outputs.c_str());
    return 0;
}

// ---- Synthetic slides ----

Bytes exportBenchJPEG(int seed) {
    Pixels pixels{{4000, 3000}, 3, Bytes(std::size_t(4000) * 3000 * 3)};
    std::uint8_t* p = pixels.data.data();
    for (int y = 0; y < 3000; ++y) {
        for (int x = 0; x < 4000; ++x, p += 3) {
            // Values wrap at 256. For seed 1 at x = 1600, y = 1200: red is 100 + 40 = 140, green
            // is 100 and blue is 116 + 17 = 133.
            p[0] = static_cast<std::uint8_t>((x / 16 + seed * 40) & 0xFF);
            p[1] = static_cast<std::uint8_t>((y / 12) & 0xFF);
            p[2] = static_cast<std::uint8_t>(((x + y) / 24 + seed * 17) & 0xFF);
        }
    }
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.85).value();
}

LayoutRun exportBenchRun(std::string text, double size) {
    LayoutRun run;
    run.text = std::move(text);
    run.fontFamily = "DejaVu Sans";
    run.eastAsianFontFamily = "Noto Sans CJK JP";
    run.language = "ja-JP";
    run.fontSize = size;
    return run;
}

// Builds a deck without any file, the same on every run: each slide has a shadowed title, a body
// of five paragraphs and a long stroked curve, and every tenth also a photo.
LayoutDocument exportBenchSynthetic() {
    LayoutDocument document;
    document.title = "Synthetic";
    for (int i = 0; i < 10; ++i) document.assets["photo" + std::to_string(i)] = exportBenchJPEG(i);
    for (int s = 0; s < 100; ++s) {
        LayoutSlide slide;
        slide.id = std::to_string(256 + s);
        slide.size = {960, 540};
        slide.background = LayoutColor::white();
        LayoutNode title;
        title.id = title.sourceElementID = "title";
        title.size = {860, 90};
        title.transform = LayoutTransform::translation(50, 30);
        title.content = LayoutContent::shape(LayoutShape::roundedRectangle);
        title.fill = LayoutColor{0.9, 0.93, 0.98, 1};
        title.shadow = LayoutShadow{4, 4, 6, LayoutColor{0, 0, 0, 0.4}};
        LayoutParagraph heading;
        heading.alignment = "ctr";
        heading.runs = {exportBenchRun("第" + std::to_string(s + 1) + "章 売上の推移 Quarterly revenue", 36)};
        title.text = LayoutText({heading}, 3.6, 7.2, 3.6, 7.2, "ctr", true);
        // Starts as a copy of the title, so whatever is not set again below carries over; fill and
        // shadow are removed so that the body is text alone.
        LayoutNode body = title;
        body.id = body.sourceElementID = "body";
        // Slides with a photo get a narrow body, reaching from 50 to 470, which leaves room for
        // the photo from 510 to 910. On the others the body runs the full width to 910.
        body.size = {s % 10 == 0 ? 420.0 : 860.0, 340};
        body.transform = LayoutTransform::translation(50, 150);
        body.content = LayoutContent::shape(LayoutShape::rectangle);
        body.fill.reset();
        body.shadow.reset();
        std::vector<LayoutParagraph> paragraphs;
        for (int p = 0; p < 5; ++p) {
            LayoutParagraph paragraph;
            paragraph.alignment = "l";
            paragraph.runs = {exportBenchRun("四半期の売上は前年同期比で12%増加しました。 The new release ships with "
                                             "faster export and better font fallback.",
                                             20)};
            paragraphs.push_back(paragraph);
        }
        body.text = LayoutText(paragraphs, 3.6, 7.2, 3.6, 7.2, "t", true);
        LayoutNode wave;
        wave.id = wave.sourceElementID = "wave";
        wave.size = {860, 40};
        wave.transform = LayoutTransform::translation(50, 495);
        std::vector<LayoutPathCommand> commands{LayoutPathCommand::move({0, 20})};
        for (int k = 1; k <= 2000; ++k) {
            // The 2,000 steps of 0.43 end at 860, the node's width, and y swings between 2 and 38
            // within its height of 40. The curve goes on from the starting point at y = 20, where
            // the sine is 0.
            commands.push_back(LayoutPathCommand::line({k * 0.43, 20 + 18 * std::sin(k * 0.05)}));
        }
        wave.content = LayoutContent::paths({LayoutPath{commands, false, true}});
        wave.stroke = LayoutStroke(LayoutColor{0.2, 0.4, 0.8, 1}, 2, {}, false, false);
        wave.shadow = LayoutShadow{2, 2, 3, LayoutColor{0, 0, 0, 0.3}};
        slide.nodes = {title, body, wave};
        if (s % 10 == 0) {
            LayoutNode photo;
            photo.id = photo.sourceElementID = "photo";
            photo.size = {400, 300};
            photo.transform = LayoutTransform::translation(510, 160);
            // Slides 0, 10, up to 90 take photo0 to photo9, so each picture made above is used
            // exactly once; the name must match its key in the assets.
            photo.content = LayoutContent::image("photo" + std::to_string(s / 10), "");
            slide.nodes.push_back(photo);
        }
        document.slides.push_back(std::move(slide));
    }
    return document;
}

// One document serves all three policies, so their figures differ by the policy and not by the
// input; the time to make it is reported separately.
void exportBenchSyntheticRuns() {
    double start = exportBenchSeconds();
    LayoutDocument document = exportBenchSynthetic();
    std::printf("\nsynthetic: 100 slides of 960 × 540 made in %.1f s (ten 4000 × 3000 JPEGs)\n",
                exportBenchSeconds() - start);
    for (TextLayoutPolicy policy :
         {TextLayoutPolicy::preserveLayout, TextLayoutPolicy::fitTextToLayout, TextLayoutPolicy::fitLayoutToText}) {
        exportBenchResetPeak();
        // Read straight after the reset, this is about the memory in use before the render. The
        // document is already in it, so the later peak minus this figure is what the render added.
        long before = exportBenchPeakResidentMiB();
        double begin = exportBenchSeconds();
        PDFRenderResult result = renderPDF(document, false, {policy});
        double seconds = exportBenchSeconds() - begin;
        // The time is divided by the 100 slides of the document. The result is still alive when
        // the peak is read.
        std::printf("synthetic %-8s: %.1f ms per slide, %lld pages, PDF %zu bytes, peak resident %ld MiB (%ld MiB "
                    "before)\n",
                    std::string(rawValue(policy)).c_str(), seconds * 1000 / 100,
                    static_cast<long long>(result.pageCount), result.data.size(), exportBenchPeakResidentMiB(), before);
    }
}

}  // namespace

// An unset or empty QUILLARY_RENDER_BENCH_DIR leads to a folder in the system's temporary
// directory. The folder is kept afterwards, so that the results can be looked at.
int runExportBenchmark() {
    const char* out = std::getenv("QUILLARY_RENDER_BENCH_DIR");
    fs::path outputs = out && *out ? fs::path(out) : fs::temp_directory_path() / "quillary-render-bench";
    fs::create_directories(outputs);
    exportBenchSyntheticRuns();
    return exportBenchCorpus(outputs);
}

}  // namespace quillary::layout::benchmarks
