/*
 * Exercises the asynchronous side of CodecSet and FileTarget: batch reading with a limit,
 * cancellation, running on the shared pool, and agreement with the synchronous calls. Most batch
 * tests replace timing with a script. Files writes numbered decks, GatedCodec takes the number
 * back out of each title, and Gate holds that read until its turn. The test thread drives each
 * task to its end through run, then inspects what the gate or the instruments recorded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"
#include "base/files.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_core/file_target.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/tests/codec_fakes.h"

namespace quillary::slides {
namespace {

using namespace fakes;
using namespace std::chrono_literals;

// Holds each read on a pool thread until the script lets it end: a read may end once every read
// before it in `finishOrder` has ended and every read in `blocked` has arrived; reads in
// `blocked` end only by cancellation, reads in
// `failing` fail when they end. Records what ran, at most how many at once, and what was cancelled.
class Gate {
public:
    Gate(std::vector<int> finishOrder, std::set<int> failing = {}, std::set<int> blocked = {})
        : order_(std::move(finishOrder)), failing_(std::move(failing)), blocked_(std::move(blocked)) {}

    // No read ends until `count` reads wait here at once, or all `total` reads have arrived.
    void endOnlyInCompany(int count, int total) {
        company_ = count;
        total_ = total;
    }

    // Around a whole read: how many run at once.
    void enterRead() {
        // The read is counted before the maximum is taken, so it includes itself. This covers the
        // whole read, whereas inFlight_ counts only reads waiting inside pass.
        std::lock_guard lock(mutex_);
        maxReading = std::max(maxReading, ++reading_);
    }
    void leaveRead() {
        std::lock_guard lock(mutex_);
        --reading_;
    }

    // Blocks the calling pool thread until mayEnd agrees, the task is cancelled, or 20 seconds
    // have passed. Each way out lowers inFlight_, because mayEnd compares it with the company size
    // for the other reads.
    void pass(int index) {
        std::unique_lock lock(mutex_);
        started.push_back(index);
        ++inFlight_;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!mayEnd(index)) {
            if (isCancelled()) {
                cancelled.push_back(index);
                --inFlight_;
                changed_.notify_all();
                throw Cancelled();
            }
            // Wakes every 2 ms even without a notification, since cancelling a task does not
            // signal this condition variable and the flag has to be polled. The wait releases the
            // mutex, which lets other reads arrive.
            changed_.wait_for(lock, 2ms);
            if (std::chrono::steady_clock::now() > deadline) {
                --inFlight_;
                throw std::runtime_error("the gate script never let read " + std::to_string(index) + " end");
            }
        }
        --inFlight_;
        // Recorded before a scripted failure is thrown, so a failing read also counts as ended for
        // the reads that wait on it.
        ended.push_back(index);
        changed_.notify_all();
        if (failing_.count(index) > 0) throw SlideError::corruptedPackage("read " + std::to_string(index) + " failed");
    }

    std::vector<int> started;
    std::vector<int> ended;
    std::vector<int> cancelled;
    int maxReading = 0;

private:
    // Called with the mutex held, as it reads the shared lists. A blocked read gets false every
    // time and can leave only by cancellation or the deadline.
    bool mayEnd(int index) const {
        if (blocked_.count(index) > 0) return false;
        // The second condition releases the last read: once all have arrived, no further one can
        // come to keep it company.
        if (inFlight_ < company_ && static_cast<int>(started.size()) < total_) return false;
        // Nothing ends before every blocked read is waiting here, so a failure finds them waiting.
        for (int waiting : blocked_) {
            if (std::find(started.begin(), started.end(), waiting) == started.end()) return false;
        }
        // An index missing from the order gives the end position, so it waits until every listed
        // read has ended.
        auto position = std::find(order_.begin(), order_.end(), index);
        for (auto before = order_.begin(); before != position; ++before) {
            if (std::find(ended.begin(), ended.end(), *before) == ended.end()) return false;
        }
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> order_;
    std::set<int> failing_;
    std::set<int> blocked_;
    int inFlight_ = 0;
    int reading_ = 0;
    int company_ = 0;
    int total_ = 0;
};

// Reads the fake packages, then passes the gate under the number in the deck's title.
class GatedCodec : public FakePPTXCodec {
public:
    explicit GatedCodec(Gate& gate) : gate_(gate) {}

    ReadResult read(const SharedBytes& data, const ReadOptions& options) const override {
        gate_.enterRead();
        try {
            ReadResult result = FakePPTXCodec::read(data, options);
            // Titles look like "file-3", so skipping five characters leaves the number 3. The
            // package is parsed before the gate, because the title is known only then.
            gate_.pass(std::stoi(result.presentation.metadata.title->substr(5)));
            gate_.leaveRead();
            return result;
        } catch (...) {
            // Lowers the count for failures and cancellations too, then passes the same exception
            // on to the batch.
            gate_.leaveRead();
            throw;
        }
    }

private:
    Gate& gate_;
};

struct Files {
    TemporaryFolder folder;
    std::vector<fs::path> paths;

    // Writes deck0.pptx, deck1.pptx and so on, each titled with its own number, so results can be
    // matched to inputs by title.
    explicit Files(int count) {
        for (int i = 0; i < count; ++i) {
            paths.push_back(folder.path() / ("deck" + std::to_string(i) + ".pptx"));
            files::writeFileAtomically(
                paths.back(), packageOf(deck({textSlide("s", "x")}, "file-" + std::to_string(i)),
                                        PresentationFormat::pptx, true));
        }
    }
};

// Lets a test call a task like a plain function: it runs the executor on this thread until the
// task is done. Failures come out of result(), which is what the error checks below rely on.
template <class T>
T run(Task<T> task) {
    ManualExecutor main;
    auto handle = spawn(main, std::move(task));
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

std::vector<std::string> titles(const std::vector<ReadResult>& results) {
    std::vector<std::string> list;
    for (const ReadResult& result : results) list.push_back(*result.presentation.metadata.title);
    return list;
}

TEST(ReadAllTest, MaximumBelowOneIsRefusedEvenForNoFiles) {
    CodecSet set({makeCodec<FakePPTXCodec>()});
    EXPECT_EQ(slideErrorOf([&] { run(set.readAll({}, {}, 0)); }),
              SlideError::invalidModel("同時読取数は正の整数が必要です"));
    // The path does not exist, yet the error is about the maximum, so the limit is checked before
    // a file is loaded.
    EXPECT_EQ(slideErrorOf([&] { run(set.readAll({"/missing"}, {}, -3)); }),
              SlideError::invalidModel("同時読取数は正の整数が必要です"));
    EXPECT_TRUE(run(set.readAll({}, {}, 1)).empty());
}

TEST(ReadAllTest, AtMostTheMaximumInFlightAndResultsInInputOrder) {
    // With a limit of 2, reads 0 and 1 meet and 1 ends. Read 0 then waits for 2 to arrive, 2 waits
    // for 3, and 3 stays while 4 arrives and ends. Read 3 finishes alone because all five have
    // started.
    Files input(5);
    // 1 ends before 0, and the last file ends before the one started before it.
    Gate gate({1, 0, 2, 4, 3});
    gate.endOnlyInCompany(2, 5);
    CodecSet set({makeCodec<GatedCodec>(gate)});
    std::vector<ReadResult> results = run(set.readAll(input.paths, {}, 2));

    EXPECT_EQ(titles(results), (std::vector<std::string>{"file-0", "file-1", "file-2", "file-3", "file-4"}));
    EXPECT_EQ(gate.ended, (std::vector<int>{1, 0, 2, 4, 3}));
    EXPECT_EQ(gate.maxReading, 2);
    EXPECT_EQ(gate.started.size(), 5u);
}

TEST(ReadAllTest, TheThirdFailingCancelsTheOthersAndIsTheError) {
    Files input(5);
    // 0 ends at once, 1 waits until cancelled, 2 (started when 0 ended) fails.
    Gate gate({0, 2}, {2}, {1});
    CodecSet set({makeCodec<GatedCodec>(gate)});
    EXPECT_EQ(slideErrorOf([&] { run(set.readAll(input.paths, {}, 2)); }),
              SlideError::corruptedPackage("read 2 failed"));
    EXPECT_EQ(gate.cancelled, std::vector<int>{1});
    std::vector<int> started = gate.started;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));  // 3 and 4 never began
}

TEST(ReadAllTest, AFileThatCannotBeLoadedFailsTheBatch) {
    Files input(2);
    // The missing file stands between two good ones, and with a maximum of 1 the files are read
    // one at a time.
    input.paths.insert(input.paths.begin() + 1, input.folder.path() / "missing.pptx");
    CodecSet set({makeCodec<FakePPTXCodec>()});
    try {
        run(set.readAll(input.paths, {}, 1));
        ADD_FAILURE() << "read a missing file";
    } catch (const std::system_error& error) {
        // The failure is the file system's own error, not one wrapped in a SlideError.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(CodecSetAsyncTest, AsynchronousEntryPointsRunOnTheSharedPool) {
    auto instruments = std::make_shared<Instruments>();
    std::atomic<int> onPool{0};
    // The hook runs inside the codec on whichever thread does the work, so onPool counts the calls
    // that ran on the shared pool.
    instruments->beforeReturning = [&onPool] { onPool += ThreadPool::shared().isCurrent() ? 1 : 0; };
    CodecSet set({makeCodec<FakePPTXCodec>(instruments)});
    TemporaryFolder folder;
    const Presentation presentation = deck({textSlide("s1", "a"), textSlide("s2", "b")}, "async");

    WriteResult written = run(set.writeAsync(presentation));
    EXPECT_EQ(run(set.readAsync(written.data)).presentation.slides, presentation.slides);
    EXPECT_EQ(run(set.inspectAsync(written.data)).slideCount, 2);
    const fs::path file = folder.path() / "deck.pptx";
    EXPECT_EQ(run(set.writeFileAsync(file, presentation)).data, written.data);
    EXPECT_EQ(run(set.readFileAsync(file)).presentation.metadata.title, "async");
    EXPECT_EQ(run(set.inspectFileAsync(file)).metadata.title, "async");
    SlideReader reader = run(set.slideReaderFileAsync(file));
    EXPECT_EQ(run(reader.slideAsync("s2")).slide.id, "s2");
    EXPECT_EQ(run(reader.partDataAsync("ppt/deck.json")), reader.partData("ppt/deck.json"));
    // Equality with the sum of all instrumented calls means none ran elsewhere. The eight are two
    // writes, two reads, two inspections, one opened reader and one slide; fetching part data is
    // not among the counters.
    EXPECT_EQ(onPool.load(), instruments->reads + instruments->summaries + instruments->writes +
                                 instruments->opens + instruments->slideReads);
    EXPECT_EQ(onPool.load(), 8);

    // Failures arrive unchanged.
    EXPECT_EQ(slideErrorOf([&] { run(set.writeFileAsync(folder.path() / "deck.key", presentation)); }),
              SlideError::outputFormatMismatch(PresentationFormat::pptx, "key"));
}

TEST(FileTargetAsyncTest, LeavesTheSameFileAsTheSynchronousWrite) {
    TemporaryFolder folder;
    Bytes data(300'000);
    // The term i * 7 alone repeats every 256 bytes, so i / 1000 shifts the pattern along the way.
    // Byte 0 is 0 but byte 1024 is 1, which makes a misplaced block show up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
    const FileTarget plain = FileTarget::forPath((folder.path() / "plain.bin").string());
    const FileTarget async = FileTarget::forPath((folder.path() / "async.bin").string());
    plain.write(data);
    run(async.writeAsync(SharedBytes(Bytes(data))));

    EXPECT_EQ(files::readFile(folder.path() / "async.bin"), files::readFile(folder.path() / "plain.bin"));
    struct stat plainInfo{};
    struct stat asyncInfo{};
    ASSERT_EQ(::stat((folder.path() / "plain.bin").c_str(), &plainInfo), 0);
    ASSERT_EQ(::stat((folder.path() / "async.bin").c_str(), &asyncInfo), 0);
    EXPECT_EQ(asyncInfo.st_mode, plainInfo.st_mode);
    // Exactly two entries means neither write left a further file in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);

    // Its failures are the synchronous write's.
    EXPECT_EQ(slideErrorOf([] { run(FileTarget{"https://example.com/x"}.writeAsync(SharedBytes())); }),
              SlideError::invalidModel("FileTargetにはfile URLが必要です"));
}

}  // namespace
}  // namespace quillary::slides
