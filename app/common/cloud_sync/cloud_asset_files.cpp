#include "app/common/cloud_sync/cloud_asset_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/common/library_folder/library_folder.h"
#include "base/async/cancellation.h"
#include "base/bytes.h"
#include "base/sha256.h"

namespace quillary::cloud_sync {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::SyncAsset;

namespace {

// Below this a piece is hashed on the calling thread alone: handing half of it to another
// thread would cost more than it saves.
constexpr std::size_t sideBySideThreshold = 1 << 20;

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

fs::path storedFile(const fs::path& root, const Book& book) {
    return library_folder::LibraryFolder(root).storedFile(book);
}

fs::path sourceFile(const fs::path& root, const Book& book) {
    return library_folder::LibraryFolder(root).sourceFile(book.id, catalog::fileExtension(book.format));
}

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const fs::path& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
        ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~ReadOnlyFile() { ::close(descriptor_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Reads until `size` bytes or the end of the file; answers the count read.
    std::size_t read(std::uint8_t* into, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            ssize_t got = ::read(descriptor_, into + done, size - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "cannot read an original");
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int descriptor_;
};

// Feeds the piece to the whole-file digest and answers the piece's own digest text; for large
// pieces both run at once, on this thread and one of the pool's.
std::string digestPiece(Sha256& whole, ByteView piece) {
    if (piece.size() < sideBySideThreshold) {
        whole.update(piece);
        return Sha256::hex(piece);
    }
    std::string pieceDigest;
    parallelChunks(2, 1, [&](ChunkRange part) {
        if (part.index == 0)
            whole.update(piece);
        else
            pieceDigest = Sha256::hex(piece);
    });
    return pieceDigest;
}

}  // namespace

bool isDigestText(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

CloudAssetFiles::CloudAssetFiles(fs::path root) : root_(std::move(root)) {}

CloudAssetFiles::CloudAssetFiles(fs::path root, Executor& executor) : root_(std::move(root)), actor_(executor) {}

OriginalFile CloudAssetFiles::originalFileIn(const fs::path& root, const Book& book) {
    if (catalog::isConvertedToPDF(book.format)) {
        fs::path source = sourceFile(root, book);
        if (itemExists(source)) return {source, book.format};
        return {storedFile(root, book), BookFormat::pdf};
    }
    return {storedFile(root, book), book.format};
}

bool CloudAssetFiles::hasLocalFilesIn(const fs::path& root, const Book& book) {
    if (!itemExists(storedFile(root, book))) return false;
    if (catalog::isImage(book.format) && !itemExists(sourceFile(root, book))) return false;
    if (catalog::isWebPublication(book.format))
        return itemExists(library_folder::LibraryFolder(root).publicationIndex(book.id));
    return true;
}

void CloudAssetFiles::validate(const SyncAsset& asset) {
    if (!isDigestText(asset.digest) || asset.size <= 0 || asset.chunks.empty()) throw CloudFileError::invalidAsset();
    std::int64_t remaining = asset.size;
    for (const catalog::SyncAssetChunk& chunk : asset.chunks) {
        if (!isDigestText(chunk.digest) || chunk.size < 1 || chunk.size > chunkSize || chunk.size > remaining)
            throw CloudFileError::invalidAsset();
        remaining -= chunk.size;
    }
    if (remaining != 0) throw CloudFileError::invalidAsset();
}

bool CloudAssetFiles::originalMatches(const fs::path& root, const Book& book, const SyncAsset& asset) {
    validate(asset);
    OriginalFile original = originalFileIn(root, book);
    if (original.format != asset.format) return false;
    ReadOnlyFile file(original.path);

    std::int64_t largest = 0;
    for (const auto& chunk : asset.chunks) largest = std::max(largest, chunk.size);
    // One piece in memory at a time, however many chunks.
    Bytes piece(static_cast<std::size_t>(largest));
    Sha256 whole;
    std::int64_t total = 0;
    for (const catalog::SyncAssetChunk& chunk : asset.chunks) {
        checkCancellation();
        std::size_t got = file.read(piece.data(), static_cast<std::size_t>(chunk.size));
        if (got == 0 || got != static_cast<std::size_t>(chunk.size)) return false;
        if (digestPiece(whole, ByteView(piece.data(), got)) != chunk.digest) return false;
        total += static_cast<std::int64_t>(got);
    }
    std::uint8_t extra = 0;
    if (file.read(&extra, 1) != 0) return false;  // the file goes on past the asset
    if (total != asset.size) return false;
    return whole.finishHex() == asset.digest;
}

Task<OriginalFile> CloudAssetFiles::originalFile(Book book) {
    co_await hopTo(actor_);
    co_return originalFileIn(root_, book);
}

Task<bool> CloudAssetFiles::hasLocalFiles(Book book) {
    co_await hopTo(actor_);
    co_return hasLocalFilesIn(root_, book);
}

Task<std::vector<bool>> CloudAssetFiles::hasLocalFilesEach(ChunkedCowVector<Book> books) {
    co_await hopTo(actor_);
    std::vector<bool> present;
    present.reserve(books.size());
    for (const Book& book : books) present.push_back(hasLocalFilesIn(root_, book));
    co_return present;
}

Task<void> CloudAssetFiles::validateAsset(SyncAsset asset) {
    co_await hopTo(actor_);
    validate(asset);
}

Task<bool> CloudAssetFiles::matchesAsset(Book book, SyncAsset asset) {
    co_await hopTo(actor_);
    co_return originalMatches(root_, book, asset);
}

}  // namespace quillary::cloud_sync
