#include "app/common/cloud_sync/cloud_asset_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/common/library_folder/library_folder.h"
#include "base/async/cancellation.h"
#include "base/bytes.h"
#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/step_hook.h"

namespace quillary::cloud_sync {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::SyncAsset;

namespace {

constexpr log::Domain cloudFilesLog("cloud_sync_common");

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
    // Non-blocking, so that a pipe planted where a file belongs fails instead of waiting for a writer.
    explicit ReadOnlyFile(const fs::path& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
        ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~ReadOnlyFile() { ::close(descriptor_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The length on disk now.
    std::int64_t length() const {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot stat a file");
        return static_cast<std::int64_t>(status.st_size);
    }

    void seek(std::int64_t offset) {
        if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw std::system_error(errno, std::generic_category(), "cannot seek in an original");
    }

    // Reads until `size` bytes or the end of the file; answers the count read.
    std::size_t read(std::uint8_t* into, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            ssize_t got = ::read(descriptor_, into + done, size - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "cannot read a file");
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

// One piece of at most a chunk, mapped for itself and unmapped when it goes, so its memory
// returns to the system before the next piece (the allocator would keep a freed 16 MiB block).
// Not zero-filled first: every byte used is read into it.
class Piece {
public:
    explicit Piece(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
        void* mapped = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        bytes_ = static_cast<std::uint8_t*>(mapped);
    }
    ~Piece() { ::munmap(bytes_, capacity_); }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    std::uint8_t* get() const { return bytes_; }

private:
    std::size_t capacity_;
    std::uint8_t* bytes_ = nullptr;
};

bool isChunkSize(std::int64_t size) { return size >= 1 && size <= CloudAssetFiles::chunkSize; }

// Reads the chunk file whole into `into` (room for size + 1 bytes) and checks it: exactly `size`
// bytes with that digest, else invalidAsset. A file whose length on disk differs is refused
// before anything is read, and a file that grows meanwhile is caught by the one byte more.
// Feeds `whole` on the way when given.
void readChunk(const fs::path& path, std::string_view digest, std::int64_t size, std::uint8_t* into,
               Sha256* whole = nullptr) {
    ReadOnlyFile file(path);
    if (!isChunkSize(size) || file.length() != size) throw CloudFileError::invalidAsset();
    const std::size_t got = file.read(into, static_cast<std::size_t>(size) + 1);
    if (got != static_cast<std::size_t>(size)) throw CloudFileError::invalidAsset();
    const ByteView piece(into, got);
    if (whole) {
        if (digestPiece(*whole, piece) != digest) throw CloudFileError::invalidAsset();
    } else if (Sha256::hex(piece) != digest) {
        throw CloudFileError::invalidAsset();
    }
}

fs::path assembledTarget(const fs::path& folder, BookFormat format) {
    return folder / ("source." + std::string(catalog::fileExtension(format)));
}

// The assembled original, written in place and flushed before it is handed on.
class WrittenFile {
public:
    explicit WrittenFile(const fs::path& path)
        : descriptor_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
        if (::ftruncate(descriptor_, 0) != 0) fail("cannot truncate an assembled original");
    }
    ~WrittenFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;

    void write(ByteView bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(descriptor_, bytes.data() + done, bytes.size() - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                fail("cannot write an assembled original");
            }
            done += static_cast<std::size_t>(put);
        }
    }

    // Flushes to disk and closes; a failed close is reported too, as the last write may fail there.
    void finish() {
        if (::fsync(descriptor_) != 0) fail("cannot flush an assembled original");
        int descriptor = std::exchange(descriptor_, -1);
        if (::close(descriptor) != 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "cannot close an assembled original");
    }

private:
    [[noreturn]] void fail(const char* what) {
        int error = errno;
        throw std::system_error(error, std::generic_category(), what);
    }

    int descriptor_;
};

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

std::optional<std::int64_t> CloudAssetFiles::originalFileSizeIn(const fs::path& root, const Book& book) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(originalFileIn(root, book).path, error);
    if (error || size == 0 || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(size);
}

SyncAsset CloudAssetFiles::makeAssetIn(const fs::path& root, const Book& book) {
    const OriginalFile original = originalFileIn(root, book);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(original.path, error))) throw CloudFileError::missingOriginal();
    ReadOnlyFile file(original.path);

    SyncAsset asset{{}, 0, original.format, {}};
    Sha256 whole;
    Piece piece(static_cast<std::size_t>(chunkSize));
    for (;;) {
        checkCancellation();
        const std::size_t got = file.read(piece.get(), static_cast<std::size_t>(chunkSize));
        if (got == 0) break;
        asset.chunks.push_back({digestPiece(whole, ByteView(piece.get(), got)), static_cast<std::int64_t>(got)});
        asset.size += static_cast<std::int64_t>(got);
        if (got < static_cast<std::size_t>(chunkSize)) break;  // the end of the file
    }
    if (asset.size < 1) throw CloudFileError::invalidAsset();
    asset.digest = whole.finishHex();
    return asset;
}

fs::path CloudAssetFiles::assemble(const SyncAsset& asset, const fs::path& folder) {
    validate(asset);
    const fs::path target = assembledTarget(folder, asset.format);
    if (assembledOriginalMatches(asset.digest, asset.size, asset.format, folder)) return target;

    WrittenFile out(target);
    std::int64_t largest = 0;
    for (const auto& chunk : asset.chunks) largest = std::max(largest, chunk.size);
    Piece piece(static_cast<std::size_t>(largest) + 1);
    // A file that repeats a chunk (padding, blank pages) stages it once: it goes after its last use.
    std::map<std::string_view, std::size_t> lastUse;
    for (std::size_t index = 0; index < asset.chunks.size(); ++index) lastUse[asset.chunks[index].digest] = index;
    Sha256 whole;
    std::int64_t sum = 0;
    std::size_t appended = 0;
    for (std::size_t index = 0; index < asset.chunks.size(); ++index) {
        const catalog::SyncAssetChunk& chunk = asset.chunks[index];
        checkCancellation();
        const fs::path file = folder / chunk.digest;  // validated digest text
        readChunk(file, chunk.digest, chunk.size, piece.get(), &whole);
        out.write(ByteView(piece.get(), static_cast<std::size_t>(chunk.size)));
        sum += chunk.size;
        if (lastUse[chunk.digest] == index) removeItemQuietly(file);
        reachedStep(AssembledChunk{++appended});
    }
    if (sum != asset.size || whole.finishHex() != asset.digest) {
        removeItemQuietly(target);
        throw CloudFileError::invalidAsset();
    }
    out.finish();
    return target;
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

Task<std::optional<std::int64_t>> CloudAssetFiles::originalFileSize(Book book) {
    co_await hopTo(actor_);
    co_return originalFileSizeIn(root_, book);
}

Task<SyncAsset> CloudAssetFiles::makeAsset(Book book) {
    co_await hopTo(actor_);
    co_return makeAssetIn(root_, book);
}

Task<fs::path> CloudAssetFiles::prepareChunkUpload(Book book, std::int64_t position, std::string digest,
                                                   std::int64_t size) {
    co_await hopTo(actor_);
    if (!isDigestText(digest) || !isChunkSize(size) || position < 0 ||
        position > std::numeric_limits<std::int64_t>::max() / chunkSize)
        throw CloudFileError::invalidAsset();
    ReadOnlyFile file(originalFileIn(root_, book).path);
    file.seek(position * chunkSize);
    Piece piece(static_cast<std::size_t>(size));
    const std::size_t got = file.read(piece.get(), static_cast<std::size_t>(size));
    const ByteView bytes(piece.get(), got);
    if (got != static_cast<std::size_t>(size) || Sha256::hex(bytes) != digest) throw CloudFileError::invalidAsset();
    const fs::path folder = library_folder::LibraryFolder(root_).transfer(book.id);
    fs::create_directories(folder);
    const fs::path staged = folder / digest;
    files::writeFileAtomically(staged, bytes);
    co_return staged;
}

Task<void> CloudAssetFiles::validateAsset(SyncAsset asset) {
    co_await hopTo(actor_);
    validate(asset);
}

Task<bool> CloudAssetFiles::matchesAsset(Book book, SyncAsset asset) {
    co_await hopTo(actor_);
    co_return originalMatches(root_, book, asset);
}

Task<fs::path> CloudAssetFiles::downloadFolder(Book book, SyncAsset asset) {
    co_await hopTo(actor_);
    validate(asset);
    fs::path folder = library_folder::LibraryFolder(root_).downloadTransfer(book.id);
    fs::create_directories(folder);
    co_return folder;
}

Task<fs::path> CloudAssetFiles::assembleOriginal(SyncAsset asset, fs::path folder) {
    co_await hopTo(actor_);
    co_return assemble(asset, folder);
}

Task<bool> CloudAssetFiles::hasAssembledOriginal(SyncAsset asset, fs::path folder) {
    co_await hopTo(actor_);
    co_return assembledOriginalMatches(asset.digest, asset.size, asset.format, folder);
}

Task<void> CloudAssetFiles::stageDownloadedChunk(fs::path downloaded, std::string digest, std::int64_t size,
                                                 fs::path folder) {
    co_await hopTo(actor_);
    try {
        storeDownloadedChunk(downloaded, digest, size, folder);
    } catch (...) {
        removeItemQuietly(downloaded);
        throw;
    }
    removeItemQuietly(downloaded);
}

Task<void> CloudAssetFiles::removeStagedItem(fs::path item) {
    co_await hopTo(actor_);
    removeItemQuietly(item);
}

Task<bool> CloudAssetFiles::hasStagedChunk(std::string digest, std::int64_t size, fs::path folder) {
    co_await hopTo(actor_);
    co_return isStagedChunk(folder, digest, size);
}

Task<fs::path> CloudAssetFiles::stageCover(Bytes cover, std::string digest) {
    co_await hopTo(actor_);
    if (!isDigestText(digest)) throw CloudFileError::invalidAsset();
    const fs::path folder = coverStagingFolder();
    fs::create_directories(folder);
    const fs::path staged = folder / digest;
    files::writeFileAtomically(staged, cover);
    co_return staged;
}

fs::path CloudAssetFiles::coverStagingFolder() const {
    return library_folder::LibraryFolder(root_).transfers() / "covers";
}

Task<std::optional<Bytes>> CloudAssetFiles::readCover(fs::path downloaded, std::int64_t most) {
    co_await hopTo(actor_);
    co_return readDownloadedCover(downloaded, most);
}

std::optional<Bytes> readDownloadedCover(const fs::path& downloaded, std::int64_t most) {
    if (most < 0) return std::nullopt;
    try {
        ReadOnlyFile file(downloaded);
        if (file.length() > most) return std::nullopt;
        Bytes bytes(static_cast<std::size_t>(most) + 1);
        const std::size_t got = file.read(bytes.data(), bytes.size());
        if (got > static_cast<std::size_t>(most)) return std::nullopt;
        bytes.resize(got);
        return bytes;
    } catch (const std::system_error&) {
        log::caught(cloudFilesLog, log::Level::debug, "A fetched cover cannot be read; skipped for now",
                    {log::file(downloaded)});
        return std::nullopt;
    }
}

void verifyChunkFile(const fs::path& file, std::string_view digest, std::int64_t size) {
    if (!isChunkSize(size)) {
        ReadOnlyFile opened(file);  // an unreadable file is its own error first
        throw CloudFileError::invalidAsset();
    }
    Piece piece(static_cast<std::size_t>(size) + 1);
    readChunk(file, digest, size, piece.get());
}

bool isStagedChunk(const fs::path& folder, std::string_view digest, std::int64_t size) {
    if (!isDigestText(digest) || !isChunkSize(size)) return false;
    const fs::path file = folder / std::string(digest);
    try {
        verifyChunkFile(file, digest, size);
        return true;
    } catch (const CloudFileError&) {
        return false;  // another length or digest: fetched again
    } catch (const std::system_error&) {
        log::caught(cloudFilesLog, log::Level::debug, "A staged chunk cannot be read; fetching it again",
                    {log::file(file)});
        return false;
    }
}

void storeDownloadedChunk(const fs::path& downloaded, std::string_view digest, std::int64_t size,
                          const fs::path& folder) {
    if (!isDigestText(digest)) throw CloudFileError::invalidAsset();
    if (!isChunkSize(size)) throw CloudFileError::invalidAsset();
    Piece piece(static_cast<std::size_t>(size) + 1);
    readChunk(downloaded, digest, size, piece.get());
    files::writeFileAtomically(folder / std::string(digest), ByteView(piece.get(), static_cast<std::size_t>(size)));
}

bool assembledOriginalMatches(std::string_view digest, std::int64_t size, BookFormat format, const fs::path& folder) {
    const fs::path target = assembledTarget(folder, format);
    std::error_code error;
    const std::uintmax_t length = fs::file_size(target, error);
    if (error || size < 1 || length != static_cast<std::uintmax_t>(size)) return false;
    try {
        ReadOnlyFile file(target);
        Sha256 whole;
        const std::size_t capacity = static_cast<std::size_t>(std::min(size, CloudAssetFiles::chunkSize));
        Piece piece(capacity);
        std::int64_t total = 0;
        for (std::size_t got; (got = file.read(piece.get(), capacity)) > 0;) {
            whole.update(ByteView(piece.get(), got));
            total += static_cast<std::int64_t>(got);
            if (total > size) return false;
        }
        return total == size && whole.finishHex() == digest;
    } catch (const std::system_error&) {
        log::caught(cloudFilesLog, log::Level::debug, "An assembled original cannot be read; assembling it again",
                    {log::file(target)});
        return false;
    }
}

void removeItemQuietly(const fs::path& item) {
    try {
        files::removeTree(item);
    } catch (const std::exception&) {
        log::caught(cloudFilesLog, log::Level::debug, "A staging item was not removed", {log::file(item)});
    }
}

}  // namespace quillary::cloud_sync
