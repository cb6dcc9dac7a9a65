#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/async/actor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "base/testing/temporary_folder.h"

namespace quillary::document_import::testing {

using test_support::TemporaryFolder;

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a task on the test's loop until it ends and gives its result (or rethrows its error).
template <class T>
T runTask(ManualExecutor& main, Task<T> task) {
    auto handle = spawn(main, std::move(task));
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

inline Task<void> runOnActor(Actor& actor, std::function<void()> body) {
    co_await hopTo(actor);
    body();
}

}  // namespace quillary::document_import::testing
