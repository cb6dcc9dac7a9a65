#include "app/common/cloud_sync/cloud_asset_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/cloud_sync/cloud_errors.h"
#include "base/async/cancellation.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/sha256.h"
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

}  // namespace
}  // namespace quillary::cloud_sync
