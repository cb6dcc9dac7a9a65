// Binary Word documents: libwv runs in a child program (word_reader_child.cpp) and hands the text
// back as records over a pipe. The child is bounded in memory and CPU time and killed when it
// overruns the wall-clock limit; whatever way it ends without its end record, the reading fails.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "base/async/cancellation.h"
#include "base/utf8.h"

#ifndef QUILLARY_WORD_READER_PATH
#define QUILLARY_WORD_READER_PATH "quillary-word-reader"
#endif

extern char** environ;

namespace quillary::document_import {

namespace {

// Invalid bytes read as U+FFFD.
std::string wordChildText(ByteView bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Scalar scalar = utf8::decodeReplacing(text, at);
        utf8::append(result, scalar.value);
        at += scalar.length;
    }
    return result;
}

constexpr std::size_t wordChildOutputLimit = 256u << 20;  // more text than any real document holds

std::string wordReaderProgram() {
    if (const char* configured = std::getenv("QUILLARY_WORD_READER"); configured && *configured) return configured;
    return QUILLARY_WORD_READER_PATH;
}

[[noreturn]] void throwSystemError(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

struct WordChildPipe {
    int fds[2] = {-1, -1};
    ~WordChildPipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void closeEnd(int index) {
        if (fds[index] >= 0) ::close(fds[index]);
        fds[index] = -1;
    }
};

}  // namespace

RichText word_binary::decode(ByteView stream) {
    RichText text;
    RichRunStyle style;
    bool ended = false;
    std::size_t at = 0;
    auto paragraph = [&]() -> RichText::Paragraph& {
        if (text.paragraphs.empty()) text.paragraphs.emplace_back();
        return text.paragraphs.back();
    };
    while (at < stream.size()) {
        if (ended || stream.size() - at < 5) throw ImportFailure::invalidArchive();
        const char tag = static_cast<char>(stream[at]);
        const std::size_t length = std::size_t(stream[at + 1]) | std::size_t(stream[at + 2]) << 8 |
                                   std::size_t(stream[at + 3]) << 16 | std::size_t(stream[at + 4]) << 24;
        at += 5;
        if (stream.size() - at < length) throw ImportFailure::invalidArchive();
        const ByteView payload = stream.subspan(at, length);
        at += length;
        switch (tag) {
            case paragraphRecord: {
                if (payload.size() != 3) throw ImportFailure::invalidArchive();
                RichText::Paragraph next;
                using Alignment = RichParagraphStyle::Alignment;
                switch (payload[0]) {
                    case 1: next.style.alignment = Alignment::center; break;
                    case 2: next.style.alignment = Alignment::right; break;
                    case 3: next.style.alignment = Alignment::justified; break;
                    default: next.style.alignment = Alignment::natural; break;
                }
                next.style.headerLevel = std::min<std::int64_t>(payload[1], 6);
                next.style.pageBreakBefore = payload[2] != 0;
                text.paragraphs.push_back(std::move(next));
                break;
            }
            case runStyleRecord: {
                if (payload.size() < 5) throw ImportFailure::invalidArchive();
                style = RichRunStyle();
                style.bold = payload[0] != 0;
                style.italic = payload[1] != 0;
                style.underline = payload[2] != 0;
                const unsigned halfPoints = unsigned(payload[3]) | unsigned(payload[4]) << 8;
                if (halfPoints > 0) style.size = std::clamp(halfPoints / 2.0, 1.0, 1638.0);
                style.fontFamily = wordChildText(payload.subspan(5));
                break;
            }
            case textRecord: {
                std::string run = wordChildText(payload);
                RichText::Paragraph& current = paragraph();
                if (!current.runs.empty() && current.runs.back().style == style)
                    current.runs.back().text += run;
                else
                    current.runs.push_back({std::move(run), style});
                break;
            }
            case endRecord: ended = true; break;
            default: throw ImportFailure::invalidArchive();
        }
    }
    if (!ended) throw ImportFailure::invalidArchive();
    return text;
}

RichText readWordBinary(const std::filesystem::path& file, std::chrono::milliseconds timeLimit) {
    checkCancellation();
    WordChildPipe output;
    if (::pipe2(output.fds, O_CLOEXEC) != 0) throwSystemError(errno, "pipe2");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Default signal dispositions and an empty mask, whatever the caller's threads set.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The child sets its own memory and CPU limits before it opens the file; the wall-clock limit
    // is kept here.
    const std::string program = wordReaderProgram();
    const std::string path = file.string();
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throwSystemError(spawned, "posix_spawn quillary-word-reader");
    output.closeEnd(1);
    Bytes stream;
    bool overrun = false;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            overrun = true;
            break;
        }
        pollfd ready{output.fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) {
            if (isCancelled()) {
                overrun = true;
                break;
            }
            continue;
        }
        std::uint8_t buffer[65536];
        const ssize_t count = ::read(output.fds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        if (stream.size() + static_cast<std::size_t>(count) > wordChildOutputLimit) {
            overrun = true;
            break;
        }
        stream.insert(stream.end(), buffer, buffer + count);
    }
    if (overrun) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    checkCancellation();
    if (overrun || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ImportFailure::invalidArchive();
    return word_binary::decode(stream);
}

}  // namespace quillary::document_import
