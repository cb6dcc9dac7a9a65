// ZIP-based files nobody here wrote (presentations, word-processing documents, EPUB books) open
// with the strict reader, and every entry inflates to its declared size and checksum. Skipped
// where the corpus is not beside the checkout.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/testing/corpus.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::slides {
namespace {

namespace fs = std::filesystem;

TEST(PackageCorpusTest, RealArchivesOpenAndEveryEntryReads) {
    struct Kind {
        const char* folder;
        std::vector<std::string_view> extensions;
    };
    const std::vector<Kind> kinds = {{"pptx", {".pptx", ".pptm"}}, {"docx", {".docx"}}, {"epub", {".epub"}}};
    bool anyFolder = false;
    int archives = 0;
    int entries = 0;
    for (const Kind& kind : kinds) {
        const auto folder = test_support::corpusFolder(kind.folder);
        if (!folder) continue;
        anyFolder = true;
        for (const fs::path& file : test_support::corpusFiles(*folder, kind.extensions)) {
            SCOPED_TRACE(file.filename().string());
            try {
                const PackageArchive archive{SharedBytes(files::readFile(file))};
                ++archives;
                ASSERT_FALSE(archive.paths().empty());
                for (const std::string& path : archive.paths()) {
                    const PackageArchive::Entry* entry = archive.entry(path);
                    ASSERT_NE(entry, nullptr) << path;
                    EXPECT_EQ(static_cast<std::int64_t>(archive.readPart(path).size()), entry->expandedSize) << path;
                    ++entries;
                }
                if (kind.extensions.front() == ".epub") {
                    // The marker comes first and stored, so that a file-type sniffer finds it.
                    EXPECT_EQ(archive.paths().front(), "mimetype");
                    EXPECT_EQ(archive.entry("mimetype")->method, 0);
                    EXPECT_EQ(asText(archive.readPart("mimetype")), "application/epub+zip");
                } else {
                    EXPECT_TRUE(archive.contains("[Content_Types].xml"));
                }
            } catch (const SlideError& error) {
                ADD_FAILURE() << error.description();
            }
        }
    }
    if (!anyFolder) GTEST_SKIP() << "no corpus beside the checkout";
    EXPECT_GT(archives, 0);
    std::cout << "[ corpus   ] " << archives << " archives, " << entries << " entries read\n";
}

}  // namespace
}  // namespace quillary::slides
