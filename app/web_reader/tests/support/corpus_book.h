#pragma once

// An EPUB of the public corpus (epub/idpf-samples) unpacked into a book folder, for the tests
// that show its chapters in real WebKit views.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/testing/corpus.h"
#include "platform/zip/zip_reader.h"

namespace quillary::web_reader::testing {

// Writes the files of `sample` below `folder`, making the folders on the way; false, writing
// nothing, when the corpus is not here (the test skips).
inline bool unpackCorpusEPUB(const std::string& sample, const std::filesystem::path& folder) {
    const auto corpus = test_support::corpusFolder("epub");
    if (!corpus) return false;
    const ZIPReader reader = ZIPReader::openFile(
        *corpus / "idpf-samples" / sample,
        {.maxEntries = 10000, .maxExpandedBytes = std::int64_t(1) << 30, .maxEntryBytes = std::int64_t(1) << 28});
    for (const ZIPEntry& entry : reader.entries()) {
        if (entry.isDirectory()) continue;
        // The reader refuses names that would leave the folder ("..", "/…").
        const std::filesystem::path target = folder / entry.name;
        std::filesystem::create_directories(target.parent_path());
        files::writePlainFile(target, reader.read(entry), files::ExistingFile::truncate);
    }
    return true;
}

}  // namespace quillary::web_reader::testing
