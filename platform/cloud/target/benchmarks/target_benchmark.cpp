// The sync target moving many small records: 10,000 records with 1 KB payloads saved in requests
// of 100, then all of them fetched by a second device since no token, for each transport. Beside
// each, its peer in the same run on the same files: on WebDAV, one `curl` process PUTting the
// same 10,000 files to the same Apache with keep-alive and GETting them back; on the folder, `cp`
// of the files into a folder on the same disk and `cat` of them back.
//
// Goal: at most 2 times the peer for each. A summary with the ratios ends the run. Everything
// lies in the temporary folder for the run and is removed afterwards.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "platform/cloud/target/folder_transport.h"
#include "platform/cloud/target/target_container.h"
#include "platform/cloud/target/target_layout.h"
#include "platform/cloud/target/testing/apache_server.h"
#include "platform/cloud/target/webdav_transport.h"

namespace quillary::cloud::target {
namespace {

namespace fs = std::filesystem;
using testing::ApacheServer;

// Times saving and fetching the same records through a TargetContainer on two transports, and
// moving equal files with shell commands. main prepares the folder, the peer files and the server,
// then publishes them through the global `run`, which the benchmark functions read. The functions
// depend on their registration order: a save leaves its site in `lastSite` for the next fetch, and
// the `sites` counter still names the newest folder when cat or the GETs run. SummaryReporter
// collects the times and prints the ratios at the end.
constexpr int recordCount = 10'000;
// Must divide recordCount, since saveRecords fills every batch completely. 10,000 by 100 gives 100
// requests; with 300, the last batch would start at 9,900 and run on to record 10,199.
constexpr int requestSize = 100;
constexpr std::size_t payloadSize = 1024;
const ZoneID zone{"Library"};

struct BenchRun {
    fs::path base;   // everything of the run
    fs::path files;  // the peers' source: one record file per record
    ApacheServer* server = nullptr;
    // Numbers the sites, the copies and the peer folders alike. In a full run without repetitions
    // the folder save takes 1, cp 2 to 4, the WebDAV save 5 and curlPut 6, so cat reads copies/4
    // and the GETs read peer-6.
    int sites = 0;
    // What the last save left for the fetch that follows it.
    std::function<std::unique_ptr<Transport>()> lastSite;
};
// Set only while main runs the benchmarks; it points at a local of main.
BenchRun* run = nullptr;

// Depends on the number alone, so records and peer files carry equal text. For 0 the prefix
// "record 0 " has 9 characters, so the next letter is 'a' + 63 % 26, an 'l', and the one after it
// 'a' + 70 % 26, an 's', until 1,024 are reached.
std::string payload(int i) {
    std::string text = "record " + std::to_string(i) + " ";
    while (text.size() < payloadSize) text += static_cast<char>('a' + (text.size() * 7 + i) % 26);
    return text;
}

Record note(int i) {
    Record record("Note", RecordID{"note-" + std::to_string(i), zone});
    record.set("text", payload(i));
    return record;
}

// The same records as files, as a target stores them.
void writePeerFiles(const fs::path& folder) {
    fs::create_directories(folder);
    for (int i = 0; i < recordCount; ++i) {
        StoredRecord stored;
        stored.type = "Note";
        stored.name = "note-" + std::to_string(i);
        stored.writer = "bench." + std::to_string(i + 1);
        stored.fields.emplace("text", payload(i));
        std::ofstream out(folder / (stored.name + ".json"), std::ios::binary);
        out << encodeRecordFile(stored);
        // Flushing brings out a write error that buffering would hide, such as a full disk; short
        // files would make the peer look faster than it is.
        if (!out.flush()) throw std::runtime_error("cannot write the peer's files");
    }
}

// Drives the executor from the calling thread until the task is done, so that a plain benchmark
// loop can time asynchronous calls.
template <class T>
T wait(ManualExecutor& executor, Task<T> task) {
    TaskHandle<T> handle = spawn(executor, std::move(task));
    executor.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

// The id also names the downloads folder, which keeps the devices' files apart. The options hold a
// plain pointer to the executor, so callers declare the executor before the container and it is
// destroyed after it.
std::unique_ptr<TargetContainer> device(ManualExecutor& executor, std::unique_ptr<Transport> transport,
                                        const std::string& id) {
    TargetOptions options;
    options.containerIdentifier = "org.quillary.bench";
    options.environment = "Development";
    options.notifications = &executor;
    options.downloads = run->base / "downloads" / id;
    return std::make_unique<TargetContainer>(std::move(transport), id, options);
}

// A fresh, empty target of the kind; the maker of its transports.
std::function<std::unique_ptr<Transport>()> freshSite(bool webDav) {
    std::string name = "site-" + std::to_string(++run->sites);
    if (webDav) {
        run->server->makeFolder(name);
        std::string url = run->server->davURL() + name + "/";
        // The URL is captured by value, as the maker outlives this call. Each call of the maker
        // opens a new transport on the same storage, which is how a reader reaches what the writer
        // saved.
        return [url] { return std::make_unique<WebDavTransport>(url, ApacheServer::user, ApacheServer::password); };
    }
    fs::path root = run->base / "folders" / name;
    fs::create_directories(root);
    return [root] { return std::make_unique<FolderTransport>(root); };
}

void saveRecords(benchmark::State& state, bool webDav) {
    for (auto _ : state) {
        state.PauseTiming();
        auto site = freshSite(webDav);
        ManualExecutor executor;
        auto writer = device(executor, site(), "writer");
        Database& database = writer->privateCloudDatabase();
        // The zone is created before the clock resumes, so the timed part starts with the record
        // saves.
        wait(executor, database.modifyRecordZones({RecordZone{zone}}, {}));
        state.ResumeTiming();

        for (int first = 0; first < recordCount; first += requestSize) {
            std::vector<Record> batch;
            for (int i = first; i < first + requestSize; ++i) batch.push_back(note(i));
            ModifyRecordsResult result = wait(
                executor, database.modifyRecords(std::move(batch), {}, SavePolicy::ifServerRecordUnchanged, false));
            // Outcomes come per record, so a request that returns normally may still hold failed
            // saves; each one is looked at before the time may count.
            for (const auto& [id, outcome] : result.saveResults) {
                if (!outcome.succeeded()) state.SkipWithError(("a save failed: " + id.recordName).c_str());
            }
        }
        run->lastSite = site;
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void fetchRecords(benchmark::State& state) {
    // Empty when no save ran before this fetch, for instance because a filter left it out.
    if (!run->lastSite) {
        state.SkipWithError("nothing saved to fetch");
        return;
    }
    for (auto _ : state) {
        ManualExecutor executor;
        auto reader = device(executor, run->lastSite(), "reader-" + std::to_string(state.iterations()));
        Database& database = reader->privateCloudDatabase();
        // Starts empty, so the feed is read from its beginning; each page's token then asks for
        // what follows that page. Full pages of 500 make 20 requests for 10,000 records.
        std::optional<ChangeToken> token;
        std::size_t records = 0;
        for (;;) {
            ZoneChanges page = wait(executor, database.zoneChanges(zone, token, 500));
            records += page.modifiedRecords.size();
            token = page.changeToken;
            if (!page.moreComing) break;
        }
        // A fetch that ends early would look fast; marking it as an error keeps it out of the
        // summary.
        if (records != recordCount) state.SkipWithError("the fetch missed records");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void targetSaveFolder(benchmark::State& state) { saveRecords(state, false); }
void targetFetchFolder(benchmark::State& state) { fetchRecords(state); }
void targetSaveWebDav(benchmark::State& state) { saveRecords(state, true); }
void targetFetchWebDav(benchmark::State& state) { fetchRecords(state); }

int shell(const std::string& command) { return std::system(command.c_str()); }

void cpFiles(benchmark::State& state) {
    fs::path target;
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration copies into a new folder, so cp never overwrites earlier files.
        target = run->base / "copies" / std::to_string(++run->sites);
        fs::create_directories(target);
        state.ResumeTiming();
        // The "/." makes cp copy the folder's contents, not the folder itself, so the files lie
        // directly in the target.
        if (shell("cp -r '" + run->files.string() + "/.' '" + target.string() + "'") != 0)
            state.SkipWithError("cp failed");
    }
    // Forgets the folder site. If the WebDAV save is then left out, the WebDAV fetch reports an
    // error instead of timing the folder again under the wrong name.
    run->lastSite = nullptr;
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void catFiles(benchmark::State& state) {
    // Of the copies that cp made, the last ones.
    fs::path copies = run->base / "copies" / std::to_string(run->sites);
    for (auto _ : state) {
        // xargs passes many names to each cat, so few processes are started for the 10,000 files.
        if (shell("cd '" + copies.string() + "' && find . -type f -print0 | xargs -0 cat > /dev/null") != 0)
            state.SkipWithError("cat failed");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// One curl process over a config file of its own: one connection, kept alive.
std::string curlCommand(const fs::path& config) {
    return std::string("curl -sS -f --user ") + ApacheServer::user + ":" + ApacheServer::password + " -K '" +
           config.string() + "' > /dev/null";
}

// Uses the counter's current value, so curlPut raises it before asking for the URL, and curlGet
// must run before anything raises it again.
std::string peerURL() { return run->server->davURL() + "peer-" + std::to_string(run->sites) + "/"; }

void curlPut(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ++run->sites;
        run->server->makeFolder("peer-" + std::to_string(run->sites));
        fs::path config = run->base / ("put-" + std::to_string(run->sites) + ".curl");
        {
            // The block closes the stream, which writes out the whole config before curl reads it.
            std::ofstream out(config);
            for (int i = 0; i < recordCount; ++i) {
                std::string name = "note-" + std::to_string(i) + ".json";
                // curl pairs each upload-file with a url in order, so the two lines must stay
                // together for every record.
                out << "upload-file = \"" << (run->files / name).string() << "\"\n";
                out << "url = \"" << peerURL() << name << "\"\n";
            }
        }
        state.ResumeTiming();
        if (shell(curlCommand(config)) != 0) state.SkipWithError("curl failed");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void curlGet(benchmark::State& state) {
    // The files the last curlPut left.
    fs::path config = run->base / "get.curl";
    {
        std::ofstream out(config);
        for (int i = 0; i < recordCount; ++i) {
            out << "url = \"" << peerURL() << "note-" << i << ".json\"\n";
            // An output belongs to one url only, so it is repeated for each.
            out << "output = \"/dev/null\"\n";
        }
    }
    for (auto _ : state) {
        if (shell(curlCommand(config)) != 0) state.SkipWithError("curl failed");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// In this order: each fetch reads what the save before it left, cat what cp left, and the GETs
// what the PUTs left.
BENCHMARK(targetSaveFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Real time is used because much of the work happens in child processes and the server, which this
// process's CPU time would miss. The millisecond unit is also what the summary prints.
BENCHMARK(targetFetchFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Times are reported per iteration, so three runs of cp compare directly with one run of the
// target.
BENCHMARK(cpFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(catFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(targetSaveWebDav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(targetFetchWebDav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(curlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(curlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& one : runs) {
            // function_name is the bare name given to BENCHMARK, without the suffixes for
            // iterations and real time, and so matches the names in printSummary. A later run of
            // the same function replaces the earlier time.
            if (!one.error_occurred) milliseconds_[one.run_name.function_name] = one.GetAdjustedRealTime();
        }
    }

    void printSummary() const {
        std::printf("\n10,000 records of 1 KB, requests of %d (goal: at most 2x the peer)\n", requestSize);
        line("folder save ", "targetSaveFolder", "cpFiles");
        line("folder fetch", "targetFetchFolder", "catFiles");
        line("WebDAV save ", "targetSaveWebDav", "curlPut");
        line("WebDAV fetch", "targetFetchWebDav", "curlGet");
    }

private:
    void line(const char* what, const std::string& ours, const std::string& peer) const {
        auto a = milliseconds_.find(ours);
        auto b = milliseconds_.find(peer);
        // A pair with a missing or failed half prints nothing, and a peer time of zero never
        // becomes a divisor.
        if (a == milliseconds_.end() || b == milliseconds_.end() || b->second <= 0) return;
        // The goal is judged on the unrounded ratio: 2,004 ms against 1,000 ms prints 2.00x and
        // still "NOT MET".
        double ratio = a->second / b->second;
        std::printf("%s %8.0f ms; %-8s %8.0f ms: %5.2fx %s\n", what, a->second, peer.c_str(), b->second, ratio,
                    ratio <= 2.0 ? "met" : "NOT MET");
    }

    std::map<std::string, double> milliseconds_;
};

}  // namespace
}  // namespace quillary::cloud::target

int main(int argc, char** argv) {
    using namespace quillary::cloud::target;
    // Takes the flags it knows out of argv, so whatever is left over is refused next.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // mkdtemp replaces the six X's in place, so they must end the path and the string must be
    // writable.
    std::string pattern = (fs::temp_directory_path() / "quillary-bench-target-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    BenchRun state;
    state.base = pattern;
    state.files = state.base / "files";
    writePeerFiles(state.files);
    ApacheServer server;
    state.server = &server;
    // Has to come before the benchmarks run, as all of them reach their folders and the server
    // through it.
    run = &state;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    run = nullptr;
    std::error_code ignored;
    // The overload with an error code does not throw when something cannot be removed, so a
    // finished run still returns 0.
    fs::remove_all(state.base, ignored);
    return 0;
}
