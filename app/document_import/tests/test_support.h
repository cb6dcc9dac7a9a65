#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/async/actor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"

namespace quillary::document_import::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillary-import-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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
