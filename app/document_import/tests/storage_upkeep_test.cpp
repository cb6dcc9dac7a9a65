// Storage upkeep on real temporary trees: the preview trim with times set by utimensat and limits
// taken from the files' measured sizes, links and special files, the leftover table and the
// staging cleanup.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/document_import/import/storage_upkeep.h"
#include "app/document_import/previews/preview_identity.h"
#include "app/document_import/tests/import_fixture.h"
#include "core/catalog/reading_typography.h"

namespace quillary::document_import::testing {
namespace {

namespace fs = std::filesystem;

// Each parse result is dereferenced unchecked, so the literals must stay valid UUIDs. keptBook is
// the book named in the keep sets and catalogs below; otherBook and thirdBook are left out of
// them, so their files are the ones expected to go.
const UUID keptBook = *UUID::parse("11111111-1111-4111-8111-111111111111");
const UUID otherBook = *UUID::parse("22222222-2222-4222-8222-222222222222");
const UUID thirdBook = *UUID::parse("33333333-3333-4333-8333-333333333333");

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A file of `bytes` bytes whose modification time is `seconds` after the epoch.
void writeAged(const fs::path& path, std::size_t bytes, std::int64_t seconds) {
    // An ofstream does not create missing folders, so the parents are made first and callers can
    // name a nested path directly.
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. The time has to be set after that, since a later write would move the modification
    // time to now.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'p');
    // utimensat takes the access time first and the modification time second; both get the same
    // whole second.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A fatal assertion in a helper returns from the helper alone, so the calling test goes on
    // after a failure here.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Room on disk rather than length: st_blocks counts units of 512 bytes whatever the block size of
// the file system. With 4,096-byte blocks, a file of 5,000 bytes fills two of them, st_blocks is
// 16 and the result 8,192. lstat measures a link itself, and a failed call is reported and gives
// 0.
std::int64_t measured(const fs::path& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

// The names of a folder in the order the file system lists them.
std::vector<std::string> listingOrder(const fs::path& folder) {
    // Kept unsorted on purpose: the test of equal times needs the raw readdir order to foretell
    // which files go first.
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    // A folder that could not be opened makes the condition null at once, so the result is an
    // empty list.
    while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (listing) ::closedir(listing);
    return names;
}

// Makes a file undeletable (even for root) while it lives: the immutable attribute of ext2/3/4.
class ImmutableFile {
public:
    // Setting the attribute needs the matching privilege and a file system that supports it. A
    // failure does not throw; it shows in applied(), which the caller has to check before relying
    // on the file being stuck.
    explicit ImmutableFile(const fs::path& path) : path_(path) { applied_ = set(FS_IMMUTABLE_FL); }
    // The attribute has to be cleared before the temporary tree is removed, or the file would
    // survive the clean-up. As a local of the test body, this object is destroyed before the
    // fixture is.
    ~ImmutableFile() {
        if (applied_) set(0);
    }
    // A copy would clear the attribute when it is destroyed, while the first object still counts
    // on it.
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool applied() const { return applied_; }

private:
    // Reads the flags, changes one bit and writes them back; true means that both ioctl calls
    // succeeded. It serves both ways: FS_IMMUTABLE_FL sets the bit and 0 clears it.
    bool set(int wanted) {
        // Read-only access is enough for the flag calls, and it is needed for clearing: an
        // immutable file cannot be opened for writing.
        const int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return false;
        int flags = 0;
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            // The mask keeps the other attributes of the file, since FS_IOC_SETFLAGS replaces the
            // whole set.
            flags = (flags & ~FS_IMMUTABLE_FL) | wanted;
            done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(descriptor);
        return done;
    }
    fs::path path_;
    bool applied_ = false;
};

// Asks PreviewIdentity for the name instead of spelling it out, so the tests follow its naming.
// The expected lists below rely on the name sorting after "layout-18.json" and before
// "v4-3-a.png".
std::string pageZeroName() { return PreviewIdentity::fileKey(0, catalog::ReadingTypography()); }

// Adds the preview paths to the worker fixture. Most limits in these tests are computed from
// measured sizes, so the expected numbers of deletions do not depend on the block size of the file
// system.
class StorageUpkeepTest : public WorkerImportTest {
protected:
    fs::path previews() const { return root_ / "Previews"; }
    fs::path bookPreviews(const UUID& id) const { return previews() / id.uuidString(); }
};

TEST_F(StorageUpkeepTest, TheLimitIsKeptOldestFirstDownToThreeQuarters) {
    // Eight previews of one size, at times in no particular order, beside a layout and the page-0
    // preview that are older than all of them.
    const std::vector<std::int64_t> ages = {1'005, 1'001, 1'007, 1'003, 1'000, 1'006, 1'002, 1'004};
    // File names count from 1 while ages counts from 0, so ages[i] belongs to "v4-(i+1)-x.png".
    // The names do not follow the times, which keeps a trim by name from passing.
    for (std::size_t i = 0; i < ages.size(); ++i) {
        writeAged(bookPreviews(keptBook) / ("v4-" + std::to_string(i + 1) + "-x.png"), 5'000, ages[i]);
    }
    // By age alone, these two would be the first to go. That they survive both trims shows they
    // are exempt, although their size is part of the total.
    writeAged(bookPreviews(keptBook) / "layout.json", 5'000, 10);
    writeAged(bookPreviews(keptBook) / pageZeroName(), 5'000, 10);
    // The eight previews have the same length, so one measurement stands for all of them.
    const std::int64_t each = measured(bookPreviews(keptBook) / "v4-1-x.png");
    const std::int64_t fixed = measured(bookPreviews(keptBook) / "layout.json") + measured(bookPreviews(keptBook) / pageZeroName());
    const std::int64_t total = 8 * each + fixed;

    // At the limit nothing goes.
    PreviewTrimResult atLimit = trimPreviews(previews(), total, std::nullopt);
    EXPECT_EQ(atLimit.countedSize, total);
    EXPECT_EQ(atLimit.removedFiles, 0);
    // Eight previews, the layout and the page-0 preview.
    EXPECT_EQ(listing(bookPreviews(keptBook)).size(), 10u);

    // One byte over: down to at most three quarters of the limit, oldest first.
    const std::int64_t limit = total - 1;
    // Multiplied before dividing, so the result is rounded down once. If each file takes 8,192
    // bytes, the total is 81,920, the limit 81,919 and the target 61,439.
    const std::int64_t target = limit * 3 / 4;
    std::int64_t expectedRemoved = 0;
    // Replays the trim: files go one by one while the rest is above the target. With 8,192 bytes
    // each, 81,920 falls to 73,728, 65,536 and 57,344, so three files go.
    for (std::int64_t remaining = total; remaining > target; remaining -= each) ++expectedRemoved;
    PreviewTrimResult over = trimPreviews(previews(), limit, std::nullopt);
    EXPECT_EQ(over.removedFiles, expectedRemoved);
    EXPECT_EQ(over.remainingSize, total - expectedRemoved * each);
    EXPECT_LE(over.remainingSize, target);
    std::set<std::string> expected = {"layout.json", pageZeroName()};
    for (std::size_t i = 0; i < ages.size(); ++i) {
        // The times run from 1,000 to 1,007 without a gap, so the difference is the file's rank
        // from the oldest. With three removals, ranks 0 to 2 are gone, which are files 5, 2 and 7.
        if (ages[i] - 1'000 >= expectedRemoved) expected.insert("v4-" + std::to_string(i + 1) + "-x.png");
    }
    const std::vector<std::string> left = listing(bookPreviews(keptBook));
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected);
}

TEST_F(StorageUpkeepTest, EqualTimesGoInListingOrder) {
    // Six files share one modification time, so age cannot order them and the tie has to be
    // settled in another way.
    for (int i = 0; i < 6; ++i) writeAged(bookPreviews(keptBook) / ("same-" + std::to_string(i) + ".png"), 3'000, 5'000);
    // Read after the last file is written and before the trim, because adding or deleting entries
    // may change the order the file system gives.
    const std::vector<std::string> order = listingOrder(bookPreviews(keptBook));
    const std::int64_t each = measured(bookPreviews(keptBook) / order[0]);
    // 6 over a limit of 6·each − 1: down to (6·each − 1)·¾, between four and five files: two go.
    PreviewTrimResult result = trimPreviews(previews(), 6 * each - 1, std::nullopt);
    EXPECT_EQ(result.removedFiles, 2);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The first two names in listing order are gone and the other four remain. The name is
        // printed on failure because the order differs between file systems.
        EXPECT_EQ(fs::exists(bookPreviews(keptBook) / order[i]), i >= 2) << order[i];
    }
}

TEST_F(StorageUpkeepTest, AKeepSetDeletesOtherBooksPreviewsFarBelowTheLimit) {
    // Both books get the same three kinds of file, so what differs afterwards comes from the keep
    // set alone: an ordinary page preview, the page-0 preview and a layout.
    for (const UUID& id : {keptBook, otherBook}) {
        writeAged(bookPreviews(id) / "v4-3-a.png", 2'000, 100);
        writeAged(bookPreviews(id) / pageZeroName(), 2'000, 100);
        writeAged(bookPreviews(id) / "layout-18.json", 2'000, 100);
    }
    // A folder named by a lower-case UUID is the same book.
    writeAged(previews() / lowerCase(thirdBook.uuidString()) / "v4-7-b.png", 2'000, 100);
    // A folder not named by a UUID loses files only by age.
    writeAged(previews() / "scratch" / "old.png", 2'000, 1);
    // Far newer than the other files, so this one outlasts the trim by age while its neighbour
    // old.png goes.
    writeAged(previews() / "scratch" / "new.png", 2'000, 9'999);
    writeAged(previews() / "loose.png", 2'000, 50);

    // The limit is 1 TiB, which these few files cannot reach, so a deletion here can come only
    // from the keep set.
    PreviewTrimResult kept = trimPreviews(previews(), 1LL << 40, std::set<UUID>{keptBook});
    // The page previews of otherBook and thirdBook. The layout and page-0 preview of otherBook are
    // outside the keep set too, yet they stay.
    EXPECT_EQ(kept.removedFiles, 2);
    EXPECT_EQ(listing(bookPreviews(keptBook)), (std::vector<std::string>{"layout-18.json", pageZeroName(), "v4-3-a.png"}));
    EXPECT_EQ(listing(bookPreviews(otherBook)), (std::vector<std::string>{"layout-18.json", pageZeroName()}));
    EXPECT_TRUE(listing(previews() / lowerCase(thirdBook.uuidString())).empty());
    EXPECT_TRUE(fs::exists(previews() / "scratch" / "old.png"));
    EXPECT_TRUE(fs::exists(previews() / "loose.png"));

    // Over the limit, the folder that names no book is trimmed by age with the rest.
    const std::int64_t each = measured(previews() / "loose.png");
    // Counted now: the kept book's three files, the other book's two, the three outside books.
    PreviewTrimResult aged = trimPreviews(previews(), 8 * each - 1, std::set<UUID>{keptBook});
    EXPECT_EQ(aged.countedSize, 8 * each);
    // The candidates go by time: old.png at 1, loose.png at 50, then the kept book's v4-3-a.png at
    // 100. The other files with time 100 are layouts and page-0 previews, which are exempt.
    EXPECT_EQ(aged.removedFiles, 3);  // 8 → 5 ≤ (8·each − 1)·¾
    EXPECT_FALSE(fs::exists(previews() / "scratch" / "old.png"));
    EXPECT_FALSE(fs::exists(previews() / "loose.png"));
    // The keep set spares a book's previews from the deletion by book, not from the trim by age.
    EXPECT_FALSE(fs::exists(bookPreviews(keptBook) / "v4-3-a.png"));
    EXPECT_TRUE(fs::exists(previews() / "scratch" / "new.png"));
}

TEST_F(StorageUpkeepTest, LinksAndSpecialFilesAreNeverFollowedNorCounted) {
    // Lies beside the library, so a file missing here afterwards means that a link was followed.
    const fs::path outside = folder_.path() / "Outside";
    writeAged(outside / "target.png", 4'000, 1);
    writeAged(outside / "inner" / "v4-9-z.png", 4'000, 1);
    writeAged(bookPreviews(otherBook) / "v4-1-a.png", 4'000, 1);
    // The link and the FIFO below are named like page previews of a book that is not kept, so
    // nothing but their file type can spare them.
    fs::create_symlink(outside / "target.png", bookPreviews(otherBook) / "v4-2-link.png");
    // A link in place of a book's folder, named by a book outside the keep set. Following it would
    // reach v4-9-z.png in the outside folder.
    fs::create_symlink(outside / "inner", previews() / thirdBook.uuidString());
    // Points at nothing, so asking for the status of its target fails; the trim has to get past it
    // without an error.
    fs::create_symlink(outside / "missing.png", previews() / "dangling.png");
    // Opening a FIFO for reading blocks until a writer appears, so a trim that opened it would
    // hang here.
    ASSERT_EQ(::mkfifo((bookPreviews(otherBook) / "v4-3-fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((previews() / "queue.png").c_str(), 0600), 0);

    // Everything regular over a limit of 0 and outside the keep set goes; nothing else is touched.
    PreviewTrimResult result = trimPreviews(previews(), 0, std::set<UUID>{keptBook});
    // The one counted file is v4-1-a.png, which is deleted by now. target.png has the same 4,000
    // bytes and is still there, so it is measured instead.
    EXPECT_EQ(result.countedSize, measured(outside / "target.png"));
    EXPECT_EQ(result.removedFiles, 1);
    EXPECT_EQ(result.remainingSize, 0);
    // Read straight from the folder, so links and FIFOs are listed like other entries. The order
    // is arbitrary and is sorted for the comparison.
    std::vector<std::string> left = listingOrder(bookPreviews(otherBook));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"v4-2-link.png", "v4-3-fifo.png"}));
    // is_symlink looks at the link itself, whereas exists would follow it and report on the
    // target.
    EXPECT_TRUE(fs::is_symlink(previews() / thirdBook.uuidString()));
    EXPECT_TRUE(fs::is_symlink(previews() / "dangling.png"));
    EXPECT_TRUE(fs::exists(previews() / "queue.png"));
    EXPECT_TRUE(fs::exists(outside / "target.png"));
    EXPECT_TRUE(fs::exists(outside / "inner" / "v4-9-z.png"));

    // A Previews folder that is itself a link is not entered.
    fs::remove_all(previews());
    // remove_all deletes links without following them, so the outside folder is still whole when
    // the new link is made to it.
    fs::create_symlink(outside, previews());
    // A limit of 0 with an empty keep set is the harshest call there is: had the link been
    // entered, the outside files would have been counted and deleted.
    EXPECT_EQ(trimPreviews(previews(), 0, std::set<UUID>{}).countedSize, 0);
    EXPECT_TRUE(fs::exists(outside / "inner" / "v4-9-z.png"));
    EXPECT_EQ(LibraryFileWorker::allocatedSize(previews()), 0);
}

TEST_F(StorageUpkeepTest, AFailedDeletionStaysCounted) {
    // Time 1 makes the stuck preview older than the three scratch files, so the trim by age meets
    // it first.
    writeAged(bookPreviews(otherBook) / "v4-1-stuck.png", 2'000, 1);
    writeAged(bookPreviews(otherBook) / "v4-2-free.png", 2'000, 1);
    writeAged(previews() / "scratch" / "a-stuck.png", 2'000, 10);
    writeAged(previews() / "scratch" / "b.png", 2'000, 20);
    writeAged(previews() / "scratch" / "c.png", 2'000, 30);
    ImmutableFile stuckPreview(bookPreviews(otherBook) / "v4-1-stuck.png");
    ImmutableFile stuckOldest(previews() / "scratch" / "a-stuck.png");
    // Needs both attributes, since the counts below assume two stuck files. Skipping returns from
    // the test, and the destructors still clear whatever was set.
    if (!stuckPreview.applied() || !stuckOldest.applied()) GTEST_SKIP() << "no immutable files on this file system";
    // Stands for all five files, which have the same length.
    const std::int64_t each = measured(previews() / "scratch" / "b.png");

    // The keep set's deletion fails: the preview becomes a candidate and counts.
    PreviewTrimResult kept = trimPreviews(previews(), 1LL << 40, std::set<UUID>{keptBook});
    EXPECT_EQ(kept.removedFiles, 1);
    // Left are the stuck preview, a-stuck.png, b.png and c.png. The failed deletion takes nothing
    // off the size.
    EXPECT_EQ(kept.remainingSize, 4 * each);
    EXPECT_FALSE(fs::exists(bookPreviews(otherBook) / "v4-2-free.png"));

    // By age: the oldest cannot go, so the next one does; the stuck ones stay counted.
    PreviewTrimResult aged = trimPreviews(previews(), 4 * each - 1, std::nullopt);
    // The target is 3·each − 1 after rounding down, so three files are still too many. Both stuck
    // files are tried and passed over without lowering the total, then b.png and c.png go.
    EXPECT_EQ(aged.removedFiles, 2);  // 4 → 2 ≤ (4·each − 1)·¾, past both stuck files
    EXPECT_EQ(aged.remainingSize, 2 * each);
    EXPECT_TRUE(fs::exists(previews() / "scratch" / "a-stuck.png"));
    EXPECT_TRUE(fs::exists(bookPreviews(otherBook) / "v4-1-stuck.png"));
    EXPECT_FALSE(fs::exists(previews() / "scratch" / "b.png"));
    EXPECT_FALSE(fs::exists(previews() / "scratch" / "c.png"));
}

TEST_F(StorageUpkeepTest, TheCountedTotalIsWhatFindCounts) {
    // Sizes of every kind: empty, inside one block, many blocks, sparse, hidden, deep.
    writeAged(bookPreviews(keptBook) / "empty.png", 0, 1);
    writeAged(bookPreviews(keptBook) / "small.png", 10, 2);
    writeAged(bookPreviews(keptBook) / ".hidden.json", 70'000, 3);
    writeAged(previews() / "a" / "b" / "c" / "deep.png", 123'457, 4);
    {
        // Writing one byte after the seek gives a length of 10,000,001 bytes, most of it a hole
        // where the file system supports that. Counting lengths would be far off here. The block
        // closes the file before find measures it.
        std::ofstream sparse(previews() / "sparse.bin", std::ios::binary);
        sparse.seekp(10'000'000);
        sparse << 'x';
    }
    // find selects regular files with -type f, so the link adds nothing to its total and must add
    // nothing to the trim's.
    fs::create_symlink(bookPreviews(keptBook) / "small.png", previews() / "link.png");

    std::int64_t findTotal = 0;
    // %b prints the allocated room in 512-byte units, the same unit as st_blocks. The doubled
    // backslash leaves \n for find to interpret, and the quotes keep a path with spaces in one
    // piece.
    const std::string command = "find '" + previews().string() + "' -type f -printf '%b\\n'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    long long blocks = 0;
    while (std::fscanf(pipe, "%lld", &blocks) == 1) findTotal += blocks * 512;
    // pclose waits for find and returns its status; 0 means that it got through the whole tree
    // without an error.
    ASSERT_EQ(::pclose(pipe), 0);

    PreviewTrimResult result = trimPreviews(previews(), 1LL << 40, std::nullopt);
    // Keeps the comparison from passing because both sides counted nothing.
    EXPECT_GT(findTotal, 0);
    EXPECT_EQ(result.countedSize, findTotal);
    EXPECT_EQ(result.removedFiles, 0);
    EXPECT_EQ(LibraryFileWorker::allocatedSize(previews()), findTotal);
    // A link counts as 0 although its target takes up room, and a missing path gives 0 rather than
    // an exception.
    EXPECT_EQ(LibraryFileWorker::allocatedSize(previews() / "link.png"), 0);
    EXPECT_EQ(LibraryFileWorker::allocatedSize(previews() / "missing"), 0);
}

TEST_F(StorageUpkeepTest, TheWorkerTrimsOnItsActor) {
    writeAged(bookPreviews(otherBook) / "v4-5-a.png", 1'000, 1);
    writeAged(bookPreviews(keptBook) / "v4-5-a.png", 1'000, 1);
    // The same rules as above, reached through the worker's coroutine. runTask comes back once the
    // task has finished, so the checks after it see the final state of the folders.
    runTask(main_, worker_.prunePreviews(LibraryFileWorker::previewSizeLimit, std::set<UUID>{keptBook}));
    EXPECT_FALSE(fs::exists(bookPreviews(otherBook) / "v4-5-a.png"));
    EXPECT_TRUE(fs::exists(bookPreviews(keptBook) / "v4-5-a.png"));
    // Without Previews there is nothing to do.
    fs::remove_all(previews());
    // No result to check: the test fails if the missing folder makes the task throw.
    runTask(main_, worker_.prunePreviews(0, std::nullopt));
}

TEST(LeftoverNameTest, TheNameTable) {
    // A name belongs to a book when it starts with a whole UUID, whatever follows. After
    // "download-" the UUID must be the entire rest, so a trailing "x" is refused there although
    // ".pdf" is fine after a bare UUID. Another prefix, a brace or a text cut to 35 characters
    // gives no book.
    const std::string text = otherBook.uuidString();
    const struct {
        std::string name;
        std::optional<UUID> book;
    } cases[] = {
        {text + ".pdf", otherBook},
        {text, otherBook},
        {text + ".index.json", otherBook},
        {text + ".thumbnail", otherBook},
        {lowerCase(text) + ".png", otherBook},
        {"download-" + text, otherBook},
        {"download-" + lowerCase(text), otherBook},
        {"download-" + text + "x", std::nullopt},
        {"download-", std::nullopt},
        {"notes-" + text, std::nullopt},
        {text.substr(0, 35), std::nullopt},
        {"", std::nullopt},
        {"{" + text + "}", std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(leftoverBookID(test.name), test.book) << test.name;
}

TEST_F(StorageUpkeepTest, LeftoversAreTheItemsOfBooksOutsideTheCatalog) {
    const std::string other = otherBook.uuidString();
    const std::string kept = keptBook.uuidString();
    folder_.write("Library/Books/" + other + ".pdf", "pdf");
    folder_.write("Library/Books/" + kept + ".pdf", "pdf");
    folder_.write("Library/Books/" + lowerCase(thirdBook.uuidString()) + ".index.json", "{}");
    // A folder counts as one leftover item, while its size has to come from the file inside.
    folder_.write("Library/Books/" + other + "/source.png", std::string(9'000, 's'));
    folder_.write("Library/Books/download-" + other, "d");
    folder_.write("Library/Books/download-" + other + "x", "d");
    folder_.write("Library/Books/readme.txt", "r");
    folder_.write("Library/Covers/" + other + ".thumbnail", "c");
    folder_.write("Library/Covers/" + kept + ".thumbnail", "c");
    folder_.write("Library/Previews/" + other + "/v4-1-a.png", "p");
    folder_.write("Library/Sharing/" + other + ".pdf", "s");
    folder_.write("Library/Sync/Transfers/" + other, "t");
    folder_.write("Library/Sync/Install-" + other + "/book.pdf", "i");
    folder_.write("Library/Sync/Install-" + kept, "i");
    folder_.write("Library/Sync/Install-nothing", "i");
    folder_.write("Library/Sync/" + other + ".pdf", "not searched");
    // A link named by a book is a leftover itself; what it points at is never measured or removed.
    folder_.write("Outside/big.bin", std::string(50'000, 'o'));
    // The link's name begins with the UUID of a book outside the catalog, so the link has to go,
    // while the 50,000 bytes behind it must show up neither in the size nor among the deletions.
    fs::create_symlink(folder_.path() / "Outside", root_ / "Covers" / (thirdBook.uuidString() + ".png"));

    const std::set<UUID> catalog = {keptBook};
    const std::vector<fs::path> unused = runTask(main_, worker_.unusedFiles(catalog));
    std::vector<std::string> folders;
    std::set<std::string> items;
    // Notes a folder when it differs from the one before, which gives the order in which folders
    // were searched. If the items of one folder were not reported together, its name would appear
    // twice and the comparison below would fail.
    for (const fs::path& path : unused) {
        const std::string relative = path.lexically_relative(root_).string();
        items.insert(relative);
        const std::string folder = path.parent_path().lexically_relative(root_).string();
        if (folders.empty() || folders.back() != folder) folders.push_back(folder);
    }
    // Sync/Transfers comes before Sync itself, where the Install- items are found. Within a folder
    // the order is left open, so the items are compared as a set.
    EXPECT_EQ(folders, (std::vector<std::string>{"Books", "Covers", "Previews", "Sharing", "Sync/Transfers", "Sync"}));
    EXPECT_EQ(items, (std::set<std::string>{
                         "Books/" + other + ".pdf", "Books/" + lowerCase(thirdBook.uuidString()) + ".index.json",
                         "Books/" + other, "Books/download-" + other, "Covers/" + other + ".thumbnail",
                         "Covers/" + thirdBook.uuidString() + ".png", "Previews/" + other, "Sharing/" + other + ".pdf",
                         "Sync/Transfers/" + other, "Sync/Install-" + other}));
    // The set swallows duplicates; equal sizes show that no path was reported twice.
    EXPECT_EQ(unused.size(), items.size());

    std::int64_t expectedSize = 0;
    for (const fs::path& path : unused) {
        // symlink_status does not follow the link in Covers, so it is not a regular file here and
        // adds nothing. The same goes for the three leftover folders, whose contents are added by
        // hand below.
        if (fs::is_regular_file(fs::symlink_status(path))) expectedSize += measured(path);
    }
    expectedSize += measured(root_ / "Books" / other / "source.png") + measured(root_ / "Previews" / other / "v4-1-a.png") +
                    measured(root_ / "Sync" / ("Install-" + other) / "book.pdf");
    EXPECT_EQ(runTask(main_, worker_.unusedFileSize(catalog)), expectedSize);

    runTask(main_, worker_.removeUnusedFiles(catalog));
    // Looks at the link itself. A plain exists on the path would follow it to the outside folder,
    // which is still there.
    for (const std::string& item : items) EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / item))) << item;
    EXPECT_TRUE(fs::exists(folder_.path() / "Outside" / "big.bin"));
    EXPECT_TRUE(fs::exists(root_ / "Books" / (kept + ".pdf")));
    EXPECT_TRUE(fs::exists(root_ / "Books" / ("download-" + other + "x")));
    EXPECT_TRUE(fs::exists(root_ / "Books" / "readme.txt"));
    EXPECT_TRUE(fs::exists(root_ / "Sync" / ("Install-" + kept)));
    EXPECT_TRUE(fs::exists(root_ / "Sync" / "Install-nothing"));
    EXPECT_TRUE(fs::exists(root_ / "Sync" / (other + ".pdf")));
    // A second search finds nothing more, so what was removed is exactly what unusedFiles had
    // reported.
    EXPECT_TRUE(runTask(main_, worker_.unusedFiles(catalog)).empty());
    EXPECT_EQ(runTask(main_, worker_.unusedFileSize(catalog)), 0);
}

// Puts a document into the worker's state as if a preview had been opened. The hop comes first
// because the state belongs to the worker's actor. An empty document is enough, since the test
// asks whether one is held and not what it contains.
Task<void> holdThumbnailDocument(LibraryFileWorker& worker, UUID bookID) {
    co_await hopTo(worker.actor());
    worker.state().thumbnailDocument = std::make_shared<ThumbnailDocument>();
    worker.state().thumbnailBookID = bookID;
}

Task<bool> holdsThumbnailDocument(LibraryFileWorker& worker) {
    co_await hopTo(worker.actor());
    // True needs both the document and its book, so the first check below proves that neither was
    // dropped.
    co_return worker.state().thumbnailDocument != nullptr && worker.state().thumbnailBookID.has_value();
}

// The catalog is {keptBook} both times and just the open document's book changes. No file of
// otherBook exists, so the document has to be forgotten even when there is nothing on disk to
// delete.
TEST_F(StorageUpkeepTest, RemovingLeftoversForgetsTheOpenPreviewDocumentOfABookGone) {
    runTask(main_, holdThumbnailDocument(worker_, keptBook));
    runTask(main_, worker_.removeUnusedFiles({keptBook}));
    EXPECT_TRUE(runTask(main_, holdsThumbnailDocument(worker_)));
    runTask(main_, holdThumbnailDocument(worker_, otherBook));
    runTask(main_, worker_.removeUnusedFiles({keptBook}));
    EXPECT_FALSE(runTask(main_, holdsThumbnailDocument(worker_)));
}

TEST_F(StorageUpkeepTest, StagingLeftoversGoButTransfersStay) {
    folder_.write("Library/Sharing/" + otherBook.uuidString() + ".pdf", "s");
    // Names no book, yet it goes as well: the Sharing folder is removed whole, without a look at
    // the names inside.
    folder_.write("Library/Sharing/nested/file", "s");
    folder_.write("Library/Sync/Install-" + otherBook.uuidString() + "/book.pdf", "i");
    // Goes although removeUnusedFiles spares the same item for a book in the catalog. This
    // clean-up takes no catalog and decides by the prefix "Install-" alone.
    folder_.write("Library/Sync/Install-" + keptBook.uuidString(), "i");
    folder_.write("Library/Sync/Install-anything", "i");
    // Stays, because the prefix is compared with its upper-case letter.
    folder_.write("Library/Sync/install-lower", "i");
    folder_.write("Library/Sync/Transfers/" + otherBook.uuidString(), "t");
    folder_.write("Library/Sync/state.json", "k");

    runTask(main_, worker_.clearStagingLeftovers());
    EXPECT_FALSE(fs::exists(root_ / "Sharing"));
    // The list includes paths inside subfolders, so it also proves that the file in Transfers is
    // untouched.
    EXPECT_EQ(listing(root_ / "Sync"),
              (std::vector<std::string>{"Transfers", "Transfers/" + otherBook.uuidString(), "install-lower", "state.json"}));
    // A library without these folders is no error.
    fs::remove_all(root_);
    // Succeeds by not throwing, with even the library's root folder gone.
    runTask(main_, worker_.clearStagingLeftovers());
}

}  // namespace
}  // namespace quillary::document_import::testing
