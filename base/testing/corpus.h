#pragma once

// The public corpus of real files nobody here wrote (pdf, epub, docx, pptx), for tests that must
// meet unseen input. It sits beside the checkout (configuredCorpusDirectory()
// in source_paths.h); QUILLARY_CORPUS_DIR in the environment points elsewhere. A checkout without it has
// no corpus, so tests skip: `if (!folder) GTEST_SKIP() << ...`.

#include "base/testing/source_paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::test_support {

// The folder of one kind ("pptx", "epub", …), or nullopt when it is not there.
inline std::optional<std::filesystem::path> corpusFolder(std::string_view kind) {
    const char* override = std::getenv("QUILLARY_CORPUS_DIR");
    const std::filesystem::path folder =
        (override && *override ? std::filesystem::path(override) : configuredCorpusDirectory()) / kind;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

// Every regular file below `folder` whose extension is one of `extensions` (".pptx"), sorted.
inline std::vector<std::filesystem::path> corpusFiles(const std::filesystem::path& folder,
                                                      const std::vector<std::string_view>& extensions) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        for (std::string_view wanted : extensions) {
            if (extension == wanted) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace quillary::test_support
