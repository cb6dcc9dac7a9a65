#include "platform/process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "base/async/cancellation.h"
#include "base/testing/temporary_folder.h"

namespace quillary::process {
namespace {

using namespace std::chrono_literals;
using test_support::TemporaryFolder;

std::filesystem::path script(const TemporaryFolder& folder, const std::string& name, const std::string& body) {
    std::filesystem::path file = folder.write(name, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
    return file;
}

// A process that is gone or only waits to be reaped.
bool isGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// A killed process dies when it is next scheduled: wait for that, with a bound only against a hang.
bool dies(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!isGone(pid)) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

pid_t readPid(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Waits (without a clock) until the script has written its file.
void waitForFile(const std::filesystem::path& file) {
    while (readPid(file) == 0) std::this_thread::yield();
}

TEST(ChildProcess, EndsAsTheChildEnds) {
    TemporaryFolder folder("quillary-process");
    struct Case {
        std::string body;
        ChildEnd end;
        int status;
    };
    const Case cases[] = {
        {"exit 0\n", ChildEnd::exited, 0},
        {"exit 3\n", ChildEnd::exited, 3},
        {"kill -SEGV $$\n", ChildEnd::signalled, SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ChildResult result = runChild(ChildCommand(script(folder, "run.sh", c.body)));
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.status, c.status);
    }
}

TEST(ChildProcess, PassesArgumentsWithoutAShell) {
    TemporaryFolder folder("quillary-process");
    ChildCommand command{script(folder, "echo.sh", "printf '%s|' \"$@\"\n"), {"a b", "$(touch x)", ";"}};
    command.capturesOutput = true;
    command.outputLimit = 1024;
    command.workingFolder = folder.path();
    ChildResult result = runChild(command);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(std::string(result.output.begin(), result.output.end()), "a b|$(touch x)|;|");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "x"));
}

TEST(ChildProcess, StopsOutputBeyondTheLimit) {
    TemporaryFolder folder("quillary-process");
    ChildCommand command{script(folder, "yes.sh", "exec yes\n")};
    command.capturesOutput = true;
    command.outputLimit = 100'000;
    EXPECT_EQ(runChild(command).end, ChildEnd::outputTooLarge);
}

// The script starts a grandchild in the background and writes its id: killing the group takes it too.
TEST(ChildProcess, KillsTheWholeGroupAtTheTimeLimit) {
    TemporaryFolder folder("quillary-process");
    const auto pidFile = folder.path() / "pid";
    ChildCommand command{script(folder, "sleep.sh", "sleep 600 &\necho $! > \"$1\"\nwait\n"), {pidFile.string()}};
    command.timeLimit = 2s;  // room for the script to write its file under load
    EXPECT_EQ(runChild(command).end, ChildEnd::timedOut);
    ASSERT_NE(readPid(pidFile), 0);
    EXPECT_TRUE(dies(readPid(pidFile)));
}

TEST(ChildProcess, KillsWhatTheChildLeftBehindWhenItExits) {
    TemporaryFolder folder("quillary-process");
    const auto pidFile = folder.path() / "pid";
    ChildCommand command{script(folder, "leave.sh", "sleep 600 &\necho $! > \"$1\"\n"), {pidFile.string()}};
    EXPECT_TRUE(runChild(command).succeeded());
    EXPECT_TRUE(dies(readPid(pidFile)));
}

TEST(ChildProcess, CancellationKillsTheGroupAndThrows) {
    TemporaryFolder folder("quillary-process");
    const auto pidFile = folder.path() / "pid";
    ChildCommand command{script(folder, "sleep.sh", "sleep 600 &\necho $! > \"$1\"\nwait\n"), {pidFile.string()}};
    CancellationSource source;
    bool threw = false;
    std::thread runner([&] {
        CancellationScope scope(source.token());
        try {
            runChild(command);
        } catch (const Cancelled&) {
            threw = true;
        }
    });
    waitForFile(pidFile);
    source.cancel();
    runner.join();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(dies(readPid(pidFile)));
}

TEST(ChildProcess, AMissingProgramThrows) {
    EXPECT_THROW(runChild(ChildCommand("/nonexistent/program")), std::system_error);
}

TEST(ChildProcess, FindsProgramsOnThePath) {
    EXPECT_TRUE(findProgram("sh"));
    EXPECT_FALSE(findProgram("quillary-no-such-program"));
    EXPECT_FALSE(findProgram("bin/sh"));
}

}  // namespace
}  // namespace quillary::process
