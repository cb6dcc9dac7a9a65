// Presentation pages beside LibreOffice: the same generated deck through DocumentPages::render
// (layout engine, slide renderer, outline) and through soffice's PDF conversion, in one run.

#include "app/document_import/benchmarks/presentation_pages_benchmark.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <chrono>
#include <cstdio>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/presentation_contents.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/median.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "platform/pdf/pdf_document.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_rendering/slide_export.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;
using quillary::test_support::median;
using slides::testing::PPTXBuilder;

// The results of both sides, in seconds and bytes. The registered benchmarks hold the address of
// the one object defined here, which lives as long as the program. The two lists collect a sample
// per iteration, while the page counts and sizes hold the last value.
struct PresentationPagesRun {
    fs::path file;
    fs::path output;
    std::size_t bytes = 0;
    std::int64_t ourPages = 0;
    std::int64_t theirPages = 0;
    std::vector<double> ours;
    std::vector<double> soffice;
    // Set from the exit status of soffice's last run, so that the report can tell a conversion
    // that was stopped from one that failed.
    bool sofficeTimedOut = false;
    std::size_t ourPDFBytes = 0;
    std::size_t theirPDFBytes = 0;
    // One run of ours taken apart: layout, drawing, outline; and the drawn PDF's size.
    double layoutSeconds = 0;
    double drawingSeconds = 0;
    double outlineSeconds = 0;
    std::size_t drawnPDFBytes = 0;
} presentationPagesRun;

// The benchmark names spell out 100 slides and have to follow a change of this number.
constexpr int deckSlides = 100;
constexpr int deckPhotographs = 10;
// soffice is stopped after this long, so that a conversion that hangs ends as a message.
constexpr int sofficeTimeLimitSeconds = 900;

// A 1,600 × 1,200 photograph-like JPEG: smooth colour with some texture.
Bytes deckPhotograph(int seed) {
    Pixels pixels;
    pixels.size = {1600, 1200};
    pixels.bands = 3;
    // Three bytes per pixel without padding between rows, 1600 * 1200 * 3 = 5,760,000 in all,
    // which the offsets below rely on.
    pixels.data.resize(1600 * 1200 * 3);
    for (int y = 0; y < 1200; ++y) {
        for (int x = 0; x < 1600; ++x) {
            // The pixel at x = 2, y = 1 starts at byte (1 * 1600 + 2) * 3 = 4806.
            std::uint8_t* pixel = pixels.data.data() + (static_cast<std::size_t>(y) * 1600 + x) * 3;
            // A ramp from left to right that ends at 1599 * 255 / 1600 = 254 and so fits a byte.
            pixel[0] = static_cast<std::uint8_t>(x * 255 / 1600);
            // A ramp from top to bottom, shifted by the seed so that the photographs differ. At y
            // = 600 with seed 5 it is 127 + 200 = 327, which wraps to 71.
            pixel[1] = static_cast<std::uint8_t>((y * 255 / 1200 + seed * 40) % 256);
            // Diagonal bands of 32 steps give the texture; the largest value is 31 * 6 = 186.
            pixel[2] = static_cast<std::uint8_t>(((x / 7 + y / 5 + seed) % 32) * 6);
        }
    }
    std::optional<Bytes> jpeg =
        ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.85);
    // Ends the preparation with an exception, so that no deck is measured with a picture missing.
    if (!jpeg) throw std::runtime_error("the photograph was not encoded");
    return *jpeg;
}

// Positions and sizes in the slide XML are in EMU, 914,400 to the inch, so the title starts half
// an inch from the left edge. Font sizes are in hundredths of a point: 3600 is 36 points. Shape
// ids must differ within a slide; 1 belongs to the group around the shapes, and the title takes 2.
std::string deckTitle(int slide) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title 1\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr>"
           "</p:nvSpPr><p:spPr><a:xfrm><a:off x=\"457200\" y=\"228600\"/><a:ext cx=\"11277600\" cy=\"914400\"/>"
           "</a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" sz=\"3600\" b=\"1\"/>"
           "<a:t>Harbour report " +
           std::to_string(slide) + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// A text box of 6 by 4 inches, placed 0.5 inches from the left and 1.5 from the top. The Japanese
// line makes both renderers deal with a second script beside the Latin one.
std::string deckBody() {
    std::string paragraphs;
    static constexpr const char* lines[] = {
        "Ships came in with the morning tide, their cargo counted at the quay.",
        "The harbour master wrote down the weather each of them had met.",
        "Fish, timber and coal were landed before noon; grain after it.",
        "The pilots went out twice, once in fog and once in a strong westerly.",
        "港の記録は長く、忍耐強い小説のように読める。",
    };
    // The negative indent is as large as the left margin, so the bullet hangs at the edge of the
    // box and wrapped lines align with the text.
    for (const char* line : lines)
        paragraphs += std::string(
                          "<a:p><a:pPr marL=\"285750\" indent=\"-285750\"><a:buChar char=\"•\"/></a:pPr>"
                          "<a:r><a:rPr lang=\"en-US\" sz=\"1800\"/><a:t>") +
                      line + "</a:t></a:r></a:p>";
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Text 2\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
           "<p:spPr><a:xfrm><a:off x=\"457200\" y=\"1371600\"/><a:ext cx=\"5486400\" cy=\"3657600\"/></a:xfrm>"
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap=\"square\"/>"
           "<a:lstStyle/>" +
           paragraphs + "</p:txBody></p:sp>";
}

// The picture starts at 7 inches, to the right of the text box, which ends at 6.5. Its frame of
// 5.5 by 4.125 inches has the 4:3 shape of the 1600 by 1200 photographs, so stretching the image
// to fill it doesn't distort it. The relationship id must be one that belongs to the same slide.
std::string deckPicture(const std::string& relationship) {
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"Picture 3\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill>"
           "<a:blip r:embed=\"" +
           relationship +
           "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x=\"6400800\" "
           "y=\"1371600\"/><a:ext cx=\"5029200\" cy=\"3771900\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
           "</a:prstGeom></p:spPr></p:pic>";
}

std::string deckTable(int slide) {
    std::string table = "<a:tbl><a:tblPr firstRow=\"1\" bandRow=\"1\"/><a:tblGrid>";
    for (int column = 0; column < 4; ++column) table += "<a:gridCol w=\"1371600\"/>";
    table += "</a:tblGrid>";
    for (int row = 0; row < 5; ++row) {
        table += "<a:tr h=\"320040\">";
        for (int column = 0; column < 4; ++column) {
            // The first row holds the headings and the others three-digit numbers from 100 to 999
            // that depend on the slide, the row and the column. Slide 2, row 1, column 0 gives (14
            // + 13 + 0) % 900 + 100 = 127.
            const std::string text = row == 0 ? "Quay " + std::to_string(column + 1)
                                              : std::to_string((slide * 7 + row * 13 + column * 17) % 900 + 100);
            // The fill is written into the cell itself: one colour for the heading row, a second
            // for odd rows and a third for the remaining even rows.
            table += "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" sz=\"1400\"/><a:t>" +
                     text + "</a:t></a:r></a:p></a:txBody><a:tcPr><a:solidFill><a:srgbClr val=\"" +
                     (row == 0  ? "1F4E79"
                      : row % 2 ? "DDEBF7"
                                : "FFFFFF") +
                     "\"/></a:solidFill></a:tcPr></a:tc>";
        }
        table += "</a:tr>";
    }
    return slides::testing::tableFrame(5, table + "</a:tbl>");
}

// Every slide: a title, five lines of text and a photograph; every other slide a table of the
// quays, the others a bar chart.
fs::path presentationPagesDeck(const fs::path& folder) {
    PPTXBuilder builder;
    std::vector<Bytes> photographs;
    // The photographs are encoded once and kept, as encoding one for every slide would repeat the
    // same work.
    for (int seed = 0; seed < deckPhotographs; ++seed) photographs.push_back(deckPhotograph(seed));
    // All slides are added before the second loop, which then attaches pictures and charts to them
    // by number.
    for (int slide = 1; slide <= deckSlides; ++slide) builder.addSlide();
    for (int slide = 1; slide <= deckSlides; ++slide) {
        std::string shapes = deckTitle(slide) + deckBody();
        // Ten photographs, each shown on ten slides, as decks reuse their pictures.
        const int photograph = (slide - 1) % deckPhotographs;
        // Slides 1 to 10 store a photograph of their own; later slides just point to a stored one.
        // Slide 13 has index 2 and links to image3.jpeg. This counts on the image files being
        // numbered from 1 in the order in which they are added, so the slides must be visited in
        // ascending order and no other image may be added before them.
        const std::string picture =
            slide <= deckPhotographs
                ? builder.addImage(slide, photographs[static_cast<std::size_t>(photograph)], "jpeg")
                : builder.addRelationship(builder.slidePath(slide), "image",
                                          "../media/image" + std::to_string(photograph + 1) + ".jpeg");
        shapes += deckPicture(picture);
        // Even slides get a table and odd ones a chart, 50 of each in a deck of 100.
        if (slide % 2 == 0) {
            shapes += deckTable(slide);
        } else {
            shapes += slides::testing::chartFrame(6, builder.addChart(slide));
        }
        // The slide's XML is written last, because it contains the relationship ids that the calls
        // above returned.
        builder.setPart(builder.slidePath(slide),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
                        "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
                        "<p:grpSpPr/>" +
                            shapes + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>");
    }
    const Bytes deck = builder.build(true);
    // The stem of this name matters: soffice names its result after the input, and
    // renderSofficePresentationPages looks for harbour.pdf in the output folder.
    const fs::path file = folder / "harbour.pptx";
    files::writeFileAtomically(file, deck);
    return file;
}

double presentationPagesSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Measures the complete rendering in the loop, then goes once through its steps to fill the
// figures that the report shows taken apart.
void renderOurPresentationPages(benchmark::State& state, PresentationPagesRun* run) {
    for (auto _ : state) {
        ManualExecutor main;
        const auto start = std::chrono::steady_clock::now();
        auto handle = spawn(main, DocumentPages::render(run->file, catalog::BookFormat::pptx,
                                                        layout::TextLayoutPolicy::preserveLayout));
        // Runs the executor on this thread until the rendering is done; the result is read after
        // that.
        main.runUntil([&] { return handle.isDone(); });
        const Bytes pdf = handle.result();
        // The sample ends once the PDF bytes are in memory. Counting the pages and writing the
        // file come after it and are left out of the figure.
        run->ours.push_back(presentationPagesSeconds(start));
        run->ourPages = PDFDocument::open(pdf).pageCount();
        run->ourPDFBytes = pdf.size();
        // The name differs from harbour.pdf, which soffice writes into the same folder and which
        // would otherwise be replaced.
        files::writeFileAtomically(run->output / "harbour-ours.pdf", pdf);
    }
    // The same steps one by one, on this thread, to see where the time goes.
    ManualExecutor main;
    // These steps come after the benchmark loop, so they don't count towards its time. They are
    // measured once, not as a median.
    auto start = std::chrono::steady_clock::now();
    // Uses the layout options that DocumentPages gives for presentations instead of a set made up
    // here.
    auto laidOut = spawn(main, layout::LayoutEngine::layoutFile(run->file, DocumentPages::presentationLayoutOptions()));
    main.runUntil([&] { return laidOut.isDone(); });
    // The layout is fetched before the clock is read, so the time covers handing over the result
    // too.
    const layout::LayoutDocument document = laidOut.result();
    run->layoutSeconds = presentationPagesSeconds(start);
    start = std::chrono::steady_clock::now();
    layout::PDFRenderResult drawn = layout::renderPDF(document, false, layout::RenderOptions{});
    run->drawingSeconds = presentationPagesSeconds(start);
    // The size has to be read here, because the bytes are moved out of drawn in the outline step.
    run->drawnPDFBytes = drawn.data.size();
    start = std::chrono::steady_clock::now();
    // The outline step gets the deck as well as the drawn PDF, and takes over the drawn bytes
    // instead of copying them.
    const Bytes outlined = PresentationContents::outlinedPDF(std::move(drawn.data), run->file);
    run->outlineSeconds = presentationPagesSeconds(start);
}

// The timeout command asks soffice to end after 900 seconds and kills it 10 seconds later if it is
// still there. The profile folder below the output keeps the run apart from the user's own
// LibreOffice settings and from an instance already open. It is given as a file URL, so the output
// path has to be absolute.
std::string presentationSofficeCommand(const PresentationPagesRun& run) {
    return "timeout -k 10 " + std::to_string(sofficeTimeLimitSeconds) + " soffice -env:UserInstallation=file://" +
           (run.output / "profile").string() + " --headless --convert-to pdf --outdir '" + run.output.string() + "' '" +
           run.file.string() + "' >/dev/null 2>&1";
}

void renderSofficePresentationPages(benchmark::State& state, PresentationPagesRun* run) {
    const std::string command = presentationSofficeCommand(*run);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        // The sample is stored before the status is checked. A list that is not empty thus tells
        // the report that soffice was started, even when the conversion came to nothing.
        run->soffice.push_back(presentationPagesSeconds(start));
        if (status != 0) {
            // std::system returns a wait status that has to be decoded first. The timeout command
            // exits with 124 when the limit was reached and with 137 when it had to kill the
            // process; the comparison takes in both.
            run->sofficeTimedOut = WIFEXITED(status) && WEXITSTATUS(status) >= 124;
            state.SkipWithError(run->sofficeTimedOut ? "soffice ran out of time" : "soffice failed");
            // SkipWithError marks the benchmark as failed but does not leave the loop by itself.
            // Without the break, a conversion that hangs would be waited for again in the next
            // iteration.
            break;
        }
    }
    std::error_code ignored;
    // When there is no PDF, the page count stays 0, which the report does not take for a finished
    // conversion.
    if (fs::exists(run->output / "harbour.pdf", ignored)) {
        run->theirPages = PDFDocument::open(run->output / "harbour.pdf").pageCount();
        run->theirPDFBytes = static_cast<std::size_t>(fs::file_size(run->output / "harbour.pdf"));
    }
}

}  // namespace

void preparePresentationPages(const fs::path& folder) {
    PresentationPagesRun& run = presentationPagesRun;
    run.output = folder / "presentation-output";
    // Also creates the folder above it when that is missing, and the deck is written there next.
    fs::create_directories(run.output);
    run.file = presentationPagesDeck(folder);
    run.bytes = static_cast<std::size_t>(fs::file_size(run.file));
    // The three iterations give three samples, of which the report takes the median.
    benchmark::RegisterBenchmark("Presentation pages/100 slides", renderOurPresentationPages, &run)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    // Without soffice no peer is registered, its list of samples stays empty and the report says
    // that it was not run.
    if (std::system("command -v soffice >/dev/null 2>&1") == 0) {
        // The first start makes LibreOffice's profile; it is not counted.
        const int warmUp = std::system(presentationSofficeCommand(run).c_str());
        (void)warmUp;
        // Uses the same command as the uncounted first start, and so the profile that start has
        // made.
        benchmark::RegisterBenchmark("soffice --convert-to pdf/100 slides", renderSofficePresentationPages, &run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    } else {
        std::printf("soffice is not installed (Debian libreoffice-impress-nogui): only our figure is given\n");
    }
}

void reportPresentationPages() {
    const PresentationPagesRun& run = presentationPagesRun;
    // Without a sample of ours the step times were not measured either, so nothing is printed.
    if (run.ours.empty()) return;
    // The step times come from a single pass and the figure below is a median, so their sum need
    // not match it. Dividing by 1,048,576 turns bytes into MiB; the size of soffice's PDF shows as
    // 0.0 when there is none.
    std::printf(
        "Presentation pages taken apart: layoutFile %.0f ms, renderPDF %.0f ms (%.1f MiB), outlinedPDF %.0f ms; "
        "outlined PDF %.1f MiB, soffice's PDF %.1f MiB\n",
        run.layoutSeconds * 1000, run.drawingSeconds * 1000, run.drawnPDFBytes / 1048576.0, run.outlineSeconds * 1000,
        run.ourPDFBytes / 1048576.0, run.theirPDFBytes / 1048576.0);
    const double ours = median(run.ours);
    // Two cases end without a ratio: an empty list means soffice was not started, and a page count
    // of 0 with samples present means that it ran but left no PDF to count.
    if (run.soffice.empty() || run.theirPages == 0) {
        std::printf("Presentation pages %.1f MiB PPTX, median of %zu: ours %.0f ms (%lld pages); soffice %s\n",
                    run.bytes / 1048576.0, run.ours.size(), ours * 1000, static_cast<long long>(run.ourPages),
                    run.soffice.empty()   ? "not run"
                    : run.sofficeTimedOut ? "ran out of time"
                                          : "failed");
        return;
    }
    const double soffice = median(run.soffice);
    // The ratio is our median over soffice's: 900 ms against 3,000 ms prints 0.300, and a value
    // below 1 means ours was faster. The page counts are printed beside it so that a difference in
    // the work done can be seen.
    std::printf(
        "Presentation pages %.1f MiB PPTX, median of %zu: ours %.0f ms (%lld pages), soffice --convert-to pdf %.0f ms "
        "(%lld pages), ratio %.3f\n",
        run.bytes / 1048576.0, run.ours.size(), ours * 1000, static_cast<long long>(run.ourPages), soffice * 1000,
        static_cast<long long>(run.theirPages), soffice > 0 ? ours / soffice : 0.0);
}

}  // namespace quillary::document_import::benchmarks
