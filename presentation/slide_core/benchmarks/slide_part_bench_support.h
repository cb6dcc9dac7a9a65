#pragma once

// What the slide-part benchmarks share: a large slide part shaped like real ones, written to a
// temporary file, and fresh child processes measured from outside (wall time and peak memory),
// so a parser's whole process can be set beside xmllint's in the same run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::slide_part_bench {

namespace fs = std::filesystem;

// A slide part shaped like real ones: shapes with properties, paragraphs, runs and text, the
// text lengths chosen so that the part comes to `targetBytes` with exactly `targetElements` elements.
inline std::string makeSlidePart(std::size_t targetBytes, std::int64_t targetElements) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>";
    const std::string tail = "</p:spTree></p:cSld></p:sld>\n";
    constexpr std::int64_t kShapeElements = 11;
    const std::int64_t shapes = (targetElements - 3) / kShapeElements;
    const std::int64_t loose = targetElements - 3 - shapes * kShapeElements;

    static const char* const words[] = {"quarterly ", "revenue ", "growth ", "market ", "customer ", "product ",
                                        "slide ",     "layout ",  "theme ",  "colour ", "なめらか ",  "資料 "};
    std::string part;
    part.reserve(targetBytes + 4096);
    part += head;
    std::uint32_t random = 12345;
    auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    for (std::int64_t shape = 0; shape < shapes; ++shape) {
        const std::string id = std::to_string(shape + 2);
        const std::string opening = "\n<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"TextBox " + id +
                                    "\"/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" + std::to_string(next() % 9'000'000) +
                                    "\" y=\"" + std::to_string(next() % 6'000'000) +
                                    "\"/></a:xfrm></p:spPr><p:txBody><a:p><a:r>"
                                    "<a:rPr lang=\"en-US\" sz=\"1800\" b=\"1\" dirty=\"0\"/><a:t>";
        const std::string_view closing = "</a:t></a:r></a:p></p:txBody></p:sp>";
        const std::size_t remainingShapes = static_cast<std::size_t>(shapes - shape);
        const std::size_t used = part.size() + tail.size();
        const std::size_t budget = used < targetBytes ? (targetBytes - used) / remainingShapes : 0;
        const std::size_t fixed = opening.size() + closing.size();
        const std::size_t textBytes = budget > fixed + 8 ? budget - fixed : 8;
        part += opening;
        std::string text;
        for (const char* word = words[next() % std::size(words)]; text.size() + std::strlen(word) <= textBytes;
             word = words[next() % std::size(words)])
            text += word;
        text.append(textBytes - text.size(), '.');
        part += text;
        part += closing;
    }
    for (std::int64_t extra = 0; extra < loose; ++extra) part += "<p:extLst/>";
    part += tail;
    return part;
}

// The part written to a temporary folder for the life of the benchmark.
struct SlidePartFile {
    fs::path folder;
    fs::path part;
    std::size_t bytes = 0;

    SlidePartFile(std::size_t targetBytes, std::int64_t targetElements) {
        char pattern[] = "/tmp/quillary-slide-part-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
        folder = pattern;
        part = folder / "slide1.xml";
        try {
            const std::string text = makeSlidePart(targetBytes, targetElements);
            bytes = text.size();
            std::ofstream out(part, std::ios::binary);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            if (!out.flush()) throw std::runtime_error("cannot write the test part");
        } catch (...) {
            std::error_code error;
            fs::remove_all(folder, error);
            throw;
        }
    }
    ~SlidePartFile() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

struct ChildRun {
    double seconds = 0;         // wall time of the whole process, start to exit
    double peakMiB = 0;         // peak resident memory of the program, as its launcher saw it
    std::string output;         // what it wrote to standard output
    bool succeeded = false;
};

// Runs a program as a fresh process, started through this program's launching mode (see
// launchMeasured) under `launchVariable`, and measures it from outside.
inline ChildRun runChild(const char* launchVariable, const std::vector<std::string>& arguments,
                         const char* variable = nullptr, const std::string& value = {}) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (variable) setenv(variable, value.c_str(), 1);
        setenv(launchVariable, "1", 1);
        std::vector<char*> argv;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        argv.push_back(const_cast<char*>(self.c_str()));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    ChildRun run;
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(count));
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The launcher's last line gives the program's own peak.
    const std::size_t last = run.output.rfind("peak ");
    if (last != std::string::npos) {
        run.peakMiB = std::strtod(run.output.c_str() + last + 5, nullptr) / 1024.0;
        run.output.resize(last);
    }
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A process forked from this (large) one starts its peak memory count at this one's size, so
// every measured program is started by a fresh, small copy of this program instead: it runs the
// program given by its own arguments, passes its output through and adds "peak <KiB>".
[[noreturn]] inline void launchMeasured(const char* launchVariable) {
    unsetenv(launchVariable);
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
    std::vector<char*> argv;
    for (std::size_t index = 1; index < arguments.size(); ++index) argv.push_back(arguments[index].data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("peak %ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

inline std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace quillary::slide_part_bench
