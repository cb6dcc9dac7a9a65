#include "app/common/cloud_sync/cloud_asset_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/cloud_sync/cloud_errors.h"
#include "base/async/cancellation.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/step_hook.h"
#include "base/testing/address_space_budget.h"
#include "base/testing/temporary_folder.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::SyncAsset;
using catalog::SyncAssetChunk;

constexpr std::int64_t MiB = 1 << 20;

Book bookOf(BookFormat format) {
    Book book;
    book.id = UUID::random();
    book.format = format;
    return book;
}

// Pseudo-random bytes, so that every chunk has a digest of its own.
Bytes noise(std::size_t size, std::uint64_t seed) {
    Bytes bytes(size);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The asset of some bytes, cut as the cloud cuts originals.
SyncAsset assetOf(const Bytes& bytes, BookFormat format) {
    SyncAsset asset{Sha256::hex(bytes), static_cast<std::int64_t>(bytes.size()), format, {}};
    for (std::size_t at = 0; at < bytes.size(); at += CloudAssetFiles::chunkSize) {
        std::size_t size = std::min<std::size_t>(CloudAssetFiles::chunkSize, bytes.size() - at);
        asset.chunks.push_back({Sha256::hex(ByteView(bytes.data() + at, size)), static_cast<std::int64_t>(size)});
    }
    return asset;
}

class CloudAssetFilesTest : public ::testing::Test {
protected:
    fs::path put(const std::string& relative, const Bytes& content = toBytes("x")) {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path;
    }

    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(main_, std::move(task));
        main_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    test_support::TemporaryFolder folder_{"quillary-assets"};
    const fs::path root_ = folder_.path();
    ManualExecutor main_;
    CloudAssetFiles files_{root_, main_};
};

TEST_F(CloudAssetFilesTest, HasLocalFilesAskForWhatEachFormatKeeps) {
    struct Row {
        const char* name;
        BookFormat format;
        std::vector<std::string> present;  // paths under the book's name <ID>
        bool expected;
    };
    const Row rows[] = {
        {"pdf", BookFormat::pdf, {"Books/<ID>.pdf"}, true},
        {"pdf missing", BookFormat::pdf, {}, false},
        {"cbz with source", BookFormat::cbz, {"Books/<ID>.pdf", "Books/<ID>/source.cbz"}, true},
        {"cbz without source", BookFormat::cbz, {"Books/<ID>.pdf"}, true},
        {"cbz source only", BookFormat::cbz, {"Books/<ID>/source.cbz"}, false},
        {"jpeg with source", BookFormat::jpeg, {"Books/<ID>.pdf", "Books/<ID>/source.jpeg"}, true},
        {"jpeg without source", BookFormat::jpeg, {"Books/<ID>.pdf"}, false},
        {"jpeg2000 source extension", BookFormat::jpeg2000, {"Books/<ID>.pdf", "Books/<ID>/source.jp2"}, true},
        {"epub with index", BookFormat::epub, {"Books/<ID>.epub", "Books/<ID>.index.json"}, true},
        {"epub without index", BookFormat::epub, {"Books/<ID>.epub", "Books/<ID>/OEBPS/a.xhtml"}, false},
        {"text as txt", BookFormat::text, {"Books/<ID>.txt", "Books/<ID>.index.json"}, true},
        {"docx", BookFormat::docx, {"Books/<ID>.docx"}, true},
        {"docx stored as pdf", BookFormat::docx, {"Books/<ID>.pdf"}, false},
    };
    std::vector<Book> books;
    std::vector<bool> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Book book = bookOf(row.format);
        for (std::string path : row.present) {
            path.replace(path.find("<ID>"), 4, book.id.uuidString());
            put(path);
        }
        EXPECT_EQ(run(files_.hasLocalFiles(book)), row.expected);
        books.push_back(book);
        expected.push_back(row.expected);
    }
    // Asked all at once, over more than one chunk of books, the answers come in the books' order.
    std::vector<Book> many;
    std::vector<bool> manyExpected;
    for (int round = 0; round < 5; ++round) {
        many.insert(many.end(), books.begin(), books.end());
        manyExpected.insert(manyExpected.end(), expected.begin(), expected.end());
    }
    EXPECT_EQ(run(files_.hasLocalFilesEach(ChunkedCowVector<Book>(many.begin(), many.end()))), manyExpected);
    EXPECT_TRUE(run(files_.hasLocalFilesEach(ChunkedCowVector<Book>())).empty());
}

TEST_F(CloudAssetFilesTest, ConvertedBooksTravelAsTheirSourceWhenTheyKeepIt) {
    Book comic = bookOf(BookFormat::cbz);
    const std::string id = comic.id.uuidString();
    EXPECT_EQ(run(files_.originalFile(comic)), (OriginalFile{root_ / "Books" / (id + ".pdf"), BookFormat::pdf}));
    put("Books/" + id + "/source.cbz");
    EXPECT_EQ(run(files_.originalFile(comic)), (OriginalFile{root_ / "Books" / id / "source.cbz", BookFormat::cbz}));

    Book notes = bookOf(BookFormat::markdown);
    put("Books/" + notes.id.uuidString() + "/source.md");  // only CBZ and image books use a source
    EXPECT_EQ(run(files_.originalFile(notes)),
              (OriginalFile{root_ / "Books" / (notes.id.uuidString() + ".md"), BookFormat::markdown}));
}

TEST_F(CloudAssetFilesTest, ValidationRefusesMalformedAssets) {
    const std::string digest(64, 'c');
    const SyncAsset good{digest, 20 * MiB, BookFormat::pdf, {{digest, 3 * MiB}, {digest, 17 * MiB - MiB}, {digest, MiB}}};
    EXPECT_NO_THROW(run(files_.validateAsset(good)));  // a short chunk before the last one is fine

    struct Row {
        const char* name;
        SyncAsset asset;
    };
    auto with = [&](auto change) {
        SyncAsset asset{digest, 2, BookFormat::pdf, {{digest, 1}, {digest, 1}}};
        change(asset);
        return asset;
    };
    const Row rows[] = {
        {"upper-case digest", with([](SyncAsset& a) { a.digest[10] = 'C'; })},
        {"63 characters", with([](SyncAsset& a) { a.digest.pop_back(); })},
        {"65 characters", with([](SyncAsset& a) { a.digest.push_back('c'); })},
        {"not hexadecimal", with([](SyncAsset& a) { a.digest[0] = 'g'; })},
        {"size 0", with([](SyncAsset& a) { a.size = 0; })},
        {"negative size", with([](SyncAsset& a) { a.size = -2; })},
        {"no chunks", with([](SyncAsset& a) { a.chunks.clear(); })},
        {"chunk of 0 bytes", with([](SyncAsset& a) { a.chunks = {{a.digest, 0}, {a.digest, 2}}; })},
        {"chunk over 16 MiB", with([](SyncAsset& a) {
             a.size = 16 * MiB + 1;
             a.chunks = {{a.digest, 16 * MiB + 1}};
         })},
        {"chunk digest upper-case", with([](SyncAsset& a) { a.chunks[1].digest[3] = 'A'; })},
        {"chunks short of the size", with([](SyncAsset& a) { a.size = 3; })},
        {"chunks past the size", with([](SyncAsset& a) { a.size = 1; })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            run(files_.validateAsset(row.asset));
            ADD_FAILURE() << "accepted";
        } catch (const CloudFileError& error) {
            EXPECT_EQ(error, CloudFileError::invalidAsset());
        }
    }
}

TEST_F(CloudAssetFilesTest, MatchesAssetComparesARealFortyMebibyteOriginal) {
    const Bytes content = noise(40 * MiB, 7);
    Book book = bookOf(BookFormat::epub);
    const std::string stored = "Books/" + book.id.uuidString() + ".epub";
    put(stored, content);
    const SyncAsset asset = assetOf(content, BookFormat::epub);
    ASSERT_EQ(asset.chunks.size(), 3u);
    ASSERT_EQ(asset.chunks[2].size, 8 * MiB);

    EXPECT_TRUE(run(files_.matchesAsset(book, asset)));

    SyncAsset otherFormat = asset;
    otherFormat.format = BookFormat::pdf;
    EXPECT_FALSE(run(files_.matchesAsset(book, otherFormat)));

    Bytes flipped = content;
    flipped[25 * MiB + 12345] ^= 0x01;
    put(stored, flipped);
    EXPECT_FALSE(run(files_.matchesAsset(book, asset)));

    Bytes longer = content;
    longer.push_back(0);
    put(stored, longer);
    EXPECT_FALSE(run(files_.matchesAsset(book, asset)));

    Bytes shorter(content.begin(), content.end() - 1);
    put(stored, shorter);
    EXPECT_FALSE(run(files_.matchesAsset(book, asset)));

    // A malformed asset is an error, not a mismatch.
    SyncAsset upperCase = asset;
    upperCase.digest[0] = 'A';
    SyncAsset notAddingUp = asset;
    notAddingUp.size += 1;
    for (const SyncAsset& malformed : {upperCase, notAddingUp}) {
        try {
            run(files_.matchesAsset(book, malformed));
            ADD_FAILURE() << "a malformed asset was compared";
        } catch (const CloudFileError& error) {
            EXPECT_EQ(error, CloudFileError::invalidAsset());
        }
    }

    // A missing original is the file system's error, not false.
    fs::remove(root_ / stored);
    try {
        run(files_.matchesAsset(book, asset));
        ADD_FAILURE() << "a missing original matched";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(CloudAssetFilesTest, MatchesAssetAtTheChunkBoundaryAndForTinyFiles) {
    for (std::int64_t size : {std::int64_t{1}, 16 * MiB, 16 * MiB + 1}) {
        SCOPED_TRACE(size);
        const Bytes content = noise(static_cast<std::size_t>(size), static_cast<std::uint64_t>(size));
        Book book = bookOf(BookFormat::pdf);
        put("Books/" + book.id.uuidString() + ".pdf", content);
        SyncAsset asset = assetOf(content, BookFormat::pdf);
        EXPECT_EQ(asset.chunks.size(), size > 16 * MiB ? 2u : 1u);
        EXPECT_TRUE(run(files_.matchesAsset(book, asset)));
        asset.chunks.back().digest = Sha256::hex(toBytes("something else"));
        EXPECT_FALSE(run(files_.matchesAsset(book, asset)));
    }
}

TEST_F(CloudAssetFilesTest, ACancelledTaskStopsBeforeTheNextPiece) {
    const Bytes content = noise(2 * MiB, 3);
    Book book = bookOf(BookFormat::pdf);
    put("Books/" + book.id.uuidString() + ".pdf", content);
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(CloudAssetFiles::originalMatches(root_, book, assetOf(content, BookFormat::pdf)), Cancelled);
}

// ---- Digesting and staging ---------------------------------------------------------------------

// What a shell command prints.
std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::system_error(errno, std::generic_category(), "popen");
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// sha256sum's digest of a file.
std::string sha256sumOf(const fs::path& file) {
    return commandOutput("sha256sum '" + file.string() + "'").substr(0, 64);
}

template <class Error>
void expectError(const Error& expected, const std::function<void()>& body) {
    try {
        body();
        ADD_FAILURE() << "no " << expected.what();
    } catch (const Error& error) {
        EXPECT_EQ(error, expected);
    }
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(CloudAssetFilesTest, MakeAssetCutsOriginalsAsSha256sumAndSplitSeeThem) {
    for (std::int64_t size : {std::int64_t{1}, 16 * MiB - 1, 16 * MiB, 16 * MiB + 1, 48 * MiB}) {
        SCOPED_TRACE(size);
        Book book = bookOf(BookFormat::epub);
        const fs::path stored = put("Books/" + book.id.uuidString() + ".epub",
                                    noise(static_cast<std::size_t>(size), static_cast<std::uint64_t>(size)));

        const SyncAsset asset = run(files_.makeAsset(book));
        EXPECT_EQ(asset.format, BookFormat::epub);
        EXPECT_EQ(asset.size, size);
        EXPECT_EQ(asset.digest, sha256sumOf(stored));

        const fs::path pieces = root_ / "pieces";
        fs::create_directories(pieces);
        commandOutput("split -b 16M -d -a 3 '" + stored.string() + "' '" + (pieces / "piece.").string() + "'");
        const std::set<std::string> pieceNames = namesIn(pieces);
        const std::vector<std::string> names(pieceNames.begin(), pieceNames.end());
        ASSERT_EQ(asset.chunks.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(asset.chunks[i].digest, sha256sumOf(pieces / names[i])) << names[i];
            EXPECT_EQ(asset.chunks[i].size, static_cast<std::int64_t>(fs::file_size(pieces / names[i])));
        }
        EXPECT_EQ(asset.chunks.front().size, std::min(size, 16 * MiB));
        fs::remove_all(pieces);
        fs::remove(stored);
        EXPECT_NO_THROW(CloudAssetFiles::validate(asset));
    }

    // 0 bytes: nothing there is missingOriginal, an empty file an invalid asset.
    Book book = bookOf(BookFormat::pdf);
    expectError(CloudFileError::missingOriginal(), [&] { run(files_.makeAsset(book)); });
    put("Books/" + book.id.uuidString() + ".pdf", {});
    expectError(CloudFileError::invalidAsset(), [&] { run(files_.makeAsset(book)); });
}

TEST_F(CloudAssetFilesTest, MakeAssetDigestsAComicFromItsKeptSource) {
    Book book = bookOf(BookFormat::cbz);
    const Bytes pdf = noise(1000, 1);
    const Bytes source = noise(3000, 2);
    put("Books/" + book.id.uuidString() + ".pdf", pdf);
    EXPECT_EQ(run(files_.makeAsset(book)), assetOf(pdf, BookFormat::pdf));
    put("Books/" + book.id.uuidString() + "/source.cbz", source);
    EXPECT_EQ(run(files_.makeAsset(book)), assetOf(source, BookFormat::cbz));
}

TEST_F(CloudAssetFilesTest, MakeAssetIsCancelledBeforeAPiece) {
    Book book = bookOf(BookFormat::pdf);
    put("Books/" + book.id.uuidString() + ".pdf", noise(100, 3));
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(CloudAssetFiles::makeAssetIn(root_, book), Cancelled);
}

TEST_F(CloudAssetFilesTest, OriginalFileSizeOfTheFileThatTravels) {
    Book pdf = bookOf(BookFormat::pdf);
    EXPECT_EQ(run(files_.originalFileSize(pdf)), std::nullopt);
    put("Books/" + pdf.id.uuidString() + ".pdf", {});
    EXPECT_EQ(run(files_.originalFileSize(pdf)), std::nullopt);
    put("Books/" + pdf.id.uuidString() + ".pdf", noise(1234, 4));
    EXPECT_EQ(run(files_.originalFileSize(pdf)), 1234);

    Book comic = bookOf(BookFormat::cbz);
    put("Books/" + comic.id.uuidString() + ".pdf", noise(500, 5));
    EXPECT_EQ(run(files_.originalFileSize(comic)), 500);
    put("Books/" + comic.id.uuidString() + "/source.cbz", noise(700, 6));
    EXPECT_EQ(run(files_.originalFileSize(comic)), 700);

    // A folder where the file should be has no size.
    Book folder = bookOf(BookFormat::epub);
    fs::create_directories(root_ / "Books" / (folder.id.uuidString() + ".epub"));
    EXPECT_EQ(run(files_.originalFileSize(folder)), std::nullopt);
}

TEST_F(CloudAssetFilesTest, PrepareChunkUploadStagesOneChunkAndChecksItFirst) {
    const Bytes content = noise(static_cast<std::size_t>(16 * MiB + 100), 8);
    Book book = bookOf(BookFormat::pdf);
    put("Books/" + book.id.uuidString() + ".pdf", content);
    const SyncAsset asset = assetOf(content, BookFormat::pdf);
    const fs::path transfers = root_ / "Sync" / "Transfers" / book.id.uuidString();

    const fs::path last = run(files_.prepareChunkUpload(book, 1, asset.chunks[1].digest, 100));
    EXPECT_EQ(last, transfers / asset.chunks[1].digest);
    EXPECT_EQ(files::readFile(last), Bytes(content.end() - 100, content.end()));
    const fs::path first = run(files_.prepareChunkUpload(book, 0, asset.chunks[0].digest, 16 * MiB));
    EXPECT_EQ(Sha256::hex(files::readFile(first)), asset.chunks[0].digest);

    // The file changed, the size is not the chunk's, or the digest text is not one.
    struct Case {
        const char* name;
        std::int64_t position;
        std::string digest;
        std::int64_t size;
    };
    const std::vector<Case> refused = {
        {"another chunk's digest", 1, asset.chunks[0].digest, 100},
        {"a last chunk read too long", 1, asset.chunks[1].digest, 101},
        {"past the end", 2, asset.chunks[1].digest, 100},
        {"a size of 0", 1, asset.chunks[1].digest, 0},
        {"over a chunk", 0, asset.chunks[0].digest, 16 * MiB + 1},
        {"a negative position", -1, asset.chunks[0].digest, 100},
        {"a position whose offset overflows", std::int64_t{1} << 40, asset.chunks[0].digest, 100},
        {"a path as digest", 1, "../../../../" + asset.chunks[1].digest.substr(12), 100},
        {"an upper-case digest", 1, "A" + asset.chunks[1].digest.substr(1), 100},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        expectError(CloudFileError::invalidAsset(),
                    [&] { run(files_.prepareChunkUpload(book, c.position, c.digest, c.size)); });
    }
    EXPECT_EQ(namesIn(transfers), (std::set<std::string>{asset.chunks[0].digest, asset.chunks[1].digest}));

    fs::remove(root_ / "Books" / (book.id.uuidString() + ".pdf"));
    try {
        run(files_.prepareChunkUpload(book, 1, asset.chunks[1].digest, 100));
        ADD_FAILURE() << "a missing original was staged";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(CloudAssetFilesTest, StageCoverAndDownloadFolder) {
    const Bytes cover = noise(5000, 9);
    const std::string digest = Sha256::hex(cover);
    const fs::path staged = run(files_.stageCover(cover, digest));
    EXPECT_EQ(staged, root_ / "Sync" / "Transfers" / "covers" / digest);
    EXPECT_EQ(files::readFile(staged), cover);
    expectError(CloudFileError::invalidAsset(), [&] { run(files_.stageCover(cover, "../escape")); });

    Book book = bookOf(BookFormat::pdf);
    const SyncAsset asset = assetOf(noise(10, 10), BookFormat::pdf);
    const fs::path folder = run(files_.downloadFolder(book, asset));
    EXPECT_EQ(folder, root_ / "Sync" / "Transfers" / ("download-" + book.id.uuidString()));
    EXPECT_TRUE(fs::is_directory(folder));
    SyncAsset malformed = asset;
    malformed.chunks.clear();
    fs::remove(folder);
    expectError(CloudFileError::invalidAsset(), [&] { run(files_.downloadFolder(book, malformed)); });
    EXPECT_FALSE(fs::exists(folder));
}

// ---- Downloaded chunks ---------------------------------------------------------------------------

TEST_F(CloudAssetFilesTest, VerifyChunkFileWantsExactlyTheChunk) {
    const Bytes chunk = noise(4096, 11);
    const std::string digest = Sha256::hex(chunk);
    const fs::path good = put("good", chunk);
    EXPECT_NO_THROW(verifyChunkFile(good, digest, 4096));

    Bytes longer = chunk;
    longer.push_back(0);
    Bytes changed = chunk;
    changed[100] ^= 1;
    const std::vector<std::pair<const char*, fs::path>> refused = {
        {"one byte longer", put("longer", longer)},
        {"one byte shorter", put("shorter", Bytes(chunk.begin(), chunk.end() - 1))},
        {"a changed byte", put("changed", changed)},
        {"empty", put("empty", {})},
    };
    for (const auto& [name, refusedFile] : refused) {
        SCOPED_TRACE(name);
        const fs::path file = refusedFile;  // clang 14 captures no structured binding
        expectError(CloudFileError::invalidAsset(), [&] { verifyChunkFile(file, digest, 4096); });
    }
    // A pipe where the file belongs is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    expectError(CloudFileError::invalidAsset(), [&] { verifyChunkFile(root_ / "pipe", digest, 4096); });
    expectError(CloudFileError::invalidAsset(), [&] { verifyChunkFile(good, digest, 0); });
    expectError(CloudFileError::invalidAsset(), [&] { verifyChunkFile(good, digest, 16 * MiB + 1); });
    EXPECT_THROW(verifyChunkFile(root_ / "absent", digest, 4096), std::system_error);
}

TEST_F(CloudAssetFilesTest, StoreDownloadedChunkStagesAGoodChunkUnderItsDigest) {
    const Bytes chunk = noise(10, 12);
    const std::string digest = Sha256::hex(chunk);
    const fs::path folder = root_ / "staging";
    fs::create_directories(folder);
    storeDownloadedChunk(put("downloaded", chunk), digest, 10, folder);
    EXPECT_EQ(files::readFile(folder / digest), chunk);

    expectError(CloudFileError::invalidAsset(),
                [&] { storeDownloadedChunk(root_ / "downloaded", "../x", 10, folder); });
    expectError(CloudFileError::invalidAsset(),
                [&] { storeDownloadedChunk(root_ / "downloaded", digest, std::int64_t{1} << 40, folder); });
    expectError(CloudFileError::invalidAsset(),
                [&] { storeDownloadedChunk(put("other", noise(10, 13)), digest, 10, folder); });
    EXPECT_EQ(namesIn(folder), std::set<std::string>{digest});
}

// A downloaded file far longer than its chunk record says is refused from its length: it is
// never read into memory, which a 64 MiB budget would not hold.
TEST_F(CloudAssetFilesTest, StoreDownloadedChunkRefusesAHugeFileWithoutReadingIt) {
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "no address-space budgets here";
    const fs::path huge = root_ / "huge";
    {
        const int descriptor = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::ftruncate(descriptor, std::int64_t{1} << 30), 0);  // sparse: takes no disk
        ::close(descriptor);
    }
    const fs::path folder = root_ / "staging";
    fs::create_directories(folder);
    const std::string digest = Sha256::hex(noise(10, 14));
    const int code = test_support::runWithinAddressSpaceBudget(64u << 20, [&] {
        try {
            storeDownloadedChunk(huge, digest, 10, folder);
        } catch (const CloudFileError& error) {
            return error == CloudFileError::invalidAsset() ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(code, 0) << "125 is the budget exhausted: the file was read";
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(CloudAssetFilesTest, HasStagedChunkWantsExactlyTheChunkAndNeverFails) {
    const Bytes chunk = noise(4096, 21);
    const std::string digest = Sha256::hex(chunk);
    const fs::path folder = root_ / "staging";
    put("staging/" + digest, chunk);
    EXPECT_TRUE(run(files_.hasStagedChunk(digest, 4096, folder)));

    Bytes longer = chunk;
    longer.push_back(0);
    Bytes changed = chunk;
    changed[7] ^= 1;
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"one byte longer", longer},
        {"one byte shorter", Bytes(chunk.begin(), chunk.end() - 1)},
        {"a changed byte", changed},
        {"empty", {}},
    };
    for (const auto& [name, content] : refused) {
        SCOPED_TRACE(name);
        put("other/" + digest, content);
        EXPECT_FALSE(run(files_.hasStagedChunk(digest, 4096, root_ / "other")));
    }
    EXPECT_FALSE(run(files_.hasStagedChunk(digest, 4096, root_ / "absent")));
    EXPECT_FALSE(run(files_.hasStagedChunk("../staging/" + digest, 4096, folder)));
    EXPECT_FALSE(run(files_.hasStagedChunk(digest, 0, folder)));
    EXPECT_FALSE(run(files_.hasStagedChunk(digest, 16 * MiB + 1, folder)));
    fs::create_directories(root_ / "folder" / digest);  // a folder where the chunk belongs
    EXPECT_FALSE(run(files_.hasStagedChunk(digest, 4096, root_ / "folder")));
}

// A staged file far longer than its chunk is refused from its length, never read whole.
TEST_F(CloudAssetFilesTest, HasStagedChunkRefusesAHugeFileWithoutReadingIt) {
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "no address-space budgets here";
    const std::string digest = Sha256::hex(noise(10, 22));
    const fs::path folder = root_ / "staging";
    fs::create_directories(folder);
    {
        const int descriptor = ::open((folder / digest).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::ftruncate(descriptor, std::int64_t{1} << 30), 0);  // sparse: takes no disk
        ::close(descriptor);
    }
    const int code =
        test_support::runWithinAddressSpaceBudget(64u << 20, [&] { return isStagedChunk(folder, digest, 10) ? 1 : 0; });
    EXPECT_EQ(code, 0) << "125 is the budget exhausted: the file was read";
}

// ---- Assembly ------------------------------------------------------------------------------------

class AssemblyTest : public CloudAssetFilesTest {
protected:
    void SetUp() override {
        content_ = noise(static_cast<std::size_t>(2 * 16 * MiB + 1000), 15);
        asset_ = assetOf(content_, BookFormat::epub);
        staging_ = run(files_.downloadFolder(book_, asset_));
        for (std::size_t i = 0; i < asset_.chunks.size(); ++i) {
            const auto from = content_.begin() + static_cast<std::ptrdiff_t>(i * CloudAssetFiles::chunkSize);
            const Bytes chunk(from, from + asset_.chunks[i].size);
            storeDownloadedChunk(put("download", chunk), asset_.chunks[i].digest, asset_.chunks[i].size, staging_);
        }
    }

    fs::path target() const { return staging_ / "source.epub"; }
    fs::path chunkFile(std::size_t index) const { return staging_ / asset_.chunks[index].digest; }

    Book book_ = bookOf(BookFormat::epub);
    Bytes content_;
    SyncAsset asset_;
    fs::path staging_;
};

TEST_F(AssemblyTest, JoinsTheChunksAndConsumesThem) {
    EXPECT_EQ(run(files_.assembleOriginal(asset_, staging_)), target());
    EXPECT_EQ(files::readFile(target()), content_);
    EXPECT_EQ(namesIn(staging_), std::set<std::string>{"source.epub"});
    EXPECT_TRUE(assembledOriginalMatches(asset_.digest, asset_.size, BookFormat::epub, staging_));
    EXPECT_FALSE(assembledOriginalMatches(asset_.digest, asset_.size - 1, BookFormat::epub, staging_));
    EXPECT_FALSE(assembledOriginalMatches(asset_.digest, asset_.size, BookFormat::pdf, staging_));
    EXPECT_FALSE(assembledOriginalMatches(asset_.chunks[0].digest, asset_.size, BookFormat::epub, staging_));
}

// A chunk the file holds twice is staged once, under its one digest, and used for both places.
TEST_F(CloudAssetFilesTest, AChunkRepeatedInTheFileIsUsedForEachPlace) {
    const Bytes piece = noise(1000, 31);
    Bytes content = piece;
    content.insert(content.end(), piece.begin(), piece.end());
    const Bytes tail = noise(10, 32);
    content.insert(content.end(), tail.begin(), tail.end());
    const SyncAssetChunk repeated{Sha256::hex(piece), 1000};
    const SyncAsset asset{Sha256::hex(content),
                          static_cast<std::int64_t>(content.size()),
                          BookFormat::pdf,
                          {repeated, repeated, {Sha256::hex(tail), 10}}};
    const fs::path staging = run(files_.downloadFolder(bookOf(BookFormat::pdf), asset));
    storeDownloadedChunk(put("download", piece), repeated.digest, 1000, staging);
    storeDownloadedChunk(put("download", tail), asset.chunks[2].digest, 10, staging);
    const fs::path assembled = run(files_.assembleOriginal(asset, staging));
    EXPECT_EQ(files::readFile(assembled), content);
    EXPECT_EQ(namesIn(staging), std::set<std::string>{"source.pdf"});
}

TEST_F(AssemblyTest, AStagedMatchIsAnsweredWithoutOpeningAChunk) {
    ASSERT_EQ(run(files_.assembleOriginal(asset_, staging_)), target());
    // Chunk files that would fail if they were read, and one that cannot even be opened.
    put(fs::relative(chunkFile(0), root_).string(), toBytes("wrong"));
    fs::create_directories(chunkFile(1));
    EXPECT_EQ(run(files_.assembleOriginal(asset_, staging_)), target());
    EXPECT_EQ(files::readFile(target()), content_);
    EXPECT_EQ(files::readFile(chunkFile(0)), toBytes("wrong"));
}

TEST_F(AssemblyTest, ACorruptChunkLeavesThePartWrittenAndTheChunksNotUsed) {
    Bytes corrupt = files::readFile(chunkFile(1));
    corrupt[5] ^= 1;
    put(fs::relative(chunkFile(1), root_).string(), corrupt);
    expectError(CloudFileError::invalidAsset(), [&] { run(files_.assembleOriginal(asset_, staging_)); });
    EXPECT_EQ(fs::file_size(target()), static_cast<std::uintmax_t>(16 * MiB));
    EXPECT_FALSE(fs::exists(chunkFile(0)));
    EXPECT_TRUE(fs::exists(chunkFile(1)));
    EXPECT_TRUE(fs::exists(chunkFile(2)));
}

TEST_F(AssemblyTest, ACompleteFileWithAnotherWholeDigestIsRemoved) {
    SyncAsset wrongWhole = asset_;
    wrongWhole.digest = Sha256::hex(toBytes("another file"));
    expectError(CloudFileError::invalidAsset(), [&] { run(files_.assembleOriginal(wrongWhole, staging_)); });
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(namesIn(staging_).empty());
}

TEST_F(AssemblyTest, AMissingChunkIsTheFileSystemsError) {
    fs::remove(chunkFile(2));
    try {
        run(files_.assembleOriginal(asset_, staging_));
        ADD_FAILURE() << "assembled without a chunk";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

CancellationSource* assemblyCancellation = nullptr;

TEST_F(AssemblyTest, CancellationStopsBetweenChunks) {
    CancellationSource source;
    assemblyCancellation = &source;
    test_hooks::setStepHook<AssembledChunk>(+[](AssembledChunk step) {
        if (step.appended == 1) assemblyCancellation->cancel();
    });
    {
        CancellationScope scope(source.token());
        EXPECT_THROW(CloudAssetFiles::assemble(asset_, staging_), Cancelled);
    }
    test_hooks::setStepHook<AssembledChunk>(nullptr);
    assemblyCancellation = nullptr;
    EXPECT_EQ(fs::file_size(target()), static_cast<std::uintmax_t>(16 * MiB));
    EXPECT_FALSE(fs::exists(chunkFile(0)));
    EXPECT_TRUE(fs::exists(chunkFile(1)));
}

TEST_F(AssemblyTest, AMalformedAssetTouchesNothing) {
    SyncAsset malformed = asset_;
    malformed.chunks[0].digest = "../../../../Books/escape";
    expectError(CloudFileError::invalidAsset(), [&] { run(files_.assembleOriginal(malformed, staging_)); });
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(namesIn(staging_).size(), 3u);
}

}  // namespace
}  // namespace quillary::cloud_sync
