#pragma once

// The file side of sync: where a book's original lies in the library folder, whether its files
// are here, and whether the stored original still equals the asset the cloud holds; cutting an
// original into digested chunks, staging chunks and covers for upload, verifying downloaded
// chunks and assembling them into the original again. An actor on the shared thread pool, bound
// to the library folder; it holds no other state.
//
// Originals and chunk files are read one piece of at most chunkSize bytes at a time (a chunk
// file with one byte more, to see that it ends). Digest texts are Sha256::finishHex's; only a
// text that passes isDigestText is ever joined to a path. File errors pass on as
// std::system_error with their errno (ENOSPC when the disk is full).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/async/actor.h"
#include "base/async/task.h"
#include "base/async/thread_pool.h"
#include "base/bytes.h"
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
    // The size of originalFile in bytes; nothing when it cannot be read or is not above 0.
    // Never fails.
    Task<std::optional<std::int64_t>> originalFileSize(catalog::Book book);
    // The asset of originalFile: its digest, size and format and its chunks of chunkSize bytes
    // (the last one holds the rest), read in one pass. Throws CloudFileError::missingOriginal
    // when nothing stands at the original's path, invalidAsset for an empty original, the file
    // system's error, and Cancelled before a piece.
    Task<catalog::SyncAsset> makeAsset(catalog::Book book);
    // Stages chunk `position` (from 0) of the book's original for upload as
    // Sync/Transfers/<UUID>/<digest>, written atomically, and answers its path. Throws
    // invalidAsset when the digest text or size (1 to chunkSize) is malformed or the original's
    // bytes there are not `size` bytes with that digest; the file system's error otherwise.
    Task<std::filesystem::path> prepareChunkUpload(catalog::Book book, std::int64_t position, std::string digest,
                                                   std::int64_t size);
    // Throws CloudFileError::invalidAsset unless the asset is well formed.
    Task<void> validateAsset(catalog::SyncAsset asset);
    // Whether the stored original is the asset: the same format, chunk by chunk the same bytes,
    // nothing after them. Throws CloudFileError::invalidAsset for a malformed asset, the file
    // system's error (std::system_error) when the original cannot be opened or read (a missing
    // original included), and Cancelled between pieces.
    Task<bool> matchesAsset(catalog::Book book, catalog::SyncAsset asset);
    // Validates the asset, makes Sync/Transfers/download-<UUID> (and what lies above it) and
    // answers it. Throws invalidAsset or the file system's error.
    Task<std::filesystem::path> downloadFolder(catalog::Book book, catalog::SyncAsset asset);
    // Joins the chunks staged in `folder` (each named by its digest) into source.<ext> there,
    // <ext> that of the asset's format, and answers its path: truncated, written, flushed to
    // disk and closed. A source.<ext> that already matches the asset is answered without
    // opening any chunk. Each chunk file is checked and removed once appended. Throws
    // invalidAsset for a malformed asset or a chunk file of another length or digest (the part
    // written stays, so do the chunks not yet used) and for a complete file of another size or
    // digest (it is removed); the file system's error; Cancelled before a chunk.
    Task<std::filesystem::path> assembleOriginal(catalog::SyncAsset asset, std::filesystem::path folder);
    // Whether <folder>/<digest> is a staged chunk: exactly `size` bytes with that digest, read as
    // verifyChunkFile reads (at most size + 1 bytes, one chunk in memory, released on return).
    // Never fails: a malformed digest text or size, or a file that cannot be read, is not staged.
    Task<bool> hasStagedChunk(std::string digest, std::int64_t size, std::filesystem::path folder);
    // assembledOriginalMatches for the asset's digest, size and format, on the actor.
    Task<bool> hasAssembledOriginal(catalog::SyncAsset asset, std::filesystem::path folder);
    // storeDownloadedChunk of a fetched record's file, which is removed afterwards whatever the
    // outcome (the fetch made it for us alone).
    Task<void> stageDownloadedChunk(std::filesystem::path downloaded, std::string digest, std::int64_t size,
                                    std::filesystem::path folder);
    // removeItemQuietly on the actor: a staging folder (or a fetched file) no longer wanted.
    Task<void> removeStagedItem(std::filesystem::path item);
    // Writes a cover's bytes atomically to Sync/Transfers/covers/<digest> and answers the path.
    // The bytes are not digested here. Throws invalidAsset for a malformed digest text, the file
    // system's error otherwise.
    Task<std::filesystem::path> stageCover(Bytes cover, std::string digest);
    // Sync/Transfers/covers, the one folder stageCover writes, removed whole after each batch.
    std::filesystem::path coverStagingFolder() const;
    // readDownloadedCover on the actor.
    Task<std::optional<Bytes>> readCover(std::filesystem::path downloaded, std::int64_t most);

    // The same rules, for code that already runs on the actor or touches no state.
    static OriginalFile originalFileIn(const std::filesystem::path& root, const catalog::Book& book);
    static bool hasLocalFilesIn(const std::filesystem::path& root, const catalog::Book& book);
    static void validate(const catalog::SyncAsset& asset);
    static bool originalMatches(const std::filesystem::path& root, const catalog::Book& book,
                                const catalog::SyncAsset& asset);
    static std::optional<std::int64_t> originalFileSizeIn(const std::filesystem::path& root, const catalog::Book& book);
    static catalog::SyncAsset makeAssetIn(const std::filesystem::path& root, const catalog::Book& book);
    static std::filesystem::path assemble(const catalog::SyncAsset& asset, const std::filesystem::path& folder);

private:
    std::filesystem::path root_;
    Actor actor_;
};

// 64 characters, each one of "0123456789abcdef".
bool isDigestText(std::string_view text);

// These touch no state of the actor; callers run them where the files are worked on.

// Checks that the file holds exactly `size` bytes (1 to chunkSize) with that digest, reading at
// most size + 1 bytes; a file whose length on disk differs is refused before it is read. Throws
// CloudFileError::invalidAsset or the file system's error.
void verifyChunkFile(const std::filesystem::path& file, std::string_view digest, std::int64_t size);
// hasStagedChunk's test, for code that already runs where the files are worked on.
bool isStagedChunk(const std::filesystem::path& folder, std::string_view digest, std::int64_t size);
// verifyChunkFile of a downloaded file, then its bytes written atomically to <folder>/<digest>.
// Throws invalidAsset (a malformed digest text included) or the file system's error.
void storeDownloadedChunk(const std::filesystem::path& downloaded, std::string_view digest, std::int64_t size,
                          const std::filesystem::path& folder);
// The bytes of a fetched cover file of at most `most` bytes (the chunk's size, capped by the
// caller at the largest cover), reading at most `most` + 1 of them: a file longer than that on
// disk is refused before it is read, and one that grows meanwhile by the one byte more. Nothing
// for a longer or unreadable file (a record anyone who can write the cloud may have planted);
// never fails.
std::optional<Bytes> readDownloadedCover(const std::filesystem::path& downloaded, std::int64_t most);
// Whether <folder>/source.<ext of format> is `size` bytes with that digest. Never fails: an
// unreadable file does not match.
bool assembledOriginalMatches(std::string_view digest, std::int64_t size, catalog::BookFormat format,
                              const std::filesystem::path& folder);
// Removes a file or a folder with everything in it; a failure (a missing item too) is logged
// at debug level and otherwise ignored.
void removeItemQuietly(const std::filesystem::path& item);

// The step assembleOriginal reaches after each chunk it appended (base/step_hook.h), with the
// count appended so far.
struct AssembledChunk {
    std::size_t appended = 0;
};

}  // namespace quillary::cloud_sync
