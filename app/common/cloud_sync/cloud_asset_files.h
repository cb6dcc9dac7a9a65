#pragma once

// The file side of sync: where a book's original lies in the library folder, whether its files
// are here, and whether the stored original still equals the asset the cloud holds. An actor on
// the shared thread pool, bound to the library folder; it holds no other state.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/async/actor.h"
#include "base/async/task.h"
#include "base/async/thread_pool.h"
#include "base/chunked_cow_vector.h"
#include "core/catalog/book.h"
#include "core/formats/book_format.h"
#include "core/sync_state/sync_records.h"

namespace quillary::cloud_sync {

// A book's original and the format it travels as.
struct OriginalFile {
    std::filesystem::path path;
    catalog::BookFormat format = catalog::BookFormat::pdf;

    friend bool operator==(const OriginalFile&, const OriginalFile&) = default;
};

class CloudAssetFiles {
public:
    // Originals travel in pieces of this size; only the last one is shorter.
    static constexpr std::int64_t chunkSize = catalog::SyncAsset::chunkSize;

    explicit CloudAssetFiles(std::filesystem::path root);
    // Runs on `executor` instead of the shared pool (a manual loop in tests).
    CloudAssetFiles(std::filesystem::path root, Executor& executor);
    CloudAssetFiles(const CloudAssetFiles&) = delete;
    CloudAssetFiles& operator=(const CloudAssetFiles&) = delete;

    const std::filesystem::path& root() const { return root_; }
    Actor& actor() { return actor_; }

    // The kept source Books/<UUID>/source.<ext> of a CBZ or image book when it exists (in its
    // own format); otherwise the stored file Books/<UUID>.<ext>, which for CBZ and image books is
    // their PDF and travels as pdf. Never fails.
    Task<OriginalFile> originalFile(catalog::Book book);
    // The stored file is here, plus the source of an image book and the chapter index of a web
    // publication. Never fails.
    Task<bool> hasLocalFiles(catalog::Book book);
    // hasLocalFiles for each book, in order, in one turn of the actor: a library's books are asked
    // at once without copying a book or queueing a question per book.
    Task<std::vector<bool>> hasLocalFilesEach(ChunkedCowVector<catalog::Book> books);
    // Throws CloudFileError::invalidAsset unless the asset is well formed.
    Task<void> validateAsset(catalog::SyncAsset asset);
    // Whether the stored original is the asset: the same format, chunk by chunk the same bytes,
    // nothing after them. Throws CloudFileError::invalidAsset for a malformed asset, the file
    // system's error (std::system_error) when the original cannot be opened or read (a missing
    // original included), and Cancelled between pieces.
    Task<bool> matchesAsset(catalog::Book book, catalog::SyncAsset asset);

    // The same rules, for code that already runs on the actor or touches no state.
    static OriginalFile originalFileIn(const std::filesystem::path& root, const catalog::Book& book);
    static bool hasLocalFilesIn(const std::filesystem::path& root, const catalog::Book& book);
    static void validate(const catalog::SyncAsset& asset);
    static bool originalMatches(const std::filesystem::path& root, const catalog::Book& book,
                                const catalog::SyncAsset& asset);

private:
    std::filesystem::path root_;
    Actor actor_;
};

// 64 characters, each one of "0123456789abcdef".
bool isDigestText(std::string_view text);

}  // namespace quillary::cloud_sync
