// Import-package manifests on arbitrary bytes, read against a package folder holding books,
// a folder, links leading out of it and back in, and a FIFO. A manifest that is accepted names
// only files strictly inside the package that the package file layer opens too; one that is
// refused says why with exactly one failure.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/testing/fuzzing.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/import_manifest.h"

namespace {

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::catalog;

std::unique_ptr<test_support::TemporaryFolder> folder;
fs::path package;

bool strictlyInside(const fs::path& root, const fs::path& path) {
    const std::string& base = root.native();
    const std::string& candidate = path.native();
    return candidate.size() > base.size() + 1 && candidate.compare(0, base.size(), base) == 0 &&
           candidate[base.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = std::make_unique<test_support::TemporaryFolder>("quillary-fuzz-import");
    package = folder->path() / "books.quillaryimport";
    folder->write("books.quillaryimport/book.epub", "epub");
    folder->write("books.quillaryimport/sub/b.pdf", "%PDF-1.7");
    folder->write("books.quillaryimport/manifest.json", "{}");
    folder->write("outside.pdf", "outside");
    fs::create_directories(package / "folder.book");
    fs::create_symlink("../outside.pdf", package / "out.pdf");
    fs::create_symlink("sub/b.pdf", package / "in.pdf");
    fs::create_symlink("loop", package / "loop");
    mkfifo((package / "pipe.pdf").c_str(), 0600);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    BookImportManifest manifest;
    try {
        manifest = parseImportManifest(text, package);
    } catch (const BookImportManifest::Failure& failure) {
        const bool named = failure.kind() == BookImportManifest::Failure::Kind::invalidFile ||
                           failure.kind() == BookImportManifest::Failure::Kind::invalidColor;
        QUILLARY_FUZZ_CHECK(named || failure.payload().empty());
        return 0;
    }
    QUILLARY_FUZZ_CHECK(!manifest.books.empty());
    QUILLARY_FUZZ_CHECK(manifest.packageRoot == fs::weakly_canonical(package));
    for (const BookImportManifest::Entry& entry : manifest.books) {
        QUILLARY_FUZZ_CHECK(strictlyInside(manifest.packageRoot, entry.file));
        QUILLARY_FUZZ_CHECK(entry.file.filename() != BookImportManifest::manifestFileName);
        // What the manifest accepted, the package file layer opens beneath the package too.
        try {
            QUILLARY_FUZZ_CHECK(manifest.openFile(entry).isOpen());
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "accepted %s but cannot open it: %s\n", entry.file.c_str(), error.what());
            QUILLARY_FUZZ_CHECK(!"accepted files open");
        }
    }
    return 0;
}
