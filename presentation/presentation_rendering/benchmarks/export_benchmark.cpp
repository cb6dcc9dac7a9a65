#include "presentation/presentation_rendering/benchmarks/export_benchmark.h"

#include <cairo.h>
#include <poppler.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

double exportBenchSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long exportBenchPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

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

std::optional<Bytes> exportBenchRead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exportBenchHaveSoffice() { return std::system("command -v soffice > /dev/null 2>&1") == 0; }

// One soffice call converting every deck; its wall time, or nothing when it failed to run.
std::optional<double> exportBenchSoffice(const std::vector<fs::path>& decks, const std::string& format,
                                         const fs::path& outputs, const fs::path& profile) {
    std::vector<std::string> arguments{"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                                       "--convert-to", format, "--outdir", outputs.string()};
    for (const auto& deck : decks) arguments.push_back(deck.string());
    double start = exportBenchSeconds();
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(127);
        }
        execvp("soffice", argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return exportBenchSeconds() - start;
}

struct ExportBenchPDF {
    PopplerDocument* document = nullptr;
    GBytes* bytes = nullptr;
    explicit ExportBenchPDF(const Bytes& data) {
        bytes = g_bytes_new(data.data(), data.size());
        document = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    }
    ~ExportBenchPDF() {
        if (document) g_object_unref(document);
        g_bytes_unref(bytes);
    }
    int pages() const { return document ? poppler_document_get_n_pages(document) : 0; }
};

// The first page at 480 pixels wide, white below; empty when there is none.
std::vector<std::uint32_t> exportBenchFirstPage(const Bytes& data, int& width, int& height) {
    ExportBenchPDF pdf(data);
    if (pdf.pages() == 0) return {};
    PopplerPage* page = poppler_document_get_page(pdf.document, 0);
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    double scale = 480 / w;
    width = 480;
    height = static_cast<int>(std::lround(h * scale));
    if (height < 1 || height > 4800) {
        g_object_unref(page);
        return {};
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    const unsigned char* bytes = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + std::size_t(y) * std::size_t(width), bytes + std::ptrdiff_t(y) * stride,
                    std::size_t(width) * 4);
    }
    cairo_surface_destroy(surface);
    g_object_unref(page);
    return pixels;
}

// The share of pixels of which a channel differs by more than 32; negative when not comparable.
double exportBenchDifference(const Bytes& ours, const Bytes& theirs) {
    int ow = 0, oh = 0, tw = 0, th = 0;
    auto a = exportBenchFirstPage(ours, ow, oh);
    auto b = exportBenchFirstPage(theirs, tw, th);
    if (a.empty() || b.empty() || ow != tw || std::abs(oh - th) > 1) return -1;
    int height = std::min(oh, th);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::size_t(ow) * std::size_t(height); ++i) {
        for (int shift : {0, 8, 16}) {
            int ca = int((a[i] >> shift) & 0xFF);
            int cb = int((b[i] >> shift) & 0xFF);
            if (std::abs(ca - cb) > 32) {
                ++differing;
                break;
            }
        }
    }
    return double(differing) / double(std::size_t(ow) * std::size_t(height));
}

int exportBenchCorpus(const fs::path& outputs) {
    auto folder = test_support::corpusFolder("pptx");
    if (!folder) {
        std::printf("corpus: no public corpus beside the checkout; skipped\n");
        return 0;
    }
    auto decks = test_support::corpusFiles(*folder, {".pptx", ".pptm"});
    fs::create_directories(outputs / "ours");
    fs::create_directories(outputs / "soffice");
    fs::create_directories(outputs / "covers-ours");
    fs::create_directories(outputs / "covers-soffice");
    std::printf("\n%-44s %9s %6s %10s   %6s %10s %8s\n", "deck", "ours ms", "pages", "bytes", "pages", "soffice B",
                "differ");
    double ourTotal = 0;
    double coverTotal = 0;
    std::map<std::string, Bytes> ours;
    std::vector<fs::path> converted;
    for (const auto& deck : decks) {
        std::string name = deck.stem().string();
        double start = exportBenchSeconds();
        try {
            LayoutDocument document = exportBenchLayOut(deck);
            PDFRenderResult result = renderPDF(document, false, {});
            double seconds = exportBenchSeconds() - start;
            ourTotal += seconds;
            exportBenchWrite(outputs / "ours" / (name + ".pdf"), result.data);
            ours[name] = std::move(result.data);
            converted.push_back(deck);
            std::printf("%-44.44s %9.1f %6lld %10zu\n", name.c_str(), seconds * 1000,
                        static_cast<long long>(result.pageCount), ours[name].size());
            // The cover as the application makes it: the first slide shown, 1,280 pixels on its longer edge.
            double coverStart = exportBenchSeconds();
            LayoutDocument cover = exportBenchLayOut(deck);
            const LayoutSlide* first = &cover.slides.front();
            for (const auto& slide : cover.slides) {
                if (!slide.isHidden) {
                    first = &slide;
                    break;
                }
            }
            PNGRenderResult png = renderPNG(*first, cover.assets, {},
                                            1280 / std::max(first->size.width, first->size.height));
            coverTotal += exportBenchSeconds() - coverStart;
            exportBenchWrite(outputs / "covers-ours" / (name + ".png"), png.data);
        } catch (const std::exception& error) {
            ourTotal += exportBenchSeconds() - start;
            std::printf("%-44.44s refused: %s\n", name.c_str(), error.what());
        }
    }
    std::printf("ours: %zu decks, total %.2f s (layout + renderPDF); covers %.2f s (layout + renderPNG)\n",
                ours.size(), ourTotal, coverTotal);

    if (!exportBenchHaveSoffice()) {
        std::printf("soffice: not installed (libreoffice-impress); the peer is skipped\n");
        return 0;
    }
    fs::path profile = outputs / "soffice-profile";
    // A first start sets the profile up; it is no part of either conversion.
    exportBenchSoffice({}, "pdf", outputs / "soffice", profile);
    auto sofficeTotal = exportBenchSoffice(converted, "pdf", outputs / "soffice", profile);
    auto sofficeCovers = exportBenchSoffice(converted, "png", outputs / "covers-soffice", profile);
    if (!sofficeTotal) {
        std::printf("soffice: the conversion failed\n");
        return 0;
    }
    std::vector<double> differences;
    std::printf("\n%-44s %6s %10s   %6s %10s %8s\n", "deck", "pages", "ours B", "pages", "soffice B", "differ");
    for (const auto& [name, data] : ours) {
        auto theirs = exportBenchRead(outputs / "soffice" / (name + ".pdf"));
        if (!theirs) {
            std::printf("%-44.44s soffice wrote nothing\n", name.c_str());
            continue;
        }
        double difference = exportBenchDifference(data, *theirs);
        if (difference >= 0) differences.push_back(difference);
        std::printf("%-44.44s %6d %10zu   %6d %10zu %7.1f%%\n", name.c_str(), ExportBenchPDF(data).pages(),
                    data.size(), ExportBenchPDF(*theirs).pages(), theirs->size(), difference * 100);
    }
    std::sort(differences.begin(), differences.end());
    std::printf(
        "\nPDF: ours %.2f s, soffice %.2f s (one call, %zu decks): ratio %.3f (goal at most 0.1)\n"
        "covers: ours %.2f s, soffice %.2f s: ratio %.3f (first estimate at most 0.1)\n"
        "first pages at 480 px wide: median share of differing pixels %.1f%% over %zu decks (no goal)\n"
        "PDFs side by side: %s/ours and %s/soffice\n",
        ourTotal, *sofficeTotal, converted.size(), ourTotal / *sofficeTotal, coverTotal,
        sofficeCovers.value_or(0), sofficeCovers ? coverTotal / *sofficeCovers : 0.0,
        differences.empty() ? 0.0 : differences[differences.size() / 2] * 100, differences.size(),
        outputs.c_str(), outputs.c_str());
    return 0;
}

// ---- Synthetic slides ----

Bytes exportBenchJPEG(int seed) {
    Pixels pixels{{4000, 3000}, 3, Bytes(std::size_t(4000) * 3000 * 3)};
    std::uint8_t* p = pixels.data.data();
    for (int y = 0; y < 3000; ++y) {
        for (int x = 0; x < 4000; ++x, p += 3) {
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
        LayoutNode body = title;
        body.id = body.sourceElementID = "body";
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
            photo.content = LayoutContent::image("photo" + std::to_string(s / 10), "");
            slide.nodes.push_back(photo);
        }
        document.slides.push_back(std::move(slide));
    }
    return document;
}

void exportBenchSyntheticRuns() {
    double start = exportBenchSeconds();
    LayoutDocument document = exportBenchSynthetic();
    std::printf("\nsynthetic: 100 slides of 960 × 540 made in %.1f s (ten 4000 × 3000 JPEGs)\n",
                exportBenchSeconds() - start);
    for (TextLayoutPolicy policy :
         {TextLayoutPolicy::preserveLayout, TextLayoutPolicy::fitTextToLayout, TextLayoutPolicy::fitLayoutToText}) {
        double begin = exportBenchSeconds();
        PDFRenderResult result = renderPDF(document, false, {policy});
        double seconds = exportBenchSeconds() - begin;
        std::printf("synthetic %-8s: %.1f ms per slide, %lld pages, PDF %zu bytes, peak resident %ld MiB so far\n",
                    std::string(rawValue(policy)).c_str(), seconds * 1000 / 100,
                    static_cast<long long>(result.pageCount), result.data.size(), exportBenchPeakMiB());
    }
}

}  // namespace

int runExportBenchmark() {
    const char* out = std::getenv("QUILLARY_RENDER_BENCH_DIR");
    fs::path outputs = out && *out ? fs::path(out) : fs::temp_directory_path() / "quillary-render-bench";
    fs::create_directories(outputs);
    exportBenchSyntheticRuns();
    return exportBenchCorpus(outputs);
}

}  // namespace quillary::layout::benchmarks
