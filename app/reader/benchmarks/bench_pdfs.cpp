#include "app/reader/benchmarks/bench_pdfs.h"

#include <cairo-pdf.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace quillary::reader::bench {

void writeGeneratedPDF(const std::filesystem::path& path, double width, double height, std::int64_t pageCount,
                       const std::function<void(cairo_t*, std::int64_t page)>& drawPage) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), width, height);
    cairo_t* context = cairo_create(surface);
    for (std::int64_t page = 0; page < pageCount; ++page) {
        drawPage(context, page);
        cairo_show_page(context);
    }
    cairo_destroy(context);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

std::optional<std::string> drawWithPdftocairo(const std::filesystem::path& book, std::int64_t page, int width,
                                              int height, const std::filesystem::path& output) {
    const std::string number = std::to_string(page + 1);
    std::vector<std::string> arguments{"pdftocairo",
                                       "-png",
                                       "-singlefile",
                                       "-f",
                                       number,
                                       "-l",
                                       number,
                                       "-scale-to-x",
                                       std::to_string(width),
                                       "-scale-to-y",
                                       std::to_string(height),
                                       book.string(),
                                       output.string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pdftocairo", nullptr, nullptr, argv.data(), environ) != 0)
        return "pdftocairo is not installed (poppler-utils)";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "pdftocairo failed";
    return std::nullopt;
}

}  // namespace quillary::reader::bench
