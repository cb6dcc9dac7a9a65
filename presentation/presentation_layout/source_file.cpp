/*
 * Reads a regular file into shared bytes under a size budget. The path is used only for the open;
 * the type check, the flag change and the reads all go through the one descriptor, so the file
 * that is examined is the file that is read. The reported size merely guides the reservation: the
 * budget is judged on the bytes actually collected.
 */
#include "presentation/presentation_layout/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/async/cancellation.h"
#include "base/bytes.h"
#include "presentation/presentation_model/layout_document.h"

namespace quillary::layout {

namespace {

[[noreturn]] void failSourceFile(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// Owns the descriptor so that it is closed on every way out, including each throw after the open.
// Copying is deleted because two owners would close the same number twice.
class SourceFileDescriptor {
public:
    explicit SourceFileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~SourceFileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    SourceFileDescriptor(const SourceFileDescriptor&) = delete;
    SourceFileDescriptor& operator=(const SourceFileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

constexpr std::size_t sourceReadChunk = 1 << 20;

}  // namespace

slides::SharedBytes readSourceFile(const std::filesystem::path& file, std::int64_t maxBytes) {
    checkCancellation();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int descriptor;
    do {
        descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) failSourceFile(errno, "cannot open " + file.string());
    SourceFileDescriptor opened(descriptor);
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) failSourceFile(errno, "cannot examine " + file.string());
    if (!S_ISREG(info.st_mode)) failSourceFile(EINVAL, "not a regular file: " + file.string());
    // Must come before the cast to unsigned below, where a budget of -2 would become a huge limit.
    if (maxBytes < 0) throw LayoutError::limitExceeded("原本ファイルのサイズ");
    int status = ::fcntl(opened.get(), F_GETFL);
    // Non-blocking mode mattered for the open alone. If either fcntl fails the read goes ahead
    // with the flags as they are.
    if (status >= 0) ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK);

    // One byte beyond the budget is enough to know the file is too long.
    const std::uint64_t limit = static_cast<std::uint64_t>(maxBytes) + 1;
    Bytes bytes;
    // The reservation is capped by the limit, so a huge reported size cannot claim more memory
    // than the budget allows.
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, limit)));
    while (bytes.size() < limit) {
        checkCancellation();
        // With a budget of 10 the limit is 11: a file of 10 bytes gives 10, then the last request
        // for 1 byte returns 0 and the loop ends within budget.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sourceReadChunk, limit - bytes.size()));
        const std::size_t start = bytes.size();
        bytes.resize(start + want);
        ssize_t got;
        do {
            got = ::read(opened.get(), bytes.data() + start, want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) failSourceFile(errno, "cannot read " + file.string());
        // A read may return less than was asked for, so the buffer is cut back to the bytes that
        // arrived before the next round appends to it.
        bytes.resize(start + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    if (bytes.size() > static_cast<std::uint64_t>(maxBytes)) throw LayoutError::limitExceeded("原本ファイルのサイズ");
    return slides::SharedBytes(std::move(bytes));
}

}  // namespace quillary::layout
