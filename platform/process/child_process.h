#pragma once

// Running another program as a child: no shell, its own process group, standard input from
// /dev/null, standard error dropped, standard output read back or dropped, a wall-clock limit and
// the calling task's cancellation. The whole group is killed when the run ends early and once the
// child has exited, so nothing it started outlives the run.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillary::process {

struct ChildCommand {
    explicit ChildCommand(std::filesystem::path program, std::vector<std::string> arguments = {},
                          std::chrono::milliseconds timeLimit = std::chrono::minutes(2))
        : program(std::move(program)), arguments(std::move(arguments)), timeLimit(timeLimit) {}

    std::filesystem::path program;       // run as it is: no shell, no search of PATH
    std::vector<std::string> arguments;  // after the program's own name
    std::chrono::milliseconds timeLimit = std::chrono::minutes(2);
    bool capturesOutput = false;                         // standard output into ChildResult::output, else dropped
    std::size_t outputLimit = 0;                         // with capturesOutput: more than this ends the run
    std::optional<std::filesystem::path> workingFolder;  // else the caller's
};

enum class ChildEnd {
    exited,          // the child exited on its own; ChildResult::status is its exit status
    signalled,       // a signal killed it; status is the signal's number
    timedOut,        // it outran the time limit and its group was killed
    outputTooLarge,  // it wrote more than the output limit and its group was killed
};

struct ChildResult {
    ChildEnd end = ChildEnd::exited;
    int status = 0;
    Bytes output;

    bool succeeded() const { return end == ChildEnd::exited && status == 0; }
};

// Runs the command to its end. The child gets default signal dispositions and an empty mask,
// whatever the caller's threads set. Cancellation of the calling task is noticed within a tenth
// of a second: the group is killed, the child reaped, and Cancelled thrown. A program that cannot
// be started throws std::system_error with posix_spawn's error.
ChildResult runChild(const ChildCommand& command);

// The first executable file called `name` in the folders of PATH; nothing when there is none.
std::optional<std::filesystem::path> findProgram(std::string_view name);

}  // namespace quillary::process
