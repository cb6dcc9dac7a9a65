#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/async/cancellation.h"

extern char** environ;

namespace quillary::process {

namespace {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void throwSystemError(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

// How often a wait looks at the caller's cancellation.
constexpr int cancellationTickMilliseconds = 100;

// The child has exited (it stays a zombie, so its group id cannot be taken by another process).
bool hasExited(pid_t child) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == child;
        if (errno != EINTR) return true;  // nothing left to wait for
    }
}

int reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Kills what is left of the group, then reaps the leader.
int endGroup(pid_t child) {
    ::kill(-child, SIGKILL);
    return reap(child);
}

}  // namespace

ChildResult runChild(const ChildCommand& command) {
    checkCancellation();
    FileDescriptor readEnd, writeEnd;
    if (command.capturesOutput) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throwSystemError(errno, "pipe2");
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (command.capturesOutput)
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string folder = command.workingFolder ? command.workingFolder->string() : std::string();
    if (command.workingFolder) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::string program = command.program.string();
    std::vector<char*> arguments{const_cast<char*>(program.c_str())};
    for (const std::string& argument : command.arguments) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throwSystemError(spawned, "posix_spawn");
    writeEnd.reset();

    // The child's exit is seen through a pidfd where the kernel has them, else by looking at each tick.
    FileDescriptor exitEvent(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));

    ChildResult result;
    bool endedEarly = false;
    bool cancelled = false;
    const auto deadline = std::chrono::steady_clock::now() + command.timeLimit;
    for (;;) {
        if (isCancelled()) {
            cancelled = endedEarly = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.end = ChildEnd::timedOut;
            endedEarly = true;
            break;
        }
        if (readEnd.get() < 0 && hasExited(child)) break;
        pollfd waits[2];
        nfds_t count = 0;
        if (readEnd.get() >= 0) waits[count++] = {readEnd.get(), POLLIN, 0};
        if (exitEvent.get() >= 0 && readEnd.get() < 0) waits[count++] = {exitEvent.get(), POLLIN, 0};
        const int timeout = static_cast<int>(std::min<long long>(left.count(), cancellationTickMilliseconds));
        const int polled = ::poll(waits, count, timeout);
        if (polled < 0 && errno != EINTR) throwSystemError(errno, "poll");
        if (polled <= 0 || readEnd.get() < 0) continue;
        std::uint8_t buffer[65536];
        const ssize_t read = ::read(readEnd.get(), buffer, sizeof buffer);
        if (read < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (read <= 0) {
            readEnd.reset();  // the child closed its output: wait for its exit
            continue;
        }
        if (result.output.size() + static_cast<std::size_t>(read) > command.outputLimit) {
            result.end = ChildEnd::outputTooLarge;
            endedEarly = true;
            break;
        }
        result.output.insert(result.output.end(), buffer, buffer + read);
    }
    const int status = endGroup(child);
    if (cancelled) throw Cancelled();
    if (endedEarly) return result;
    if (WIFSIGNALED(status)) {
        result.end = ChildEnd::signalled;
        result.status = WTERMSIG(status);
    } else {
        result.end = ChildEnd::exited;
        result.status = WEXITSTATUS(status);
    }
    return result;
}

std::optional<std::filesystem::path> findProgram(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view folders(path);
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty()) continue;  // an empty entry would mean the working folder: never taken
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace quillary::process
